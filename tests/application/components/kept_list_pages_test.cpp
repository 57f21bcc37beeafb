// The polled list pages keep their rows, against the fake service: after a
// poll that brought the same reply every row is the same widget and the
// focused one keeps the focus; a poll where one record changed makes that
// row alone anew, in its place. One table of pages, one shape of test.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <functional>
#include <memory>

#include "application/app/depots/deposit_directory.h"
#include "application/app/depots/deposits_page.h"
#include "application/app/people/incident_center_page.h"
#include "application/app/people/vehicle_directory_page.h"
#include "application/app/place_pages/zone_events_page.h"
#include "application/app/workdays/daily_billing_page.h"
#include "platform/ui/lifecycle.h"
#include "tests/application/root/root_test_support.h"
#include "tests/support/wait.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// What a case's make() gets to build its page. The clock and lifecycle are borrowed from the
// fixture and the pages take the client as a plain pointer or reference, so a page must be
// destroyed before the fixture's members.
struct Stage {
    std::shared_ptr<KorvelanApi> api;
    ManualClock* clock;
    Lifecycle* lifecycle;
};

// One line of the table. load, loading and, for some cases, rows cast the widget statically to the
// case's own page type, so they may be given only a page built by make() of the same case.
struct PageCase {
    const char* name;
    // Must be the path the page itself asks for, since the fake service is scripted with it. The
    // large-reply test also picks its pages by this value.
    QString path;
    Json reply;
    // Changes what the second row shows.
    std::function<void(Json&)> change;
    // Returns a page without a parent; the caller owns it and puts it in a unique_ptr.
    std::function<QWidget*(const Stage&)> make;
    std::function<QCoro::Task<>(QWidget*)> load;
    // Whether a load is running (a second one would be dropped).
    std::function<bool(QWidget*)> loading;
    // The rows shown, top to bottom.
    std::function<std::vector<QWidget*>(QWidget*)> rows;
};

// The shown widgets of the layout that holds `row`.
std::vector<QWidget*> siblingsOf(QWidget* row) {
    // Rows are told from the layout's other widgets by sharing the object name of `row`, and come
    // in layout order. A null `row`, as findChild gives when nothing matches, yields an empty
    // list, so the callers' size check fails instead of a crash.
    std::vector<QWidget*> out;
    if (!row || !row->parentWidget()) return out;
    QLayout* layout = row->parentWidget()->layout();
    for (int i = 0; layout && i < layout->count(); ++i) {
        // widget() is null for spacers and nested layouts, hence the check. isHidden() asks
        // whether the widget itself was hidden, so the answer does not depend on its parents being
        // on screen.
        QWidget* widget = layout->itemAt(i)->widget();
        if (widget && !widget->isHidden() && widget->objectName() == row->objectName()) out.push_back(widget);
    }
    return out;
}

// The ids inc-0 to inc-2 are the keys by which the cards are asked for later, and the driver name
// "Conductor 2" is what the search test types. Changing either here means changing it there.
Json threeIncidents() {
    Json list = Json::array();
    for (int i = 0; i < 3; ++i) {
        list.push_back({{"id", "inc-" + std::to_string(i)},
                        {"trip_id", 100 + i},
                        {"kind", "gps"},
                        {"status", "open"},
                        {"priority", 1},
                        {"created_at", "2026-03-02T08:15:00Z"},
                        {"driver_name", "Conductor " + std::to_string(i)},
                        {"plate", "1234 KLM"},
                        {"trip_reference", "PED-" + std::to_string(i)},
                        {"details", "Sin señal"}});
    }
    return list;
}

// The index sits inside the plate, giving 1000-BCD, 1001-BCD and 1002-BCD, so that each record has
// its own plate as well as its own truck_id.
Json threeTrucks() {
    Json list = Json::array();
    for (int i = 0; i < 3; ++i) {
        list.push_back({{"plate", "100" + std::to_string(i) + "-BCD"},
                        {"truck_id", "t-" + std::to_string(i)},
                        {"vehicle_version", 1},
                        {"driver_name", "Conductor " + std::to_string(i)}});
    }
    return list;
}

// The storage_key has to agree with the parking key p-1 that the case puts in both its path and
// the page's options. All three records share one kind, as the rows are gathered under a single
// object name.
Json threeDeposits() {
    Json list = Json::array();
    for (int i = 0; i < 3; ++i) {
        list.push_back({{"id", "d-" + std::to_string(i)},
                        {"storage_key", "p-1"},
                        {"parking_name", "Nave Norte"},
                        {"parking_address", "Calle Mayor 1, Zaragoza"},
                        {"trailer_plate", "R-100" + std::to_string(i) + "-BBC"},
                        {"state", "stored"},
                        {"kind", "loaded"},
                        {"created_at", "2026-03-02T08:00:00Z"},
                        {"reason", "Descanso"}});
    }
    return list;
}

// Unlike the other replies this one is an object with its list under "drivers", so code that
// reaches for a record must step through that key first. The ids m-0 to m-2 end the object names
// of the cards.
Json threeDrivers() {
    Json drivers = Json::array();
    for (int i = 0; i < 3; ++i) {
        drivers.push_back({{"id", "m-" + std::to_string(i)},
                           {"full_name", "Conductor " + std::to_string(i)},
                           {"role", "driver"},
                           {"plate", "1234 KLM"},
                           {"in_progress", 1},
                           {"shift_state", "active"},
                           {"trips", Json::array({{{"id", "t-" + std::to_string(i)},
                                                   {"status", "in_progress"},
                                                   {"origin", "Zaragoza"},
                                                   {"destination", "Valencia"}}})}});
    }
    return {{"drivers", drivers}};
}

Json threeZoneEvents() {
    Json list = Json::array();
    for (int i = 0; i < 3; ++i) {
        list.push_back({{"id", "ze-" + std::to_string(i)},
                        {"kind", "zone_enter"},
                        {"title", "Muelle " + std::to_string(i)},
                        {"plate", "1234 KLM"},
                        {"occurred_at", "2026-03-02T08:00:00Z"}});
    }
    return list;
}

// Builds a fresh table on each call. The incident centre has to stay first, because the search
// test takes front() and casts its page to that type. A new entry needs a three-record reply and a
// change that touches the second record alone.
std::vector<PageCase> pages() {
    std::vector<PageCase> cases;
    cases.push_back({"incident centre", QStringLiteral("/incidents"), threeIncidents(),
                     [](Json& reply) { reply[1]["details"] = "Sin señal desde las 9"; },
                     [](const Stage& stage) -> QWidget* {
                         IncidentPageInputs inputs;
                         inputs.api = stage.api.get();
                         inputs.traffic = true;
                         inputs.lifecycle = stage.lifecycle;
                         inputs.timers = stage.clock;
                         inputs.clock = stage.clock;
                         return new IncidentCenterPage(std::move(inputs), std::nullopt);
                     },
                     [](QWidget* page) { return static_cast<IncidentCenterPage*>(page)->load(); },
                     [](QWidget* page) { return static_cast<IncidentCenterPage*>(page)->loading(); },
                     [](QWidget* page) {
                         std::vector<QWidget*> rows;
                         for (int i = 0; i < 3; ++i) {
                             // A lookup by id always adds an entry, null when the card is not
                             // there, so the size check cannot notice a missing card; the null
                             // check on each row does.
                             rows.push_back(static_cast<IncidentCenterPage*>(page)->cardOf(QStringLiteral("inc-") +
                                                                                           QString::number(i)));
                         }
                         return rows;
                     }});
    cases.push_back({"vehicle directory", QStringLiteral("/fleet/catalog"), threeTrucks(),
                     [](Json& reply) { reply[1]["driver_name"] = "Otro Conductor"; },
                     [](const Stage& stage) -> QWidget* {
                         VehicleDirectoryInputs inputs;
                         inputs.api = stage.api.get();
                         inputs.lifecycle = stage.lifecycle;
                         inputs.timers = stage.clock;
                         return new VehicleDirectoryPage(std::move(inputs));
                     },
                     [](QWidget* page) { return static_cast<VehicleDirectoryPage*>(page)->load(); },
                     [](QWidget* page) {
                         auto* trucks = static_cast<VehicleDirectoryPage*>(page);
                         // Loading here means that neither a list nor an error has come yet. A
                         // failed first load therefore ends the wait too, and the test goes on to
                         // fail at its row checks.
                         return !trucks->loaded() && !trucks->errorText();
                     },
                     [](QWidget* page) {
                         std::vector<QWidget*> rows;
                         for (int i = 0; i < 3; ++i)
                             rows.push_back(static_cast<VehicleDirectoryPage*>(page)->cardOf(i));
                         return rows;
                     }});
    cases.push_back(
        {"depots", depots::depositsPath(QStringLiteral("p-1")), threeDeposits(),
         [](Json& reply) { reply[1]["reason"] = "Avería"; },
         [](const Stage& stage) -> QWidget* {
             DepositsPageOptions options;
             options.parkingKey = QStringLiteral("p-1");
             return new DepositsPage(*stage.api, nullptr, std::move(options), {stage.lifecycle, stage.clock});
         },
         [](QWidget* page) { return static_cast<DepositsPage*>(page)->load(); },
         [](QWidget* page) { return static_cast<DepositsPage*>(page)->busy(); },
         [](QWidget* page) { return siblingsOf(page->findChild<QWidget*>(QStringLiteral("deposit-loaded-card"))); }});
    cases.push_back({"daily board", QStringLiteral("/fleet/daily-activity"), threeDrivers(),
                     [](Json& reply) { reply["drivers"][1]["trips"][0]["destination"] = "Teruel"; },
                     [](const Stage& stage) -> QWidget* {
                         DailyBillingEnvironment environment;
                         environment.lifecycle = stage.lifecycle;
                         environment.timers = stage.clock;
                         environment.clock = stage.clock;
                         // The callback does nothing with its Json and finishes at once; it is
                         // there because the constructor takes one.
                         return new DailyBillingPage(
                             *stage.api, [](Json) -> QCoro::Task<> { co_return; }, nullptr, std::move(environment));
                     },
                     [](QWidget* page) { return static_cast<DailyBillingPage*>(page)->reload(); },
                     [](QWidget* page) { return static_cast<DailyBillingPage*>(page)->inFlight(); },
                     [](QWidget* page) {
                         std::vector<QWidget*> rows;
                         for (int i = 0; i < 3; ++i) {
                             // findChild searches the whole tree under the page, not one layout,
                             // and gives null when no button bears the name.
                             rows.push_back(page->findChild<QPushButton*>(QStringLiteral("daily-billing-card-m-") +
                                                                          QString::number(i)));
                         }
                         return rows;
                     }});
    cases.push_back(
        {"zone events", QStringLiteral("/zone-events"), threeZoneEvents(),
         [](Json& reply) { reply[1]["title"] = "Muelle 9"; },
         [](const Stage& stage) -> QWidget* {
             return new places::ZoneEventsPage(*stage.api, QStringLiteral("/zone-events"), QStringLiteral("Eventos"),
                                               false, nullptr, {stage.lifecycle, stage.clock});
         },
         [](QWidget* page) { return static_cast<places::ZoneEventsPage*>(page)->load(); },
         [](QWidget* page) { return static_cast<places::ZoneEventsPage*>(page)->busy(); },
         [](QWidget* page) { return siblingsOf(page->findChild<QWidget*>(QStringLiteral("zone-event-row"))); }});
    return cases;
}

class KeptListPages : public ::testing::Test, public ServiceFixture {
protected:
    KeptListPages() {
        // The session is saved before the client is made and restored, so that restore() has one
        // to pick up.
        saveSession(QStringLiteral("m-disp"));
        api = makeApi();
        runTask(api->restore());
    }

    // Serves `reply` at the page's path from now on, loads it and gives the
    // rows that stand after the load.
    std::vector<QWidget*> serveAndLoad(const PageCase& c, QWidget* page, const Json& reply) {
        // The reply before this one was scripted with kAlways, so it is cleared first and cannot
        // answer in place of the new one.
        service.clearScripts();
        service.script("GET", c.path, FakeReply::json(reply), FakeKorvelanService::kAlways);
        runTask(c.load(page));
        drainEvents();
        return c.rows(page);
    }

    // Held by the fixture for the whole test, because the pages do not share ownership of the
    // client.
    std::shared_ptr<KorvelanApi> api;
    ManualClock clock{std::chrono::system_clock::now()};
    Lifecycle lifecycle;
};

// Of three rows, the second alone is new, in its place.
void expectTheSecondRowAloneNew(const std::vector<QWidget*>& first, const std::vector<QWidget*>& second) {
    // An ASSERT in a helper leaves only the helper, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well. The size of `first` is not checked here:
    // the caller must have made sure of three rows.
    ASSERT_EQ(second.size(), 3U);
    EXPECT_EQ(second[0], first[0]);
    // The old second row may be deleted by now, so its pointer is compared but must not be
    // followed.
    EXPECT_NE(second[1], first[1]);
    // A missing row would also differ from the old one, so null is ruled out separately.
    EXPECT_NE(second[1], nullptr);
    EXPECT_EQ(second[2], first[2]);
}

// The widget of `row` that takes the focus, if any.
QWidget* focusable(QWidget* row) {
    // TabFocus is one bit of the policy: StrongFocus (11) and WheelFocus (15) contain it,
    // ClickFocus (2) and NoFocus (0) do not. The row itself is tried before its descendants.
    if (row->focusPolicy() & Qt::TabFocus) return row;
    for (QWidget* child : row->findChildren<QWidget*>()) {
        if (child->focusPolicy() & Qt::TabFocus) return child;
    }
    // With null the tests skip their focus checks for that page and still compare the rows.
    return nullptr;
}

TEST_F(KeptListPages, AnUnchangedPollTouchesNoRowAndAChangedRowAloneIsMadeAnew) {
    for (const PageCase& c : pages()) {
        SCOPED_TRACE(c.name);
        // Scripted before the page is made, since the page starts a first load of its own.
        service.script("GET", c.path, FakeReply::json(c.reply), FakeKorvelanService::kAlways);
        std::unique_ptr<QWidget> page(c.make({api, &clock, &lifecycle}));
        page->resize(480, 900);
        page->show();
        // focusWidget() reports a widget of the active window, so without this setFocus() might
        // not show in the checks below.
        QApplication::setActiveWindow(page.get());
        ASSERT_TRUE(spinUntil([&] { return !c.loading(page.get()); }));  // the page's own first load
        runTask(c.load(page.get()));
        drainEvents();
        const std::vector<QWidget*> first = c.rows(page.get());
        ASSERT_EQ(first.size(), 3U);
        // Must come before focusable(), which follows the first pointer unchecked.
        for (QWidget* row : first) ASSERT_NE(row, nullptr);
        // The first row is used because the later change hits the second, so this one has to
        // survive both polls. QPointer turns null if its widget is deleted, which keeps the later
        // checks off a dead pointer.
        QPointer<QWidget> focused = focusable(first[0]);
        if (focused) focused->setFocus();

        // The same reply again: the same widgets, the focus where it was.
        runTask(c.load(page.get()));
        drainEvents();
        // Compares the pointers one by one, so a row rebuilt with equal content or moved to
        // another place fails.
        EXPECT_EQ(c.rows(page.get()), first);
        if (focused) {
            EXPECT_EQ(QApplication::focusWidget(), focused.data());
        }

        // The second record changed: its row alone is new, in its place.
        Json changed = c.reply;
        // Works on a copy, leaving the case's own reply as it was.
        c.change(changed);
        ASSERT_NO_FATAL_FAILURE(expectTheSecondRowAloneNew(first, serveAndLoad(c, page.get(), changed)));
        if (focused) {
            EXPECT_EQ(QApplication::focusWidget(), focused.data());
        }
        // The page goes first, while the client, clock and lifecycle still live; then scripts and
        // pending events are cleared so that nothing reaches the next case.
        page.reset();
        service.clearScripts();
        drainEvents();
    }
}

// The pages whose large replies the client hands back as the very value
// shown when the bytes are the same: such a poll is not compared, yet a
// poll after a failure shows the list again, and a change that keeps the
// reply's length is still seen.
TEST_F(KeptListPages, TheSameBytesReadAgainKeepTheRowsAndAnyChangeIsSeen) {
    for (const PageCase& c : pages()) {
        if (c.path != QStringLiteral("/incidents") && c.path != QStringLiteral("/fleet/daily-activity")) continue;
        SCOPED_TRACE(c.name);
        // Records as large as the polled pages' whole replies, so that the
        // client keeps their bytes.
        const auto records = [](Json& reply) -> Json& { return reply.is_array() ? reply : reply["drivers"]; };
        Json large = c.reply;
        // Three notes of 30000 characters make a reply of over 90000 bytes.
        for (Json& record : records(large)) record["note"] = std::string(30000, 'a');
        service.script("GET", c.path, FakeReply::json(large), FakeKorvelanService::kAlways);
        std::unique_ptr<QWidget> page(c.make({api, &clock, &lifecycle}));
        page->resize(480, 900);
        page->show();
        ASSERT_TRUE(spinUntil([&] { return !c.loading(page.get()); }));
        drainEvents();
        const std::vector<QWidget*> first = c.rows(page.get());
        ASSERT_EQ(first.size(), 3U);
        runTask(c.load(page.get()));
        drainEvents();
        EXPECT_EQ(c.rows(page.get()), first);
        // The read is over: the board's reload button is there to press again.
        const auto* reload = page->findChild<QWidget*>(QStringLiteral("daily-billing-reload"));
        EXPECT_TRUE(!reload || reload->isEnabled());

        // A failed poll, then the same bytes: the list stands, the failure goes.
        const auto failure = [&page] {
            // The path filter above lets through two page types, so whatever is not the incident
            // centre is cast to the daily board. Letting another page through means adding its
            // type here.
            if (auto* centre = qobject_cast<IncidentCenterPage*>(page.get())) return centre->errorText().has_value();
            return static_cast<DailyBillingPage*>(page.get())->errorText().has_value();
        };
        service.clearScripts();
        // Scripted without kAlways, and the good reply is added below without clearing, so the
        // test counts on the one load using this error up.
        service.script("GET", c.path, FakeReply::error(500, QStringLiteral("Caído")));
        runTask(c.load(page.get()));
        EXPECT_TRUE(failure());
        service.script("GET", c.path, FakeReply::json(large), FakeKorvelanService::kAlways);
        runTask(c.load(page.get()));
        drainEvents();
        EXPECT_FALSE(failure());
        EXPECT_EQ(c.rows(page.get()), first);

        // The second record changed in one character, the length the same.
        Json changed = large;
        // 29999 letters and the final b again make 30000, so neither the length nor the start of
        // the note gives the change away; the last character must be seen.
        records(changed)[1]["note"] = std::string(29999, 'a') + "b";
        ASSERT_NO_FATAL_FAILURE(expectTheSecondRowAloneNew(first, serveAndLoad(c, page.get(), changed)));
        page.reset();
        service.clearScripts();
        drainEvents();
    }
}

TEST_F(KeptListPages, ASearchHidesAndShowsTheSameCards) {
    service.script("GET", QStringLiteral("/incidents"), FakeReply::json(threeIncidents()),
                   FakeKorvelanService::kAlways);
    // Taken by value: the table is a temporary, and a reference to its first entry would dangle
    // after this line.
    const PageCase centre = pages().front();
    std::unique_ptr<QWidget> made(centre.make({api, &clock, &lifecycle}));
    auto* page = static_cast<IncidentCenterPage*>(made.get());
    page->show();
    ASSERT_TRUE(spinUntil([&] { return !page->loading(); }));
    drainEvents();
    const std::vector<QWidget*> all = centre.rows(page);
    ASSERT_EQ(all.size(), 3U);
    // Lower case on purpose of the check: it still has to match "Conductor 2", which only inc-2
    // carries.
    page->setSearch(QStringLiteral("conductor 2"));
    // cardOf() gives null for a card the search has filtered out, though the widget itself lives
    // on, as the last check shows.
    EXPECT_EQ(page->cardOf(QStringLiteral("inc-0")), nullptr);
    EXPECT_EQ(page->cardOf(QStringLiteral("inc-2")), all[2]);
    page->setSearch(QString());
    // The same three pointers must come back, so the search may hide cards but not delete and
    // rebuild them.
    EXPECT_EQ(centre.rows(page), all);
}

}  // namespace
