/*
 * Turns the accepted extra-work report of a period and, optionally, one person into a page of
 * totals and item cards, and opens the trip behind a card. The constructor builds every widget
 * with empty texts, then starts the first load. Reload button, F5, person filter and period picker
 * each change the shared state where needed and end in load(), which requests the path for the
 * current period and person. render() redraws from that state alone, before the request and again
 * after the reply. Opening a trip is a separate path which leaves the report as it is.
 */
#include "application/app/workdays/extras_report_page.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "application/api/api_path.h"
#include "application/api/korvelan_api.h"
#include "application/app/trips/extra_work_labels.h"
#include "application/app/trips/planner/planner_icons.h"
#include "application/components/api_error_text.h"
#include "application/components/floating_snack.h"
#include "application/components/form_layout.h"
#include "application/components/page_controls.h"
#include "application/components/shown_text.h"
#include "application/components/soft_card.h"
#include "application/components/text_button.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "application/records/offer.h"
#include "application/records/price_text.h"
#include "application/records/record_values.h"
#include "platform/async/bind_coroutine.h"
#include "platform/async/launch.h"
#include "platform/ui/bounded_pickers.h"
#include "platform/ui/navigator.h"
#include "platform/ui/wrap_anywhere_label.h"

namespace korvelan {

namespace {

namespace offer_record = records::offer;

// The outer limits handed to the range picker by choose(); the initial month comes from the clock
// and isn't checked against them.
const QDate kFirstExtrasDay{2000, 1, 1};
const QDate kLastExtrasDay{2100, 1, 1};

// The same text serves the request path and the period shown on the button, so changing this
// format changes what is sent to the service too.
QString extrasDayKey(QDate day) { return day.toString(QStringLiteral("yyyy-MM-dd")); }

QLabel* extrasText(const QString& shown, qreal size = 14, QFont::Weight weight = QFont::Normal,
                   const QColor& colour = theme::kInk) {
    auto* label = new WrapAnywhereLabel(shown);
    label->setFont(theme::font(size, weight));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name()));
    return label;
}

// A count that can't be read becomes 0. Before the first reply the report is an empty object, so
// the summary starts out with zeros.
std::int64_t extrasCount(const Json& report, std::string_view key) {
    return records::readWhole(report, key).value_or(0);
}

// Page and navigator are held as QPointer, so the stored picker neither owns them nor keeps a
// dangling address once they are destroyed.
RangePicker extrasRangePicker(QWidget* parent, Navigator* navigator) {
    return bindCoroutine(
        [](QPointer<QWidget> host, QPointer<Navigator> routes, DateRange initial, QDate first,
           QDate last) -> QCoro::Task<std::optional<DateRange>> {
            // With the page gone there is nothing to show the picker on; the answer is the same as
            // a cancelled choice.
            if (!host) co_return std::nullopt;
            PickerTexts texts{tr("Elegir período"), tr("Aplicar"), tr("Cancelar")};
            QCoro::Task<std::optional<DateRange>> picking =
                pickBoundedRange(host, initial, first, last, QString(), std::move(texts), routes);
            co_return co_await std::move(picking);
        },
        QPointer<QWidget>(parent), QPointer<Navigator>(navigator));
}

}  // namespace

// The last day is found by stepping to the first of the next month and one day back, which needs
// no table of month lengths: for 2024-02-15 that is 2024-02-01, then 2024-03-01, then 2024-02-29.
// December crosses the year the same way.
DateRange monthOf(QDate today) {
    const QDate first(today.year(), today.month(), 1);
    return {first, first.addMonths(1).addDays(-1)};
}

// February 2024 for member 7 gives
// "/extras/report?from_date=2024-02-01&to_date=2024-02-29&member_id=7". Without a member the
// parameter is left out altogether, not sent empty. The dates hold only digits and hyphens, so the
// id alone goes through queryComponent.
QString extrasReportPath(const DateRange& range, const std::optional<QString>& memberId) {
    QString path = QStringLiteral("/extras/report?from_date=") + extrasDayKey(range.first) +
                   QStringLiteral("&to_date=") + extrasDayKey(range.last);
    if (memberId) path += QStringLiteral("&member_id=") + queryComponent(*memberId);
    return path;
}

QString extrasMoney(const Json& record, std::string_view key) {
    return records::euroPriceText(record, key, records::MissingAmount::Zero);
}

// The order decides: an item that is completed reads "Completado" even if it is not counted, and
// "Aceptado" is what remains after both tests.
QString acceptedExtraState(const Json& item) {
    if (offer_record::completed(item)) return tr("Completado");
    if (!offer_record::counted(item)) return tr("Cancelado / retirado");
    return tr("Aceptado");
}

QString acceptedExtraHeading(const Json& item) {
    const std::string title = offer_record::title(item);
    if (!title.empty()) return qText(title);
    const std::string reference = offer_record::reference(item);
    if (!reference.empty()) return qText(reference);
    return tr("Extra");
}

// The person given by the caller is kept in _memberId and also becomes the first selection; later
// choices change the selection only. The first period is the whole month of the clock's local day.
ExtrasReportPage::ExtrasReportPage(KorvelanApi& api, std::optional<QString> memberId, bool showPeopleFilter,
                                   TripOpener openTrip, Navigator* navigator, ExtrasReportEnvironment environment,
                                   QWidget* parent)
    : QWidget(parent),
      _api(api),
      _memberId(std::move(memberId)),
      _showPeopleFilter(showPeopleFilter),
      _openTrip(std::move(openTrip)),
      _navigator(navigator),
      _pickRange(std::move(environment.pickRange)),
      _range(monthOf(localToday(environment.clock ? *environment.clock : systemClock()))),
      _selectedMemberId(_memberId) {
    theme::setUpPage(this, QStringLiteral("extras-report-page"));
    // setStyleSheet replaces the whole sheet, so the current one is read back and extended;
    // passing the form's rules alone would drop it.
    setStyleSheet(styleSheet() + FormLayout::formStyleSheet());
    if (!_pickRange) _pickRange = extrasRangePicker(this, navigator);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    const PageTitleBar bar = pageTitleBar(this, navigator, QStringLiteral("extras"));
    _heading = bar.title;
    bar.row->addWidget(pageReloadButton(QStringLiteral("extras-reload"), [this] { launch(load()); }));
    outer->addWidget(bar.bar);

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("extras-scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(theme::scrollBarStyleSheet());
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("extras-body"));
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 12, 16, 16);
    column->setSpacing(12);

    _pick = new QPushButton(planner::calendarIcon(), QString());
    _pick->setObjectName(QStringLiteral("extras-pick-period"));
    _pick->setProperty("outlined", true);
    _pick->setMinimumHeight(FormLayout::kOutlinedButtonMinHeight);
    _pick->setCursor(Qt::PointingHandCursor);
    connect(_pick, &QPushButton::clicked, this, [this] { launch(choose()); });
    column->addWidget(_pick, 0, Qt::AlignLeft);

    _filterBox = new QWidget;
    auto* filterLayout = new QVBoxLayout(_filterBox);
    filterLayout->setContentsMargins(0, 0, 0, 0);
    filterLayout->setSpacing(4);
    _filter = new QComboBox;
    _filter->setObjectName(QStringLiteral("extras-people"));
    _filter->setMinimumHeight(40);
    _filter->setFont(theme::font(14));
    _filterCaption = extrasText(QString(), 13);
    _filterCaption->setBuddy(_filter);
    filterLayout->addWidget(_filterCaption);
    filterLayout->addWidget(_filter);
    // activated is emitted for a choice by the user, not when code sets the index, so
    // renderFilter() can restore the selection without starting a load. The first entry carries an
    // empty id, which becomes none: everybody.
    connect(_filter, &QComboBox::activated, this, [this](int index) {
        const QString id = _filter->itemData(index).toString();
        selectMember(id.isEmpty() ? std::nullopt : std::optional<QString>(id));
    });
    // A page opened for one fixed person has nothing to filter. The same condition decides further
    // down whether the people are loaded, so the two must change together.
    _filterBox->setVisible(_showPeopleFilter && !_memberId);
    column->addWidget(_filterBox);

    auto* summary = new QWidget;
    auto* summaryRows = new QVBoxLayout(summary);
    summaryRows->setContentsMargins(0, 0, 0, 0);
    summaryRows->setSpacing(6);
    _totalExtras = extrasText(QString(), 16, QFont::DemiBold);
    _totalExtras->setObjectName(QStringLiteral("extras-total"));
    _totalAmount = extrasText(QString(), 16, QFont::DemiBold);
    _totalAmount->setObjectName(QStringLiteral("extras-amount"));
    _completed = extrasText(QString(), 15);
    _completed->setObjectName(QStringLiteral("extras-completed"));
    for (QLabel* line : {_totalExtras, _totalAmount, _completed}) summaryRows->addWidget(line);
    auto* summaryCard = new SoftCard(summary);
    summaryCard->setObjectName(QStringLiteral("extras-summary"));
    column->addWidget(summaryCard);

    _progress = new QProgressBar;
    _progress->setObjectName(QStringLiteral("extras-progress"));
    // A range of 0 to 0 makes the bar a busy indicator, as the length of a load isn't known.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(3);
    column->addWidget(_progress);
    _errorLabel = extrasText(QString(), 14, QFont::Normal, theme::kError);
    _errorLabel->setObjectName(QStringLiteral("extras-error"));
    column->addWidget(_errorLabel);
    _empty = extrasText(QString(), 14, QFont::Normal, theme::kInkMuted);
    _empty->setObjectName(QStringLiteral("extras-empty"));
    column->addWidget(_empty);
    _items = new QWidget;
    _items->setObjectName(QStringLiteral("extras-items"));
    _itemRows = new QVBoxLayout(_items);
    _itemRows->setContentsMargins(0, 0, 0, 0);
    _itemRows->setSpacing(12);
    column->addWidget(_items);
    column->addStretch(1);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    // The month's figure stays at the bottom, whatever the list holds.
    auto* month = new QWidget;
    auto* monthRow = new QHBoxLayout(month);
    monthRow->setContentsMargins(0, 0, 0, 0);
    monthRow->setSpacing(10);
    auto* monthIcon = new QLabel;
    monthIcon->setPixmap(planner::calendarIcon().pixmap(24, 24));
    _monthCaption = extrasText(QString(), 15, QFont::DemiBold);
    _monthTotal = extrasText(QString(), 26, QFont::Bold);
    _monthTotal->setObjectName(QStringLiteral("extras-month-total"));
    monthRow->addWidget(monthIcon);
    monthRow->addWidget(_monthCaption, 1);
    monthRow->addWidget(_monthTotal);
    auto* monthCard = new SoftCard(month);
    monthCard->setObjectName(QStringLiteral("extras-month"));
    auto* monthHolder = new QWidget;
    auto* monthLayout = new QVBoxLayout(monthHolder);
    monthLayout->setContentsMargins(16, 8, 16, 16);
    monthLayout->addWidget(monthCard);
    outer->addWidget(monthHolder);

    // Texts are set here instead of where the labels are created, so that one place can write them
    // again for another language. It touches the heading, the filter, the list and the month card,
    // so it has to follow the creation of all of them.
    UiStrings::localized(this, [this] {
        // The namespace is spelled out because inside a QWidget class a plain tr would find
        // QObject::tr first; the free functions above have no such member in scope.
        _heading->setText(korvelan::tr("Extras"));
        _filterCaption->setText(korvelan::tr("Conductor"));
        _monthCaption->setText(korvelan::tr("Extras este mes"));
        _empty->setText(korvelan::tr("No hay extras aceptados para estas fechas."));
        renderFilter();
        render();
    });
    // A QCoro task runs at once up to its first suspension, so load() already renders during this
    // call; all widgets must exist by now.
    launch(load());
    if (_showPeopleFilter && !_memberId) launch(loadPeople());
}

ExtrasReportPage::~ExtrasReportPage() = default;

void ExtrasReportPage::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F5) {
        launch(load());
        return;
    }
    QWidget::keyPressEvent(event);
}

// Rebuilds the entries from _people and then points the box at _selectedMemberId, which stays the
// one source of the selection; the box only mirrors it.
void ExtrasReportPage::renderFilter() {
    // Clearing and refilling moves the current index; the blocker holds back the box's signals
    // until the rebuild is over.
    const QSignalBlocker quiet(_filter);
    _filter->clear();
    _filter->addItem(korvelan::tr("Todos los conductores"), QString());
    for (const Json& person : _people) {
        _filter->addItem(qText(readText(person, "full_name")), qText(readId(person, "id")));
    }
    // findData gives -1 for an id that isn't among the entries; the box then shows the first entry
    // and _selectedMemberId keeps its value. Index 0 is also the entry for no selection.
    const int index = _selectedMemberId ? _filter->findData(*_selectedMemberId) : 0;
    _filter->setCurrentIndex(index < 0 ? 0 : index);
}

// Draws everything that depends on the report, period, loading flag and error, and changes none of
// them. It can be called at any time after construction, and it replaces all the cards on each
// call, so no pointer to a card may be kept across it.
void ExtrasReportPage::render() {
    setShownText(_pick,
                 korvelan::tr("Elegir período · {0} — {1}", {extrasDayKey(_range.first), extrasDayKey(_range.last)}));
    _totalExtras->setText(
        korvelan::tr("Extras en el período: {0}", {QString::number(extrasCount(_report, "total_extras"))}));
    _totalAmount->setText(korvelan::tr("Importe acordado: {0}", {extrasMoney(_report, "total_cents")}));
    _completed->setText(korvelan::tr("Completados: {0}", {QString::number(extrasCount(_report, "completed_extras"))}));
    _monthTotal->setText(QString::number(extrasCount(_report, "month_total_extras")));
    _progress->setVisible(_loading);
    _errorLabel->setVisible(_error.has_value());
    if (_error) _errorLabel->setText(UiStrings::serverError(*_error));

    // takeAt hands over the layout item but not the widget in it, so both are released: the item
    // at once, the card through deleteLater, which lets a handler still running on the card return
    // first. Hiding and detaching it take the old card off the page without waiting for that.
    while (QLayoutItem* item = _itemRows->takeAt(0)) {
        if (QWidget* card = item->widget()) {
            card->hide();
            card->setParent(nullptr);
            card->deleteLater();
        }
        delete item;
    }
    int shown = 0;
    for (const Json* item : records::readObjects(_report, "items")) {
        _itemRows->addWidget(itemCard(*item));
        ++shown;
    }
    // While a load runs an empty list proves nothing yet, so the note waits for its end.
    _empty->setVisible(!_loading && shown == 0);
}

QWidget* ExtrasReportPage::itemCard(const Json& item) {
    auto* inner = new QWidget;
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    const QString heading = acceptedExtraHeading(item);
    column->addWidget(extrasText(heading, 16, QFont::Bold));
    const QString route = extraRouteLabel(item);
    // An item without a title or reference of its own may end up with a heading equal to its
    // route; the line is shown only when it adds something.
    if (route != heading) column->addWidget(extrasText(route, 14, QFont::DemiBold));
    if (const auto cargo = extraCargoLabel(item)) column->addWidget(extrasText(*cargo));
    if (const auto delivery = extraDeliveryLabel(item)) column->addWidget(extrasText(*delivery));
    column->addWidget(
        extrasText(qText(offer_record::serviceDate(item)) + QStringLiteral(" · ") + extraDescription(item)));
    column->addWidget(extrasText(extraHours(item), 14, QFont::Normal, theme::kInkMuted));
    // Driver and plate tell the items apart on a page meant for several people; they stay visible
    // there even when the filter is set to one person.
    if (_showPeopleFilter) {
        column->addWidget(
            extrasText(qText(offer_record::driverName(item)) + QStringLiteral(" · ") + qText(offer_record::plate(item)),
                       14, QFont::Normal, theme::kInkMuted));
    }
    auto* price = extrasText(extrasMoney(item, "price_cents"), 20, QFont::Bold);
    price->setObjectName(QStringLiteral("extra-price"));
    column->addWidget(price);
    auto* state = extrasText(acceptedExtraState(item), 14, QFont::DemiBold, theme::kBlueGrey);
    state->setObjectName(QStringLiteral("extra-state"));
    column->addWidget(state);
    const QString description = qText(offer_record::description(item));
    if (!description.isEmpty()) column->addWidget(extrasText(description, 14, QFont::Normal, theme::kInkMuted));
    // Without a trip there is nothing to open: a request for "/trips/" would
    // list trips instead.
    const std::string tripId = readId(item, "trip_id");
    if (!tripId.empty()) {
        auto* details = new TextButton(14, QFont::DemiBold);
        details->setObjectName(QStringLiteral("extra-details-") + qText(tripId));
        details->setLabel(korvelan::tr("Ver detalles"));
        // The lambda keeps its own copy of the item, since the report it was read from is replaced
        // by the next successful load.
        connect(details, &QPushButton::clicked, this, [this, item] { launch(openItemTrip(item)); });
        column->addWidget(details, 0, Qt::AlignLeft);
    }
    auto* card = new SoftCard(inner);
    card->setObjectName(QStringLiteral("extra-item"));
    return card;
}

// Each call takes the next number and compares it after the wait. If load 3 is still waiting when
// load 4 starts, the reply of 3 finds _generation at 4 and is dropped, in whichever order the two
// arrive.
QCoro::Task<> ExtrasReportPage::load() {
    const int generation = ++_generation;
    _loading = true;
    _error.reset();
    // Drawn before the request goes out, so the new period, the progress bar and the cleared error
    // show while the old items are still listed.
    render();
    try {
        // The path is built now, from the period and person of this moment; a later change needs a
        // load of its own.
        QCoro::Task<Json> reading = _scope(_api.get(extrasReportPath(_range, _selectedMemberId)));
        Json reply = co_await std::move(reading);
        if (generation == _generation) _report = std::move(reply);
    } catch (const std::exception& error) {
        // The last good report stays shown under the error.
        if (generation == _generation) _error = apiErrorText(error);
    }
    // An outdated load must leave _loading alone: the newer one is still running or has already
    // cleared it.
    if (generation != _generation) co_return;
    _loading = false;
    render();
}

// Fills the person filter with the members whose role is "driver" or "contractor"; other roles and
// entries that aren't objects are skipped. It is independent of load(), so the report may show
// before or after the names arrive.
QCoro::Task<> ExtrasReportPage::loadPeople() {
    try {
        QCoro::Task<Json> reading = _scope(_api.getList(QStringLiteral("/members")));
        const Json members = co_await std::move(reading);
        std::vector<Json> people;
        for (const Json& member : members) {
            if (!member.is_object()) continue;
            const std::string role = readText(member, "role");
            if (role == "driver" || role == "contractor") people.push_back(member);
        }
        // The list is gathered aside and swapped in only when complete, then the filter is
        // rebuilt, which restores the current selection.
        _people = std::move(people);
        renderFilter();
    } catch (const std::exception&) {
        // The filter offers "Todos los conductores" alone.
    }
}

// The filter is redrawn as well, so the box follows a selection made by code and not only one made
// in the box. An earlier load may still be running; load() makes it outdated.
void ExtrasReportPage::selectMember(std::optional<QString> memberId) {
    _selectedMemberId = std::move(memberId);
    renderFilter();
    launch(load());
}

QCoro::Task<> ExtrasReportPage::choose() {
    QCoro::Task<std::optional<DateRange>> picking = _scope(_pickRange(_range, kFirstExtrasDay, kLastExtrasDay));
    const std::optional<DateRange> period = co_await std::move(picking);
    // A cancelled choice keeps the period and starts no load.
    if (!period) co_return;
    // Must come before load(), which reads _range to build its request and the button's text.
    _range = *period;
    QCoro::Task<> loading = load();
    co_await std::move(loading);
}

// Takes the item by value, so the coroutine owns it while it waits, even if the card that was
// clicked has been replaced meanwhile.
QCoro::Task<> ExtrasReportPage::openItemTrip(Json item) {
    const QString tripId = qText(readId(item, "trip_id"));
    // Repeats the check made for the button, because this method is public and can be called with
    // an item that has no trip.
    if (tripId.isEmpty()) co_return;
    try {
        QCoro::Task<Json> reading = _scope(_api.get(QStringLiteral("/trips/") + pathSegment(tripId)));
        Json trip = co_await std::move(reading);
        if (!_openTrip) co_return;
        // The opener gets the trip freshly read from the service, not the report's item, and is
        // awaited inside the try so that its failures are shown too.
        QCoro::Task<> opening = _scope(_openTrip(std::move(trip)));
        co_await std::move(opening);
    } catch (const std::exception& error) {
        // A failed opening shows as a passing message; _error belongs to the report's loads and
        // stays untouched.
        showFloatingSnack(this, apiErrorText(error));
    }
}

}  // namespace korvelan
