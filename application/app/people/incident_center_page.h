#pragma once
// IncidentCenterPage: the incidents the service lists for the viewer (the
// company's for traffic, one's own for a driver), optionally of one trip,
// searched, with or without the resolved ones, grouped by priority. Reloads
// every 5 s while on top and in the foreground, at once on a return to the
// foreground and after a detail page it opened has closed; one load at a
// time.
#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "application/app/people/incident_pages.h"
#include "application/core/json_value.h"
#include "platform/async/page_scope.h"
#include "platform/time/clock.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace korvelan {

class KeptRows;
class PolledListHead;

// One line of the shown list: an incident of the loaded list, with the
// header that stands before it, if any.
struct IncidentListRow {
    int index = 0;
    std::optional<QString> header;
};

// The list shown for the loaded incidents: resolved ones only when `showAll`,
// those matching `search` (as typed, lower-cased), sorted, with headers at
// every change of priority and before the first resolved one.
std::vector<IncidentListRow> visibleIncidents(const std::vector<Json>& loaded, bool showAll, const QString& search);

class IncidentCenterPage : public QWidget {
    Q_OBJECT
public:
    static constexpr Duration kPollPeriod = std::chrono::seconds(5);

    IncidentCenterPage(IncidentPageInputs inputs, std::optional<QString> tripId, QWidget* parent = nullptr);
    ~IncidentCenterPage() override;

    QCoro::Task<> load();
    // Shows a list read from the service, as a load does.
    void showIncidents(const Json& reply);
    // The same, for a read the client hands over: the very value shown last
    // (the same bytes read again) changes nothing and is not compared.
    void showRead(std::shared_ptr<const Json> reply);
    // Pushes the detail page and reloads once it has closed.
    QCoro::Task<> open(Json incident);

    void setShowAll(bool showAll);
    void setSearch(const QString& text);

    const std::vector<Json>& incidents() const { return _incidents; }
    const std::vector<IncidentListRow>& rows() const { return _rows; }
    bool firstLoad() const { return _firstLoad; }
    bool loading() const { return _inFlight; }
    int loadCount() const { return _loadCount; }
    const std::optional<QString>& errorText() const { return _error; }
    QString summaryText() const;

    QLineEdit* searchField() const { return _search; }
    QPushButton* openSegment() const { return _openSegment; }
    QPushButton* allSegment() const { return _allSegment; }
    QWidget* cardOf(const QString& id) const;

private:
    void retranslate();
    void render();
    void rebuildList();
    QWidget* card(const Json& incident);

    IncidentPageInputs _in;
    std::optional<QString> _tripId;
    std::vector<Json> _incidents;
    std::vector<IncidentListRow> _rows;
    // The read the list was last taken from, when the client handed it over.
    std::shared_ptr<const Json> _shownRead;
    bool _firstLoad = true;
    bool _inFlight = false;
    bool _showAll = false;
    int _loadCount = 0;
    QString _searchText;
    std::optional<QString> _error;

    QLabel* _title = nullptr;
    QLabel* _summary = nullptr;
    QLineEdit* _search = nullptr;
    QPushButton* _openSegment = nullptr;
    QPushButton* _allSegment = nullptr;
    QProgressBar* _progress = nullptr;
    QLabel* _errorLabel = nullptr;
    QWidget* _empty = nullptr;
    QLabel* _emptyText = nullptr;
    QScrollArea* _scroll = nullptr;
    QWidget* _listBox = nullptr;
    QVBoxLayout* _list = nullptr;
    std::unique_ptr<KeptRows> _kept;
    std::unique_ptr<PolledListHead> _head;
    PageScope _scope;  // last: it ends first
};

}  // namespace korvelan
