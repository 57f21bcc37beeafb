#pragma once
// The state of the trip planner and everything the form does with it,
// without a display: the starting values of each mode, the driver list and
// the stored plan, the editing actions, the checks, the save and the
// road-distance estimate. TripPlannerPage draws it and calls it; tests drive
// it directly.
#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "application/core/json_value.h"
#include "platform/async/page_scope.h"
#include "platform/time/clock.h"

namespace korvelan {

class KorvelanApi;

// What the opener passes; the mode follows from it.
struct TripPlannerArgs {
    std::optional<Json> emptyTrailer;
    bool autonomous = false;
    std::optional<Json> autonomousTrip;
    std::optional<QString> assignedMemberId;
    std::optional<Json> trip;
    std::optional<Json> candidate;
};

enum class TripPlannerMode { Create, Edit, Dispatch, Autonomous, CandidateReview };

// One editable stop. Cards of the form hold it by pointer, so a card stays
// on its own stop whatever happens to the others.
struct StopDraft {
    std::optional<QString> id;
    bool progressed = false;
    bool appointmentSet = true;
    QString kind;
    QDateTime appointment;
    std::optional<double> lat;
    std::optional<double> lng;
    std::optional<QString> resolvedAddress;
    QString address;
    QString businessName;
    QString businessTaxId;
    QString reference;
    QString dock;
    QString notes;
    QString warehousePhone;

    // Coordinates count only for the address text they were picked for.
    bool coordinatesValid() const { return lat && lng && resolvedAddress && *resolvedAddress == address; }
};

using StopDraftPtr = std::shared_ptr<StopDraft>;

// The inputs of the form that a check can blame.
enum class PlannerField {
    TrailerLoaded,
    Driver,
    Price,
    Distance,
    Publication,
    Reference,
    ExtraReference,
    StopKind,
    StopBusiness,
    StopAddress,
    StopAppointment,
};

// One failed check, at its input: `index` is the stop or the additional
// reference it concerns (-1 for the trip's own inputs).
struct PlannerFieldError {
    PlannerField field;
    int index = -1;
    QString text;
    bool operator==(const PlannerFieldError&) const = default;
};

class TripPlannerController : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxStops = 30;
    static constexpr int kMaxAdditionalReferences = 30;
    static constexpr int kMaxReferenceLength = 80;

    // Asked before a stored stop is removed, with the stop's label.
    using ConfirmRemoval = std::function<QCoro::Task<bool>(QString label)>;

    TripPlannerController(KorvelanApi& api, TripPlannerArgs args, Clock& clock = systemClock(),
                          QObject* parent = nullptr);
    ~TripPlannerController() override;

    // Starts the reads the mode needs (drivers, the stored plan).
    void start();

    const TripPlannerArgs& args() const { return _args; }
    TripPlannerMode mode() const;
    QString title() const;
    QString mainButtonLabel() const;
    bool supportsCargoWeight() const;
    bool activeEdit() const;

    // --- The form ---------------------------------------------------------
    QString reference;
    QStringList additionalReferences;
    QString trailerPlate;
    QString cargoWeightText;
    std::optional<QString> cargoWeightError;
    QString priceText;
    QString distanceText;
    bool estimating = false;
    bool distanceFromEstimate = false;
    std::optional<QString> estimatedRouteSignature;
    bool schedulePublication = false;
    std::optional<QDateTime> publicationTime;
    std::vector<StopDraftPtr> stops;
    QStringList removedStopIds;
    std::vector<Json> drivers;
    std::optional<QString> selectedMemberId;
    std::optional<QString> errorText;
    bool trailerLoadedConfirmed = false;
    bool saving = false;
    bool loadingDrivers = true;
    bool loadingPlan = false;
    bool planLoadFailed = false;

    // --- Reads --------------------------------------------------------------
    QCoro::Task<> loadDrivers();
    QCoro::Task<> loadExistingPlan();
    // The drafts of a stop list as the service sends it, in `order` order;
    // an empty list keeps the trip's own places. Throws KorvelanApiException
    // when a stop has no whole-number order.
    void applyStoredStops(const Json& list);

    // --- Editing --------------------------------------------------------------
    bool canAddReference() const;
    void addReference();
    void removeReference(int index);
    // The key of the additional reference at `index`, its own while it
    // stays: one removed before it does not hand it its neighbour's.
    QString referenceKey(int index);
    bool canAddStop() const { return static_cast<int>(stops.size()) < kMaxStops; }
    void addStop();
    // Whether the form offers a remove button for the stop.
    bool canRemove(const StopDraftPtr& draft) const;
    // Asks first for a stored stop (through `confirmRemoval`).
    QCoro::Task<> removeStop(StopDraftPtr draft);
    ConfirmRemoval confirmRemoval;
    // Whether the kind of the stop may be changed.
    bool kindEditable(const StopDraftPtr& draft) const;
    void setAppointment(const StopDraftPtr& draft, const QDateTime& local);
    void businessPicked(const StopDraftPtr& draft, const Json& business);
    void businessReleased(const StopDraftPtr& draft, const Json& business);
    void addressPicked(const StopDraftPtr& draft, const Json& suggestion);
    void setDistanceText(const QString& text);
    void setCargoWeightText(const QString& text);
    // The figure per kilometre shown under the price, when there is one.
    std::optional<QString> pricePerKm() const;
    int positionOf(const StopDraft* draft) const;

    // --- Checks, save and estimate -------------------------------------------
    std::optional<QString> validate() const;
    // Every failed check, each at its input, in the order of validate (whose
    // message is the first); one error per input.
    std::vector<PlannerFieldError> fieldErrors() const;
    // What the form shows at its inputs: every failed check once a save was
    // refused (following later edits), and a price that is no price as soon
    // as it is typed.
    std::vector<PlannerFieldError> shownFieldErrors() const;
    bool checksShown = false;
    QString routeSignature() const;
    Json plan() const;
    // The body of the save request of the mode.
    Json requestBody() const;
    QCoro::Task<> submit();
    QCoro::Task<> calculateKm();

    // "now", as the form reads it.
    QDateTime now() const;

signals:
    // Any change of the state: the page redraws.
    void changed();
    // The list of drafts was replaced, grew or shrank.
    void stopsChanged();
    // A save was refused by the form's own checks (the weight's included):
    // bring the first failing input into view and focus it.
    void checksFailed();
    // The save succeeded: the page closes with the reply.
    void saved(const korvelan::Json& reply);

private:
    StopDraftPtr defaultDraft(const QString& kind, int hour) const;
    StopDraftPtr draftFromStop(const Json& stop) const;
    std::pair<QByteArray, QString> saveRequest() const;
    QString failureText(const std::exception& error) const;
    // Keys as many as the additional references, made for those the list
    // gained by being set whole.
    void keyReferences();

    KorvelanApi& _api;
    TripPlannerArgs _args;
    Clock& _clock;
    PageScope _scope;
    // The keys of the additional references, in their order.
    std::vector<quint64> _referenceKeys;
    quint64 _referencesKeyed = 0;
};

}  // namespace korvelan
