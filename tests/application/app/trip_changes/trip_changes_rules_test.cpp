// What the trip's change components and the trailer pieces decide from the
// records alone: the plate a user typed, who may take a trip over, which
// cancellation and refusal buttons show, the saved-plate suggestions and the
// load estimate badge.
#include <gtest/gtest.h>

#include "application/app/trailers/driver_trailer_assignment.h"
#include "application/app/trailers/saved_plate_field.h"
#include "application/app/trailers/trailer_load_estimate.h"
#include "application/app/trips/changes/change_rules.h"
#include "application/i18n/ui_strings.h"

using namespace korvelan;
using namespace korvelan::changes;

namespace {

// Builds an active, approved member and then lays `extra` over it, so a row in a test names just
// what differs. With {"state", "blocked"} the member keeps documents_approved true but is no
// longer active.
Json member(const char* id, const char* role, const char* name, Json extra = Json::object()) {
    Json m{{"id", id}, {"role", role}, {"state", "active"}, {"full_name", name}, {"documents_approved", true}};
    // Runs after the defaults are set because a key in `extra` has to replace the default of the
    // same name. Keys the defaults lack, such as assignments_allowed, stay absent unless a row
    // gives them.
    for (auto& [key, value] : extra.items()) m[key] = value;
    return m;
}

}  // namespace

TEST(TrailerPlate, IsNormalisedAndChecked) {
    struct Case {
        const char* typed;
        const char* sent;
        bool accepted;
    };
    // The last two rows pin the upper length: A to X is 24 characters and passes, A to Y is 25 and
    // does not. Normalising drops blanks and raises the case but leaves '_' and '.' in place, so
    // those plates come back unchanged and it is the acceptance check that refuses them.
    const Case cases[] = {
        {"1234 abc", "1234ABC", true},
        {"  r-12345  ", "R-12345", true},
        {"   ", "", true},
        {"ab", "AB", false},
        {"A_B12", "A_B12", false},
        {"AB.123", "AB.123", false},
        {"ABCDEFGHIJKLMNOPQRSTUVWX", "ABCDEFGHIJKLMNOPQRSTUVWX", true},
        {"ABCDEFGHIJKLMNOPQRSTUVWXY", "ABCDEFGHIJKLMNOPQRSTUVWXY", false},
    };
    for (const Case& c : cases) {
        const QString sent = normaliseTrailerPlate(QString::fromUtf8(c.typed));
        EXPECT_EQ(sent, QString::fromUtf8(c.sent)) << c.typed;
        // Acceptance is judged on the normalised plate, not on what was typed: "1234 abc" passes
        // as "1234ABC". Callers have to normalise first.
        EXPECT_EQ(trailerPlateAccepted(sent), c.accepted) << c.typed;
    }
    // The assignment keeps inner blanks: only the outer ones go.
    EXPECT_EQ(assignmentPlate(QStringLiteral("  ab 123c  ")), QStringLiteral("AB 123C"));
}

TEST(DriverCandidates, LeaveOutWhoMayNotTakeTheTrip) {
    // The ids and names are deliberately out of order, so the expected list also proves the
    // sorting. Owner and dispatcher drop out by role, "Blocked" by state and "Refuses" by its
    // explicit false. The bare string at the end has to be skipped without disturbing the rest.
    const Json members = Json::array({
        member("m-5", "driver", "Zoe"),
        member("m-1", "driver", "Actual"),
        member("m-2", "owner", "Owner"),
        member("m-3", "dispatcher", "Dispatcher"),
        member("m-4", "driver", "Blocked", {{"state", "blocked"}}),
        member("m-6", "driver", "Refuses", {{"assignments_allowed", false}}),
        member("m-7", "driver", "Silent"),  // no assignments_allowed: listed
        // The service, not the list, refuses a contractor's missing documents.
        member("m-8", "contractor", "Pending documents", {{"documents_approved", false}}),
        member("m-9", "contractor", "Approved", {{"plate", "9012 FGH"}}),
        Json{{"id", "m-10"}, {"role", "driver"}, {"state", "active"}, {"username", "nameless"}},
        "not a member",
    });
    // m-1 is an active driver who would otherwise qualify. Being the trip's present driver is what
    // keeps "Actual" out of the list.
    const Json trip{{"id", "t-1"}, {"assigned_member_id", "m-1"}};
    QStringList labels;
    // The label is the full name, with " · " and the plate added when there is one, or the
    // username when no full name exists. A lower-case 'n' comes after 'Z' in code units, so
    // "nameless" standing first shows that the order is not taken from the label.
    for (const Json& m : driverCandidates(members, trip)) labels << candidateLabel(m);
    // Code-unit order, the nameless first.
    EXPECT_EQ(labels, (QStringList{"nameless", "Approved · 9012 FGH", "Pending documents", "Silent", "Zoe"}));
}

TEST(CargoCancellation, ButtonsFollowViewerAndStatus) {
    struct Case {
        const char* status;  // nullptr: no status
        bool traffic;
        bool buttons;
        bool notice;
        bool resume;
        const char* cancel;
    };
    // The same status reads differently for each viewer. "open" offers the driver a cancellation
    // but gives traffic no buttons, and "paused" tells both about the pause while only traffic may
    // resume. A trip without a status behaves like an open one for both viewers.
    const Case cases[] = {
        {"scheduled", false, true, false, false, "Cancelar carga"},
        {"open", false, true, false, false, "Cancelar carga"},
        {nullptr, false, true, false, false, "Cancelar carga"},
        {"paused", false, true, true, false, ""},
        {"scheduled", true, true, false, false, "Cancelar viaje"},
        {"in_progress", true, true, false, false, "Cancelar viaje"},
        {"paused", true, true, true, true, "Confirmar cancelación"},
        {"open", true, false, false, false, ""},
        {nullptr, true, false, false, false, ""},
        {"in_depot", false, false, false, false, ""},
        {"cancelled", true, false, false, false, ""},
    };
    for (const Case& c : cases) {
        Json trip{{"id", "t-1"}};
        // For a nullptr row the key is left out altogether, so the rule meets a trip with no
        // status member rather than one holding null.
        if (c.status) trip["status"] = c.status;
        const CancellationView view = cancellationView(trip, c.traffic);
        const std::string what = std::string(c.status ? c.status : "none") + (c.traffic ? " traffic" : " driver");
        EXPECT_EQ(view.buttons, c.buttons) << what;
        EXPECT_EQ(view.pausedNotice, c.notice) << what;
        EXPECT_EQ(view.resume, c.resume) << what;
        EXPECT_EQ(view.cancelSource, QString::fromUtf8(c.cancel)) << what;
    }
    // The trailer stays changeable in a depot, never once the trip is over.
    EXPECT_TRUE(trailerChangeAllowed(Json{{"status", "in_depot"}}, true));
    // The status alone does not decide: the depot trip allowed above is refused once the second
    // argument is false. "transferred" is refused even with that argument true.
    EXPECT_FALSE(trailerChangeAllowed(Json{{"status", "in_depot"}}, false));
    EXPECT_FALSE(trailerChangeAllowed(Json{{"status", "transferred"}}, true));
}

TEST(DeliveryRefusal, BoxAndButtonsFollowTheRefusal) {
    struct Case {
        std::optional<Json> refusal;
        bool traffic;
        bool canRefuse;
        // Rows fill this by position, in the order box, active, resumeButton, refuseButton. All
        // four are plain bools, so mixing up two of them still compiles and only shows as a
        // failing row.
        RefusalView expected;
    };
    const Json active{{"active", true}, {"reason", "Palés rotos"}};
    const Json resumed{{"active", false}, {"reason", "Palés rotos"}};
    // A refusal without its flag counts as not active. The box still shows the reason, and the
    // refuse button is offered again, just as after a resume.
    const Json withoutFlag{{"reason", "Palés rotos"}};
    const Case cases[] = {
        {std::nullopt, false, true, {false, false, false, true}},
        {std::nullopt, true, false, {false, false, false, false}},
        {Json("not an object"), true, true, {false, false, false, true}},
        {active, false, true, {true, true, false, false}},  // never refused twice
        {active, true, true, {true, true, true, false}},
        {resumed, true, true, {true, false, false, true}},  // refused again after a resume
        {withoutFlag, false, true, {true, false, false, true}},
    };
    // The cases hold JSON and have no short name, so failures print the row's position in the
    // table, counted from 0.
    int row = 0;
    for (const Case& c : cases) {
        const RefusalView view = refusalView(c.refusal, c.traffic, c.canRefuse);
        EXPECT_EQ(view.box, c.expected.box) << row;
        EXPECT_EQ(view.active, c.expected.active) << row;
        EXPECT_EQ(view.resumeButton, c.expected.resumeButton) << row;
        EXPECT_EQ(view.refuseButton, c.expected.refuseButton) << row;
        ++row;
    }
    // The reason is measured after trimming. "  ab  " has six characters but only two that count,
    // while " abc " has three and passes, which puts the limit between two and three.
    EXPECT_FALSE(reasonAccepted(QStringLiteral("  ab  ")));
    EXPECT_TRUE(reasonAccepted(QStringLiteral(" abc ")));
}

TEST(SavedPlates, SuggestionsAreFiveDistinctPlatesInReplyOrder) {
    // Covers the filters together. The second AB1 is dropped as a repeat, "ab1" stays because the
    // comparison respects case, and the string and the empty object are skipped. G5 would be the
    // sixth distinct plate, so the limit of five cuts it off.
    Json rows = Json::array({Json{{"plate", "AB1"}}, Json{{"plate", ""}}, Json{{"plate", "AB1"}},
                             Json{{"plate", "CD2"}}, Json{{"plate", "ab1"}}, "text", Json::object(),
                             Json{{"plate", "E3"}}, Json{{"plate", "F4"}}, Json{{"plate", "G5"}}});
    EXPECT_EQ(SavedPlateField::suggestionsOf(rows), (QStringList{"AB1", "CD2", "ab1", "E3", "F4"}));
    // The typed text has to be escaped: a raw '&' would end the q parameter, and the service would
    // search for "A B" instead of "A B&C".
    EXPECT_EQ(SavedPlateField::plateQueryPath(QStringLiteral("trailer"), QStringLiteral("A B&C")),
              QStringLiteral("/vehicle-plates?kind=trailer&q=A%20B%26C"));
}

TEST(TrailerAssignment, PreviewLinesSayWhatTheChangeDoes) {
    // The language is static state shared with the other tests in the program, so it is set here
    // before the Spanish lines are compared.
    UiStrings::setCurrentLanguage(QStringLiteral("es"));
    const Json full{{"source_name", "Irina"},
                    {"parking", "Parking Norte"},
                    {"target_name", "Andrés"},
                    {"previous_plate", "R-1"},
                    {"remaining_delivery", true}};
    QStringList texts;
    QList<bool> warnings;
    for (const AssignmentLine& line : assignmentPreviewLines(full, QStringLiteral("R-2"))) {
        texts << line.text;
        warnings << line.warning;
    }
    // The order of the lines is part of the rule: present holder, parking, new driver, replaced
    // plate, remaining deliveries. The first two describe where the trailer is now and are the
    // ones marked as warnings. The replacement line appears because R-1 differs from the new plate
    // R-2.
    EXPECT_EQ(texts, (QStringList{"Asignado actualmente a Irina.", "Posicionado en Parking Norte.",
                                  "Se asignará a Andrés.", "Sustituirá al remolque R-1.",
                                  "Se transferirán las descargas pendientes. El historial anterior se conservará."}));
    EXPECT_EQ(warnings, (QList<bool>{true, true, false, false, false}));
    // The same plate replaces nothing; a bare preview only names the driver.
    const auto bare = assignmentPreviewLines(Json{{"target_name", "Andrés"}, {"previous_plate", "R-2"}}, "R-2");
    // Stops the test here if the list is empty, since the next line reads its first element.
    ASSERT_EQ(bare.size(), 1);
    EXPECT_EQ(bare[0].text, QStringLiteral("Se asignará a Andrés."));
}

TEST(LoadEstimate, BadgeOnlyForAnUnconfirmedNumber) {
    using Kind = LoadEstimateView::Kind;
    struct Case {
        Json row;
        Kind kind;
        const char* percent;
    };
    const Json docked{{"dock", "4"}, {"state", "available"}};
    // Copies the docked row for each estimate, so the cases differ in nothing but load_estimate
    // and `docked` itself stays unchanged.
    const auto with = [&](Json estimate) {
        Json row = docked;
        row["load_estimate"] = std::move(estimate);
        return row;
    };
    // A badge needs both a real number and an explicit confirmed false. A missing flag or the text
    // "72" in place of a number falls back to the note. The percent is printed without padding, so
    // 72 gives "72" and 72.5 gives "72.5". The loaded trailer shows nothing although it has a
    // confirmed estimate.
    const Case cases[] = {
        {with({{"percent", 72}, {"confirmed", false}}), Kind::Badge, "72"},
        {with({{"percent", 72.5}, {"confirmed", false}}), Kind::Badge, "72.5"},
        {with({{"percent", 72}, {"confirmed", true}}), Kind::Note, ""},
        {with({{"percent", 72}}), Kind::Note, ""},
        {with({{"percent", "72"}, {"confirmed", false}}), Kind::Note, ""},
        {Json{{"dock", "4"}, {"state", "loaded"}, {"load_estimate", {{"percent", 72}, {"confirmed", true}}}},
         Kind::Nothing, ""},
        {Json{{"dock", ""}, {"state", "available"}}, Kind::Nothing, ""},
        {Json{{"state", "available"}}, Kind::Nothing, ""},
    };
    int row = 0;
    for (const Case& c : cases) {
        const LoadEstimateView view = loadEstimateView(c.row);
        EXPECT_EQ(view.kind, c.kind) << row;
        EXPECT_EQ(view.percent, QString::fromUtf8(c.percent)) << row;
        ++row;
    }
}
