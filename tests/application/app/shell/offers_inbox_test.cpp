// Offers, chat entries and the notification inbox of the signed-in shell,
// end to end against the fake service.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "application/app/chat/conversation_page.h"
#include "application/app/shell/chat_entries.h"
#include "application/app/shell/notification_inbox.h"
#include "application/app/shell/offers_page.h"
#include "application/app/trips/planner/saved_business_field.h"
#include "application/app/workdays/extra_offer_form.h"
#include "application/components/gradient_button.h"
#include "application/components/profile_phone_dialog.h"
#include "platform/async/launch.h"
#include "tests/application/app/shell/shell_test_support.h"
#include "tests/support/answer_dialog.h"

using namespace korvelan;
using namespace korvelan::testing;
using namespace std::chrono_literals;

namespace {

// What the shell opened a conversation with.
const ConversationArgs& argsOf(QWidget* page) {
    // The function returns a reference, so the fallback must outlive the call, hence the static.
    // When the page is not a conversation the check records a failure and the caller compares
    // against empty arguments instead of following a null pointer.
    static const ConversationArgs none;
    auto* conversation = qobject_cast<ConversationPage*>(page);
    EXPECT_NE(conversation, nullptr);
    return conversation ? conversation->args() : none;
}

// Joins the shell fixture to GoogleTest and adds short lookups. The helpers ask the shell, the
// navigator and the window anew on each call instead of keeping widgets, because changing section
// or language can replace the pages between two steps.
class ShellEntries : public ::testing::Test, public ShellFixture {
protected:
    AuthenticatedShellState& state() { return shell->state(); }
    // Gives null when there is no window, no widget of that name yet, or one of another type.
    // Tests therefore spin on it until a list has been built, and look the widget up again
    // afterwards.
    template <typename T = QWidget>
    T* find(const QString& name) {
        return window ? window->findChild<T*>(name) : nullptr;
    }
    QWidget* topPage() { return navigator->widgetOf(navigator->top()); }
    // Null whenever the section shown is not the inbox, which lets a test wait for the inbox to
    // appear or notice that it has gone.
    NotificationInbox* inbox() { return qobject_cast<NotificationInbox*>(shell->sectionPage()); }

    // Serves `items` (newest first) as the inbox, `pageSize` at a time.
    void serveNotifications(std::shared_ptr<std::vector<Json>> items, std::size_t pageSize = 20) {
        // The handler shares ownership of the vector, so a test can insert an item after the inbox
        // has opened and the next request will serve it. Register the route before opening the
        // inbox, or the first load is answered by whatever was there before.
        service.addSessionRoute(
            "GET", "/notifications",
            [items, pageSize](const RecordedRequest& request, const RouteCaptures&, const QString&) {
                std::size_t start = 0;
                // A cursor is "c-" followed by the index of the next item, so dropping two
                // characters from "c-20" gives 20. Without a cursor the page starts at the newest
                // item.
                if (const auto before = request.queryValue(QStringLiteral("before")))
                    start = before->mid(2).toULongLong();
                Json page = Json::array();
                // With 50 items and pages of 20, the first reply covers indexes 0 to 19 and
                // carries "c-20", the second covers 20 to 39 and carries "c-40", and the third
                // covers 40 to 49 with no cursor, which marks the end.
                const std::size_t end = std::min(items->size(), start + pageSize);
                for (std::size_t i = start; i < end; ++i) page.push_back((*items)[i]);
                // The unread count is fixed at 3 whatever the items say, so a test can tell
                // whether the title shows the service's number or a count of the loaded rows.
                Json reply = {{"items", page}, {"unread_count", 3}};
                if (end < items->size()) reply["next_cursor"] = "c-" + std::to_string(end);
                return FakeReply::json(reply);
            });
    }
    // Builds an unread item whose age follows from its id: 900 lies 100 minutes back and 901 lies
    // 99. A higher id is therefore newer, and lists meant to be newest first must be built with
    // falling ids. Ids above 1000 would lie in the future.
    static Json notification(int id, const char* kind = "general", Json extra = Json::object()) {
        Json item = {{"id", "n-" + std::to_string(id)},
                     {"kind", kind},
                     {"title", "Aviso " + std::to_string(id)},
                     {"read", false},
                     {"created_at",
                      QDateTime::currentDateTimeUtc().addSecs(-60 * (1000 - id)).toString(Qt::ISODate).toStdString()}};
        // The extra keys are written last, so they can replace a default such as "read" as well as
        // add a target or a sender.
        for (auto& [key, value] : extra.items()) item[key] = value;
        return item;
    }
    // Signs the member in, switches to the inbox and returns once its first load is done, so
    // callers can read items at once. Routes and scripts meant for that first load have to be in
    // place before the call.
    void openInbox(const QString& member) {
        open(member);
        ASSERT_TRUE(settled());
        state().goSection(shell_section::kNotifications);
        ASSERT_NE(inbox(), nullptr);
        ASSERT_TRUE(spinUntil([&] { return inbox()->loadedOnce(); }));
        drainEvents();
    }
};

}  // namespace

// Follows one offer there and back. Accepting moves the carrier to the profile and adds the offer
// to his own; giving it back removes it again and leaves him on the offers.
TEST_F(ShellEntries, ACarrierAcceptsOnceGoesToTheProfileAndGivesBack) {
    open(QStringLiteral("m-ctr"));
    ASSERT_TRUE(settled());
    ASSERT_TRUE(spinUntil([&] { return find<GradientButton>(QStringLiteral("offer-accept-a-demo-1")) != nullptr; }));
    auto* accept = find<GradientButton>(QStringLiteral("offer-accept-a-demo-1"));
    // A double click sends one request.
    QTest::mouseClick(accept, Qt::LeftButton);
    // The second click comes before the first request has been answered. The offer is then still
    // in progress, and that must hold back a second POST.
    QTest::mouseClick(accept, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return state().section() == shell_section::kProfile; }));
    // Checked after the move to the profile, when the accept has finished, so a second request
    // sent by the double click would already have been counted.
    EXPECT_EQ(requests("POST", QStringLiteral("/offers/a-demo-1/accept")), 1);
    // Beside the board's trip he had already accepted.
    ASSERT_EQ(state().myOffers().size(), 2u);
    EXPECT_TRUE(shell->offers().inProgress().isEmpty());

    // Within the window the accepted offer can be given back.
    state().goSection(shell_section::kOffers);
    // Changing section builds the list again, so the button is waited for and then looked up
    // afresh.
    ASSERT_TRUE(spinUntil([&] { return find<GradientButton>(QStringLiteral("offer-return-a-demo-1")) != nullptr; }));
    find<GradientButton>(QStringLiteral("offer-return-a-demo-1"))->click();
    ASSERT_TRUE(seen("POST", QStringLiteral("/offers/a-demo-1/return"), 1));
    // Both conditions are awaited together, since the shorter list and the end of the operation
    // need not come in the same turn of the event loop. The one offer left is the trip he had
    // before.
    ASSERT_TRUE(spinUntil([&] { return state().myOffers().size() == 1u && shell->offers().inProgress().isEmpty(); }));
    EXPECT_EQ(state().section(), shell_section::kOffers) << "giving back stays on the offers";
}

// The refusal is scripted, and the accept is called directly with an offer that holds nothing but
// its id. The offer must leave the in-progress set after a failure too, or it could not be tried
// again.
TEST_F(ShellEntries, AFailedAcceptSaysWhyAndFreesTheOffer) {
    open(QStringLiteral("m-drv1"));
    ASSERT_TRUE(settled());
    service.script("POST", QStringLiteral("/offers/of-2/accept"),
                   FakeReply::error(409, QStringLiteral("Ya aceptada.")));
    launch(shell->offers().accept(Json{{"id", "of-2"}}));
    ASSERT_TRUE(spinUntil([&] { return shell->snackBar()->isVisible(); }));
    ASSERT_TRUE(spinUntil([&] { return !shell->offers().inProgress().contains(QStringLiteral("of-2")); }));
    EXPECT_EQ(state().section(), shell_section::kHome) << "only a carrier goes to the profile, and only on success";
}

TEST_F(ShellEntries, BothOfferListsAreAskedTogetherAndAFailedLoadPassesAsASnack) {
    open(QStringLiteral("m-ctr"));
    ASSERT_TRUE(settled());
    // The offers' first read may still be on its way when the shell has settled.
    ASSERT_TRUE(spinUntil([&] { return !state().offers().empty(); }));
    // A copy, not a reference, so that it still holds the old list when compared after the failed
    // load.
    const Json shown = state().offers();
    // Starts the count from zero, so the single read of the member's own list expected below has
    // to come from this load and not from the sign-in.
    service.clearRequests();
    service.script("GET", QStringLiteral("/offers"), FakeReply::stall());
    // Launched rather than run to its end, because the load cannot finish while one of its replies
    // is held back. The false makes it a load that may report its failure.
    launch(state().loadOffers(false));
    // Once the first list is known to be stalled, seeing the second request proves that the two
    // reads do not wait for each other.
    ASSERT_TRUE(service.waitForStalled(1));
    EXPECT_TRUE(seen("GET", QStringLiteral("/offers/mine"), 1)) << "asked while the other list still waits";
    service.releaseStalled(FakeReply::error(503, QStringLiteral("Servicio en mantenimiento")));
    ASSERT_TRUE(spinUntil([&] { return shell->snackBar()->isVisible(); }));
    // A service text outside the tables is not shown as it came.
    EXPECT_EQ(shell->snackBar()->text(), QStringLiteral("Operación no completada. Vuelve a intentarlo."));
    EXPECT_FALSE(state().loadError()) << "no line that outlives the next good poll";
    EXPECT_FALSE(find<QLabel>(QStringLiteral("shell-error"))->isVisible());
    EXPECT_EQ(state().offers(), shown) << "the lists shown stay";

    // A silent poll that fails says nothing.
    shell->snackBar()->hide();
    service.script("GET", QStringLiteral("/offers/mine"), FakeReply::error(503, QStringLiteral("Caído")));
    // Running the task to its end matters for a check that something is absent: the snack bar is
    // looked at after the failure has been handled, not before it could appear.
    runTask(state().loadOffers(true));
    drainEvents();
    EXPECT_FALSE(shell->snackBar()->isVisible());
}

// The order that once had a page touch a shell already gone, made every
// time: the offers' read fails while the shell lives, the shell goes, and
// only then does the member's own list come back. Nothing after the reads
// may run (an AddressSanitizer build reports any touch of the freed shell).
TEST_F(ShellEntries, OfferReadsThatEndAfterTheShellIsGoneTouchNothing) {
    open(QStringLiteral("m-ctr"));
    ASSERT_TRUE(settled());
    ASSERT_TRUE(spinUntil([&] { return !state().offers().empty(); }));
    service.clearRequests();
    // One read fails at once and the other is held, which fixes the order of the two replies
    // instead of leaving it to timing.
    service.script("GET", QStringLiteral("/offers"), FakeReply::error(503, QStringLiteral("Caído")));
    service.script("GET", QStringLiteral("/offers/mine"), FakeReply::stall());
    launch(state().loadOffers(false));
    ASSERT_TRUE(service.waitForStalled(1));
    ASSERT_TRUE(seen("GET", QStringLiteral("/offers"), 1));
    // Lets the failed reply reach the waiting load before the shell is taken down. Without this
    // turn of the event loop the failure might arrive after the shell had gone, which is a
    // different order.
    drainEvents();
    // The failure is in while the shell lives; now the shell goes.
    shell = nullptr;
    // The fixture's pointer is emptied before the page is popped, and the navigator's before the
    // window is destroyed, so neither is left pointing at something gone.
    navigator->popToFirst();
    drainEvents();
    navigator = nullptr;
    window.reset();
    drainEvents();
    // The count of one shows that the read was still waiting at this point, so its reply really
    // does arrive after the shell has gone. The drain that follows gives any leftover continuation
    // its chance to run.
    EXPECT_EQ(service.releaseStalled(FakeReply::json(Json::array())), 1);
    drainEvents();
}

// Drives the price dialog with refused texts first and an accepted one after, in the same open
// dialog. A refusal must keep the dialog open and send nothing, so that the user can correct the
// text.
TEST_F(ShellEntries, TrafficPricesAreSentOnlyWhenTheyRead) {
    open(QStringLiteral("m-disp"));
    ASSERT_TRUE(settled());
    state().goSection(shell_section::kOffers);
    ASSERT_TRUE(spinUntil([&] { return find<QPushButton>(QStringLiteral("offer-edit-price-of-2")) != nullptr; }));
    EXPECT_NE(find(QStringLiteral("publish-offer")), nullptr);
    find<QPushButton>(QStringLiteral("offer-edit-price-of-2"))->click();
    ASSERT_TRUE(spinUntil([&] { return shell->offers().priceDialog() != nullptr; }));
    QLineEdit* input = shell->offers().priceInput();
    ASSERT_NE(input, nullptr);
    // The field starts with the current price in the form the price parser accepts, a dot and two
    // decimals.
    EXPECT_EQ(input->text(), QStringLiteral("390.00"));
    auto* save = shell->offers().priceDialog()->findChild<QPushButton*>(QStringLiteral("offer-price-save"));
    for (const char* refused : {"1e400", "inf", "-1", "abc", "1.000", "12.500"}) {
        input->setText(QString::fromLatin1(refused));
        save->click();
        drainEvents();
        EXPECT_NE(shell->offers().priceDialog(), nullptr) << refused;
    }
    // Counted after the whole loop, so one check covers each of the refused texts.
    EXPECT_EQ(requests("PATCH", QStringLiteral("/offers/of-2/price")), 0);

    // 512,345 euros are 51234.5 cents, and the half cent rounds away from zero to 51235. The comma
    // makes the three decimals acceptable, whereas "12.500" with a dot was refused above.
    input->setText(QStringLiteral("512,345"));
    save->click();
    ASSERT_TRUE(seen("PATCH", QStringLiteral("/offers/of-2/price"), 1));
    const RecordedRequest* patch = service.lastRequest("PATCH", QStringLiteral("/offers/of-2/price"));
    ASSERT_TRUE(patch && patch->json);
    // The whole body is compared, so a further field sent along with the price would fail here
    // too.
    EXPECT_EQ(*patch->json, Json({{"price_cents", 51235}}));
    ASSERT_TRUE(spinUntil([&] { return shell->offers().priceDialog() == nullptr; }));
    // The dialog closing does not mean the list is fresh. This waits until the offers held by the
    // shell carry the new price.
    ASSERT_TRUE(spinUntil([&] { return !state().offers().empty() && state().offers()[0]["price_cents"] == 51235; }));
}

// A price the program cannot read shows a dash, never 0.00, and the price
// dialog offers nothing in its place that a save would publish.
TEST_F(ShellEntries, HostileUnreadablePricesShowADashAndAreNeverPreFilled) {
    // Set before signing in, so the first offers the shell reads are already spoiled. The offer
    // may come in a bare list or in a list inside an object, and both shapes are covered.
    service.setReplyRewrite([](Json& reply) {
        // The key is looked for before it is read, because indexing a missing key on a Json that
        // can be changed would insert it and alter replies that have nothing to do with offers.
        const auto spoil = [](Json& offer) {
            if (offer.is_object() && offer.contains("id") && offer["id"] == "of-2")
                offer["price_cents"] = "39.000,00 EUR";
        };
        if (reply.is_array()) {
            for (Json& item : reply) spoil(item);
        } else if (reply.is_object()) {
            for (auto& [key, value] : reply.items()) {
                if (value.is_array()) {
                    for (Json& item : value) spoil(item);
                }
            }
        }
    });
    open(QStringLiteral("m-disp"));
    ASSERT_TRUE(settled());
    state().goSection(shell_section::kOffers);
    ASSERT_TRUE(spinUntil([&] { return find<QPushButton>(QStringLiteral("offer-edit-price-of-2")) != nullptr; }));
    QWidget* card = find(QStringLiteral("offer-of-2"));
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->findChild<QLabel*>(QStringLiteral("offer-price"))->text(), QStringLiteral("Precio total: —"));
    // A price per kilometre needs a readable total. All the labels of the card are searched, so
    // the figure cannot slip in under another name.
    for (QLabel* label : card->findChildren<QLabel*>()) {
        EXPECT_FALSE(label->text().contains(QStringLiteral("€/km"))) << "no price to divide";
    }

    find<QPushButton>(QStringLiteral("offer-edit-price-of-2"))->click();
    ASSERT_TRUE(spinUntil([&] { return shell->offers().priceDialog() != nullptr; }));
    // An empty field is the safeguard: had it been filled with 0.00, saving without typing would
    // publish a price of zero. Saving the empty text is refused like any other unreadable price,
    // so the dialog stays open and no PATCH goes out.
    EXPECT_EQ(shell->offers().priceInput()->text(), QString());
    shell->offers().priceDialog()->findChild<QPushButton*>(QStringLiteral("offer-price-save"))->click();
    drainEvents();
    EXPECT_NE(shell->offers().priceDialog(), nullptr);
    EXPECT_EQ(requests("PATCH", QStringLiteral("/offers/of-2/price")), 0);
    // The refused save left the dialog open, so it is closed here before the test ends.
    shell->offers().priceDialog()->reject();
}

TEST_F(ShellEntries, APublishedExtraReloadsTheOffers) {
    open(QStringLiteral("m-disp"));
    ASSERT_TRUE(settled());
    state().goSection(shell_section::kOffers);
    ASSERT_TRUE(spinUntil([&] { return find<GradientButton>(QStringLiteral("publish-offer")) != nullptr; }));
    find<GradientButton>(QStringLiteral("publish-offer"))->click();
    ASSERT_TRUE(spinUntil([&] { return qobject_cast<ExtraOfferForm*>(topPage()) != nullptr; }));
    auto* form = qobject_cast<ExtraOfferForm*>(topPage());
    // Taken before publishing and compared with "greater than", since the sign-in and the offers
    // section have already read the list a number of times not fixed here.
    const int reads = requests("GET", QStringLiteral("/offers"));
    // The places are typed key by key into the focused field, because setting a text from code
    // does not raise the signals of a user's edit. The price below is simply set.
    for (SavedBusinessField* field : {form->originField(), form->destinationField()}) {
        field->input()->setFocus();
        QTest::keyClicks(field->input(), QStringLiteral("Getafe"));
    }
    form->priceInput()->setText(QStringLiteral("150"));
    form->publishButton()->click();
    ASSERT_TRUE(spinUntil([&] { return requests("GET", QStringLiteral("/offers")) > reads; }));
    // A counted request is not yet an answered one, so a second wait looks for the offer itself.
    // The 150 typed in the form must come back as 15000 cents, and an offer without a price counts
    // as 0.
    ASSERT_TRUE(spinUntil([&] {
        return std::any_of(state().offers().begin(), state().offers().end(),
                           [](const Json& offer) { return offer.value("price_cents", 0) == 15000; });
    }));
    EXPECT_EQ(qobject_cast<ExtraOfferForm*>(topPage()), nullptr) << "the form closed";
}

TEST_F(ShellEntries, ConversationsOpenWithTheirTitleAndRefreshTheBadgeOnClose) {
    open(QStringLiteral("m-disp"));
    ASSERT_TRUE(settled());
    // The count before the conversation opens is the baseline: the badge must be read once more
    // when the conversation closes. The test clock is not advanced in between, so a periodic poll
    // cannot be what brings that read.
    const int badgeReads = requests("GET", QStringLiteral("/activity-counts"));
    launch(shell->chat().openConversation(QStringLiteral("m-drv1")));
    ASSERT_TRUE(spinUntil([&] { return topPage() && topPage()->objectName() == QLatin1String("conversation-page"); }));
    // The bare member id was given, and the page must carry the normalized one, so that opening
    // the same person by either form leads to the same conversation.
    EXPECT_EQ(argsOf(topPage()).conversationId, QStringLiteral("private-m-drv1"));
    EXPECT_TRUE(argsOf(topPage()).trafficSide);
    EXPECT_TRUE(topPage()->findChild<QLabel*>() != nullptr);
    navigator->pop();
    ASSERT_TRUE(seen("GET", QStringLiteral("/activity-counts"), badgeReads + 1)) << "at once, not at the next poll";

    // Someone not yet written to: the title falls back to "Chat".
    launch(shell->chat().openConversation(QStringLiteral("m-nobody")));
    ASSERT_TRUE(spinUntil([&] { return topPage() && topPage()->objectName() == QLatin1String("conversation-page"); }));
    EXPECT_EQ(argsOf(topPage()).conversationId, QStringLiteral("private-m-nobody"));
    EXPECT_FALSE(topPage()->findChildren<QLabel*>().isEmpty());
    // The title is searched among all the labels by its text, and one match is enough.
    bool chatTitle = false;
    for (QLabel* label : topPage()->findChildren<QLabel*>()) chatTitle |= label->text() == QLatin1String("Chat");
    EXPECT_TRUE(chatTitle);
    navigator->pop();

    launch(shell->chat().openConversation(QStringLiteral("traffic-staff")));
    ASSERT_TRUE(spinUntil([&] { return topPage() && topPage()->objectName() == QLatin1String("conversation-page"); }));
    // A member of traffic writes here as themselves: the staff conversation is one of the ids for
    // which the traffic mode is refused, even though the same member had it in the private chat
    // above.
    EXPECT_FALSE(argsOf(topPage()).trafficSide);
}

// Grows one team list through three cases: no usable phone gives a message, one opens its dialog
// directly, and two ask which to call.
TEST_F(ShellEntries, CallingTrafficShowsNoneOneOrAllPhones) {
    open(QStringLiteral("m-drv1"));
    ASSERT_TRUE(settled());
    // The telephone is nothing but spaces, which must count as no phone. The list is shared with
    // the route, so the entries added below appear in the next reply without registering it again.
    auto team = std::make_shared<Json>(Json::array({{{"name", "Noche"}, {"telephone", "   "}}}));
    service.addSessionRoute(
        "GET", "/team/traffic",
        [team](const RecordedRequest&, const RouteCaptures&, const QString&) { return FakeReply::json(*team); });
    launch(shell->chat().callTraffic());
    ASSERT_TRUE(spinUntil([&] { return shell->snackBar()->isVisible(); }));
    EXPECT_EQ(shell->snackBar()->text(), QStringLiteral("La empresa no ha configurado un teléfono de tráfico."));

    team->push_back({{"name", "Tomás"}, {"telephone", "+34 600 100 201"}});
    launch(shell->chat().callTraffic());
    ASSERT_TRUE(spinUntil([&] { return window->findChild<ProfilePhoneDialog*>() != nullptr; }));
    EXPECT_EQ(window->findChild<ProfilePhoneDialog*>()->phone(), QStringLiteral("+34 600 100 201"));
    window->findChild<ProfilePhoneDialog*>()->close();
    drainEvents();
    // Waits until the dialog has been destroyed, not just hidden, because the next search of the
    // window would otherwise find the old one with the old number.
    ASSERT_TRUE(spinUntil([&] { return window->findChild<ProfilePhoneDialog*>() == nullptr; }));

    team->push_back({{"telephone", "+34 600 100 299"}});
    launch(shell->chat().callTraffic());
    ASSERT_TRUE(spinUntil([&] { return shell->chat().trafficSheet() != nullptr; }));
    // Rows are numbered from zero among the usable phones. The entry with the blank telephone gets
    // no row, so Tomás is row 0 and the nameless entry row 1; if the blank one were counted, row 1
    // would be Tomás.
    auto* second = shell->chat().trafficSheet()->findChild<QPushButton*>(QStringLiteral("traffic-phone-1"));
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->text().startsWith(QStringLiteral("Tráfico\n"))) << "a nameless entry reads \"Tráfico\"";
    second->click();
    ASSERT_TRUE(spinUntil([&] { return window->findChild<ProfilePhoneDialog*>() != nullptr; }));
    EXPECT_EQ(window->findChild<ProfilePhoneDialog*>()->phone(), QStringLiteral("+34 600 100 299"));
}

// Goes through the inbox's paging in order: first page, older page, a poll while the reader is
// further down, the button that brings in the new item, and a manual refresh.
TEST_F(ShellEntries, TheInboxPagesByCursorAndKeepsThePlaceWhileReadingDown) {
    auto items = std::make_shared<std::vector<Json>>();
    // Fifty items, ids 900 down to 851, so two full pages can be loaded and a third remains.
    for (int id = 900; id > 850; --id) items->push_back(notification(id));
    serveNotifications(items);
    window.reset();
    openInbox(QStringLiteral("m-drv1"));
    EXPECT_EQ(inbox()->items().size(), 20u);
    EXPECT_EQ(inbox()->nextCursor(), QStringLiteral("c-20"));
    // The 3 is the service's unread count. The twenty loaded items are all unread, so a title
    // counted from the rows would read 20.
    EXPECT_EQ(inbox()->titleLabel()->text(), QStringLiteral("Notificaciones · 3"));
    EXPECT_EQ(state().unreadNotifications(), 3);

    launch(inbox()->loadOlder());
    ASSERT_TRUE(spinUntil([&] { return inbox()->items().size() == 40u; }));
    EXPECT_EQ(service.lastRequest("GET", QStringLiteral("/notifications"))->queryValue(QStringLiteral("before")),
              QStringLiteral("c-20"));
    drainEvents();

    // Read 500 px down; a new notification arrives and nothing moves.
    QScrollBar* bar = inbox()->list()->verticalScrollBar();
    // The scroll range grows once the new rows have been laid out, and a scroll bar clamps a value
    // beyond its maximum. Waiting for the range makes sure that 500 is really reached and is not
    // the end of the list.
    ASSERT_TRUE(spinUntil([&] { return bar->maximum() > 900; }));
    bar->setValue(500);
    items->insert(items->begin(), notification(901));
    const int before = requests("GET", QStringLiteral("/notifications"));
    // The test's clock is moved by one period, so the poll falls due without a real wait.
    clock.advance(NotificationInbox::kPollPeriod);
    ASSERT_TRUE(seen("GET", QStringLiteral("/notifications"), before + 1));
    // The new item is held as pending instead of being put above the rows being read, which would
    // push them down. The position and the first item are therefore unchanged until the button is
    // clicked.
    ASSERT_TRUE(spinUntil([&] { return inbox()->pendingCount() == 1; }));
    EXPECT_EQ(bar->value(), 500);
    EXPECT_EQ(inbox()->items().front()["id"], "n-900");
    auto* fresh = find<QPushButton>(QStringLiteral("new-notifications"));
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(fresh->isVisible());
    fresh->click();
    // Clicking shows the pending item at once, without waiting for another request. The 41 items
    // are ids 901 down to 861: the forty shown before and the new one, with none repeated where
    // the newest page meets the older ones.
    EXPECT_EQ(inbox()->items().front()["id"], "n-901");
    EXPECT_EQ(inbox()->items().size(), 41u) << "the older pages stay below the newest";
    ASSERT_TRUE(spinUntil([&] { return bar->value() == 0; }));

    // A manual refresh drops the older pages and pages again from the newest.
    launch(inbox()->load(true));
    ASSERT_TRUE(spinUntil([&] { return inbox()->items().size() == 20u; }));
    // The cursor must go back together with the list. Had the one of the second page been kept,
    // the next older page would skip items 20 to 39.
    EXPECT_EQ(inbox()->nextCursor(), QStringLiteral("c-20"));
}

TEST_F(ShellEntries, TheInboxPollsOnlyWhileOnTopAndForeground) {
    openInbox(QStringLiteral("m-drv1"));
    const int first = requests("GET", QStringLiteral("/notifications"));
    // Any page above the inbox will do, so an empty widget is pushed. It covers the inbox without
    // closing it.
    auto* cover = new QWidget;
    navigator->push(cover);
    drainEvents();
    // Three whole periods pass while the inbox is covered, so a timer that kept running would
    // certainly have asked at least once.
    clock.advance(NotificationInbox::kPollPeriod * 3);
    drainEvents();
    EXPECT_EQ(requests("GET", QStringLiteral("/notifications")), first);
    navigator->pop();
    drainEvents();
    // One more period after the cover has gone must bring a request, which shows that polling was
    // paused and not ended.
    clock.advance(NotificationInbox::kPollPeriod);
    ASSERT_TRUE(seen("GET", QStringLiteral("/notifications"), first + 1));
}

TEST_F(ShellEntries, EachKindOpensItsTargetAndIsSetAsReadAfterwards) {
    // One item for each way of opening: a conversation, a page fetched by its target, a dialog
    // without a target, a plain notice and an administrative record. The indexes used below follow
    // this order.
    auto items = std::make_shared<std::vector<Json>>(std::vector<Json>{
        notification(10, "chat", {{"sender_id", "m-disp"}, {"message_id", "msg-7"}}),
        notification(9, "trip_assigned", {{"target_id", "t-101"}}),
        notification(8, "truck_assigned"),
        notification(7, "contractor_documents"),
        notification(6, "staff_account", {{"target_id", "sa-1"}}),
    });
    serveNotifications(items);
    openInbox(QStringLiteral("m-drv1"));

    // A chat with a sender only opens the private conversation at the message.
    launch(inbox()->open((*items)[0]));
    launch(inbox()->open((*items)[1]));  // ignored: one opening at a time
    ASSERT_TRUE(spinUntil([&] { return topPage() && topPage()->objectName() == QLatin1String("conversation-page"); }));
    EXPECT_EQ(argsOf(topPage()).conversationId, QStringLiteral("private-m-disp"));
    EXPECT_EQ(argsOf(topPage()).messageId.value_or(QString()), QStringLiteral("msg-7"));
    // Opening lasts until the conversation is closed, and the item is marked as read after that.
    // While the page is still up there must be no such request.
    EXPECT_EQ(requests("POST", QStringLiteral("/notifications/n-10/read")), 0) << "read only after the action";
    navigator->pop();
    ASSERT_TRUE(seen("POST", QStringLiteral("/notifications/n-10/read"), 1));
    // A second opening is ignored while one is in progress, so each step waits for this flag
    // before it opens the next item.
    ASSERT_TRUE(spinUntil([&] { return !inbox()->opening(); }));
    // The trip chosen during the first opening was dropped and not queued: even now that the
    // conversation has closed, its trip has not been asked for.
    EXPECT_EQ(requests("GET", QStringLiteral("/trips/t-101")), 0);

    // A trip notification reads the trip and opens its detail page.
    launch(inbox()->open((*items)[1]));
    ASSERT_TRUE(seen("GET", QStringLiteral("/trips/t-101"), 1));
    // A depth of two is the shell and the trip page above it, so the trip opened once.
    ASSERT_TRUE(spinUntil([&] { return navigator->depth() == 2; }));
    EXPECT_EQ(topPage()->objectName(), QStringLiteral("trip-stops-page"));
    navigator->pop();
    ASSERT_TRUE(seen("POST", QStringLiteral("/notifications/n-9/read"), 1));
    ASSERT_TRUE(spinUntil([&] { return !inbox()->opening(); }));

    // A truck assignment without a target: its dialog, no acknowledgement,
    // still set as read; the tick shows before the reload comes back.
    service.script("GET", QStringLiteral("/notifications?order=chronological"), FakeReply::stall());
    // The reload that follows marking the item is held back by the script above, which leaves a
    // stretch of time in which the list can be examined before any new data arrives.
    launch(inbox()->open((*items)[2]));
    ASSERT_TRUE(spinUntil([&] { return inbox()->openDialog() != nullptr; }));
    inbox()->openDialog()->findChild<QPushButton*>(QStringLiteral("notification-dialog-close"))->click();
    ASSERT_TRUE(seen("POST", QStringLiteral("/notifications/n-8/read"), 1));
    // From here the reload is known to be waiting, so the read flag and the tick checked below
    // come from the inbox's own change and not from the service's reply.
    ASSERT_TRUE(service.waitForStalled(1));
    const auto shown = std::find_if(inbox()->items().begin(), inbox()->items().end(),
                                    [](const Json& item) { return item["id"] == "n-8"; });
    ASSERT_NE(shown, inbox()->items().end());
    EXPECT_EQ((*shown)["read"], true);
    EXPECT_NE(find(QStringLiteral("n-8"))->findChild<QLabel*>(QStringLiteral("read-tick")), nullptr);
    // Acknowledging a truck is a request of its own. Closing the notice must not send it, so the
    // whole record of requests is searched for a POST under that path.
    for (const RecordedRequest& request : service.requests())
        EXPECT_FALSE(request.method == "POST" && request.path.startsWith(QStringLiteral("/me/vehicle-assignment")));
    service.releaseStalled();
    ASSERT_TRUE(spinUntil([&] { return !inbox()->opening(); }));

    // A contractor kind without a target is a plain notice.
    launch(inbox()->open((*items)[3]));
    ASSERT_TRUE(spinUntil([&] { return inbox()->openDialog() != nullptr; }));
    EXPECT_EQ(inbox()->openDialog()->windowTitle(), QStringLiteral("Notificaciones"));
    inbox()->openDialog()->findChild<QPushButton*>(QStringLiteral("notification-dialog-close"))->click();
    ASSERT_TRUE(spinUntil([&] { return !inbox()->opening(); }));

    // An administrative action shows who and why.
    launch(inbox()->open((*items)[4]));
    ASSERT_TRUE(spinUntil([&] { return inbox()->openDialog() != nullptr; }));
    EXPECT_EQ(inbox()->openDialog()->windowTitle(), QStringLiteral("Registro de administración"));
    // The reason comes from the record the notification points to, as the item itself carries just
    // a target id. One label has to match the text in full.
    bool reason = false;
    for (QLabel* label : inbox()->openDialog()->findChildren<QLabel*>())
        reason |= label->text() == QStringLiteral("Cambio de teléfono pedido por el conductor.");
    EXPECT_TRUE(reason);
}

// The inbox's actions die with it; a trip fetch that comes back after the
// inbox has gone still opens the trip from the shell, without reading the
// dead action table (run under AddressSanitizer, a read of it is a failure).
TEST_F(ShellEntries, ATripFetchOutlivesTheInboxThatStartedIt) {
    auto items = std::make_shared<std::vector<Json>>(
        std::vector<Json>{notification(9, "trip_assigned", {{"target_id", "t-101"}})});
    serveNotifications(items);
    openInbox(QStringLiteral("m-drv1"));

    // The trip's reply is held so that the inbox can be destroyed while the fetch it started is
    // still under way.
    service.script("GET", QStringLiteral("/trips/t-101"), FakeReply::stall());
    launch(inbox()->open((*items)[0]));
    ASSERT_TRUE(service.waitForStalled(1));
    // A QPointer turns null when its object is destroyed, so it can tell a destroyed inbox from
    // one that is merely no longer shown. Releasing the reply before that moment would not test
    // the late return.
    QPointer<NotificationInbox> gone(inbox());
    state().goSection(shell_section::kHome);
    ASSERT_TRUE(spinUntil([&] { return gone.isNull(); }));

    service.releaseStalled();
    ASSERT_TRUE(spinUntil([&] { return topPage() && topPage()->objectName() == QLatin1String("trip-stops-page"); }));
    navigator->pop();
    drainEvents();
    // In the ordinary case, closing the trip page is what leads to the read request. Here nobody
    // is left to send it, so the item stays unread.
    EXPECT_EQ(requests("POST", QStringLiteral("/notifications/n-9/read")), 0) << "the inbox that would mark it is gone";
}

// The demo inbox as each member first meets it: about their own work, with
// the bell, the section title and the list telling the same unread count, and
// every title in the UI language.
TEST_F(ShellEntries, TheDemoInboxIsEachMembersOwnAndItsCountsAgree) {
    for (const char* id : {"m-owner", "m-disp", "m-drv1", "m-drv2", "m-ctr"}) {
        SCOPED_TRACE(id);
        const QString member = QString::fromLatin1(id);
        openInbox(member);
        ASSERT_TRUE(spinUntil([&] { return inbox() && inbox()->loadedOnce(); }));
        const auto unreadItems = std::count_if(inbox()->items().begin(), inbox()->items().end(),
                                               [](const Json& item) { return !item.value("read", false); });
        // At least one unread item is needed, or the three counts below could agree at zero
        // without proving anything.
        EXPECT_GT(unreadItems, 0);
        EXPECT_EQ(inbox()->unread(), unreadItems);
        EXPECT_EQ(state().unreadNotifications(), unreadItems);
        EXPECT_TRUE(inbox()->titleLabel()->text().endsWith(QString::number(unreadItems)));

        // A driver's or contractor's trips, truck and vacations are their own.
        const Json& record = service.member(member);
        // Owners and dispatchers may be told about other people's trips and absences, so the
        // checks of ownership are skipped for them.
        const bool traffic = record["role"] == "owner" || record["role"] == "dispatcher";
        for (const Json& item : inbox()->items()) {
            const std::string kind = item.value("kind", "");
            const std::string title = item.value("title", "");
            if (!traffic && item.contains("target_id") && kind.starts_with("trip")) {
                const Json* trip = nullptr;
                for (const Json& t : service.trips()) {
                    if (t["id"] == item["target_id"]) trip = &t;
                }
                ASSERT_NE(trip, nullptr) << title;
                EXPECT_EQ((*trip)["assigned_member_id"], id) << title;
            }
            // This one is checked for every role: the title of a truck notice must end with the
            // plate on the member's own record.
            if (kind == "truck_assigned") {
                EXPECT_TRUE(title.ends_with(record["plate"].get<std::string>())) << title;
            }
            // A decision on an absence is about one of the member's own, decided so.
            if (!traffic && (kind == "vacation_approved" || kind == "vacation_rejected")) {
                const Json request = runTask(
                    api->get(QStringLiteral("/vacations/") + QString::fromStdString(item.value("vacation_id", ""))));
                EXPECT_EQ(request["member_id"], id) << title;
                // "vacation_" is nine characters long, so cutting them from "vacation_approved"
                // leaves "approved", the status the request itself must have.
                EXPECT_EQ(request["status"], kind.substr(9)) << title;
            }
        }

        // Reading one brings the bell and the title down together.
        const auto first = std::find_if(inbox()->items().begin(), inbox()->items().end(),
                                        [](const Json& item) { return !item.value("read", false); });
        ASSERT_NE(first, inbox()->items().end());
        const std::string kind = (*first).value("kind", "");
        // The steps below need a kind that opens a dialog. A member whose first unread item is a
        // chat, a trip or another kind ends here, after the checks of the counts.
        if (kind != "general" && kind != "truck_assigned" && kind != "staff_account") continue;
        launch(inbox()->open(*first));
        ASSERT_TRUE(spinUntil([&] { return inbox()->openDialog() != nullptr; }));
        inbox()->openDialog()->findChild<QPushButton*>(QStringLiteral("notification-dialog-close"))->click();
        // The inbox lowers its own count by one once the item is read. The shell's count is a
        // separate figure, so it is refreshed explicitly below and must arrive at the same number.
        ASSERT_TRUE(spinUntil([&] { return !inbox()->opening() && inbox()->unread() == unreadItems - 1; }));
        launch(state().refresh());
        ASSERT_TRUE(spinUntil([&] { return state().unreadNotifications() == unreadItems - 1; }));
    }
}

// Every title of the demo inbox reads in Bulgarian: none is left in Spanish
// (the language change rebuilds the pages, so the items are kept first).
TEST_F(ShellEntries, TheDemoInboxReadsInTheUiLanguage) {
    for (const char* id : {"m-owner", "m-drv1", "m-drv2", "m-ctr"}) {
        SCOPED_TRACE(id);
        openInbox(QString::fromLatin1(id));
        const std::vector<Json> items = inbox()->items();
        // An empty inbox would let the loop pass without comparing a single title.
        ASSERT_FALSE(items.empty());
        for (const Json& item : items) {
            // The text is chosen by the language current at the moment of the call, so the same
            // item is read once in each. A title that comes out the same in both counts as
            // untranslated.
            UiStrings::setCurrentLanguage(QStringLiteral("es"));
            const QString spanish = UiStrings::notice(item);
            UiStrings::setCurrentLanguage(QStringLiteral("bg"));
            EXPECT_NE(UiStrings::notice(item), spanish) << spanish.toStdString();
        }
        // Puts the language back before the next member signs in, since it is shared by the whole
        // program and outlives this round.
        UiStrings::setCurrentLanguage(QStringLiteral("es"));
    }
}

// Escape leaves the inbox as its back button does, wherever the keyboard is
// inside it.
TEST_F(ShellEntries, EscapeLeavesTheInbox) {
    openInbox(QStringLiteral("m-drv2"));
    // Two widgets in different parts of the inbox take the key in turn. Neither is the inbox page
    // itself, so Escape has to work from a child.
    for (const char* name : {"notifications-refresh", "notification-history"}) {
        // The round before ended on the home section, so the inbox is opened again and its widgets
        // are looked up anew.
        state().goSection(shell_section::kNotifications);
        ASSERT_TRUE(spinUntil([&] { return inbox() && inbox()->loadedOnce(); }));
        QWidget* focused = inbox()->findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(focused, nullptr) << name;
        QTest::keyClick(focused, Qt::Key_Escape);
        EXPECT_TRUE(spinUntil([&] { return state().section() == shell_section::kHome; })) << name;
    }
}

// Answers three dialogs twice each, once through the button and once by Enter. Both ways must have
// the same effect and leave no dialog behind for the next round.
TEST_F(ShellEntries, PriceNoticeAndPhoneChoiceAnswerThroughTheirButtonsAndByEnter) {
    open(QStringLiteral("m-disp"));
    ASSERT_TRUE(settled());
    state().goSection(shell_section::kOffers);
    ASSERT_TRUE(spinUntil([&] { return find<QPushButton>(QStringLiteral("offer-edit-price-of-2")) != nullptr; }));
    for (const bool byEnter : {false, true}) {
        SCOPED_TRACE(byEnter ? "price, by Enter" : "price, through Guardar precio");
        find<QPushButton>(QStringLiteral("offer-edit-price-of-2"))->click();
        // The pointer turns null when the dialog is destroyed, which the wait at the end of the
        // round relies on.
        QPointer<QDialog> dialog;
        ASSERT_TRUE(spinUntil([&] { return (dialog = shell->offers().priceDialog()) != nullptr; }));
        // A widget gets the keyboard focus just while its window is active, so without this the
        // focus check and the Enter key would depend on the desktop the test runs on.
        QApplication::setActiveWindow(dialog);
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
        QLineEdit* input = shell->offers().priceInput();
        ASSERT_TRUE(input->hasFocus());
        // The keys are typed without clearing the field, which already holds the current price.
        // The exact cents expected below, 40000 and then 40150, show that typing replaces that
        // price instead of adding to it.
        QTest::keyClicks(input, byEnter ? QStringLiteral("401,50") : QStringLiteral("400"));
        // An ASSERT that fails inside a helper returns from the helper alone. The macro stops the
        // test as well, so the steps below do not run on a dialog that was never answered.
        ASSERT_NO_FATAL_FAILURE(
            answerDialog(dialog, byEnter, dialog->findChild<QPushButton*>(QStringLiteral("offer-price-save"))));
        ASSERT_TRUE(spinUntil([&] { return !dialog && !shell->offers().priceDialog(); }));
        const RecordedRequest* patch = service.lastRequest("PATCH", QStringLiteral("/offers/of-2/price"));
        ASSERT_TRUE(patch && patch->json);
        EXPECT_EQ(*patch->json, Json({{"price_cents", byEnter ? 40150 : 40000}}));
    }

    // A notice of the inbox, closed as read.
    auto items = std::make_shared<std::vector<Json>>(
        std::vector<Json>{notification(2, "truck_assigned"), notification(1, "truck_assigned")});
    serveNotifications(items);
    openInbox(QStringLiteral("m-drv1"));
    for (const bool byEnter : {false, true}) {
        SCOPED_TRACE(byEnter ? "notice, by Enter" : "notice, through De acuerdo");
        // Each round has an item of its own, n-2 for the button and n-1 for Enter, so the single
        // read request expected for each cannot be the one left by the other round.
        const Json& item = (*items)[byEnter ? 1 : 0];
        launch(inbox()->open(item));
        QPointer<QWidget> dialog;
        ASSERT_TRUE(spinUntil([&] { return (dialog = inbox()->openDialog()) != nullptr; }));
        ASSERT_NO_FATAL_FAILURE(answerDialog(
            dialog, byEnter, dialog->findChild<QPushButton*>(QStringLiteral("notification-dialog-close"))));
        const QString read = QStringLiteral("/notifications/") + qText(readText(item, "id")) + QStringLiteral("/read");
        ASSERT_TRUE(seen("POST", read, 1));
        // Waits for the end of the opening as well as of the dialog, since the next round's item
        // would be ignored while this one is still in progress.
        ASSERT_TRUE(spinUntil([&] { return !dialog && !inbox()->opening(); }));
    }

    // Traffic's phones: the one chosen is dialled.
    service.addSessionRoute("GET", "/team/traffic", [](const RecordedRequest&, const RouteCaptures&, const QString&) {
        return FakeReply::json(Json::array({{{"name", "Tomás"}, {"telephone", "+34 600 100 201"}},
                                            {{"name", "Noche"}, {"telephone", "+34 600 100 299"}}}));
    });
    for (const bool byEnter : {false, true}) {
        SCOPED_TRACE(byEnter ? "phone, by Enter" : "phone, through its row");
        launch(shell->chat().callTraffic());
        QPointer<QDialog> sheet;
        ASSERT_TRUE(spinUntil([&] { return (sheet = shell->chat().trafficSheet()) != nullptr; }));
        // The second row is chosen on purpose: a sheet that answered with its first row, whatever
        // was focused, would dial the number ending in 201.
        auto* second = sheet->findChild<QPushButton*>(QStringLiteral("traffic-phone-1"));
        ASSERT_NE(second, nullptr);
        QApplication::setActiveWindow(sheet);
        ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
        second->setFocus(Qt::TabFocusReason);  // as Tab leaves it
        ASSERT_NO_FATAL_FAILURE(answerDialog(sheet, byEnter, second));
        // Assigned inside the wait below, so the dialog that ended the wait is the one whose
        // number is checked.
        ProfilePhoneDialog* phone = nullptr;
        ASSERT_TRUE(spinUntil([&] { return (phone = window->findChild<ProfilePhoneDialog*>()) != nullptr; }));
        EXPECT_EQ(phone->phone(), QStringLiteral("+34 600 100 299"));
        EXPECT_FALSE(sheet);
        phone->close();
        drainEvents();
        // The next round searches the window for the same type of dialog, so this one must be
        // destroyed first or its number would be taken for the new answer.
        ASSERT_TRUE(spinUntil([&] { return window->findChild<ProfilePhoneDialog*>() == nullptr; }));
    }
}
