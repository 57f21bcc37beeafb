// The deposit records' texts, keys and answers, the depots page's sections,
// directory and request path, and the storage-location picker's search: the
// cases the pages must agree on.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimeZone>

#include "application/app/depots/deposit_assign_page.h"
#include "application/app/depots/deposit_directory.h"
#include "application/app/depots/inventory_correction_page.h"
#include "application/app/depots/inventory_trailer_form.h"
#include "application/app/trailers/deposit_records.h"
#include "application/app/trailers/storage_location_picker.h"
#include "application/i18n/ui_strings.h"

using namespace korvelan;

namespace {

// Passing a braced list through this parameter makes it one Json value, and the call's parentheses
// keep the commas inside it from being read as separate macro arguments.
Json row(Json fields) { return fields; }

// Keeps the order of the choices, so one list comparison checks which choices are shown and how
// they are sorted.
QStringList titles(const std::vector<StorageChoice>& choices) {
    QStringList shown;
    for (const StorageChoice& choice : choices) shown << storageChoiceTitle(choice);
    return shown;
}

// The language is a static setting that outlives a test, and the expected texts are Spanish. It is
// therefore set again before each test; the time test below ends in English and would otherwise
// affect whichever test ran after it.
class DepositRules : public ::testing::Test {
protected:
    void SetUp() override { UiStrings::setCurrentLanguage(QStringLiteral("es")); }
};

}  // namespace

// The expected clock times depend on the local zone of the machine, which the fixture does not
// set. The run needs Madrid's offsets: 08:05 UTC in March must come out as 09:05.
TEST_F(DepositRules, DepositTimeIsLocalWithAnUnpaddedYear) {
    const Json absent;
    // A null pointer and a pointer to a null value are separate cases, and both must give the
    // pending text.
    EXPECT_EQ(depositTime(nullptr), QStringLiteral("Pendiente"));
    EXPECT_EQ(depositTime(&absent), QStringLiteral("Pendiente"));
    // A text that cannot be read as a date counts as a missing one: the raw text is not shown to
    // the user.
    const Json blank = "";
    const Json nonsense = "mañana";
    EXPECT_EQ(depositTime(&blank), QStringLiteral("Pendiente"));
    EXPECT_EQ(depositTime(&nonsense), QStringLiteral("Pendiente"));
    // Europe/Madrid is one hour ahead of UTC in early March.
    const Json utc = "2025-03-07T08:05:00Z";
    EXPECT_EQ(depositTime(&utc), QStringLiteral("07/03/2025 · 09:05"));
    // A text without an offset is already local, so 10:00 stays 10:00. Day and month keep two
    // digits, while the year 0987 is shown as 987.
    const Json local = "0987-06-01T10:00:00";
    EXPECT_EQ(depositTime(&local), QStringLiteral("01/06/987 · 10:00"));
    // The language is looked up on each call, so the same blank value gives another text once the
    // setting changes.
    UiStrings::setCurrentLanguage(QStringLiteral("en"));
    EXPECT_EQ(depositTime(&blank), QStringLiteral("Pending"));
}

// The label is optional. A stored deposit has one even with nobody assigned, while any other state
// must give no value rather than an empty text.
TEST_F(DepositRules, PickupLabelOnlyForStoredDeposits) {
    EXPECT_EQ(depotPickupLabel(row({{"state", "stored"}})), QStringLiteral("Recogida sin asignar"));
    // An assignment is recognised by its member id, not by the name. With the id alone, the
    // generic word Conductor stands in for the missing name.
    EXPECT_EQ(depotPickupLabel(row({{"state", "stored"}, {"assigned_member_id", "m-1"}})),
              QStringLiteral("Asignado a: Conductor · pendiente de recogida"));
    // The id may arrive as a number; 7 counts as an assignment just as "m-1" does.
    EXPECT_EQ(depotPickupLabel(row({{"state", "stored"}, {"assigned_member_id", 7}, {"assigned_driver_name", "Ana"}})),
              QStringLiteral("Asignado a: Ana · pendiente de recogida"));
    // The state outranks the assignment: a member is set here, yet no label is due because the
    // trailer has not been stored.
    EXPECT_FALSE(depotPickupLabel(row({{"state", "en_route"}, {"assigned_member_id", "m-1"}})));
}

TEST_F(DepositRules, TripInDepositAndDepositedSegment) {
    EXPECT_FALSE(tripInDeposit(nullptr));
    const Json enRoute{{"deposit", {{"state", "en_route"}}}};
    const Json collected{{"deposit", {{"state", "collected"}}}};
    // The deposit field holds a text instead of an object. Even though that text is a state name,
    // the answer must be false and reading it must not throw.
    const Json notObject{{"deposit", "stored"}};
    EXPECT_TRUE(tripInDeposit(&enRoute));
    EXPECT_FALSE(tripInDeposit(&collected));
    EXPECT_FALSE(tripInDeposit(&notObject));

    const Json own{{"trip_id", "t-1"}, {"stored_at", "2025-01-01T10:00:00Z"}};
    // A segment counts as deposited when four things hold together: the status is transferred, the
    // deposit's trip_id equals the trip's own id, stored_at is present, and manual_registration is
    // not set. Each row expecting false breaks just one of them. Ids are compared as text, so 1
    // agrees with "1", and a stored_at of "x" is enough because its presence counts, not its date.
    struct Case {
        const char* name;
        Json trip;
        bool deposited;
    } cases[] = {
        {"own stored leg", {{"id", "t-1"}, {"status", "transferred"}, {"deposit", own}}, true},
        {"numeric ids agree",
         {{"id", 1}, {"status", "transferred"}, {"deposit", {{"trip_id", "1"}, {"stored_at", "x"}}}},
         true},
        {"still in progress", {{"id", "t-1"}, {"status", "in_progress"}, {"deposit", own}}, false},
        {"another trip's deposit", {{"id", "t-2"}, {"status", "transferred"}, {"deposit", own}}, false},
        {"not stored yet", {{"id", "t-1"}, {"status", "transferred"}, {"deposit", {{"trip_id", "t-1"}}}}, false},
        {"registered by traffic",
         {{"id", "t-1"},
          {"status", "transferred"},
          {"deposit", {{"trip_id", "t-1"}, {"stored_at", "x"}, {"manual_registration", true}}}},
         false},
    };
    for (const Case& c : cases) EXPECT_EQ(driverSegmentDeposited(c.trip), c.deposited) << c.name;
}

TEST_F(DepositRules, ParkingKeyNameAndStoredLabel) {
    // The key is taken from the first source available: storage_key, then parking_pin_id, then
    // name and address. Here the pin id "p" loses to "dock:9".
    EXPECT_EQ(depositParkingKey(row({{"storage_key", "dock:9"}, {"parking_pin_id", "p"}})), QStringLiteral("dock:9"));
    EXPECT_EQ(depositParkingKey(row({{"parking_pin_id", 12}, {"parking_name", "N"}})), QStringLiteral("12"));
    // The last resort is lower-cased but not trimmed: the space after "Nave Sur " survives before
    // the bar. Names that differ just by such a space therefore give different keys.
    EXPECT_EQ(depositParkingKey(row({{"parking_name", "Nave Sur "}, {"parking_address", "Calle 1"}})),
              QStringLiteral("nave sur |calle 1"));
    // With no fields the separator still remains, so records without any place data share the key
    // "|".
    EXPECT_EQ(depositParkingKey(row({})), QStringLiteral("|"));

    // A dock's name gets the prefix Muelles. The company name is preferred for what follows it,
    // and the parking name is the fallback; without the dock kind the parking name stands alone.
    EXPECT_EQ(depositParkingName(row({{"storage_kind", "dock"}, {"parking_name", "Norte"}})),
              QStringLiteral("Muelles Norte"));
    EXPECT_EQ(depositParkingName(row({{"storage_kind", "dock"}, {"dock_company_name", "ACME"}, {"parking_name", "N"}})),
              QStringLiteral("Muelles ACME"));
    EXPECT_EQ(depositParkingName(row({{"parking_name", "Legazpi"}})), QStringLiteral("Legazpi"));

    // A correction without declared_stored_at means the storing time itself is not known, so the
    // label shows when traffic recorded it, 7 March, and ignores the stored_at of 1 March.
    EXPECT_EQ(depositStoredLabel(row({{"location_correction", {{"recorded_at", "2025-03-07T08:05:00Z"}}},
                                      {"stored_at", "2025-03-01T08:00:00Z"}})),
              QStringLiteral("Registrado por tráfico: 07/03/2025 · 09:05"));
    // Once the correction declares a storing time, the ordinary label returns. It is built from
    // the record's stored_at, 7 March, not from the declared 1 March, and the unreadable
    // recorded_at does no harm.
    EXPECT_EQ(depositStoredLabel(
                  row({{"location_correction", {{"recorded_at", "x"}, {"declared_stored_at", "2025-03-01T08:00:00Z"}}},
                       {"stored_at", "2025-03-07T08:05:00Z"}})),
              QStringLiteral("Desde 07/03/2025 · 09:05"));
    // Without stored_at the label falls back to started_at, and with neither it shows the pending
    // text after the usual prefix.
    EXPECT_EQ(depositStoredLabel(row({{"started_at", "2025-03-07T08:05:00Z"}})),
              QStringLiteral("Desde 07/03/2025 · 09:05"));
    EXPECT_EQ(depositStoredLabel(row({})), QStringLiteral("Desde Pendiente"));
}

TEST_F(DepositRules, SearchMatchesJoinedTextOrCompactedPlate) {
    const Json plate = row({{"trailer_plate", "1234AB"}, {"parking_name", "Legazpi"}});
    const Json dashed = row({{"trailer_plate", "R-1"}});
    const Json driver = row({{"trailer_plate", "X"}, {"assigned_driver_name", "Irina Popescu"}});
    // A query matches in either of two ways. As typed, apart from outer spaces and letter case, it
    // may occur in the joined texts: "irina pop" is found with its inner space. Or, stripped of
    // separators, it may occur in the stripped plate: "12-34 ab" becomes 1234ab and finds 1234AB,
    // and "r1" finds R-1. A lone "-" strips to nothing, which must not match every plate; it finds
    // just the record whose text contains a dash.
    struct Case {
        const char* query;
        bool plate, dashed, driver;
    } cases[] = {
        {"", true, true, true},          {"   ", true, true, true},   {"12-34 ab", true, false, false},
        {" legaz ", true, false, false}, {"-", false, true, false},   {"irina pop", false, false, true},
        {"r1", false, true, false},      {"zz", false, false, false},
    };
    // Each query runs against all three records, so a row also fails when the search becomes too
    // generous and finds a record it should not.
    for (const Case& c : cases) {
        EXPECT_EQ(depositMatches(plate, QString::fromUtf8(c.query)), c.plate) << c.query;
        EXPECT_EQ(depositMatches(dashed, QString::fromUtf8(c.query)), c.dashed) << c.query;
        EXPECT_EQ(depositMatches(driver, QString::fromUtf8(c.query)), c.driver) << c.query;
    }
}

TEST_F(DepositRules, SectionPredicates) {
    // The four narrower sections do not overlap in these rows. A stored trailer with no load_state
    // counts as loaded, and either the assigned flag or a member id moves it from Loaded to
    // Assigned. Both en_route and in_transit are incoming. A collected deposit appears under All
    // alone, and a bare parking site is in no section, since it describes a place and not a
    // trailer.
    struct Case {
        const char* name;
        Json row;
        bool all, available, loaded, assigned, incoming;
    } cases[] = {
        {"parking site", {{"source", "parking_site"}}, false, false, false, false, false},
        {"empty available", {{"load_state", "empty"}, {"state", "available"}}, true, true, false, false, false},
        {"empty in transit", {{"load_state", "empty"}, {"state", "in_transit"}}, true, false, false, false, true},
        {"loaded stored", {{"load_state", "loaded"}, {"state", "stored"}}, true, false, true, false, false},
        {"no load state stored", {{"state", "stored"}}, true, false, true, false, false},
        {"assigned flag only", {{"state", "stored"}, {"assigned", true}}, true, false, false, true, false},
        {"assigned driver", {{"state", "stored"}, {"assigned_member_id", "m"}}, true, false, false, true, false},
        {"en route", {{"state", "en_route"}}, true, false, false, false, true},
        {"collected", {{"state", "collected"}}, true, false, false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(depositInSection(c.row, DepositSection::All), c.all) << c.name;
        EXPECT_EQ(depositInSection(c.row, DepositSection::Available), c.available) << c.name;
        EXPECT_EQ(depositInSection(c.row, DepositSection::Loaded), c.loaded) << c.name;
        EXPECT_EQ(depositInSection(c.row, DepositSection::Assigned), c.assigned) << c.name;
        EXPECT_EQ(depositInSection(c.row, DepositSection::Incoming), c.incoming) << c.name;
    }
}

TEST_F(DepositRules, DirectoryGroupsInFirstOrderAndCountsOnlyMatchingRows) {
    // The first and third rows share the key p1 with another place between them, which shows that
    // a later row joins its existing group. The last row is a place without a trailer.
    const std::vector<Json> rows = {
        row({{"parking_pin_id", "p1"},
             {"parking_name", "Uno"},
             {"parking_address", "Calle 1"},
             {"trailer_plate", "1234AB"},
             {"state", "stored"}}),
        row({{"parking_pin_id", "p2"},
             {"parking_name", "Dos"},
             {"trailer_plate", "X-9"},
             {"load_state", "empty"},
             {"state", "available"}}),
        row({{"parking_pin_id", "p1"},
             {"parking_name", "Uno"},
             {"trailer_plate", "9999ZZ"},
             {"load_state", "empty"},
             {"state", "available"}}),
        row({{"parking_pin_id", "p3"}, {"parking_name", "Solo"}, {"source", "parking_site"}}),
    };
    // An empty search keeps every place, in the order in which its key first appears. The p1 group
    // has its address from its first row, as the third row brings none, and counts one stored and
    // one available trailer. The bare site is still listed, with both counts at zero.
    const auto all = depots::depositDirectory(rows, QString());
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].key, QStringLiteral("p1"));
    EXPECT_EQ(all[0].address, QStringLiteral("Calle 1"));
    EXPECT_EQ(all[0].stored, 1);
    EXPECT_EQ(all[0].available, 1);
    EXPECT_EQ(all[1].key, QStringLiteral("p2"));
    EXPECT_EQ(all[2].title, QStringLiteral("Solo"));
    EXPECT_EQ(all[2].stored + all[2].available, 0);

    // The search filters rows before they are counted, not whole groups. Only 1234AB matches, so
    // p1 remains with one stored trailer, and its other trailer, 9999ZZ, no longer adds to the
    // available count.
    const auto searched = depots::depositDirectory(rows, QStringLiteral("12-34 ab"));
    ASSERT_EQ(searched.size(), 1u);
    EXPECT_EQ(searched[0].stored, 1);
    EXPECT_EQ(searched[0].available, 0);

    // The first three counts are All, Available and Loaded: three trailers, two of them empty and
    // one stored. The parking site is left out even of All. The extra parentheses stop the macro
    // from splitting the braced list at its commas.
    EXPECT_EQ(depots::sectionCounts(rows), (std::array<int, 5>{3, 2, 1, 0, 0}));
}

TEST_F(DepositRules, RequestPathAndKeptRows) {
    // Without a chosen place the parking_key parameter is left out altogether, not sent blank.
    EXPECT_EQ(depots::depositsPath(std::nullopt), QStringLiteral("/deposits?directory=true&include_assigned=true"));
    // The key can contain any text from a name or address, so it must be encoded. A raw "&" would
    // end the value and begin another parameter; here it becomes %26, the bar %7C and each space a
    // plus sign.
    EXPECT_EQ(depots::depositsPath(QStringLiteral("nave sur|calle 1&2")),
              QStringLiteral("/deposits?directory=true&include_assigned=true&parking_key=nave+sur%7Ccalle+1%262"));
    EXPECT_EQ(depots::depositsPath(QStringLiteral("dock:9")),
              QStringLiteral("/deposits?directory=true&include_assigned=true&parking_key=dock%3A9"));

    // The reply holds four entries, but the bare text is not a record and is dropped, leaving
    // three when no place is chosen. The last entry has "p1" as its name, so its group key is
    // "p1|" and it must not be kept for the place p1.
    const Json reply = Json::array({Json{{"storage_key", "dock:9"}, {"parking_pin_id", "p9"}}, Json("text"),
                                    Json{{"parking_pin_id", "p1"}}, Json{{"parking_name", "p1"}}});
    EXPECT_EQ(depots::keptRows(reply, std::nullopt).size(), 3u);
    EXPECT_EQ(depots::keptRows(reply, QStringLiteral("p1")).size(), 1u);
    // Kept by its place id although its group key is the dock's.
    EXPECT_EQ(depots::keptRows(reply, QStringLiteral("p9")).size(), 1u);
    // The same dock record is also found by its group key, so either identifier may be used to
    // open it.
    EXPECT_EQ(depots::keptRows(reply, QStringLiteral("dock:9")).size(), 1u);
}

TEST_F(DepositRules, StorageSearchKeyFoldsAccentsAndDropsPunctuation) {
    // Folding covers particular letters and does not strip every accent: in "Łódź" the ó becomes o
    // while ł and ź stay, as do ø and ß. Both forms of the Romanian s, with cedilla and with
    // comma, become a plain s. Spaces and punctuation vanish, so a text made of nothing else gives
    // an empty key.
    struct Case {
        const char* text;
        const char* key;
    } cases[] = {
        {"ÁVILA", "avila"},
        {"Timişoara Vest", "timisoaravest"},
        {"Muelle 3/B (Zona-Sur)", "muelle3bzonasur"},
        {"Constanța; Brașov", "constantabrasov"},
        {"Ñandú_Çà", "nanduca"},
        {"Øresund Łódź Straße", "øresundłodźstraße"},
        {" .,;:/\\()_- ", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(storageSearchKey(QString::fromUtf8(c.text)), QString::fromUtf8(c.key)) << c.text;
}

TEST_F(DepositRules, StorageChoicesFamiliarFirstThenByKey) {
    // The pins are deliberately out of order and mix number and text ids. The warehouse is marked
    // visited, so a missing kind filter would show up among the familiar places.
    const Json pins = Json::array({
        Json{{"id", 1}, {"kind", "parking"}, {"title", "Zeta"}, {"address", "x"}, {"visited", true}},
        Json{{"id", "w"}, {"kind", "warehouse"}, {"title", "Almacén"}, {"visited", true}},
        Json{{"id", 2}, {"kind", "parking"}, {"title", "Calle Mayor"}, {"address", "5"}},
        Json{{"id", 3}, {"kind", "parking"}, {"title", "Ávila"}, {"visited", true}, {"zone", "kept"}},
        Json{{"id", 4}, {"kind", "parking"}, {"title", "Beta"}, {"visited", false}},
    });
    // Five pins give four choices, because the warehouse is dropped and the rest keep their order;
    // sorting happens later, in storageChoices. The choice_id is a text with a prefix, while
    // pin_id keeps the number it came with and unknown fields such as zone are carried along.
    std::vector<StorageChoice> choices = storageParkingChoices(pins);
    ASSERT_EQ(choices.size(), 4u);
    EXPECT_EQ(choices[0]["choice_id"], "parking:1");
    EXPECT_EQ(choices[0]["pin_id"], 1);
    EXPECT_EQ(choices[0]["requires_dock"], false);
    EXPECT_EQ(choices[2]["zone"], "kept");
    EXPECT_EQ(choices[1]["familiar"], false);  // visited absent
    // This choice has no familiar field at all, so the sort has to treat its absence as not
    // familiar.
    choices.push_back(Json{{"choice_id", "dock:n"}, {"title", "Norte"}, {"requires_dock", true}});

    // Familiar places come first, then each part is sorted by search key. Ávila folds to "avila"
    // and so precedes Zeta; compared by raw characters, the accented capital would come after it.
    EXPECT_EQ(titles(storageChoices(choices, QString())),
              (QStringList{"Ávila", "Zeta", "Beta", "Calle Mayor", "Muelles Norte"}));
    // The query may run from the title into the address: "mayor 5" becomes "mayor5", which is
    // found in "callemayor5".
    EXPECT_EQ(titles(storageChoices(choices, QStringLiteral("mayor 5"))), QStringList{"Calle Mayor"});
    EXPECT_EQ(titles(storageChoices(choices, QStringLiteral("AVI"))), QStringList{"Ávila"});
    // A query of separators alone reduces to an empty key and so filters nothing, just like an
    // empty field.
    EXPECT_EQ(storageChoices(choices, QStringLiteral(" -/ ")).size(), choices.size());
    EXPECT_TRUE(storageChoices(choices, QStringLiteral("nada")).empty());
}

TEST_F(DepositRules, CorrectionChecksAndBodies) {
    // The slash in the id is there to check the path: it must be sent as %2F, or it would split
    // the id into two path segments.
    const Json loaded{{"id", "d/1"}, {"load_state", "loaded"}, {"state", "stored"}};
    Json assigned = loaded;
    assigned["assigned_member_id"] = "m-1";
    assigned["assignment_version"] = 4;
    const Json empty{{"id", "e1"}, {"load_state", "empty"}, {"state", "available"}};
    const QString left = QStringLiteral("left_depot");
    // The length of the reason is measured after trimming. "ab" has two characters and is refused,
    // although six were typed; "abc" is the shortest accepted, and it is sent trimmed.
    EXPECT_FALSE(correctionRequest(loaded, QStringLiteral("  ab  "), left, false));
    const auto three = correctionRequest(loaded, QStringLiteral(" abc "), QStringLiteral("empty_here"), false);
    ASSERT_TRUE(three);
    EXPECT_EQ(three->path, QStringLiteral("/deposits/d%2F1/inventory-correction"));
    // A deposit without an assignment sends the version 0 instead of leaving the field out.
    EXPECT_EQ(
        three->body,
        (Json{
            {"reason", "abc"}, {"mode", "empty_here"}, {"cancel_pickup", false}, {"expected_assignment_version", 0}}));
    // With a driver assigned, a good reason is not enough: the request is refused until the
    // pickup's cancellation is confirmed. The body then carries that confirmation and the record's
    // own assignment version, 4.
    EXPECT_FALSE(correctionRequest(assigned, QStringLiteral("Se lo llevó otro"), left, false));
    const auto ticked = correctionRequest(assigned, QStringLiteral("Se lo llevó otro"), left, true);
    ASSERT_TRUE(ticked);
    EXPECT_EQ(ticked->body["cancel_pickup"], true);
    EXPECT_EQ(ticked->body["expected_assignment_version"], 4);
    // An empty trailer takes another route: it is removed through its own path and the body holds
    // the reason alone. The mode and the cancellation flag passed in are not sent.
    const auto removal = correctionRequest(empty, QStringLiteral(" Vendido "), left, true);
    ASSERT_TRUE(removal);
    EXPECT_EQ(removal->path, QStringLiteral("/empty-trailers/e1/remove"));
    EXPECT_EQ(removal->body, (Json{{"reason", "Vendido"}}));
}

TEST_F(DepositRules, AssignmentEligibilityAndAvailability) {
    // Missing fields have opposite defaults for the two roles. A driver may be assigned unless
    // assignments_allowed is false, whereas a contractor needs documents_approved to be true. Both
    // must be active. In the text shown, an absence outranks the inactive state, and an empty
    // absence object is enough to count as one.
    struct Case {
        const char* name;
        Json person;
        bool eligible;
        const char* availability;
    } cases[] = {
        {"active driver", {{"role", "driver"}, {"state", "active"}}, true, "Puede recibir viaje"},
        {"assignments barred",
         {{"role", "driver"}, {"state", "active"}, {"assignments_allowed", false}},
         false,
         "No disponible"},
        {"inactive", {{"role", "driver"}, {"state", "inactive"}}, false, "No disponible"},
        {"absent and inactive",
         {{"role", "driver"}, {"state", "inactive"}, {"absence", Json::object()}},
         false,
         "Ausente hoy"},
        {"carrier without documents", {{"role", "contractor"}, {"state", "active"}}, false, "No disponible"},
        {"approved carrier",
         {{"role", "contractor"}, {"state", "active"}, {"documents_approved", true}},
         true,
         "Puede recibir viaje"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(assignmentEligible(c.person), c.eligible) << c.name;
        EXPECT_EQ(assignmentAvailability(c.person), QString::fromUtf8(c.availability)) << c.name;
    }
}

TEST_F(DepositRules, DetailsDialogTitleRules) {
    // Without a title the field starts with the plate, so the user has something to edit. Qt
    // widgets need a running QApplication, which must exist before this test starts.
    TrailerDetailsDialog untitled(Json{{"trailer_plate", "R-1"}});
    EXPECT_EQ(untitled.titleField()->text(), QStringLiteral("R-1"));
    // After trimming one character is left, which is below the minimum of two. A refused save sets
    // the error and leaves the result empty, so a caller can tell it from an accepted one.
    untitled.titleField()->setText(QStringLiteral(" a "));
    untitled.save();
    EXPECT_EQ(untitled.titleError(), QStringLiteral("Escribe un título para el remolque."));
    EXPECT_FALSE(untitled.result());
    TrailerDetailsDialog titled(Json{{"trailer_plate", "R-1"}, {"title", "Lona"}, {"description", "Nueva"}});
    EXPECT_EQ(titled.titleField()->text(), QStringLiteral("Lona"));
    titled.titleField()->setText(QStringLiteral("  ab  "));
    titled.descriptionField()->setPlainText(QStringLiteral(" x "));
    titled.save();
    ASSERT_TRUE(titled.result());
    // Both texts are trimmed in the result, and "ab" shows that two characters are enough for a
    // title.
    EXPECT_EQ(*titled.result(), (Json{{"title", "ab"}, {"description", "x"}}));
}

namespace {

// A loaded trailer that passes every check.
InventoryTrailerValues loadedTrailer() {
    // The plate has outer spaces so that the checks and the body have to trim it. The unloading
    // company has no id, which the body must send as null. No dock or appointment is set, so each
    // test adds just what it needs.
    InventoryTrailerValues v;
    v.loaded = true;
    v.plate = QStringLiteral(" R-4801-NEW ");
    v.title = QStringLiteral("Lona 13,6");
    v.parkingName = QStringLiteral("Parking Legazpi");
    v.loading = {QStringLiteral("b-7"), QStringLiteral("Harinas del Ebro"), QStringLiteral("Zaragoza"), {}, {}};
    v.unloading = {std::nullopt, QStringLiteral("Conservas Segura"), QStringLiteral("Murcia"), {}, {}};
    return v;
}

// Uses the system zone, so the name holds only where the machine runs on Madrid time; the UTC
// texts expected in the body test depend on it.
QDateTime madrid(int month, int day, int hour, int minute) {
    return QDateTime(QDate(2025, month, day), QTime(hour, minute), QTimeZone::systemTimeZone());
}

}  // namespace

// One message is returned at a time, so the order decides what the user reads first: dock, missing
// plate, title, short plate, companies, then appointment order. The plate is thus checked twice,
// with the title in between.
TEST_F(DepositRules, InventoryTrailerChecksInOrder) {
    const QString dock = QStringLiteral("Indica el muelle para dejar el remolque en esta empresa.");
    const QString noPlate = QStringLiteral("Tráfico debe asignar el remolque a este viaje.");
    const QString noTitle = QStringLiteral("Escribe un título para el remolque.");
    const QString shortPlate = QStringLiteral("Escribe la matrícula del remolque.");
    const QString companies = QStringLiteral("Completa las empresas y direcciones de carga y descarga.");
    const QString order = QStringLiteral("La descarga no puede ser anterior a la carga.");
    // Each case changes a fresh copy of values that pass, so a refusal comes from that change
    // alone. An empty refusal means the values are accepted.
    struct Case {
        const char* name;
        std::function<void(InventoryTrailerValues&)> change;
        std::optional<QString> refusal;
    };
    const std::vector<Case> cases{
        {"passes", [](InventoryTrailerValues&) {}, std::nullopt},
        {"dock wanted, blank",
         [](InventoryTrailerValues& v) {
             v.dockRequired = true;
             v.dock = QStringLiteral("  ");
         },
         dock},
        {"dock before the plate",
         [](InventoryTrailerValues& v) {
             // loadedTrailer sets no dock, so both the dock and the plate are missing here and the
             // dock must be named first.
             v.dockRequired = true;
             v.plate.clear();
         },
         dock},
        {"no plate", [](InventoryTrailerValues& v) { v.plate = QStringLiteral("   "); }, noPlate},
        {"one-letter title before a short plate",
         [](InventoryTrailerValues& v) {
             // The title trims to one letter and the plate to two characters, so both are too
             // short; the title's message wins.
             v.title = QStringLiteral(" L ");
             v.plate = QStringLiteral("R1");
         },
         noTitle},
        {"short plate", [](InventoryTrailerValues& v) { v.plate = QStringLiteral(" R1 "); }, shortPlate},
        {"loading address short", [](InventoryTrailerValues& v) { v.loading.address = QStringLiteral(" Z "); },
         companies},
        {"unloading name blank", [](InventoryTrailerValues& v) { v.unloading.name.clear(); }, companies},
        {"an empty trailer needs no companies",
         [](InventoryTrailerValues& v) {
             // The same blank company name is refused for a loaded trailer, so clearing the loaded
             // flag is what makes it acceptable.
             v.loaded = false;
             v.unloading.name.clear();
         },
         std::nullopt},
        {"equal appointments",
         [](InventoryTrailerValues& v) {
             // Unloading at the very minute of loading is allowed; one minute earlier, 17:59
             // against 18:00, is refused. With a single appointment there is nothing to compare.
             v.loading.appointment = madrid(3, 29, 18, 0);
             v.unloading.appointment = madrid(3, 29, 18, 0);
         },
         std::nullopt},
        {"unloading a minute early",
         [](InventoryTrailerValues& v) {
             v.loading.appointment = madrid(3, 29, 18, 0);
             v.unloading.appointment = madrid(3, 29, 17, 59);
         },
         order},
        {"only one appointment", [](InventoryTrailerValues& v) { v.unloading.appointment = madrid(3, 1, 8, 0); },
         std::nullopt},
    };
    for (const Case& c : cases) {
        InventoryTrailerValues v = loadedTrailer();
        c.change(v);
        EXPECT_EQ(inventoryTrailerCheck(v), c.refusal) << c.name;
    }
}

TEST_F(DepositRules, InventoryTrailerBodies) {
    // Loaded, appointments on both sides of the change to summer time.
    InventoryTrailerValues v = loadedTrailer();
    // This one field is sent twice, trimmed, as description and as notes.
    v.description = QStringLiteral(" Puerta revisada ");
    v.placeId = QStringLiteral("pin-7");
    v.parkingAddress = QStringLiteral("Paseo de la Chopera 2, Madrid ");
    // The clock changes between these two times, so each needs its own offset. On 29 March 22:15
    // is one hour ahead of UTC and becomes 21:15; on 30 March 04:00 is two hours ahead and becomes
    // 02:00. A single offset for both would get one of them wrong.
    v.loading.appointment = madrid(3, 29, 22, 15);
    v.unloading.appointment = madrid(3, 30, 4, 0);
    v.dock = QStringLiteral("9");  // no dock wanted here: not sent
    EXPECT_EQ(inventoryTrailerBody(v).dump(),
              (Json{{"title", "Lona 13,6"},
                    {"description", "Puerta revisada"},
                    {"trailer_plate", "R-4801-NEW"},
                    {"parking_name", "Parking Legazpi"},
                    {"parking_address", "Paseo de la Chopera 2, Madrid"},
                    {"parking_pin_id", "pin-7"},
                    {"notes", "Puerta revisada"},
                    {"loading_at", "2025-03-29T21:15:00.000Z"},
                    {"unloading_at", "2025-03-30T02:00:00.000Z"},
                    {"loading_company",
                     {{"id", "b-7"}, {"name", "Harinas del Ebro"}, {"address", "Zaragoza"}, {"tax_id", ""}}},
                    {"unloading_company",
                     {{"id", nullptr}, {"name", "Conservas Segura"}, {"address", "Murcia"}, {"tax_id", ""}}}})
                  .dump());

    // A cleared appointment sends no key.
    v.loading.appointment.reset();
    EXPECT_FALSE(inventoryTrailerBody(v).contains("loading_at"));

    // Empty: no company or appointment keys, whatever was typed before.
    v.loaded = false;
    // The companies and the unloading appointment are still set from above, which is what proves
    // that the empty form leaves them out. The dock is now required and so is sent, trimmed to
    // "4", while the cleared place id goes out as null and not as a missing key.
    v.dockRequired = true;
    v.dock = QStringLiteral(" 4 ");
    v.placeId.reset();
    EXPECT_EQ(inventoryTrailerBody(v).dump(), (Json{{"title", "Lona 13,6"},
                                                    {"description", "Puerta revisada"},
                                                    {"trailer_plate", "R-4801-NEW"},
                                                    {"parking_name", "Parking Legazpi"},
                                                    {"parking_address", "Paseo de la Chopera 2, Madrid"},
                                                    {"parking_pin_id", nullptr},
                                                    {"dock", "4"},
                                                    {"notes", "Puerta revisada"},
                                                    {"empty_confirmed", true}})
                                                  .dump());
    // A trailer a driver has coupled keeps its dock out of the edit.
    v.dockShown = false;
    // Hiding the dock outranks the requirement: it is still required and filled in at this point,
    // yet no key may be sent.
    EXPECT_FALSE(inventoryTrailerBody(v).contains("dock"));
}

TEST_F(DepositRules, InventoryTrailerRequestPerCase) {
    // The id has a space and a slash to tell its two uses apart: in a path it is encoded as
    // inv%205%2Fa, but inside the body it must stay as it is.
    const Json emptyEntry{{"id", "inv 5/a"}, {"load_state", "empty"}};
    const Json loadedEntry{{"id", 12}, {"load_state", "loaded"}};
    // Without an entry the trailer is created, and with an entry of the same load state it is
    // patched in place. Loading an empty trailer is different: it creates a loaded one and names
    // the empty one it replaces, so the old id moves from the path to the body.
    struct Case {
        bool loaded;
        std::optional<Json> entry;
        const char* method;
        const char* path;
        Json replaced;
    };
    const std::vector<Case> cases{
        {true, std::nullopt, "POST", "/loaded-trailers", nullptr},
        {false, std::nullopt, "POST", "/empty-trailers", nullptr},
        {true, loadedEntry, "PATCH", "/loaded-trailers/12", nullptr},
        {true, emptyEntry, "POST", "/loaded-trailers", "inv 5/a"},
        {false, emptyEntry, "PATCH", "/empty-trailers/inv%205%2Fa", nullptr},
    };
    for (const Case& c : cases) {
        const InventoryRequest request = inventoryTrailerRequest(c.loaded, c.entry, Json{{"title", "T"}});
        EXPECT_EQ(request.method, QLatin1String(c.method)) << c.path;
        EXPECT_EQ(request.path, QLatin1String(c.path));
        // A null default lets one comparison serve all rows: where no replacement is due, the
        // missing key reads as null and equals the null in the table.
        EXPECT_EQ(request.body.value("replace_empty_id", Json()), c.replaced) << c.path;
        EXPECT_EQ(request.body["title"], "T");
    }
}

TEST_F(DepositRules, StockPositionNoticeLines) {
    // The lines begin with the place and end with the unchanged notice; dock, load state and
    // transfer state come between them only when there is something to say. A blank dock, an
    // unknown load state and the plain stored state add no line. The place falls back from the
    // name to the address and then to the pending text.
    struct Case {
        Json position;
        QStringList lines;
    };
    const QString unchanged = QStringLiteral("No se ha cambiado la ubicación del remolque.");
    const std::vector<Case> cases{
        {Json{{"trailer_plate", "R-4203-VTS"},
              {"parking_name", "Parking Ventas"},
              {"parking_address", "Calle de Alcalá 237, Madrid"},
              {"dock", "3"},
              {"load_state", "loaded"},
              {"state", "en_route"}},
         {QStringLiteral("El remolque R-4203-VTS ya está registrado en Parking Ventas."), QStringLiteral("Muelle 3"),
          QStringLiteral("Cargado"), QStringLiteral("En traslado"), unchanged}},
        {Json{{"parking_name", nullptr}, {"parking_address", "Calle 1"}, {"dock", ""}, {"load_state", "empty"}},
         {QStringLiteral("El remolque R-9 ya está registrado en Calle 1."), QStringLiteral("Vacío"), unchanged}},
        {Json{{"trailer_plate", "R-1"}, {"load_state", "unknown"}, {"state", "stored"}},
         {QStringLiteral("El remolque R-1 ya está registrado en Pendiente."), unchanged}},
    };
    // The second argument is the plate as typed. It is used, trimmed, only when the position has
    // no plate of its own, as in the second case, where the text names R-9.
    for (const Case& c : cases) EXPECT_EQ(stockPositionLines(c.position, QStringLiteral(" R-9 ")), c.lines);
}
