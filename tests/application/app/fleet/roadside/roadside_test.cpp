// Trailers left at the roadside: the feature's own texts, the refusal texts,
// the links, the layer's polling and the page, against the fake service.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <QUrlQuery>

#include "application/api/korvelan_api_exception.h"
#include "application/app/fleet/roadside_labels.h"
#include "application/app/fleet/roadside_trailer_layer.h"
#include "application/app/fleet/roadside_trailer_sheet.h"
#include "application/app/fleet/roadside_trailers_page.h"
#include "application/components/api_error_text.h"
#include "application/configuration/app_configuration.h"
#include "platform/mapview/map_view.h"
#include "platform/ui/desktop_services.h"
#include "platform/ui/lifecycle.h"
#include "platform/ui/navigator.h"
#include "tests/application/root/root_test_support.h"
#include "tests/support/wait.h"

namespace korvelan::fleet {
namespace {

using namespace korvelan::testing;
using namespace std::chrono_literals;

// The checks climb from plain functions to the whole page: texts and links are compared as
// strings, the sheet is clicked directly, and the layer and page read from a fake service whose
// answer the tests swap. Records built here go straight into a sheet or into the fixture's list,
// which the service route returns on request. Polling time moves by advancing a manual clock,
// after which spinUntil waits for the answer to be handled. Language, link services and the URL
// opener are process-wide settings, so a value stays in force for later tests until it is set
// again.
Json trailer(const Json& id, double lat, double lng, const char* plate) {
    return {{"id", id},
            {"lat", lat},
            {"lng", lng},
            {"trailer_plate", plate},
            {"source", "loaded"},
            {"driver_name", "Lucía Romero"},
            {"dropped_at", "2024-03-05T14:30:00Z"},
            {"accuracy_m", 7.6}};
}

TEST(RoadsideTexts, FollowTheUiLanguage) {
    UiStrings::setCurrentLanguage(QStringLiteral("de"));
    EXPECT_EQ(roadsideLabel(Roadside::PageTitle), QStringLiteral("Auflieger auf der Karte"));
    EXPECT_EQ(roadsideLabel(Roadside::Loaded), QStringLiteral("Beladen"));
    UiStrings::setCurrentLanguage(QStringLiteral("bg"));
    EXPECT_EQ(roadsideLabel(Roadside::NoTrailers), QStringLiteral("Няма ремаркета на улицата."));
    // Every language has its own text for every index.
    for (const QString& language : UiStrings::languageCodes()) {
        UiStrings::setCurrentLanguage(language);
        for (int index = 0; index < kRoadsideLabelCount; ++index) {
            EXPECT_FALSE(roadsideLabel(index).isEmpty()) << language.toStdString() << ' ' << index;
        }
        if (language != QLatin1String("es")) {
            // Comparing with the Spanish title catches a language that falls back to Spanish,
            // which the emptiness check above would let through.
            EXPECT_NE(roadsideLabel(Roadside::Title), QStringLiteral("Remolque en la calle")) << language.toStdString();
        }
    }
    // Spanish goes back in because later tests compare Spanish texts, and some do so without
    // choosing a language themselves.
    UiStrings::setCurrentLanguage(QStringLiteral("es"));
    // An index that has no text gives an empty string.
    EXPECT_TRUE(roadsideLabel(17).isEmpty());
}

TEST(RoadsideTexts, RefusalsBecomeTheFeaturesOwnTexts) {
    UiStrings::setCurrentLanguage(QStringLiteral("en"));
    // The first message carries an "Error 409: " prefix and is still recognised, so a refusal
    // cannot be matched by comparing the whole message for equality.
    const struct {
        QString message;
        QString shown;
    } cases[] = {
        {QStringLiteral("Error 409: La posición ha cambiado. Actualiza y confirma de nuevo."),
         QStringLiteral("The position has changed. Refresh and confirm again.")},
        {QStringLiteral("Espera una posición GPS reciente y precisa para dejar el remolque en la calle."),
         QStringLiteral("Wait for a recent, accurate GPS position.")},
        {QStringLiteral("Acércate al remolque para confirmar la recogida por GPS."),
         QStringLiteral("Approach the trailer to confirm collection by GPS.")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(roadsideError(KorvelanApiException(c.message, 409)), c.shown) << c.message.toStdString();
    }
    // Any other failure keeps its usual text.
    const KorvelanApiException other(
        KorvelanApiException::Kind::Offline,
        QStringLiteral("Sin conexión con Korvelan. Comprueba Internet o inténtalo después."));
    EXPECT_EQ(roadsideError(other), apiErrorText(other));
    // The raw message is Spanish while the language is English, so showing it unchanged would be
    // wrong even though it is readable.
    EXPECT_NE(roadsideError(other), other.message());
    UiStrings::setCurrentLanguage(QStringLiteral("es"));
}

TEST(RoadsideLinks, EncodeEveryQueryValue) {
    // Example hosts make the expected addresses fixed strings, independent of the configured
    // services.
    AppConfiguration::setDirectionsServiceForTesting(QUrl(QStringLiteral("https://maps.example")));
    roadside::setMessagingServiceForTesting(QUrl(QStringLiteral("https://share.example")));
    // The plate contains a space and an ampersand on purpose: unescaped, the ampersand would end
    // the text parameter of the share link early.
    const Json record = trailer(7, 40.4012, -3.641, "R-4821 & B");
    // With true as the second argument the link asks for directions and names the point
    // "destination"; without it the link is a search and the point is "query". In both the comma
    // between latitude and longitude becomes %2C.
    EXPECT_EQ(roadside::mapLink(record, true).toString(QUrl::FullyEncoded),
              QStringLiteral("https://maps.example/maps/dir/?api=1&destination=40.4012%2C-3.641"));
    EXPECT_EQ(roadside::mapLink(record).toString(QUrl::FullyEncoded),
              QStringLiteral("https://maps.example/maps/search/?api=1&query=40.4012%2C-3.641"));
    EXPECT_EQ(roadside::shareText(record),
              QStringLiteral("Korvelan · R-4821 & B\nhttps://maps.example/maps/search/?api=1&query=40.4012%2C-3.641"));
    const QUrl share = roadside::shareLink(record);
    EXPECT_EQ(share.host(), QStringLiteral("share.example"));
    EXPECT_EQ(share.path(), QStringLiteral("/"));
    const QString query = share.query(QUrl::FullyEncoded);
    // The prefix is five characters long, which is why the checks below skip five with mid(5).
    // Without this ASSERT they could cut into a different parameter.
    ASSERT_TRUE(query.startsWith(QStringLiteral("text=")));
    // One value: "&", "=", "?", "/", spaces and the line break stay inside it.
    EXPECT_FALSE(query.mid(5).contains(QRegularExpression(QStringLiteral("[&=?/ \\n]"))));
    // Decoding must give back the exact shared text, line break and nested map link included, so
    // nothing is lost or escaped twice.
    EXPECT_EQ(QUrl::fromPercentEncoding(query.mid(5).toUtf8()), roadside::shareText(record));
    // Both overrides outlive the test unless they are cleared here.
    AppConfiguration::setDirectionsServiceForTesting(std::nullopt);
    roadside::setMessagingServiceForTesting(std::nullopt);
}

TEST(RoadsideRecords, ShownRecordsNeedAPosition) {
    const Json reply = Json::parse(R"([
        {"id": 1, "lat": 40.1, "lng": -3.1, "trailer_plate": "A"},
        {"id": 2, "lat": "40.1", "lng": -3.1, "trailer_plate": "B"},
        {"id": 3, "trailer_plate": "C"},
        7, "x", null,
        {"id": 4, "lat": 40.2, "lng": -3.2, "trailer_plate": "D"}
    ])");
    // Of the seven entries two remain, in their original order. A latitude given as text, a record
    // without coordinates and the entries that are not objects are left out without failing the
    // whole reply.
    const Json shown = roadside::shownRecords(reply);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(roadside::plate(shown[0]), QStringLiteral("A"));
    EXPECT_EQ(roadside::plate(shown[1]), QStringLiteral("D"));
    // The key is a fixed prefix plus the id. Ids may also be text: "rt-503" becomes
    // "roadside-rt-503" in the layer test.
    EXPECT_EQ(roadside::markerKey(shown[1]), QStringLiteral("roadside-4"));
}

TEST(RoadsideSheet, ShowsTheRecordAndItsActions) {
    UiStrings::setCurrentLanguage(QStringLiteral("es"));
    {
        RoadsideTrailerSheet sheet(trailer(501, 40.4012, -3.641, "R-4821-BCD"));
        const QStringList lines = sheet.lines();
        // The size is asserted before indexing, since the lines below are read by position.
        ASSERT_EQ(lines.size(), 6);
        EXPECT_EQ(lines[0], QStringLiteral("R-4821-BCD"));
        EXPECT_EQ(lines[1], QStringLiteral("Remolque en la calle · Cargada"));
        EXPECT_EQ(lines[2], QStringLiteral("Dejado por: Lucía Romero"));
        // 14:30 UTC is 15:30 in Madrid, the tests' zone.
        EXPECT_TRUE(lines[3].endsWith(QStringLiteral(" · 15:30"))) << lines[3].toStdString();
        EXPECT_EQ(lines[4], QStringLiteral("40.4012, -3.641"));
        // The record's accuracy of 7.6 is rounded to whole metres, giving 8.
        EXPECT_EQ(lines[5], QStringLiteral("Precisión GPS: ±8 m"));

        QList<QUrl> opened;
        // Returning false plays a system that cannot open the address, which is what brings up the
        // two failure notices. The opener still records each address, so the attempts can be
        // counted.
        bool opens = false;
        setUrlOpenerForTesting([&](const QUrl& url) {
            opened << url;
            return opens;
        });
        sheet.directionsButton()->click();
        EXPECT_EQ(sheet.notice(), QStringLiteral("No se pudo abrir Google Maps."));
        sheet.shareButton()->click();
        EXPECT_EQ(sheet.notice(), QStringLiteral("No se pudo abrir WhatsApp."));
        ASSERT_EQ(opened.size(), 2);
        EXPECT_TRUE(opened[0].path().startsWith(QStringLiteral("/maps/dir/")));
        sheet.copyButton()->click();
        EXPECT_EQ(sheet.notice(), QStringLiteral("Enlace copiado"));
        // The clipboard receives the whole shared text, with the plate line before the link,
        // although the notice speaks of a link.
        EXPECT_EQ(QApplication::clipboard()->text(), roadside::shareText(sheet.record()));
        // The opener refers to the two locals of this block, so it has to be removed before they
        // go out of scope.
        setUrlOpenerForTesting({});
    }
    {
        // No source and no readable date: an empty trailer without a date line.
        Json record = trailer(502, 40.3, -3.7, "R-1093-KLM");
        // A missing source reads as an empty trailer, and "ayer" cannot be read as a date, so that
        // line is dropped. Six lines become five and the coordinates move up from index 4 to index
        // 3.
        record.erase("source");
        record["dropped_at"] = "ayer";
        RoadsideTrailerSheet sheet(record);
        const QStringList lines = sheet.lines();
        ASSERT_EQ(lines.size(), 5);
        EXPECT_EQ(lines[1], QStringLiteral("Remolque en la calle · Vacía"));
        EXPECT_EQ(lines[3], QStringLiteral("40.3, -3.7"));
    }
}

TEST(RoadsideSheet, EnterOpensTheDirectionsAsTheirButtonDoes) {
    UiStrings::setCurrentLanguage(QStringLiteral("es"));
    QList<QUrl> opened;
    setUrlOpenerForTesting([&](const QUrl& url) {
        opened << url;
        return true;
    });
    RoadsideTrailerSheet sheet(trailer(501, 40.4012, -3.641, "R-4821-BCD"));
    sheet.show();
    QApplication::setActiveWindow(&sheet);
    // The sheet must be the active window before the key is sent, because otherwise there may be
    // no focus widget to receive it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
    QWidget* focus = QApplication::focusWidget();
    ASSERT_TRUE(focus && focus->window() == &sheet);
    // The key goes to whichever widget took the focus when the sheet opened, not to the directions
    // button by name, so the test covers what a user gets by pressing Enter straight away.
    QTest::keyClick(focus, Qt::Key_Return);
    // Removed ahead of the ASSERT below, which could return from the test while the opener still
    // refers to the local list.
    setUrlOpenerForTesting({});
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened[0].path().startsWith(QStringLiteral("/maps/dir/")));
}

// Supplies a logged-in api, a route for the roadside path, and the clock and lifecycle that tests
// hand to a layer or page. A test changes what the service answers by assigning the trailers
// member.
class RoadsideTest : public ::testing::Test, public ServiceFixture {
protected:
    RoadsideTest() {
        api = makeApi();
        const TokenPair tokens = service.issueTokens(QStringLiteral("m-disp"));
        api->setSession(tokens.accessToken, tokens.refreshToken);
        // The handler reads the member when a request arrives, not when the route is added, so a
        // new list takes effect from the next read onwards.
        service.addSessionRoute(
            "GET", RoadsideTrailerLayer::kPath,
            [this](const RecordedRequest&, const RouteCaptures&, const QString&) { return FakeReply::json(trailers); });
    }
    // Runs pending events while the api, clock and lifecycle still exist; members are destroyed
    // after this body.
    ~RoadsideTest() override { drainEvents(); }

    // Counts requests that reached the service, whether they were answered with a list or with an
    // error.
    int reads() const { return service.requestCount("GET", RoadsideTrailerLayer::kPath); }
    // Two numeric ids and one text id, so code that accepts just one kind fails. The order matters
    // as well: the page centres on the first record.
    Json three() const {
        return Json::array({trailer(501, 40.4012, -3.641, "R-4821-BCD"), trailer(502, 40.3321, -3.7702, "R-1093-KLM"),
                            trailer("rt-503", 40.4702, -3.5731, "R-7750-FGH")});
    }

    ManualClock clock;
    Lifecycle lifecycle;
    std::shared_ptr<KorvelanApi> api;
    Json trailers = Json::array();
};

TEST_F(RoadsideTest, LayerRebuildsOnlyOnAChangedAnswer) {
    std::vector<Json> loaded;
    bool current = true;
    RoadsideTrailerLayer layer(
        *api, [&](const Json& records) { loaded.push_back(records); }, [&] { return current; }, &lifecycle, clock);
    // The clock has not moved yet, so this first read comes from creating the layer and not from a
    // tick.
    ASSERT_TRUE(spinUntil([&] { return reads() == 1 && !layer.loading(); }));
    // The first answer is empty like the layer: nothing to rebuild or report.
    EXPECT_EQ(layer.rebuilds(), 0);
    EXPECT_TRUE(loaded.empty());

    trailers = three();
    trailers.push_back({{"id", 9}, {"trailer_plate", "SIN-GPS"}});  // skipped: no position
    clock.advance(15s);
    // Waiting for the report and for the end of loading means that the markers and counters below
    // are final for this tick.
    ASSERT_TRUE(spinUntil([&] { return loaded.size() == 1 && !layer.loading(); }));
    // Four records were sent and three have a position.
    ASSERT_EQ(layer.markers().size(), 3);
    EXPECT_EQ(layer.markers()[2].key, QStringLiteral("roadside-rt-503"));
    EXPECT_EQ(layer.markers()[0].tooltip, QStringLiteral("Remolque en la calle R-4821-BCD"));
    EXPECT_EQ(layer.markers()[0].size, QSizeF(108, 76));
    EXPECT_EQ(layer.markers()[0].alignment, QPointF(0, -1));

    // The same list on the next tick: no rebuild, no report.
    clock.advance(15s);
    // Waits on the read counter, since an unchanged answer leaves no other trace. This is the
    // third read: one at creation and one for each of the two ticks.
    ASSERT_TRUE(spinUntil([&] { return reads() == 3 && !layer.loading(); }));
    EXPECT_EQ(layer.rebuilds(), 1);
    EXPECT_EQ(loaded.size(), 1u);

    // Behind another page, or in the background, the ticks read nothing.
    current = false;
    clock.advance(15s);
    lifecycle.setState(LifecycleState::Hidden);
    current = true;
    clock.advance(15s);
    drainEvents();
    EXPECT_EQ(reads(), 3);
    // Back in the foreground it reads at once.
    lifecycle.setState(LifecycleState::Resumed);
    // No clock step comes before this wait, so the fourth read is caused by the change of state
    // itself.
    ASSERT_TRUE(spinUntil([&] { return reads() == 4 && !layer.loading(); }));

    // A failed read keeps the markers.
    service.script("GET", RoadsideTrailerLayer::kPath, FakeReply::error(500, QStringLiteral("Error")));
    clock.advance(15s);
    ASSERT_TRUE(spinUntil([&] { return reads() == 5 && !layer.loading(); }));
    EXPECT_EQ(layer.markers().size(), 3);
}

class RoadsidePageTest : public RoadsideTest {
protected:
    // Pushes the page over a blank root, with the fixture's lifecycle and clock in place of the
    // real ones. A test that wants trailers in the first answer must fill the list before calling
    // this.
    RoadsideTrailersPage* open() {
        window = std::make_unique<QStackedWidget>();
        navigator = new Navigator(window.get(), window.get());
        auto* root = new QWidget;
        navigator->setRoot(root);
        RoadsideTrailersEnvironment environment;
        environment.lifecycle = &lifecycle;
        environment.timers = &clock;
        page = new RoadsideTrailersPage(*api, navigator, environment);
        navigator->push(page);
        window->resize(900, 700);
        window->show();
        return page;
    }
    ~RoadsidePageTest() override {
        // The window goes first, while the api, clock and lifecycle given to the page are still
        // alive; events left over from its destruction are then run before the base fixture is
        // taken down.
        window.reset();
        drainEvents();
    }

    std::unique_ptr<QStackedWidget> window;
    Navigator* navigator = nullptr;
    RoadsideTrailersPage* page = nullptr;
};

TEST_F(RoadsidePageTest, CentresOnceWhenTheFirstTrailersArrive) {
    open();
    // The page's and the layer's first reads may share one request.
    ASSERT_TRUE(spinUntil([&] { return reads() >= 1 && !page->loading() && !page->layer()->loading(); }));
    EXPECT_TRUE(page->findChild<QLabel*>(QStringLiteral("roadside-empty"))->isVisible());
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("roadside-empty"))->text(),
              QStringLiteral("No hay remolques en la calle."));
    ASSERT_TRUE(spinUntil([&] { return page->map()->isReady(); }));
    // An empty answer must not use up the one automatic centring: the map stays at its start zoom
    // and centred() stays false until trailers arrive.
    EXPECT_EQ(page->map()->camera().zoom(), RoadsideTrailersPage::kStartZoom);
    EXPECT_FALSE(page->centred());

    trailers = three();
    clock.advance(15s);
    ASSERT_TRUE(spinUntil([&] { return page->records().size() == 3; }));
    EXPECT_TRUE(page->centred());
    EXPECT_EQ(page->map()->camera().zoom(), RoadsideTrailersPage::kTrailerZoom);
    // The map centres on the first record, whose latitude is 40.4012, not on the middle of all
    // three.
    EXPECT_NEAR(page->map()->camera().center().latitude, 40.4012, 1e-6);
    EXPECT_EQ(page->list()->count(), 3);
    EXPECT_FALSE(page->findChild<QLabel*>(QStringLiteral("roadside-empty"))->isVisible());

    // A later change of the list does not move the map again.
    page->map()->controller()->move(LatLng{41.0, 2.0}, 8);
    // Swapping the ends changes the answer without changing its length, so it counts as a new
    // list.
    std::swap(trailers[0], trailers[2]);
    clock.advance(15s);
    // Waits for the new first plate, because the size is 3 both before and after the swap.
    ASSERT_TRUE(spinUntil([&] { return roadside::plate(page->records()[0]) == QLatin1String("R-7750-FGH"); }));
    EXPECT_EQ(page->map()->camera().zoom(), 8);

    // A row moves the map to its trailer and opens the sheet.
    page->openRecord(1);
    EXPECT_EQ(page->map()->camera().zoom(), RoadsideTrailersPage::kRowZoom);
    auto* sheet = window->findChild<RoadsideTrailerSheet*>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(roadside::plate(sheet->record()), QStringLiteral("R-1093-KLM"));
    // While the sheet is open the page no longer counts as the top one.
    EXPECT_FALSE(navigator->isOnTop(page));
    sheet->close();
    drainEvents();
}

TEST_F(RoadsidePageTest, GermanTitleAndAFailedRefresh) {
    UiStrings::setCurrentLanguage(QStringLiteral("de"));
    trailers = three();
    open();
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("roadside-title"))->text(),
              QStringLiteral("Auflieger auf der Karte"));
    ASSERT_TRUE(spinUntil([&] { return page->records().size() == 3 && !page->loading(); }));

    // Scripted before the click, so the refresh and not the opening read gets the error.
    service.script("GET", RoadsideTrailerLayer::kPath, FakeReply::error(503, QStringLiteral("Mantenimiento")));
    auto* refresh = page->findChild<QToolButton*>(QStringLiteral("roadside-refresh"));
    refresh->click();
    // Checked right after the click without running the event loop, so the button has to be
    // disabled at once and not when the answer comes. That keeps a second click from starting
    // another refresh.
    EXPECT_FALSE(refresh->isEnabled());
    ASSERT_TRUE(spinUntil([&] { return !page->loading(); }));
    EXPECT_TRUE(refresh->isEnabled());
    ASSERT_TRUE(page->error().has_value());
    // The user sees the feature's own German text, not the message the service sent.
    EXPECT_EQ(*page->error(), QStringLiteral("Aktualisierung fehlgeschlagen. Erneut versuchen."));
    EXPECT_EQ(page->records().size(), 3u);  // the list stays
}

}  // namespace
}  // namespace korvelan::fleet
