/*
 * Shows the staff as a searchable list with a segment for drivers and one for coordinators, and
 * runs the actions on a member. Data comes in through load, which numbers its requests so that a
 * superseded reply is dropped; applyMembers stores the records and rebuild filters them into
 * positions from which buildRow makes the cards. Those positions refer to _members, so a changed
 * _members needs a rebuild before rows are built again. Menu choices go through select, either to
 * a dialog or straight to a request, and a successful change ends in changed, which reloads and
 * then tells the owner of the page. _busy and _error are shared by these paths and become visible
 * through rebuild.
 */
#include "application/app/people/staff_directory.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include "application/account/password_rules.h"
#include "application/api/api_path.h"
#include "application/api/korvelan_api.h"
#include "application/api/korvelan_api_exception.h"
#include "application/app/people/people_dialog.h"
#include "application/app/people/people_errors.h"
#include "application/app/people/staff_rules.h"
#include "application/components/api_error_text.h"
#include "application/components/foreground_poller.h"
#include "application/components/form_layout.h"
#include "application/components/gradient_button.h"
#include "application/components/lazy_section_list.h"
#include "application/components/line_icons.h"
#include "application/components/member_avatar.h"
#include "application/components/page_controls.h"
#include "application/components/shown_text.h"
#include "application/components/soft_card.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "application/records/member.h"
#include "platform/async/launch.h"
#include "platform/ui/dialog_answer.h"
#include "platform/ui/lifecycle.h"
#include "platform/ui/navigator.h"
#include "platform/ui/outside_line.h"
#include "platform/ui/row_identity.h"
#include "platform/ui/scroll_anchor.h"
#include "platform/ui/window_placement.h"
#include "platform/ui/wrap_anywhere_label.h"

namespace korvelan {

namespace {

namespace member = records::member;

// The shared base of the labels here. Plain text keeps a name that contains markup from being
// rendered as rich text, and the minimum width of 1 lets a layout squeeze the label below the
// width of its text.
QLabel* staffLine(const QString& text, qreal size, QFont::Weight weight = QFont::Normal) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(theme::font(size, weight));
    label->setMinimumWidth(1);
    return label;
}

// A row's line of outside text (a name, a plate): its start up to the bound
// of outside text and an ellipsis, so the row's size hints never shape a
// text of any length.
QLabel* outsideStaffLine(const QString& text, qreal size, QFont::Weight weight = QFont::Normal) {
    // Made empty first: outsideLine needs the label's final font, which staffLine sets, before it
    // can prepare the text.
    QLabel* label = staffLine(QString(), size, weight);
    label->setText(outsideLine(label->font(), text));
    return label;
}

// Through the palette: a style sheet per label costs a style pass per row.
void tintLabel(QLabel* label, const QColor& colour) {
    QPalette tinted = label->palette();
    tinted.setColor(QPalette::WindowText, colour);
    label->setPalette(tinted);
}

// Kinds other than the two tested here get the last drawing, just as kindLabel gives them the
// holiday text. A new kind needs a branch in both, or the icon and the words will disagree.
QIcon absenceIcon(const std::string& kind, const QColor& colour) {
    if (kind == "medical") {
        return lineIcon(
            [](QPainter& p) {
                p.drawRect(QRectF(9, 4, 6, 16));
                p.drawRect(QRectF(4, 9, 16, 6));
            },
            colour);
    }
    if (kind == "day_off") {
        return lineIcon(
            [](QPainter& p) {
                p.drawRoundedRect(QRectF(4, 5, 16, 15), 2, 2);
                p.drawLine(QPointF(4, 9), QPointF(20, 9));
                p.drawLine(QPointF(8, 3), QPointF(8, 6));
                p.drawLine(QPointF(16, 3), QPointF(16, 6));
                p.drawPolyline(QPolygonF({QPointF(8.5, 14.5), QPointF(11, 17), QPointF(15.5, 12)}));
            },
            colour);
    }
    return lineIcon(
        [](QPainter& p) {
            p.drawPolygon(QPolygonF({QPointF(12, 3), QPointF(13.5, 9), QPointF(21, 13), QPointF(21, 15),
                                     QPointF(13.5, 13), QPointF(13, 18), QPointF(15.5, 20), QPointF(15.5, 21),
                                     QPointF(12, 20), QPointF(8.5, 21), QPointF(8.5, 20), QPointF(11, 18),
                                     QPointF(10.5, 13), QPointF(3, 15), QPointF(3, 13), QPointF(10.5, 9)}));
        },
        colour);
}

QIcon moreIcon() {
    // Drawn once: every row shows it.
    static const QIcon icon = lineIcon(
        [](QPainter& p) {
            for (qreal y : {6.0, 12.0, 18.0}) p.drawEllipse(QPointF(12, y), 1.0, 1.0);
        },
        theme::kInk);
    return icon;
}

QIcon chevronIcon() {
    // Static like the icon above, so the colour is fixed by the first call and the same icon
    // serves the rows built later.
    static const QIcon icon = lineIcon(
        [](QPainter& p) {
            p.drawPolyline(QPolygonF({QPointF(9, 6), QPointF(15, 12), QPointF(9, 18)}));
        },
        theme::kInkFaint);
    return icon;
}

ServiceTime serviceNow(const Clock& clock) {
    // The clock may tick finer than a service time, which has microseconds, so the cast cuts the
    // rest off.
    return std::chrono::time_point_cast<std::chrono::microseconds>(clock.now());
}

}  // namespace

// --- Absence badge ----------------------------------------------------------------

QString DriverAbsenceBadge::kindLabel(const Json& absence) {
    const std::string kind = records::absence::kind(absence);
    if (kind == "medical") return korvelan::tr("Baja médica");
    if (kind == "day_off") return korvelan::tr("Día libre");
    return korvelan::tr("De vacaciones");
}

DriverAbsenceBadge::DriverAbsenceBadge(const Json& absence, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("absence-badge"));
    const std::string kind = records::absence::kind(absence);
    const QString days = QString::number(records::absence::daysRemaining(absence));
    const QString label = kindLabel(absence);
    // One colour for the icon and the kind text, so that medical leave stands out from the other
    // two kinds in both.
    const QColor colour = kind == "medical" ? theme::kMedicalLeave : theme::kPrimary;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    _days = staffLine(korvelan::tr("Días restantes: {0}", {days}), 12);
    _days->setObjectName(QStringLiteral("absence-days"));
    _days->setAlignment(Qt::AlignRight);
    tintLabel(_days, theme::kInkMuted);
    column->addWidget(_days);
    auto* kindRow = new QHBoxLayout;
    kindRow->setSpacing(4);
    kindRow->addStretch(1);
    auto* icon = new QLabel(this);
    icon->setPixmap(absenceIcon(kind, colour).pixmap(16, 16));
    kindRow->addWidget(icon);
    auto* kindText = staffLine(label, 13, QFont::Bold);
    kindText->setObjectName(QStringLiteral("absence-kind"));
    tintLabel(kindText, colour);
    kindRow->addWidget(kindText);
    column->addLayout(kindRow);
    // The two lines are separate labels, so the badge itself carries one joined name for screen
    // readers, such as the kind followed by its days left.
    setAccessibleName(korvelan::tr("{0}, {1} días restantes", {label, days}));
}

QString DriverAbsenceBadge::daysText() const { return _days->text(); }

// --- Directory --------------------------------------------------------------------

StaffDirectory::StaffDirectory(StaffDirectoryInputs inputs, QWidget* parent)
    : QWidget(parent),
      _in(std::move(inputs)),
      _lifecycle(_in.lifecycle ? *_in.lifecycle : Lifecycle::instance()),
      _timers(_in.timers ? *_in.timers : systemTimers()),
      _clock(_in.clock ? *_in.clock : systemClock()) {
    theme::setUpPage(this, QStringLiteral("staff-directory"));
    setStyleSheet(FormLayout::formStyleSheet() +
                  QStringLiteral("QToolButton#staff-row-extras { background: %1; color: %2; border: none;"
                                 " border-radius: 12px; padding: 0px 10px; }")
                      .arg(theme::kChosenFill.name(), theme::kPrimary.name()));
    buildHeader();
    // Both steps are needed when the texts change: retranslate covers the fixed controls, while
    // rows hold translated words put in by buildRow and have to be made again.
    UiStrings::localized(this, [this] {
        retranslate();
        rebuild();
    });
    // The first load is started directly and does not pass canTick; the poller below repeats it
    // while canTick allows.
    launch(load());
    _poller = ForegroundPoller::started(
        kPollPeriod, [this] { return canTick(); }, [this] { launch(load()); }, &_lifecycle, &_timers);
}

// The poller's callbacks capture this page, so it is stopped before the members they use are
// destroyed.
StaffDirectory::~StaffDirectory() { _poller->dispose(); }

void StaffDirectory::buildHeader() {
    _title = staffLine(QString(), 22, QFont::Bold);
    _title->setObjectName(QStringLiteral("staff-title"));
    _reload = new QPushButton;
    _reload->setObjectName(QStringLiteral("staff-reload"));
    _reload->setFlat(true);
    _reload->setIcon(refreshIcon());
    _reload->setFixedSize(40, 40);
    // A press is not held back by canTick, so it can overlap a poll. The generation counter in
    // load settles which of the two replies counts.
    connect(_reload, &QPushButton::clicked, this, [this] { launch(load()); });
    _guide = new QPushButton;
    _guide->setObjectName(QStringLiteral("staff-guide"));
    _guide->setFlat(true);
    _guide->setCursor(Qt::PointingHandCursor);
    connect(_guide, &QPushButton::clicked, this, [this] {
        if (_in.openGuide) _in.openGuide();
    });
    // rebuild reaches this row as the parent of _title, so the title has to stay a direct child of
    // it.
    auto* top = new QWidget;
    auto* topRow = new QHBoxLayout(top);
    topRow->setContentsMargins(0, 0, 0, 0);
    topRow->addWidget(_title, 1);
    topRow->addWidget(_reload);
    topRow->addWidget(_guide);

    _create = new GradientButton(QString(), [this] { launch(runCreate()); });
    _create->setObjectName(QStringLiteral("staff-create-driver"));
    _create->setProperty("quickStartKey", _in.quickStartKey);
    _createBox = _create;

    _billing = new QPushButton;
    _billing->setObjectName(QStringLiteral("staff-billing"));
    _billing->setProperty("outlined", true);
    _billing->setCursor(Qt::PointingHandCursor);
    connect(_billing, &QPushButton::clicked, this, [this] {
        if (_in.openBilling) _in.openBilling();
    });

    _driversSegment = new QPushButton;
    _coordinatorsSegment = new QPushButton;
    // The container of the two buttons is kept in no field; rebuild finds it again as the parent
    // of _driversSegment.
    QWidget* segments = segmentedButtons({_driversSegment, _coordinatorsSegment});
    _driversSegment->setObjectName(QStringLiteral("staff-segment-drivers"));
    _coordinatorsSegment->setObjectName(QStringLiteral("staff-segment-coordinators"));
    connect(_driversSegment, &QPushButton::clicked, this, [this] { setCoordinators(false); });
    connect(_coordinatorsSegment, &QPushButton::clicked, this, [this] { setCoordinators(true); });

    _search = new QLineEdit;
    _search->setObjectName(QStringLiteral("staff-search"));
    _search->setClearButtonEnabled(true);
    _search->setMinimumHeight(40);
    connect(_search, &QLineEdit::textChanged, this, &StaffDirectory::setSearch);

    _progress = new QProgressBar;
    // An empty range makes QProgressBar show a moving busy indicator in place of a percentage.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(3);

    _errorBox = new QWidget;
    auto* errorRow = new QHBoxLayout(_errorBox);
    errorRow->setContentsMargins(0, 0, 0, 0);
    _errorLabel = staffLine(QString(), 14);
    _errorLabel->setObjectName(QStringLiteral("staff-error"));
    _errorLabel->setWordWrap(true);
    tintLabel(_errorLabel, theme::kError);
    _retry = new QPushButton;
    _retry->setObjectName(QStringLiteral("staff-retry"));
    _retry->setProperty("outlined", true);
    connect(_retry, &QPushButton::clicked, this, [this] { launch(load()); });
    errorRow->addWidget(_errorLabel, 1);
    errorRow->addWidget(_retry);

    _empty = staffLine(QString(), 14);
    _empty->setObjectName(QStringLiteral("staff-empty"));
    tintLabel(_empty, theme::kInkMuted);

    _createStaff = new GradientButton(QString(), [this] { launch(createStaff()); });
    _createStaff->setObjectName(QStringLiteral("staff-create-coordinator"));
    _invite = new QPushButton;
    _invite->setObjectName(QStringLiteral("staff-invite"));
    _invite->setProperty("outlined", true);
    _invite->setCursor(Qt::PointingHandCursor);
    connect(_invite, &QPushButton::clicked, this, [this] {
        if (_in.inviteContractor) _in.inviteContractor();
    });

    // The controls above the rows and below them, each one row of the list.
    // They wait in these hidden holders, the page's own, until the list takes
    // them: a holder of no parent would outlive the page.
    _header = new QWidget(this);
    _header->hide();
    auto* headerColumn = new QVBoxLayout(_header);
    headerColumn->setContentsMargins(0, 0, 0, 4);
    headerColumn->setSpacing(10);
    // The list measures its rows; the header never gives up its gaps.
    headerColumn->setSizeConstraint(QLayout::SetMinimumSize);
    for (QWidget* widget : {top, static_cast<QWidget*>(_create), static_cast<QWidget*>(_billing), segments,
                            static_cast<QWidget*>(_search), static_cast<QWidget*>(_progress), _errorBox}) {
        headerColumn->addWidget(widget);
    }
    _footer = new QWidget(this);
    _footer->hide();
    auto* footerColumn = new QVBoxLayout(_footer);
    footerColumn->setContentsMargins(0, 4, 0, 0);
    footerColumn->setSpacing(10);
    footerColumn->setSizeConstraint(QLayout::SetMinimumSize);
    for (QWidget* widget :
         {static_cast<QWidget*>(_empty), static_cast<QWidget*>(_createStaff), static_cast<QWidget*>(_invite)}) {
        footerColumn->addWidget(widget);
    }
    // Starts without content. The controls and the rows are handed over by rebuild, which the
    // constructor registers right after this method.
    _list = new LazySectionList({}, 0, {}, {});
    _list->setObjectName(QStringLiteral("staff-list"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_list);
}

void StaffDirectory::retranslate() {
    _title->setText(korvelan::tr("Conductores"));
    _reload->setToolTip(korvelan::tr("Reintentar"));
    // QPushButton takes an ampersand in its text as a shortcut mark, so the translated button
    // texts pass through escapeMnemonics; the labels and the tooltip do not need it.
    _guide->setText(escapeMnemonics(korvelan::tr("Guía de inicio")));
    _create->setLabel(korvelan::tr("Crear conductor"));
    _billing->setText(escapeMnemonics(korvelan::tr("Facturación")));
    _driversSegment->setText(escapeMnemonics(korvelan::tr("Conductores")));
    _coordinatorsSegment->setText(escapeMnemonics(korvelan::tr("Coordinadores")));
    _search->setPlaceholderText(korvelan::tr("Buscar nombre o matrícula"));
    _retry->setText(escapeMnemonics(korvelan::tr("Reintentar")));
    _empty->setText(korvelan::tr("No hay cuentas para mostrar."));
    _createStaff->setLabel(korvelan::tr("Crear cuenta de coordinación"));
    _invite->setText(escapeMnemonics(korvelan::tr("Invitar autónomo")));
}

// Holds the poll back while an action is in progress or something lies over the page. A dialog
// opened by runDialog is pushed on the navigator, so no poll starts behind it. Without a navigator
// the page counts as being on top.
bool StaffDirectory::canTick() const {
    const bool onTop = !_in.navigator || _in.navigator->isOnTop(this);
    return !_loading && !_busy && onTop;
}

void StaffDirectory::keyPressEvent(QKeyEvent* event) {
    // Loads like the reload button, without asking canTick; other keys go on to the base class.
    if (event->key() == Qt::Key_F5) {
        launch(load());
        return;
    }
    QWidget::keyPressEvent(event);
}

QCoro::Task<> StaffDirectory::load() {
    // The number is taken before the wait and compared after it. If load 1 is still waiting when
    // load 2 starts, _generation is 2, so the reply to load 1 finds 1 against 2 and leaves without
    // touching the page.
    const std::uint64_t generation = ++_generation;
    ++_loadCount;
    // Both counters have moved by now, so a page without an api still counts the loads it was
    // asked for.
    if (!_in.api) co_return;
    try {
        QCoro::Task<Json> reading = _in.api->getList(QStringLiteral("/staff"));
        const Json reply = co_await _scope(std::move(reading));
        if (generation != _generation) co_return;
        applyMembers(reply);
    } catch (const std::exception& failure) {
        // A late failure is dropped in the same way, so an old request cannot put its error over
        // newer rows.
        if (generation != _generation) co_return;
        // Only the error changes: _members keeps the last good reply, and its rows stay on show
        // below the message.
        _error = peopleErrorText(failure);
        _loading = false;
        rebuild();
    }
}

void StaffDirectory::applyMembers(const Json& reply) {
    // A poll that changes the rows above moves nothing under the pointer.
    ScrollAnchor::Keep keep(this);
    std::vector<Json> members;
    members.reserve(reply.size());
    for (const Json& entry : reply) {
        // Entries that are not objects are left out, so the row code can take each element of
        // _members to be a record.
        if (entry.is_object()) members.push_back(entry);
    }
    // Has to be worked out before the lines below, which overwrite all three things it reads. A
    // pending first load or a shown error makes it false even for equal members, because the
    // progress bar or the error box still has to be hidden by a rebuild.
    const bool same = !_loading && !_error && members == _members;
    _members = std::move(members);
    _error.reset();
    _loading = false;
    // An unchanged poll leaves the rows as they are.
    if (!same) rebuild();
}

// The closing step of a successful change. load turns its own failures into _error instead of
// passing them on, so the owner's refresh is called even when the reload did not succeed.
QCoro::Task<> StaffDirectory::changed() {
    QCoro::Task<> loading = load();
    co_await std::move(loading);
    if (_in.refresh) {
        QCoro::Task<> refreshing = _scope(_in.refresh());
        co_await std::move(refreshing);
    }
}

void StaffDirectory::setCoordinators(bool coordinators) {
    if (_coordinators == coordinators) return;
    _coordinators = coordinators;
    // The checked states are set by hand so that they follow _coordinators also when this is
    // called by something other than a click.
    _driversSegment->setChecked(!coordinators);
    _coordinatorsSegment->setChecked(coordinators);
    rebuild();
}

void StaffDirectory::setSearch(const QString& text) {
    // setText emits textChanged, which calls this method again before it returns. For a new text
    // set from code, the inner call finds the field already equal, stores the text and rebuilds;
    // the outer call then sees _searchText equal to text and stops, so there is one rebuild.
    if (_search->text() != text) _search->setText(text);
    if (_searchText == text) return;
    _searchText = text;
    rebuild();
}

// The result holds positions in _members, not copies of records, so it is valid only for the
// _members it was made from.
void StaffDirectory::refilter() { _rows = people::directoryRows(_members, _coordinators, _searchText); }

void StaffDirectory::setBusy(bool busy) {
    _busy = busy;
    // Needed because the menu buttons of the rows take their enabled state from _busy when they
    // are built, and the progress bar is shown from here too.
    rebuild();
}

// Brings the whole page in line with the fields: the filter, the visibility of the controls, the
// error text and the rows. Code that changes one of those fields calls this afterwards instead of
// updating widgets itself.
void StaffDirectory::rebuild() {
    refilter();
    _createBox->setVisible(!_coordinators);
    _progress->setVisible(_loading || _busy);
    _errorBox->setVisible(_error.has_value());
    _errorLabel->setText(_error.value_or(QString()));
    // Also appears when the search matches nobody, since it looks at the filtered rows; while
    // loading it stays hidden, as no rows yet does not mean no staff.
    _empty->setVisible(!_loading && _rows.empty());
    // Coordinator accounts are offered to an owner only, and only in their own segment.
    _createStaff->setVisible(_coordinators && _in.role == QLatin1String("owner"));
    _invite->setVisible(!_coordinators);
    const QList<QWidget*> leading = {
        _title->parentWidget(), _createBox, _billing, _driversSegment->parentWidget(), _search, _progress, _errorBox};
    const QList<QWidget*> trailing = {_empty, _createStaff, _invite};
    // The builder captures the page and an index, not a record, and reads _rows at the time it is
    // called. That is why buildRow checks the index against the current size.
    _list->setContent(
        leading, static_cast<int>(_rows.size()),
        [this](QWidget* context, int index) { return buildRow(context, index); }, trailing);
}

QWidget* StaffDirectory::buildRow(QWidget* context, int index) {
    if (index < 0 || index >= static_cast<int>(_rows.size())) return nullptr;
    // The index is that of a visible row and goes through _rows to the record. With rows {4, 7},
    // index 1 shows _members[7]. The reference is good for this call only; the click handlers
    // below capture the id, because a later load replaces the vector.
    const Json& record = _members[static_cast<std::size_t>(_rows[static_cast<std::size_t>(index)])];
    const QString id = qText(member::id(record));
    const QString name = people::memberName(record);

    auto* body = new QWidget;
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    MemberAvatar::Fields fields;
    fields.api = _in.photos;
    fields.memberId = id;
    fields.fullName = name;
    fields.radius = 24;
    // Set only when the record has a version; otherwise the avatar keeps the default of its
    // fields.
    if (auto version = member::photoVersion(record)) fields.photoVersion = qText(*version);
    fields.hasProfilePhoto = member::hasProfilePhoto(record);
    if (_in.photos) row->addWidget(new MemberAvatar(fields, body), 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    auto* title = outsideStaffLine(name, 16, QFont::DemiBold);
    title->setObjectName(QStringLiteral("staff-row-name"));
    titleRow->addWidget(title, 0);
    const std::int64_t extras = member::extrasMonthCount(record);
    const bool viewerTraffic = _in.role == QLatin1String("owner") || _in.role == QLatin1String("dispatcher");
    // The count is shown for drivers alone, when above zero, and to an owner or a dispatcher as
    // viewer.
    if (!_coordinators && extras > 0 && viewerTraffic) {
        auto* chip = new QToolButton(body);
        chip->setText(QString::number(extras));
        chip->setObjectName(QStringLiteral("staff-row-extras"));
        chip->setToolTip(korvelan::tr("Extras este mes: {0}", {QString::number(extras)}));
        chip->setFont(theme::font(13, QFont::Bold));
        chip->setCursor(Qt::PointingHandCursor);
        chip->setFixedHeight(24);
        // Looks the member up again at the time of the click, so openExtras gets the current
        // record and not the one the row was built from. The return right after the call matters:
        // the callback might lead to a new _members, and the loop must not go on over it. A member
        // no longer in the list opens nothing.
        connect(chip, &QToolButton::clicked, this, [this, id] {
            for (const Json& current : _members) {
                if (qText(member::id(current)) == id && _in.openExtras) {
                    _in.openExtras(current);
                    return;
                }
            }
        });
        titleRow->addWidget(chip, 0, Qt::AlignVCenter);
    }
    // The stretch follows the name and the chip, so the chip sits right beside the name and the
    // free width goes to the end of the row.
    titleRow->addStretch(1);
    texts->addLayout(titleRow);
    QString subtitle;
    if (_coordinators) {
        subtitle = member::role(record) == "owner" ? korvelan::tr("Líder") : korvelan::tr("Jefe de tráfico");
    } else {
        const QString plate = qText(member::plate(record));
        // A contractor with plate 1234 ABC reads "1234 ABC · Autónomo"; a driver without one reads
        // "Sin matrícula · Conductor".
        subtitle = (plate.isEmpty() ? korvelan::tr("Sin matrícula") : plate) + QStringLiteral(" · ") +
                   (member::role(record) == "contractor" ? korvelan::tr("Autónomo") : korvelan::tr("Conductor"));
    }
    auto* subtitleLabel = outsideStaffLine(subtitle, 14);
    subtitleLabel->setObjectName(QStringLiteral("staff-row-subtitle"));
    tintLabel(subtitleLabel, theme::kInkMuted);
    texts->addWidget(subtitleLabel);
    if (member::accessState(record, "active") == "blocked") {
        auto* blocked = staffLine(korvelan::tr("Cuenta bloqueada"), 13, QFont::DemiBold);
        blocked->setObjectName(QStringLiteral("staff-row-blocked"));
        tintLabel(blocked, theme::kError);
        texts->addWidget(blocked);
    }
    // Judged against the page's clock at the moment the row is built, so a test clock passed in
    // the inputs decides this line as well.
    if (member::muted(record, serviceNow(_clock))) {
        auto* muted = staffLine(korvelan::tr("Envío de mensajes silenciado temporalmente"), 13, QFont::DemiBold);
        muted->setObjectName(QStringLiteral("staff-row-muted"));
        tintLabel(muted, theme::kMutedWarning);
        texts->addWidget(muted);
    }
    row->addLayout(texts, 1);
    if (const Json* absence = member::absence(record)) row->addWidget(new DriverAbsenceBadge(*absence, body));
    auto* trailing = new QToolButton(body);
    trailing->setAutoRaise(true);
    trailing->setFixedSize(36, 36);
    // The object name tells the two forms apart: menuButtonOf searches for the menu name, so a row
    // the viewer may not manage has no button to find.
    if (people::manageable(_in.role, record)) {
        trailing->setObjectName(QStringLiteral("staff-row-menu"));
        trailing->setIcon(moreIcon());
        trailing->setToolTip(korvelan::tr("Opciones"));
        trailing->setEnabled(!_busy);
        trailing->setCursor(Qt::PointingHandCursor);
        connect(trailing, &QToolButton::clicked, this, [this, id] { openMenu(id); });
    } else {
        trailing->setObjectName(QStringLiteral("staff-row-chevron"));
        trailing->setIcon(chevronIcon());
        trailing->setFocusPolicy(Qt::NoFocus);
        // The chevron is only a hint. Letting the mouse through means that a click on it reaches
        // the card and opens the member like a click elsewhere on the row.
        trailing->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    row->addWidget(trailing);

    auto* card = new SoftCard(body, context);
    card->setObjectName(QStringLiteral("staff-row"));
    // eventFilter and rowOf identify the card by this property, so it must hold the same id text
    // that they compare with.
    card->setProperty("memberId", id);
    // Rows are built again by position: each stays its member's.
    setRowIdentity(card, id);
    card->setCursor(Qt::PointingHandCursor);
    // The card has no click signal connected here; its mouse releases are picked up in
    // eventFilter, which also relies on the object name set above.
    card->installEventFilter(this);
    return card;
}

// Opens a member when the mouse is released on a card. The record is looked up by id in the
// current list; when it is found, the event is consumed, even if no showMember was given. An id
// that is gone falls through to the base class.
bool StaffDirectory::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease) {
        auto* card = qobject_cast<QWidget*>(watched);
        if (card && card->objectName() == QLatin1String("staff-row")) {
            const QString id = card->property("memberId").toString();
            for (const Json& current : _members) {
                if (qText(member::id(current)) == id) {
                    if (_in.showMember) _in.showMember(current);
                    return true;
                }
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

QWidget* StaffDirectory::rowOf(const QString& id) const {
    for (int i = 0; i < _list->itemCount(); ++i) {
        QWidget* row = _list->itemWidget(i);
        // The list may have no widget for an index, so a null result means that the row is not
        // built just now as well as that the member is not listed.
        if (row && row->property("memberId").toString() == id) return row;
    }
    return nullptr;
}

QToolButton* StaffDirectory::menuButtonOf(const QString& id) const {
    QWidget* row = rowOf(id);
    return row ? row->findChild<QToolButton*>(QStringLiteral("staff-row-menu")) : nullptr;
}

void StaffDirectory::openMenu(const QString& id) {
    const Json* found = nullptr;
    for (const Json& current : _members) {
        if (qText(member::id(current)) == id) found = &current;
    }
    if (!found || _busy) return;
    // A copy, because the menu stays open after this method returns and a load may replace
    // _members meanwhile; found would then point at a destroyed record.
    const Json record = *found;
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("staff-member-menu"));
    // The menu is made anew for each opening and deletes itself on closing, so closed menus do not
    // pile up as children of the page.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setFont(theme::font(14));
    for (const people::MemberMenuItem& item : people::memberMenu(_in.role, record, serviceNow(_clock))) {
        const QString value = item.value;
        QAction* action = nullptr;
        if (item.danger) {
            // Removal reads in red: a widget of its own inside the menu.
            auto* widgetAction = new QWidgetAction(menu);
            auto* button = new QToolButton(menu);
            button->setText(escapeMnemonics(item.label));
            button->setFont(theme::font(14));
            button->setAutoRaise(true);
            button->setToolButtonStyle(Qt::ToolButtonTextOnly);
            button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            button->setStyleSheet(QStringLiteral("QToolButton { color: %1; padding: 8px 18px; text-align: left;"
                                                 " border: none; } QToolButton:hover { background: %2; }")
                                      .arg(theme::kError.name(), theme::kHoverFill.name()));
            // A button embedded in a menu neither triggers its action nor closes the menu by
            // itself, so both are wired here. Slots run in the order they were connected: the
            // choice is passed on first and the menu closes afterwards.
            connect(button, &QToolButton::clicked, widgetAction, &QAction::trigger);
            connect(button, &QToolButton::clicked, menu, &QMenu::close);
            widgetAction->setDefaultWidget(button);
            menu->addAction(widgetAction);
            action = widgetAction;
        } else {
            action = menu->addAction(escapeMnemonics(item.label));
        }
        action->setObjectName(value);
        // The value is the key that select compares with, so it must stay untranslated; the label
        // is for display only.
        action->setData(value);
        connect(action, &QAction::triggered, this, [this, value, record] { launch(select(value, record)); });
    }
    menu->setStyleSheet(
        QStringLiteral("QMenu { background: %1; border: 1px solid %2; padding: 6px; }"
                       " QMenu::item { padding: 8px 18px; color: %3; }"
                       " QMenu::item:selected { background: %4; }")
            .arg(theme::kSurface.name(), theme::kCardBorder.name(), theme::kInk.name(), theme::kHoverFill.name()));
    QToolButton* button = menuButtonOf(id);
    // Beside its own ⋮, above it when there is no room below.
    if (button) WindowPlacement::setOpenerOf(menu, button);
    // The menu's right edge is lined up with the right edge of the button. If the button's lower
    // right corner is at 900, 300 and the menu is 220 wide, it opens at 680, 300. Without a built
    // button the mouse position takes its place.
    const QPoint at = button ? button->mapToGlobal(QPoint(button->width(), button->height())) : QCursor::pos();
    menu->popup(QPoint(at.x() - menu->sizeHint().width(), at.y()));
    _menu = menu;
}

// Carries out one menu choice. The parameters are taken by value because a coroutine keeps them in
// its own frame across the waits. Editing, removing, blocking and urgent messages hand over to
// other coroutines and return; the rest is sent from here with the page marked busy.
QCoro::Task<> StaffDirectory::select(QString value, Json record) {
    // Asked again although the menu was built from the same rule: an action may have started since
    // the menu opened.
    if (_busy || !people::manageable(_in.role, record)) co_return;
    if (value == QLatin1String("edit")) {
        QCoro::Task<> editing = edit(std::move(record));
        co_await std::move(editing);
        co_return;
    }
    if (value == QLatin1String("remove") || value == QLatin1String("block")) {
        // Removing and blocking share one dialog, since both need a reason; the flag picks the
        // texts and later the path.
        QCoro::Task<> asking = reasoned(std::move(record), value == QLatin1String("remove"));
        co_await std::move(asking);
        co_return;
    }
    if (value == QLatin1String("urgent")) {
        if (_in.urgentMessage) {
            QCoro::Task<> composing = _scope(_in.urgentMessage(std::move(record)));
            co_await std::move(composing);
        }
        co_return;
    }
    if (!_in.api) co_return;
    // Cleared before setBusy, whose rebuild then takes an old message off the page while the new
    // request runs.
    _error.reset();
    setBusy(true);
    const QString base = QStringLiteral("/staff/members/") + pathSegment(qText(member::id(record)));
    try {
        // Whatever value was not handled above and is not unblock is sent as a silence, with its
        // length worked out from the value. A new menu item therefore needs a branch of its own
        // before this point.
        QCoro::Task<Json> sending =
            value == QLatin1String("unblock")
                ? _in.api->post(base + QStringLiteral("/unblock"), Json::object())
                : _in.api->post(base + QStringLiteral("/silence"), Json{{"minutes", people::silenceMinutes(value)}});
        co_await _scope(std::move(sending));
        // Inside the try on purpose or not, this means that a failure of the owner's refresh is
        // shown in the error box too.
        QCoro::Task<> reloading = changed();
        co_await std::move(reloading);
    } catch (const std::exception& failure) {
        _error = peopleErrorText(failure);
    }
    // Reached after success and after a caught failure alike. Its rebuild enables the menus again
    // and also puts the _error set in the catch on show, so no other rebuild is needed there.
    setBusy(false);
}

// --- Dialogs ----------------------------------------------------------------------

QCoro::Task<> StaffDirectory::runDialog(PeopleDialog* dialog) {
    // The dialogs are children of this page and could be destroyed during the wait. The guard is
    // null in that case, and deleting null does nothing.
    QPointer<PeopleDialog> guard(dialog);
    _dialog = dialog;
    dialog->setWindowModality(Qt::WindowModal);
    // While the overlay is there the page is not on top, which makes canTick refuse polls until
    // the dialog is gone.
    if (_in.navigator) _in.navigator->pushOverlay(dialog, RouteKind::Dialog);
    // open returns at once; the wait for an answer is the coroutine below, so the event loop keeps
    // running meanwhile.
    dialog->open();
    QCoro::Task<int> closing = _scope(dialogFinished(QPointer<QDialog>(dialog)));
    co_await std::move(closing);
    // Gone now, so the directory is on top again.
    delete guard.data();
}

QCoro::Task<> StaffDirectory::edit(Json record) {
    const bool dispatcher = member::role(record) == "dispatcher";
    auto* dialog =
        new PeopleDialog(dispatcher ? korvelan::tr("Editar jefe de tráfico") : korvelan::tr("Editar conductor"),
                         QStringLiteral("staff-edit-dialog"), 420, this);
    auto* name = new PeopleField(korvelan::tr("Nombre y apellidos"), QStringLiteral("edit-name"), dialog);
    name->input()->setText(people::memberName(record));
    auto* phone = new PeopleField(korvelan::tr("Teléfono"), QStringLiteral("edit-telephone"), dialog);
    phone->input()->setText(qText(member::telephone(record)));
    phone->input()->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    auto* identity = new PeopleField(korvelan::tr("DNI / NIE"), QStringLiteral("edit-identity"), dialog);
    identity->input()->setText(qText(member::identityNumber(record)));
    for (auto* field : {name, phone, identity}) dialog->content()->addWidget(field);
    QPushButton* cancel = dialog->addAction(korvelan::tr("Cancelar"), QStringLiteral("dialog-cancel"), false);
    QPushButton* save = dialog->addAction(korvelan::tr("Guardar"), QStringLiteral("dialog-confirm"), true);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // The dialog outlives many clicks but may go while a request is running, so the handler gets a
    // guarded pointer and its own copy of the record.
    QPointer<PeopleDialog> guard(dialog);
    connect(save, &QPushButton::clicked, this, [this, guard, record] { launch(confirmEdit(guard, record)); });
    QCoro::Task<> showing = runDialog(dialog);
    // Ends when the dialog closes, by Cancel or by the accept in dialogRequest. A refused form or
    // a failed request leaves it open with the input kept.
    co_await std::move(showing);
}

QCoro::Task<> StaffDirectory::confirmEdit(QPointer<PeopleDialog> dialog, Json record) {
    // The busy test stops a second press from sending the same change twice while the first
    // request runs.
    if (!dialog || dialog->busy() || !_in.api) co_return;
    // A search without a name returns the first match, so the name field must stay the first
    // PeopleField of this dialog; another one put ahead of it would receive the error instead.
    auto* name = dialog->findChild<PeopleField*>();
    const QString nameText = dialog->findChild<QLineEdit*>(QStringLiteral("edit-name"))->text();
    const QString phoneText = dialog->findChild<QLineEdit*>(QStringLiteral("edit-telephone"))->text();
    const QString identityText = dialog->findChild<QLineEdit*>(QStringLiteral("edit-identity"))->text();
    // Counted without outer spaces: " A " has one character left and is refused.
    const bool valid = nameText.trimmed().size() >= 2;
    // An empty optional is passed when the name is good, which takes away the message of an
    // earlier attempt.
    name->setError(valid ? std::nullopt : std::optional<QString>(korvelan::tr("Nombre y apellidos obligatorios")));
    if (!valid) co_return;
    const Json body = people::memberEditBody(record, nameText, phoneText, identityText);
    const QString path =
        QStringLiteral("/staff/members/") + pathSegment(qText(member::id(record))) + QStringLiteral("/profile");
    QCoro::Task<> sending = dialogRequest(dialog, _in.api->patch(path, body));
    co_await std::move(sending);
}

QCoro::Task<> StaffDirectory::reasoned(Json record, bool remove) {
    const bool dispatcher = member::role(record) == "dispatcher";
    const QString title =
        remove ? (dispatcher ? korvelan::tr("Eliminar jefe de tráfico") : korvelan::tr("Eliminar conductor"))
               : korvelan::tr("Bloquear cuenta");
    auto* dialog = new PeopleDialog(title, QStringLiteral("staff-reason-dialog"), 420, this);
    // The name broken anywhere: a plain wrapped label is as wide as its longest word.
    auto* name = new WrapAnywhereLabel(people::memberName(record));
    name->setFont(theme::font(16, QFont::DemiBold));
    auto* consequence =
        staffLine(remove ? korvelan::tr("Se desactivará el acceso y se conservará el historial de trabajo.")
                         : korvelan::tr("La cuenta no podrá acceder hasta que un superior la desbloquee."),
                  14);
    consequence->setWordWrap(true);
    auto* caption = staffLine(korvelan::tr("Motivo obligatorio"), 14, QFont::Medium);
    auto* reason = new QPlainTextEdit(dialog);
    reason->setObjectName(QStringLiteral("reason-text"));
    const int line = reason->fontMetrics().lineSpacing();
    // Between two and four text lines plus 16 pixels. With a line spacing of 18 that is 52 to 88
    // pixels.
    reason->setMinimumHeight(2 * line + 16);
    reason->setMaximumHeight(4 * line + 16);
    // At most 2000 characters: longer input is cut as it is typed.
    connect(reason, &QPlainTextEdit::textChanged, reason, [reason] {
        // setPlainText emits textChanged again, but by then the text has exactly 2000 characters,
        // so the nested call does nothing and the recursion ends.
        if (reason->toPlainText().size() > 2000) {
            QTextCursor cursor = reason->textCursor();
            reason->setPlainText(reason->toPlainText().left(2000));
            // Replacing the text resets the position, so the cursor is put at the end, where
            // typing can go on.
            cursor.movePosition(QTextCursor::End);
            reason->setTextCursor(cursor);
        }
    });
    auto* note = new FieldNote(QString(), FieldNote::Kind::Error, dialog);
    note->setObjectName(QStringLiteral("reason-text-error"));
    // Stays hidden until confirmReason finds the reason empty; it sits in the layout from the
    // start so that it appears below the text box.
    note->hide();
    for (QWidget* widget :
         {static_cast<QWidget*>(name), static_cast<QWidget*>(consequence), static_cast<QWidget*>(caption),
          static_cast<QWidget*>(reason), static_cast<QWidget*>(note)}) {
        dialog->content()->addWidget(widget);
    }
    QPushButton* cancel = dialog->addAction(korvelan::tr("Cancelar"), QStringLiteral("dialog-cancel"), false);
    QPushButton* confirm = dialog->addAction(remove ? korvelan::tr("Eliminar") : korvelan::tr("Bloquear"),
                                             QStringLiteral("dialog-confirm"), true);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QPointer<PeopleDialog> guard(dialog);
    connect(confirm, &QPushButton::clicked, this,
            [this, guard, record, remove] { launch(confirmReason(guard, record, remove)); });
    QCoro::Task<> showing = runDialog(dialog);
    co_await std::move(showing);
}

QCoro::Task<> StaffDirectory::confirmReason(QPointer<PeopleDialog> dialog, Json record, bool remove) {
    if (!dialog || dialog->busy() || !_in.api) co_return;
    // Trimmed first, so a reason made of spaces or line breaks counts as empty, and what is sent
    // has no outer blanks.
    const QString reason = dialog->findChild<QPlainTextEdit*>(QStringLiteral("reason-text"))->toPlainText().trimmed();
    auto* note = dialog->findChild<FieldNote*>(QStringLiteral("reason-text-error"));
    note->setText(korvelan::tr("Escribe el motivo."));
    // Works in both directions: an empty reason shows the note, and a later attempt with text
    // hides it before the request is sent.
    note->setVisible(reason.isEmpty());
    if (reason.isEmpty()) co_return;
    const QString path = QStringLiteral("/staff/members/") + pathSegment(qText(member::id(record))) +
                         (remove ? QStringLiteral("/remove") : QStringLiteral("/block"));
    QCoro::Task<> sending = dialogRequest(dialog, _in.api->post(path, Json{{"reason", reason.toStdString()}}));
    co_await std::move(sending);
}

QCoro::Task<> StaffDirectory::createStaff() {
    auto* dialog = new PeopleDialog(korvelan::tr("Crear cuenta de coordinación"),
                                    QStringLiteral("staff-coordinator-dialog"), 420, this);
    auto* username = new PeopleField(korvelan::tr("Usuario"), QStringLiteral("staff-username"), dialog);
    auto* name = new PeopleField(korvelan::tr("Nombre y apellidos"), QStringLiteral("staff-name"), dialog);
    auto* phone = new PeopleField(korvelan::tr("Teléfono"), QStringLiteral("staff-telephone"), dialog);
    phone->input()->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    auto* password =
        new PeopleField(korvelan::tr("Contraseña inicial (8+ caracteres)"), QStringLiteral("staff-password"), dialog);
    password->input()->setEchoMode(QLineEdit::Password);
    password->input()->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText | Qt::ImhSensitiveData);
    for (auto* field : {username, name, phone, password}) dialog->content()->addWidget(field);
    // The role is a plain line and not a choice; confirmStaff sends the matching fixed role, so
    // the two have to be changed together.
    auto* role = staffLine(labelledText(korvelan::tr("Rol"), korvelan::tr("Jefe de tráfico")), 14, QFont::DemiBold);
    auto* note = staffLine(korvelan::tr("Tendrá que cambiar la contraseña al entrar."), 14);
    note->setWordWrap(true);
    tintLabel(note, theme::kInkMuted);
    dialog->content()->addWidget(role);
    dialog->content()->addWidget(note);
    QPushButton* cancel = dialog->addAction(korvelan::tr("Cancelar"), QStringLiteral("dialog-cancel"), false);
    QPushButton* create = dialog->addAction(korvelan::tr("Crear"), QStringLiteral("dialog-confirm"), true);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QPointer<PeopleDialog> guard(dialog);
    connect(create, &QPushButton::clicked, this, [this, guard] { launch(confirmStaff(guard)); });
    QCoro::Task<> showing = runDialog(dialog);
    co_await std::move(showing);
}

QCoro::Task<> StaffDirectory::confirmStaff(QPointer<PeopleDialog> dialog) {
    if (!dialog || dialog->busy() || !_in.api) co_return;
    // Finds a field through the object name of its inner input, which is where the name given to
    // PeopleField ends up. The cast on the last return gives both returns the same type, as the
    // deduced return type requires.
    const auto field = [&dialog](const char* name) {
        const QString objectName = QString::fromLatin1(name);
        for (auto* candidate : dialog->findChildren<PeopleField*>()) {
            if (candidate->input()->objectName() == objectName) return candidate;
        }
        return static_cast<PeopleField*>(nullptr);
    };
    // The four names must match those given in createStaff. A name that matches nothing yields
    // null, and the results are used directly below.
    PeopleField* username = field("staff-username");
    PeopleField* name = field("staff-name");
    PeopleField* phone = field("staff-telephone");
    PeopleField* password = field("staff-password");
    // All three checks are made before the early return, so one press marks each wrong field at
    // once. Fields that are right have their old messages cleared, and the phone number is
    // optional.
    const bool usernameOk = username->text().trimmed().size() >= 3;
    const bool nameOk = name->text().trimmed().size() >= 2;
    const bool passwordOk = validNewPassword(password->text());
    username->setError(usernameOk ? std::nullopt
                                  : std::optional<QString>(korvelan::tr("Usuario: mínimo 3 caracteres.")));
    name->setError(nameOk ? std::nullopt : std::optional<QString>(korvelan::tr("Nombre y apellidos obligatorios")));
    password->setError(passwordOk ? std::nullopt
                                  : std::optional<QString>(korvelan::tr(
                                        "La contraseña debe tener entre 8 y 256 caracteres, con mayúscula, minúscula "
                                        "y número")));
    if (!usernameOk || !nameOk || !passwordOk) co_return;
    Json body = Json::object();
    body["username"] = username->text().trimmed().toStdString();
    body["full_name"] = name->text().trimmed().toStdString();
    // Sent exactly as typed, unlike the trimmed values around it, because outer spaces are part of
    // a password and the check above saw them too.
    body["password"] = password->text().toStdString();
    body["telephone"] = phone->text().trimmed().toStdString();
    body["role"] = "dispatcher";
    QCoro::Task<> sending = dialogRequest(dialog, _in.api->post(QStringLiteral("/staff/accounts"), std::move(body)));
    co_await std::move(sending);
}

// The common end of the confirm steps: marks the dialog busy, waits for the request, then either
// shows the failure in the dialog or closes it and reloads. The dialog is tested again after the
// wait because it may have been destroyed in the meantime.
QCoro::Task<> StaffDirectory::dialogRequest(QPointer<PeopleDialog> dialog, QCoro::Task<Json> request) {
    // The request runs to its end; a closed dialog is left alone, a success
    // still reloads.
    if (dialog) {
        dialog->setBusy(true);
        dialog->setError(std::nullopt);
    }
    // Carries the result out of the try block, so a failure that comes from the later reload is
    // not reported as a failure of the request.
    bool done = false;
    try {
        co_await _scope(std::move(request));
        done = true;
    } catch (const std::exception& failure) {
        if (dialog) dialog->setError(peopleErrorText(failure));
    }
    // Done for both outcomes; after a failure this is what allows another attempt, since the
    // confirm steps refuse a busy dialog.
    if (dialog) dialog->setBusy(false);
    if (!done) co_return;
    // Closing comes before the reload, so runDialog can finish and remove the dialog without
    // waiting for the list.
    if (dialog) dialog->accept();
    QCoro::Task<> reloading = changed();
    co_await std::move(reloading);
}

QCoro::Task<> StaffDirectory::runCreate() {
    if (_in.createMember) {
        QCoro::Task<> creating = _scope(_in.createMember());
        co_await std::move(creating);
    }
    // createMember returns no result, so the list is reloaded whether or not somebody was created;
    // this also happens when no createMember was given.
    QCoro::Task<> reloading = changed();
    co_await std::move(reloading);
}

}  // namespace korvelan
