/*
 * Backs the trip planning form: it fills the form from whatever it was opened with, checks the
 * input, and builds and sends the save request. The constructor sets the starting values without
 * any request, and start() then launches the reads of drivers and stored stops. The loading,
 * saving and failure flags those tasks set are what submit() looks at before it lets a save
 * through. Edits go into the shared stop drafts and public text fields, and the changed and
 * stopsChanged signals tell the view to read them again. One set of arguments gives the mode,
 * which decides the checks, the body and the route of the save. A route estimate is tied to the
 * stops it was made for through a text signature, so a later change of route is noticed.
 */
#include "application/app/trips/planner/trip_planner_controller.h"

#include <QTimeZone>
#include <algorithm>
#include <cmath>

#include "application/api/api_path.h"
#include "application/api/korvelan_api.h"
#include "application/api/korvelan_api_exception.h"
#include "application/app/trips/planner/planner_values.h"
#include "application/components/api_error_text.h"
#include "application/i18n/tr.h"
#include "application/records/member.h"
#include "application/records/price_text.h"
#include "application/records/record_values.h"
#include "application/records/trip.h"
#include "platform/async/launch.h"

namespace korvelan {

namespace {

// Written for a value that is absent in the route signature.
const QString kAbsent = QStringLiteral("\u2400");

QString textOf(const Json& object, std::string_view key) { return qText(readText(object, key)); }

// Gives no value for a missing member, a non-number such as "40.5" in quotes, or a number that is
// not finite, so a bad coordinate reads the same as none.
std::optional<double> coordinateOf(const Json& object, std::string_view key) {
    const Json* value = jsonMember(object, key);
    if (!value || !value->is_number()) return std::nullopt;
    const double number = value->get<double>();
    return std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
}

// A stop's place in the trip: a whole number, also when written as 1.0.
std::optional<std::int64_t> wholeOrder(const Json& stop) {
    const Json* value = jsonMember(stop, "order");
    if (!value) return std::nullopt;
    if (value->is_number_integer()) return value->get<std::int64_t>();
    if (value->is_number_float()) {
        const double number = value->get<double>();
        // Accepts 3.0 as 3 and refuses 2.5. The bound stays below 2^53 (about 9.007e15), up to
        // which a double holds whole numbers exactly, so the cast neither overflows nor lands on a
        // neighbour.
        if (std::isfinite(number) && std::trunc(number) == number && std::abs(number) < 9.0e15) {
            return static_cast<std::int64_t>(number);
        }
    }
    return std::nullopt;
}

// Blank input becomes null and other text goes out trimmed: "  A1 " is sent as "A1", "   " as
// null.
Json textOrNull(const QString& text) {
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? Json(nullptr) : Json(stdText(trimmed));
}

// The marker keeps an absent text apart from an empty one; with an empty string for both, two
// different routes could give the same signature.
QString signaturePart(const std::optional<QString>& text) { return text ? *text : kAbsent; }
QString signaturePart(const std::optional<double>& number) {
    // Seventeen significant digits are enough to tell any two different doubles apart, so even the
    // smallest move of a coordinate changes the signature.
    return number ? QString::number(*number, 'g', 17) : kAbsent;
}

}  // namespace

// The steps run from general to specific and later ones overwrite earlier ones: an empty trailer's
// plate replaces the trip's, a candidate's reference replaces the trip's, and the offer step comes
// last so that no driver survives it. Keep the order when adding a source.
TripPlannerController::TripPlannerController(KorvelanApi& api, TripPlannerArgs args, Clock& clock, QObject* parent)
    : QObject(parent), _api(api), _args(std::move(args)), _clock(clock) {
    // 1. A load in the morning and an unload at noon of the day after.
    stops = {defaultDraft(QStringLiteral("load"), 8), defaultDraft(QStringLiteral("unload"), 12)};
    // 2. The trip's plate and weight.
    if (_args.trip) {
        trailerPlate = qText(records::trip::trailerPlate(*_args.trip));
        cargoWeightText = planner::tripCargoWeightText(jsonMember(*_args.trip, "cargo_weight_kg"));
    }
    // 3. The driver to start with.
    if (_args.assignedMemberId) {
        // A member passed in by the caller wins over the one stored on the trip; an empty stored
        // id leaves the selection unset.
        selectedMemberId = _args.assignedMemberId;
    } else if (_args.trip) {
        const std::string assigned = records::trip::assignedMemberId(*_args.trip);
        if (!assigned.empty()) selectedMemberId = qText(assigned);
    }
    // 4. The references of the trip; its stops load next.
    if (_args.trip) {
        // Set here, before start() runs, so that submit() refuses to save the default stops over
        // the trip's own ones while these are still unread.
        loadingPlan = true;
        reference = textOf(*_args.trip, "reference");
        const Json& list = readList(*_args.trip, "references");
        // Entry 0 is skipped because the main reference has its own field: a list of A, B, C adds
        // B and C here. An empty or one-entry list adds nothing.
        for (std::size_t i = 1; i < list.size(); ++i) additionalReferences << qText(jsonText(list[i]));
    }
    // 5. The dock the loaded trailer waits at.
    if (_args.emptyTrailer) {
        const Json& trailer = *_args.emptyTrailer;
        trailerPlate = textOf(trailer, "trailer_plate");
        QString company = textOf(trailer, "dock_company_name");
        // The parking name stands in when the dock has no company name.
        if (company.isEmpty()) company = textOf(trailer, "parking_name");
        stops.front()->businessName = company;
        stops.front()->address = textOf(trailer, "parking_address");
        stops.front()->dock = textOf(trailer, "dock");
        // The current time is a starting value for the picker. With appointmentSet false,
        // fieldErrors() keeps asking for the date until setAppointment() is called for the stop.
        for (const StopDraftPtr& draft : stops) {
            draft->appointmentSet = false;
            draft->appointment = now();
        }
    }
    // 6. What was read from a load order.
    if (_args.candidate) {
        const Json& candidate = *_args.candidate;
        reference = textOf(candidate, "reference");
        const Json* weight = jsonMember(candidate, "cargo_weight_kg");
        // The weight in the document fields is used when the candidate's own weight is missing or
        // null. A weight that is present but does not read is not replaced by it.
        if ((!weight || weight->is_null()) && readMap(candidate, "document_fields").is_object()) {
            weight = jsonMember(readMap(candidate, "document_fields"), "cargo_weight_kg");
        }
        cargoWeightText = planner::tripCargoWeightText(weight);
        const std::vector<const Json*> read = records::readObjects(candidate, "stops");
        // With fewer than two stops read, the two default drafts stay. Other methods index the
        // first and last stop without a check, so the list must not drop below two.
        if (read.size() >= 2) {
            std::vector<StopDraftPtr> drafts;
            for (const Json* stop : read) {
                // These drafts carry neither an id nor coordinates: plan() sends them as new
                // stops, and the user has to pick the addresses before a distance can be
                // calculated.
                auto draft = std::make_shared<StopDraft>();
                draft->kind = textOf(*stop, "kind");
                if (draft->kind.isEmpty()) draft->kind = QStringLiteral("unload");
                // A full date and time is taken as the appointment. A date alone fills in the day
                // but still counts as not chosen, since the hour is unknown; with neither, the
                // picker starts at the current time.
                if (auto at = planner::localTime(jsonMember(*stop, "appointment_at"))) {
                    draft->appointment = *at;
                } else if (auto day = planner::localTime(jsonMember(*stop, "appointment_date"))) {
                    draft->appointment = *day;
                    draft->appointmentSet = false;
                } else {
                    draft->appointment = now();
                    draft->appointmentSet = false;
                }
                draft->address = textOf(*stop, "place");
                draft->businessName = textOf(*stop, "business_name");
                draft->businessTaxId = textOf(*stop, "business_tax_id");
                draft->reference = textOf(*stop, "reference");
                draft->dock = textOf(*stop, "dock");
                draft->notes = textOf(*stop, "notes");
                draft->warehousePhone = textOf(*stop, "warehouse_phone");
                drafts.push_back(std::move(draft));
            }
            stops = std::move(drafts);
        }
    }
    // 7. The offer being edited.
    if (_args.autonomousTrip) {
        const Json& offer = *_args.autonomousTrip;
        // A price or distance that does not read leaves its field empty for
        // the user to give: never a 0, or a text never typed, that the save
        // would publish.
        const std::optional<std::int64_t> cents = records::readCents(offer, "price_cents");
        priceText = cents ? records::euroText(*cents) : QString();
        distanceText = planner::serviceDistanceText(jsonMember(offer, "distance_km"));
        publicationTime = planner::localTime(jsonMember(offer, "publish_at"));
        // A publication time already past stays in publicationTime but leaves scheduling off, so
        // requestBody() sends publish_at as null for it.
        schedulePublication = publicationTime && *publicationTime > now();
    }
    // 8. Offers to carriers have no driver.
    if (_args.autonomous) {
        // start() does not launch loadDrivers() for offers, and that task is what clears
        // loadingDrivers elsewhere. Without clearing it here a set flag would make submit() return
        // early each time.
        selectedMemberId.reset();
        loadingDrivers = false;
    }
}

TripPlannerController::~TripPlannerController() = default;

// The two reads run independently and may finish in either order; each clears its own loading
// flag.
void TripPlannerController::start() {
    if (!_args.autonomous) launch(loadDrivers());
    if (_args.trip) launch(loadExistingPlan());
}

// Reads the injected clock instead of the system one, so the defaults and the check for a future
// publication follow whatever clock was passed in. The result is in the system's time zone.
QDateTime TripPlannerController::now() const {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(_clock.now().time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::systemTimeZone());
}

StopDraftPtr TripPlannerController::defaultDraft(const QString& kind, int hour) const {
    auto draft = std::make_shared<StopDraft>();
    draft->kind = kind;
    // The day is the one 24 hours from now and the hour is given: at 15:20 on 10 March, hour 8
    // gives 08:00 on 11 March.
    const QDate day = now().addSecs(24 * 3600).date();
    draft->appointment = QDateTime(day, QTime(hour, 0), QTimeZone::systemTimeZone());
    return draft;
}

// The order of the tests is the precedence when several arguments are given: an offer wins over an
// empty trailer, that over a candidate, and that over a trip.
TripPlannerMode TripPlannerController::mode() const {
    if (_args.autonomous) return TripPlannerMode::Autonomous;
    if (_args.emptyTrailer) return TripPlannerMode::Dispatch;
    if (_args.candidate) return TripPlannerMode::CandidateReview;
    if (_args.trip) return TripPlannerMode::Edit;
    return TripPlannerMode::Create;
}

QString TripPlannerController::title() const {
    switch (mode()) {
    case TripPlannerMode::Edit:
        return korvelan::tr("Editar viaje asignado");
    case TripPlannerMode::Autonomous:
        return _args.autonomousTrip ? korvelan::tr("Editar viaje autónomo") : korvelan::tr("Añadir viaje autónomo");
    default:
        return korvelan::tr("Programar viaje");
    }
}

QString TripPlannerController::mainButtonLabel() const {
    if (mode() == TripPlannerMode::Autonomous) {
        if (saving) return korvelan::tr("Guardando…");
        return schedulePublication ? korvelan::tr("Guardar y programar") : korvelan::tr("Guardar y publicar");
    }
    // Loading is tested before saving, so a plan still being read shows as such.
    if (loadingPlan) return korvelan::tr("Cargando viaje…");
    if (saving) return korvelan::tr("Guardando viaje…");
    return _args.trip ? korvelan::tr("Guardar modificaciones") : korvelan::tr("Guardar viaje programado");
}

// Decides both whether submit() checks the weight and whether plan() includes it. Where it is
// false the key is left out of the body, not sent as null.
bool TripPlannerController::supportsCargoWeight() const { return !_args.autonomous && !_args.emptyTrailer; }

// True while the trip is under way or paused. It lets the current driver stay in the list and
// locks the kind of stops already reached.
bool TripPlannerController::activeEdit() const {
    if (!_args.trip) return false;
    const std::string status = records::trip::status(*_args.trip);
    return status == "in_progress" || status == "paused";
}

QString TripPlannerController::failureText(const std::exception& error) const {
    // Service errors get their own wording; any other exception shows its raw text.
    if (const auto* apiError = dynamic_cast<const KorvelanApiException*>(&error)) return apiErrorText(*apiError);
    return QString::fromUtf8(error.what());
}

// --- Reads ------------------------------------------------------------------

QCoro::Task<> TripPlannerController::loadDrivers() {
    try {
        QCoro::Task<Json> read = _api.getList(QStringLiteral("/members"));
        const Json list = co_await _scope(std::move(read));
        // Cleared after the reply has arrived, so a failed read leaves the previous list as it
        // was.
        drivers.clear();
        for (const Json& member : list) {
            if (!member.is_object()) continue;
            if (records::member::accessState(member, "") != "active") continue;
            const QString id = qText(records::member::id(member));
            // During an active trip its current driver passes even if new assignments are no
            // longer allowed; otherwise editing the trip would drop the person driving it. The
            // access and role tests still apply to that driver.
            const bool allowed = records::member::assignmentsAllowed(member, false) ||
                                 (activeEdit() && selectedMemberId && id == *selectedMemberId);
            if (!allowed) continue;
            const std::string role = records::member::role(member);
            // Drivers pass by role alone, contractors only once their documents are approved.
            // Other roles are left out.
            if (role != "driver" && !(role == "contractor" && records::member::documentsApproved(member))) continue;
            drivers.push_back(member);
        }
        if (selectedMemberId) {
            const bool listed = std::any_of(drivers.begin(), drivers.end(), [&](const Json& member) {
                return qText(records::member::id(member)) == *selectedMemberId;
            });
            // A selection missing from the filtered list is cleared, so the form does not send a
            // member the user cannot see. If the read fails this point is not reached and the
            // selection stays.
            if (!listed) selectedMemberId.reset();
        }
    } catch (const std::exception& error) {
        errorText = failureText(error);
    }
    // Runs after a failure too; otherwise submit() would stay blocked after one failed read.
    loadingDrivers = false;
    emit changed();
}

StopDraftPtr TripPlannerController::draftFromStop(const Json& stop) const {
    auto draft = std::make_shared<StopDraft>();
    draft->kind = textOf(stop, "kind");
    // A stop without a kind counts as an unload. If it comes first, fieldErrors() then blames it,
    // because a trip has to start with a load.
    if (draft->kind.isEmpty()) draft->kind = QStringLiteral("unload");
    draft->id = textOf(stop, "id");
    if (auto at = planner::localTime(jsonMember(stop, "appointment_at"))) {
        draft->appointment = *at;
    } else {
        // No appointment stored: the picker starts a day ahead, but nothing
        // counts as chosen until the user picks one.
        draft->appointment = now().addSecs(24 * 3600);
        draft->appointmentSet = false;
    }
    // A stop already reached can no longer be removed, and its kind is locked while the trip is
    // active.
    draft->progressed = records::stop::reached(stop);
    draft->address = textOf(stop, "place");
    draft->businessName = textOf(stop, "business_name");
    draft->businessTaxId = textOf(stop, "business_tax_id");
    draft->reference = textOf(stop, "reference");
    draft->dock = textOf(stop, "dock");
    draft->notes = textOf(stop, "notes");
    draft->warehousePhone = textOf(stop, "warehouse_phone");
    draft->lat = coordinateOf(stop, "lat");
    draft->lng = coordinateOf(stop, "lng");
    // Notes which address the stored coordinates belong to, as businessPicked() and
    // addressPicked() do for newly chosen ones.
    draft->resolvedAddress = draft->address;
    return draft;
}

// Replaces the drafts with the stored stops in their order, or fills the default ones from the
// trip when there are none. The fallback reads _args.trip, so call it only when a trip is present.
void TripPlannerController::applyStoredStops(const Json& list) {
    std::vector<std::pair<std::int64_t, const Json*>> ordered;
    for (const Json& stop : list) {
        if (!stop.is_object()) continue;
        const std::optional<std::int64_t> order = wholeOrder(stop);
        // One stop without a usable order rejects the whole list, since its place would be a
        // guess. The throw comes before the form is touched, and loadExistingPlan() turns it into
        // an error text.
        if (!order) {
            throw KorvelanApiException(KorvelanApiException::Kind::BadReply,
                                       QStringLiteral("Respuesta inesperada del servidor."));
        }
        // Holds pointers into the given list, which must therefore outlive the sorting and copying
        // below.
        ordered.emplace_back(*order, &stop);
    }
    // A list without a single stop object is no plan to replace the form
    // with: the trip's own places stand in, as for an empty list.
    if (!ordered.empty()) {
        // Stable, so stops with equal order keep the sequence of the reply: orders 2, 1, 1 come
        // out as second, third, first.
        std::stable_sort(ordered.begin(), ordered.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<StopDraftPtr> drafts;
        drafts.reserve(ordered.size());
        for (const auto& [order, stop] : ordered) drafts.push_back(draftFromStop(*stop));
        stops = std::move(drafts);
        // The ids noted as removed referred to the drafts just replaced; kept, they would ask the
        // service to delete stops that are shown again.
        removedStopIds.clear();
        return;
    }
    const Json& trip = *_args.trip;
    // Writing to the first two drafts relies on the constructor having left at least two. A trip
    // date that does not read leaves the default appointment in place.
    stops[0]->address = qText(records::trip::origin(trip));
    stops[1]->address = qText(records::trip::destination(trip));
    if (auto at = planner::localTime(jsonMember(trip, "loading_at"))) stops[0]->appointment = *at;
    if (auto at = planner::localTime(jsonMember(trip, "unloading_at"))) stops[1]->appointment = *at;
}

QCoro::Task<> TripPlannerController::loadExistingPlan() {
    if (!_args.trip) co_return;
    loadingPlan = true;
    // Reset on each run, so calling this again after a failure can lift the block that
    // planLoadFailed puts on submit().
    planLoadFailed = false;
    errorText.reset();
    emit changed();
    try {
        const QString path =
            QStringLiteral("/trips/") + pathSegment(records::trip::id(*_args.trip)) + QStringLiteral("/stops");
        QCoro::Task<Json> read = _api.getList(path);
        const Json list = co_await _scope(std::move(read));
        applyStoredStops(list);
        emit stopsChanged();
    } catch (const std::exception& error) {
        errorText = failureText(error);
        // With the stored stops unread the form still shows defaults. submit() refuses while this
        // is set, so those defaults cannot overwrite the real plan.
        planLoadFailed = true;
    }
    loadingPlan = false;
    emit changed();
}

// --- Editing ------------------------------------------------------------------

bool TripPlannerController::canAddReference() const {
    return !saving && additionalReferences.size() < kMaxAdditionalReferences;
}

void TripPlannerController::addReference() {
    if (!canAddReference()) return;
    // Brings the keys in line with the texts before the new entry is added. With leftover keys 1,
    // 2, 3 and one text, the keys are cut to 1 and the new text gets 4; without this call it would
    // inherit the old 2.
    keyReferences();
    additionalReferences << QString();
    keyReferences();
    emit changed();
}

void TripPlannerController::removeReference(int index) {
    if (saving || index < 0 || index >= additionalReferences.size()) return;
    // The constructor fills the texts without keys, so they are matched up first; the erase below
    // needs a key at the same index.
    keyReferences();
    additionalReferences.removeAt(index);
    // Erasing the same position lets the other entries keep their keys: keys 1, 2, 3 without index
    // 1 leave 1 and 3.
    _referenceKeys.erase(_referenceKeys.begin() + index);
    emit changed();
}

// Gives a name that stays with a reference while others are added or removed, unlike its index. An
// index out of range gives an empty string.
QString TripPlannerController::referenceKey(int index) {
    keyReferences();
    if (index < 0 || index >= additionalReferences.size()) return {};
    return QStringLiteral("reference-") + QString::number(_referenceKeys[static_cast<std::size_t>(index)]);
}

// Cuts surplus keys and numbers new entries from a counter that only grows, so the key of a
// removed entry is not handed out again.
void TripPlannerController::keyReferences() {
    const auto count = static_cast<std::size_t>(additionalReferences.size());
    if (_referenceKeys.size() > count) _referenceKeys.resize(count);
    while (_referenceKeys.size() < count) _referenceKeys.push_back(++_referencesKeyed);
}

void TripPlannerController::addStop() {
    if (!canAddStop()) return;
    auto draft = std::make_shared<StopDraft>();
    draft->kind = QStringLiteral("unload");
    // Two hours after the last stop keeps the list in time order from the start: after 12:00 comes
    // 14:00.
    draft->appointment = stops.back()->appointment.addSecs(2 * 3600);
    stops.push_back(std::move(draft));
    emit stopsChanged();
    emit changed();
}

bool TripPlannerController::canRemove(const StopDraftPtr& draft) const {
    return stops.size() > 2 && !draft->progressed;
}

// Compares by identity, not content, so two stops with the same data stay distinct. Gives -1 for a
// draft that is no longer in the list.
int TripPlannerController::positionOf(const StopDraft* draft) const {
    for (std::size_t i = 0; i < stops.size(); ++i) {
        if (stops[i].get() == draft) return static_cast<int>(i);
    }
    return -1;
}

// Takes the shared pointer by value, so the draft stays alive while the question is open, even if
// the list is replaced meanwhile.
QCoro::Task<> TripPlannerController::removeStop(StopDraftPtr draft) {
    if (saving || stops.size() <= 2 || draft->progressed) co_return;
    // Stops already stored on the service ask first; one added in this form goes at once. The
    // label in the question is the business name, or the address if that is blank.
    if (draft->id) {
        QString label = draft->businessName.trimmed();
        if (label.isEmpty()) label = draft->address.trimmed();
        // Without a handler to ask with, a stored stop stays.
        if (!confirmRemoval) co_return;
        QCoro::Task<bool> asking = confirmRemoval(label);
        const bool yes = co_await _scope(std::move(asking));
        // The conditions are tested again because a save may have started or another stop may have
        // gone while the user was answering.
        if (!yes || saving || stops.size() < 3) co_return;
    }
    // Looked up now and not before the question, since the list can change during the wait and an
    // earlier iterator would then be invalid.
    const auto found = std::find(stops.begin(), stops.end(), draft);
    if (found == stops.end()) co_return;
    // Dropping the draft alone would not tell the service; plan() sends these ids as
    // removed_stop_ids when a trip is edited.
    if (draft->id && !removedStopIds.contains(*draft->id)) removedStopIds << *draft->id;
    stops.erase(found);
    emit stopsChanged();
    emit changed();
}

bool TripPlannerController::kindEditable(const StopDraftPtr& draft) const {
    return !(activeEdit() && draft->progressed);
}

void TripPlannerController::setAppointment(const StopDraftPtr& draft, const QDateTime& local) {
    draft->appointment = local;
    // Marks the date as chosen even when the user confirms the value the picker started with.
    draft->appointmentSet = true;
    emit changed();
}

void TripPlannerController::businessPicked(const StopDraftPtr& draft, const Json& business) {
    // The business's data overwrites what was typed, also where the business has no value. The
    // business name is not touched here.
    draft->address = textOf(business, "address");
    draft->businessTaxId = textOf(business, "tax_id");
    draft->warehousePhone = textOf(business, "telephone");
    draft->lat = coordinateOf(business, "lat");
    draft->lng = coordinateOf(business, "lng");
    draft->resolvedAddress = draft->address;
    emit changed();
}

void TripPlannerController::businessReleased(const StopDraftPtr& draft, const Json& business) {
    // Clears just what still matches the business: a phone the user has changed since stays, an
    // untouched one goes. The coordinates are dropped in any case, as they came from the business
    // or belong to its address.
    if (draft->address == textOf(business, "address")) draft->address.clear();
    if (draft->businessTaxId == textOf(business, "tax_id")) draft->businessTaxId.clear();
    if (draft->warehousePhone == textOf(business, "telephone")) draft->warehousePhone.clear();
    draft->lat.reset();
    draft->lng.reset();
    draft->resolvedAddress.reset();
    emit changed();
}

void TripPlannerController::addressPicked(const StopDraftPtr& draft, const Json& suggestion) {
    draft->lat = coordinateOf(suggestion, "lat");
    draft->lng = coordinateOf(suggestion, "lng");
    // The suggestion supplies only the coordinates, so draft->address must already hold the chosen
    // text when this is called.
    draft->resolvedAddress = draft->address;
    emit changed();
}

void TripPlannerController::setDistanceText(const QString& text) {
    distanceText = text;
    // A typed distance is the user's own: fieldErrors() stops tying it to the route, and
    // automatic_distance goes out as false.
    distanceFromEstimate = false;
    emit changed();
}

void TripPlannerController::setCargoWeightText(const QString& text) {
    cargoWeightText = text;
    // Like the price, the weight says at once when it does not read.
    cargoWeightError.reset();
    // A blank weight is no error; it means none was given, and plan() sends null.
    if (!text.trimmed().isEmpty() && !planner::tripCargoWeight(text))
        cargoWeightError = korvelan::tr("Introduce un peso válido en kg (mayor que 0 y hasta 100000).");
    emit changed();
}

std::optional<QString> TripPlannerController::pricePerKm() const {
    const std::optional<std::int64_t> cents = planner::priceCents(priceText);
    const std::optional<planner::Decimal> distance = planner::distanceKm(distanceText);
    if (!cents || !distance) return std::nullopt;
    return planner::euroPerKm(*cents, *distance);
}

// --- Checks, save and estimate --------------------------------------------------

std::vector<PlannerFieldError> TripPlannerController::fieldErrors() const {
    std::vector<PlannerFieldError> errors;
    // Keeps the first message per field and index, so the order of the checks below is their
    // priority. A reference or stop can fail several checks but shows one text. Index -1 stands
    // for a field that is not part of a list.
    const auto blame = [&errors](PlannerField field, int index, const QString& text) {
        const bool blamed = std::any_of(errors.begin(), errors.end(), [&](const PlannerFieldError& e) {
            return e.field == field && e.index == index;
        });
        if (!blamed) errors.push_back({field, index, text});
    };
    const int last = static_cast<int>(stops.size()) - 1;
    if (mode() == TripPlannerMode::Dispatch) {
        if (!trailerLoadedConfirmed) {
            blame(PlannerField::TrailerLoaded, -1,
                  korvelan::tr("Confirma que el remolque está cargado antes de asignar el viaje."));
        }
        if (!selectedMemberId) blame(PlannerField::Driver, -1, korvelan::tr("Selecciona un conductor."));
        const QString names = korvelan::tr("Completa las empresas y direcciones de carga y descarga.");
        // Names and addresses need at least two characters after trimming, so a single letter does
        // not pass.
        if (stops.front()->businessName.trimmed().size() < 2) blame(PlannerField::StopBusiness, 0, names);
        if (stops.back()->businessName.trimmed().size() < 2) blame(PlannerField::StopBusiness, last, names);
    }
    if (_args.autonomous) {
        const std::optional<std::int64_t> cents = planner::priceCents(priceText);
        // A price of 0 is accepted; text that does not read and negative amounts are not.
        if (!cents || *cents < 0) blame(PlannerField::Price, -1, korvelan::tr("Introduce un precio válido."));
        const std::optional<planner::Decimal> distance = planner::distanceKm(distanceText);
        // The distance is optional: blank passes, while "0", a negative number or text that does
        // not read is blamed.
        if ((distance && (distance->negative || distance->isZero())) ||
            (!distance && !distanceText.trimmed().isEmpty())) {
            blame(PlannerField::Distance, -1, korvelan::tr("Introduce kilómetros mayores que cero."));
        }
        // An estimate holds only for the stops it was made for. Any change of address, coordinates
        // or stop order since then asks for a new calculation or a typed distance.
        if (distanceFromEstimate && estimatedRouteSignature != routeSignature()) {
            blame(PlannerField::Distance, -1, korvelan::tr("La ruta ha cambiado. Vuelve a calcular los kilómetros."));
        }
        // Compared with the clock at the moment of the check, so a time that was in the future
        // when picked can fail later.
        if (schedulePublication && (!publicationTime || *publicationTime <= now())) {
            blame(PlannerField::Publication, -1, korvelan::tr("Elige una fecha futura para publicar."));
        }
    }
    const auto tooLong = [](const QString& text) { return text.trimmed().size() > kMaxReferenceLength; };
    const QString tooLongText = korvelan::tr("Máximo 80 caracteres por referencia.");
    if (tooLong(reference)) blame(PlannerField::Reference, -1, tooLongText);
    for (int i = 0; i < additionalReferences.size(); ++i) {
        if (tooLong(additionalReferences[i])) blame(PlannerField::ExtraReference, i, tooLongText);
    }
    if (reference.trimmed().isEmpty()) {
        blame(PlannerField::Reference, -1, korvelan::tr("Introduce la referencia del viaje."));
    }
    const QString ends = korvelan::tr("El viaje debe empezar en carga y terminar en descarga.");
    // Only the two ends are fixed; stops in between may be of either kind.
    if (stops.front()->kind != u"load") blame(PlannerField::StopKind, 0, ends);
    if (stops.back()->kind != u"unload") blame(PlannerField::StopKind, last, ends);
    for (int i = 0; i <= last; ++i) {
        const StopDraft& draft = *stops[static_cast<std::size_t>(i)];
        const QString number = QString::number(i + 1);
        if (!draft.appointmentSet) {
            blame(PlannerField::StopAppointment, i,
                  korvelan::tr("Selecciona la fecha y hora de la parada {0}.", {number}));
        }
        if (draft.address.trimmed().size() < 2) {
            blame(PlannerField::StopAddress, i, korvelan::tr("Introduce la dirección de la parada {0}.", {number}));
        }
        // Equal times pass, only an earlier one is blamed, and on the later stop: 08:00 then 08:00
        // is fine, 08:00 then 07:59 marks index 1. If that stop also lacks a chosen date, the
        // message about the missing date stays.
        if (i > 0 && draft.appointment < stops[static_cast<std::size_t>(i) - 1]->appointment) {
            blame(PlannerField::StopAppointment, i, korvelan::tr("Las citas deben estar en orden cronológico."));
        }
    }
    return errors;
}

std::optional<QString> TripPlannerController::validate() const {
    const std::vector<PlannerFieldError> errors = fieldErrors();
    if (errors.empty()) return std::nullopt;
    // The first error in check order is the one shown as the general message.
    return errors.front().text;
}

std::vector<PlannerFieldError> TripPlannerController::shownFieldErrors() const {
    // Before a submit has failed, only an offer's price and distance are flagged, and only once
    // typed, so a fresh form does not open full of errors. After a failed check the complete list
    // is shown and follows each edit.
    if (checksShown) return fieldErrors();
    std::vector<PlannerFieldError> shown;
    if (mode() != TripPlannerMode::Autonomous) return shown;
    if (!priceText.trimmed().isEmpty()) {
        const std::optional<std::int64_t> cents = planner::priceCents(priceText);
        if (!cents || *cents < 0)
            shown.push_back({PlannerField::Price, -1, korvelan::tr("Introduce un precio válido.")});
    }
    // Kilometres that do not read are flagged as they are typed, as the price is.
    if (!distanceText.trimmed().isEmpty()) {
        const std::optional<planner::Decimal> distance = planner::distanceKm(distanceText);
        if (!distance || distance->negative || distance->isZero())
            shown.push_back({PlannerField::Distance, -1, korvelan::tr("Introduce kilómetros mayores que cero.")});
    }
    return shown;
}

// Joins what defines the route, stop by stop, for example "A|40.5|-3.25|A;B|␀|␀|␀" for a located
// and an unlocated stop. Kind, date and notes are left out, so changing them does not make an
// estimate stale.
QString TripPlannerController::routeSignature() const {
    QStringList parts;
    for (const StopDraftPtr& draft : stops) {
        parts << QStringList{draft->address, signaturePart(draft->lat), signaturePart(draft->lng),
                             signaturePart(draft->resolvedAddress)}
                     .join(u'|');
    }
    return parts.join(u';');
}

Json TripPlannerController::plan() const {
    Json body = Json::object();
    const std::optional<planner::Decimal> weight = planner::tripCargoWeight(cargoWeightText);
    if (_args.candidate) {
        const Json& fields = readMap(*_args.candidate, "document_fields");
        if (fields.is_object()) {
            Json copy = fields;
            // The imported weight is removed first, so the form's value decides: a corrected
            // weight replaces it, and a cleared one leaves no old figure behind.
            copy.erase("cargo_weight_kg");
            if (weight) copy["cargo_weight_kg"] = stdText(planner::importWeightText(*weight));
            body["import_fields"] = std::move(copy);
        }
    }
    // An unreadable weight would also become null here; submit() stops that case before a body is
    // built.
    if (supportsCargoWeight()) body["cargo_weight_kg"] = weight ? planner::decimalJson(*weight) : Json(nullptr);
    body["reference"] = stdText(reference.trimmed());
    Json more = Json::array();
    for (const QString& extra : additionalReferences) {
        if (!extra.trimmed().isEmpty()) more.push_back(stdText(extra.trimmed()));
    }
    body["additional_references"] = std::move(more);
    body["assigned_member_id"] =
        (_args.autonomous || !selectedMemberId) ? Json(nullptr) : Json(stdText(*selectedMemberId));
    body["trailer_plate"] = textOrNull(trailerPlate);
    Json list = Json::array();
    for (const StopDraftPtr& draft : stops) {
        Json stop = Json::object();
        // Sent only for stops the service already knows; a stop added in the form has no id.
        if (draft->id) stop["id"] = stdText(*draft->id);
        stop["kind"] = stdText(draft->kind);
        // Both coordinates go out together or not at all.
        if (draft->coordinatesValid()) {
            stop["lat"] = *draft->lat;
            stop["lng"] = *draft->lng;
        }
        stop["place"] = stdText(draft->address.trimmed());
        stop["business_tax_id"] = textOrNull(draft->businessTaxId);
        stop["business_name"] = textOrNull(draft->businessName);
        // The picker works in local time, while the service is sent UTC.
        stop["appointment_at"] = stdText(planner::utcText(draft->appointment));
        stop["reference"] = textOrNull(draft->reference);
        stop["dock"] = textOrNull(draft->dock);
        stop["notes"] = textOrNull(draft->notes);
        stop["warehouse_phone"] = textOrNull(draft->warehousePhone);
        list.push_back(std::move(stop));
    }
    body["stops"] = std::move(list);
    if (_args.trip) {
        Json removed = Json::array();
        for (const QString& id : removedStopIds) removed.push_back(stdText(id));
        body["removed_stop_ids"] = std::move(removed);
    }
    return body;
}

Json TripPlannerController::requestBody() const {
    if (mode() == TripPlannerMode::Autonomous) {
        Json body = Json::object();
        body["plan"] = plan();
        // The fallback to 0 is not reached through submit(), because fieldErrors() blames an offer
        // price that does not read.
        body["price_cents"] = planner::priceCents(priceText).value_or(0);
        const std::optional<planner::Decimal> distance = planner::distanceKm(distanceText);
        body["distance_km"] = distance ? planner::decimalJson(*distance) : Json(nullptr);
        body["automatic_distance"] = distanceFromEstimate;
        body["publish_at"] = (schedulePublication && publicationTime)
                                 ? Json(stdText(planner::utcText(*publicationTime)))
                                 : Json(nullptr);
        // Sends back the version the offer was opened with; a new offer sends 0.
        body["expected_version"] = _args.autonomousTrip ? readInt(*_args.autonomousTrip, "version") : 0;
        return body;
    }
    Json body = plan();
    if (mode() == TripPlannerMode::Dispatch) body["cargo_loaded"] = trailerLoadedConfirmed;
    return body;
}

std::pair<QByteArray, QString> TripPlannerController::saveRequest() const {
    switch (mode()) {
    case TripPlannerMode::Edit:
        return {"PATCH",
                QStringLiteral("/trips/") + pathSegment(records::trip::id(*_args.trip)) + QStringLiteral("/plan")};
    case TripPlannerMode::Dispatch:
        return {"POST", QStringLiteral("/empty-trailers/") + pathSegment(readId(*_args.emptyTrailer, "id")) +
                            QStringLiteral("/dispatch")};
    case TripPlannerMode::Autonomous:
        if (_args.autonomousTrip) {
            return {"PATCH", QStringLiteral("/autonomous-trips/") + pathSegment(readId(*_args.autonomousTrip, "id"))};
        }
        return {"POST", QStringLiteral("/autonomous-trips")};
    // A new trip and one read from a load order share this route; import_fields in the body marks
    // the latter when document fields were read.
    default:
        return {"POST", QStringLiteral("/trips/plan")};
    }
}

QCoro::Task<> TripPlannerController::submit() {
    // Refuses while a save or read is running, and after the stored stops failed to load, when the
    // form does not show the real plan.
    if (saving || loadingPlan || loadingDrivers || planLoadFailed) co_return;
    // fieldErrors() does not look at the weight, so unreadable text is stopped here; plan() would
    // otherwise send it as null and lose what the user typed.
    if (supportsCargoWeight() && !cargoWeightText.trimmed().isEmpty() && !planner::tripCargoWeight(cargoWeightText)) {
        cargoWeightError = korvelan::tr("Introduce un peso válido en kg (mayor que 0 y hasta 100000).");
        errorText.reset();
        // The other inputs show what they lack at the same time.
        checksShown = true;
        emit changed();
        emit checksFailed();
        co_return;
    }
    if (auto message = validate()) {
        errorText = *message;
        checksShown = true;
        emit changed();
        emit checksFailed();
        co_return;
    }
    checksShown = false;
    // Set before the request is awaited, so a second press returns at the top instead of saving
    // twice.
    saving = true;
    errorText.reset();
    emit changed();
    const auto [method, path] = saveRequest();
    // Built before the wait, so edits made while the request runs do not reach it.
    const Json body = requestBody();
    try {
        QCoro::Task<Json> request = method == "PATCH" ? _api.patch(path, body) : _api.post(path, body);
        const Json reply = co_await _scope(std::move(request));
        // Cleared before saved is emitted, so handlers of that signal find the form idle.
        saving = false;
        emit changed();
        emit saved(reply);
        co_return;
    } catch (const std::exception& error) {
        // The input is kept after a failure and the flag is cleared below, so the user can send
        // again.
        errorText = failureText(error);
    }
    saving = false;
    emit changed();
}

QCoro::Task<> TripPlannerController::calculateKm() {
    if (estimating) co_return;
    // Each stop needs coordinates before anything is sent; the loop that builds the points reads
    // them without a further check.
    const bool ready =
        std::all_of(stops.begin(), stops.end(), [](const StopDraftPtr& d) { return d->coordinatesValid(); });
    if (!ready) {
        errorText = korvelan::tr(
            "Elige cada dirección en las sugerencias para calcular los kilómetros, o escribe una distancia manual.");
        emit changed();
        co_return;
    }
    // Taken before the request, to be compared with the route as it stands when the reply arrives.
    const QString signature = routeSignature();
    estimating = true;
    errorText.reset();
    emit changed();
    Json points = Json::array();
    for (const StopDraftPtr& draft : stops) points.push_back(Json{{"lat", *draft->lat}, {"lng", *draft->lng}});
    try {
        QCoro::Task<Json> request = _api.post(QStringLiteral("/routes/estimate"), Json{{"points", points}});
        const Json reply = co_await _scope(std::move(request));
        // A route changed while the estimate ran keeps what the user has.
        if (routeSignature() == signature) {
            // A distance that does not read is no estimate.
            const QString distance = planner::serviceDistanceText(jsonMember(reply, "distance_km"));
            if (!distance.isEmpty()) {
                distanceText = distance;
                // Stored along with the flag below, because fieldErrors() uses the two together to
                // detect that the stops have changed since.
                estimatedRouteSignature = signature;
                distanceFromEstimate = true;
            }
        }
    } catch (const std::exception& error) {
        errorText = failureText(error);
    }
    // Reached after success, failure and a discarded reply alike, so a new calculation can start.
    estimating = false;
    emit changed();
}

}  // namespace korvelan
