/*
 * Offers a plate input with suggestions from the service, a sheet listing saved plates and a
 * dialog that changes a truck plate. In the input, typing or a focus change runs changed(), which
 * starts a delayed search() whose result showSuggestions() draws. Text set by code goes through
 * selectPlate(), which starts no search; browse() feeds the plate chosen in the sheet into it. The
 * input and the sheet each number their requests with their own _generation: a change raises it,
 * and a reply carrying an older number is dropped. editProfileTruckPlate() places the input in a
 * dialog and sends the result as a PATCH.
 */
#include "application/app/trailers/saved_plate_field.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "application/api/api_path.h"
#include "application/api/korvelan_api.h"
#include "application/app/trailers/guarded_dialog.h"
#include "application/app/trailers/trailer_icon.h"
#include "application/components/floating_snack.h"
#include "application/components/line_icons.h"
#include "application/components/progress_ring.h"
#include "application/components/shown_text.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "application/records/member.h"
#include "platform/async/launch.h"
#include "platform/ui/dialog_answer.h"
#include "platform/ui/outside_line.h"

namespace korvelan {

namespace {

// With twice set, the ribbon moves 2.5 units right, its left edge from 6 to 8.5, which makes room
// for the line at x = 4 that hints at a second one behind it. The plus is centred on the unshifted
// ribbon, (6 + 17) / 2 = 11.5, so it fits when twice is off.
QIcon ribbon(bool plus, bool twice) {
    return lineIcon(
        [plus, twice](QPainter& p) {
            QPainterPath mark;
            const qreal shift = twice ? 2.5 : 0;
            mark.moveTo(6 + shift, 20);
            mark.lineTo(6 + shift, 4);
            mark.lineTo(17 + shift, 4);
            mark.lineTo(17 + shift, 20);
            mark.lineTo(11.5 + shift, 16);
            mark.closeSubpath();
            p.drawPath(mark);
            if (twice) p.drawLine(QPointF(4, 18), QPointF(4, 7));
            if (plus) {
                p.drawLine(QPointF(11.5, 7.5), QPointF(11.5, 12.5));
                p.drawLine(QPointF(9, 10), QPointF(14, 10));
            }
        },
        theme::kPrimary);
}

QIcon arrowUpLeft() {
    return lineIcon(
        [](QPainter& p) {
            p.drawLine(QPointF(17, 17), QPointF(7, 7));
            p.drawPolyline(QPolygonF({{7, 14}, {7, 7}, {14, 7}}));
        },
        theme::kInkMuted);
}

// Any kind other than "truck", an empty one included, gets the limit of 24.
int lengthLimit(const QString& kind) { return kind == QStringLiteral("truck") ? 20 : 24; }

// The read-only rule changes just the background and the text colour, so a focused read-only input
// still has the thick border.
QString fieldStyle() {
    return theme::withColours(
        QStringLiteral("QLineEdit { background: {fieldFill}; border: 1px solid {inputBorder}; border-radius: 10px;"
                       " padding: 8px 10px; color: {ink}; }"
                       "QLineEdit:focus { border: 2px solid {primary}; }"
                       "QLineEdit:read-only { background: {fieldDisabledFill}; color: {inkMuted}; }"));
}

}  // namespace

// The suggestions are a scroll area in the same column as the input, not a popup, so showing them
// needs no window of their own and takes no focus.
SavedPlateField::SavedPlateField(KorvelanApi& api, Settings settings, QWidget* parent)
    : QWidget(parent),
      _api(api),
      _settings(std::move(settings)),
      _timers(_settings.timers ? *_settings.timers : systemTimers()) {
    setObjectName(QStringLiteral("saved-plate-field"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    if (!_settings.label.isEmpty()) {
        auto* label = new QLabel;
        // The label comes in the language of its day: it follows a change.
        UiStrings::localized(label, [label, given = _settings.label] { label->setText(UiStrings::owned(given)); });
        label->setObjectName(QStringLiteral("saved-plate-label"));
        label->setFont(theme::font(13, QFont::DemiBold));
        label->setStyleSheet(theme::withColours(QStringLiteral("color: {fieldLabel};")));
        column->addWidget(label);
        _input = new QLineEdit;
        label->setBuddy(_input);
    } else {
        _input = new QLineEdit;
    }
    _input->setObjectName(_settings.inputName.isEmpty() ? QStringLiteral("saved-plate-input") : _settings.inputName);
    _input->setMaxLength(lengthLimit(_settings.kind));
    // This is a hint for on-screen keyboards and does not convert text. Lower-case letters from a
    // hardware keyboard stay as typed, which is why the truck-plate dialog upper-cases the plate
    // itself before sending.
    _input->setInputMethodHints(Qt::ImhUppercaseOnly);
    _input->setReadOnly(_settings.readOnly);
    _input->setFont(theme::font(15));
    _input->setStyleSheet(fieldStyle());
    _input->installEventFilter(this);
    auto* inputRow = new QHBoxLayout;
    inputRow->setSpacing(6);
    inputRow->addWidget(_input, 1);
    _spinner = new ProgressRing(this);
    _spinner->setObjectName(QStringLiteral("saved-plate-spinner"));
    _spinner->setFixedSize(16, 16);
    _spinner->hide();
    inputRow->addWidget(_spinner);
    column->addLayout(inputRow);

    _list = new QScrollArea;
    _list->setObjectName(QStringLiteral("saved-plate-suggestions"));
    _list->setWidgetResizable(true);
    // The list and its rows must not take the focus. Pressing a suggestion would otherwise take it
    // from the input, whose focus-out leads to changed() and removes the rows before the click is
    // complete.
    _list->setFocusPolicy(Qt::NoFocus);
    _list->setMaximumHeight(kSuggestionsHeight);
    _list->setStyleSheet(theme::withColours(
        QStringLiteral("QScrollArea { border: 1px solid {cardBorder}; border-radius: 8px; background: {surface}; }")));
    auto* rows = new QWidget;
    _rows = new QVBoxLayout(rows);
    _rows->setContentsMargins(0, 0, 0, 0);
    _rows->setSpacing(0);
    _list->setWidget(rows);
    _list->hide();
    column->addWidget(_list);

    _buttons = new QWidget;
    auto* buttons = new QHBoxLayout(_buttons);
    buttons->setContentsMargins(0, 0, 0, 0);
    const auto textButton = [this](const QString& name, const QIcon& icon) {
        auto* button = new QPushButton(_buttons);
        button->setObjectName(name);
        button->setFlat(true);
        button->setFocusPolicy(Qt::NoFocus);  // the input keeps its focus
        button->setIcon(icon);
        button->setFont(theme::font(13, QFont::DemiBold));
        button->setStyleSheet(theme::withColours(
            QStringLiteral("QPushButton { color: {primary}; border: none; padding: 4px 6px; text-align: left; }"
                           "QPushButton:hover { background: {hoverFill}; border-radius: 6px; }")));
        return button;
    };
    _save = textButton(QStringLiteral("saved-plate-save"), ribbon(true, false));
    _browse = textButton(QStringLiteral("saved-plate-browse"), ribbon(false, true));
    buttons->addWidget(_save);
    buttons->addWidget(_browse);
    buttons->addStretch(1);
    column->addWidget(_buttons);
    _buttons->setVisible(!_settings.readOnly);

    connect(_save, &QPushButton::clicked, this, [this] { launch(savePlate()); });
    connect(_browse, &QPushButton::clicked, this, [this] { launch(browse()); });
    // textChanged also fires when code sets the text, so changed() has to tell the two apart
    // through _programmatic.
    connect(_input, &QLineEdit::textChanged, this, [this] { changed(); });
    // Passes on the text as it stands, with any surrounding blanks.
    connect(_input, &QLineEdit::returnPressed, this, [this] {
        if (_settings.onSubmitted) _settings.onSubmitted(_input->text());
    });
    UiStrings::localized(this, [this] {
        setShownText(_save, korvelan::tr("Guardar matrícula"));
        setShownText(_browse, korvelan::tr("Matrículas guardadas"));
        return 0;
    });
    // Comes last, when the child widgets and connections are in place. The search it may lead to
    // is queued by eventFilter(), so it does not run inside the constructor.
    if (_settings.autofocus) _input->setFocus();
}

// The pending timer's callback captures this, so it is dropped first. The input is a child and is
// destroyed later by the QWidget destructor, when this class's members are already gone, so its
// events must no longer be routed here.
SavedPlateField::~SavedPlateField() {
    _debounce.reset();
    if (_input) _input->removeEventFilter(this);
}

QString SavedPlateField::text() const { return _input->text(); }

// Counts as text set by code: a running search is discarded and no new one begins.
void SavedPlateField::setText(const QString& text) { selectPlate(text); }

bool SavedPlateField::eventFilter(QObject* watched, QEvent* event) {
    // Gaining focus with text in the input starts a search, and losing it clears the list. The
    // queued call is discarded by Qt if the field is destroyed first, and the event itself still
    // reaches the input.
    if (watched == _input && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        // After the focus has really moved.
        QMetaObject::invokeMethod(
            this, [this] { changed(); }, Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

// Besides locking the input, this drops the pending timer and raises the generation, so a search
// already under way cannot reopen the list. When the field becomes editable again while focused,
// changed() looks up suggestions for the text already there.
void SavedPlateField::setReadOnly(bool readOnly) {
    if (_settings.readOnly == readOnly) return;
    _settings.readOnly = readOnly;
    _input->setReadOnly(readOnly);
    _buttons->setVisible(!readOnly);
    _debounce.reset();
    ++_generation;
    _suggestions.clear();
    setLoading(false);
    showSuggestions();
    if (_input->hasFocus() && !readOnly) changed();
}

// The query passes through queryComponent(), but the kind goes in as it is, so it must be a plain
// word such as truck.
QString SavedPlateField::plateQueryPath(const QString& kind, const QString& query) {
    return QStringLiteral("/vehicle-plates?kind=") + kind + QStringLiteral("&q=") + queryComponent(query);
}

// Keeps the service's order and the first of equal plates, comparing case-sensitively: "A1", "A1",
// "", "B2" gives "A1", "B2". Rows that are not objects or have no plate do not count towards the
// limit.
QStringList SavedPlateField::suggestionsOf(const Json& rows) {
    QStringList plates;
    if (!rows.is_array()) return plates;
    for (const Json& row : rows) {
        if (!row.is_object()) continue;
        const QString plate = qText(readText(row, "plate"));
        if (plate.isEmpty() || plates.contains(plate)) continue;
        plates << plate;
        if (plates.size() == kMaxSuggestions) break;
    }
    return plates;
}

// Old suggestions are cleared at once, so they never stand under a text they do not belong to.
// Typing "A" and then "AB" within the delay replaces the first timer, and one request goes out,
// for "AB". If the request for "A" has already left, its generation is behind by the time it
// answers, and search() ignores it.
void SavedPlateField::changed() {
    if (_programmatic) return;
    _debounce.reset();
    const int generation = ++_generation;
    _suggestions.clear();
    setLoading(false);
    showSuggestions();
    // Comes after the clearing above, so losing the focus or being read-only closes the list and
    // stops the spinner without starting a search.
    if (!_input->hasFocus() || _settings.readOnly) return;
    const QString query = _input->text().trimmed();
    if (query.isEmpty()) return;
    _debounce = _timers.singleShot(std::chrono::milliseconds(kSearchDelayMs),
                                   [this, generation, query] { launch(search(generation, query)); });
}

// The query is taken by value because the coroutine keeps running after the timer callback that
// passed it has returned.
QCoro::Task<> SavedPlateField::search(int generation, QString query) {
    if (generation != _generation) co_return;
    setLoading(true);
    QStringList plates;
    bool ok = false;
    try {
        QCoro::Task<Json> reading = _scope(_api.getList(plateQueryPath(_settings.kind, query)));
        const Json rows = co_await std::move(reading);
        plates = suggestionsOf(rows);
        ok = true;
    } catch (const std::exception&) {
        // A failed search only shows no suggestions.
    }
    // An outdated search leaves without touching the spinner, which by now reflects a newer state.
    if (generation != _generation) co_return;
    // The focus is checked again because it may have moved while the reply was on its way and the
    // queued changed() may not have run yet.
    if (ok && _input->hasFocus() && !_settings.readOnly) _suggestions = plates;
    setLoading(false);
    showSuggestions();
}

void SavedPlateField::setLoading(bool loading) {
    _loading = loading;
    _spinner->setVisible(loading);
}

// Rebuilds the rows from _suggestions, so it has to be called after each change to that list or to
// the read-only state.
void SavedPlateField::showSuggestions() {
    while (QLayoutItem* item = _rows->takeAt(0)) {
        // The call may come from the click of one of these very rows through selectPlate(), and
        // deleting a button during its own signal would crash; deleteLater() waits for the event
        // loop. The layout item itself belongs to this code after takeAt() and is deleted by hand.
        if (QWidget* old = item->widget()) old->deleteLater();
        delete item;
    }
    const bool truck = _settings.kind == QStringLiteral("truck");
    for (const QString& plate : std::as_const(_suggestions)) {
        auto* row = new QPushButton;
        row->setObjectName(QStringLiteral("saved-plate-suggestion"));
        row->setFocusPolicy(Qt::NoFocus);
        row->setFlat(true);
        row->setIcon(truck ? truckIcon(theme::kInkMuted) : trailerIcon(theme::kInkMuted));
        // Saved plates may come from outside: a line of each.
        setShownText(row, outsideLine(theme::font(14, QFont::DemiBold), plate));
        row->setFont(theme::font(14, QFont::DemiBold));
        row->setMinimumHeight(34);
        row->setStyleSheet(theme::withColours(
            QStringLiteral("QPushButton { text-align: left; border: none; padding: 4px 8px; color: {ink}; }"
                           "QPushButton:hover { background: {hoverFill}; }")));
        // A click on the arrow still reaches the button, because a QLabel showing a pixmap ignores
        // mouse presses and they pass to its parent.
        auto* arrow = new QLabel(row);
        arrow->setPixmap(arrowUpLeft().pixmap(16, 16));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 8, 0);
        line->addStretch(1);
        line->addWidget(arrow);
        // The click uses the plate as the service sent it, not the line prepared for display.
        connect(row, &QPushButton::clicked, this, [this, plate] { selectPlate(plate); });
        _rows->addWidget(row);
    }
    _list->setVisible(!_suggestions.isEmpty() && !_settings.readOnly);
    emit suggestionsChanged();
}

// Puts a plate into the input as a finished choice: the pending timer is dropped, running searches
// become outdated and the list closes.
void SavedPlateField::selectPlate(const QString& plate) {
    _debounce.reset();
    ++_generation;
    // setText() emits textChanged before it returns, so the flag has to surround it; changed()
    // then returns at once instead of searching for the plate just chosen.
    _programmatic = true;
    _input->setText(plate);
    _input->setCursorPosition(int(plate.size()));
    _programmatic = false;
    _suggestions.clear();
    setLoading(false);
    showSuggestions();
}

// Sends the trimmed text under the field's kind without changing its case. Success and failure are
// both reported in a snack, and the input keeps its text either way.
QCoro::Task<> SavedPlateField::savePlate() {
    const QPointer<SavedPlateField> self(this);
    try {
        QCoro::Task<Json> saving =
            _scope(_api.post(QStringLiteral("/vehicle-plates"),
                             Json{{"kind", stdText(_settings.kind)}, {"plate", stdText(_input->text().trimmed())}}));
        co_await std::move(saving);
        showFloatingSnack(this, korvelan::tr("Matrícula guardada"));
    } catch (const std::exception& error) {
        showFloatingSnack(this, shownFailure(error));
    }
}

QCoro::Task<> SavedPlateField::browse() {
    QCoro::Task<std::optional<QString>> choosing =
        _scope(SavedPlatePicker::choose(this, _api, _settings.kind, _settings.timers));
    const std::optional<QString> plate = co_await std::move(choosing);
    // Dismissing the sheet gives no plate and leaves the input as it was.
    if (plate) selectPlate(*plate);
}

// --- The picker ---------------------------------------------------------------

SavedPlatePicker::SavedPlatePicker(KorvelanApi& api, QString kind, TimerSource* timers, QWidget* parent)
    : QWidget(parent), _api(api), _kind(std::move(kind)), _timers(timers ? *timers : systemTimers()) {
    // The constructor requests nothing; the first list comes when choose() calls load() after
    // opening the sheet.
    setObjectName(QStringLiteral("saved-plate-picker"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 16);
    column->setSpacing(10);
    auto* title = new QLabel(korvelan::tr("Matrículas guardadas"));
    title->setFont(theme::font(18, QFont::DemiBold));
    column->addWidget(title);
    _search = new QLineEdit;
    _search->setObjectName(QStringLiteral("saved-plate-picker-search"));
    _search->setPlaceholderText(korvelan::tr("Matrícula"));
    _search->addAction(magnifierIcon(), QLineEdit::LeadingPosition);
    _search->setInputMethodHints(Qt::ImhUppercaseOnly);
    _search->setFont(theme::font(15));
    _search->setStyleSheet(fieldStyle());
    column->addWidget(_search);
    _error = new QLabel;
    _error->setObjectName(QStringLiteral("saved-plate-picker-error"));
    _error->setWordWrap(true);
    _error->setStyleSheet(theme::withColours(QStringLiteral("color: {error};")));
    _error->hide();
    column->addWidget(_error);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* rows = new QWidget;
    _list = new QVBoxLayout(rows);
    _list->setContentsMargins(0, 0, 0, 0);
    _list->setSpacing(0);
    // This stretch keeps short lists at the top. It must remain the last item, because showRows()
    // recognises it by position.
    _list->addStretch(1);
    scroll->setWidget(rows);
    column->addWidget(scroll, 1);
    // The generation rises at the keystroke rather than when the delayed load starts, so a reply
    // to the former query that arrives during the delay is already outdated. load() reads _query
    // when it runs and therefore sends the latest text.
    connect(_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        _query = text;
        ++_generation;
        _debounce = _timers.singleShot(std::chrono::milliseconds(kSearchDelayMs), [this] { launch(load()); });
    });
}

SavedPlatePicker::~SavedPlatePicker() { _debounce.reset(); }

// Gives one entry for each stored row in the service's order; unlike suggestionsOf(), it neither
// limits the number nor removes duplicates.
QStringList SavedPlatePicker::rows() const {
    QStringList plates;
    for (const Json& row : _rows) plates << qText(readText(row, "plate"));
    return plates;
}

// isHidden() reports whether the label itself was hidden, so an error is returned even while the
// picker's window is not on screen.
QString SavedPlatePicker::errorText() const { return _error->isHidden() ? QString() : _error->text(); }

// Each call takes a new number, so when two loads overlap only the reply of the later one is
// shown. An empty query is sent as well, which is how the sheet gets its first list.
QCoro::Task<> SavedPlatePicker::load() {
    const int generation = ++_generation;
    try {
        // The query goes as typed: the service decides how blanks match.
        QCoro::Task<Json> reading = _scope(_api.getList(SavedPlateField::plateQueryPath(_kind, _query)));
        const Json reply = co_await std::move(reading);
        if (generation != _generation) co_return;
        _rows = Json::array();
        for (const Json& row : reply) {
            // rows() reads a key from each stored row, so entries that are not objects are left
            // out here.
            if (row.is_object()) _rows.push_back(row);
        }
        _error->hide();
        showRows();
    } catch (const std::exception& error) {
        if (generation != _generation) co_return;
        // The rows from the last successful load stay in place beneath the message.
        _error->setText(shownFailure(error));
        _error->show();
    }
    // Emitted after a success or a failure alike, but not for an outdated reply, which has
    // returned earlier.
    emit loaded();
}

void SavedPlatePicker::showRows() {
    // Stops at one item, the stretch at the end, which has to survive each rebuild.
    while (_list->count() > 1) {
        QLayoutItem* item = _list->takeAt(0);
        if (QWidget* old = item->widget()) old->deleteLater();
        delete item;
    }
    int at = 0;
    for (const QString& plate : rows()) {
        auto* row = new QPushButton;
        setShownText(row, outsideLine(theme::font(15), plate));
        row->setObjectName(QStringLiteral("saved-plate-row"));
        row->setFlat(true);
        row->setMinimumHeight(40);
        row->setFont(theme::font(15));
        row->setStyleSheet(theme::withColours(
            QStringLiteral("QPushButton { text-align: left; border: none; border-bottom: 1px solid {cardBorder};"
                           " padding: 6px 4px; color: {ink}; } QPushButton:hover { background: {hoverFill}; }")));
        connect(row, &QPushButton::clicked, this, [this, plate] { emit chosen(plate); });
        // Inserting at a rising index keeps the order and pushes the stretch down: three plates
        // take positions 0, 1 and 2, and the stretch ends up at 3.
        _list->insertWidget(at++, row);
    }
}

QCoro::Task<std::optional<QString>> SavedPlatePicker::choose(QWidget* over, KorvelanApi& api, QString kind,
                                                             TimerSource* timers) {
    // Opens the picker in a sheet over the caller's window and resumes when the sheet finishes.
    // Without a widget to stand over, the sheet has no parent and keeps its default size and
    // place.
    auto* sheet = new GuardedDialog(over ? over->window() : nullptr);
    sheet->setObjectName(QStringLiteral("saved-plate-sheet"));
    sheet->setWindowTitle(korvelan::tr("Matrículas guardadas"));
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* picker = new SavedPlatePicker(api, std::move(kind), timers, sheet);
    layout->addWidget(picker);
    // Shared between the handler and this coroutine, so the plate can still be read after the
    // sheet has finished, whatever becomes of the dialog.
    auto chosen = std::make_shared<std::optional<QString>>();
    QObject::connect(picker, &SavedPlatePicker::chosen, sheet, [sheet, chosen](const QString& plate) {
        *chosen = plate;
        sheet->accept();
    });
    if (QWidget* window = over ? over->window() : nullptr) {
        // The width stays between 280 and 560, and the height is 65 % of the window but at least
        // 240. Over a window of 1000 by 800 the sheet is 560 by 520, and its top left corner lies
        // 220 right of and 280 below the window's, so it sits centred on the bottom edge.
        const int width = std::max(280, std::min(window->width(), 560));
        const int height = std::max(240, int(window->height() * 0.65));
        sheet->resize(width, height);
        const QPoint bottom = window->mapToGlobal(QPoint(window->width() / 2, window->height()));
        sheet->move(bottom.x() - width / 2, bottom.y() - height);
    }
    sheet->open();
    // Started without waiting for it, so the sheet is already open and usable while the first list
    // is on its way.
    launch(picker->load());
    QCoro::Task<int> answering = dialogFinished(QPointer<QDialog>(sheet));
    co_await std::move(answering);
    co_return *chosen;
}

// --- The truck-plate dialog -------------------------------------------------------

QCoro::Task<std::optional<Json>> editProfileTruckPlate(QWidget* over, KorvelanApi& api, Json member, bool ownProfile) {
    // Edits the plate in a dialog and returns the service's updated object, or nothing when the
    // dialog closes without a successful save. The API is captured by reference in the click
    // handler and must outlive the dialog.
    auto* dialog = new GuardedDialog(over ? over->window() : nullptr);
    dialog->setObjectName(QStringLiteral("truck-plate-dialog"));
    dialog->setWindowTitle(korvelan::tr("Matrícula del camión"));
    // The lock predicate, setSaving and the click handler hold copies of this pointer, so they see
    // the same flag.
    auto saving = std::make_shared<bool>(false);
    auto result = std::make_shared<std::optional<Json>>();
    dialog->locked = [saving] { return *saving; };
    auto* column = new QVBoxLayout(dialog);
    auto* title = new QLabel(korvelan::tr("Matrícula del camión"));
    title->setFont(theme::font(18, QFont::DemiBold));
    column->addWidget(title);
    SavedPlateField::Settings settings;
    settings.label = korvelan::tr("Matrícula del camión");
    settings.kind = QStringLiteral("truck");
    settings.inputName = QStringLiteral("truck-plate-input");
    settings.autofocus = true;
    auto* field = new SavedPlateField(api, settings);
    field->setMinimumWidth(320);
    // Fills in the current plate without starting a search for it.
    field->selectPlate(qText(jsonText(member.value("plate", Json()))));
    column->addWidget(field);
    auto* error = new QLabel;
    error->setObjectName(QStringLiteral("truck-plate-error"));
    error->setWordWrap(true);
    error->setStyleSheet(theme::withColours(QStringLiteral("color: {error};")));
    error->hide();
    column->addWidget(error);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    auto* cancel = new QPushButton(korvelan::tr("Cancelar"));
    cancel->setObjectName(QStringLiteral("truck-plate-cancel"));
    auto* save = new QPushButton(korvelan::tr("Guardar"));
    save->setObjectName(QStringLiteral("truck-plate-save"));
    save->setDefault(true);
    actions->addWidget(cancel);
    actions->addWidget(save);
    column->addLayout(actions);
    // Switches the dialog into or out of its saving state in one place. Making the field read-only
    // also closes its suggestions and discards a running search, so none appear during the
    // request.
    const auto setSaving = [=](bool on) {
        *saving = on;
        field->setReadOnly(on);
        cancel->setEnabled(!on);
        save->setEnabled(!on);
        save->setText(on ? korvelan::tr("Guardando…") : korvelan::tr("Guardar"));
    };
    const QPointer<QDialog> guard(dialog);
    // The user's own plate goes to the profile path; another member's goes to that member's path,
    // with the id encoded as a single segment.
    const QString target = ownProfile ? QStringLiteral("/me/profile")
                                      : QStringLiteral("/members/") + pathSegment(records::member::id(member));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(save, &QPushButton::clicked, dialog, [=, &api] {
        if (*saving) return;
        const QString plate = field->text().trimmed();
        // Measured after trimming, so " A1 " counts as 2 characters and is refused before any
        // request is sent.
        if (plate.size() < 3) {
            error->setText(korvelan::tr("Necesitas una matrícula de camión real"));
            error->show();
            return;
        }
        setSaving(true);
        error->hide();
        // The lambda captures nothing and gets all it needs as parameters. Parameters are copied
        // into the coroutine's frame, whereas captures would live in the temporary lambda and be
        // gone once this statement ends, with the request still running.
        launch([](KorvelanApi& api, QString target, QString plate, QPointer<QDialog> guard,
                  std::shared_ptr<std::optional<Json>> result, std::function<void(bool)> setSaving,
                  QLabel* error) -> QCoro::Task<> {
            try {
                // The plate is sent in capitals: "ab 123" goes out as "AB 123".
                QCoro::Task<Json> patching = api.patch(target, Json{{"plate", stdText(plate.toUpper())}});
                Json updated = co_await std::move(patching);
                // If the dialog was destroyed during the request, its field, buttons and error
                // label went with it, so nothing may be touched and the reply is dropped. The
                // failure branch makes the same check.
                if (!guard) co_return;
                *result = std::move(updated);
                // Saving is switched off before accept(), so the dialog is no longer locked when
                // it is asked to close. The result is already stored by then, ready for the
                // coroutine waiting below.
                setSaving(false);
                guard->accept();
            } catch (const std::exception& failure) {
                if (!guard) co_return;
                setSaving(false);
                error->setText(shownFailure(failure));
                error->show();
            }
        }(api, target, plate, guard, result, setSaving, error));
    });
    // open() returns at once, and the coroutine waits for the dialog's end without blocking the
    // event loop, which the request needs to complete.
    dialog->open();
    QCoro::Task<int> answering = dialogFinished(guard);
    co_await std::move(answering);
    co_return *result;
}

}  // namespace korvelan
