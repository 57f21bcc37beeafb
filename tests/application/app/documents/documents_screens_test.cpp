// The document pages as a user sees them, with the fake service's demo data:
// shown in real windows on a private Xvfb, read back from the X server and
// saved under build/screenshots/.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QTest>

#include "application/app/documents/albaran_page.h"
#include "application/app/documents/contractor_documents.h"
#include "tests/application/app/documents/documents_test_support.h"
#include "tests/support/screens_child.h"
#include "tests/support/x11_display.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// Photographs a driver's trip documents, a contractor's own onboarding and the review of that
// contractor by another member. A parent test launches the child test through runScreensChild, and
// the shared marker decides which of the two runs and which skips. In the child the three pages
// follow one pattern: a client for the member, the page's arguments, a push, a wait until loading
// ends, a picture and a pop. They share one fixture, and so one navigator and one store.
constexpr const char* kChildVariable = "KORVELAN_DOCUMENTS_SCREENS_CHILD";
// The indices are used by the child test, and the parent builds the expected paths from the same
// list, so a new picture is added here first.
const QStringList kShots = {QStringLiteral("documents_trip_list"), QStringLiteral("contractor_onboarding"),
                            QStringLiteral("contractor_review")};

QString shotPath(const QString& name) {
    return QStringLiteral(KORVELAN_SCREENSHOT_DIR "/") + name + QStringLiteral(".png");
}

class Screens : public DocumentsFixture {
public:
    // Size and place are set before the window is shown, so it first appears as it will be
    // grabbed. The ASSERT leaves just this method: when the window is not exposed the failure is
    // recorded, no picture is saved and the caller goes on to its next page.
    void shoot(QWidget* page, const QString& name, QSize size = QSize(520, 900)) {
        page->resize(size);
        page->move(20, 20);
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page));
        settle();
        QTest::qWait(100);
        // Events that arrived during the wait are handled too, so that the grab reads the state
        // after them.
        settle();
        EXPECT_TRUE(grabScreen(page->frameGeometry()).save(shotPath(name))) << name.toStdString();
    }
};

}  // namespace

TEST(DocumentsScreens, PagesUnderXvfb) {
    if (isScreensChild(kChildVariable)) GTEST_SKIP() << "the child draws";
    QStringList paths;
    for (const QString& shot : kShots) paths << shotPath(shot);
    runScreensChild(kChildVariable, QStringLiteral("DocumentsScreensChild.*"), paths, QSize(1600, 1200));
}

TEST(DocumentsScreensChild, SavesTheScreens) {
    if (!isScreensChild(kChildVariable)) GTEST_SKIP() << "runs on the private display only";
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    Screens screens;

    auto driver = screens.clientOf(QStringLiteral("m-drv1"));
    AlbaranPageArgs trip;
    trip.trip = runTask(driver->get(QStringLiteral("/trips/t-101")));
    trip.store = &screens.store;
    auto* list = new AlbaranPage(*driver, &screens.navigator, std::move(trip));
    screens.navigator.push(list);
    ASSERT_TRUE(spinUntil([&] { return !list->loading(); }));
    // A shorter window than the default of 900 is enough for this list.
    screens.shoot(list, kShots[0], QSize(520, 700));
    screens.navigator.pop();

    // Each stage signs in as a different member, since what a page loads goes through the client
    // it was given.
    auto pending = screens.clientOf(QStringLiteral("m-ctr2"));
    ContractorDocumentsArgs onboarding;
    onboarding.onboarding = true;
    onboarding.fullName = QStringLiteral("Elena Ruiz Castro");
    // The page is looked at and not used, so both callbacks do nothing.
    onboarding.onLogin = [](const Json&) {};
    onboarding.onLogout = [] {};
    auto* own = new ContractorDocumentsPage(*pending, &screens.navigator, std::move(onboarding));
    screens.navigator.push(own);
    ASSERT_TRUE(spinUntil([&] { return !own->loading(); }));
    screens.shoot(own, kShots[1], QSize(540, 1150));
    screens.navigator.pop();

    auto traffic = screens.clientOf(QStringLiteral("m-disp"));
    ContractorDocumentsArgs reviewing;
    // This is the member whose own page was shown just before, now named as the one under review
    // while the client belongs to m-disp.
    reviewing.memberUnderReview = QStringLiteral("m-ctr2");
    reviewing.fullName = QStringLiteral("Elena Ruiz Castro");
    auto* review = new ContractorDocumentsPage(*traffic, &screens.navigator, std::move(reviewing));
    screens.navigator.push(review);
    ASSERT_TRUE(spinUntil([&] { return !review->loading(); }));
    // The mark is set after loading has ended, when the documents it refers to are there, so that
    // the picture includes a reviewed one.
    review->setReviewed(QStringLiteral("cd-23"), true);
    screens.shoot(review, kShots[2], QSize(540, 1150));
    screens.navigator.pop();
}
