// Outside text of any length or order, end to end: a company whose every
// free-text field (names, plates, titles, places, addresses, notes, messages)
// starts with one "word" of 50,000 characters. Every page that shows such
// text fits the window it is in: no widget of it is wider, no list scrolls
// sideways, and the route map (whose pictures are as large as it is) is no
// wider either; a tooltip with the word stays a few lines of the screen. And
// names sent with bidi controls show without them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolTip>
#include <functional>
#include <string_view>

#include "application/app/chat/chat_inbox_page.h"
#include "application/app/depots/deposits_page.h"
#include "application/app/fleet/fleet_state.h"
#include "application/app/place_pages/zone_events_page.h"
#include "application/app/shell/notification_inbox.h"
#include "application/app/shell/offers_page.h"
#include "application/app/shell/place_operations.h"
#include "application/app/trips/detail/trip_stops_page.h"
#include "application/app/workdays/driver_journeys.h"
#include "application/app/workdays/extras_report_page.h"
#include "platform/async/launch.h"
#include "platform/mapview/map_layer.h"
#include "platform/mapview/map_view.h"
#include "tests/application/app/shell/shell_test_support.h"
#include "tests/fake_service/fake_day_board.h"
#include "tests/fake_service/fake_fleet.h"
#include "tests/support/free_text.h"
#include "tests/support/shown_tool_tip.h"
#include "tests/support/widget_fit.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

const QString kWord(50'000, u'W');
// What a shown value starts with.
const QString kWordStart = kWord.left(64);

// The keys whose text values come from people; identifiers, codes, times
// and states stay, so that the company still works.
bool freeText(std::string_view key) {
    for (std::string_view kept : {"_id", "_ids", "_code", "_at", "username", "status", "state", "kind", "role"}) {
        if (key.ends_with(kept)) return false;
    }
    for (std::string_view part : {"name",  "plate",   "title",        "address", "reason", "notes",   "description",
                                  "body",  "company", "last_message", "subject", "place",  "dock",    "reference",
                                  "label", "origin",  "destination",  "note",    "text",   "details", "message"}) {
        if (key.find(part) != std::string_view::npos) return true;
    }
    return false;
}

// Puts `prefix` before every non-empty free-text value of `value`.
void prefixText(Json& value, const std::string& prefix) { prefixFreeText(value, prefix, freeText); }

// Whether `widget` shows text that starts as `shown` does, as a label, a
// painted caption, a list item or a tooltip.
bool shows(const QWidget* widget, const QString& shown) {
    if (auto* label = qobject_cast<const QLabel*>(widget); label && label->text().contains(shown)) return true;
    if (widget->accessibleName().contains(shown)) return true;
    if (auto* list = qobject_cast<const QListWidget*>(widget)) {
        for (int row = 0; row < list->count(); ++row) {
            if (list->item(row)->toolTip().contains(shown)) return true;
        }
    }
    return false;
}

struct Fit {
    QStringList faults;
    int shownWords = 0;
};

// Every shown widget of `window` within its width, and no list or scrolled
// page scrolling sideways.
Fit fitOf(QWidget* window) {
    drainEvents();
    Fit fit;
    fit.faults = widthFaults(window, window->width());
    QList<QWidget*> widgets = window->findChildren<QWidget*>();
    widgets.prepend(window);
    for (QWidget* widget : widgets) {
        if (widget->isVisible() && shows(widget, kWordStart)) ++fit.shownWords;
    }
    return fit;
}

// A base map that draws and fetches nothing: the route map's size is what
// counts here.
class QuietBaseMap final : public MapLayer {
public:
    void paint(QPainter&, const MapFrame&) override {}
};

class OutsideTextEverywhere : public ::testing::Test, public ShellFixture {
public:
    OutsideTextEverywhere() : ShellFixture(true) {
        addDayBoardDemo(service);
        // The device's clock agrees with the simulated fleet's.
        clock.setWallTime(WallTime(std::chrono::milliseconds(service.fleetSimulation().now().toMSecsSinceEpoch())));
    }
    ~OutsideTextEverywhere() override { closeAll(); }

    // Every value sent from now on starts with `prefix`; with `handedOver`,
    // so do the member and company this fixture hands the shell at sign-in
    // (the program reads them from replies, which this fixture does not).
    void sendWithPrefix(const QString& prefix, bool handedOver = true) {
        const std::string text = prefix.toStdString();
        service.setReplyRewrite([text](Json& reply) { prefixText(reply, text); });
        if (!handedOver) return;
        prefixText(service.company(), text);
        for (const char* member : {"m-owner", "m-disp", "m-drv1", "m-drv2", "m-ctr"}) {
            prefixText(service.member(QString::fromLatin1(member)), text);
        }
    }

    QWidget* top() const { return navigator->widgetOf(navigator->top()); }
    template <typename Page>
    Page* section() const {
        return qobject_cast<Page*>(shell->sectionPage());
    }
    // Opens `page` over the shell, as the shell would.
    template <typename Page>
    Page* push(Page* page) {
        navigator->push(page);
        return page;
    }
    void closeAll() {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QDialog*>(window); dialog && dialog->isVisible()) dialog->reject();
        }
        drainEvents();
        if (navigator) navigator->popToFirst();
        drainEvents();
    }
    // Opens the shell of `member` once; the next screens reuse it.
    void as(const QString& member) {
        if (_member == member) return;
        closeAll();
        _member = member;
        open(member, QSize(900, 720));
        ASSERT_TRUE(settled());
    }

private:
    QString _member;
};

// One screen: how to open it as whom, and the window it is shown in.
struct Screen {
    const char* name;
    std::function<QWidget*(OutsideTextEverywhere&)> open;
};

std::vector<Screen> screens() {
    return {
        {"the notifications",
         [](OutsideTextEverywhere& t) -> QWidget* {
             t.as(QStringLiteral("m-disp"));
             t.shell->state().goSection(shell_section::kNotifications);
             auto* inbox = t.section<NotificationInbox>();
             if (!inbox || !spinUntil([&] { return inbox->loadedOnce() && !inbox->items().empty(); })) return nullptr;
             return t.window.get();
         }},
        {"the chat list",
         [](OutsideTextEverywhere& t) -> QWidget* {
             t.as(QStringLiteral("m-disp"));
             t.shell->state().goSection(shell_section::kChat);
             auto* inbox = t.section<ChatInboxPage>();
             if (!inbox || !spinUntil([&] { return inbox->loaded() && !inbox->rows().empty(); })) return nullptr;
             return t.window.get();
         }},
        {"the fleet search results",
         [](OutsideTextEverywhere& t) -> QWidget* {
             t.as(QStringLiteral("m-disp"));
             t.shell->state().goSection(shell_section::kHome);
             fleet::FleetState& fleet = t.shell->state().fleet();
             if (!spinUntil([&] { return !fleet.fleetLoading(); })) return nullptr;
             fleet.searchFleet(QStringLiteral("Gran Vía 28"));
             t.clock.advance(fleet::FleetState::kSearchDelay);
             if (!spinUntil([&] { return !fleet.searchBusy() && !fleet.searchResults().empty(); })) return nullptr;
             return t.window.get();
         }},
        {"the extras report",
         [](OutsideTextEverywhere& t) -> QWidget* {
             t.as(QStringLiteral("m-disp"));
             ExtrasReportEnvironment environment;
             environment.clock = &t.clock;
             auto* page = t.push(new ExtrasReportPage(
                 *t.api, std::nullopt, true, [](Json) -> QCoro::Task<> { co_return; }, t.navigator,
                 std::move(environment)));
             if (!spinUntil([&] { return !page->loading(); })) return nullptr;
             return t.window.get();
         }},
        {"a place's zone events",
         [](OutsideTextEverywhere& t) -> QWidget* {
             t.closeAll();
             // The title names the place, as the place sheet gives it.
             auto* page = t.push(new places::ZoneEventsPage(*t.api, QStringLiteral("/pins/pin-19/zone-events"),
                                                            kWord + QStringLiteral(" · Llegadas"), true, t.navigator,
                                                            {&t.lifecycle, &t.clock}));
             if (!spinUntil(
                     [&] { return !page->busy() && page->findChild<QWidget*>(QStringLiteral("zone-event-row")); }))
                 return nullptr;
             return t.window.get();
         }},
        {"the depots",
         [](OutsideTextEverywhere& t) -> QWidget* {
             t.closeAll();
             auto* page = t.push(new DepositsPage(*t.api, t.navigator, {}, {&t.lifecycle, &t.clock}));
             if (!spinUntil([&] { return !page->firstLoad() && !page->busy(); })) return nullptr;
             return t.window.get();
         }},
        {"a depot's trailers",
         [](OutsideTextEverywhere& t) -> QWidget* {
             auto* directory = qobject_cast<DepositsPage*>(t.top());
             if (!directory) return nullptr;
             directory->openParking(0);
             auto* parking = qobject_cast<DepositsPage*>(t.top());
             if (!parking || parking == directory) return nullptr;
             if (!spinUntil([&] { return !parking->firstLoad() && !parking->busy(); })) return nullptr;
             return t.window.get();
         }},
        {"a trip's detail and route map",
         [](OutsideTextEverywhere& t) -> QWidget* {
             t.as(QStringLiteral("m-drv1"));
             TripStopsArgs args;
             args.tripId = QStringLiteral("t-101");
             TripStopsEnvironment environment;
             environment.clock = &t.clock;
             environment.timers = &t.clock;
             environment.lifecycle = &t.lifecycle;
             environment.routeBaseMap = [](PaleMapLayer::Callbacks) { return new QuietBaseMap; };
             auto* page = t.push(new TripStopsPage(*t.api, t.navigator, std::move(args), environment));
             if (!spinUntil([&] {
                     return page->routeMap() && page->routeMap()->isVisible() &&
                            page->findChild<QWidget*>(QStringLiteral("trip-trailer-button"));
                 }))
                 return nullptr;
             return t.window.get();
         }},
        {"the driver's day board",
         [](OutsideTextEverywhere& t) -> QWidget* {
             t.as(QStringLiteral("m-drv1"));
             t.closeAll();
             t.shell->state().goSection(shell_section::kHome);
             auto* board = t.section<DriverJourneysPage>();
             if (!board || !spinUntil([&] { return !board->loading() && !board->reloading(); })) return nullptr;
             return t.window.get();
         }},
        {"a place's sheet",
         [](OutsideTextEverywhere& t) -> QWidget* {
             t.as(QStringLiteral("m-drv1"));
             t.closeAll();
             launch(t.shell->places().showReceivedPins());
             if (!spinUntil([&] { return t.shell->places().receivedSheet() != nullptr; })) return nullptr;
             const auto pins =
                 t.shell->places().receivedSheet()->findChildren<QPushButton*>(QStringLiteral("received-pin"));
             if (pins.isEmpty()) return nullptr;
             pins.first()->click();
             if (!spinUntil([&] { return t.shell->places().placeSheet() != nullptr; })) return nullptr;
             return t.shell->places().placeSheet();
         }},
        {"the offers",
         [](OutsideTextEverywhere& t) -> QWidget* {
             t.as(QStringLiteral("m-ctr"));
             t.shell->state().goSection(shell_section::kOffers);
             if (!spinUntil(
                     [&] { return t.window->findChild<QWidget*>(QStringLiteral("offer-accept-a-demo-1")) != nullptr; }))
                 return nullptr;
             return t.window.get();
         }},
    };
}

}  // namespace

TEST_F(OutsideTextEverywhere, NoPageIsWiderThanItsWindowWhateverTheWordsLength) {
    sendWithPrefix(kWord + u' ');
    for (const Screen& screen : screens()) {
        SCOPED_TRACE(screen.name);
        QWidget* window = screen.open(*this);
        if (::testing::Test::HasFatalFailure()) return;
        ASSERT_NE(window, nullptr) << "the screen did not open";
        const Fit fit = fitOf(window);
        EXPECT_TRUE(fit.faults.isEmpty()) << fit.faults.mid(0, 6).join(u'\n').toStdString();
        EXPECT_GT(fit.shownWords, 0) << "the screen shows no outside value";
        if (window != this->window.get()) {
            EXPECT_LE(window->width(), this->window->width()) << "a sheet wider than the window";
        }
        // The route map's pictures are as large as the map.
        for (MapView* map : window->findChildren<MapView*>()) {
            if (map->isVisible()) {
                EXPECT_LE(map->width(), this->window->width());
            }
        }
    }
}

// The driver's name on his day board is elided; its tooltip holds the rest,
// and is a few lines of the screen, not a line as wide as the name.
TEST_F(OutsideTextEverywhere, ANamesTooltipIsBounded) {
    sendWithPrefix(kWord + u' ');
    open(QStringLiteral("m-drv1"), QSize(900, 720));
    ASSERT_TRUE(settled());
    shell->state().goSection(shell_section::kHome);
    auto* board = section<DriverJourneysPage>();
    ASSERT_NE(board, nullptr);
    ASSERT_TRUE(spinUntil([&] { return !board->loading(); }));
    drainEvents();
    auto* name = window->findChild<QLabel*>(QStringLiteral("day-board-driver"));
    ASSERT_NE(name, nullptr);
    ASSERT_TRUE(name->toolTip().startsWith(kWordStart));
    QHelpEvent help(QEvent::ToolTip, name->rect().center(), name->mapToGlobal(name->rect().center()));
    QApplication::sendEvent(name, &help);
    ASSERT_TRUE(QToolTip::isVisible());
    QWidget* tip = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->inherits("QTipLabel") && widget->isVisible()) tip = widget;
    }
    ASSERT_NE(tip, nullptr);
    const QSize screen = name->screen()->size();
    EXPECT_LE(tip->width(), screen.width());
    EXPECT_LE(tip->height(), screen.height());
    EXPECT_LT(QToolTip::text().size(), 1000);
    QToolTip::hideText();
}

// Names, plates, titles and messages sent with bidi controls (that would show
// "Ana" U+202E "exe.pdf" as "Anafdp.exe") are shown without them.
TEST_F(OutsideTextEverywhere, BidiControlsOfOutsideTextAreNeverShown) {
    const QString controls = QStringLiteral("Ana\u202Eexe.pdf\u202C \u2067x\u2069\u200F ");
    sendWithPrefix(controls, false);
    const auto bidi = [](const QString& text) {
        return std::any_of(text.begin(), text.end(), [](QChar c) {
            const char16_t u = c.unicode();
            return u == 0x061C || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E) ||
                   (u >= 0x2066 && u <= 0x2069);
        });
    };
    const QString stripped = QStringLiteral("Anaexe.pdf x");
    const std::vector<Screen> all = screens();
    for (const char* name : {"the notifications", "the chat list", "the driver's day board"}) {
        SCOPED_TRACE(name);
        const auto screen =
            std::find_if(all.begin(), all.end(), [&](const Screen& s) { return s.name == std::string_view(name); });
        ASSERT_NE(screen, all.end());
        QWidget* window = screen->open(*this);
        if (::testing::Test::HasFatalFailure()) return;
        ASSERT_NE(window, nullptr);
        drainEvents();
        int shown = 0;
        for (QWidget* widget : window->findChildren<QWidget*>()) {
            if (!widget->isVisible()) continue;
            const auto* label = qobject_cast<QLabel*>(widget);
            const QString text = label ? label->text() : widget->accessibleName();
            EXPECT_FALSE(bidi(text)) << widgetPath(widget).toStdString();
            EXPECT_FALSE(bidi(widget->toolTip())) << widgetPath(widget).toStdString();
            if (text.contains(stripped)) ++shown;
        }
        EXPECT_GT(shown, 0) << "no name shown";
    }
}
