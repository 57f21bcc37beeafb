#pragma once
// TrafficArchivePage: every trip one traffic member assigned, on all dates,
// newest first, with an optional filter on one local date. Cards are built as
// they scroll into view, and only a built card asks for its trip's stops (and
// the recorded vehicle of a finished trip); what a card loaded is kept by trip
// id across reloads. The page loads when it opens, on "Actualizar" (F5) and
// after a trip or documents page it opened is closed; the load that ends
// last wins.
#include <QCoroTask>
#include <QDate>
#include <QPointer>
#include <QWidget>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/app/workdays/assigned_trips.h"
#include "platform/async/page_scope.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace korvelan {

class KorvelanApi;
class LazySectionList;
class Navigator;
class SoftCard;

// The shown trips: those on `date` (local) when one is given, sorted by
// `scheduled_at` as text, newest first; a trip without one comes last.
std::vector<const Json*> archiveShown(const std::vector<Json>& trips, std::optional<QDate> date);

// The driver a card names: the assigned member, with the recorded vehicle's
// driver and plate where it has them; empty without an assigned member.
Json archiveDriverView(const Json& trip, const Json& member, const std::optional<Json>& recordedVehicle);

// The two stops a card shows before (or without) its trip's own.
Json archiveFallbackStops(const Json& trip);

struct ArchiveEnvironment {
    DayPicker pickDay;  // the calendar when none
};

class TrafficArchivePage : public QWidget {
    Q_OBJECT
public:
    // What a card loaded, by trip id.
    struct CardData {
        std::optional<Json> stops;
        std::optional<Json> recordedVehicle;
        bool requested = false;
    };

    TrafficArchivePage(KorvelanApi& api, TripOpener openTrip, TripOpener openDocuments, bool showDocuments,
                       QString memberId, Navigator* navigator, ArchiveEnvironment environment = {},
                       QWidget* parent = nullptr);
    ~TrafficArchivePage() override;

    QCoro::Task<> reload();
    QCoro::Task<> pickDate();
    void setSelectedDate(std::optional<QDate> date);
    // Awaits `callback` with the trip, then reloads while the page is shown.
    QCoro::Task<> tripAction(Json trip, TripOpener callback);

    const std::vector<Json>& trips() const { return _trips; }
    bool loading() const { return _loading; }
    const std::optional<QString>& errorText() const { return _error; }
    std::optional<QDate> selectedDate() const { return _selectedDate; }
    LazySectionList* list() const { return _list; }
    const CardData* cardData(const std::string& tripId) const;

private:
    void render();
    QWidget* buildCard(int index);
    void fillCard(SoftCard* card, const Json& trip, int position);
    QCoro::Task<> loadCardData(std::string tripId, Json trip);
    void refreshCard(const std::string& tripId);

    KorvelanApi& _api;
    TripOpener _openTrip;
    TripOpener _openDocuments;
    bool _showDocuments;
    QString _memberId;
    QPointer<Navigator> _navigator;
    DayPicker _pickDay;

    std::vector<Json> _trips;
    std::map<std::string, Json> _members;
    bool _loading = true;
    std::optional<QString> _error;
    std::optional<QDate> _selectedDate;
    std::vector<const Json*> _shown;
    std::map<std::string, CardData> _cardData;
    // The built card of each trip id, with its place in the list.
    std::map<std::string, std::pair<QPointer<SoftCard>, int>> _cards;

    QLabel* _title;
    QPushButton* _pick;
    QPushButton* _allDates;
    QLabel* _dateLabel;
    QProgressBar* _progress;
    QLabel* _errorLabel;
    QWidget* _empty;
    QLabel* _emptyText;
    LazySectionList* _list;
    PageScope _scope;  // last: it ends first
};

}  // namespace korvelan
