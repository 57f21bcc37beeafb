// The map of every company place: its search on a manual clock, the feed
// results it takes or leaves, and creating a place or not, against the fake
// service's demo company.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QToolButton>

#include "application/api/korvelan_api.h"
#include "application/app/fleet/pin_feed.h"
#include "application/app/place_pages/shared_locations_page.h"
#include "application/app/places/place_record.h"
#include "platform/async/launch.h"
#include "platform/mapview/map_view.h"
#include "platform/mapview/marker_layer.h"
#include "platform/ui/lifecycle.h"
#include "platform/ui/navigator.h"
#include "tests/application/root/root_test_support.h"
#include "tests/support/run_task.h"
#include "tests/support/wait.h"

namespace korvelan::places {
namespace {

using namespace korvelan::testing;
using namespace std::chrono_literals;

// A creation that ends at once, so the page goes straight on to what it does after one.
QCoro::Task<> nothing() { co_return; }

// Opens the page on a clock that moves only when a test advances it, so the search pause can be
// checked to the millisecond.
class SharedLocations : public ::testing::Test, public ServiceFixture {
protected:
    SharedLocations() {
        api = makeApi();
        const TokenPair tokens = service.issueTokens(QStringLiteral("m-disp"));
        api->setSession(tokens.accessToken, tokens.refreshToken);
        window.resize(900, 760);
        navigator.setRoot(new QWidget);
    }
    ~SharedLocations() override {
        window.hide();
        // The pages go while the clock, the lifecycle and the client they were given still exist.
        navigator.popToFirst();
        drainEvents();
    }

    SharedLocationsPage* open(bool mayCreate) {
        SharedLocationsPage::CreatePin create;
        // An empty callback is what makes the page read-only.
        if (mayCreate) {
            create = [this](LatLng point) {
                created.push_back(point);
                return nothing();
            };
        }
        auto* page = new SharedLocationsPage(*api, &navigator, [this](const Json& place) { shown.push_back(place); },
                                             std::move(create), {nullptr, &clock, &clock, &lifecycle});
        navigator.push(page);
        window.show();
        // A fatal ASSERT needs a function returning void, so a page that never loads is reported
        // here and the test goes on.
        EXPECT_TRUE(spinUntil([&] { return page->loaded(); }));
        return page;
    }
    int searches() const {
        int count = 0;
        // The feed reads the same path without a search parameter, so that parameter is what tells
        // a search from a feed read.
        for (const RecordedRequest& request : service.requestsTo("GET", QStringLiteral("/pins"))) {
            count += request.queryValue(QStringLiteral("search")).has_value() ? 1 : 0;
        }
        return count;
    }
    static QStringList titles(const std::vector<Json>& places) {
        QStringList out;
        for (const Json& place : places) out << pin::title(place);
        return out;
    }

    // Declared before the navigator, as the lifecycle is, because the pages point to both and must
    // be gone first.
    ManualClock clock;
    Lifecycle lifecycle;
    std::shared_ptr<KorvelanApi> api;
    QStackedWidget window;
    Navigator navigator{&window};
    std::vector<LatLng> created;
    std::vector<Json> shown;
};

TEST_F(SharedLocations, SearchesTheServiceOnlyAfterAPauseFromTwoCharacters) {
    SharedLocationsPage* page = open(false);
    // One character filters locally and asks nothing; areas never show.
    page->searchPins(QStringLiteral("V"));
    clock.advance(1s);
    drainEvents();
    EXPECT_EQ(searches(), 0);
    // The query is kept in lower case, which is also how it is sent: "Vil" arrives as "vil".
    EXPECT_EQ(page->query(), QStringLiteral("v"));
    for (const Json& place : page->localMatches()) EXPECT_FALSE(pin::isArea(place)) << pin::id(place);
    EXPECT_TRUE(titles(page->suggestions()).contains(QStringLiteral("Almacén Central Villaverde")));
    EXPECT_FALSE(page->suggestionCard()->isHidden());

    page->searchPins(QStringLiteral("Vi"));
    clock.advance(300ms);
    // Typing again restarts the pause. 300 ms after "Vi" and 349 ms after "Vil" are 649 ms in all
    // and still send nothing; one more millisecond completes 350 ms since the last key and sends a
    // single search.
    page->searchPins(QStringLiteral("Vil"));
    clock.advance(349ms);
    drainEvents();
    EXPECT_EQ(searches(), 0);
    clock.advance(1ms);
    ASSERT_TRUE(spinUntil([&] { return !page->serverResults().empty(); }));
    EXPECT_EQ(searches(), 1);
    EXPECT_EQ(service.lastRequest("GET", QStringLiteral("/pins"))->queryValue(QStringLiteral("search")),
              QStringLiteral("vil"));
    // The service's answer leads, areas included.
    EXPECT_TRUE(titles(page->suggestions()).contains(QStringLiteral("Almacén Central Villaverde · Salida")));

    // An answer overtaken by newer typing is dropped.
    page->searchPins(QStringLiteral("Mercamadrid"));
    // Completes the pause, so the search for "Mercamadrid" starts. "Zzz" is typed before its
    // answer is handled, and as the clock then stands still, "Zzz" sends no search of its own.
    clock.advance(350ms);
    page->searchPins(QStringLiteral("Zzz"));
    ASSERT_TRUE(spinUntil([&] { return searches() == 2; }));
    drainEvents();
    EXPECT_TRUE(page->serverResults().empty());
    // Nothing anywhere: no suggestions, no markers.
    EXPECT_TRUE(page->suggestions().empty());
    EXPECT_TRUE(page->markers()->markers().isEmpty());

    // A suggestion chosen clears the search and moves the map there.
    page->searchPins(QStringLiteral("legazpi"));
    // The clock has not moved since the text was entered, so this one row comes from the places
    // already loaded.
    const std::vector<Json> rows = page->suggestions();
    ASSERT_EQ(rows.size(), 1u);
    page->chooseSuggestion(rows[0]);
    EXPECT_TRUE(page->query().isEmpty());
    EXPECT_TRUE(page->searchField()->text().isEmpty());
    EXPECT_TRUE(page->suggestionCard()->isHidden());
}

TEST_F(SharedLocations, AnUnchangedFeedResultChangesNothingUnlessAPhotoFailed) {
    // Every thumbnail fails once.
    for (const char* id : {"pin-2", "pin-3", "pin-4", "pin-7", "pin-10", "pin-12", "pin-14", "pin-16"}) {
        // Scripted before the page opens, so that the first read of each thumbnail gets the error
        // and a later one the real photo.
        service.script("GET", pinPhotoPath(id, true), FakeReply::error(500, QStringLiteral("x")));
    }
    SharedLocationsPage* page = open(false);
    ASSERT_TRUE(spinUntil([&] { return page->photoRetry() && !page->feed().loading(); }));
    const int applied = page->applied();
    const Json same = page->places();
    // The data are the same, but a photo had failed, so the result is applied once more to have it
    // asked for again. That clears the retry mark, and the identical result after it changes
    // nothing.
    page->accept(same);
    EXPECT_EQ(page->applied(), applied + 1);
    EXPECT_FALSE(page->photoRetry());
    page->accept(same);
    EXPECT_EQ(page->applied(), applied + 1);
    // The rebuilt markers asked again, and their photos came.
    ASSERT_TRUE(spinUntil([&] { return service.requestCount("GET", QStringLiteral("/pins/pin-2/photo")) == 2; }));
}

// A place's name and address are outside text: a suggestion shows one line
// of each, measured up to what shows, and the card stays within the page.
TEST_F(SharedLocations, ASuggestionOfAnEndlessNameShowsOneLineOfIt) {
    SharedLocationsPage* page = open(false);
    Json places = page->places();
    Json endless = places.at(0);
    // Begins with "V" and goes on with "W", so that the two letters searched below match this
    // place.
    endless["title"] = "V" + std::string(50'000, 'W');
    endless["address"] = std::string(50'000, 'W');
    places.push_back(endless);
    page->accept(places);
    page->searchPins(QStringLiteral("vw"));
    ASSERT_FALSE(page->suggestionCard()->isHidden());
    const QList<QLabel*> lines = page->suggestionCard()->findChildren<QLabel*>();
    ASSERT_FALSE(lines.isEmpty());
    for (QLabel* line : lines) {
        // The name has 50,001 characters; a label holding them all would be measured in full each
        // time it is laid out, so its text has to be cut beforehand.
        EXPECT_LT(line->text().size(), 200) << line->objectName().toStdString();
        EXPECT_LE(line->sizeHint().width(), window.width()) << line->objectName().toStdString();
    }
}

// The drawings of the markers are kept for the markers shown, not for every
// marker the page ever showed.
TEST_F(SharedLocations, TheMarkerDrawingsKeptAreThoseOfTheMarkersShown) {
    SharedLocationsPage* page = open(false);
    ASSERT_TRUE(spinUntil([&] {
        return !page->feed().loading() && service.requestCount("GET", QStringLiteral("/pins/pin-2/photo")) >= 1;
    }));
    // Lets the photo answers already on their way be handled, so the count taken next is the full
    // one.
    drainEvents();
    const std::size_t all = page->keptMarkerDrawings();
    EXPECT_GT(all, 2u) << "photos and the two symbols";
    page->searchPins(QStringLiteral("legazpi"));
    ASSERT_EQ(page->markers()->markers().size(), 1);
    // One marker is left, so one drawing may be left. A higher number would mean that drawings of
    // hidden markers pile up with each search.
    EXPECT_EQ(page->keptMarkerDrawings(), 1u);
    page->searchPins(QString());
    // An upper bound and not an exact number, since the test does not wait for the drawings to be
    // made again.
    EXPECT_LE(page->keptMarkerDrawings(), all);
}

TEST_F(SharedLocations, AddModeCreatesOnceAndReadOnlyIgnoresThePointer) {
    SharedLocationsPage* page = open(true);
    EXPECT_EQ(page->readOnlyChip(), nullptr);
    ASSERT_NE(page->addButton(), nullptr);
    page->tapAt({40.40, -3.70});
    drainEvents();
    EXPECT_TRUE(created.empty());
    page->addButton()->click();
    EXPECT_TRUE(page->addMode());
    // The first tap uses up the mode, so the one after it is ignored and `created` holds the first
    // point alone.
    page->tapAt({40.41, -3.71});
    EXPECT_FALSE(page->addMode());
    page->tapAt({40.42, -3.72});
    ASSERT_TRUE(spinUntil([&] { return created.size() == 1; }));
    EXPECT_EQ(created[0], (LatLng{40.41, -3.71}));
    // A long press creates without the mode; the feed is read again after it.
    const int reads = service.requestCount("GET", QStringLiteral("/pins"));
    page->longPressAt({40.43, -3.73});
    ASSERT_TRUE(spinUntil([&] { return service.requestCount("GET", QStringLiteral("/pins")) > reads; }));
    EXPECT_EQ(created.size(), 2u);

    navigator.popToFirst();
    drainEvents();
    created.clear();
    page = open(false);
    EXPECT_TRUE(page->readOnly());
    EXPECT_EQ(page->addButton(), nullptr);
    ASSERT_NE(page->readOnlyChip(), nullptr);
    // Called directly because the page has no add button; the mode must stay off even so.
    page->toggleAddMode();
    page->tapAt({40.41, -3.71});
    page->longPressAt({40.41, -3.71});
    drainEvents();
    EXPECT_FALSE(page->addMode());
    EXPECT_TRUE(created.empty());
}

TEST_F(SharedLocations, AMarkerOpensThePlaceAndAreasHaveNone) {
    SharedLocationsPage* page = open(false);
    // Markers are looked at once the map is ready; an empty list would make the loop below pass
    // without checking anything.
    ASSERT_TRUE(spinUntil([&] { return page->mapReady(); }));
    const QList<Marker> markers = page->markers()->markers();
    ASSERT_FALSE(markers.isEmpty());
    for (const Marker& marker : markers) {
        for (const char* area : {"pin-dock-1", "pin-wait-1", "pin-exit-1"}) {
            // Areas belong to their facility and get no marker of their own. The end of the key is
            // compared, so text before the id does not matter.
            EXPECT_FALSE(marker.key.endsWith(QLatin1String(area))) << area;
        }
    }
    // Calls the marker's handler directly, which spares the test from finding its place on the
    // screen.
    markers[0].onTap();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_FALSE(pin::id(shown[0]).empty());
}

}  // namespace
}  // namespace korvelan::places
