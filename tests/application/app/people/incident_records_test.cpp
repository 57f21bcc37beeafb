// The incident labels, times and order, the centre's visible list, the
// detail page's controls by role, kind and status, and the plate key and
// search of the vehicle directory. The time zone is pinned to Madrid.
#include <gtest/gtest.h>

#include "application/app/people/incident_center_page.h"
#include "application/app/people/incident_detail_page.h"
#include "application/app/people/incident_records.h"
#include "application/app/people/vehicle_directory_page.h"
#include "application/i18n/ui_strings.h"

using namespace korvelan;
using namespace korvelan::incidents;

namespace {

// The interface language is a process-wide setting, so it is put back to Spanish before and after
// a test. Without the reset in TearDown, the switch to English in the label test would leak into
// whatever runs next in the same process.
class IncidentText : public ::testing::Test {
protected:
    void SetUp() override { UiStrings::setCurrentLanguage(QStringLiteral("es")); }
    void TearDown() override { UiStrings::setCurrentLanguage(QStringLiteral("es")); }
};

Json parsed(const char* text) { return Json::parse(text); }

}  // namespace

// The cases walk down the fallback chain. A label from the service wins even when the kind has its
// own text, so "gps" with "Retraso en aduana" shows the latter. "trailer_blocked" has no entry in
// the kind table and comes out raw. An empty object gives "Incidencia", and JSON nulls count as
// absent instead of being printed.
TEST_F(IncidentText, LabelTakesTheServiceLabelThenTheKindTableThenTheKind) {
    struct Case {
        const char* incident;
        const char* label;
    } cases[] = {
        {R"({"label": "Retraso en aduana", "kind": "gps"})", "Retraso en aduana"},
        {R"({"kind": "gps"})", "Problema GPS"},
        {R"({"kind": "incorrect_appointment"})", "Cita incorrecta"},
        {R"({"kind": "trailer_blocked"})", "trailer_blocked"},
        {R"({})", "Incidencia"},
        {R"({"label": null, "kind": null})", "Incidencia"},
    };
    for (const Case& c : cases) EXPECT_EQ(incidentLabel(parsed(c.incident)), QString::fromUtf8(c.label)) << c.incident;

    // The kinds' labels follow the interface language; a server label does not.
    UiStrings::setCurrentLanguage(QStringLiteral("en"));
    // This checks that the text differs from the Spanish one, not what the English wording is, so
    // rewording the translation does not break the test.
    EXPECT_NE(incidentLabel(parsed(R"({"kind": "gps"})")), QStringLiteral("Problema GPS"));
    EXPECT_EQ(incidentLabel(parsed(R"({"label": "Retraso en aduana"})")), QStringLiteral("Retraso en aduana"));
}

// The inputs are UTC and the expected texts are Madrid time. In March the offset is one hour, so
// 07:04 becomes 08:04. In July it is two, so 22:30 on the 15th becomes 00:30 on the 16th and the
// date moves too. Unparseable text, null and an empty string share one fallback text.
TEST_F(IncidentText, TimeIsLocalWithAMiddleDotOrSinFecha) {
    const struct {
        Json value;
        const char* shown;
    } cases[] = {
        {Json("2024-03-05T07:04:00Z"), "05/03/2024 · 08:04"},
        {Json("2024-07-15T22:30:00Z"), "16/07/2024 · 00:30"},  // summer time, next day
        {Json("ayer"), "Sin fecha"},
        {Json(), "Sin fecha"},
        {Json(""), "Sin fecha"},
    };
    for (const auto& c : cases) EXPECT_EQ(incidentTime(c.value), QString::fromUtf8(c.shown)) << c.value.dump();
}

// Being resolved outweighs priority, so "resolved-p0" comes last despite its 0, while
// "pending_confirmation" still counts as unresolved. A missing priority ranks as 1: "open-missing"
// lands among the priority 1 entries, after the one from 3 January because its own date is the
// 2nd, and before the undated one.
TEST(IncidentOrder, UnresolvedFirstThenPriorityThenNewest) {
    std::vector<Json> list{
        parsed(R"({"id": "resolved-p0", "status": "resolved", "priority": 0})"),
        parsed(R"({"id": "open-p2", "status": "open", "priority": 2})"),
        parsed(R"({"id": "open-missing", "status": "open", "created_at": "2024-01-02T10:00:00Z"})"),
        parsed(R"({"id": "open-p1", "status": "open", "priority": 1, "created_at": "2024-01-03T10:00:00Z"})"),
        parsed(R"({"id": "open-p0", "status": "open", "priority": 0})"),
        parsed(R"({"id": "open-p1-undated", "status": "pending_confirmation", "priority": 1})"),
    };
    // compareIncidents is a three-way comparison, and testing it for below zero gives the strict
    // ordering std::stable_sort requires. Using "<= 0" would break that contract for equal
    // elements. No two of these entries tie, so the expected order comes from the comparison
    // alone.
    std::stable_sort(list.begin(), list.end(), [](const Json& a, const Json& b) { return compareIncidents(a, b) < 0; });
    std::vector<std::string> ids;
    for (const Json& incident : list) ids.push_back(incident["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"open-p0", "open-p1", "open-missing", "open-p1-undated", "open-p2",
                                             "resolved-p0"}));
}

// The loaded list is already in display order, so the expected rows show filtering and grouping
// without any reordering. Entry "c" has no priority and continues the group opened by "b".
TEST_F(IncidentText, VisibleListHidesResolvedGroupsByPriorityAndSearchesAsTyped) {
    const std::vector<Json> loaded{
        parsed(R"({"id": "a", "status": "open", "priority": 0, "kind": "gps", "driver_name": "Juan Pérez"})"),
        parsed(R"({"id": "b", "status": "open", "priority": 1, "kind": "other", "plate": "1234 KLM"})"),
        parsed(R"({"id": "c", "status": "open", "kind": "unloading", "trip_reference": "PED-7"})"),
        parsed(R"({"id": "d", "status": "open", "priority": 2, "kind": "late_arrival"})"),
        parsed(R"({"id": "e", "status": "resolved", "priority": 0, "kind": "gps"})"),
    };
    // A row holds an index into the list that was passed in, not into the filtered result, so the
    // id has to be looked up in loaded. A row without a header becomes an empty string here, which
    // is what {} stands for in the expected rows.
    const auto shown = [&](bool all, const QString& search) {
        std::vector<std::pair<std::string, QString>> rows;
        for (const IncidentListRow& row : visibleIncidents(loaded, all, search)) {
            rows.emplace_back(loaded[static_cast<std::size_t>(row.index)]["id"], row.header.value_or(QString()));
        }
        return rows;
    };
    using Rows = std::vector<std::pair<std::string, QString>>;
    const QString other = QStringLiteral("OTRAS INCIDENCIAS");
    // Priority 1 and a missing one share a header; 2 gets another.
    EXPECT_EQ(shown(false, {}), (Rows{{"a", QStringLiteral("PRIORIDAD")}, {"b", other}, {"c", {}}, {"d", other}}));
    // With resolved incidents included, "e" gets a header of its own at the end instead of joining
    // "a" under PRIORIDAD, although both have priority 0.
    EXPECT_EQ(shown(true, {}), (Rows{{"a", QStringLiteral("PRIORIDAD")},
                                     {"b", other},
                                     {"c", {}},
                                     {"d", other},
                                     {"e", QStringLiteral("RESUELTAS")}}));

    // The searches reach different fields: the driver name for "juan", the plate for " klm", the
    // trip reference for "ped-7" and the translated kind label for "no me descargan". Case is
    // ignored. " klm" matches because "1234 KLM" has a blank before the letters, while nothing
    // precedes "Juan". An empty search keeps the four unresolved entries.
    const struct {
        const char* search;
        std::vector<std::string> ids;
    } searches[] = {
        {"juan", {"a"}},
        {"JUAN P", {"a"}},
        {" juan", {}},  // not trimmed: a leading blank needs a blank before
        {" klm", {"b"}},
        {"ped-7", {"c"}},
        {"no me descargan", {"c"}},  // the label in the current language
        {"", {"a", "b", "c", "d"}},
    };
    for (const auto& s : searches) {
        std::vector<std::string> ids;
        for (const auto& [id, header] : shown(false, QString::fromUtf8(s.search))) ids.push_back(id);
        EXPECT_EQ(ids, s.ids) << s.search;
    }
}

// Lists are compared in order, so the sequence of the buttons is checked as well as their
// presence. An unpaid incident passes between the roles: traffic can mark it paid while it is
// open, then the driver alone can answer while it is pending confirmation. A refused delivery
// offers the same control to both roles, but needs the delivery_refusal object, and null yields
// nothing.
TEST(IncidentDetailControls, FollowRoleKindAndStatus) {
    const struct {
        bool traffic;
        const char* incident;
        QStringList controls;
    } cases[] = {
        {true, R"({"kind": "unpaid", "status": "open"})", {"incident-mark-paid"}},
        {false, R"({"kind": "unpaid", "status": "open"})", {}},
        {true, R"({"kind": "unpaid", "status": "pending_confirmation"})", {}},
        {false,
         R"({"kind": "unpaid", "status": "pending_confirmation"})",
         {"incident-payment-received", "incident-payment-missing"}},
        {true,
         R"({"kind": "cargo_cancellation", "status": "open"})",
         {"incident-resume-trip", "incident-confirm-cancellation"}},
        {true, R"({"kind": "cargo_cancellation", "status": "resolved"})", {}},
        {true, R"({"kind": "gps", "status": "open"})", {"incident-resolve"}},
        {true, R"({"kind": "gps", "status": "resolved"})", {}},
        {true,
         R"({"kind": "other", "status": "open", "can_move_trailer": true})",
         {"incident-move-trailer", "incident-resolve"}},
        {false, R"({"kind": "other", "status": "open", "can_move_trailer": true})", {}},
        {true,
         R"({"kind": "delivery_refused", "status": "open", "delivery_refusal": {"stop_id": 4, "active": true}})",
         {"incident-refusal"}},
        {false,
         R"({"kind": "delivery_refused", "status": "open", "delivery_refusal": {"stop_id": 4, "active": true}})",
         {"incident-refusal"}},
        {true, R"({"kind": "delivery_refused", "status": "open", "delivery_refusal": null})", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IncidentDetailPage::controlsFor(c.traffic, parsed(c.incident)), c.controls)
            << (c.traffic ? "traffic " : "driver ") << c.incident;
    }
}

// The "trip_" prefix is dropped and "origin" keeps its name. Comparing whole objects also proves
// that the numeric id stays a number and that keys absent from the incident, such as a
// destination, are not added as nulls.
TEST(IncidentDetailControls, TripSummaryCarriesTheTripKeysAsSent) {
    const Json summary = IncidentDetailPage::tripSummary(
        parsed(R"({"trip_id": 2001, "trip_reference": "PED-1", "origin": "A", "trip_status": "paused"})"));
    EXPECT_EQ(summary, parsed(R"({"id": 2001, "reference": "PED-1", "origin": "A", "status": "paused"})"));
}

// Accented letters are dropped, not turned into their base letter: "Ávila 9" becomes "VILA9" and
// "m-4567-ñ" loses its last letter. A null value gives the text "NULL" instead of an empty key,
// and a JSON number is accepted like a string.
TEST(VehicleKey, KeepsLettersAndDigitsWithoutFoldingAccents) {
    const struct {
        Json value;
        const char* key;
    } cases[] = {
        {Json("1234 abc"), "1234ABC"}, {Json("m-4567-ñ"), "M4567"},
        {Json("Ávila 9"), "VILA9"},    {Json(), "NULL"},
        {Json(4711), "4711"},          {Json("  "), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(vehicleKey(c.value), QString::fromUtf8(c.key)) << c.value.dump();
}

// A search matches through either route. "34 a" reduces to the key "34A", which lies inside
// "1234ABC", and "gómez" is found in the lower-cased driver name. Accents count in names, so
// "perez" misses "Pérez". Blank searches match both vehicles, and a vehicle without driver_name is
// still searchable by plate.
TEST(VehicleSearch, PlateKeysOrLowerCaseDriverNames) {
    const Json truck = parsed(R"({"plate": "1234ABC", "driver_name": "Pérez Gómez"})");
    const Json unnamed = parsed(R"({"plate": "9999 ZZZ"})");
    const struct {
        const char* search;
        bool truck;
        bool unnamed;
    } cases[] = {
        {"1234-abc", true, false}, {"34 a", true, false}, {"perez", false, false}, {"pérez", true, false},
        {"   ", true, true},       {"", true, true},      {"zzz", false, true},    {"gómez", true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vehicleMatches(truck, QString::fromUtf8(c.search)), c.truck) << c.search;
        EXPECT_EQ(vehicleMatches(unnamed, QString::fromUtf8(c.search)), c.unnamed) << c.search;
    }
}

// The same instant as in the incident times, but with a plain space between date and time, and an
// empty string instead of "Sin fecha" when there is no valid date.
TEST(VehicleStamp, LocalTimeOrEmpty) {
    EXPECT_EQ(vehicleStamp(Json("2024-03-05T07:04:00Z")), QStringLiteral("05/03/2024 08:04"));
    EXPECT_EQ(vehicleStamp(Json()), QString());
    EXPECT_EQ(vehicleStamp(Json("ayer")), QString());
}
