// The staff directory, its member actions, the worker creation dialog and
// the contractor invitation end to end against the fake service.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "application/app/people/create_worker_dialog.h"
#include "application/app/people/invite_contractor_page.h"
#include "application/app/people/people_dialog.h"
#include "application/components/form_layout.h"
#include "application/components/lazy_section_list.h"
#include "application/components/placeholder_page.h"
#include "platform/async/launch.h"
#include "tests/application/app/people/people_fixture.h"
#include "tests/support/answer_dialog.h"
#include "tests/support/double_press.h"

using namespace korvelan;
using namespace korvelan::testing;
using namespace std::chrono_literals;

namespace {

// Drives the staff directory, the worker dialog and the invitation page as a user would, then
// compares the requests that reached the fake service with what the widgets show. The inherited
// fixture supplies the service, the API client, the clock and the window that the tests share. A
// test signs in or opens the directory first, and scripts a special reply before the action that
// is to meet it. Actions that wait for a dialog or a held reply are started with `launch` and
// followed with `spinUntil`; those that finish by themselves go through `runTask`, so their
// results can be checked on the next line.
class StaffDirectoryFlow : public ::testing::Test, public PeopleFixture {
protected:
    // Returns a copy, so the member stays usable after a reload has replaced the directory's list.
    Json listed(const char* id) {
        for (const Json& member : directory->members()) {
            if (member.value("id", "") == id) return member;
        }
        // A fatal ASSERT cannot be used in a method that returns a value, so the failure is
        // recorded and an empty object goes back to the caller.
        ADD_FAILURE() << "not listed: " << id;
        return Json::object();
    }
    // Gives a null value when no such request was made or its body was not JSON. Null differs from
    // an empty object, so a missing request cannot pass for the empty body of "unblock".
    Json lastBody(const QByteArray& method, const QString& path) {
        const RecordedRequest* request = service.lastRequest(method, path);
        return request && request->json ? *request->json : Json();
    }
    // The result of the wait is not checked here: after a timeout the caller gets whatever dialog
    // there is, possibly null.
    PeopleDialog* waitDialog() {
        spinUntil([&] { return directory->dialog() && directory->dialog()->isVisible(); });
        return directory->dialog();
    }
    // A real click, so it passes through the button's enabled state and its signal, as a user's
    // press does.
    void confirm(PeopleDialog* dialog) {
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("dialog-confirm")), Qt::LeftButton);
    }
};

}  // namespace

TEST_F(StaffDirectoryFlow, PollsOnlyOnTopInTheForegroundAndLoadsAtOnceOnResume) {
    openDirectory(QStringLiteral("lider"), QStringLiteral("owner"));
    const int first = requests("GET", QStringLiteral("/staff"));
    // Opening the directory makes one load by itself; the later counts build on it.
    EXPECT_EQ(first, 1);
    // The fixture's clock is moved by hand, so the poll comes due without ten real seconds
    // passing.
    clock.advance(10s);
    EXPECT_TRUE(spinUntil([&] { return requests("GET", QStringLiteral("/staff")) == 2; }));

    // Covered by another page: no reload.
    auto* cover = new PlaceholderPage(QStringLiteral("Otra"));
    // The page is handed to the navigator and is not deleted here.
    navigator->push(cover);
    clock.advance(30s);
    // A reload started by mistake gets the chance to go out before the requests are counted.
    // Without this the check could pass too early.
    drainEvents();
    EXPECT_EQ(requests("GET", QStringLiteral("/staff")), 2);
    navigator->pop();

    // In the background: no reload; back in the foreground: one at once.
    lifecycle.setState(LifecycleState::Paused);
    clock.advance(30s);
    drainEvents();
    EXPECT_EQ(requests("GET", QStringLiteral("/staff")), 2);
    // The clock is not moved again after this, so the third request comes from the resume and not
    // from a further wait.
    lifecycle.setState(LifecycleState::Resumed);
    EXPECT_TRUE(spinUntil([&] { return requests("GET", QStringLiteral("/staff")) == 3; }));
}

TEST_F(StaffDirectoryFlow, OverlappingLoadsShowTheLastStarted) {
    openDirectory(QStringLiteral("lider"), QStringLiteral("owner"));
    // Taken before the name is changed; it serves below as the outdated answer of the first load.
    const Json before = runTask(api->getList(QStringLiteral("/staff")));
    // The first of two overlapping loads answers with an old list.
    service.script("GET", QStringLiteral("/staff"), FakeReply::stall());
    // Started without waiting, because its reply is held back and `runTask` would not return.
    launch(directory->load());
    // The held reply must be taken by this first load. Going on earlier could let a later request
    // take it instead.
    ASSERT_TRUE(service.waitForStalled(1));
    // A write between them, so the second is a request of its own.
    runTask(api->patch(QStringLiteral("/staff/members/m-drv1/profile"), Json{{"full_name", "Andrés Nuevo"}}));
    const int loads = directory->loadCount();
    launch(directory->load());
    // The count rises as soon as the second load starts, which shows that it was not merged into
    // the one still pending.
    EXPECT_EQ(directory->loadCount(), loads + 1);
    // The older load now answers last, with the old name. Its list must be dropped, or it would
    // overwrite the newer one.
    service.releaseStalled(FakeReply::json(before));
    ASSERT_TRUE(spinUntil([&] { return listed("m-drv1")["full_name"] == "Andrés Nuevo"; }));
    // The condition is never true, so this just keeps events running up to the limit, giving a
    // late old list time to do its damage before the name is checked again.
    spinUntil([] { return false; }, 300);
    EXPECT_EQ(listed("m-drv1")["full_name"], "Andrés Nuevo");
}

TEST_F(StaffDirectoryFlow, RowsShowWarningsAbsencesAndExtrasBySegment) {
    openDirectory(QStringLiteral("trafico"), QStringLiteral("dispatcher"));
    struct Case {
        const char* id;
        bool blocked;
        bool muted;
        const char* absenceDays;  // "" when no badge
        bool extrasChip;
        bool menu;
    };
    const Case cases[] = {
        {"m-drv1", false, false, "", true, true},
        {"m-drv2", false, false, "", false, true},
        {"m-drv3", true, false, "", false, true},
        {"m-drv5", false, true, "Días restantes: 6", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // The row of m-drv5 is reached by a search, the others with the search empty, so each
        // round sets the search anew.
        directory->setSearch(QString::fromLatin1(c.id) == QLatin1String("m-drv5") ? QStringLiteral("ivanov")
                                                                                  : QString());
        drainEvents();
        QWidget* row = nullptr;
        // The row may not exist right after a search, so it is looked up until it appears. The
        // pointer is fetched again in each round, not kept across searches.
        ASSERT_TRUE(spinUntil([&] { return (row = directory->rowOf(QString::fromLatin1(c.id))) != nullptr; }));
        EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("staff-row-blocked")) != nullptr, c.blocked);
        EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("staff-row-muted")) != nullptr, c.muted);
        auto* days = row->findChild<QLabel*>(QStringLiteral("absence-days"));
        // Qt treats a null and an empty text as equal, so a missing badge matches the "" in the
        // table.
        EXPECT_EQ(days ? days->text() : QString(), QString::fromUtf8(c.absenceDays));
        EXPECT_EQ(row->findChild<QToolButton*>(QStringLiteral("staff-row-extras")) != nullptr, c.extrasChip);
        EXPECT_EQ(row->findChild<QToolButton*>(QStringLiteral("staff-row-menu")) != nullptr, c.menu);
    }
    // The last round left the search on another member; without clearing it the row clicked next
    // would not be in the list.
    directory->setSearch(QString());
    // The extras chip opens the member's extras.
    QTest::mouseClick(
        directory->rowOf(QStringLiteral("m-drv1"))->findChild<QToolButton*>(QStringLiteral("staff-row-extras")),
        Qt::LeftButton);
    // The size is asserted first because the next line reads the first entry.
    ASSERT_EQ(extras.size(), 1u);
    EXPECT_EQ(extras[0]["id"], "m-drv1");

    // Coordinators: no chips, a dispatcher manages no one there and gets no
    // coordinator creation.
    directory->setCoordinators(true);
    drainEvents();
    for (const char* id : {"m-owner", "m-disp"}) {
        QWidget* row = nullptr;
        ASSERT_TRUE(spinUntil([&] { return (row = directory->rowOf(QString::fromLatin1(id))) != nullptr; }));
        EXPECT_NE(row->findChild<QToolButton*>(QStringLiteral("staff-row-chevron")), nullptr) << id;
        EXPECT_EQ(row->findChild<QToolButton*>(QStringLiteral("staff-row-extras")), nullptr) << id;
    }
    // The button exists but is hidden. `isVisibleTo` asks about the button within the directory,
    // so the answer does not depend on the window being on screen.
    EXPECT_FALSE(directory->findChild<QWidget*>(QStringLiteral("staff-create-coordinator"))->isVisibleTo(directory));
    // A search that matches nobody must bring up the empty message instead of a blank list.
    directory->setSearch(QStringLiteral("nadie en absoluto"));
    EXPECT_TRUE(directory->findChild<QLabel*>(QStringLiteral("staff-empty"))->isVisibleTo(directory));
}

TEST_F(StaffDirectoryFlow, MenuActionsSendTheirBodiesReloadAndRefresh) {
    openDirectory(QStringLiteral("lider"), QStringLiteral("owner"));
    struct Case {
        const char* value;
        const char* id;
        const char* path;
        Json body;
    };
    // "unmute" has no path of its own: it is a silence of 0 minutes. "unblock" sends an empty
    // object, not a missing body.
    const Case cases[] = {
        {"mute15", "m-drv1", "/staff/members/m-drv1/silence", Json{{"minutes", 15}}},
        {"mute20", "m-drv1", "/staff/members/m-drv1/silence", Json{{"minutes", 20}}},
        {"unmute", "m-drv5", "/staff/members/m-drv5/silence", Json{{"minutes", 0}}},
        {"unblock", "m-drv3", "/staff/members/m-drv3/unblock", Json::object()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const int loads = requests("GET", QStringLiteral("/staff"));
        const int refreshed = refreshes;
        // Runs the whole action, including the reload after the POST, so the counts below can be
        // exact: one more GET and one more refresh.
        runTask(directory->select(QString::fromLatin1(c.value), listed(c.id)));
        EXPECT_EQ(lastBody("POST", QString::fromLatin1(c.path)), c.body);
        EXPECT_EQ(requests("GET", QStringLiteral("/staff")), loads + 1);
        EXPECT_EQ(refreshes, refreshed + 1);
        EXPECT_FALSE(directory->busy());
    }
    EXPECT_EQ(listed("m-drv3")["state"], "active");
    // Ending the silence removes the key from the member; it does not stay behind as null or as a
    // past time.
    EXPECT_FALSE(listed("m-drv5").contains("muted_until"));

    // A refused menu action becomes the error line; the rows stay.
    service.script("POST", QStringLiteral("/staff/members/m-drv1/silence"),
                   FakeReply::error(500, QStringLiteral("Fallo interno.")));
    // Counted before the refusal, to show that the failed action does not empty the list.
    const std::size_t rows = directory->members().size();
    runTask(directory->select(QStringLiteral("mute15"), listed("m-drv1")));
    ASSERT_TRUE(directory->errorText().has_value());
    EXPECT_EQ(directory->members().size(), rows);
    EXPECT_FALSE(directory->busy());

    // An owner is never managed: nothing is sent, and the service refuses a
    // forced block of one.
    const int before = static_cast<int>(service.requests().size());
    runTask(directory->select(QStringLiteral("mute15"), listed("m-owner")));
    // All requests are counted, not just the silence, so not even a reload may go out.
    EXPECT_EQ(static_cast<int>(service.requests().size()), before);
    signIn(QStringLiteral("trafico"));
    try {
        // Sent through the API client directly, because the directory itself would not send it.
        // The refusal has to come from the service.
        runTask(api->post(QStringLiteral("/staff/members/m-owner/block"), Json{{"reason", "prueba"}}));
        ADD_FAILURE() << "blocking an owner was accepted";
    } catch (const KorvelanApiException& refused) {
        // The status is checked too, so that some other failure does not pass for the refusal of
        // rights.
        EXPECT_EQ(refused.statusCode(), 403);
    }
}

TEST_F(StaffDirectoryFlow, TheEditSendsTheIdentityNumberOnlyWhenChanged) {
    openDirectory(QStringLiteral("lider"), QStringLiteral("owner"));
    struct Case {
        const char* label;
        const char* identity;  // nullptr: untouched
        Json body;
        bool byEnter = false;  // in the identity field, else "Guardar"
    };
    // Name and telephone go out in both rounds. The identity number is left out when untouched but
    // sent as an empty text when cleared, which is how an existing number can be removed.
    const Case cases[] = {
        {"untouched", nullptr, Json{{"full_name", "Andrés Molina"}, {"telephone", "+34 600 100 202"}}},
        {"emptied, saved by Enter", "",
         Json{{"full_name", "Andrés Molina"}, {"telephone", "+34 600 100 202"}, {"identity_number", ""}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The action stays pending until the dialog is answered, so it is launched; `runTask`
        // would wait here for an answer that the test has yet to give.
        launch(directory->select(QStringLiteral("edit"), listed("m-drv1")));
        PeopleDialog* dialog = waitDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Editar conductor"));
        dialog->findChild<QLineEdit*>(QStringLiteral("edit-name"))->setText(QStringLiteral(" Andrés Molina "));
        // Null means that the field is left alone, while "" really clears it.
        if (c.identity) dialog->findChild<QLineEdit*>(QStringLiteral("edit-identity"))->setText(c.identity);
        const int patches = requests("PATCH", QStringLiteral("/staff/members/m-drv1/profile"));
        if (c.byEnter) {
            auto* identity = dialog->findChild<QLineEdit*>(QStringLiteral("edit-identity"));
            identity->setFocus();
            // A fatal failure inside a helper only leaves the helper, so this wrapper is needed to
            // stop the test as well.
            ASSERT_NO_FATAL_FAILURE(answerDialog(identity, true));
        } else {
            confirm(dialog);
        }
        // Waiting for the dialog to go means that the save has ended before its request is
        // counted.
        ASSERT_TRUE(spinUntil([&] { return !directory->dialog(); }));
        EXPECT_EQ(requests("PATCH", QStringLiteral("/staff/members/m-drv1/profile")), patches + 1);
        EXPECT_EQ(lastBody("PATCH", QStringLiteral("/staff/members/m-drv1/profile")), c.body);
    }
    // A name too short is refused by the form; nothing goes out.
    launch(directory->select(QStringLiteral("edit"), listed("m-drv1")));
    PeopleDialog* dialog = waitDialog();
    // Three characters as typed but one after trimming, so the trimmed length is what the form
    // judges.
    dialog->findChild<QLineEdit*>(QStringLiteral("edit-name"))->setText(QStringLiteral(" A "));
    const int patches = requests("PATCH", QStringLiteral("/staff/members/m-drv1/profile"));
    confirm(dialog);
    drainEvents();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(requests("PATCH", QStringLiteral("/staff/members/m-drv1/profile")), patches);
    // The refused save leaves the dialog open, so it is closed here to let the pending edit end
    // before the test does.
    dialog->reject();
}

TEST_F(StaffDirectoryFlow, AReasonIsTrimmedAndRequiredAndAFailedBlockKeepsIt) {
    openDirectory(QStringLiteral("trafico"), QStringLiteral("dispatcher"));
    launch(directory->select(QStringLiteral("block"), listed("m-drv1")));
    PeopleDialog* dialog = waitDialog();
    ASSERT_NE(dialog, nullptr);
    auto* reason = dialog->findChild<QPlainTextEdit*>(QStringLiteral("reason-text"));
    reason->setPlainText(QStringLiteral("   "));
    confirm(dialog);
    drainEvents();
    // Blanks alone count as no reason: the form shows its note and sends nothing.
    EXPECT_EQ(requests("POST", QStringLiteral("/staff/members/m-drv1/block")), 0);
    EXPECT_TRUE(dialog->findChild<FieldNote*>(QStringLiteral("reason-text-error"))->isVisibleTo(dialog));

    // Serves one request. The second confirm below meets the service's usual answer and succeeds.
    service.script("POST", QStringLiteral("/staff/members/m-drv1/block"),
                   FakeReply::error(500, QStringLiteral("Fallo interno.")));
    reason->setPlainText(QStringLiteral("  Llaves perdidas \n"));
    confirm(dialog);
    ASSERT_TRUE(spinUntil([&] { return requests("POST", QStringLiteral("/staff/members/m-drv1/block")) == 1; }));
    // The request reaching the service is not the end. The dialog has to take in the reply as
    // well, which shows as no longer busy and with an error set.
    ASSERT_TRUE(spinUntil([&] { return !dialog->busy() && dialog->error().has_value(); }));
    EXPECT_TRUE(dialog->isVisible());
    // The field keeps the text exactly as typed, blanks and line break included; trimming is
    // applied to the body that is sent.
    EXPECT_EQ(reason->toPlainText(), QStringLiteral("  Llaves perdidas \n"));
    EXPECT_EQ(lastBody("POST", QStringLiteral("/staff/members/m-drv1/block")), Json({{"reason", "Llaves perdidas"}}));

    // Pressed again without touching the text, so the kept reason must be enough for the second
    // try.
    confirm(dialog);
    ASSERT_TRUE(spinUntil([&] { return !directory->dialog(); }));
    // The dialog closes before the reloaded list is certain to be there, so the new state is
    // waited for.
    ASSERT_TRUE(spinUntil([&] { return listed("m-drv1")["state"] == "blocked"; }));
}

TEST_F(StaffDirectoryFlow, TheOwnerCreatesACoordinatorAccountAsADispatcher) {
    openDirectory(QStringLiteral("lider"), QStringLiteral("owner"));
    directory->setCoordinators(true);
    EXPECT_TRUE(directory->findChild<QWidget*>(QStringLiteral("staff-create-coordinator"))->isVisibleTo(directory));
    launch(directory->createStaff());
    PeopleDialog* dialog = waitDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QLineEdit*>(QStringLiteral("staff-username"))->setText(QStringLiteral(" trafico2 "));
    dialog->findChild<QLineEdit*>(QStringLiteral("staff-name"))->setText(QStringLiteral(" Marta Gil "));
    dialog->findChild<QLineEdit*>(QStringLiteral("staff-password"))->setText(QStringLiteral("Inicial123"));
    confirm(dialog);
    ASSERT_TRUE(spinUntil([&] { return !directory->dialog(); }));
    // The telephone was not filled in and goes out as an empty text. The test sets no role either;
    // the dialog adds "dispatcher" by itself. User name and full name are trimmed.
    EXPECT_EQ(lastBody("POST", QStringLiteral("/staff/accounts")), Json({{"username", "trafico2"},
                                                                         {"full_name", "Marta Gil"},
                                                                         {"password", "Inicial123"},
                                                                         {"telephone", ""},
                                                                         {"role", "dispatcher"}}));
    // The two coordinators there before, m-owner and m-disp, and the new one.
    ASSERT_TRUE(spinUntil([&] { return directory->shownRows().size() == 3; }));
    EXPECT_EQ(refreshes, 1);
}

TEST_F(StaffDirectoryFlow, CreatingAWorkerShowsATakenAddressOnItsFieldAndHandsOverTheAccess) {
    signIn(QStringLiteral("lider"));
    // The dialog lives on the stack although it has a parent. It goes before the fixture's window
    // does, so the window does not delete it a second time.
    CreateWorkerDialog dialog(*api, QStringLiteral("driver"), service.company(), window.get());
    QString notice;
    dialog.setNotify([&](const QString& text) { notice = text; });
    dialog.show();
    dialog.field(QStringLiteral("worker-name"))->input()->setText(QStringLiteral(" Pedro Gil "));
    dialog.field(QStringLiteral("worker-username"))->input()->setText(QStringLiteral(" pedro "));
    dialog.field(QStringLiteral("worker-password"))->input()->setText(QStringLiteral("Temporal 1a"));
    // An address that the service already knows, so the first save is refused.
    dialog.field(QStringLiteral("worker-email"))->input()->setText(QStringLiteral("conductor1@demo.example"));
    dialog.field(QStringLiteral("worker-plate"))->input()->setText(QStringLiteral(" 9876 xyz "));
    dialog.languageChoice()->setCurrentIndex(1);  // Română
    // The title follows the kind of account chosen.
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Crear conductor"));
    dialog.roleChoice()->setCurrentIndex(1);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Crear autónomo"));
    dialog.roleChoice()->setCurrentIndex(0);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Crear conductor"));

    // The refusal does not come out as an exception; the dialog turns it into an error on the
    // email field and a general one.
    runTask(dialog.save());
    ASSERT_FALSE(dialog.created().has_value());
    ASSERT_TRUE(dialog.field(QStringLiteral("worker-email"))->error().has_value());
    EXPECT_TRUE(dialog.error().has_value());
    // The focus may move after the save has returned, so it is waited for.
    EXPECT_TRUE(spinUntil([&] { return dialog.field(QStringLiteral("worker-email"))->input()->hasFocus(); }));
    // The refusal stays on the field until it is edited.
    runTask(dialog.save());
    // Still one request: with the field marked as wrong, the second save stops in the form.
    EXPECT_EQ(requests("POST", QStringLiteral("/members")), 1);
    // One typed character is enough to lift the refusal, even though the address is not valid yet.
    QTest::keyClicks(dialog.field(QStringLiteral("worker-email"))->input(), QStringLiteral("x"));
    EXPECT_FALSE(dialog.field(QStringLiteral("worker-email"))->error().has_value());
    dialog.field(QStringLiteral("worker-email"))->input()->setText(QStringLiteral(" pedro@demo.example "));

    runTask(dialog.save());
    ASSERT_TRUE(dialog.created().has_value());
    // The plate is trimmed and put in capitals, from " 9876 xyz " to "9876 XYZ", and the second
    // language choice becomes "ro". The password keeps its inner blank.
    EXPECT_EQ(service.lastRequest("POST", QStringLiteral("/members"))->json->dump(),
              Json({{"username", "pedro"},
                    {"full_name", "Pedro Gil"},
                    {"email", "pedro@demo.example"},
                    {"password", "Temporal 1a"},
                    {"plate", "9876 XYZ"},
                    {"role", "driver"},
                    {"preferred_language", "ro"}})
                  .dump());
    EXPECT_TRUE(dialog.temporaryAccepted());
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Cuenta creada"));
    // Escape does not close the summary's form state; "He entendido" does.
    dialog.copyAccess();
    // Four lines with the temporary password last, because the service's reply confirmed it.
    EXPECT_EQ(QApplication::clipboard()->text().split(QLatin1Char('\n')).size(), 4);
    EXPECT_TRUE(QApplication::clipboard()->text().endsWith(QStringLiteral("Contraseña temporal: Temporal 1a")));
    EXPECT_EQ(notice, QStringLiteral("Copiado"));

    // A reply without the temporary password set: three lines and the note.
    service.scriptWhen(
        "POST", [](const RecordedRequest& request) { return request.path == QLatin1String("/members"); },
        FakeReply::json(Json{{"id", "m-x"}, {"role", "driver"}}, 201));
    CreateWorkerDialog second(*api, QStringLiteral("contractor"), Json{{"code", "DEMO"}}, window.get());
    EXPECT_EQ(second.windowTitle(), QStringLiteral("Crear autónomo"));
    second.field(QStringLiteral("worker-name"))->input()->setText(QStringLiteral("Luis Mar"));
    second.field(QStringLiteral("worker-username"))->input()->setText(QStringLiteral("luis"));
    second.field(QStringLiteral("worker-password"))->input()->setText(QStringLiteral("Temporal1a"));
    second.field(QStringLiteral("worker-email"))->input()->setText(QStringLiteral("luis@demo.example"));
    runTask(second.save());
    ASSERT_TRUE(second.created().has_value());
    // A plate that was not filled in goes out as null, and `at` would throw if the key were
    // missing.
    EXPECT_TRUE(service.lastRequest("POST", QStringLiteral("/members"))->json->at("plate").is_null());
    EXPECT_EQ(service.lastRequest("POST", QStringLiteral("/members"))->json->at("role"), "contractor");
    EXPECT_FALSE(second.temporaryAccepted());
    second.copyAccess();
    // The reply did not confirm the temporary password, so its line is left out and a note takes
    // over in the summary.
    EXPECT_EQ(QApplication::clipboard()->text().split(QLatin1Char('\n')).size(), 3);
    EXPECT_NE(second.findChild<QLabel*>(QStringLiteral("summary-link-note")), nullptr);
}

TEST_F(StaffDirectoryFlow, TheWorkerIsCreatedThroughCrearAndByEnterAndTheSummaryClosesAlike) {
    signIn(QStringLiteral("lider"));
    for (const bool byEnter : {false, true}) {
        SCOPED_TRACE(byEnter ? "by Enter" : "through the buttons");
        CreateWorkerDialog dialog(*api, QStringLiteral("driver"), service.company(), window.get());
        dialog.show();
        // Without an active window the fields would not get the keyboard focus that the loop below
        // checks.
        QApplication::setActiveWindow(&dialog);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        const QString user = byEnter ? QStringLiteral("tecla") : QStringLiteral("boton");
        // The service keeps its requests over both rounds, so each round counts from here. The
        // user name, and with it the address, also differs per round, or the second would be
        // refused as taken.
        const int sent = requests("POST", QStringLiteral("/members"));
        // Listed in the order in which Enter walks the form, ending with the plate.
        const std::pair<const char*, QString> typed[] = {
            {"worker-name", QStringLiteral("Pedro Gil")},      {"worker-username", user},
            {"worker-password", QStringLiteral("Temporal1a")}, {"worker-email", user + QStringLiteral("@demo.example")},
            {"worker-plate", QStringLiteral("9876 XYZ")},
        };
        dialog.field(QStringLiteral("worker-name"))->input()->setFocus(Qt::TabFocusReason);
        for (std::size_t i = 0; i < std::size(typed); ++i) {
            QLineEdit* input = dialog.field(QString::fromLatin1(typed[i].first))->input();
            // In the Enter round this also proves that the key pressed on the field before moved
            // the focus here.
            ASSERT_TRUE(input->hasFocus()) << typed[i].first;
            QTest::keyClicks(input, typed[i].second);
            // The last field is left with the focus in it, so the next Enter submits the form.
            if (i + 1 == std::size(typed)) break;
            if (byEnter) {
                // Enter moves on to the next field, and creates nothing yet.
                QTest::keyClick(input, Qt::Key_Return);
                drainEvents();
                EXPECT_EQ(requests("POST", QStringLiteral("/members")), sent);
                EXPECT_FALSE(dialog.error().has_value());
            } else {
                dialog.field(QString::fromLatin1(typed[i + 1].first))->input()->setFocus(Qt::TabFocusReason);
            }
        }
        ASSERT_NO_FATAL_FAILURE(
            answerDialog(&dialog, byEnter, dialog.findChild<QPushButton*>(QStringLiteral("dialog-confirm"))));
        // The account can be known while the dialog is still finishing, so both conditions are
        // needed before going on.
        ASSERT_TRUE(spinUntil([&] { return dialog.created().has_value() && !dialog.busy(); }));
        EXPECT_EQ(requests("POST", QStringLiteral("/members")), sent + 1);
        EXPECT_EQ(service.lastRequest("POST", QStringLiteral("/members"))->json->at("username"), user.toStdString());
        // The summary's "He entendido".
        QPushButton* done = nullptr;
        // The button belongs to the summary shown after the creation, so it is searched for until
        // it exists, and only then checked for visibility.
        ASSERT_TRUE(spinUntil([&] { return (done = dialog.findChild<QPushButton*>(QStringLiteral("summary-done"))); }));
        ASSERT_TRUE(spinUntil([&] { return done->isVisible(); }));
        ASSERT_NO_FATAL_FAILURE(answerDialog(&dialog, byEnter, done));
        ASSERT_TRUE(spinUntil([&] { return !dialog.isVisible(); }));
        // Closing the summary must report acceptance, so that whoever opened the dialog can tell a
        // creation from a cancel.
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
}

TEST_F(StaffDirectoryFlow, WhileCreatingTheWorkerDialogCannotBeClosed) {
    signIn(QStringLiteral("lider"));
    CreateWorkerDialog dialog(*api, QStringLiteral("driver"), service.company(), window.get());
    dialog.show();
    dialog.field(QStringLiteral("worker-name"))->input()->setText(QStringLiteral("Pedro Gil"));
    dialog.field(QStringLiteral("worker-username"))->input()->setText(QStringLiteral("pedro"));
    dialog.field(QStringLiteral("worker-password"))->input()->setText(QStringLiteral("Temporal1a"));
    dialog.field(QStringLiteral("worker-email"))->input()->setText(QStringLiteral("pedro@demo.example"));
    // Holding the reply keeps the dialog busy for as long as the test needs.
    service.script("POST", QStringLiteral("/members"), FakeReply::stall());
    launch(dialog.save());
    ASSERT_TRUE(service.waitForStalled(1));
    EXPECT_EQ(dialog.findChild<QPushButton*>(QStringLiteral("dialog-confirm"))->text(), QStringLiteral("Procesando…"));
    // Escape and `close` reach a dialog by different routes, and both have to be turned down while
    // the request is open.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    dialog.close();
    EXPECT_TRUE(dialog.isVisible());
    service.releaseStalled();
    // The save must end while the dialog still exists: it lives on the stack, and leaving earlier
    // would destroy it under a running task.
    ASSERT_TRUE(spinUntil([&] { return dialog.created().has_value(); }));
}

TEST_F(StaffDirectoryFlow, AnInvitationIsCheckedOnlyOnSendAndSentTrimmedInTheChosenLanguage) {
    signIn(QStringLiteral("trafico"));
    auto* page = new InviteContractorPage(*api, navigator);
    navigator->push(page);
    // The focus check further down needs the window to be on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // Typing checks nothing; an empty send shows the message and focuses the field.
    QTest::keyClicks(page->emailField(), QStringLiteral("a"));
    EXPECT_FALSE(page->findChild<FieldNote*>(QStringLiteral("invite-email-error"))->isVisibleTo(page));
    page->emailField()->clear();
    // Moves the focus away from the field, so that finding it there afterwards is the work of
    // `send`.
    page->sendButton()->setFocus();
    runTask(page->send());
    EXPECT_TRUE(page->findChild<FieldNote*>(QStringLiteral("invite-email-error"))->isVisibleTo(page));
    EXPECT_TRUE(page->emailField()->hasFocus());
    EXPECT_EQ(requests("POST", QStringLiteral("/contractors/invitations")), 0);

    struct Case {
        const char* email;
        int language;
        const char* status;
        bool code;
    };
    // Nothing is scripted here: the address decides how the fake service answers. The last reply
    // brings no code, so both the code and the link must be hidden.
    const Case cases[] = {
        {"  nuevo@demo.example  ", 6, "Invitación enviada por correo.", true},
        {"queued@demo.example", 0, "Invitación preparada para enviar por correo.", true},
        {"bare@demo.example", 2, "Invitación creada. Comparte el código de forma privada.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.email);
        page->emailField()->setText(QString::fromLatin1(c.email));
        page->languageChoice()->setCurrentIndex(c.language);
        runTask(page->send());
        const Json body = *service.lastRequest("POST", QStringLiteral("/contractors/invitations"))->json;
        // The expected language is read from the chosen item's data, so the check holds for the
        // code behind the entry, not for its shown name.
        EXPECT_EQ(body, Json({{"email", QString::fromLatin1(c.email).trimmed().toStdString()},
                              {"language", page->languageChoice()->itemData(c.language).toString().toStdString()}}));
        ASSERT_TRUE(page->reply().has_value());
        EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("invite-status"))->text(), QString::fromUtf8(c.status));
        EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("invite-code"))->isVisibleTo(page), c.code);
        EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("invite-link"))->isVisibleTo(page), c.code);
    }
    // The language chosen is that of the invitation; the program's own must stay as it was.
    EXPECT_EQ(UiStrings::currentLanguage(), QStringLiteral("es"));
}

// The second press of a double click comes after a quick service has
// answered the first: it makes no second invitation, yet the button is free
// again for the next one, the address kept.
TEST_F(StaffDirectoryFlow, ADoublePressOnCrearInvitacionMakesOneInvitationAndTheButtonStaysFree) {
    signIn(QStringLiteral("trafico"));
    auto* page = new InviteContractorPage(*api, navigator);
    navigator->push(page);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const QString path = QStringLiteral("/contractors/invitations");
    page->emailField()->setText(QStringLiteral("doble@demo.example"));
    drainEvents();
    // The function passed in runs between the two presses. It waits until the first invitation is
    // answered, so the second press meets a button that is no longer busy, and being busy alone
    // could not stop it.
    doublePress(page->sendButton(),
                [&] { ASSERT_TRUE(spinUntil([&] { return !page->sending() && page->reply().has_value(); })); });
    drainEvents();
    EXPECT_EQ(requests("POST", path), 1);
    EXPECT_TRUE(page->sendButton()->isEnabled());
    EXPECT_EQ(page->emailField()->text(), QStringLiteral("doble@demo.example"));
    const QString code = page->findChild<QLabel*>(QStringLiteral("invite-code"))->text();
    EXPECT_FALSE(code.isEmpty());

    // A press of its own is another invitation.
    singlePress(page->sendButton()->mapToGlobal(page->sendButton()->rect().center()));
    // Waits for the sending to end too, since the button is checked right after.
    ASSERT_TRUE(spinUntil([&] { return requests("POST", path) == 2 && !page->sending(); }));
    EXPECT_TRUE(page->sendButton()->isEnabled());
}
