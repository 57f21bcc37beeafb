// Screenshots of the deletion receipt after a request whose local clean-up
// did not finish, and of the recovery e-mail notice, each in a real window on
// an X display (the test runs under its own Xvfb), saved in the build tree to
// be looked at.
#include <gtest/gtest.h>

#include <QDialog>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QTest>

#include "application/account/account_deletion_page.h"
#include "application/account/recovery_email_panel.h"
#include "application/components/ui_theme.h"
#include "platform/async/launch.h"
#include "tests/application/root/root_test_support.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// Shows two account views in real windows, waits until the picture on screen has settled, saves it
// as a PNG and then checks it. Each test builds its view, passes the window to shoot() and hands
// the returned image to pixelsNear(), which proves that the primary colour was really drawn.
// SetUp() has to come first: it skips the test on platforms other than xcb and creates the folder
// that shoot() saves into.
class Screens : public ::testing::Test, public ServiceFixture {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X display";
        QDir().mkpath(QStringLiteral(KORVELAN_SCREENSHOT_DIR));
    }

    // The window as the X server shows it, once two grabs in a row agree.
    QImage shoot(QWidget& window, const char* name) {
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        QImage last;
        QImage shot;
        spinUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            shot = window.screen()->grabWindow(window.winId()).toImage();
            // The first grab can't match, as last is still null then, so at least two grabs are
            // taken. The null check is needed because two failed grabs would compare equal and end
            // the wait.
            const bool same = !shot.isNull() && shot == last;
            last = shot;
            return same;
        });
        EXPECT_TRUE(shot.save(QStringLiteral(KORVELAN_SCREENSHOT_DIR "/%1.png").arg(QLatin1String(name))));
        return shot;
    }
};

// Looks at every second pixel in both directions, so the result is about a quarter of the matching
// area. The three channel differences are added up and must stay below 60: a pixel off by 20, 20
// and 19 counts, one off by 20 in each channel does not.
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

TEST_F(Screens, DeletionReceiptWithThePendingCleanUp) {
    auto api = makeApi();
    const Json status{{"status", "processing"},
                      {"due_at", "2026-03-01T10:00:00Z"},
                      {"completed_at", nullptr},
                      {"retained_categories", Json::array({"issued_transport_documents", "work_time_records"})},
                      {"retention_review_at", "2027-02-01T10:00:00Z"},
                      {"local_cleanup_pending", true}};
    DeletionReceiptPage page(*api, makeDeletionReceiptToken(), status);
    page.resize(1000, 820);
    page.show();
    const QImage shot = shoot(page, "deletion_receipt_cleanup_pending");
    EXPECT_GT(pixelsNear(shot, theme::kPrimary), 100) << "the buttons show";
    EXPECT_TRUE(page.findChild<QLabel*>(QStringLiteral("receipt-cleanup-line"))->isVisible());
}

TEST_F(Screens, RecoveryEmailNoticeWithAPendingAddress) {
    saveSession(QStringLiteral("m-drv1"));
    auto api = makeApi();
    runTask(api->restore());
    QWidget host;
    host.resize(1000, 820);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    // The lambda captures nothing and takes pointers as parameters. Parameters are copied into the
    // coroutine frame, while captures would be gone with the temporary lambda as soon as the
    // coroutine is suspended.
    launch([](QWidget* host, KorvelanApi* api) -> QCoro::Task<> {
        QCoro::Task<bool> asking = showRecoveryEmailNotice(
            host, *api,
            QStringLiteral("Biroul de trafic îți cere o adresă de e-mail pentru recuperarea contului. Confirm-o "
                           "din mesajul pe care îl vei primi."));
        co_await std::move(asking);
    }(&host, api.get()));
    QDialog* notice = nullptr;
    // The notice is opened by a coroutine, so it is looked up again on each turn until it is
    // visible and its panel has a status to draw.
    ASSERT_TRUE(spinUntil([&] {
        notice = host.findChild<QDialog*>(QStringLiteral("recovery-email-notice"));
        return notice && notice->isVisible() && notice->findChild<RecoveryEmailPanel*>()->controller().status();
    }));
    const QImage shot = shoot(*notice, "recovery_email_notice");
    EXPECT_GT(pixelsNear(shot, theme::kPrimary), 100) << "the button shows";
    EXPECT_TRUE(notice->findChild<QLabel*>(QStringLiteral("recovery-email-pending"))->isVisible());
}

}  // namespace
