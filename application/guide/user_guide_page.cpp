/*
 * Shows the user guide with its search, role chips and reading confirmation. The controller holds
 * the state: load shows the asset's guide first and then the service's, and confirm sends the
 * reading. It reports through two signals, entriesChanged for which entries show and changed for
 * the rest, which the page answers with rebuildEntries and render. Entry cards are laid out in
 * batches as the view needs them and are kept for reuse, so the page's cursor, the kept cards and
 * the layout must stay in step.
 */
#include "application/guide/user_guide_page.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "application/api/korvelan_api.h"
#include "application/components/api_error_text.h"
#include "application/components/line_icons.h"
#include "application/components/shown_text.h"
#include "application/components/soft_card.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/async/launch.h"
#include "platform/ui/navigator.h"
#include "platform/ui/wrap_anywhere_label.h"

namespace korvelan {

namespace {

QIcon searchIcon() {
    return lineIcon(
        [](QPainter& p) {
            p.drawEllipse(QPointF(10.5, 10.5), 6.5, 6.5);
            // The handle starts just outside the circle, whose edge on the diagonal lies at 10.5 +
            // 6.5 × 0.707, about 15.1.
            p.drawLine(QPointF(15.5, 15.5), QPointF(20.5, 20.5));
        },
        theme::kInkMuted);
}

QIcon checkIcon() {
    return lineIcon(
        [](QPainter& p) {
            p.drawLine(QPointF(5, 12.5), QPointF(10, 17.5));
            p.drawLine(QPointF(10, 17.5), QPointF(19, 7));
        },
        theme::kSurface);
}

// The guide's texts come from the service: they wrap anywhere.
QLabel* selectable(QWidget* parent, const QString& objectName) {
    auto* label = new WrapAnywhereLabel(QString(), parent);
    // The name is what the page's style sheet uses to pick a label's colour, so a renamed label
    // loses its colour there.
    label->setObjectName(objectName);
    label->setFont(theme::font(15));
    return label;
}

// A text of the service's, cut to what a label shows before the label holds
// it: a guide of long texts is otherwise carried whole through every card.
QString outside(const QString& text) { return WrapAnywhereLabel::capped(text); }

// Entries laid out at a time: each card measures its texts, and a guide from
// the service may hold many long ones.
constexpr std::size_t kEntryBatch = 6;

// The chip labels of the role values, in their order.
QString roleLabel(const QString& role) {
    if (role == QLatin1String("driver")) return korvelan::tr("Conductor");
    if (role == QLatin1String("dispatcher")) return korvelan::tr("Jefe de tráfico");
    if (role == QLatin1String("owner")) return korvelan::tr("Líder");
    if (role == QLatin1String("contractor")) return korvelan::tr("Autónomo");
    // Reached for "all" and for a value without a chip of its own.
    return korvelan::tr("Todos los roles");
}

// The role chips, wrapped onto as many rows as the width needs so that no
// chip is cut off in a narrow window or a long language.
class ChipRow : public QWidget {
public:
    static constexpr int kGap = 8;

    using QWidget::QWidget;

    void add(QWidget* chip) {
        chip->setParent(this);
        // The list's order is the order on the screen. The chip gets its position later, when the
        // row is resized or receives a layout request.
        _chips.append(chip);
        updateGeometry();
    }

    bool hasHeightForWidth() const override { return true; }
    // Measures without moving a chip, so a layout may ask for several widths before it settles on
    // one.
    int heightForWidth(int width) const override { return place(width, false); }
    QSize sizeHint() const override {
        int width = 0;
        // One gap is counted per chip, the last included. The sum is therefore 8 more than the
        // chips need on a single row, and place does not wrap at this width.
        for (QWidget* chip : _chips) width += chip->sizeHint().width() + kGap;
        return {width, heightForWidth(width)};
    }
    QSize minimumSizeHint() const override {
        int widest = 0;
        // The row can shrink to its widest chip; narrower than that, a chip would be cut off. The
        // height given with it is that of the rows wrapped at this width.
        for (QWidget* chip : _chips) widest = std::max(widest, chip->sizeHint().width());
        return {widest, heightForWidth(widest)};
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        place(width(), true);
    }
    bool event(QEvent* event) override {
        // A chip's text changed with the language: its size did too.
        if (event->type() == QEvent::LayoutRequest) {
            // No layout object manages the chips, so the row places them again itself;
            // updateGeometry then tells the layout around it that the height may be another one.
            place(width(), true);
            updateGeometry();
        }
        return QWidget::event(event);
    }

private:
    // The height the chips take at `width`; places them when `apply`.
    int place(int width, bool apply) const {
        int x = 0;
        int y = 0;
        int rowHeight = 0;
        for (QWidget* chip : _chips) {
            const QSize size = chip->sizeHint();
            // A chip that does not fit starts a new row, unless it is the first of its row: one
            // wider than the whole row stays there instead of leaving an empty row above. With
            // chips 100, 120 and 90 wide and 30 high at width 240, the second ends at 108 + 120 =
            // 228 and stays, the third would end at 236 + 90 = 326 and moves to y = 38, and the
            // height returned is 68.
            if (x > 0 && x + size.width() > width) {
                x = 0;
                y += rowHeight + kGap;
                rowHeight = 0;
            }
            if (apply) chip->setGeometry(QRect(QPoint(x, y), size));
            x += size.width() + kGap;
            // Chips in one row may differ in height; the tallest decides where the next row
            // begins.
            rowHeight = std::max(rowHeight, size.height());
        }
        return y + rowHeight;
    }

    QList<QWidget*> _chips;
};

// One entry: its title and buttons as the heading of a row that opens to
// show how to do it. The arrow button takes the keyboard; a click on the
// heading opens and closes the row too.
class EntryCard : public QWidget {
public:
    EntryCard(const guide::Entry& entry, bool expanded, QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("guide-entry"));
        setProperty("entryId", entry.id);
        auto* inner = new QWidget;
        auto* layout = new QVBoxLayout(inner);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        _heading = selectable(inner, QStringLiteral("guide-entry-title"));
        _heading->setText(outside(entry.title));
        _heading->setFont(theme::font(16, QFont::DemiBold));
        _heading->setCursor(Qt::PointingHandCursor);
        // A label has no clicked signal, so the card watches the heading's mouse events in
        // eventFilter.
        _heading->installEventFilter(this);
        _toggle = new QToolButton(inner);
        _toggle->setObjectName(QStringLiteral("guide-entry-toggle"));
        _toggle->setCheckable(true);
        _toggle->setChecked(expanded);
        _toggle->setAutoRaise(true);
        // The button shows just an arrow, so a screen reader needs the title to tell one row's
        // button from another's.
        _toggle->setAccessibleName(outside(entry.title));
        _toggle->setCursor(Qt::PointingHandCursor);
        row->addWidget(_heading, 1);
        row->addWidget(_toggle, 0, Qt::AlignTop);
        layout->addLayout(row);
        QLabel* buttons = selectable(inner, QStringLiteral("guide-entry-buttons"));
        buttons->setFont(theme::font(13, QFont::Medium));
        buttons->setText(outside(entry.buttons.join(QStringLiteral(" · "))));
        // An entry without buttons hides the line, so that no empty row is left between title and
        // body.
        buttons->setVisible(!entry.buttons.isEmpty());
        layout->addWidget(buttons);
        _body = selectable(inner, QStringLiteral("guide-entry-body"));
        _body->setText(outside(entry.body));
        layout->addWidget(_body);
        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->addWidget(new SoftCard(inner));
        connect(_toggle, &QToolButton::toggled, this, [this](bool) { follow(); });
        // The checked state was set before the connection was made, so the body and the arrow are
        // brought in line with it once by hand.
        follow();
    }

    // Goes through the button, so that arrow and body follow by its toggled signal; setting the
    // state it already has changes nothing.
    void setExpanded(bool expanded) { _toggle->setChecked(expanded); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A plain click on the heading toggles; a drag still selects text.
        if (watched == _heading && event->type() == QEvent::MouseButtonRelease && !_heading->hasSelectedText()) {
            _toggle->toggle();
        }
        // The event is passed on even after a toggle, so the label still handles the release and
        // its text selection goes on working.
        return QWidget::eventFilter(watched, event);
    }

private:
    // The button's checked state is the one record of whether the row is open; body and arrow are
    // derived from it here.
    void follow() {
        _body->setVisible(_toggle->isChecked());
        _toggle->setArrowType(_toggle->isChecked() ? Qt::UpArrow : Qt::DownArrow);
    }

    QLabel* _heading;
    QToolButton* _toggle;
    QLabel* _body;
};

}  // namespace

// --- Controller -------------------------------------------------------------

UserGuideController::UserGuideController(KorvelanApi& api, const QString& role, bool trackReading, TimerSource& timers,
                                         QObject* parent)
    : QObject(parent),
      _api(api),
      _timers(timers),
      _role(guide::roles().contains(role) ? role : QStringLiteral("all")),
      _language(UiStrings::normalize(UiStrings::currentLanguage())),
      _trackReading(trackReading) {}

void UserGuideController::selectRole(const QString& role) {
    // A value that is not among the guide's roles falls back to "all", as in the constructor, so
    // _role names one of the chips.
    const QString chosen = guide::roles().contains(role) ? role : QStringLiteral("all");
    if (chosen == _role) return;
    _role = chosen;
    // The cards are rebuilt first, then the rest of the page is drawn. The early return above
    // spares both when the same chip is pressed again.
    emit entriesChanged();
    emit changed();
}

void UserGuideController::setQuery(const QString& query) {
    // The text is kept as typed, blanks included. It is folded and split when the entries are
    // chosen, so "a " after "a" counts as a change here though it finds the same entries.
    if (query == _query) return;
    _query = query;
    emit entriesChanged();
    emit changed();
}

void UserGuideController::setReadBox(bool ticked) {
    // While a confirmation is being sent the tick stays as it was sent. An unchanged value ends
    // here too, without a signal that would draw the page again.
    if (_saving || ticked == _readBox) return;
    _readBox = ticked;
    emit changed();
}

// A record alone is not enough, it must say confirmed. Which guide it belongs to was checked
// before it was stored, in load by hash and version and in confirm by the hash of the reply.
bool UserGuideController::readingConfirmed() const { return _record && readBool(*_record, "confirmed"); }

std::vector<guide::Section> UserGuideController::visibleSections() const {
    return guide::visibleSections(_sections, _role, _query);
}

QCoro::Task<Json> UserGuideController::limited(QCoro::Task<Json> call) {
    // The limit covers the wait and not the call: after CallTimedOut the request may still reach
    // the service, and its reply is dropped.
    return withinLimit(std::move(call), _timers, kCallLimit);
}

QCoro::Task<> UserGuideController::load() {
    // Numbers this load. Code after a wait compares it with the latest number, so a load overtaken
    // by a newer one leaves the state to that one.
    const qint64 generation = ++_generation;
    _loading = true;
    _message.reset();
    // The tick and the record belong to the guide that was shown; both are cleared so that a
    // reading is not carried over to a guide that may have changed.
    _readBox = false;
    _record.reset();
    _fromService = false;
    emit changed();

    // A guide already held stays on the page during a refresh. The asset is read when there is
    // none, so that something can be read before the service answers or when it does not.
    if (!_guide) {
        try {
            _guide = guide::assetGuide(guide::asset(), _language);
            _sections = guide::sections(*_guide);
            emit entriesChanged();
        } catch (const std::exception&) {
            // Not the end of the load: the service may still deliver a guide, which then clears
            // this message. If it fails as well, the message stays.
            _message = korvelan::tr("No se pudo cargar la guía. Inténtalo de nuevo.");
        }
        emit changed();
    }

    bool failed = false;
    try {
        QCoro::Task<Json> reading = _scope(limited(_api.get(QStringLiteral("/help/user-guide?language=") +
                                                            QString::fromLatin1(QUrl::toPercentEncoding(_language)))));
        const Json fresh = co_await std::move(reading);
        // Checked before the reply is used, since a newer load may have started during the wait
        // and would have its guide overwritten by this older one.
        if (!current(generation)) co_return;
        // Thrown into the handler below, so an unusable reply counts like a failed request and the
        // guide held so far remains.
        if (!guide::validServiceGuide(fresh)) throw std::runtime_error("invalid guide");
        _guide = fresh;
        _sections = guide::sections(fresh);
        // A guide is shown now: an earlier failure of the asset no longer applies.
        _message.reset();
        emit entriesChanged();
        emit changed();
        // The record is asked for after the guide because it is compared with it. If this second
        // request fails, the new guide stays on the page but the load as a whole counts as failed.
        if (_trackReading) {
            QCoro::Task<Json> record = _scope(limited(_api.get(QStringLiteral("/help/user-guide/reading"))));
            const Json reply = co_await std::move(record);
            if (!current(generation)) co_return;
            // A record for another hash or version is left out, so after the guide changes the
            // reading has to be confirmed again.
            if (_guide && guide::recordMatches(reply, *_guide)) _record = reply;
        }
    } catch (const std::exception&) {
        failed = true;
    }
    // Needed again for the failure path: an overtaken load whose request threw arrives here
    // without having passed a check.
    if (!current(generation)) co_return;
    // False after a failure even when a guide is shown; the page then displays the note about
    // reading offline.
    _fromService = !failed;
    _firstLoad = false;
    _loading = false;
    emit changed();
}

QCoro::Task<> UserGuideController::confirm() {
    // Checked here and not just by the disabled button; the dereference of _guide below relies on
    // it.
    if (!canConfirm()) co_return;
    // Set before the first wait, so that the page shows the saving state at once and setReadBox
    // refuses changes until the reply is in.
    _saving = true;
    _message.reset();
    emit changed();
    // A copy, so the body sent and the check of the reply speak of the same guide even if _guide
    // is replaced during the wait.
    const Json shown = *_guide;
    // Stays empty on success, and assigning it to _message at the end then leaves no message.
    std::optional<QString> failure;
    try {
        Json body = Json::object();
        const Json* version = jsonMember(shown, "version");
        // Sent with the type it arrived in, number or text; a guide without a version sends an
        // empty text.
        body["version"] = version ? *version : Json("");
        body["guide_hash"] = readText(shown, "guide_hash");
        body["language"] = stdText(_language);
        body["confirmed"] = true;
        QCoro::Task<Json> sending =
            _scope(limited(_api.post(QStringLiteral("/help/user-guide/reading"), std::move(body))));
        const Json reply = co_await std::move(sending);
        // A reply that came without an error is still not enough: it must say confirmed and repeat
        // the hash of the guide that was shown.
        if (guide::confirmationAccepted(reply, shown)) {
            _record = reply;
        } else {
            failure = UiStrings::serverError(QString());
        }
    } catch (const KorvelanApiException& e) {
        // An error of the service has its own text; a timeout or another failure goes to the
        // handler below and gets the general one.
        failure = apiErrorText(e);
    } catch (const std::exception&) {
        failure = UiStrings::serverError(QString());
    }
    // Message and state are set together before one signal, so the page does not draw the failure
    // with the button still saving.
    _message = failure;
    _saving = false;
    emit changed();
}

// --- Page -------------------------------------------------------------------

UserGuidePage::UserGuidePage(KorvelanApi& api, const QString& role, bool trackReading, Navigator* navigator,
                             TimerSource& timers, QWidget* parent)
    : QWidget(parent), _controller(api, role, trackReading, timers), _navigator(navigator) {
    theme::setUpPage(this, QStringLiteral("user-guide-page"));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // 1. The title bar.
    auto* bar = new QWidget(this);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(16, 12, 16, 8);
    _back = new QPushButton(bar);
    _back->setObjectName(QStringLiteral("guide-back"));
    _back->setFlat(true);
    _back->setCursor(Qt::PointingHandCursor);
    // Without a navigator there is no page to go back to.
    _back->setVisible(navigator != nullptr);
    _title = new QLabel(bar);
    _title->setObjectName(QStringLiteral("page-title"));
    _title->setFont(theme::font(22, QFont::Bold));
    _refresh = new QToolButton(bar);
    _refresh->setObjectName(QStringLiteral("guide-refresh"));
    _refresh->setIcon(refreshIcon());
    _refresh->setIconSize(QSize(22, 22));
    _refresh->setCursor(Qt::PointingHandCursor);
    barLayout->addWidget(_back);
    barLayout->addWidget(_title, 1);
    barLayout->addWidget(_refresh);
    outer->addWidget(bar);

    // 2. The thin progress bar.
    _progress = new QProgressBar(this);
    _progress->setObjectName(QStringLiteral("guide-progress"));
    // An empty range makes Qt draw a busy bar that runs without a percentage, as the length of a
    // load is not known.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(3);
    outer->addWidget(_progress);

    auto* scroll = _scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("guide-scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The holder takes the width of the viewport, so long texts wrap instead of widening the page;
    // with this the sideways scroll bar can stay off.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll, 1);
    auto* holder = new QWidget;
    auto* centre = new QHBoxLayout(holder);
    centre->setContentsMargins(20, 12, 20, 24);
    auto* column = new QWidget(holder);
    // Keeps lines readable in a wide window; in a narrower one the column takes the width there
    // is.
    column->setMaximumWidth(820);
    centre->addWidget(column, 1);
    scroll->setWidget(holder);
    // The page's background shows through the scrolled column.
    holder->setAutoFillBackground(false);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(theme::kFormSpacing);

    // 3. and 4. The heading, its line and the guide's version.
    _heading = selectable(column, QStringLiteral("guide-heading"));
    _heading->setFont(theme::font(26, QFont::Bold));
    _intro = selectable(column, QStringLiteral("guide-intro"));
    _version = selectable(column, QStringLiteral("guide-version"));
    layout->addWidget(_heading);
    layout->addWidget(_intro);
    layout->addWidget(_version);

    // 5. The search field and the role chips.
    _search = new QLineEdit(column);
    _search->setObjectName(QStringLiteral("guide-search"));
    // Qt's own clear button stays off because the action added below does that job, with an icon
    // and a translated tooltip of the page's.
    _search->setClearButtonEnabled(false);
    _search->setFont(theme::font(15));
    _search->addAction(searchIcon(), QLineEdit::LeadingPosition);
    _clear = _search->addAction(closeIcon(), QLineEdit::TrailingPosition);
    _clear->setVisible(false);
    layout->addWidget(_search);
    auto* chipRow = new ChipRow(column);
    chipRow->setObjectName(QStringLiteral("guide-chips"));
    QSizePolicy chipPolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Tells the layout that the row's height depends on its width, which ChipRow answers in
    // heightForWidth.
    chipPolicy.setHeightForWidth(true);
    chipRow->setSizePolicy(chipPolicy);
    _chips = new QButtonGroup(this);
    _chips->setExclusive(true);
    for (const QString& value : guide::roles()) {
        auto* chip = new QPushButton(chipRow);
        chip->setObjectName(QStringLiteral("guide-chip"));
        // The role travels in this property and not in the label, so the label can be translated
        // freely; the click handler, retranslate and render read it back.
        chip->setProperty("role", value);
        chip->setCheckable(true);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setFont(theme::font(14));
        _chips->addButton(chip);
        chipRow->add(chip);
    }
    layout->addWidget(chipRow);

    // 6. and 7. The no-results card or the visible sections.
    _entries = new QWidget(column);
    _entries->setObjectName(QStringLiteral("guide-entries"));
    _entriesLayout = new QVBoxLayout(_entries);
    _entriesLayout->setContentsMargins(0, 0, 0, 0);
    _entriesLayout->setSpacing(10);
    layout->addWidget(_entries);

    // 8. The reading card, or the failure without a guide.
    auto* reading = new QWidget;
    auto* readingLayout = new QVBoxLayout(reading);
    readingLayout->setContentsMargins(0, 0, 0, 0);
    readingLayout->setSpacing(10);
    _readingTitle = selectable(reading, QStringLiteral("guide-reading-title"));
    _readingTitle->setFont(theme::font(18, QFont::Bold));
    _readingLine = selectable(reading, QStringLiteral("guide-reading-line"));
    _readBox = new QCheckBox(reading);
    _readBox->setFont(theme::font(15));
    _readBox->setObjectName(QStringLiteral("guide-read-box"));
    _confirm = new QPushButton(reading);
    _confirm->setObjectName(QStringLiteral("guide-confirm"));
    _confirm->setIcon(checkIcon());
    _confirm->setCursor(Qt::PointingHandCursor);
    _confirm->setFont(theme::font(15, QFont::DemiBold));
    _offlineNote = selectable(reading, QStringLiteral("guide-offline-note"));
    _readingMessage = selectable(reading, QStringLiteral("guide-reading-message"));
    for (QWidget* w :
         {static_cast<QWidget*>(_readingTitle), static_cast<QWidget*>(_readingLine), static_cast<QWidget*>(_readBox)}) {
        readingLayout->addWidget(w);
    }
    readingLayout->addWidget(_confirm, 0, Qt::AlignLeft);
    readingLayout->addWidget(_offlineNote);
    readingLayout->addWidget(_readingMessage);
    _readingCard = new SoftCard(reading, column);
    _readingCard->setObjectName(QStringLiteral("guide-reading-card"));
    layout->addWidget(_readingCard);
    // Separate from the message inside the reading card: that card is hidden while no guide is
    // held, and a failure has to be seen then too.
    _message = selectable(column, QStringLiteral("guide-message"));
    layout->addWidget(_message);
    layout->addStretch(1);

    // The nine colours are filled in by one arg call, %1 to %9 in the order of the list. The
    // scroll bar's sheet is appended after that, so a percent sign in it is not taken for a
    // placeholder. Focused fields and chips trade padding for border to keep their size: 1 + 10
    // pixels become 2 + 9 above and below the search text, and 1 + 14 become 2 + 13 beside a
    // chip's label.
    setStyleSheet(
        QStringLiteral(
            "#user-guide-page QLabel { color: %1; }"
            "#user-guide-page QLabel#guide-intro, #user-guide-page QLabel#guide-version,"
            " #user-guide-page QLabel#guide-entry-buttons, #user-guide-page QLabel#guide-offline-note { color: %2; }"
            "#user-guide-page QLabel#guide-message, #user-guide-page QLabel#guide-reading-message { color: %4; }"
            "#user-guide-page QProgressBar { background: %6; border: none; }"
            "#user-guide-page QProgressBar::chunk { background: %3; }"
            "#user-guide-page QLineEdit { background: %5; color: %1; border: 1px solid %7; border-radius: 12px;"
            " padding: 10px 8px; }"
            "#user-guide-page QLineEdit:focus { border: 2px solid %3; padding: 9px 7px; }"
            "#user-guide-page QPushButton#guide-chip { background: %5; color: %1; border: 1px solid %7;"
            " border-radius: 13px; padding: 5px 14px; }"
            "#user-guide-page QPushButton#guide-chip:checked { background: %8; color: %3; border-color: %3; }"
            "#user-guide-page QPushButton#guide-chip:focus { border: 2px solid %3; padding: 4px 13px; }"
            "#user-guide-page QPushButton#guide-confirm { background: %3; color: %5; border: none;"
            " border-radius: 20px; padding: 9px 18px; font-weight: 600; }"
            "#user-guide-page QPushButton#guide-confirm:disabled { background: %9; }"
            "#user-guide-page QPushButton#guide-confirm:focus { border: 2px solid %1; }"
            "#user-guide-page QPushButton#guide-back { background: transparent; color: %3; border: 1px solid"
            " transparent; border-radius: 8px; padding: 6px 10px; font-weight: 600; }"
            "#user-guide-page QPushButton#guide-back:focus, #user-guide-page QToolButton#guide-refresh:focus"
            " { border-color: %3; }"
            "#user-guide-page QToolButton#guide-refresh { background: transparent; border: 1px solid transparent;"
            " border-radius: 8px; padding: 4px; }"
            "#user-guide-page QToolButton#guide-entry-toggle { background: transparent; border: 1px solid"
            " transparent; border-radius: 8px; padding: 4px; }"
            "#user-guide-page QToolButton#guide-entry-toggle:focus { border-color: %3; }"
            "#user-guide-page QCheckBox:focus { color: %3; }")
            .arg(theme::kInk.name(), theme::kInkMuted.name(), theme::kPrimary.name(), theme::kError.name(),
                 theme::kSurface.name(), theme::kProgressTrack.name(), theme::kInputBorder.name(),
                 theme::kChosenFill.name(), theme::kBusyFill.name()) +
        theme::scrollBarStyleSheet());

    connect(_back, &QPushButton::clicked, this, [this] {
        // Pops the page when it is the top one, so a click arriving while another page lies over
        // it does not close that page.
        if (_navigator && _navigator->isOnTop(this)) _navigator->pop();
    });
    connect(_refresh, &QToolButton::clicked, this, [this] {
        if (_controller.canRefresh()) launch(_controller.load());
    });
    connect(_search, &QLineEdit::textChanged, this, [this](const QString& text) { _controller.setQuery(text); });
    connect(_clear, &QAction::triggered, this, [this] { _search->clear(); });
    // buttonClicked comes from a press and not from setChecked, so render can mark a chip without
    // starting another selection.
    connect(_chips, &QButtonGroup::buttonClicked, this,
            [this](QAbstractButton* chip) { _controller.selectRole(chip->property("role").toString()); });
    // toggled also fires when the code sets the box, which is why render blocks the signal while
    // it copies the state.
    connect(_readBox, &QCheckBox::toggled, this, [this](bool ticked) { _controller.setReadBox(ticked); });
    connect(_confirm, &QPushButton::clicked, this, [this] { launch(_controller.confirm()); });
    // Connected before the first load is started, because load already emits signals before it
    // waits for the service.
    connect(&_controller, &UserGuideController::changed, this, &UserGuidePage::render);
    connect(&_controller, &UserGuideController::entriesChanged, this, &UserGuidePage::rebuildEntries);
    // Scrolled or resized, the page may show where no entry is laid out yet.
    connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &UserGuidePage::fillViewLater);
    connect(scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, &UserGuidePage::fillViewLater);

    UiStrings::localized(this, [this] { retranslate(); });
    // Last, when the widgets exist and the signals are connected: the asset's guide is put on the
    // page from inside this call.
    launch(_controller.load());
}

void UserGuidePage::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F5) {
        if (_controller.canRefresh()) launch(_controller.load());
        // F5 ends here even when a refresh is not possible at the moment, so it is not handed on
        // to the parent.
        return;
    }
    QWidget::keyPressEvent(event);
}

void UserGuidePage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A taller page may show where no entry is laid out yet.
    fillViewLater();
}

void UserGuidePage::retranslate() {
    setShownText(_back, korvelan::tr("Volver"));
    _title->setText(korvelan::tr("Guía de uso"));
    _refresh->setToolTip(korvelan::tr("Actualizar"));
    _refresh->setAccessibleName(korvelan::tr("Actualizar"));
    _heading->setText(korvelan::tr("Cómo usar Korvelan"));
    _intro->setText(korvelan::tr("Consulta los pasos, los botones y las diferencias entre cada operación."));
    _search->setPlaceholderText(korvelan::tr("Buscar botón, tarea o problema"));
    _clear->setToolTip(korvelan::tr("Borrar"));
    for (QAbstractButton* chip : _chips->buttons()) setShownText(chip, roleLabel(chip->property("role").toString()));
    _readingTitle->setText(korvelan::tr("Lectura de la guía"));
    // An ampersand in a check box's text would mark a keyboard shortcut, so it has to be escaped
    // to be shown as a character.
    _readBox->setText(escapeMnemonics(
        korvelan::tr("He leído la guía de uso, he comprendido las operaciones de mi rol y sé dónde consultarla.")));
    _offlineNote->setText(korvelan::tr(
        "La guía se puede consultar sin conexión. Para confirmar la lectura, conecta y pulsa Actualizar."));
    // The no-results text is made in rebuildEntries, the version line, the reading line and the
    // confirm button's text in render; both run again to take the new language.
    rebuildEntries();
    render();
}

// Derives the page outside the entries from the controller's state and keeps no state of its own,
// so it can run after whatever change and as often as needed.
void UserGuidePage::render() {
    const UserGuideController& c = _controller;
    const bool held = c.guide().has_value();
    _refresh->setEnabled(c.canRefresh());
    _progress->setVisible(c.firstLoad() || c.loading());
    _version->setVisible(held);
    if (held) _version->setText(outside(korvelan::tr("Versión de la guía: {0}", {guide::version(*c.guide())})));
    _clear->setVisible(!c.query().isEmpty());
    for (QAbstractButton* chip : _chips->buttons()) {
        // In an exclusive group Qt ignores unchecking the checked button; the old chip goes off
        // when the chosen one is checked. From "all" to "owner", the call for "all" does nothing
        // and the one for "owner" turns both.
        chip->setChecked(chip->property("role").toString() == c.selectedRole());
    }

    _readingCard->setVisible(held);
    const bool confirmed = c.trackReading() && c.readingConfirmed();
    // Three cases: a confirmed reading shows its date, a page that does not track readings shows
    // the hint to sign in, and an open confirmation hides this line and offers the box and button
    // instead.
    _readingLine->setVisible(confirmed || !c.trackReading());
    if (confirmed) {
        _readingLine->setText(korvelan::tr("Lectura registrada el {0}", {guide::readAtText(*c.readingRecord())}));
    } else if (!c.trackReading()) {
        _readingLine->setText(korvelan::tr("Inicia sesión para registrar tu lectura."));
    }
    const bool offerConfirm = c.trackReading() && !confirmed;
    _readBox->setVisible(offerConfirm);
    _readBox->setEnabled(!c.saving());
    if (_readBox->isChecked() != c.readBox()) {
        // The box is following the controller here. Without the block its toggled signal would
        // report the value back as if the user had ticked it.
        const QSignalBlocker quiet(_readBox);
        _readBox->setChecked(c.readBox());
    }
    _confirm->setVisible(offerConfirm);
    _confirm->setEnabled(c.canConfirm());
    setShownText(_confirm, c.saving() ? korvelan::tr("Guardando…") : korvelan::tr("Confirmar lectura"));
    // The note sits inside the reading card, so it is seen just when a guide is held that did not
    // come from a completed load.
    _offlineNote->setVisible(!c.fromService());
    const QString message = outside(c.message().value_or(QString()));
    _readingMessage->setText(message);
    // One message, two places: inside the card when a guide is held, below it otherwise, so it
    // does not appear twice.
    _readingMessage->setVisible(held && !message.isEmpty());
    _message->setText(message);
    _message->setVisible(!held && !message.isEmpty());
}

// Whether `card` was made for an entry that reads as `entry` does.
bool UserGuidePage::ShownEntry::shows(const guide::Entry& entry) const {
    // Roles and aliases are left out because a card does not display them; a change in them alone
    // does not call for a new card. The full texts are compared, not the shortened ones on the
    // labels, so entries that differ after the cut are still told apart.
    return id == entry.id && title == entry.title && body == entry.body && buttons == entry.buttons;
}

void UserGuidePage::rebuildEntries() {
    // The cards and titles made before are kept, hidden, and shown again
    // when they still read the same: a chip or a search only changes which
    // of them show, and the guide's texts, which may be long, are not laid
    // out again on every press.
    while (QLayoutItem* item = _entriesLayout->takeAt(0)) {
        // Taken out of the layout, a widget is still a child of _entries. The layout item belongs
        // to the caller after takeAt and is deleted, the widget is not.
        if (QWidget* w = item->widget()) w->hide();
        delete item;
    }
    if (_noResults) {
        _noResults->deleteLater();
        _noResults = nullptr;
    }
    // Marks record which kept widgets are placed in this round. They are cleared first, or
    // placeEntries would pass over the kept ones and make new ones.
    for (ShownTitle& kept : _sectionTitles) kept.used = false;
    for (ShownEntry& kept : _entryCards) kept.used = false;
    // Emptied together with the cursor, so that a fill still queued from the list before finds
    // nothing to place.
    _shown.clear();
    _nextSection = 0;
    _nextEntry = 0;
    if (!_controller.guide()) return;
    std::vector<guide::Section> shown = _controller.visibleSections();
    if (shown.empty()) {
        QLabel* none = selectable(nullptr, QStringLiteral("guide-no-results"));
        none->setText(korvelan::tr("No hay resultados. Prueba otro botón o selecciona Todos los roles."));
        auto* card = new SoftCard(none, _entries);
        card->setObjectName(QStringLiteral("guide-no-results-card"));
        _entriesLayout->addWidget(card);
        _noResults = card;
        return;
    }
    // Rows open by themselves while a search narrows them down.
    _expanded = !_controller.query().trimmed().isEmpty();
    _shown = std::move(shown);
    // The first batch is placed at once, so the page is not empty until the event loop turns; the
    // rest follows as the view needs it.
    placeEntries();
    fillViewLater();
    // What the guide no longer holds (it was loaded again) goes.
    const std::vector<guide::Section>& all = _controller.sections();
    std::erase_if(_sectionTitles, [&](const ShownTitle& kept) {
        const bool gone = !kept.used && std::none_of(all.begin(), all.end(), [&](const guide::Section& section) {
            return section.title == kept.text;
        });
        // The label goes with its record; a record left behind would later hand placeEntries a
        // deleted widget.
        if (gone) kept.label->deleteLater();
        return gone;
    });
    std::erase_if(_entryCards, [&](const ShownEntry& kept) {
        const bool gone = !kept.used && std::none_of(all.begin(), all.end(), [&](const guide::Section& section) {
            return std::any_of(section.entries.begin(), section.entries.end(),
                               [&](const guide::Entry& entry) { return kept.shows(entry); });
        });
        // As with the titles, the card and its record go together.
        if (gone) kept.card->deleteLater();
        return gone;
    });
}

// Places up to six entries from the cursor _nextSection and _nextEntry, with the title where a
// section begins. For sections of 4 and 5 entries, the first batch takes 4 and 2 and leaves the
// cursor at section 1, entry 2; the second takes the remaining 3 without repeating the title.
void UserGuidePage::placeEntries() {
    for (std::size_t placed = 0; placed < kEntryBatch && _nextSection < _shown.size(); ++placed) {
        const guide::Section& section = _shown[_nextSection];
        if (_nextEntry == 0) {
            auto title = std::find_if(_sectionTitles.begin(), _sectionTitles.end(),
                                      [&](const ShownTitle& kept) { return !kept.used && kept.text == section.title; });
            if (title == _sectionTitles.end()) {
                QLabel* made = selectable(_entries, QStringLiteral("guide-section-title"));
                made->setText(outside(section.title));
                made->setFont(theme::font(22, QFont::Bold));
                // Stored with its full text, although the label holds the shortened one, because
                // the search above compares full titles.
                title = _sectionTitles.insert(_sectionTitles.end(), ShownTitle{section.title, made});
            }
            title->used = true;
            _entriesLayout->addWidget(title->label);
            title->label->show();
        }
        // The index is valid because visibleSections leaves out sections without entries and the
        // cursor moves on as soon as one is finished.
        const guide::Entry& entry = section.entries[_nextEntry];
        auto card = std::find_if(_entryCards.begin(), _entryCards.end(),
                                 [&](const ShownEntry& kept) { return !kept.used && kept.shows(entry); });
        if (card == _entryCards.end()) {
            card = _entryCards.insert(_entryCards.end(), ShownEntry{entry.id, entry.title, entry.body, entry.buttons,
                                                                    new EntryCard(entry, _expanded, _entries)});
        }
        card->used = true;
        // A reused card may still be open or closed from an earlier search; a new one already has
        // this state.
        static_cast<EntryCard*>(card->card)->setExpanded(_expanded);
        _entriesLayout->addWidget(card->card);
        // Kept widgets were hidden by rebuildEntries, and Qt does not show a child by itself when
        // it is added to a parent already visible.
        card->card->show();
        if (++_nextEntry == section.entries.size()) {
            ++_nextSection;
            _nextEntry = 0;
        }
    }
}

void UserGuidePage::fillViewLater() {
    // A burst of scroll and resize signals leads to one queued fill, and once the last section is
    // placed nothing is queued.
    if (_fillQueued || _nextSection >= _shown.size()) return;
    _fillQueued = true;
    // Queued rather than called, so that the resize or scroll in progress is finished before
    // positions are measured.
    QMetaObject::invokeMethod(this, &UserGuidePage::fillView, Qt::QueuedConnection);
}

void UserGuidePage::fillView() {
    // Cleared first, so that the call at the end can queue the next round.
    _fillQueued = false;
    // Checked again, because the list may have been replaced or emptied between queueing and
    // running.
    if (_nextSection >= _shown.size()) return;
    // Where the laid-out entries end is known once the layouts from them up
    // to the scrolled area have taken the last batch in; other widgets' are
    // left to their turn.
    for (QWidget* level = _entries; level; level = level == _scroll ? nullptr : level->parentWidget()) {
        QCoreApplication::sendPostedEvents(level, QEvent::LayoutRequest);
    }
    const int screen = _scroll->viewport()->height();
    const int end = _entries->mapTo(_scroll->viewport(), QPoint(0, _entries->height())).y();
    // One screen is kept ready below the visible one. The end is measured from the top of the
    // view, so scrolling lowers it: in a view 600 high, entries ending at 1500 are enough, and
    // after scrolling down by 400 they end at 1100, which is under 1200, and another batch is
    // placed.
    if (end > 2 * screen) return;
    placeEntries();
    // Another round measures again after this batch, until the entries reach far enough or run
    // out; between rounds the event loop can handle input.
    fillViewLater();
}

}  // namespace korvelan
