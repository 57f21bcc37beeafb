// The vehicle directory's changes to a truck's driver end to end against the
// fake service: the assignment sheet (active drivers and contractors only,
// its search, the body with the member and the version read, the short
// message), the bodies of removing the driver or the truck, and the 5 s
// refresh that waits for the front and loads at once on resuming.
#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "application/app/people/vehicle_directory_page.h"
#include "application/components/placeholder_page.h"
#include "platform/async/launch.h"
#include "tests/application/app/people/people_fixture.h"
#include "tests/fake_service/fake_incidents.h"
#include "tests/support/answer_dialog.h"
#include "tests/support/widget_fit.h"

using namespace korvelan;
using namespace korvelan::testing;
using namespace std::chrono_literals;

namespace {

// GoogleTest builds a new fixture object for each test, so the trucks are added to the fake
// service again each time and one test's assignments do not reach the next. They are added in the
// constructor, before open() signs in and the page makes its first read.
class VehicleDirectory : public ::testing::Test, public PeopleFixture {
protected:
    VehicleDirectory() { addVehicleDemo(service); }

    // Signs in, pushes the page and returns once its first load is done, so entry() has rows to
    // search. The wait uses EXPECT because the ASSERT macros cannot be used in a function that
    // returns a value; the page is returned even if the load never finishes.
    VehicleDirectoryPage* open() {
        signIn(QStringLiteral("trafico"));
        VehicleDirectoryInputs in;
        in.api = api.get();
        in.navigator = navigator;
        in.lifecycle = &lifecycle;
        // The page's timers run on the fixture's clock, so a test steps through refresh periods
        // with advance() instead of waiting for them.
        in.timers = &clock;
        auto* page = new VehicleDirectoryPage(std::move(in));
        navigator->push(page);
        EXPECT_TRUE(spinUntil([&] { return page->loaded(); }));
        return page;
    }

    // Returns a copy of the truck as the page holds it at this moment, so it must be called again
    // after a change to see the new driver. An unknown plate records a failure and yields an empty
    // object, because ADD_FAILURE does not stop the test.
    static Json entry(VehicleDirectoryPage* page, const char* plate) {
        for (const Json& e : page->entries()) {
            if (e.value("plate", "") == plate) return e;
        }
        ADD_FAILURE() << "no truck " << plate;
        return Json::object();
    }

    // Keeps just the first line of each item's text, the member's name, so that comparisons do not
    // depend on the lines below it.
    static QStringList rows(QListWidget* list) {
        QStringList names;
        for (int i = 0; i < list->count(); ++i) names << list->item(i)->text().section(u'\n', 0, 0);
        return names;
    }

    // Gives empty text when nothing was posted to the path or the request had no JSON, so a
    // comparison fails with a readable difference instead of following a null pointer.
    std::string lastBody(const QString& path) {
        const RecordedRequest* request = service.lastRequest("POST", path);
        return request && request->json ? request->json->dump() : std::string();
    }
};

}  // namespace

TEST_F(VehicleDirectory, TheDriverSheetOfATruckWithALongPlateFitsItsWindow) {
    VehicleDirectoryPage* page = open();
    Json truck = entry(page, "4455 JKL");
    // The plate is changed in the local copy alone, and the page's own entry stays as it was. An
    // unbroken run of 50,000 letters offers no space to wrap at, the hardest case for the sheet's
    // width.
    truck["plate"] = std::string(50'000, 'P');
    // The assignment stays pending while the sheet is open, so it is launched and the test goes on
    // by polling for the dialog.
    launch(page->assignTruck(truck));
    ASSERT_TRUE(spinUntil([&] { return page->dialog() && page->dialog()->isVisible(); }));
    QDialog* sheet = page->dialog();
    drainEvents();
    EXPECT_LE(sheet->width(), page->window()->width());
    EXPECT_EQ(widthFaults(sheet, sheet->width()), QStringList());
    sheet->reject();
    drainEvents();  // the closed sheet's deferred deletion
    ASSERT_TRUE(spinUntil([&] { return !page->dialog(); }));
    drainEvents();
}

TEST_F(VehicleDirectory, TheTruckGoesToAnActiveDriverOrContractorChosenInTheSheet) {
    // The state is changed before the page opens, so there is a paused member for the sheet to
    // leave out.
    service.member(QStringLiteral("m-drv2"))["state"] = "paused";
    VehicleDirectoryPage* page = open();
    launch(page->assignTruck(entry(page, "4455 JKL")));
    ASSERT_TRUE(spinUntil([&] { return page->dialog() && page->dialog()->isVisible(); }));
    QDialog* sheet = page->dialog();
    EXPECT_EQ(sheet->objectName(), QStringLiteral("vehicle-driver-sheet"));
    auto* list = sheet->findChild<QListWidget*>(QStringLiteral("vehicle-driver-list"));
    ASSERT_NE(list, nullptr);
    QStringList expected;
    // The expected names are worked out from the service's own members, so adding people to the
    // demo data does not break the comparison.
    for (const QString& id : service.memberIds()) {
        const Json& member = service.member(id);
        const std::string role = member.value("role", "");
        if ((role == "driver" || role == "contractor") && member.value("state", "") == "active")
            expected << QString::fromStdString(member.value("full_name", ""));
    }
    // Without this, an empty sheet would match an empty expectation and the test would pass having
    // compared nothing.
    ASSERT_FALSE(expected.isEmpty());
    QStringList shown = rows(list);
    // Both lists are sorted first, so the check covers who is offered and not the order in which
    // they appear.
    shown.sort();
    expected.sort();
    EXPECT_EQ(shown, expected);
    EXPECT_FALSE(rows(list).contains(QString::fromStdString(service.member(QStringLiteral("m-drv2"))["full_name"])));

    // The search reads the name and the plate, in lower case.
    sheet->findChild<QLineEdit*>(QStringLiteral("vehicle-driver-search"))->setText(QStringLiteral("VIDAL"));
    EXPECT_EQ(rows(list), QStringList{QStringLiteral("Marc Vidal Soler")});
    sheet->findChild<QLineEdit*>(QStringLiteral("vehicle-driver-search"))->setText(QStringLiteral("1234 klm"));
    EXPECT_EQ(rows(list), QStringList{QStringLiteral("Andrés Molina Ruiz")});
    // Raises the list's click signal directly, with no mouse event. The plate search has left one
    // row, so item 0 is Andrés Molina Ruiz, the m-drv1 of the body below.
    emit list->itemClicked(list->item(0));
    drainEvents();  // the closed sheet's deferred deletion

    ASSERT_TRUE(spinUntil([&] { return !page->busy() && !page->dialog(); }));
    // The body is compared as text, so the order of its fields counts and an additional field
    // would fail too.
    EXPECT_EQ(lastBody(QStringLiteral("/fleet/trucks/t-x1/assign")), R"({"member_id":"m-drv1","expected_version":3})");
    EXPECT_FALSE(page->errorText().has_value());
    // The message is looked for under the whole window, not under the page, and polled because it
    // may appear after the page stops being busy.
    ASSERT_TRUE(spinUntil([&] {
        for (QLabel* label : page->window()->findChildren<QLabel*>(QStringLiteral("floating-snack"))) {
            if (label->text() == QStringLiteral("Camión asignado.")) return true;
        }
        return false;
    }));
    EXPECT_EQ(entry(page, "4455 JKL").value("driver_name", ""), "Andrés Molina Ruiz");

    // Chosen again by Enter on the current row.
    launch(page->assignTruck(entry(page, "4455 JKL")));
    ASSERT_TRUE(spinUntil([&] { return page->dialog() && page->dialog()->isVisible(); }));
    sheet = page->dialog();
    sheet->findChild<QLineEdit*>(QStringLiteral("vehicle-driver-search"))->setText(QStringLiteral("VIDAL"));
    list = sheet->findChild<QListWidget*>(QStringLiteral("vehicle-driver-list"));
    // The key acts on the current row of the focused list, so both have to be set before the
    // dialog is answered.
    list->setCurrentRow(0);
    list->setFocus();
    // A fatal failure inside a helper returns from the helper alone; this wrapper makes it end the
    // test as well.
    ASSERT_NO_FATAL_FAILURE(answerDialog(list, true));
    // The first assignment used the same path, so the wait is for a count of 2; otherwise
    // lastBody() could still return the earlier request.
    ASSERT_TRUE(
        spinUntil([&] { return requests("POST", QStringLiteral("/fleet/trucks/t-x1/assign")) == 2 && !page->busy(); }));
    EXPECT_EQ(Json::parse(lastBody(QStringLiteral("/fleet/trucks/t-x1/assign"))).value("member_id", ""), "m-ctr");
}

TEST_F(VehicleDirectory, ACancelledSheetSendsNothing) {
    VehicleDirectoryPage* page = open();
    launch(page->assignTruck(entry(page, "4455 JKL")));
    ASSERT_TRUE(spinUntil([&] { return page->dialog() && page->dialog()->isVisible(); }));
    page->dialog()->reject();
    drainEvents();  // the closed sheet's deferred deletion
    ASSERT_TRUE(spinUntil([&] { return !page->dialog(); }));
    drainEvents();
    // Events have been drained by now, so a request set off by closing the sheet would have had
    // its chance to show in the count.
    EXPECT_FALSE(page->busy());
    EXPECT_EQ(requests("POST", QStringLiteral("/fleet/trucks/t-x1/assign")), 0);
}

// Both actions go through remove(), and its flag decides between freeing the truck of its driver
// and removing the truck. Each has its own path, and its body carries nothing but the version.
TEST_F(VehicleDirectory, RemovingTheDriverOrTheTruckSendsTheVersionRead) {
    VehicleDirectoryPage* page = open();
    struct Case {
        bool unassign;
        const char* plate;
        const char* path;
        const char* body;
    };
    const Case cases[] = {
        {true, "1357 QWE", "/fleet/trucks/t-x4/unassign", R"({"expected_version":5})"},
        {false, "9753 ZXC", "/fleet/trucks/t-x5/remove", R"({"expected_version":1})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Taken before the action, so that the later comparison shows a load caused by it and not
        // the one made on opening.
        const int loads = page->loadCount();
        launch(page->remove(entry(page, c.plate), c.unassign));
        ASSERT_TRUE(spinUntil([&] { return page->dialog() && page->dialog()->isVisible(); }));
        page->dialog()->findChild<QPushButton*>(QStringLiteral("dialog-confirm"))->click();
        ASSERT_TRUE(spinUntil([&] { return requests("POST", QString::fromLatin1(c.path)) == 1 && !page->busy(); }));
        EXPECT_EQ(lastBody(QString::fromLatin1(c.path)), c.body);
        EXPECT_GT(page->loadCount(), loads) << "the list is read again";
        EXPECT_FALSE(page->errorText().has_value());
    }
}

TEST_F(VehicleDirectory, RefreshesEveryFiveSecondsOnlyInFrontAndAtOnceOnResuming) {
    VehicleDirectoryPage* page = open();
    const auto reads = [&] { return requests("GET", QStringLiteral("/fleet/catalog")); };
    // Later counts are relative to this one, so the test does not depend on how many reads opening
    // the page takes.
    const int first = reads();
    clock.advance(5s);
    EXPECT_TRUE(spinUntil([&] { return reads() == first + 1; }));

    // Covered by another page: no reload.
    navigator->push(new PlaceholderPage(QStringLiteral("Otra")));
    // Fifteen seconds cover three refresh periods, so a timer that ignored the covering page would
    // show up in the count.
    clock.advance(15s);
    drainEvents();
    EXPECT_EQ(reads(), first + 1);
    navigator->pop();

    // In the background nothing; back in front one load at once.
    lifecycle.setState(LifecycleState::Paused);
    clock.advance(15s);
    drainEvents();
    EXPECT_EQ(reads(), first + 1);
    // The clock is not moved after this, so the additional read can come only from resuming and
    // not from a period running out.
    lifecycle.setState(LifecycleState::Resumed);
    EXPECT_TRUE(spinUntil([&] { return reads() == first + 2; }));
    EXPECT_TRUE(page->loaded());
}
