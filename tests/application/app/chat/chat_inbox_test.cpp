// The conversation list against the fake service: which rows are listed and
// which the contact sheet offers (drivers-only included), what a row shows,
// the 5 s polling by the manual clock (on top and in the foreground only),
// and the reload once an opened conversation has closed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>

#include "application/components/lazy_section_list.h"
#include "application/components/page_waits.h"
#include "application/i18n/ui_strings.h"
#include "platform/async/launch.h"
#include "tests/application/app/chat/chat_test_support.h"
#include "tests/support/answer_dialog.h"

using namespace korvelan;
using namespace korvelan::testing;
using namespace std::chrono_literals;

namespace {

// Checks ChatInboxPage against the replies of the fake service. A test opens the page with
// openInbox, which waits for the first load to end, and then compares shownRows, contactCandidates
// and the row widgets with what the reply should give. A reply set with serve has to be in place
// before openInbox, because that first load already reads it. Polling is tested by moving the
// manual clock and counting requests with listReads, so no real seconds have to pass. idsOf
// reduces rows to their ids in their given order, so the comparisons check order as well as
// content.
QStringList idsOf(const std::vector<Json>& rows) {
    QStringList ids;
    for (const Json& row : rows) ids << QString::fromStdString(row.value("id", ""));
    return ids;
}

// One reply with a row of every kind the list treats apart.
Json mixedReply() {
    // The bare string is no object and must be dropped without disturbing the rows around it.
    // Among the private rows, private-m-ctr has a last_at but no last_message and still counts as
    // written to, while private-m-drv2 has neither and an unread_count of 0, so it is the one kept
    // off the list.
    return Json::array({
        {{"id", "company-traffic"},
         {"full_name", "Tráfico"},
         {"role", "company_group"},
         {"shared", true},
         {"last_message", "Hola"},
         {"last_at", "2026-12-01T08:00:00Z"}},
        {{"id", "traffic-staff"}, {"full_name", "Equipo"}, {"role", "traffic_team"}, {"shared", true}},
        {{"id", "team-norte"},
         {"full_name", "Equipo norte"},
         {"member_id", "m-drv2"},
         {"role", "company_group"},
         {"shared", true}},
        "not an object",
        {{"id", "private-m-owner"},
         {"full_name", "Lucía Prado Ferrer"},
         {"role", "owner"},
         {"last_message", "Visto"},
         {"last_at", "2026-12-01T08:00:00Z"}},
        {{"id", "private-m-drv1"},
         {"full_name", "Andrés Molina Ruiz"},
         {"role", "driver"},
         {"plate", "1234 KLM"},
         {"unread_count", 1},
         {"last_message", "Recibido"},
         {"last_message_deleted", true}},
        {{"id", "private-m-drv2"}, {"full_name", "Irina Popescu"}, {"role", "driver"}, {"unread_count", 0}},
        {{"id", "private-m-ctr"},
         {"full_name", "Marc Vidal Soler"},
         {"role", "contractor"},
         {"last_at", "2026-12-01T08:00:00Z"}},
    });
}

class ChatInbox : public ::testing::Test, public ChatFixture {
protected:
    // Without an open callback a coroutine that ends at once stands in, so an opened row counts as
    // closed straight away. The wait also ends on a failed first load, which the failure test
    // relies on. It requires loading() to be false too, so that no request is still running when
    // the caller reads the rows.
    ChatInboxPage* openInbox(const QString& memberId, bool driversOnly = false,
                             std::function<QCoro::Task<>(Json)> open = {}) {
        if (!open) open = [](Json) -> QCoro::Task<> { co_return; };
        auto* page = new ChatInboxPage(clientOf(memberId), std::move(open), {}, driversOnly, environment());
        page->resize(480, 800);
        navigator.push(page);
        page->show();
        EXPECT_TRUE(spinUntil([&] { return !page->loading() && (page->loaded() || page->error()); }));
        return page;
    }

    // The route's lambda holds its own copy of the reply, because it is called long after this
    // method has returned, once for each list request.
    void serve(const Json& reply) {
        service.addSessionRoute(
            "GET", "/chat/conversations",
            [reply](const RecordedRequest&, const RouteCaptures&, const QString&) { return FakeReply::json(reply); });
    }

    // Tests compare this with a count taken earlier, not with a fixed number, since the page's
    // first load is already included.
    int listReads() { return service.requestCount("GET", QStringLiteral("/chat/conversations")); }

    // The list builds its row widgets lazily, so the visible ones are built before the search.
    // Null can therefore also mean that the row exists in the data but lies outside the visible
    // part.
    QWidget* rowOf(ChatInboxPage* page, const QString& id) {
        page->list()->ensureVisibleItemsBuilt();
        for (QWidget* row : page->findChildren<QWidget*>(QStringLiteral("chat-row"))) {
            if (row->property("conversationId").toString() == id) return row;
        }
        return nullptr;
    }
};

TEST_F(ChatInbox, ListAndContactSheetFollowTheRowKinds) {
    serve(mixedReply());
    struct Case {
        bool driversOnly;
        QStringList listed;
        QStringList contacts;
    };
    // Worked through for the eight entries of the reply: the full list drops the string and
    // private-m-drv2, leaving six, and the sheet offers the four private rows. With driversOnly
    // the three shared rows and the owner go as well, while the contractor stays, so that role
    // counts as a driver here.
    const Case cases[] = {
        // A private row without messages is left out but offered; one unread lists it.
        {false,
         {"company-traffic", "traffic-staff", "team-norte", "private-m-owner", "private-m-drv1", "private-m-ctr"},
         {"private-m-owner", "private-m-drv1", "private-m-drv2", "private-m-ctr"}},
        // Drivers only: no traffic team, coordinators or groups, in the list and the sheet alike.
        {true, {"private-m-drv1", "private-m-ctr"}, {"private-m-drv1", "private-m-drv2", "private-m-ctr"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driversOnly);
        ChatInboxPage* page = openInbox(QStringLiteral("m-disp"), c.driversOnly);
        EXPECT_EQ(idsOf(page->shownRows()), c.listed);
        EXPECT_EQ(idsOf(page->contactCandidates()), c.contacts);
        ASSERT_TRUE(page->contactButton()->isEnabled());
        launch(page->chooseContact());
        ASSERT_TRUE(spinUntil([&] { return page->contactSheet() && page->contactSheet()->isVisible(); }));
        // The pattern is anchored and ends in digits, so only the numbered entries are counted and
        // not other children whose names merely start the same way.
        EXPECT_EQ(page->contactSheet()->findChildren<QWidget*>(QRegularExpression("^chat-contact-\\d+$")).size(),
                  c.contacts.size());
        page->contactSheet()->reject();
        // The sheet may be hidden first or already destroyed when the test looks, so either state
        // counts as closed.
        ASSERT_TRUE(spinUntil([&] { return !page->contactSheet() || !page->contactSheet()->isVisible(); }));
        // The page is taken off the stack before the next case, so that the second inbox does not
        // open on top of the first.
        navigator.pop();
        drainEvents();
    }
}

TEST_F(ChatInbox, RowsShowKindPlateLastMessageAndUnreadCount) {
    serve(mixedReply());
    ChatInboxPage* page = openInbox(QStringLiteral("m-disp"));
    struct Case {
        const char* id;
        const char* title;
        const char* kind;
        const char* last;
        bool group;
        bool badge;
    };
    // The reply names traffic-staff "Equipo", yet the row reads "Equipo de tráfico", so this title
    // does not come from full_name. Two of the rows have no last message and show the invitation
    // to start a conversation in its place.
    const Case cases[] = {
        {"company-traffic", "Tráfico", "Grupo de trabajo", "Hola", true, false},
        {"traffic-staff", "Equipo de tráfico", "Grupo de trabajo", "Iniciar conversación", true, false},
        // Shared wins over a member id.
        {"team-norte", "Equipo norte", "Grupo de trabajo", "Iniciar conversación", true, false},
        // A deleted last message whatever the text says.
        {"private-m-drv1", "Andrés Molina Ruiz", "Chat privado", "Mensaje eliminado", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        QWidget* row = rowOf(page, QString::fromUtf8(c.id));
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("chat-row-title"))->text(), QString::fromUtf8(c.title));
        EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("chat-row-kind"))->text(), QString::fromUtf8(c.kind));
        EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("chat-row-group")) != nullptr, c.group);
        EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("chat-row-unread")) != nullptr, c.badge);
        // Badge and chevron exclude each other: private-m-drv1 with one unread message has the
        // badge, the three group rows have the chevron.
        EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("chat-row-chevron")) != nullptr, !c.badge);
    }
    for (const Case& c : cases) {
        // begin and end come from two calls of rows(), so rows() has to return a reference; two
        // copies would give iterators that do not belong together.
        const auto found = std::find_if(page->rows().begin(), page->rows().end(),
                                        [&](const Json& r) { return r.value("id", "") == c.id; });
        ASSERT_NE(found, page->rows().end());
        EXPECT_EQ(ChatInboxPage::lastMessageOf(*found), QString::fromUtf8(c.last)) << c.id;
    }
    QWidget* driver = rowOf(page, QStringLiteral("private-m-drv1"));
    EXPECT_EQ(driver->findChild<QLabel*>(QStringLiteral("chat-row-plate"))->text(), QStringLiteral("1234 KLM"));
    EXPECT_EQ(driver->findChild<QLabel*>(QStringLiteral("chat-row-unread"))->text(), QStringLiteral("1"));
}

// A shared address's body opens with the sender's Spanish prefix; the list
// names the place in the reader's language. A message that only begins like
// one is shown as it was written.
TEST_F(ChatInbox, ASharedAddressIsPreviewedInTheReadersLanguage) {
    // In the full form the first line holds the prefix and the place, the address follows, and a
    // pin line comes after blank lines. oneLine has nothing but the first line, and noPin ends in
    // ordinary text where the pin line would be, so both must come back unchanged in whatever
    // language.
    const char* shared =
        "📍 Dirección compartida: Nave Norte\nCalle Mayor 1, Zaragoza\n\n\n\n"
        "Pin Korvelan: https://korvelan.app/p/1";
    const char* oneLine = "📍 Dirección compartida: la de siempre, ya sabes";
    const char* noPin = "📍 Dirección compartida: Nave Norte\nCalle Mayor 1\n\n\n\nhasta luego";
    const struct {
        const char* language;
        const char* body;
        const char* preview;
    } cases[] = {
        {"es", shared, "📍 Dirección compartida · Nave Norte"},
        {"fr", shared, "📍 Adresse partagée · Nave Norte"},
        {"pl", shared, "📍 Udostępniony adres · Nave Norte"},
        {"es", oneLine, oneLine},
        {"fr", oneLine, oneLine},
        {"es", noPin, noPin},
    };
    for (const auto& c : cases) {
        UiStrings::setCurrentLanguage(QLatin1String(c.language));
        const Json row = {{"id", "private-m-drv1"}, {"last_message", c.body}};
        EXPECT_EQ(ChatInboxPage::lastMessageOf(row), QString::fromUtf8(c.preview)) << c.language << " " << c.body;
    }
    // The language is shared state that outlives this test, and other tests here expect Spanish
    // texts. The loop uses EXPECT and not ASSERT, so this line is reached even after a mismatch.
    UiStrings::setCurrentLanguage(QStringLiteral("es"));
}

TEST_F(ChatInbox, AnEmptyReplySaysSoAndStillOffersTheEmptySheet) {
    serve(Json::array());
    ChatInboxPage* page = openInbox(QStringLiteral("m-drv1"));
    auto* empty = page->findChild<QLabel*>(QStringLiteral("chat-inbox-empty"));
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->isVisibleTo(page));
    EXPECT_EQ(empty->text(), QStringLiteral("No hay contactos disponibles."));
    // An empty array is still a successful load, so the button is enabled with nobody to offer.
    // Only a list that has never loaded disables it, as the failure test shows.
    EXPECT_TRUE(page->contactButton()->isEnabled());
    EXPECT_TRUE(page->contactCandidates().empty());
}

TEST_F(ChatInbox, AFailureKeepsTheRowsAndBeforeAnySuccessHidesTheProgress) {
    // The scripted error is used up by a single request, so the load called further down gets the
    // ordinary demo list.
    service.script("GET", QStringLiteral("/chat/conversations"), FakeReply::error(500, QStringLiteral("Caído.")));
    ChatInboxPage* page = openInbox(QStringLiteral("m-drv1"));
    EXPECT_FALSE(page->loaded());
    EXPECT_FALSE(page->contactButton()->isEnabled());
    EXPECT_FALSE(page->findChild<QWidget*>(QStringLiteral("chat-inbox-progress"))->isVisibleTo(page));
    EXPECT_TRUE(page->findChild<QLabel*>(QStringLiteral("chat-inbox-error"))->isVisibleTo(page));

    runTask(page->load());
    const std::size_t rows = page->rows().size();
    // With no rows here, the later check that the count is unchanged would pass without proving
    // anything.
    ASSERT_GT(rows, 0u);
    EXPECT_FALSE(page->error());
    service.script("GET", QStringLiteral("/chat/conversations"), FakeReply::error(503, QStringLiteral("Caído.")));
    runTask(page->load());
    EXPECT_TRUE(page->error());
    EXPECT_EQ(page->rows().size(), rows) << "the last rows stay";
}

TEST_F(ChatInbox, PollsOnTopInTheForegroundAndReloadsOnceAfterAConversationCloses) {
    auto closeConversation = std::make_shared<std::function<void()>>();
    // The counter is shared because the page stores the callback, which may live longer than this
    // function's locals.
    auto opened = std::make_shared<int>(0);
    ChatInboxPage* page = openInbox(QStringLiteral("m-drv1"), false, [this, opened](Json) -> QCoro::Task<> {
        // The conversation: a page on top until the test closes it.
        ++*opened;
        auto* cover = new QWidget;
        QPointer<QWidget> guard(cover);
        navigator.push(cover);
        // The coroutine stays suspended until the cover page is gone. Its completion is what tells
        // the inbox that the conversation has closed and the list may be reloaded.
        co_await untilClosed(guard);
    });
    const int first = listReads();
    clock.advance(5s);
    // Waiting for loading() to end as well keeps this poll's reply from still being under way when
    // the app state changes below.
    ASSERT_TRUE(spinUntil([&] { return listReads() == first + 1 && !page->loading(); }));

    // In the background nothing is asked; back in front, one load at once.
    lifecycle.setState(LifecycleState::Hidden);
    // Three poll intervals pass, so a timer left running would show up as extra requests once the
    // events are drained.
    clock.advance(15s);
    drainEvents();
    EXPECT_EQ(listReads(), first + 1);
    lifecycle.setState(LifecycleState::Resumed);
    // The clock is not moved between Resumed and this wait, so the request comes from the return
    // to the foreground and not from a poll that fell due.
    ASSERT_TRUE(spinUntil([&] { return listReads() == first + 2 && !page->loading(); }));

    // Covered by a conversation: no polls; closed: one reload.
    launch(page->open(page->shownRows().front()));
    ASSERT_TRUE(spinUntil([&] { return *opened == 1; }));
    clock.advance(15s);
    drainEvents();
    EXPECT_EQ(listReads(), first + 2);
    navigator.pop();
    ASSERT_TRUE(spinUntil([&] { return listReads() == first + 3; }));
    // The wait above ends as soon as the first reload is counted. Draining and counting again
    // catches a second one that arrives just after it.
    drainEvents();
    EXPECT_EQ(listReads(), first + 3);
}

TEST_F(ChatInbox, AChosenContactOpensLikeARowAndTheListReloads) {
    auto chosen = std::make_shared<QString>();
    ChatInboxPage* page = openInbox(QStringLiteral("m-drv1"), false, [chosen](Json row) -> QCoro::Task<> {
        *chosen = QString::fromStdString(row.value("id", ""));
        co_return;
    });
    // The demo's m-drv1 has never written to the owner: offered, not listed.
    EXPECT_FALSE(idsOf(page->shownRows()).contains(QStringLiteral("private-m-owner")));
    ASSERT_TRUE(idsOf(page->contactCandidates()).contains(QStringLiteral("private-m-owner")));
    const int before = listReads();
    launch(page->chooseContact());
    ASSERT_TRUE(spinUntil([&] { return page->contactSheet() && page->contactSheet()->isVisible(); }));
    // Sheet entries are named by their position in contactCandidates, so the id is first turned
    // into an index.
    const int index = static_cast<int>(idsOf(page->contactCandidates()).indexOf(QStringLiteral("private-m-owner")));
    auto* entry = page->contactSheet()->findChild<QWidget*>(QStringLiteral("chat-contact-") + QString::number(index));
    ASSERT_NE(entry, nullptr);
    QTest::mouseClick(entry, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return *chosen == QLatin1String("private-m-owner"); }));
    // The callback returns at once, so the conversation counts as closed and exactly one reload
    // follows.
    ASSERT_TRUE(spinUntil([&] { return listReads() == before + 1; }));
}

TEST_F(ChatInbox, AContactIsChosenByEnterOnItsEntryAsByAClick) {
    auto chosen = std::make_shared<QString>();
    ChatInboxPage* page = openInbox(QStringLiteral("m-drv1"), false, [chosen](Json row) -> QCoro::Task<> {
        *chosen = QString::fromStdString(row.value("id", ""));
        co_return;
    });
    launch(page->chooseContact());
    QPointer<QDialog> sheet;
    // The pointer is fetched anew on each turn, since the sheet appears only after chooseContact
    // has started running. Holding it in a QPointer lets the last check see its destruction.
    ASSERT_TRUE(spinUntil([&] { return (sheet = page->contactSheet()) && sheet->isVisible(); }));
    // indexOf gives -1 if the owner is not offered; no entry has that name, so the null check
    // below stops the test.
    const int index = static_cast<int>(idsOf(page->contactCandidates()).indexOf(QStringLiteral("private-m-owner")));
    auto* entry = sheet->findChild<QWidget*>(QStringLiteral("chat-contact-") + QString::number(index));
    ASSERT_NE(entry, nullptr);
    // Key presses reach the focused widget, and focus takes effect only in an active window, so
    // the sheet is activated before the entry gets the focus.
    QApplication::setActiveWindow(sheet);
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    entry->setFocus(Qt::TabFocusReason);  // as Tab leaves it
    // A fatal assertion inside a helper leaves only the helper; the wrapper makes it end this test
    // too.
    ASSERT_NO_FATAL_FAILURE(answerDialog(sheet, true));
    ASSERT_TRUE(spinUntil([&] { return *chosen == QLatin1String("private-m-owner"); }));
    // The QPointer is null only once the dialog has been destroyed, so a sheet that was merely
    // hidden would fail here.
    EXPECT_FALSE(sheet);
}

}  // namespace
