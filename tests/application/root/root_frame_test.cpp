// The root's frame with real pages: signing in through the sign-in page's
// widgets, the language choice, a lost session with a dialog open, the
// placeholders' sign-out, what a sign-out leaves alive and the
// contractor-join route.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTest>

#include "application/app/documents/local_library_page.h"
#include "application/app/fleet/fleet_page.h"
#include "application/app/people/staff_directory.h"
#include "application/app/shell/authenticated_shell.h"
#include "application/app/shell/own_menu.h"
#include "application/app/shell/shell_state.h"
#include "application/app/shell/tour.h"
#include "application/auth/login_page.h"
#include "application/components/gradient_button.h"
#include "application/components/placeholder_page.h"
#include "application/root/korvelan_production_app.h"
#include "cartoweave/src/grid/tile_result_cache.h"
#include "cartoweave/src/pipeline/tile_store.h"
#include "platform/ui/navigator.h"
#include "tests/application/root/root_test_support.h"

using namespace korvelan;
using namespace korvelan::testing;
using Field = LoginController::Field;

namespace {

// Joins the test case to the fake service and the in-memory storage of ServiceFixture. The root is
// a member of this class, so it is destroyed before the ServiceFixture destructor runs: the window
// and its pages are gone by the time the service stops and the last deferred deletions are
// drained.
class RootFrame : public ::testing::Test, public ServiceFixture {
protected:
    // The client is built on whatever `storage` points to at this moment, so a saved session, a
    // stored flag or an unavailable keyring must be set up before the call. The window is really
    // shown, because isVisible() is false for every child of a hidden window and many checks
    // depend on it.
    KorvelanProductionApp& makeRoot() {
        root = std::make_unique<KorvelanProductionApp>(makeApi());
        root->resize(1280, 720);
        root->show();
        return *root;
    }
    // Waits until the frame and the state agree on the screen. Checking the state alone could let
    // a test go on while the frame still holds the previous page, and firstPage() would then
    // return the wrong widget. Needs makeRoot() first.
    bool showing(RootScreen screen) {
        return spinUntil([&] { return root->shownScreen() == screen && root->state().screen() == screen; });
    }
    // Null when the first page is not the sign-in page, so tests wait for
    // showing(RootScreen::SignIn) before using it.
    LoginPage* loginPage() { return qobject_cast<LoginPage*>(root->firstPage()); }
    // All the links share the object name "link", so the `linkKey` property tells them apart. The
    // search starts at the first page, not at the top of the navigator, and gives nullptr when no
    // key matches.
    QPushButton* link(const char* key) {
        for (auto* button : root->firstPage()->findChildren<QPushButton*>(QStringLiteral("link"))) {
            if (button->property("linkKey").toString() == QLatin1String(key)) return button;
        }
        return nullptr;
    }

    std::unique_ptr<KorvelanProductionApp> root;
};

// Follows one session from typed credentials to sign-out, going through the widgets rather than
// calling the state, and stops at the in-between state of the button on the way.
TEST_F(RootFrame, SigningInThroughThePageReachesTheShell) {
    makeRoot();
    ASSERT_TRUE(showing(RootScreen::SignIn));
    LoginPage* page = loginPage();
    ASSERT_NE(page, nullptr);
    // The notice and the receipt link exist from the start and are only hidden, which is why
    // visibility is checked and not presence.
    EXPECT_FALSE(page->findChild<QLabel*>(LoginController::kSessionExpiredKey)->isVisible());
    EXPECT_FALSE(link("deletion-receipt")->isVisible()) << "no receipt saved";

    // Typed in lower case here and in capitals in the refusal test; the sign-in is accepted in
    // this form too.
    QTest::keyClicks(page->input(Field::CompanyCode), QStringLiteral("demo"));
    QTest::keyClicks(page->input(Field::Username), QStringLiteral("trafico"));
    QTest::keyClicks(page->input(Field::Password), QStringLiteral("Demo1234"));
    EXPECT_EQ(page->input(Field::Password)->echoMode(), QLineEdit::Password);
    // Holds the login reply back. Without it the answer could arrive before the checks below, and
    // the "processing" button would never be seen. It has to be scripted before Return sends the
    // request.
    service.script("POST", "/auth/login", FakeReply::stall());
    QTest::keyClick(page->input(Field::Password), Qt::Key_Return);
    // Returns once the request is waiting at the service, so the page is certainly between sending
    // and answer until releaseStalled().
    ASSERT_TRUE(service.waitForStalled(1));
    auto* processing = page->findChild<QPushButton*>(QStringLiteral("processing"));
    EXPECT_TRUE(processing->isVisible());
    EXPECT_FALSE(processing->isEnabled());
    EXPECT_TRUE(processing->text().contains(QStringLiteral("Procesando…")));
    EXPECT_FALSE(page->findChild<GradientButton*>(QStringLiteral("submit"))->isVisible());
    service.releaseStalled();

    ASSERT_TRUE(showing(RootScreen::Shell));
    // The identity is the company id and the member id joined by a colon: company "c-1", member
    // "m-disp".
    EXPECT_EQ(root->state().shellIdentity(), QStringLiteral("c-1:m-disp"));
    auto* shell = qobject_cast<AuthenticatedShell*>(root->firstPage());
    ASSERT_NE(shell, nullptr);
    // A dispatcher's home is the fleet map.
    EXPECT_NE(qobject_cast<fleet::FleetPage*>(shell->sectionPage()), nullptr);

    // The own profile's menu opens the offline-files library over the frame.
    shell->state().goSection(QStringLiteral("profile"));
    // The menu is not there as soon as the section changes, so it is waited for before it is used.
    ASSERT_TRUE(spinUntil([&] { return shell->ownMenu() != nullptr; }));
    shell->ownMenu()->choose(QStringLiteral("offline-files"));
    ASSERT_TRUE(spinUntil([&] {
        return qobject_cast<LocalLibraryPage*>(root->navigator().widgetOf(root->navigator().top())) != nullptr;
    }));
    // Takes the library off again, so that the sign-out below starts from the shell alone.
    root->navigator().pop();

    // The own menu's sign-out ends the session and returns to sign-in.
    ASSERT_NE(shell->ownMenu(), nullptr);
    shell->ownMenu()->choose(QStringLiteral("logout"));
    ASSERT_TRUE(showing(RootScreen::SignIn));
    // Exactly one request: the sign-out is told to the service and is not sent twice.
    EXPECT_EQ(service.requestCount("POST", "/auth/logout"), 1);
    EXPECT_FALSE(root->state().api().signedIn());
}

// Opens several sections before signing out, so that pages built at different times all have to
// go. The QPointers turn null when their object is destroyed, which makes them a record of what is
// still alive.
TEST_F(RootFrame, ASignOutLeavesNothingOfTheSessionAlive) {
    makeRoot();
    ASSERT_TRUE(showing(RootScreen::SignIn));
    LoginPage* page = loginPage();
    QTest::keyClicks(page->input(Field::CompanyCode), QStringLiteral("demo"));
    QTest::keyClicks(page->input(Field::Username), QStringLiteral("trafico"));
    QTest::keyClicks(page->input(Field::Password), QStringLiteral("Demo1234"));
    QTest::keyClick(page->input(Field::Password), Qt::Key_Return);
    ASSERT_TRUE(showing(RootScreen::Shell));
    QPointer<AuthenticatedShell> shell = qobject_cast<AuthenticatedShell*>(root->firstPage());
    ASSERT_TRUE(shell);
    // The state is watched apart from its widget, since it could outlive the shell if something
    // else kept it.
    QPointer<AuthenticatedShellState> model = &shell->state();
    // The fleet map, then the staff directory.
    QPointer<fleet::FleetPage> fleetPage = qobject_cast<fleet::FleetPage*>(shell->sectionPage());
    ASSERT_TRUE(fleetPage);
    shell->state().goSection(shell_section::kMembers);
    ASSERT_TRUE(spinUntil([&] { return shell->findChild<StaffDirectory*>() != nullptr; }));
    QPointer<StaffDirectory> staff = shell->findChild<StaffDirectory*>();
    shell->state().goSection(QStringLiteral("profile"));
    ASSERT_TRUE(spinUntil([&] { return shell->ownMenu() != nullptr; }));

    shell->ownMenu()->choose(QStringLiteral("logout"));
    ASSERT_TRUE(showing(RootScreen::SignIn));
    // Objects released with deleteLater() are destroyed only when events run; without this the
    // pointers below could still be set although the deletion is already queued.
    drainEvents();
    EXPECT_FALSE(shell);
    EXPECT_FALSE(model);
    EXPECT_FALSE(fleetPage);
    EXPECT_FALSE(staff);
    // No window but the root's own: nothing of a page kept without a parent.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // Qt also lists dialogs and popups that have a parent as top-level widgets. Those go with
        // their parent, so only the parentless ones count, and the root is the one allowed.
        if (!widget->parentWidget()) {
            EXPECT_EQ(widget, root.get()) << "left alive: " << widget->metaObject()->className();
        }
    }
    // The map's memory caches and rendered tiles went with its page.
    EXPECT_EQ(cartoweave::tileCacheCount(), 0);
    EXPECT_TRUE(cartoweave::TileResultCache::registeredSignatures().empty());
}

// The label exists but is hidden until the service refuses, so the test waits for it to become
// visible. The password stays in its field, so the user can correct it instead of typing it again.
TEST_F(RootFrame, ARefusedSignInShowsTheProblemAboveTheButton) {
    makeRoot();
    ASSERT_TRUE(showing(RootScreen::SignIn));
    LoginPage* page = loginPage();
    QTest::keyClicks(page->input(Field::CompanyCode), QStringLiteral("DEMO"));
    QTest::keyClicks(page->input(Field::Username), QStringLiteral("trafico"));
    QTest::keyClicks(page->input(Field::Password), QStringLiteral("bad"));
    page->findChild<GradientButton*>(QStringLiteral("submit"))->click();
    auto* problem = page->findChild<QLabel*>(LoginController::kGeneralProblemKey);
    ASSERT_TRUE(spinUntil([&] { return problem->isVisible(); }));
    EXPECT_EQ(problem->text(), QStringLiteral("Código de empresa, usuario o contraseña incorrectos."));
    EXPECT_EQ(page->input(Field::Password)->text(), QStringLiteral("bad"));
    EXPECT_EQ(root->state().screen(), RootScreen::SignIn);
}

TEST_F(RootFrame, WithoutAKeyringThePageSaysWhatToDoInTheLanguageAndOffersNoRetry) {
    // The Spanish text doubles as the key under which the other languages are looked up.
    const QString spanish = KorvelanProductionAppState::storageUnavailableText();
    for (const QString& language : UiStrings::languageCodes()) {
        SCOPED_TRACE(language.toStdString());
        // Language and storage are both set before makeRoot(), as the root starts with them. Each
        // round gets a fresh storage, so nothing carries over from the language before.
        UiStrings::setCurrentLanguage(language);
        storage = std::make_shared<MemorySecureStorage>();
        storage->setUnavailable(true);
        makeRoot();
        ASSERT_TRUE(showing(RootScreen::StorageUnavailable));
        auto* text = root->firstPage()->findChild<QLabel*>(QStringLiteral("storage-unavailable"));
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->text(), UiStrings::lookup(language, spanish));
        // Spanish is the source text and equals itself; for the other languages an equal text
        // would mean that the translation is not in the tables.
        if (language != QLatin1String("es")) {
            EXPECT_NE(text->text(), spanish) << "a row of the tables";
        }
        EXPECT_TRUE(text->isVisible());
        EXPECT_TRUE(root->firstPage()->findChildren<QPushButton*>().isEmpty()) << "nothing to retry";
        // Destroys this round's root first. Assigning in makeRoot() would build the new window
        // while the old one still exists.
        root.reset();
    }
}

TEST_F(RootFrame, ChoosingDeutschTurnsThePageAndTheFrameToGerman) {
    makeRoot();
    ASSERT_TRUE(showing(RootScreen::SignIn));
    LoginPage* page = loginPage();
    auto* choice = page->findChild<QComboBox*>(QStringLiteral("language-choice"));
    ASSERT_NE(choice, nullptr);
    QStringList names;
    for (int i = 0; i < choice->count(); ++i) names << choice->itemText(i);
    EXPECT_EQ(names,
              (QStringList{"Español", "Română", "English", "Français", "Italiano", "Български", "Deutsch", "Polski"}));
    // Found by its code, not by position, so the choice does not depend on the order of the names.
    const int german = choice->findData(QStringLiteral("de"));
    choice->setCurrentIndex(german);
    // QComboBox emits activated() only when a user picks an entry; setCurrentIndex() does not, so
    // the signal is sent by hand.
    emit choice->activated(german);
    EXPECT_EQ(root->state().language(), QStringLiteral("de"));
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("login-title"))->text(),
              UiStrings::lookup(QStringLiteral("de"), QStringLiteral("Acceder a mi empresa")));
    EXPECT_EQ(root->firstPage(), page) << "the same page, in the new language";
    // The texts change at once, but the write to the storage finishes later and has to be waited
    // for.
    ASSERT_TRUE(spinUntil([&] { return stored(QStringLiteral("korvelan_ui_language")).has_value(); }));
    EXPECT_EQ(stored(QStringLiteral("korvelan_ui_language")), QStringLiteral("de"));
}

TEST_F(RootFrame, ALostSessionClosesEveryPageAndDialogAndShowsTheNotice) {
    // Saved before the root exists, so the start finds the session and goes to the shell without a
    // sign-in.
    saveSession(QStringLiteral("m-disp"));
    // The dispatcher has seen the quick-start tour, which would cover the home.
    store(QuickStartProgress::key(QStringLiteral("c-1"), QStringLiteral("m-disp")), QuickStartProgress::kDone);
    makeRoot();
    ASSERT_TRUE(showing(RootScreen::Shell));
    auto* page = new PlaceholderPage(QStringLiteral("Detalle"));
    root->navigator().push(page);
    // Held in a QPointer because closing may also delete the dialog; the check further down
    // accepts either outcome.
    QPointer<QDialog> dialog = new QDialog(root.get());
    root->navigator().pushOverlay(dialog);
    dialog->show();
    // The shell, the pushed page and the dialog's overlay make three entries; after the loss only
    // the first page is left.
    ASSERT_EQ(root->navigator().depth(), 3u);

    service.revokeAll();
    service.expireAccessTokens();
    // The call only makes the client notice the lost session. It may throw, and that is not what
    // is tested, so the exception is dropped and the screen is checked instead.
    try {
        runTask(root->state().api().get(QStringLiteral("/me")));
    } catch (...) {}
    ASSERT_TRUE(showing(RootScreen::SignIn));
    EXPECT_EQ(root->navigator().depth(), 1u);
    EXPECT_TRUE(!dialog || !dialog->isVisible());
    auto* notice = loginPage()->findChild<QLabel*>(LoginController::kSessionExpiredKey);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->text(), QStringLiteral("Vuelve a iniciar sesión."));
}

// Each pair is a link's key and the object name of the back button on the page it opens. These
// pages open within the click, so the depth is checked without waiting.
TEST_F(RootFrame, LinksOpenPagesThatComeBackToSignIn) {
    makeRoot();
    ASSERT_TRUE(showing(RootScreen::SignIn));
    QPointer<QWidget> first = root->firstPage();
    for (const auto& [key, backName] :
         {std::pair{"password-recovery", "recovery-back"}, std::pair{"account-deletion", "deletion-back"}}) {
        SCOPED_TRACE(key);
        ASSERT_NE(link(key), nullptr);
        link(key)->click();
        ASSERT_EQ(root->navigator().depth(), 2u);
        QWidget* opened = root->navigator().widgetOf(root->navigator().top());
        auto* back = opened->findChild<QPushButton*>(QString::fromLatin1(backName));
        ASSERT_NE(back, nullptr);
        back->click();
        EXPECT_EQ(root->navigator().depth(), 1u);
        // Compares the widget itself: coming back must uncover the same sign-in page, not build a
        // new one.
        EXPECT_EQ(root->firstPage(), first.data());
    }
}

TEST_F(RootFrame, LegalAndGuideLinksOpenPagesThatComeBackToSignIn) {
    makeRoot();
    ASSERT_TRUE(showing(RootScreen::SignIn));
    QPointer<QWidget> first = root->firstPage();
    for (const auto& [key, back] : {std::pair{"legal", "legal-back"}, std::pair{"user-guide", "guide-back"}}) {
        SCOPED_TRACE(key);
        link(key)->click();
        // The legal documents are loaded first.
        ASSERT_TRUE(spinUntil([&] { return root->navigator().depth() == 2u; }));
        QWidget* opened = root->navigator().widgetOf(root->navigator().top());
        auto* button = opened->findChild<QPushButton*>(QString::fromLatin1(back));
        ASSERT_NE(button, nullptr);
        button->click();
        EXPECT_EQ(root->navigator().depth(), 1u);
        EXPECT_EQ(root->firstPage(), first.data());
    }
}

// The receipt is stored while the deletion page covers sign-in, so the link can appear only if the
// page looks at the storage again on return. That read is not immediate, hence the wait.
TEST_F(RootFrame, TheDeletionReceiptLinkFollowsTheSavedReceipt) {
    makeRoot();
    ASSERT_TRUE(showing(RootScreen::SignIn));
    link("account-deletion")->click();
    store(QStringLiteral("korvelan_deletion_receipt"), QStringLiteral("receipt"));
    QWidget* opened = root->navigator().widgetOf(root->navigator().top());
    opened->findChild<QPushButton*>(QStringLiteral("deletion-back"))->click();
    ASSERT_TRUE(spinUntil([&] { return link("deletion-receipt")->isVisible(); }));
}

// An unknown route is refused and leaves the depth at 1; the known one is matched in spite of its
// query and adds a page, giving 2.
TEST_F(RootFrame, ContractorJoinRouteOpensAPage) {
    makeRoot();
    ASSERT_TRUE(showing(RootScreen::SignIn));
    EXPECT_FALSE(root->openRoute(QStringLiteral("/otra")));
    EXPECT_EQ(root->navigator().depth(), 1u);
    EXPECT_TRUE(root->openRoute(QStringLiteral("/autonomos/registro?codigo=ABC")));
    EXPECT_EQ(root->navigator().depth(), 2u);
}

}  // namespace

namespace {

// The sign-in page puts the card beside the brand on a wide window and below
// it on a narrow one; the renders are kept in the build tree for review.
TEST_F(RootFrame, SignInPageArrangesItselfForTheWindowWidth) {
    makeRoot();
    ASSERT_TRUE(showing(RootScreen::SignIn));
    LoginPage* page = loginPage();
    auto* brand = page->findChild<QWidget*>(QStringLiteral("brand-panel"));
    auto* title = page->findChild<QLabel*>(QStringLiteral("login-title"));
    ASSERT_TRUE(brand && title);
    // Maps both widgets into the page's coordinates, as their own positions are relative to their
    // parents and could not be compared.
    const auto at = [&](QWidget* w) { return w->mapTo(page, QPoint(0, 0)); };
    QDir().mkpath(QStringLiteral(KORVELAN_SCREENSHOT_DIR));

    // The result is ignored on purpose: the wait only gives the layout time to settle, and the
    // check after it reports the actual numbers if it never does.
    spinUntil([&] { return at(title).x() > at(brand).x() + brand->width(); });
    EXPECT_GT(at(title).x(), at(brand).x() + brand->width()) << "wide: the card beside the brand";
    EXPECT_TRUE(root->grab().save(QStringLiteral(KORVELAN_SCREENSHOT_DIR "/sign_in_wide.png")));

    root->resize(560, 900);
    spinUntil([&] { return at(title).y() > at(brand).y() + brand->height(); });
    EXPECT_GT(at(title).y(), at(brand).y() + brand->height()) << "narrow: the card below the brand";
    EXPECT_TRUE(root->grab().save(QStringLiteral(KORVELAN_SCREENSHOT_DIR "/sign_in_narrow.png")));

    // German, with a refusal shown.
    root->resize(1280, 720);
    // The language is changed before the problem is shown. The problem is given in Spanish, and
    // the label is expected to show its German text, "Konto gesperrt".
    root->state().onLanguageChanged(QStringLiteral("de"));
    page->controller().showProblem(QStringLiteral("Cuenta bloqueada"));
    // The page slides the problem into view; the picture is taken once it stopped.
    drainEvents();
    // The events drained before this let the slide begin; otherwise an empty list could mean that
    // it had not started yet.
    spinUntil([&] { return page->findChildren<QPropertyAnimation*>().isEmpty(); });
    EXPECT_EQ(page->findChild<QLabel*>(LoginController::kGeneralProblemKey)->text(), QStringLiteral("Konto gesperrt"));
    EXPECT_TRUE(root->grab().save(QStringLiteral(KORVELAN_SCREENSHOT_DIR "/sign_in_german_problem.png")));
}

}  // namespace
