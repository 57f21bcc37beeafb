// The legal documents page and the sign-in page's way to it: labels in the
// documents' language, missing values, the pending-provider notice, the tab
// opened first, a bundle without content, and the load behind the link.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <algorithm>

#include "application/account/legal_documents_page.h"
#include "application/auth/login_page.h"
#include "application/guide/user_guide_page.h"
#include "platform/ui/navigator.h"
#include "platform/ui/wrap_anywhere_label.h"
#include "tests/application/root/root_test_support.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// Builds legal documents pages from an in-memory JSON bundle and reads their labels back by object
// name, then reaches the same page through the sign-in page's link against a fake service. The
// bundle starts out complete and the tests spoil single keys of it. Labels are read from the tab
// on top of the stack, so a test opens a section before it reads one. The UI language is state
// shared by the whole process, and both fixtures set it back to Spanish after each test. In the
// link tests a special reply is scripted before the click, and the event loop is spun afterwards
// because the load finishes later.
Json bundle(const char* language = "es", const char* status = "approved") {
    // Sections are pairs of heading and body held in arrays, not objects. The three documents
    // share the same two sections and differ only by title, so the title label tells which tab is
    // open.
    const auto document = [](const char* title) {
        return Json{
            {"title", title},
            {"sections", Json::array({Json::array({"Uno", "Texto uno."}), Json::array({"Dos", "Texto dos."})})}};
    };
    // The tax_id is present but empty, and most of the lines the page shows have no key here at
    // all, so one bundle covers both kinds of missing value.
    return Json{
        {"language", language},
        {"version", 7},
        {"status", status},
        {"provider", {{"legal_name", "Korvelan Demo S.L."}, {"tax_id", ""}, {"country", "ES"}}},
        {"content",
         {{"summary", "Resumen."},
          {"terms", document("Condiciones")},
          {"privacy", document("Privacidad de datos")},
          {"dpa", document("Encargo")}}},
    };
}

// The texts of the labels named `name` on the open tab.
QStringList texts(LegalDocumentsPage& page, const QString& name) {
    QStringList out;
    // Only the stack's current widget is searched, so labels of the same name on another tab
    // cannot mix in. The order is that of the object tree, which the tests rely on when they index
    // the result. A name that matches nothing gives an empty list, not a failure.
    auto* pages = page.findChild<QStackedWidget*>();
    for (QLabel* label : pages->currentWidget()->findChildren<QLabel*>(name)) out << label->text();
    return out;
}

// These tests need no service: each page is built straight from a Json value, and its guide button
// gets a callback that mostly does nothing.
class LegalPage : public ::testing::Test {
protected:
    // Runs after a failed ASSERT as well, so a case that stopped while the language was "fr" does
    // not leave French labels to the next test.
    void TearDown() override { UiStrings::setCurrentLanguage(QStringLiteral("es")); }
};

// Two languages are at work on one page. With an English interface and Spanish documents the first
// line reads "Prestador: Korvelan Demo S.L.", while a line without a value ends in ": Not stated".
// German documents under a Spanish interface are expected to get the Spanish labels.
TEST_F(LegalPage, LabelsFollowTheDocumentsLanguageThroughTheTextTables) {
    const struct {
        const char* ui;
        const char* documents;
        const char* title;
        const char* provider;
        const char* missing;
    } cases[] = {
        {"es", "es", "Información legal", "Prestador", "No indicado"},
        {"en", "en", "Legal information", "Provider", "Not stated"},
        {"es", "de", "Información legal", "Prestador", "No indicado"},
        // The guide button and "No indicado" always follow the UI language;
        // a label joins its value as its own language does, never as the
        // interface's ("Prestador : " in a French interface).
        {"en", "es", "Información legal", "Prestador", "Not stated"},
        {"fr", "es", "Información legal", "Prestador", "Non indiqué"},
        {"fr", "en", "Legal information", "Provider", "Non indiqué"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ui) + " / " + c.documents);
        // Set before the page is built, so its constructor already sees the interface language of
        // the case.
        UiStrings::setCurrentLanguage(QString::fromLatin1(c.ui));
        LegalDocumentsPage page(bundle(c.documents), QStringLiteral("terms"), [] {});
        EXPECT_EQ(page.findChild<QLabel*>(QStringLiteral("page-title"))->text(), QString::fromUtf8(c.title));
        const QStringList lines = texts(page, QStringLiteral("legal-provider-line"));
        // An ASSERT, because the checks below index into the list and must not run on a shorter
        // one.
        ASSERT_EQ(lines.size(), 15);
        EXPECT_EQ(lines[0], QString::fromUtf8(c.provider) + QStringLiteral(": Korvelan Demo S.L."));
        EXPECT_TRUE(lines[2].endsWith(QStringLiteral(": ") + QString::fromUtf8(c.missing))) << lines[2].toStdString();
        // The expected text comes from the table, with the Spanish wording as the key, so a new
        // translation of the button needs no change here.
        EXPECT_EQ(page.findChild<QPushButton*>(QStringLiteral("legal-open-guide"))->text(),
                  UiStrings::lookup(QString::fromLatin1(c.ui), QStringLiteral("Guía de uso")));
    }
}

// The version line joins two values of the bundle: version 7 and language "es", shown in capitals,
// give "Versión 7 · ES".
TEST_F(LegalPage, AnEmptyTaxIdShowsNotStatedAndTheVersionLineTheLanguage) {
    LegalDocumentsPage page(bundle(), QStringLiteral("terms"), [] {});
    const QStringList lines = texts(page, QStringLiteral("legal-provider-line"));
    EXPECT_EQ(lines[1], QStringLiteral("NIF / CIF: No indicado"));
    EXPECT_EQ(texts(page, QStringLiteral("legal-version")), QStringList{QStringLiteral("Versión 7 · ES")});
    EXPECT_EQ(texts(page, QStringLiteral("legal-title")), QStringList{QStringLiteral("Condiciones")});
    EXPECT_EQ(texts(page, QStringLiteral("legal-summary")), QStringList{QStringLiteral("Resumen.")});
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping and
    // would take the comma between the headings as the start of another macro argument.
    EXPECT_EQ(texts(page, QStringLiteral("legal-section-heading")), (QStringList{"Uno", "Dos"}));
}

TEST_F(LegalPage, ThePendingNoticeShowsOnEveryTabUnlessApproved) {
    // Only "approved" hides the notice. The empty status stands for values the page has no special
    // case for, and it must show the notice just as "pending_provider" does.
    for (const char* status : {"approved", "pending_provider", ""}) {
        SCOPED_TRACE(status);
        LegalDocumentsPage page(bundle("es", status), QStringLiteral("terms"), [] {});
        // Walks the page's own list of sections, so a section added there is tested here too.
        for (const QString& section : LegalDocumentsPage::sectionKeys()) {
            page.openSection(section);
            // Counts the labels instead of asking whether there is one, so a notice shown twice on
            // a tab fails as well.
            EXPECT_EQ(texts(page, QStringLiteral("legal-pending")).size(), QLatin1String(status) == "approved" ? 0 : 1)
                << section.toStdString();
        }
    }
}

// The key given to the constructor picks the first tab, and currentSection, the tab bar and the
// stack must then agree on what is open.
TEST_F(LegalPage, OpensAtTheChosenTabAndTheTabBarReachesTheOthers) {
    LegalDocumentsPage page(bundle(), QStringLiteral("privacy"), [] {});
    EXPECT_EQ(page.currentSection(), QStringLiteral("privacy"));
    EXPECT_EQ(texts(page, QStringLiteral("legal-title")), QStringList{QStringLiteral("Privacidad de datos")});
    // Index 2 is the third tab, "dpa". The change takes effect within this call, so the checks
    // below read the page without spinning the event loop.
    page.findChild<QTabBar*>()->setCurrentIndex(2);
    EXPECT_EQ(page.currentSection(), QStringLiteral("dpa"));
    EXPECT_EQ(texts(page, QStringLiteral("legal-title")), QStringList{QStringLiteral("Encargo")});
}

TEST_F(LegalPage, ABundleWithoutContentOrProviderShowsTheEmptyState) {
    Json withoutContent = bundle();
    withoutContent.erase("content");
    withoutContent.erase("provider");
    // Four ways to have nothing to show: the content key gone, an empty object, a null value, and
    // a content whose document is a string where an object belongs. None may throw while the page
    // is built or a tab is opened.
    for (const Json& broken :
         {withoutContent, Json::object(), Json(nullptr), Json{{"content", {{"terms", "not an object"}}}}}) {
        LegalDocumentsPage page(broken, QStringLiteral("dpa"), [] {});
        for (const QString& section : LegalDocumentsPage::sectionKeys()) {
            page.openSection(section);
            // Compared with a list of one entry, so the message must stand on the tab exactly
            // once.
            EXPECT_EQ(texts(page, QStringLiteral("legal-empty")),
                      QStringList{QStringLiteral("Los documentos legales no están disponibles en este momento.")});
        }
    }
    // Content without a provider: every line says so.
    Json noProvider = bundle();
    // The content stays this time, so the documents show instead of the empty state, and even the
    // legal name, which a full bundle fills in, has to read "No indicado".
    noProvider.erase("provider");
    LegalDocumentsPage page(noProvider, QStringLiteral("terms"), [] {});
    for (const QString& line : texts(page, QStringLiteral("legal-provider-line"))) {
        EXPECT_TRUE(line.endsWith(QStringLiteral(": No indicado"))) << line.toStdString();
    }
}

TEST_F(LegalPage, ALongDocumentShowsWholeOnEveryTab) {
    // A long document shows a part at a time: all of it shows in the end,
    // in its order, on the tab opened first and on the others.
    Json long_ = bundle();
    Json sections = Json::array();
    // Each body repeats its sentence until it reaches 3,000 characters. "Texto del apartado 0. "
    // has 22, so 137 copies make 3,014, and six sections come to about 18,000 characters. The
    // number in the text and heading tells the sections apart.
    for (int i = 0; i < 6; ++i) {
        std::string body;
        while (body.size() < 3'000) body += "Texto del apartado " + std::to_string(i) + ". ";
        sections.push_back(Json::array({"Apartado " + std::to_string(i), body}));
    }
    // The same sections go into two documents: "terms" is filled as the first tab and "dpa" only
    // after a switch, so both paths are covered.
    long_["content"]["terms"]["sections"] = sections;
    long_["content"]["dpa"]["sections"] = sections;
    LegalDocumentsPage page(long_, QStringLiteral("terms"), [] {});
    page.resize(800, 600);
    page.show();
    QStringList headings;
    for (int i = 0; i < 6; ++i) headings << QStringLiteral("Apartado %1").arg(i);
    for (const QString& section : {QStringLiteral("terms"), QStringLiteral("dpa")}) {
        page.openSection(section);
        QWidget* tab = page.findChild<QStackedWidget*>()->currentWidget();
        // isVisibleTo asks whether a label would show if the page did, so a label still hidden, or
        // one inside a hidden parent, keeps the wait going. An empty list would satisfy all_of
        // too, which is why headings and bodies are counted below.
        const auto allShown = [&] {
            const QList<QLabel*> labels = tab->findChildren<QLabel*>();
            return std::all_of(labels.begin(), labels.end(), [&](QLabel* l) { return l->isVisibleTo(&page); });
        };
        // Stops the test on a timeout, as comparing a half-shown document would only add
        // misleading failures.
        ASSERT_TRUE(spinUntil(allShown)) << section.toStdString();
        EXPECT_EQ(texts(page, QStringLiteral("legal-section-heading")), headings) << section.toStdString();
        EXPECT_EQ(tab->findChildren<QLabel*>(QStringLiteral("legal-section-body")).size(), 6);
        // Still 15 once the rest of the document has appeared: adding the later parts must not
        // repeat the provider's lines.
        EXPECT_EQ(texts(page, QStringLiteral("legal-provider-line")).size(), 15);
    }
}

TEST_F(LegalPage, AnUnbrokenWordInEveryTextWrapsAnywhereAndIsCut) {
    // The service's texts may hold a word of any length: a label that only
    // breaks at words measures it again on every layout, for half a minute.
    const std::string word(50'000, 'W');
    Json long_ = bundle();
    long_["provider"]["legal_name"] = word;
    long_["content"]["summary"] = word;
    // Replaces the whole document, so the title, a heading and a body are each one 50,000-letter
    // word, beside the legal name and the summary set above.
    long_["content"]["terms"] = Json{{"title", word}, {"sections", Json::array({Json::array({word, word})})}};
    LegalDocumentsPage page(long_, QStringLiteral("terms"), [] {});
    page.resize(800, 600);
    page.show();
    auto* tab = page.findChild<QStackedWidget*>()->currentWidget();
    for (QLabel* label : tab->findChildren<QLabel*>()) {
        // Checks the type of each label on the tab, whatever its name. A plain QLabel added to the
        // page later fails here and is reported by its object name.
        EXPECT_NE(dynamic_cast<WrapAnywhereLabel*>(label), nullptr) << label->objectName().toStdString();
        // Twice the constant leaves room for text that stands beside the cut value, such as the
        // label of a provider line.
        EXPECT_LT(label->text().size(), 2 * WrapAnywhereLabel::kMostShownCharacters)
            << label->objectName().toStdString();
    }
    // A word that could not wrap would ask for the width of all its letters. The limit stays near
    // the 800 pixels the page was given.
    EXPECT_LE(tab->sizeHint().width(), 900);
}

TEST_F(LegalPage, TheGuideButtonRunsItsCallback) {
    int opened = 0;
    // The page does not open the guide itself but calls what it was given, so a counter is enough
    // to see that one click makes one call.
    LegalDocumentsPage page(bundle(), QStringLiteral("terms"), [&] { ++opened; });
    page.findChild<QPushButton*>(QStringLiteral("legal-open-guide"))->click();
    EXPECT_EQ(opened, 1);
}

// Puts the sign-in page into a real navigator and window, so a test can follow a link by the
// navigator's depth: 1 is the sign-in page, 2 the page opened from it.
class SignInLegalLink : public ::testing::Test, public ServiceFixture {
protected:
    void SetUp() override {
        api = makeApi();
        window = std::make_unique<QStackedWidget>();
        navigator = std::make_unique<Navigator>(window.get());
        // The language callback really changes the UI language, while the sign-in callback does
        // nothing, since no test here signs in.
        page = new LoginPage(
            *api, [](const Json&) {}, [](const QString& code) { UiStrings::setCurrentLanguage(code); }, false,
            navigator.get());
        navigator->setRoot(page);
        window->resize(1280, 720);
        // isVisible is true only when the window is shown too, so the checks on the failure label
        // depend on this call.
        window->show();
    }
    void TearDown() override { UiStrings::setCurrentLanguage(QStringLiteral("es")); }
    // All links share the object name "link", and the dynamic property linkKey tells them apart.
    // An unknown key gives null, which the callers do not check for.
    QAbstractButton* link(const char* key) const {
        for (auto* button : page->findChildren<QAbstractButton*>(QStringLiteral("link"))) {
            if (button->property("linkKey").toString() == QLatin1String(key)) return button;
        }
        return nullptr;
    }
    QWidget* top() const { return navigator->widgetOf(navigator->top()); }

    // Members are destroyed in reverse order, so the navigator goes before the window it works on,
    // and the client goes last, after the widgets that hold a reference to it. The QPointer turns
    // null if the page is deleted earlier.
    std::shared_ptr<KorvelanApi> api;
    std::unique_ptr<QStackedWidget> window;
    std::unique_ptr<Navigator> navigator;
    QPointer<LoginPage> page;
};

TEST_F(SignInLegalLink, LoadsTheDocumentsInTheUiLanguageAndOpensTheTerms) {
    UiStrings::setCurrentLanguage(QStringLiteral("en"));
    // The stalled reply holds the load open so that the state in between can be checked. The
    // language is part of the scripted path, which is why it is set first.
    service.script("GET", "/legal/current?language=en", FakeReply::stall());
    link("legal")->click();
    // Waits until the request has reached the service, since releasing the reply earlier would
    // find nothing to release.
    ASSERT_TRUE(service.waitForStalled(1));
    EXPECT_FALSE(link("legal")->isEnabled()) << "disabled while the documents load";
    service.releaseStalled();
    ASSERT_TRUE(spinUntil([&] { return navigator->depth() == 2; }));
    auto* legal = qobject_cast<LegalDocumentsPage*>(top());
    ASSERT_NE(legal, nullptr);
    EXPECT_EQ(legal->currentSection(), QStringLiteral("terms"));
    EXPECT_EQ(legal->findChild<QLabel*>(QStringLiteral("page-title"))->text(), QStringLiteral("Legal information"));
    // Nobody is signed in at this point, so the documents must load without a session.
    EXPECT_FALSE(service.lastRequest("GET", "/legal/current")->hasHeader("Authorization"));

    // Its guide button opens the guide for every role, without tracking.
    legal->findChild<QPushButton*>(QStringLiteral("legal-open-guide"))->click();
    ASSERT_EQ(navigator->depth(), 3u);
    auto* guide = qobject_cast<UserGuidePage*>(top());
    ASSERT_NE(guide, nullptr);
    EXPECT_EQ(guide->controller().selectedRole(), QStringLiteral("all"));
    EXPECT_FALSE(guide->controller().trackReading());

    // Back to sign-in; the bundle is kept and opens at once the next time.
    navigator->pop();
    legal->findChild<QPushButton*>(QStringLiteral("legal-back"))->click();
    ASSERT_EQ(navigator->depth(), 1u);
    link("legal")->click();
    // Read straight after the click with no wait: a page that had to load again would still leave
    // the depth at 1 here.
    EXPECT_EQ(navigator->depth(), 2u);
    EXPECT_EQ(service.requestCount("GET", "/legal/current"), 1);
}

TEST_F(SignInLegalLink, AFailedLoadShowsItsTextOnTheSignInPage) {
    // The service's own text, "Mantenimiento", must not reach the user, and the check below
    // expects the page's general message in its place.
    service.script("GET", "/legal/current?language=es", FakeReply::error(500, QStringLiteral("Mantenimiento")));
    link("legal")->click();
    auto* failure = page->findChild<QLabel*>(QStringLiteral("legal-failure"));
    // The label exists before anything fails, and only its visibility changes, so the wait looks
    // at that and not at whether it can be found.
    ASSERT_TRUE(spinUntil([&] { return failure->isVisible(); }));
    EXPECT_EQ(failure->text(), QStringLiteral("No se pudo cargar la documentación legal. Vuelve a intentarlo."));
    EXPECT_EQ(navigator->depth(), 1u);
    EXPECT_TRUE(link("legal")->isEnabled());

    // A reply in another language than asked for is a failure too.
    service.script("GET", "/legal/current?language=es",
                   FakeReply::json(Json{{"language", "en"}, {"bundle_hash", "h"}, {"content", Json::object()}}));
    link("legal")->click();
    // The label may still be visible from the first failure, so visibility alone could end the
    // wait too early. The second request has to be counted as well.
    ASSERT_TRUE(spinUntil([&] { return service.requestCount("GET", "/legal/current") == 2 && failure->isVisible(); }));
    EXPECT_EQ(navigator->depth(), 1u);

    // The next try that works opens the page.
    link("legal")->click();
    // No reply is scripted for the third click, so the fake service answers with its own
    // documents. The refused English bundle must not have been kept either.
    ASSERT_TRUE(spinUntil([&] { return navigator->depth() == 2; }));
    EXPECT_FALSE(failure->isVisible());
}

TEST_F(SignInLegalLink, AHeldBundleFollowsALanguageChange) {
    link("legal")->click();
    ASSERT_TRUE(spinUntil([&] { return navigator->depth() == 2; }));
    navigator->pop();
    ASSERT_TRUE(page->controller().legal().bundle().has_value());
    // Changed elsewhere (the root's language menu): the documents follow.
    UiStrings::setCurrentLanguage(QStringLiteral("en"));
    // This wait works because the Spanish bundle is dropped as soon as the language changes. If it
    // were held until the new one arrived, the wait would end at once and the next check would
    // read "es".
    ASSERT_TRUE(spinUntil([&] { return page->controller().legal().bundle().has_value(); }));
    EXPECT_EQ(legal::language(*page->controller().legal().bundle()), QStringLiteral("en"));
    EXPECT_EQ(service.lastRequest("GET", "/legal/current")->queryValue("language"), QStringLiteral("en"));
}

TEST_F(SignInLegalLink, TheGuideLinkOpensTheGuideForEveryRole) {
    // The guide needs no load, so it opens within the click and the depth is read at once.
    link("user-guide")->click();
    ASSERT_EQ(navigator->depth(), 2u);
    auto* guide = qobject_cast<UserGuidePage*>(top());
    ASSERT_NE(guide, nullptr);
    EXPECT_EQ(guide->controller().selectedRole(), QStringLiteral("all"));
    EXPECT_FALSE(guide->controller().trackReading());
}

}  // namespace
