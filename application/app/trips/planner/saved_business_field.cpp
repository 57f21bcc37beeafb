/*
 * Runs a text input that looks up saved businesses and tells its owner which one was picked or let
 * go. An edit or a focus goes through changed(), which drops the old results and starts the
 * debounce timer; the timer starts search(), whose outcome redraw() shows by rebuilding the rows
 * from the state members. _generation ties these steps together: it rises whenever a running
 * search goes out of date, and a search that resumes with an older number leaves the state alone.
 * A choice from a row or from the full list ends in select().
 */
#include "application/app/trips/planner/saved_business_field.h"

#include <QAction>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "application/api/api_path.h"
#include "application/api/korvelan_api.h"
#include "application/app/trips/planner/planner_icons.h"
#include "application/app/trips/planner/saved_businesses_page.h"
#include "application/components/shown_text.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/async/launch.h"
#include "platform/ui/navigator.h"

namespace korvelan {

namespace {

// Names are compared without case or outer blanks, so retyping "Almacén Sur" as "almacén sur "
// still counts as the same business.
QString matchForm(const QString& text) { return text.trimmed().toLower(); }

// Takes the pointer by value, since a row's action can finish after the field has gone; there is
// then nothing to refresh.
QCoro::Task<> refreshOf(QPointer<SavedBusinessField> field) {
    if (field) co_await field->refreshOptions();
}

// The field's own question when it has one, else the dialog.
QCoro::Task<bool> confirmOf(QPointer<SavedBusinessField> field) {
    if (!field) co_return false;
    QCoro::Task<bool> asking =
        field->confirmRemoval ? field->confirmRemoval() : askBusinessRemoval(field.data(), field->navigator());
    co_return co_await std::move(asking);
}

}  // namespace

SavedBusinessField::SavedBusinessField(KorvelanApi& api, const QString& text, OnBusiness onSelected,
                                       OnBusiness onCleared, std::optional<QString> tripId, const QString& label,
                                       TimerSource& timers, QWidget* parent)
    : QWidget(parent),
      _api(api),
      _onSelected(std::move(onSelected)),
      _onCleared(std::move(onCleared)),
      _tripId(std::move(tripId)),
      _timers(timers) {
    setObjectName(QStringLiteral("saved-business-field"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* caption = new QLabel;
    UiStrings::localized(caption, [caption, label] { caption->setText(UiStrings::owned(label)); });
    caption->setFont(theme::font(13));
    // Limited before the text comes: an input lays out all the text it takes.
    _input = new QLineEdit;
    _input->setObjectName(QStringLiteral("business-input"));
    _input->setMaxLength(kMaxLength);
    _input->setText(text);
    _input->addAction(planner::storeIcon(theme::kInkMuted), QLineEdit::LeadingPosition);
    _input->installEventFilter(this);
    caption->setBuddy(_input);
    _pickAction = _input->addAction(planner::storeIcon(), QLineEdit::TrailingPosition);
    _pickAction->setObjectName(QStringLiteral("business-pick-saved"));
    connect(_pickAction, &QAction::triggered, this, [this] { launch(open()); });
    _listButton = new QPushButton(planner::storeIcon(), QString());
    _listButton->setObjectName(QStringLiteral("business-list"));
    _listButton->setFlat(true);
    _listButton->setIconSize(QSize(18, 18));
    connect(_listButton, &QPushButton::clicked, this, [this] { launch(open()); });
    UiStrings::localized(_listButton, [button = _listButton, action = _pickAction] {
        button->setText(escapeMnemonics(korvelan::tr("Empresas guardadas")));
        action->setToolTip(korvelan::tr("Elegir empresa guardada"));
    });
    // Both ways into the full list stay hidden until setListOpener() gets a function that can open
    // it.
    _pickAction->setVisible(false);
    _listButton->hide();
    _progress = new QProgressBar;
    // An empty range makes the bar run without showing a percentage.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(3);
    _noteLabel = new QLabel;
    _noteLabel->setWordWrap(true);
    _noteLabel->setFont(theme::font(12));
    planner::tint(_noteLabel, theme::kBlueGrey);
    _box = new QWidget;
    _box->setObjectName(QStringLiteral("business-suggestions"));
    // A plain QWidget paints a style sheet's background only with this attribute.
    _box->setAttribute(Qt::WA_StyledBackground);
    auto* boxFrame = new QVBoxLayout(_box);
    boxFrame->setContentsMargins(4, 4, 4, 4);
    _boxScroll = new QScrollArea;
    _boxScroll->setObjectName(QStringLiteral("business-suggestions-scroll"));
    _boxScroll->setFrameShape(QFrame::NoFrame);
    _boxScroll->setWidgetResizable(true);
    _boxScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _boxScroll->viewport()->setAutoFillBackground(false);
    auto* rows = new QWidget;
    _boxLayout = new QVBoxLayout(rows);
    _boxLayout->setContentsMargins(0, 0, 0, 0);
    _boxLayout->setSpacing(0);
    _boxScroll->setWidget(rows);
    // The rows stand on the box's own white, not on the scroll area's fill.
    rows->setAutoFillBackground(false);
    boxFrame->addWidget(_boxScroll);
    layout->addWidget(caption);
    layout->addWidget(_input);
    layout->addWidget(_listButton, 0, Qt::AlignLeft);
    layout->addWidget(_progress);
    layout->addWidget(_noteLabel);
    layout->addWidget(_box);
    // textChanged also fires for text set by the program, and the slot sorts that out itself.
    // textEdited fires for the user's typing alone, so `edited` never reports a setText().
    connect(_input, &QLineEdit::textChanged, this, [this] { textChanged(); });
    connect(_input, &QLineEdit::textEdited, this, [this](const QString& t) { emit edited(t); });
    redraw();
}

SavedBusinessField::~SavedBusinessField() = default;

QString SavedBusinessField::text() const { return _input->text(); }

void SavedBusinessField::setText(const QString& text) {
    // Setting the same text again would move the cursor to the end.
    if (_input->text() != text) _input->setText(text);
}

QString SavedBusinessField::businessPath(const QString& text, const std::optional<QString>& tripId) {
    QString path = QStringLiteral("/businesses?q=") + queryComponent(text.trimmed());
    if (tripId) path += QStringLiteral("&trip_id=") + queryComponent(*tripId);
    return path;
}

bool SavedBusinessField::eventFilter(QObject* watched, QEvent* event) {
    // Entering the field searches for the text it already has. It calls changed() and not
    // textChanged(), so a picked business stays picked until its name is really edited.
    if (watched == _input && event->type() == QEvent::FocusIn) changed(_input->text());
    return QWidget::eventFilter(watched, event);
}

void SavedBusinessField::textChanged() {
    // Text written by select(), or by the form while the user is elsewhere, neither searches nor
    // lets the picked business go.
    if (_selecting || !_input->hasFocus()) return;
    if (_picked) {
        const std::string name = readText(*_picked, "name");
        // A business without a name has nothing to compare with, so the first edit lets it go.
        if (name.empty() || matchForm(_input->text()) != matchForm(qText(name))) {
            // Copied and reset before the callback runs, so that text changes made by the callback
            // cannot report the same business twice.
            const Json released = *_picked;
            _picked.reset();
            if (_onCleared) _onCleared(released);
        }
    }
    changed(_input->text());
}

void SavedBusinessField::changed(const QString& text) {
    _debounce.reset();
    // Raised even when the text is too short to search; otherwise a reply still on its way would
    // fill the list again.
    const int generation = ++_generation;
    _suggestions.clear();
    _busy = false;
    _note.reset();
    if (text.trimmed().size() >= kMinimumLength) {
        _debounce = _timers.singleShot(kDebounce, [this, text, generation] { launch(search(text, generation)); });
    }
    redraw();
}

QCoro::Task<> SavedBusinessField::search(QString text, int generation) {
    if (generation != _generation) co_return;
    _busy = true;
    redraw();
    try {
        QCoro::Task<Json> read = _api.getList(businessPath(text, _tripId));
        const Json list = co_await _scope(std::move(read));
        // A newer edit, pick or refresh owns the list and the progress bar by now, so neither is
        // touched.
        if (generation != _generation) co_return;
        _suggestions.clear();
        for (const Json& element : list) {
            // The rows read named members, so anything but an object is left out.
            if (element.is_object()) _suggestions.push_back(element);
        }
        _note.reset();
    } catch (const std::exception&) {
        if (generation != _generation) co_return;
        _note =
            korvelan::tr("No se pudieron consultar las empresas guardadas. Puedes escribir los datos y reintentar.");
    }
    _busy = false;
    redraw();
}

void SavedBusinessField::setNavigator(Navigator* navigator) { _navigator = navigator; }
Navigator* SavedBusinessField::navigator() const { return _navigator; }

QCoro::Task<> SavedBusinessField::refreshOptions() {
    // Skips the debounce and outdates any running search, so that the rows after a removal or an
    // edit come from a fresh read.
    _debounce.reset();
    const int generation = ++_generation;
    if (_input->text().trimmed().size() < kMinimumLength) co_return;
    QCoro::Task<> searching = search(_input->text(), generation);
    co_await std::move(searching);
}

void SavedBusinessField::setListOpener(ListOpener opener) {
    _openList = std::move(opener);
    // An empty function hides both entries again.
    _pickAction->setVisible(static_cast<bool>(_openList));
    _listButton->setVisible(static_cast<bool>(_openList));
}

QCoro::Task<> SavedBusinessField::open() {
    if (!_openList) co_return;
    QCoro::Task<std::optional<Json>> choosing = _openList(_input->text(), _tripId);
    const std::optional<Json> chosen = co_await _scope(std::move(choosing));
    // Closing the list without a choice gives nothing and leaves the field as it was.
    if (chosen && chosen->is_object()) select(*chosen);
}

void SavedBusinessField::select(const Json& business) {
    _debounce.reset();
    // Outdates a search still running, which would otherwise open the suggestions again after the
    // pick.
    ++_generation;
    // Covers the text change and the owner's callback: what they write into this input is not
    // taken for an edit by the user.
    _selecting = true;
    _picked = business;
    _input->setText(qText(readText(business, "name")));
    _input->setCursorPosition(static_cast<int>(_input->text().size()));
    if (_onSelected) _onSelected(business);
    _selecting = false;
    _suggestions.clear();
    _busy = false;
    _note.reset();
    _input->clearFocus();
    redraw();
}

void SavedBusinessField::redraw() {
    _progress->setVisible(_busy);
    _noteLabel->setVisible(_note.has_value());
    if (_note) _noteLabel->setText(*_note);
    while (QLayoutItem* item = _boxLayout->takeAt(0)) {
        if (QWidget* row = item->widget()) {
            // redraw() can run inside a click on one of these rows, so the row is deleted later,
            // from the event loop. Hiding it takes it off the screen at once.
            row->hide();
            row->deleteLater();
        }
        delete item;
    }
    QPointer<SavedBusinessField> self(this);
    for (const Json& business : _suggestions) {
        BusinessTileOptions options;
        // With a trip id the rows can only be picked, not edited or removed.
        options.canManage = !_tripId;
        options.onTap = [self, business] {
            if (self) self->select(business);
        };
        options.onChanged = [self] { return refreshOf(self); };
        options.owner = this;
        options.navigator = _navigator;
        options.timers = &_timers;
        options.confirmRemoval = [self] { return confirmOf(self); };
        QWidget* row = businessTile(_api, business, std::move(options));
        row->setObjectName(QStringLiteral("business-suggestion"));
        _boxLayout->addWidget(row);
    }
    // Styled the first time it shows: most fields never list anything.
    if (!_suggestions.empty() && _box->styleSheet().isEmpty()) {
        _box->setStyleSheet(QStringLiteral("#business-suggestions { background: %1; border: 1px solid %2; "
                                           "border-radius: 12px; }")
                                .arg(theme::kSurface.name(), theme::kInputBorder.name()));
    }
    // The rows' own height, up to the box's cap; beyond it they scroll.
    int rowsHeight = _boxLayout->sizeHint().height();
    const int width = _boxScroll->viewport()->width();
    // The wrapped height needs a width, which may still be missing before the first layout; the
    // size hint serves until then.
    if (width > 0 && _boxLayout->hasHeightForWidth()) {
        rowsHeight = std::max(rowsHeight, _boxLayout->totalHeightForWidth(width));
    }
    const QMargins frame = _box->layout()->contentsMargins();
    // The cap is for the whole box: of 230, the frame's margins of 4 above and below leave 222 for
    // the rows.
    _boxScroll->setFixedHeight(std::min(rowsHeight, kSuggestionsMaxHeight - frame.top() - frame.bottom()));
    _box->setVisible(!_suggestions.empty());
}

}  // namespace korvelan
