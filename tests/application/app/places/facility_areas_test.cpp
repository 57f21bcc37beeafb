// A facility's own zones: what each save and removal writes, the zones
// nearby, the camera kept across a new zone, and a facility without a
// position, against the fake service's demo company on a manual clock.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QStackedWidget>

#include "application/api/korvelan_api.h"
#include "application/app/place_pages/facility_areas_page.h"
#include "application/app/places/place_record.h"
#include "platform/async/launch.h"
#include "platform/mapview/map_view.h"
#include "platform/ui/lifecycle.h"
#include "platform/ui/navigator.h"
#include "tests/application/root/root_test_support.h"
#include "tests/support/run_task.h"
#include "tests/support/wait.h"

namespace korvelan::places {
namespace {

using namespace korvelan::testing;

// An outline inside the central facility's site.
const ZonePoints kOutline{{40.3480, -3.7115}, {40.3480, -3.7110}, {40.3476, -3.7110}, {40.3476, -3.7115}};

// One write the page sent: method and path, and the body's keys that matter.
struct Write {
    // The method, a space and the path, such as "PATCH /pins/pin-10".
    QString request;
    // A sent write holds the whole body here, an expected one only the keys a test cares about.
    // Extra keys in a sent body are never compared.
    Json keys;
};

class FacilityAreas : public ::testing::Test, public ServiceFixture {
protected:
    // The session is set before a test can open a page, because the reads and writes of the tests
    // go through this signed-in api. The plain widget at the bottom of the navigator stays when
    // popToFirst() removes the page above it.
    FacilityAreas() {
        api = makeApi();
        const TokenPair tokens = service.issueTokens(QStringLiteral("m-disp"));
        api->setSession(tokens.accessToken, tokens.refreshToken);
        window.resize(900, 760);
        navigator.setRoot(new QWidget);
    }
    // The pages hold the api, the clock and the lifecycle by reference or pointer, so they have to
    // go while these members still exist. Draining lets the events queued by the pop run before
    // the members are destroyed.
    ~FacilityAreas() override {
        navigator.popToFirst();
        drainEvents();
    }

    FacilityAreasPage* openId(const std::string& id) { return open(runTask(api->get(pinPath(id)))); }
    // Returns only after the first load, so a test can look at zones at once. A load that never
    // ends is reported, but the page is still returned. Nothing here deletes the page: a test
    // drops it with popToFirst() and must not use the pointer after that.
    FacilityAreasPage* open(Json pin) {
        auto* page = new FacilityAreasPage(*api, &navigator, std::move(pin), {nullptr, &clock, &clock, &lifecycle});
        navigator.push(page);
        EXPECT_TRUE(spinUntil([&] { return page->loaded(); }));
        return page;
    }
    // Gives a copy of the own zone with this id. An unknown id gives nullopt, which choose() takes
    // as a request for a new zone, so a mistyped id changes what a test does instead of stopping
    // it.
    static std::optional<Json> zone(FacilityAreasPage* page, const std::string& id) {
        for (const Json& zone : page->ownZones()) {
            if (pin::id(zone) == id) return zone;
        }
        return std::nullopt;
    }
    // Every request but the reads, in order.
    std::vector<Write> writes() const {
        std::vector<Write> sent;
        for (const RecordedRequest& request : service.requests()) {
            if (request.method == "GET") continue;
            // A request without a body gets a null Json. That does no harm where the expected keys
            // are empty, as for the archive call, since nothing is then looked up in it.
            sent.push_back({QString::fromLatin1(request.method) + u' ' + request.path, request.json.value_or(Json())});
        }
        return sent;
    }
    // The counts are compared first because the loop indexes both lists together. A failed ASSERT
    // leaves only this helper, and the calling test goes on with its next check.
    static void expectWrites(const std::vector<Write>& sent, const std::vector<Write>& expected, const char* name) {
        ASSERT_EQ(sent.size(), expected.size()) << name;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(sent[i].request, expected[i].request) << name;
            for (const auto& [key, value] : expected[i].keys.items()) {
                // The stand-by text tells an absent key from an explicit null: an expected
                // {"zone", nullptr} passes only when the body really carries a null zone.
                EXPECT_EQ(sent[i].keys.value(key, Json("(missing)")), value) << name << ": " << key;
            }
        }
    }

    // Handed to each page as both of its clocks. No test here advances it.
    ManualClock clock;
    Lifecycle lifecycle;
    std::shared_ptr<KorvelanApi> api;
    QStackedWidget window;
    // Declared after the window it points to, so it is built later and destroyed earlier.
    Navigator navigator{&window};
};

// The rows share one service and only its request log is cleared between them, so they are not
// independent: a row may meet what an earlier one wrote. Keep that in mind when reordering rows or
// adding one that counts areas.
TEST_F(FacilityAreas, WhatEachSaveWrites) {
    // The corners of kOutline once more, in the form a body carries them. Change both together.
    const Json drawn = zoneValue({{40.3480, -3.7115}, {40.3480, -3.7110}, {40.3476, -3.7110}, {40.3476, -3.7115}});
    const struct {
        const char* name;
        std::string facility;
        std::string select;  // empty: none
        QString role;        // empty: as chosen
        // Passed to save() next to the outline. It wins over the role: the row that sets "dock"
        // and exit still posts an "exit" area.
        bool exit;
        ZonePoints outline;
        // In the order sent. An empty list also switches the checks after the save to those for a
        // refused outline.
        std::vector<Write> expected;
    } cases[] = {
        {"a plain warehouse's first docks area",
         "pin-10",
         "",
         "",
         false,
         kOutline,
         {{"PATCH /pins/pin-10",
           {{"kind", "warehouse"}, {"automation_role", "facility"}, {"facility_pin_id", nullptr}, {"zone", nullptr}}},
          {"POST /pins",
           {{"title", "Bebidas Latina · Zona de muelles 1"},
            {"address", "Calle de Toledo 150, Madrid"},
            {"automation_role", "dock"},
            {"facility_pin_id", "pin-10"},
            {"zone", drawn},
            {"notes", nullptr}}}}},
        {"the whole site while an area is selected",
         "pin-1",
         "pin-dock-1",
         "facility",
         false,
         kOutline,
         {{"PATCH /pins/pin-1", {{"automation_role", "facility"}, {"zone", drawn}}}}},
        {"a redrawn area keeps its title and notes",
         "pin-1",
         "pin-dock-1",
         "",
         false,
         kOutline,
         {{"PATCH /pins/pin-dock-1",
           {{"title", "Almacén Central Villaverde · Zona de carga"},
            {"notes", "Muelles 1 a 6"},
            {"automation_role", "dock"},
            {"facility_pin_id", "pin-1"}}}}},
        {"a redrawn area under a new role is numbered after that role's areas",
         "pin-1",
         "pin-dock-1",
         "waiting",
         false,
         kOutline,
         {{"PATCH /pins/pin-dock-1",
           {{"title", "Almacén Central Villaverde · Parking 2"},
            {"notes", "Muelles 1 a 6"},
            {"automation_role", "waiting"}}}}},
        {"the exit mode outweighs the header's role",
         "pin-1",
         "",
         "dock",
         true,
         kOutline,
         {{"POST /pins", {{"title", "Almacén Central Villaverde · Marcar salida 2"}, {"automation_role", "exit"}}}}},
        {"an outline without an inside writes nothing",
         "pin-10",
         "",
         "",
         false,
         {{40.35, -3.70}, {40.35, -3.69}, {40.35, -3.68}},
         {}},
    };
    for (const auto& c : cases) {
        FacilityAreasPage* page = openId(c.facility);
        // Choosing comes before setRole(), since a chosen zone brings its own role along. In the
        // other order the row's role would be lost, and "facility" over pin-dock-1 would no longer
        // turn the save into a PATCH of pin-1.
        if (!c.select.empty()) page->choose(zone(page, c.select));
        if (!c.role.isEmpty()) page->setRole(c.role);
        // Without this the second row would still find the first row's PATCH and POST and count
        // three writes instead of one.
        service.clearRequests();
        runTask(page->save(c.outline, c.exit));
        expectWrites(writes(), c.expected, c.name);
        EXPECT_FALSE(page->busy()) << c.name;
        // The refused outline has three points on latitude 40.35, so it encloses no area. The page
        // has to say so and be free for another save.
        if (c.expected.empty()) {
            EXPECT_EQ(page->error(), QStringLiteral("Invalid polygon")) << c.name;
        } else {
            // The written zone comes back selected, and the editor starts on it.
            ASSERT_TRUE(page->selected()) << c.name;
            EXPECT_EQ(FacilityAreasPage::polygon(*page->selected()), c.outline) << c.name;
            EXPECT_EQ(page->editor()->points(), c.outline) << c.name;
        }
        // Removes this row's page before the next one opens, so no two rows have pages open at
        // once.
        navigator.popToFirst();
        drainEvents();
    }
}

// A second save during a running one is dropped, not queued. Both calls use the same outline, so a
// save that slipped through would show as a second POST.
TEST_F(FacilityAreas, OneSaveAtATime) {
    FacilityAreasPage* page = openId("pin-1");
    service.clearRequests();
    launch(page->save(kOutline, false));
    // Checked without letting events run first, so save() has to mark the page busy before it
    // waits for the service.
    EXPECT_TRUE(page->busy());
    EXPECT_FALSE(page->roleChoice()->isEnabled());
    launch(page->save(kOutline, false));
    ASSERT_TRUE(spinUntil([&] { return !page->busy(); }));
    EXPECT_EQ(service.requestCount("POST", QStringLiteral("/pins")), 1);
    // The reload ran before the page took saves again.
    EXPECT_EQ(service.requests().back().method, QByteArray("GET"));
    // The demo facility starts with three areas and the save adds one. The zone of the site itself
    // is not counted here, though it is among the own zones.
    EXPECT_EQ(page->areas().size(), 4u);
}

TEST_F(FacilityAreas, NearbyZonesAreGreyedAndNeverChosen) {
    FacilityAreasPage* page = openId("pin-1");
    std::vector<std::string> nearby;
    for (const Json& place : page->nearby()) nearby.push_back(pin::id(place));
    // 1,999 m away is shown, 2,000 m is not, nor a place without a zone.
    EXPECT_EQ(nearby, std::vector<std::string>{"pin-near-1999"});
    // One nearby zone and four own ones: the site and its three areas. The nearby zone comes first
    // and is the one that can't be chosen.
    const QList<ZoneOverlayEntry> entries = page->overlayEntries();
    ASSERT_EQ(entries.size(), 5);
    EXPECT_FALSE(entries[0].selectable);
    for (int i = 1; i < 5; ++i) EXPECT_TRUE(entries[i].selectable);
    EXPECT_EQ(page->summaryLabel()->text(), QStringLiteral("Zonas propias: 4 · Zonas cercanas: gris"));
    EXPECT_EQ(page->zoneChoice()->itemText(0), QStringLiteral("Recinto completo · Almacén Central Villaverde"));
    // The nearby zone is missing from the list too, so neither the map nor the list can choose it.
    EXPECT_EQ(page->zoneChoice()->count(), 4);

    const int revision = page->revision();
    // This point lies about 2 km east of the facility's longitude of -3.7120: 0.0235 degrees at
    // some 84.7 km each. The unchanged revision shows that the tap had no effect on the page.
    page->editor()->selectAt({40.3475, -3.688471});
    EXPECT_FALSE(page->selected());
    EXPECT_EQ(page->revision(), revision);
    // A tap on an own zone chooses it and starts the editor on it.
    page->editor()->selectAt({40.3463, -3.7135});
    ASSERT_TRUE(page->selected());
    EXPECT_EQ(pin::id(*page->selected()), "pin-wait-1");
    EXPECT_EQ(page->role(), QStringLiteral("waiting"));
    drainEvents();
    // One entry fewer than the five before, now that pin-wait-1 is in the editor.
    EXPECT_EQ(page->overlayEntries().size(), 4);
}

TEST_F(FacilityAreas, ANewZoneKeepsTheCameraAChosenOneForgetsIt) {
    FacilityAreasPage* page = openId("pin-1");
    // The test reads and moves a real map camera, so it shows the window and waits until the map
    // is ready.
    window.show();
    ASSERT_TRUE(spinUntil([&] { return page->editor()->map()->isReady(); }));
    const MapCamera moved = page->editor()->map()->camera().withCenter({40.35, -3.705}).withZoom(15);
    page->editor()->map()->moveCamera(moved, false, MapEventKind::Move);
    ASSERT_TRUE(page->camera());
    // Choosing a stored zone drops the kept camera, so that the editor can fit the zone instead of
    // staying where the user last looked.
    page->choose(zone(page, "pin-dock-1"));
    EXPECT_FALSE(page->camera());
    // The new editor fits the chosen zone; then the user moves the map.
    ASSERT_TRUE(spinUntil([&] { return page->editor()->map()->isReady(); }));
    page->editor()->map()->moveCamera(moved, false, MapEventKind::Move);
    // No zone means a new one. The editor and its map are fetched afresh after each choice,
    // because a choice replaces them, and the camera moved on the old map must turn up on the new
    // one.
    page->choose(std::nullopt);
    ASSERT_TRUE(spinUntil([&] { return page->editor()->map()->isReady(); }));
    EXPECT_EQ(page->role(), QStringLiteral("dock"));
    EXPECT_EQ(page->roleChoice()->currentText(), QStringLiteral("Zona de muelles"));
    EXPECT_EQ(page->editor()->map()->camera().zoom(), 15);
    EXPECT_NEAR(page->editor()->map()->camera().center().latitude, 40.35, 1e-9);
}

TEST_F(FacilityAreas, RemovingTheSiteOrAnArea) {
    const struct {
        const char* name;
        std::string zone;
        // The answer the replaced question gives.
        bool yes;
        std::vector<Write> expected;
    } cases[] = {
        {"the site's zone",
         "pin-1",
         true,
         {{"PATCH /pins/pin-1", {{"automation_role", "facility"}, {"zone", nullptr}}}}},
        {"an area", "pin-wait-1", true, {{"POST /pins/pin-wait-1/archive", Json::object()}}},
        {"answered Cancelar", "pin-dock-1", false, {}},
    };
    for (const auto& c : cases) {
        FacilityAreasPage* page = openId("pin-1");
        QString asked;
        // The page keeps this closure, and the coroutine reads its captures from there, not from
        // its own frame. The closure must therefore stay in place until the answer is returned.
        // The reference to asked is good for this row only, and the page is popped before the row
        // ends.
        page->confirmRemoval = [&asked, yes = c.yes](QString title) -> QCoro::Task<bool> {
            asked = title;
            co_return yes;
        };
        page->choose(zone(page, c.zone));
        // Read before the removal, since a confirmed one clears the selection.
        const QString title = pin::title(*page->selected());
        service.clearRequests();
        runTask(page->remove());
        EXPECT_EQ(asked, title) << c.name;
        expectWrites(writes(), c.expected, c.name);
        // The selection goes exactly when the answer was yes. After a no, the zone stays chosen
        // and nothing is written.
        EXPECT_EQ(page->selected().has_value(), !c.yes) << c.name;
        // The facility keeps its stage and its other areas.
        EXPECT_EQ(pin::automationStage(page->root()), AutomationStage::Facility) << c.name;
        navigator.popToFirst();
        drainEvents();
    }
}

// One missing coordinate is enough: with "lat" erased, the latitude of 40.3475 can only come from
// the zone.
TEST_F(FacilityAreas, AFacilityWithoutAPositionStartsOnItsZone) {
    Json facility = runTask(api->get(pinPath("pin-1")));
    facility.erase("lat");
    facility["lng"] = "-3.7120";
    Json list = Json::array({facility});
    // The page also reads the list of places when it opens. The scripted list agrees with the
    // record passed in, and as it names no other place, nothing can be nearby.
    service.script("GET", QStringLiteral("/pins"), FakeReply::json(list));
    FacilityAreasPage* page = open(facility);
    EXPECT_TRUE(page->nearby().empty());
    EXPECT_NEAR(page->facilityPosition().latitude, 40.3475, 1e-9);
    EXPECT_NEAR(page->facilityPosition().longitude, -3.7120, 1e-9);
    // The payload keeps what the record had: the missing latitude goes out as null and the
    // longitude stays text, not turned into a number.
    const Json payload = page->rootPayload();
    EXPECT_EQ(payload["lat"], nullptr);
    EXPECT_EQ(payload["lng"], "-3.7120");
    EXPECT_EQ(payload["zone"], facility["zone"]);

    // With neither a full position nor a zone, only the fixed fallback centre is left. The title
    // is gone as well, and the page must still open.
    Json bare = facility;
    bare["zone"] = nullptr;
    bare.erase("title");
    service.script("GET", QStringLiteral("/pins"), FakeReply::json(Json::array({bare})));
    // Pushed on top of the first page, which stays on the navigator until the fixture's destructor
    // pops both.
    page = open(bare);
    EXPECT_EQ(page->facilityPosition(), FacilityAreasPage::kFallbackCenter);
    EXPECT_EQ(page->summaryLabel()->text(), QStringLiteral("Zonas propias: 0 · Zonas cercanas: gris"));
}

TEST(FacilityAreasSummary, InEveryLanguage) {
    const struct {
        const char* language;
        const char* text;
    } cases[] = {
        {"es", "Zonas propias: 3 · Zonas cercanas: gris"},
        {"en", "Own zones: 3 · Nearby zones: grey"},
        {"fr", "Zones propres : 3 · Zones voisines : gris"},
        {"pl", "Własne strefy: 3 · Sąsiednie strefy: szare"},
    };
    for (const auto& c : cases) {
        // The language is shared by the whole process. The check below is an EXPECT, so a wrong
        // text can't skip the return to Spanish, which the texts expected by the other tests rely
        // on.
        UiStrings::setCurrentLanguage(QString::fromLatin1(c.language));
        EXPECT_EQ(zoneOwnershipSummary(3), QString::fromUtf8(c.text)) << c.language;
    }
    UiStrings::setCurrentLanguage(QStringLiteral("es"));
}

}  // namespace
}  // namespace korvelan::places
