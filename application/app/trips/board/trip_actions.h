#pragma once
// TripActions: how the signed-in shell opens a trip and runs the actions on
// it. A trip with stops opens on its stops page; one without stops on the
// trip action sheet, whose entries run here after the sheet has closed, so
// that an action outlives the sheet. One activation sends one request: while
// an action runs for a trip, another one for the same trip does nothing.
//
// A contractor closes an open trip by uploading the chosen delivery notes in
// order and then closing it. A note the service has already accepted for the
// trip (known by the SHA-256 of its bytes) is not sent again when the close
// is retried after a failure; the record is dropped once the close succeeds.
#include <QByteArray>
#include <QCoroTask>
#include <QDialog>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "application/app/trips/albaran_selection.h"
#include "application/app/trips/board/trip_action_sheet.h"
#include "application/app/trips/detail/trip_stops_controller.h"
#include "application/core/json_value.h"
#include "platform/async/page_scope.h"

class QWidget;

namespace korvelan {

class KorvelanApi;
class Navigator;

// The pages a trip action opens; other areas of the client build them.
enum class TripPage { Stops, DeliveryNotes, CartaDePorte, Invoice, Planner, IncidentReport, TripIncidents };

struct TripPageRequest {
    TripPage page = TripPage::Stops;
    Json trip = Json::object();
    QString role;
    bool traffic = false;
    bool contractor = false;
    // Stops page: the stops read while opening, when the trip carried none.
    std::optional<Json> initialStops;
};

// Opens a page and resumes when it is closed, with its answer: null when it
// gave none, the saved trip of the planner, true from a sent incident report.
using TripPageOpener = std::function<QCoro::Task<Json>(TripPageRequest)>;

// The trip pages that areas above the trips build: the delivery notes, the
// consignment note, a new incident and a trip's incidents.
struct TripPageOpeners {
    TripPageOpener deliveryNotes;
    TripPageOpener consignmentNote;
    TripPageOpener incidentReport;
    TripPageOpener tripIncidents;
};

// `api`, `navigator` and every page opener are required: the constructor
// refuses a context without one, so that no action ends on a blank page.
struct TripActionsContext {
    KorvelanApi* api = nullptr;
    // The sheets and dialogs open over it; the pages go on the navigator.
    QPointer<QWidget> host;
    QPointer<Navigator> navigator;
    std::function<QString()> role;
    std::function<bool()> traffic;
    // The shell is still part of the screen.
    std::function<bool()> shown;
    std::function<QCoro::Task<>()> refresh;
    std::function<QCoro::Task<>()> refreshIncidentBadge;
    std::function<void(const QString&)> showError;
    std::function<void(const QString&)> goSection;
    // Opens every page instead of the openers below, for a host that shows
    // them itself; `pages` may then stay empty.
    TripPageOpener openPage;
    // Pushes a trip's schedule report and resumes when it is closed; the
    // detail page offers no schedule when this is empty.
    std::function<QCoro::Task<>(QString tripId)> openSchedule;
    TripPageOpeners pages;
    // The delivery-note chooser; selectTripAlbarans when empty.
    std::function<QCoro::Task<QList<TripAlbaran>>(QWidget*)> chooseAlbarans;
    // The sheet's cargo-cancellation and trailer controls; the sheet has none
    // when this is empty. `onChanged` is awaited after a change.
    std::function<QWidget*(const Json& trip, std::function<QCoro::Task<>()> onChanged)> cargoControls;
    // The page of a trip's automatic arrivals and exits; the detail page
    // offers none when this is empty.
    std::function<void(const QString& tripId)> openZoneEvents;
};

class TripActions : public QObject {
    Q_OBJECT
public:
    // Throws std::invalid_argument when `context` lacks the api, the
    // navigator or a page opener.
    explicit TripActions(TripActionsContext context, QObject* parent = nullptr);
    ~TripActions() override;

    QCoro::Task<> openTrip(Json trip);
    QCoro::Task<> cancelTrip(QString tripId);
    QCoro::Task<> closeTrip(QString tripId);
    QCoro::Task<> finishUnload(QString tripId);
    QCoro::Task<> showTripAlbaran(Json trip);
    QCoro::Task<> openDeCA(Json trip);
    QCoro::Task<> openInvoice(Json trip);
    QCoro::Task<> editAssignedJourney(Json trip);
    QCoro::Task<> reportIncident(Json trip);
    // The incidents of one trip, for traffic.
    QCoro::Task<> showTripIncidents(Json trip);
    // One's own trip: a sheet that reports an incident or lists the trip's
    // incidents (`unseen` of them not seen yet); completes after the chosen one.
    QCoro::Task<> ownTripIncidents(Json trip, int unseen);
    // A new trip for a driver: a sheet asks for the automatic or the manual
    // way, then the automatic-trip page or the planner opens for the driver.
    QCoro::Task<> createTrip(QString memberId);
    QCoro::Task<> automaticTrip(QString memberId);

    // What is open now, for the screen's tests.
    TripActionSheet* sheet() const { return _sheet; }
    QDialog* cancelDialog() const { return _cancelDialog; }
    QDialog* createSheet() const { return _createSheet; }
    // The open sheet of ownTripIncidents.
    QDialog* choiceSheet() const { return _choiceSheet; }
    // An action (or an opening) runs for the trip.
    bool busy(const QString& tripId) const { return _busy->count(tripId) > 0; }
    // The SHA-256 of the notes the service accepted for a trip not yet closed.
    std::set<QByteArray> acceptedNotes(const QString& tripId) const;

    static QByteArray noteDigest(const QByteArray& bytes);

private:
    QCoro::Task<> showSheet(Json trip);
    QCoro::Task<> runEntry(Json trip, int entry);
    QCoro::Task<> closeAndRefresh(QPointer<TripActionSheet> sheet);
    QCoro::Task<Json> openPage(TripPageRequest request);
    // What the trip's detail page is handed: this object's actions on it.
    TripStopsArgs stopsArgs(const TripPageRequest& request);
    // The closing itself, with the trip already marked busy.
    QCoro::Task<> sendClose(QString tripId, QList<TripAlbaran> notes);
    QCoro::Task<std::optional<QString>> askCancelReason();
    // "automatic", "manual", or nothing when the sheet was dismissed.
    QCoro::Task<std::optional<QString>> askTripKind();
    // A bottom sheet of buttons; the chosen one's value, or nothing.
    struct SheetChoice {
        QString name;
        QString text;
        QString line;  // a second line under the text, when not empty
        QString value;
    };
    QCoro::Task<std::optional<QString>> askChoice(QString name, QString heading, std::vector<SheetChoice> choices);
    // Refreshes the shell and confirms a saved trip with `message`.
    QCoro::Task<> confirmSaved(Json saved, QString message);
    TripPageRequest requestFor(TripPage page, const Json& trip) const;
    bool shown() const;
    QString role() const;
    bool traffic() const;
    void showFailure(const std::exception& error);

    TripActionsContext _context;
    // Shared with the guards of running actions, which may outlive this.
    std::shared_ptr<std::set<QString>> _busy = std::make_shared<std::set<QString>>();
    std::map<QString, std::set<QByteArray>> _accepted;
    QPointer<TripActionSheet> _sheet;
    QPointer<QDialog> _cancelDialog;
    QPointer<QDialog> _createSheet;
    QPointer<QDialog> _choiceSheet;
    PageScope _scope;  // last: it ends first
};

}  // namespace korvelan
