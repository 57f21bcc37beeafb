// Screenshots of the first-password page with its rule errors, the legal
// documents on the privacy tab with the pending-provider notice, and the
// user guide filtered to drivers, each in a real window on an X display (the
// test runs under its own Xvfb) and saved in the build tree to be looked at.
#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <cstdlib>

#include "application/account/legal_documents_page.h"
#include "application/auth/initial_password_change_page.h"
#include "application/components/ui_theme.h"
#include "application/guide/user_guide_page.h"
#include "tests/application/root/root_test_support.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

class Screens : public ::testing::Test, public ServiceFixture {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X display";
        QDir().mkpath(QStringLiteral(KORVELAN_SCREENSHOT_DIR));
        api = makeApi();
    }

    // The window as the X server shows it, once two grabs in a row agree.
    QImage shoot(QWidget& window, const char* name) {
        window.resize(1100, 820);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        QImage last;
        QImage shot;
        spinUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            shot = window.screen()->grabWindow(window.winId()).toImage();
            const bool same = !shot.isNull() && shot == last;
            last = shot;
            return same;
        });
        EXPECT_TRUE(shot.save(QStringLiteral(KORVELAN_SCREENSHOT_DIR "/%1.png").arg(QLatin1String(name))));
        EXPECT_EQ(shot.size(), window.size() * window.devicePixelRatio());
        return shot;
    }

    std::shared_ptr<KorvelanApi> api;
};

// How many pixels of `image` are near `colour`.
int pixelsNear(const QImage& image, const QColor& colour) {
    int count = 0;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                    std::abs(c.blue() - colour.blue()) <
                60) {
                ++count;
            }
        }
    }
    return count;
}

TEST_F(Screens, FirstPasswordPageWithRuleErrors) {
    InitialPasswordChangePage page(*api, [] {});
    using Field = InitialPasswordChangeController::Field;
    QTest::keyClicks(page.input(Field::New), QStringLiteral("corta"));
    QTest::keyClicks(page.input(Field::Confirm), QStringLiteral("otra"));
    page.findChild<QPushButton*>(QStringLiteral("initial-password-change"))->click();
    const QImage shot = shoot(page, "initial_password_rule_errors");
    EXPECT_GT(pixelsNear(shot, theme::kError), 200) << "the rule errors show in red";
    EXPECT_EQ(service.requestCount("POST", "/auth/change-password"), 0);
}

TEST_F(Screens, LegalDocumentsOnThePrivacyTabWithThePendingNotice) {
    Json bundle = runTask(api->legalDocuments(QStringLiteral("es")));
    bundle["status"] = "pending_provider";
    LegalDocumentsPage page(bundle, QStringLiteral("privacy"), [] {});
    const QImage shot = shoot(page, "legal_documents_privacy_pending");
    EXPECT_GT(pixelsNear(shot, theme::kNoticeInk), 50) << "the pending-provider notice shows";
    EXPECT_EQ(page.currentSection(), QStringLiteral("privacy"));
}

TEST_F(Screens, UserGuideFilteredToDrivers) {
    UserGuidePage page(*api, QStringLiteral("driver"), false);
    ASSERT_TRUE(spinUntil([&] { return !page.controller().loading() && page.controller().guide(); }));
    const QImage shot = shoot(page, "user_guide_drivers");
    EXPECT_GT(pixelsNear(shot, theme::kPrimary), 100) << "the chosen chip and the buttons show";
}

}  // namespace
