// Screenshots of company registration and of the contractor join page, in
// real windows on an X display (the test runs under its own Xvfb), saved in
// the build tree to be looked at: the form's top and its legal section with
// the documents loaded, and the join page waiting to retry the sign-in.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>

#include "application/account/legal_bundle.h"
#include "application/auth/company_registration.h"
#include "application/auth/contractor_join_page.h"
#include "application/auth/login_page.h"
#include "application/components/ui_theme.h"
#include "platform/ui/navigator.h"
#include "tests/application/root/root_test_support.h"

using namespace korvelan;
using namespace korvelan::testing;
using Input = CompanyRegistrationController::Input;

namespace {

// Each test gets a fresh api from SetUp and photographs one page. The pictures are for people to
// look at, so the code checks them loosely, by counting pixels close to a theme colour.
class RegistrationScreens : public ::testing::Test, public ServiceFixture {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp at once, so under another platform plugin api stays null;
        // gtest then leaves out the test body that would use it.
        if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X display";
        QDir().mkpath(QStringLiteral(KORVELAN_SCREENSHOT_DIR));
        api = makeApi();
    }

    // The window as the X server shows it, once two grabs in a row agree.
    QImage shoot(QWidget& window, const char* name) {
        // A null `last` keeps the first grab from ending the wait. The isNull check below is
        // needed too, since two failed grabs are both null images and would compare equal.
        QImage last;
        QImage shot;
        spinUntil([&] {
            // Layout requests still in the queue are delivered before the grab, so two pictures
            // can't agree on a layout that is about to change.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            shot = window.screen()->grabWindow(window.winId()).toImage();
            const bool same = !shot.isNull() && shot == last;
            last = shot;
            return same;
        });
        EXPECT_TRUE(shot.save(QStringLiteral(KORVELAN_SCREENSHOT_DIR "/%1.png").arg(QLatin1String(name))));
        return shot;
    }

    std::shared_ptr<KorvelanApi> api;
};

// How many pixels of `image` are near `colour`.
int pixelsNear(const QImage& image, const QColor& colour) {
    int count = 0;
    // Steps of two in both directions sample one pixel in four, so a result of 100 stands for
    // about 400 pixels on the screen. Thresholds in the tests are in sampled pixels.
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            const QColor c = image.pixelColor(x, y);
            // The distance is the sum of the three channel differences: off by 20, 20 and 19 gives
            // 59 and counts, off by 20 in each gives 60 and does not.
            if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                    std::abs(c.blue() - colour.blue()) <
                60) {
                ++count;
            }
        }
    }
    return count;
}

TEST_F(RegistrationScreens, TheFormWithItsLegalSection) {
    // The navigator keeps working on this window, so the window is declared first and destroyed
    // last.
    QStackedWidget window;
    Navigator navigator(&window);
    auto* page = new LoginPage(
        *api, [](const Json&) {}, [](const QString&) {}, false, &navigator);
    navigator.setRoot(page);
    window.resize(1100, 820);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    CompanyRegistrationController& registration = page->controller().registration();
    page->controller().switchMode();
    // The documents arrive from the service after the switch to registration; the terms box is
    // clicked once they are there.
    ASSERT_TRUE(spinUntil([&] { return registration.legal().bundle().has_value(); }));
    QTest::keyClicks(page->findChild<QLineEdit*>(CompanyRegistrationController::keyOf(Input::CompanyName)),
                     QStringLiteral("Transportes Nuevos SL"));
    page->findChild<QCheckBox*>(CompanyRegistrationController::kTermsKey)->click();
    EXPECT_TRUE(registration.termsAccepted());
    shoot(window, "registration_form_top");

    // The legal section brought into view.
    auto* scroll = page->findChild<QScrollArea*>(QStringLiteral("login-scroll"));
    QWidget* section = page->findChild<QWidget*>(CompanyRegistrationController::kLegalSectionKey);
    ASSERT_TRUE(section->isVisible());
    // The last two arguments are margins: none sideways, and 40 px kept free above or below the
    // section.
    scroll->ensureWidgetVisible(section, 0, 40);
    const QImage shot = shoot(window, "registration_legal_section");
    EXPECT_GT(pixelsNear(shot, theme::kPrimary), 100) << "the read buttons show";
    // The visible region leaves out what the scroll area clips, and an empty region has an invalid
    // bounding rectangle, so this holds as soon as some part of the version text is in view.
    EXPECT_TRUE(page->findChild<QWidget*>(QStringLiteral("legal-version"))->visibleRegion().boundingRect().isValid());
    // The whole form, the part below the window included.
    EXPECT_TRUE(scroll->widget()->grab().save(QStringLiteral(KORVELAN_SCREENSHOT_DIR "/registration_form_full.png")));
}

TEST_F(RegistrationScreens, TheJoinPageAfterASignInThatFailed) {
    ContractorJoinPage page(
        *api, [](const Json&) {}, QString::fromLatin1(FakeKorvelanService::kDemoInvitationCode));
    page.resize(1100, 820);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    ASSERT_TRUE(spinUntil([&] { return page.controller().preview().has_value(); }));
    using Field = ContractorJoinController::Field;
    QTest::keyClicks(page.input(Field::Name), QStringLiteral("Pau Serra"));
    QTest::keyClicks(page.input(Field::Username), QStringLiteral("pau"));
    QTest::keyClicks(page.input(Field::Password), QStringLiteral("Clave123"));
    QTest::keyClicks(page.input(Field::Plate), QStringLiteral("1234 ABC"));
    // The failing reply is scripted for the sign-in request alone. The join can therefore create
    // the account and then fail at the step after it, which is the state the page has to show.
    service.script("POST", "/auth/login", FakeReply::error(500, QStringLiteral("Error interno.")));
    runTask(page.controller().join());
    ASSERT_TRUE(page.controller().accountCreated());
    const QImage shot = shoot(page, "contractor_join_retry_sign_in");
    EXPECT_GT(pixelsNear(shot, theme::kError), 50) << "the failure shows in red";
}

}  // namespace
