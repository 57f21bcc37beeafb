/*
 * Keeps the list of incidents last read from the service and draws it as cards below a summary, a
 * search field and a choice of open or all. PolledListHead is given load() to call; the reply
 * passes through showRead() and showIncidents() into _incidents. rebuildList() then filters and
 * sorts with visibleIncidents(), places the cards in _kept and ends in render(), which sets the
 * widgets around the list. A new search or segment enters at rebuildList() and sends no request.
 * _rows holds indexes into _incidents, so replacing that vector has to be followed by
 * rebuildList().
 */
#include "application/app/people/incident_center_page.h"
#include "application/components/tappable_card.h"

#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "application/api/api_path.h"
#include "application/api/korvelan_api.h"
#include "application/app/people/incident_detail_page.h"
#include "application/app/people/incident_page_parts.h"
#include "application/app/people/incident_records.h"
#include "application/app/people/people_errors.h"
#include "application/components/form_layout.h"
#include "application/components/incident_pulse_icon.h"
#include "application/components/kept_rows.h"
#include "application/components/line_icons.h"
#include "application/components/page_controls.h"
#include "application/components/page_waits.h"
#include "application/components/polled_list_head.h"
#include "application/components/shown_text.h"
#include "application/components/soft_card.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/async/launch.h"
#include "platform/ui/lifecycle.h"
#include "platform/ui/navigator.h"

namespace korvelan {

using incidents::textLine;

// Filters first, then sorts small keys instead of whole records, and returns indexes, so no
// incident is copied. An index is good only for the vector that was passed in. Headers are set in
// a last pass, because each depends on the row before it. An empty list, or a search that matches
// nothing, gives no rows and no header.
std::vector<IncidentListRow> visibleIncidents(const std::vector<Json>& loaded, bool showAll, const QString& search) {
    const QString needle = search.toLower();
    struct Kept {
        int index;
        incidents::IncidentOrderKey key;
    };
    std::vector<Kept> kept;
    kept.reserve(loaded.size());
    // Labels repeat (a few kinds): each is looked up in the text table once.
    QHash<QString, QString> labels;
    // The two raw fields are joined with a control character so that different pairs stay
    // different keys: label "ab" with kind "c" must not share an entry with "a" and "bc".
    const auto labelOf = [&labels](const Json& incident) {
        const QString raw = incidents::text(incident, "label") + QChar(0x1f) + incidents::text(incident, "kind");
        auto found = labels.find(raw);
        if (found == labels.end()) found = labels.insert(raw, incidents::incidentLabel(incident));
        return *found;
    };
    for (int i = 0; i < static_cast<int>(loaded.size()); ++i) {
        const Json& incident = loaded[static_cast<std::size_t>(i)];
        if (!showAll && incidents::resolved(incident)) continue;
        if (!needle.isEmpty()) {
            // The fields are searched as one text, so a search may run on from one into the next:
            // with driver "Ana" and plate "1234", "ana 12" matches. The label is the one the card
            // shows, not the raw field.
            const QString haystack = incidents::text(incident, "driver_name") + QLatin1Char(' ') +
                                     incidents::text(incident, "plate") + QLatin1Char(' ') +
                                     incidents::text(incident, "trip_reference") + QLatin1Char(' ') + labelOf(incident);
            if (!haystack.toLower().contains(needle)) continue;
        }
        kept.push_back({i, incidents::incidentOrderKey(incident)});
    }
    // Incidents with equal keys keep the order of the loaded list; an unstable sort could make
    // such cards change places between two polls.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Kept& a, const Kept& b) { return incidents::compareIncidentKeys(a.key, b.key) < 0; });
    std::vector<IncidentListRow> rows;
    rows.reserve(kept.size());
    const QString resolvedHeader = korvelan::tr("Resueltas").toUpper();
    const QString priorityHeader = korvelan::tr("Prioridad").toUpper();
    const QString otherHeader = korvelan::tr("OTRAS INCIDENCIAS");
    // Points into kept, which is not changed during this loop, so the address stays good from one
    // row to the next.
    const incidents::IncidentOrderKey* previous = nullptr;
    for (const Kept& entry : kept) {
        IncidentListRow row{entry.index, std::nullopt};
        const incidents::IncidentOrderKey& key = entry.key;
        // With unresolved incidents of priority 0, 0 and 1 followed by a resolved one of another
        // priority, the rows get the priority header, none, the header for the others and the
        // resolved header. Resolved is tested first inside, so a resolved incident of priority 0
        // does not come under the priority header.
        if (!previous || key.priority != previous->priority || (key.resolved && !previous->resolved)) {
            if (key.resolved) row.header = resolvedHeader;
            else if (key.priority == 0) row.header = priorityHeader;
            else row.header = otherHeader;
        }
        previous = &key;
        rows.push_back(std::move(row));
    }
    return rows;
}

// Builds the widgets from top to bottom. The order matters at two points: _kept needs _list, and
// the language callback uses the labels, _kept and the search state, so it is registered after
// them. The polling head is started last, when everything load() draws into exists.
IncidentCenterPage::IncidentCenterPage(IncidentPageInputs inputs, std::optional<QString> tripId, QWidget* parent)
    : QWidget(parent), _in(std::move(inputs)), _tripId(std::move(tripId)) {
    theme::setUpPage(this, QStringLiteral("incident-center-page"));
    setStyleSheet(FormLayout::formStyleSheet());
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    _head = std::make_unique<PolledListHead>(
        PolledListHead::Inputs{this, _in.navigator, QStringLiteral("incident-center"), kPollPeriod,
                               [this] { launch(load()); }, _in.lifecycle, _in.timers});
    _title = _head->title();
    outer->addWidget(_head->bar());

    _summary = textLine(QString(), 18, QFont::Bold);
    _summary->setObjectName(QStringLiteral("incident-center-summary"));
    _search = pageSearchField(QStringLiteral("incident-center-search"));
    connect(_search, &QLineEdit::textChanged, this, &IncidentCenterPage::setSearch);

    _openSegment = new QPushButton;
    _allSegment = new QPushButton;
    QWidget* segments = segmentedButtons({_openSegment, _allSegment});
    _openSegment->setObjectName(QStringLiteral("incident-center-open"));
    _allSegment->setObjectName(QStringLiteral("incident-center-all"));
    connect(_openSegment, &QPushButton::clicked, this, [this] { setShowAll(false); });
    connect(_allSegment, &QPushButton::clicked, this, [this] { setShowAll(true); });

    _progress = incidents::busyBar(QStringLiteral("incident-center-progress"));
    _errorLabel = incidents::errorLine(QStringLiteral("incident-center-error"));
    _emptyText = textLine(QString(), 15);
    _empty = new SoftCard(_emptyText);
    _empty->setObjectName(QStringLiteral("incident-center-empty"));
    _listBox = new QWidget;
    _list = new QVBoxLayout(_listBox);
    _list->setContentsMargins(0, 0, 0, 0);
    _list->setSpacing(10);
    _kept = std::make_unique<KeptRows>(_list, KeptRows::Making::InView);

    auto* layout =
        new FormLayout({_summary, _search, segments, incidents::statusBox({_progress, _errorLabel, _empty}), _listBox},
                       QMargins(16, 8, 16, 24), this);
    _scroll = layout;
    outer->addWidget(layout, 1);

    UiStrings::localized(this, [this] {
        retranslate();
        // The cards carry the texts of the language they were made in.
        _kept->clear();
        rebuildList();
        return 0;
    });
    _head->start();
}

// Defined here because the header only declares KeptRows and PolledListHead, and a unique_ptr
// needs the complete type to delete what it holds.
IncidentCenterPage::~IncidentCenterPage() = default;

void IncidentCenterPage::retranslate() {
    _title->setText(_in.traffic ? korvelan::tr("Incidencias") : korvelan::tr("Mis incidencias"));
    _search->setPlaceholderText(korvelan::tr("Conductor, matrícula o viaje"));
    setShownText(_openSegment, korvelan::tr("Abiertas"));
    setShownText(_allSegment, korvelan::tr("Todas"));
    _emptyText->setText(korvelan::tr("No hay incidencias en esta vista."));
    render();
}

// Counts over all loaded incidents, not over _rows, so neither the search nor the segment changes
// the numbers. Three loaded incidents of which one is resolved give 2 open, even when the search
// shows just one card.
QString IncidentCenterPage::summaryText() const {
    const auto open = std::count_if(_incidents.begin(), _incidents.end(),
                                    [](const Json& incident) { return !incidents::resolved(incident); });
    const auto unseen = std::count_if(_incidents.begin(), _incidents.end(),
                                      [](const Json& incident) { return incidents::unseen(incident); });
    return korvelan::tr("{0} abiertas · {1} sin ver", {QString::number(open), QString::number(unseen)});
}

void IncidentCenterPage::render() {
    _summary->setText(summaryText());
    _progress->setVisible(_firstLoad);
    _errorLabel->setText(_error.value_or(QString()));
    _errorLabel->setVisible(_error.has_value());
    // The empty notice needs a finished load without an error; otherwise a page still loading, or
    // one whose first load failed, would claim that there are no incidents.
    _empty->setVisible(!_firstLoad && !_error && _rows.empty());
    _openSegment->setChecked(!_showAll);
    _allSegment->setChecked(_showAll);
}

// The resolved incidents are already in _incidents, so the switch only filters anew.
void IncidentCenterPage::setShowAll(bool showAll) {
    if (showAll == _showAll) return;
    _showAll = showAll;
    rebuildList();
}

void IncidentCenterPage::setSearch(const QString& text) {
    // Setting the field emits textChanged, which calls this method again with the same text. That
    // inner call stores the text and rebuilds; the outer one then finds it stored and returns, so
    // the list is built once.
    if (_search->text() != text) _search->setText(text);
    if (text == _searchText) return;
    _searchText = text;
    rebuildList();
}

// Uses the same key as rebuildList(). An incident that is filtered out gives null, even if its
// card is still kept.
QWidget* IncidentCenterPage::cardOf(const QString& id) const {
    const QString key = QStringLiteral("incident-card-") + id;
    return _kept->shows(key) ? _kept->rowMade(key) : nullptr;
}

namespace {

// Limits the label to the height of the given number of lines: with a line spacing of 18 pixels,
// two lines end at 36. Longer text is cut there, without an ellipsis.
QLabel* clippedLine(const QString& text, int lines) {
    QLabel* label = textLine(text, 14);
    const int height = label->fontMetrics().lineSpacing() * lines;
    label->setMaximumHeight(height);
    return label;
}

}  // namespace

// Draws one incident as it stands now; nothing in the card follows later changes. rebuildList()
// therefore hands the record to _kept along with the maker, so that a changed incident gets a new
// card.
QWidget* IncidentCenterPage::card(const Json& incident) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* top = new QHBoxLayout;
    top->setSpacing(10);
    top->addWidget(new IncidentPulseIcon(false, 26));
    QLabel* label = textLine(incidents::incidentLabel(incident), 17, QFont::Bold);
    label->setObjectName(QStringLiteral("incident-card-label"));
    top->addWidget(label, 1);
    if (incidents::unseen(incident)) {
        QLabel* fresh = textLine(korvelan::tr("Nueva"), 14, QFont::Bold);
        fresh->setObjectName(QStringLiteral("incident-card-new"));
        fresh->setWordWrap(false);
        fresh->setStyleSheet(theme::withColours(QStringLiteral("color: {primary};")));
        top->addWidget(fresh);
    }
    column->addLayout(top);
    const QString driver = incidents::text(incident, "driver_name");
    const QString plate = incidents::text(incident, "plate");
    column->addWidget(textLine((driver.isEmpty() ? korvelan::tr("Conductor") : driver) + QStringLiteral(" · ") +
                                   (plate.isEmpty() ? korvelan::tr("Sin matrícula") : plate),
                               14, QFont::Medium));
    column->addWidget(textLine(korvelan::tr("Viaje {0}", {incidents::text(incident, "trip_reference")}), 14));
    // A trip without route text shows no route line, not a bare arrow.
    const QString origin = incidents::text(incident, "origin");
    const QString destination = incidents::text(incident, "destination");
    // One end of the route is enough for the line. Text of spaces alone counts as missing, but the
    // line shows the fields untrimmed.
    if (!origin.trimmed().isEmpty() || !destination.trimmed().isEmpty()) {
        QLabel* route = clippedLine(origin + QStringLiteral(" → ") + destination, 2);
        route->setObjectName(QStringLiteral("incident-card-route"));
        column->addWidget(route);
    }
    column->addWidget(clippedLine(incidents::text(incident, "details"), 2));
    auto* bottom = new QHBoxLayout;
    QLabel* time = textLine(QString(), 12);
    const Json* created = jsonMember(incident, "created_at");
    time->setText(incidents::incidentTime(created ? *created : Json()));
    incidents::setMuted(time);
    bottom->addWidget(time, 1);
    auto* chevron = new QLabel;
    chevron->setPixmap(openChevronIcon().pixmap(18, 18));
    bottom->addWidget(chevron);
    column->addLayout(bottom);
    QPointer<IncidentCenterPage> self(this);
    // The callback owns a copy of the incident, and open() takes another by value, because a poll
    // may replace _incidents, and with it this card, while the detail page is open.
    auto* result = new TappableCard(box, [self, incident] {
        if (self) launch(self->open(incident));
    });
    result->setObjectName(QStringLiteral("incident-card-") + incidents::idText(incident));
    result->setAccessibleName(incidents::incidentLabel(incident));
    return result;
}

// Places the wanted rows in their order, then lets finish() deal with those not placed this time.
// Each path that changes the incidents, the search, the segment or the language comes through
// here, so render() at the end always sees the new _rows.
void IncidentCenterPage::rebuildList() {
    _rows = visibleIncidents(_incidents, _showAll, _searchText);
    // Kept cards stand for the rows as they were drawn; only a changed
    // incident is drawn again, and the search hides and shows the rest.
    for (const IncidentListRow& row : _rows) {
        if (row.header) {
            // A header has no record to compare, and its text is its key, so another language
            // gives another key. The maker owns its copy of the text because _rows is replaced at
            // the next rebuild.
            _kept->place(QStringLiteral("header-") + *row.header, std::nullopt, [text = *row.header] {
                QLabel* header = textLine(text, 12, QFont::Bold);
                header->setObjectName(QStringLiteral("incident-center-header"));
                QFont font = header->font();
                font.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
                header->setFont(font);
                incidents::setMuted(header);
                header->setContentsMargins(4, 8, 0, 0);
                return header;
            });
        }
        const Json& incident = _incidents[static_cast<std::size_t>(row.index)];
        // The maker holds the record's address instead of a copy; that address lasts only until
        // showIncidents() puts a new vector in _incidents.
        _kept->place(QStringLiteral("incident-card-") + incidents::idText(incident), incident,
                     [this, record = &incident] { return card(*record); });
    }
    // The keys of all loaded incidents, filtered out or not. They let finish() tell a card that is
    // only hidden by the search or the segment from one whose incident has left the list.
    QSet<QString> known;
    known.reserve(static_cast<qsizetype>(_incidents.size()));
    for (const Json& incident : _incidents)
        known.insert(QStringLiteral("incident-card-") + incidents::idText(incident));
    _kept->finish([&known](const QString& key) { return known.contains(key); });
    render();
}

// A call during a running load returns at once and is not queued. After the wait the page may be
// gone, so self is tested before any member is touched. A failure keeps the incidents loaded
// before and shows the error with them.
QCoro::Task<> IncidentCenterPage::load() {
    if (_inFlight) co_return;
    _inFlight = true;
    ++_loadCount;
    QPointer<IncidentCenterPage> self(this);
    try {
        QCoro::Task<KorvelanApi::SharedJson> reading = _scope(_in.api->getSharedList(QStringLiteral("/incidents")));
        KorvelanApi::SharedJson reply = co_await std::move(reading);
        if (!self) co_return;
        _inFlight = false;
        showRead(std::move(reply));
        co_return;
    } catch (const std::exception& failure) {
        if (!self) co_return;
        _error = peopleErrorText(failure);
    }
    _inFlight = false;
    // A failed first load also ends the first-load state, so the progress bar gives way to the
    // error.
    _firstLoad = false;
    rebuildList();
}

void IncidentCenterPage::showRead(std::shared_ptr<const Json> reply) {
    if (!reply) return;
    // Compares addresses, not contents. This works because _shownRead keeps the shown value alive,
    // so its address cannot be reused for another. During the first load or after an error the
    // reply is taken anyway, since the progress bar or the error has to go.
    if (reply == _shownRead && !_firstLoad && !_error) return;
    showIncidents(*reply);
    // Stored after showIncidents(), which clears _shownRead.
    _shownRead = std::move(reply);
}

void IncidentCenterPage::showIncidents(const Json& reply) {
    // A list passed in directly has no shared read behind it; a pointer left from before would
    // make showRead() skip a reply that is no longer the one shown.
    _shownRead.reset();
    const auto take = [this](const Json& entry) {
        // The shell passes the trip's id as text; the service may send a number.
        return entry.is_object() && (!_tripId || incidents::tripIdText(entry) == *_tripId);
    };
    if (!_firstLoad && !_error && sameRecords(reply, _incidents, take)) return;
    // A record that stands as it was, in its place, is taken over, not
    // copied: a poll that changed one incident copies that one.
    std::vector<Json> loaded;
    loaded.reserve(_incidents.size());
    for (const Json& entry : reply) {
        if (!take(entry)) continue;
        // Counts the entries taken so far, so skipped ones do not shift the comparison. If A, B, C
        // becomes A, a changed B, C, then A and C are moved and B is copied; if a new entry comes
        // first, no place matches and all are copied. The position only grows, so a moved-from
        // record is not looked at again.
        const std::size_t at = loaded.size();
        if (at < _incidents.size() && _incidents[at] == entry) loaded.push_back(std::move(_incidents[at]));
        else loaded.push_back(entry);
    }
    _incidents = std::move(loaded);
    _error.reset();
    _firstLoad = false;
    rebuildList();
}

// Passes only the id, so the detail page reads the incident itself. The reload afterwards picks up
// what was done there; if a poll is already running, that load() returns at once. Without a
// navigator nothing happens.
QCoro::Task<> IncidentCenterPage::open(Json incident) {
    if (!_in.navigator) co_return;
    auto* page = new IncidentDetailPage(_in, incidents::idText(incident));
    QCoro::Task<> closing = _scope(pushUntilClosed(_in.navigator, page));
    co_await std::move(closing);
    QCoro::Task<> loading = load();
    co_await std::move(loading);
}

}  // namespace korvelan
