// The incident centre, an unpaid incident's detail, the report page and the
// vehicle directory reached from the shell: drawn in a real window on a
// private Xvfb and saved under build/screenshots/.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "application/app/people/incident_center_page.h"
#include "application/app/people/incident_detail_page.h"
#include "application/app/people/incident_report_page.h"
#include "application/app/people/vehicle_directory_page.h"
#include "application/app/shell/shell_incidents.h"
#include "platform/async/launch.h"
#include "tests/application/app/shell/shell_test_support.h"
#include "tests/fake_service/fake_incidents.h"
#include "tests/support/screens_child.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// Both tests below check this name, in opposite directions, so in a given process one draws or
// launches and the other skips.
constexpr const char* kChildVariable = "KORVELAN_INCIDENT_SCREENS_CHILD";
// The order matters: shoot() picks a name by its position here, and the parent test builds its
// list of expected files from the same list. A new shot belongs at the end, or the indices in the
// child must change with it.
const QStringList kShots = {QStringLiteral("incident_centre"), QStringLiteral("incident_detail_unpaid"),
                            QStringLiteral("incident_report"), QStringLiteral("vehicles")};

QString shotPath(const QString& name) {
    return QStringLiteral(KORVELAN_SCREENSHOT_DIR "/") + name + QStringLiteral(".png");
}

// The demo data goes into the service in the constructor, before open() starts a shell that could
// ask for it.
class IncidentScreensChild : public ::testing::Test, public ShellFixture {
protected:
    IncidentScreensChild() {
        addIncidentDemo(service);
        addVehicleDemo(service);
    }
    // The pause between the two settle() calls gives the window time to paint and lets work that
    // starts meanwhile finish. The grab reads the screen within the window's frame, so the window
    // must be exposed and inside the display.
    void shoot(int index) {
        settle();
        QTest::qWait(150);
        settle();
        EXPECT_TRUE(grabScreen(window->frameGeometry()).save(shotPath(kShots[index])));
    }
    // Pages are pushed asynchronously, so this polls until the top widget is of the requested
    // type. If that does not happen, it records a failure and returns null, which is why callers
    // assert the result before using it.
    template <typename Page>
    Page* top() {
        Page* page = nullptr;
        EXPECT_TRUE(
            spinUntil([&] { return (page = qobject_cast<Page*>(navigator->widgetOf(navigator->top()))) != nullptr; }));
        return page;
    }
    // A label narrower than its size hint would cut off its text. Word-wrapped labels are left out
    // because they may be narrower than the hint and grow in height instead.
    void expectUnclipped(QWidget* page) {
        for (QLabel* label : page->findChildren<QLabel*>()) {
            if (!label->isVisible() || label->text().isEmpty() || label->wordWrap()) continue;
            EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
        }
    }
};

}  // namespace

// In an ordinary run this test starts the child with a filter for the fixture below and hands over
// the expected image paths. The 1400 by 900 display leaves room for the 1280 by 800 window placed
// at 20, 20.
TEST(IncidentScreens, TheCentreADetailTheReportAndTheTrucksUnderXvfb) {
    if (isScreensChild(kChildVariable)) GTEST_SKIP() << "the child draws";
    QStringList paths;
    for (const QString& shot : kShots) paths << shotPath(shot);
    runScreensChild(kChildVariable, QStringLiteral("IncidentScreensChild.*"), paths, QSize(1400, 900));
}

TEST_F(IncidentScreensChild, SavesTheScreens) {
    if (!isScreensChild(kChildVariable)) GTEST_SKIP() << "runs on the private display only";
    UiStrings::setCurrentLanguage(QStringLiteral("es"));
    open(QStringLiteral("m-disp"), QSize(1280, 800));
    window->move(20, 20);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(settled());

    launch(shell->incidents().manageIncidents());
    auto* centre = top<IncidentCenterPage>();
    ASSERT_TRUE(centre);
    // The centre is on the navigator before its data arrives, so the rows and cards can be checked
    // only after the first load.
    ASSERT_TRUE(spinUntil([&] { return !centre->firstLoad(); }));
    EXPECT_FALSE(centre->rows().empty());
    EXPECT_NE(centre->cardOf(QStringLiteral("inc-1")), nullptr);
    expectUnclipped(centre);
    shoot(0);

    launch(shell->incidents().openIncidentDetails(QStringLiteral("inc-2")));
    auto* detail = top<IncidentDetailPage>();
    ASSERT_TRUE(detail);
    ASSERT_TRUE(spinUntil([&] { return detail->control(QStringLiteral("incident-mark-paid")) != nullptr; }));
    EXPECT_TRUE(detail->control(QStringLiteral("incident-mark-paid"))->isEnabled());
    expectUnclipped(detail);
    shoot(1);
    // The detail lies on top of the centre, so two pops are needed to get back to the shell before
    // the directory opens.
    navigator->pop();
    navigator->pop();

    // Held until the test ends: the directory answers it when it closes.
    QCoro::Task<std::optional<Json>> choosing = shell->incidents().chooseVehicle();
    auto* trucks = top<VehicleDirectoryPage>();
    ASSERT_TRUE(trucks);
    ASSERT_TRUE(spinUntil([&] { return trucks->loaded() && trucks->cardOf(0); }));
    EXPECT_TRUE(trucks->addButton()->isEnabled());
    expectUnclipped(trucks);
    // Shots follow the order of the steps, not of kShots: the directory is number 3 and is taken
    // before the report, which needs another user.
    shoot(3);
    navigator->pop();

    // The report is written by a driver, so the shell is opened again with that account. Position
    // and exposure are set up afresh for the window of this second session.
    open(QStringLiteral("m-drv1"), QSize(1280, 800));
    window->move(20, 20);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(settled());
    // The task is kept in a local variable so that it lives as long as the page is being used.
    QCoro::Task<Json> reporting = shell->incidents().reportPage(
        Json{{"id", "t-101"}, {"reference", "PED-1001"}, {"origin", "Zaragoza"}, {"destination", "Valencia"}});
    auto* report = top<IncidentReportPage>();
    ASSERT_TRUE(report);
    // The details are filled in before the send button is checked, and the text also makes the
    // picture show a completed form.
    report->detailsField()->setPlainText(QStringLiteral("Llevo dos horas en el muelle 4 y nadie me descarga."));
    EXPECT_TRUE(report->sendButton()->isEnabled());
    EXPECT_TRUE(report->priorityNote()->isVisible());
    expectUnclipped(report);
    shoot(2);
}
