/*
 * Lets a user pick the driver or contractor who takes over one stored trailer, and sends that
 * choice to the service. The constructor builds the fixed widgets once; load() then reads the
 * members and a fresh copy of the deposit, and render() rebuilds the person cards from the page's
 * fields. A tap runs choose(), which asks for confirmation, posts the assignment, calls the
 * callback and closes the page. Fields are changed first and render() is called afterwards, so a
 * new piece of state has to be read in render() to become visible.
 */
#include "application/app/depots/deposit_assign_page.h"
#include "application/components/tappable_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "application/api/api_path.h"
#include "application/api/korvelan_api.h"
#include "application/app/trailers/deposit_records.h"
#include "application/app/trailers/guarded_dialog.h"
#include "application/app/trailers/trailer_icon.h"
#include "application/components/floating_snack.h"
#include "application/components/line_icons.h"
#include "application/components/member_avatar.h"
#include "application/components/page_controls.h"
#include "application/components/pushed_page.h"
#include "application/components/soft_card.h"
#include "application/components/text_button.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "application/records/record_values.h"
#include "platform/async/launch.h"

namespace korvelan {

using deposit_row::has;
using deposit_row::text;

namespace {

// Used by load() to leave other roles out of the list. Whether a listed person can be chosen is a
// separate question, answered by assignmentEligible().
bool person(const Json& member) {
    const QString role = text(member, "role");
    return role == QLatin1String("driver") || role == QLatin1String("contractor");
}

// PlainText makes Qt show markup characters in a name or plate literally instead of interpreting
// them as rich text. The label has no parent yet; the layout it is added to gives it one.
QLabel* pageLabel(const QString& value, const QString& name, qreal size, QFont::Weight weight = QFont::Normal) {
    auto* label = new QLabel(value);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setFont(theme::font(size, weight));
    return label;
}

}  // namespace

// The two flags are tested in opposite senses: assignments_allowed refuses a person only when
// isFalse() holds, while documents_approved refuses a contractor unless isTrue() holds. A driver's
// documents are not looked at. Both render() and choose() rely on this one rule, so the enabled
// cards and the accepted taps agree.
bool assignmentEligible(const Json& member) {
    if (text(member, "state") != QLatin1String("active")) return false;
    if (records::isFalse(member, "assignments_allowed")) return false;
    if (text(member, "role") == QLatin1String("contractor") && !records::isTrue(member, "documents_approved"))
        return false;
    // An absence object is enough to rule the person out; its contents are not examined.
    return !records::readObject(member, "absence");
}

// Eligibility is tested first, then absence, so an inactive member who also has an absence object
// reads as "Ausente hoy" rather than "No disponible".
QString assignmentAvailability(const Json& member) {
    if (assignmentEligible(member)) return korvelan::tr("Puede recibir viaje");
    if (records::readObject(member, "absence")) return korvelan::tr("Ausente hoy");
    return korvelan::tr("No disponible");
}

DepositAssignPage::DepositAssignPage(KorvelanApi& api, MemberPhotoSource* photos, Navigator* navigator, Json deposit,
                                     std::function<void()> onAssigned, QWidget* parent)
    : QWidget(parent),
      _api(api),
      _photos(photos),
      _navigator(navigator),
      _deposit(std::move(deposit)),
      _onAssigned(std::move(onAssigned)) {
    theme::setUpPage(this, QStringLiteral("deposit-assign-page"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    const PageTitleBar titleBar = pageTitleBar(this, _navigator, QStringLiteral("assign"));
    _title = titleBar.title;
    _refresh = pageReloadButton(QStringLiteral("assign-refresh"), [this] { launch(load()); });
    titleBar.row->addWidget(_refresh);
    outer->addWidget(titleBar.bar);

    auto* scroll = new QScrollArea;
    // The body follows the width of the viewport, which lets the word-wrapped labels break their
    // lines; there is no horizontal bar to reach text that ran wider.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 8, 16, 24);
    column->setSpacing(10);
    auto* header = new QWidget;
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(12);
    headerRow->addWidget(new ParkingIcon(34), 0, Qt::AlignTop);
    auto* headerTexts = new QVBoxLayout;
    _plate = pageLabel(QString(), QStringLiteral("assign-plate"), 22, QFont::Bold);
    _parking = pageLabel(QString(), QStringLiteral("assign-parking"), 15);
    _trip = pageLabel(QString(), QStringLiteral("assign-trip"), 15);
    headerTexts->addWidget(_plate);
    headerTexts->addWidget(_parking);
    headerTexts->addWidget(_trip);
    headerRow->addLayout(headerTexts, 1);
    column->addWidget(new SoftCard(header));
    _hint = pageLabel(QString(), QStringLiteral("assign-hint"), 14);
    // QLabel draws its text in the WindowText colour. The palette is copied, changed and set
    // again, so its other colours stay as they were.
    QPalette hint = _hint->palette();
    hint.setColor(QPalette::WindowText, theme::kBlueGrey);
    _hint->setPalette(hint);
    column->addWidget(_hint);
    _search = new QLineEdit;
    _search->setObjectName(QStringLiteral("assign-search"));
    _search->setFont(theme::font(15));
    _search->setMinimumHeight(40);
    _search->addAction(magnifierIcon(), QLineEdit::LeadingPosition);
    // Filtering works on the people already read; typing sends no request.
    connect(_search, &QLineEdit::textChanged, this, [this](const QString& query) { setQuery(query); });
    column->addWidget(_search);
    _progress = new QProgressBar;
    // An equal minimum and maximum of 0 turn the bar into a busy indicator without a percentage.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(3);
    column->addWidget(_progress);
    _errorLabel = pageLabel(QString(), QStringLiteral("assign-error"), 14);
    _errorLabel->setStyleSheet(theme::withColours(QStringLiteral("color: {error};")));
    column->addWidget(_errorLabel);
    _empty = pageLabel(QString(), QStringLiteral("assign-empty"), 14);
    column->addWidget(_empty);
    auto* list = new QWidget;
    _list = new QVBoxLayout(list);
    _list->setContentsMargins(0, 0, 0, 0);
    _list->setSpacing(8);
    column->addWidget(list);
    // Takes the spare height, so a short list stays at the top instead of being spread over the
    // page.
    column->addStretch(1);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    // render() belongs to this callback because the trip line and the availability on each card
    // are translated too. The callback uses the widget pointers set above, so it is registered
    // after the last of them is made.
    UiStrings::localized(this, [this] {
        _title->setText(korvelan::tr("Asignar a conductor"));
        _hint->setText(korvelan::tr("Elige quién recoge el remolque y continúa las descargas pendientes."));
        _search->setPlaceholderText(korvelan::tr("Nombre o matrícula del conductor"));
        _empty->setText(korvelan::tr("No hay conductores para esta búsqueda."));
        render();
    });
    launch(load());
}

void DepositAssignPage::setQuery(const QString& query) {
    _query = query;
    render();
}

// Both replies are awaited before any field is replaced, so a failure of either request leaves the
// earlier people and deposit on screen, with the error above them. _loading starts true and is
// cleared here on success and failure alike.
QCoro::Task<> DepositAssignPage::load() {
    try {
        QCoro::Task<Json> readingMembers = _scope(_api.getList(QStringLiteral("/members")));
        const Json members = co_await std::move(readingMembers);
        QCoro::Task<Json> readingDeposits = _scope(_api.getList(QStringLiteral("/deposits")));
        const Json deposits = co_await std::move(readingDeposits);
        std::vector<Json> people;
        for (const Json& member : members) {
            if (member.is_object() && person(member)) people.push_back(member);
        }
        _people = std::move(people);
        // Takes over the current row of this deposit, which brings a new assignee and the
        // assignment_version that choose() sends. If no row has the id, the deposit passed to the
        // constructor or found by an earlier load stays.
        for (const Json& row : deposits) {
            if (row.is_object() && has(row, "id") && text(row, "id") == text(_deposit, "id")) _deposit = row;
        }
        _error.reset();
    } catch (const std::exception& error) {
        _error = shownFailure(error);
    }
    _loading = false;
    render();
}

// Brings the widgets in line with the fields. The cards are not updated in place but removed and
// made again on each call, so nothing may keep a pointer to one.
void DepositAssignPage::render() {
    _plate->setText(text(_deposit, "trailer_plate"));
    _parking->setText(text(_deposit, "parking_name"));
    _trip->setText(korvelan::tr("Viaje {0}", {text(_deposit, "trip_reference")}));
    _refresh->setEnabled(!_busy);
    _progress->setVisible(_loading || _busy);
    _errorLabel->setText(_error.value_or(QString()));
    _errorLabel->setVisible(_error.has_value());
    // Deleting a layout item does not delete its widget, so the two are handled apart.
    // deleteLater() waits for the event loop, in case a card is still handling an event, and
    // hide() takes the card off the screen until then.
    while (QLayoutItem* item = _list->takeAt(0)) {
        if (QWidget* old = item->widget()) {
            old->hide();
            old->deleteLater();
        }
        delete item;
    }
    // Both sides are lowered, so case does not matter. An empty query is contained in any text and
    // therefore shows everybody.
    const QString wanted = _query.toLower();
    int shown = 0;
    for (const Json& member : _people) {
        const QString name = text(member, "full_name");
        // Name and plate are searched as one text joined by a space: "Driver X" with plate
        // "1234ABC" becomes "driver x 1234abc", so the query "x 12" matches across the two.
        if (!(name + QLatin1Char(' ') + text(member, "plate")).toLower().contains(wanted)) continue;
        ++shown;
        const bool eligible = assignmentEligible(member);
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(12);
        MemberAvatar::Fields fields;
        fields.api = _photos;
        fields.memberId = text(member, "id");
        fields.fullName = name;
        fields.radius = 24;
        // Set only when the member has a version; otherwise the field keeps its default.
        if (has(member, "photo_version")) fields.photoVersion = text(member, "photo_version");
        fields.hasProfilePhoto = records::readOptionalBool(member, "has_profile_photo");
        layout->addWidget(new MemberAvatar(fields));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(pageLabel(name, QStringLiteral("assign-person-name"), 15, QFont::DemiBold));
        const QString plate = has(member, "plate") ? text(member, "plate") : korvelan::tr("Sin matrícula");
        texts->addWidget(pageLabel(plate + QStringLiteral(" · ") + assignmentAvailability(member),
                                   QStringLiteral("assign-person-line"), 13));
        layout->addLayout(texts, 1);
        auto* mark = new QLabel;
        // The has() test keeps a deposit without an assignee from being matched with a member who
        // has no id. The assigned person gets a tick instead of the arrow, but the card can still
        // be tapped if they are eligible.
        const bool assigned =
            has(_deposit, "assigned_member_id") && text(_deposit, "assigned_member_id") == text(member, "id");
        mark->setObjectName(assigned ? QStringLiteral("assign-person-tick") : QStringLiteral("assign-person-arrow"));
        mark->setPixmap((assigned ? checkCircleIcon() : openChevronIcon()).pixmap(22, 22));
        layout->addWidget(mark);
        QPointer<DepositAssignPage> self(this);
        // The member is copied into the handler because load() may replace _people while the card
        // exists.
        auto* card = new TappableCard(row, [self, member] {
            if (self) launch(self->choose(member));
        });
        card->setObjectName(QStringLiteral("assign-person"));
        card->setEnabled(!_busy && eligible);
        _list->addWidget(card);
    }
    // The message waits for the first load to end, so an empty list is not announced while the
    // people are still being read.
    _empty->setVisible(!_loading && shown == 0);
}

// The member is taken by value: the coroutine is suspended during the dialog and the request, and
// the handler that passed it may be gone by then.
QCoro::Task<> DepositAssignPage::choose(Json member) {
    // Tested again here although the cards are disabled in the same cases, since choose() is
    // public and can be called without a card.
    if (_busy || !assignmentEligible(member)) co_return;
    QPointer<DepositAssignPage> self(this);
    // The placeholders are numbered. "{2}" takes the third value, so two empty strings fill
    // positions 0 and 1 ahead of the parking name.
    const QString question =
        korvelan::tr("{0} → {1}", {text(_deposit, "trailer_plate"), text(member, "full_name")}) + QLatin1Char('\n') +
        korvelan::tr("Recogida en {2}.", {QString(), QString(), text(_deposit, "parking_name")}) + QLatin1Char('\n') +
        korvelan::tr("El remolque seguirá en depósito hasta confirmar su retirada.");
    QCoro::Task<bool> asking =
        askYesNo(this, korvelan::tr("¿Asignar remolque y viaje?"), question, korvelan::tr("Cancelar"),
                 korvelan::tr("Asignar"), QStringLiteral("assign-confirmation"));
    const bool yes = co_await std::move(asking);
    // The page may have been destroyed while the question was open, so self is checked before any
    // member is used.
    if (!yes || !self) co_return;
    // Rendering now disables the cards and the reload button for the duration of the request, and
    // shows the progress bar.
    _busy = true;
    render();
    try {
        // The id is copied as JSON, which keeps its type, and is null if the member has none.
        // expected_version comes from the deposit as last read, or is 0 when no whole number can
        // be read.
        const Json body{{"member_id", member.contains("id") ? member["id"] : Json(nullptr)},
                        {"expected_version", records::readWhole(_deposit, "assignment_version").value_or(0)}};
        QCoro::Task<Json> sending = _scope(_api.post(
            QStringLiteral("/deposits/") + pathSegment(text(_deposit, "id")) + QStringLiteral("/assign"), body));
        co_await std::move(sending);
        // Snack and callback come before close(), while the page is still in place. co_return then
        // skips the final render(), which serves the failure path only.
        _busy = false;
        showFloatingSnack(this, korvelan::tr("Asignado a {0}", {text(member, "full_name")}));
        if (_onAssigned) _onAssigned();
        close();
        co_return;
    } catch (const std::exception& error) {
        // The page stays open with the message and, after the render() below, the person can be
        // tapped again. The message remains until a load() succeeds.
        _error = shownFailure(error);
    }
    _busy = false;
    render();
}

// Hides QWidget::close(), so the call in choose() goes through the navigator.
void DepositAssignPage::close() { closePushedPage(this, _navigator); }

}  // namespace korvelan
