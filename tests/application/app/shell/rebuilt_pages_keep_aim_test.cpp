// Pages that build their content anew at every load keep what the pointer
// aims at: a poll that takes a card away above it, or shows an error line
// above the list, leaves the pointed control where it was, on the work
// calendar, traffic's review of a contractor's documents and the trailer
// pickup, and the chat inbox, whose rows are all made anew. The blank the day board is lent to keep a step's button in
// place goes at the driver's next wheel or when the pointer leaves. Against the fake service, the polls run by the
// manual clock.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <functional>
#include <optional>

#include "application/app/chat/chat_inbox_page.h"
#include "application/app/depots/trailer_pickup_page.h"
#include "application/app/documents/contractor_documents.h"
#include "application/app/workdays/driver_journeys.h"
#include "application/app/workdays/work_calendar_page.h"
#include "application/records/trip.h"
#include "platform/ui/scroll_anchor.h"
#include "tests/application/app/people/people_fixture.h"
#include "tests/fake_service/fake_day_board.h"
#include "tests/support/run_task.h"
#include "tests/support/wait.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

class AimedAndCounted : public ::testing::Test, public PeopleFixture {
protected:
    // Inside the screen, where the pointer finds the window.
    AimedAndCounted() {
        window->setGeometry(QGuiApplication::primaryScreen()->availableGeometry().adjusted(0, 0, -20, -20));
    }

    void pointAway() {
        QCursor::setPos(window->geometry().bottomRight() + QPoint(40, 40));
        QCoreApplication::processEvents();
    }
    // The pointer on `control` (at `inside` it, else its centre), moved there
    // from off the window as the window system delivers it.
    void aimAt(QWidget* control, std::optional<QPoint> inside = std::nullopt) {
        pointAway();
        QCursor::setPos(control->mapToGlobal(inside.value_or(control->rect().center())));
        QCoreApplication::processEvents();
    }

    // The shown widget named `name` under `page`: the content made last.
    static QWidget* shownNamed(QWidget* page, const QString& name) {
        for (QWidget* widget : page->findChildren<QWidget*>(name)) {
            if (widget->isVisible()) return widget;
        }
        return nullptr;
    }

    // Whether the pointer is on `control` (or inside it).
    static bool pointerOn(QWidget* control) {
        QWidget* under = QApplication::widgetAt(QCursor::pos());
        return control && under && (under == control || control->isAncestorOf(under));
    }

    static QPoint screenTop(QWidget* widget) { return widget ? widget->mapToGlobal(QPoint(0, 0)) : QPoint(-1, -1); }
};

}  // namespace

// Traffic accepts the driver's pending request while the driver points at
// "Mes siguiente": the request's card leaves the top of the calendar, the
// arrow stays under the pointer.
TEST_F(AimedAndCounted, TheWorkCalendarKeepsThePointedArrowWhenARequestAboveLeaves) {
    signIn(QStringLiteral("conductor1"));
    WorkCalendarEnvironment environment;
    environment.lifecycle = &lifecycle;
    environment.timers = &clock;
    environment.clock = &clock;
    auto* page = new WorkCalendarPage(*api, WorkCalendarOptions{}, navigator, environment);
    navigator->push(page);
    ASSERT_TRUE(spinUntil([&] { return page->loaded() && !page->loading(); }));
    drainEvents();
    ASSERT_NE(shownNamed(page, QStringLiteral("vacation-card-vac-3")), nullptr);
    QWidget* next = shownNamed(page, QStringLiteral("work-calendar-next"));
    ASSERT_NE(next, nullptr);
    aimAt(next);
    const QPoint before = screenTop(next);

    const auto traffic = clientOf(QStringLiteral("m-disp"));
    const Json request = runTask(traffic->get(QStringLiteral("/vacations/vac-3")));
    runTask(
        traffic->patch(QStringLiteral("/vacations/vac-3"), Json{{"status", "approved"},
                                                                {"expected_from_date", request.value("from_date", "")},
                                                                {"expected_to_date", request.value("to_date", "")}}));
    clock.advance(WorkCalendarPage::kRefreshPeriod);
    // Accepted, it is listed below the month.
    ASSERT_TRUE(spinUntil([&] {
        QWidget* card = shownNamed(page, QStringLiteral("vacation-card-vac-3"));
        QWidget* arrow = shownNamed(page, QStringLiteral("work-calendar-next"));
        return !page->loading() && card && arrow && screenTop(card).y() > screenTop(arrow).y();
    }));
    drainEvents();
    next = shownNamed(page, QStringLiteral("work-calendar-next"));
    EXPECT_EQ(screenTop(next), before);
    EXPECT_TRUE(pointerOn(next));
}

// Traffic reviews a contractor's documents with the pointer on the last one's
// "Descargar para revisar": a poll in which a document above has gone leaves
// that button in place.
TEST_F(AimedAndCounted, TheContractorsDocumentsKeepThePointedButtonWhenADocumentAboveLeaves) {
    api = clientOf(QStringLiteral("m-disp"));
    ContractorDocumentsArgs args;
    args.memberUnderReview = QStringLiteral("m-ctr2");
    args.clock = &clock;
    args.timers = &clock;
    args.lifecycle = &lifecycle;
    auto* page = new ContractorDocumentsPage(*api, navigator, std::move(args));
    navigator->push(page);
    ASSERT_TRUE(spinUntil([&] { return !page->loading() && !page->documents().empty(); }));
    drainEvents();
    const auto downloadOf = [&](const char* id) -> QWidget* {
        for (QWidget* block : page->findChildren<QWidget*>(QStringLiteral("contractor-document"))) {
            if (block->isVisible() && block->property("documentId").toString() == QLatin1String(id))
                return block->findChild<QWidget*>(QStringLiteral("contractor-document-download"));
        }
        return nullptr;
    };
    QWidget* download = downloadOf("cd-23");
    ASSERT_NE(download, nullptr);
    ASSERT_NE(downloadOf("cd-21"), nullptr);
    page->findChild<QScrollArea*>()->ensureWidgetVisible(download);
    drainEvents();
    aimAt(download);
    const QPoint before = screenTop(download);

    const QString path = QStringLiteral("/contractors/review/m-ctr2");
    Json reply = runTask(api->get(path));
    Json kept = Json::array();
    for (const Json& document : reply["documents"]) {
        if (document.value("id", "") != "cd-21") kept.push_back(document);
    }
    reply["documents"] = kept;
    service.script("GET", path, FakeReply::json(reply));
    clock.advance(ContractorDocumentsPage::kReloadPeriod);
    ASSERT_TRUE(spinUntil([&] { return !page->loading() && !downloadOf("cd-21"); }));
    drainEvents();
    download = downloadOf("cd-23");
    EXPECT_EQ(screenTop(download), before);
    EXPECT_TRUE(pointerOn(download));
}

// A driver points at a trailer's card: a poll in which the trailer above was
// taken, then one that fails and shows its error line above the list, then
// one that clears it, all leave the card under the pointer.
TEST_F(AimedAndCounted, TheTrailerPickupKeepsThePointedCardThroughPollsAndItsErrorLine) {
    api = clientOf(QStringLiteral("m-drv1"));
    auto* page = new TrailerPickupPage(*api, navigator, {&clock}, [] {});
    navigator->push(page);
    ASSERT_TRUE(spinUntil([&] { return page->record() && !page->loading(); }));
    drainEvents();
    const auto cardOf = [&](const QString& plate) -> QWidget* {
        for (QWidget* card : page->cards()) {
            if (card->isVisible() && card->property("plate").toString() == plate) return card;
        }
        return nullptr;
    };
    const QString first = QStringLiteral("R-4101-LGZ");
    const QString second = QStringLiteral("R-4102-LGZ");
    ASSERT_NE(cardOf(first), nullptr);
    ASSERT_NE(cardOf(second), nullptr);
    auto* error = page->findChild<QLabel*>(QStringLiteral("pickup-error"));
    ASSERT_NE(error, nullptr);
    ASSERT_FALSE(error->isVisible());
    aimAt(cardOf(second));
    const QPoint before = screenTop(cardOf(second));
    const QString path = QStringLiteral("/me/trailers");

    // The trailer above was taken by someone else.
    Json reply = *page->record();
    Json items = Json::array();
    for (const Json& item : reply["items"]) {
        if (item.value("trailer_plate", "") != first.toStdString()) items.push_back(item);
    }
    reply["items"] = items;
    service.script("GET", path, FakeReply::json(reply), FakeKorvelanService::kAlways);
    const int loads = service.requestCount("GET", path);
    clock.advance(TrailerPickupPage::kReloadPeriod);
    ASSERT_TRUE(spinUntil([&] { return service.requestCount("GET", path) > loads && !page->loading(); }));
    drainEvents();
    ASSERT_EQ(cardOf(first), nullptr);
    EXPECT_EQ(screenTop(cardOf(second)), before) << "the trailer above left";
    EXPECT_TRUE(pointerOn(cardOf(second)));

    // A poll that fails: its error line shows above the list.
    service.clearScripts();
    service.script("GET", path, FakeReply::error(500, QStringLiteral("Error interno.")), FakeKorvelanService::kAlways);
    clock.advance(TrailerPickupPage::kReloadPeriod);
    ASSERT_TRUE(spinUntil([&] { return error->isVisible() && !page->loading(); }));
    drainEvents();
    EXPECT_EQ(screenTop(cardOf(second)), before) << "the error line showed";
    EXPECT_TRUE(pointerOn(cardOf(second)));

    // And the next one clears it.
    service.clearScripts();
    service.script("GET", path, FakeReply::json(reply), FakeKorvelanService::kAlways);
    clock.advance(TrailerPickupPage::kReloadPeriod);
    ASSERT_TRUE(spinUntil([&] { return !error->isVisible() && !page->loading(); }));
    drainEvents();
    EXPECT_EQ(screenTop(cardOf(second)), before) << "the error line went";
    EXPECT_TRUE(pointerOn(cardOf(second)));
}

// Traffic closes the trip above the one the driver points at, with the board
// at its top: the button stays, on a blank lent above the cards. The
// driver's next wheel, or the pointer leaving the board, gives it back.
TEST_F(AimedAndCounted, TheDayBoardGivesBackItsBlankAtTheNextWheelOrWhenThePointerLeaves) {
    addDayBoardDemo(service);
    const struct Way {
        const char* what;
        std::function<void(QWidget* view)> act;
    } ways[] = {
        {"a wheel down",
         [](QWidget* view) {
             const QPoint at = view->mapFromGlobal(QCursor::pos());
             QWheelEvent wheel(at, QCursor::pos(), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                               Qt::NoScrollPhase, false);
             QApplication::sendEvent(view, &wheel);
         }},
        {"the pointer leaving", [this](QWidget*) { pointAway(); }},
    };
    Json* above = nullptr;
    for (Json& trip : service.trips()) {
        if (records::trip::id(trip) == "t-101") above = &trip;
    }
    ASSERT_NE(above, nullptr);
    const Json open = *above;
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        *above = open;
        api = clientOf(QStringLiteral("m-drv1"));
        DriverJourneysArgs args;
        args.api = api.get();
        args.profile = service.member(QStringLiteral("m-drv1"));
        args.displayName = QStringLiteral("Transportes Demo");
        args.navigator = navigator;
        args.lifecycle = &lifecycle;
        args.timers = &clock;
        args.clock = &clock;
        auto* page = new DriverJourneysPage(std::move(args));
        navigator->push(page);
        const auto settled = [&] {
            return spinUntil([&] { return !page->loading() && !page->reloading() && !page->progressBusy(); });
        };
        ASSERT_TRUE(settled());
        drainEvents();
        const QString key = QStringLiteral("ordered-trip-t-108");
        QScrollArea* scroll = page->scrollArea();
        QWidget* content = scroll->widget();
        const int margin = content->contentsMargins().top();
        QWidget* card = page->shownCard(key);
        ASSERT_NE(card, nullptr);
        // The card's head at the foot of the view: scrolled by less than the
        // card above it is tall.
        const int top = card->mapTo(content, QPoint(0, 0)).y();
        scroll->verticalScrollBar()->setValue(top + 60 - scroll->viewport()->height());
        drainEvents();
        ASSERT_LT(scroll->verticalScrollBar()->value(),
                  page->shownCard(QStringLiteral("ordered-trip-t-101"))->height());
        aimAt(card, QPoint(card->width() / 2, 30));
        ASSERT_TRUE(pointerOn(card)) << "the card is out of the view";
        const QPoint before = screenTop(card);

        (*above)["status"] = "closed";
        clock.advance(std::chrono::seconds(5));
        drainEvents();
        ASSERT_TRUE(settled());
        drainEvents();
        ASSERT_EQ(page->shownCard(QStringLiteral("ordered-trip-t-101")), nullptr) << "the poll kept the card";
        ASSERT_EQ(screenTop(page->shownCard(key)), before);
        ScrollAnchor* anchor = ScrollAnchor::of(scroll);
        ASSERT_GT(anchor->lentAbove(), 0);

        way.act(scroll->viewport());
        drainEvents();
        EXPECT_EQ(anchor->lentAbove(), 0);
        EXPECT_EQ(content->contentsMargins().top(), margin) << "a blank stays above the cards";
        // Nor does the next poll lend it again.
        clock.advance(std::chrono::seconds(5));
        drainEvents();
        ASSERT_TRUE(settled());
        drainEvents();
        EXPECT_EQ(content->contentsMargins().top(), margin);
        navigator->popToFirst();
        drainEvents();
    }
}

// A conversation above the one pointed at leaves the chat inbox: every row is
// built anew, and the pointed one stays under the pointer.
TEST_F(AimedAndCounted, TheChatInboxKeepsThePointedConversationWhenOneAboveLeaves) {
    const auto conversation = [](const char* id, const char* name) {
        return Json{{"id", id},
                    {"full_name", name},
                    {"role", "driver"},
                    {"last_message", "Recibido"},
                    {"last_at", "2026-12-01T08:00:00Z"}};
    };
    Json rows = Json::array({conversation("private-m-drv1", "Andrés Molina Ruiz"),
                             conversation("private-m-drv2", "Irina Popescu"),
                             conversation("private-m-ctr", "Marc Vidal Soler")});
    const QString path = QStringLiteral("/chat/conversations");
    service.script("GET", path, FakeReply::json(rows), FakeKorvelanService::kAlways);
    api = clientOf(QStringLiteral("m-disp"));
    auto* page = new ChatInboxPage(
        *api, [](Json) -> QCoro::Task<> { co_return; }, {}, false, ChatEnvironment{navigator, &lifecycle, &clock});
    navigator->push(page);
    ASSERT_TRUE(spinUntil([&] { return page->loaded() && !page->loading(); }));
    drainEvents();
    const auto rowOf = [&](const QString& id) -> QWidget* {
        for (QWidget* row : page->findChildren<QWidget*>(QStringLiteral("chat-row"))) {
            if (row->isVisible() && row->property("conversationId").toString() == id) return row;
        }
        return nullptr;
    };
    const QString aimed = QStringLiteral("private-m-ctr");
    ASSERT_NE(rowOf(aimed), nullptr);
    aimAt(rowOf(aimed));
    ASSERT_TRUE(pointerOn(rowOf(aimed)));
    const QPoint before = screenTop(rowOf(aimed));

    rows.erase(rows.begin());
    service.clearScripts();
    service.script("GET", path, FakeReply::json(rows), FakeKorvelanService::kAlways);
    const int reads = service.requestCount("GET", path);
    clock.advance(ChatInboxPage::kPollPeriod);
    ASSERT_TRUE(spinUntil([&] {
        return service.requestCount("GET", path) > reads && !page->loading() &&
               !rowOf(QStringLiteral("private-m-drv1"));
    }));
    drainEvents();
    EXPECT_EQ(screenTop(rowOf(aimed)), before);
    EXPECT_TRUE(pointerOn(rowOf(aimed)));
}
