// The automatic-trip page as a user sees it, in a real window on a private
// Xvfb, saved under build/screenshots/: the two proposals read from the
// sample PDF, and the photo with gaps and its image preview.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QTest>

#include "application/app/trips/automatic/automatic_trip_page.h"
#include "application/files/file_dialogs.h"
#include "tests/application/root/root_test_support.h"
#include "tests/support/screens_child.h"
#include "tests/support/wait.h"
#include "tests/support/x11_display.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// The parent test and the child process must use the same variable name: runScreensChild gets it
// to start the child, and isScreensChild checks it on both sides.
constexpr const char* kChildVariable = "KORVELAN_AUTOMATIC_SCREENS_CHILD";
const QStringList kShots = {QStringLiteral("automatic_two_candidates"), QStringLiteral("automatic_photo_preview")};

QString shotPath(const QString& name) { return QStringLiteral(KORVELAN_SCREENSHOT_DIR "/") + name + ".png"; }

// Stands in for the system file dialog. openFiles answers at once with the sample called `name`,
// read whole into memory, or with nullopt when that sample cannot be opened. saveFile answers
// nullopt, as if nothing had been chosen.
class SampleDialogs final : public FileDialogs {
public:
    QString name;
    QCoro::Task<std::optional<QList<DialogFile>>> openFiles(QStringList, bool) override {
        QFile file(QStringLiteral(KORVELAN_LOAD_ORDERS_DIR "/") + name);
        if (!file.open(QIODevice::ReadOnly)) co_return std::nullopt;
        DialogFile picked;
        picked.name = name;
        picked.bytes = file.readAll();
        picked.size = picked.bytes->size();
        co_return QList<DialogFile>{picked};
    }
    QCoro::Task<std::optional<QString>> saveFile(QString, QString, std::optional<QStringList>, SaveFileType) override {
        co_return std::nullopt;
    }
};

class AutomaticScreensChild : public ::testing::Test, public ServiceFixture {
protected:
    void SetUp() override {
        saveSession(QStringLiteral("m-disp"));
        api = makeApi();
        runTask(api->restore());
        setFileDialogs(dialogs);
    }
    // The dialogs are installed globally, so they are taken out again before the next test runs.
    void TearDown() override { setFileDialogs(nullptr); }

    void shoot(const QString& name, const QString& sample) {
        AutomaticTripPage page(*api, std::nullopt, nullptr);
        // At 20,20 the 560 by 1000 page reaches 580,1020 without its frame, which stays inside the
        // 1200 by 1100 area requested for the child.
        page.resize(560, 1000);
        page.move(20, 20);
        page.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
        // The sample name has to be set before choose(), because openFiles reads it while choose()
        // runs.
        dialogs->name = sample;
        runTask(page.controller().choose());
        // A fatal failure here leaves only shoot(), so the test goes on to the next picture.
        ASSERT_FALSE(page.controller().candidates.empty()) << sample.toStdString();
        settle();
        // The picture comes from the screen and includes the window frame, so the page has to be
        // exposed and settled first.
        EXPECT_TRUE(grabScreen(page.frameGeometry()).save(shotPath(name))) << name.toStdString();
    }

    std::shared_ptr<KorvelanApi> api;
    std::shared_ptr<SampleDialogs> dialogs = std::make_shared<SampleDialogs>();
};

}  // namespace

TEST(AutomaticScreens, TheProposalsUnderXvfb) {
    // Inside the child this test must not start a further child.
    if (isScreensChild(kChildVariable)) GTEST_SKIP() << "the child draws";
    QStringList paths;
    for (const QString& shot : kShots) paths << shotPath(shot);
    runScreensChild(kChildVariable, QStringLiteral("AutomaticScreensChild.*"), paths, QSize(1200, 1100));
}

TEST_F(AutomaticScreensChild, SavesTheScreens) {
    if (!isScreensChild(kChildVariable)) GTEST_SKIP() << "runs on the private display only";
    // Without the xcb platform there would be no X11 screen to grab.
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    shoot(kShots[0], QStringLiteral("orden-dos-paginas.pdf"));
    shoot(kShots[1], QStringLiteral("orden-con-huecos.jpg"));
}
