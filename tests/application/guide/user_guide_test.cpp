// The user guide page: the accent-blind search, the role filter, the
// guide delivered with the program and the service's current one, the
// reading confirmation end to end against the fake service, and the 12 s
// limit of its calls on a manual clock.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QToolButton>

#include "application/guide/user_guide.h"
#include "application/guide/user_guide_page.h"
#include "platform/async/launch.h"
#include "platform/ui/wrap_anywhere_label.h"
#include "tests/application/root/root_test_support.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// A braced list given for roles or aliases becomes a JSON array. The aliases key is left out
// unless given, so most entries also test reading without it. Every entry has the same button,
// which lets one query match them all.
Json entry(const char* id, const char* title, const char* body, Json roles, Json aliases = nullptr) {
    Json e{{"id", id}, {"title", title}, {"body", body}, {"buttons", Json::array({"Botón"})}, {"roles", roles}};
    if (!aliases.is_null()) e["aliases"] = aliases;
    return e;
}

// A small guide with Spanish and English entries and no Polish ones.
Json testAsset() {
    // The roles are spread so that each filter gives a different set: a driver sees day and
    // password, a dispatcher fleet and password, a contractor password and join.
    const Json spanish = Json::array({
        {{"title", "Jornada"},
         {"entries", Json::array({
                         entry("day", "Iniciar jornada", "Empieza el día con el GPS del camión.", {"driver"}),
                         entry("fleet", "Seguir la flota", "El mapa muestra los camiones.", {"owner", "dispatcher"}),
                     })}},
        {{"title", "Cuenta"},
         {"entries", Json::array({
                         entry("password", "Contraseña olvidada", "Pide una nueva a tráfico.", {"all"}, {"reset"}),
                         entry("join", "Unirse como autónomo", "Usa el código de invitación.", {"contractor"}),
                     })}},
    });
    const Json english = Json::array({{{"title", "Account"},
                                       {"entries", Json::array({entry("password", "Forgotten password",
                                                                      "Ask dispatch for a new one.", {"all"})})}}});
    return Json{{"version", "1.0"},
                {"guide_hash", "asset-hash"},
                {"languages", {{"es", {{"sections", spanish}}}, {"en", {{"sections", english}}}}}};
}

// Puts a guide file in place of the shipped one for as long as the object lives. Create it before
// opening the page, which reads the guide from this path.
class GuideAsset {
public:
    explicit GuideAsset(const Json& content) {
        path = dir.filePath(QStringLiteral("user_guide.json"));
        QFile file(path);
        // The file object closes, and so writes out its buffer, when the constructor returns. The
        // guide must not be read before then.
        if (file.open(QIODevice::WriteOnly)) file.write(QByteArray::fromStdString(content.dump()));
        guide::setAssetPathForTesting(path);
    }
    // The path is reset in the destructor body, which runs before the members go, so it never
    // points into a temporary directory that has been removed.
    ~GuideAsset() { guide::setAssetPathForTesting(QString()); }
    QTemporaryDir dir;
    QString path;
};

TEST(GuideSearch, FoldsCaseAndTheAccentsOfTheGuidesLanguages) {
    // Folding works on a fixed list of letters, not on accents in general: in "Łódź" the Ł and ó
    // become l and o, but ź stays, giving "lodź".
    const std::pair<const char*, const char*> cases[] = {
        {"Camión", "camion"},
        {"ÁÀÂÄĂÃÅ éèêë íìîï óòôöõ úùûü", "aaaaaaa eeee iiii ooooo uuuu"},
        {"Șofer şofer Țară ţară", "sofer sofer tara tara"},
        {"Façade Niño Łódź", "facade nino lodź"},
        // Letters outside the list keep their accents; Cyrillic is only lower-cased.
        {"Zażółć ШОФЬОР", "zażolć шофьор"},
        // Beside and among the folded letters, others stay as they are.
        {"ß ÿ ȝ 漢", "ß ÿ ȝ 漢"},
    };
    for (const auto& [text, folded] : cases) {
        EXPECT_EQ(guide::guideSearch(QString::fromUtf8(text)), QString::fromUtf8(folded)) << text;
    }
}

TEST(GuideEntries, RoleAndQueryChooseTheVisibleEntries) {
    const std::vector<guide::Section> sections = guide::sections(guide::assetGuide(testAsset(), "es"));
    // Flattens the visible sections into entry ids, so a case checks both which entries pass and
    // their order across sections.
    const auto ids = [&](const QString& role, const QString& query) {
        QStringList out;
        for (const guide::Section& section : guide::visibleSections(sections, role, query)) {
            for (const guide::Entry& e : section.entries) out << e.id;
        }
        return out;
    };
    // Every word of the query must be found, but each may be in a different field: "camion
    // iniciar" finds one word in the body of day and the other in its title. Buttons and aliases
    // count too, as "botón" and "RESET" show. The role still applies: "flota" matches fleet, which
    // a driver does not see.
    const struct {
        const char* role;
        const char* query;
        QStringList expected;
    } cases[] = {
        {"all", "", {"day", "fleet", "password", "join"}},
        {"driver", "", {"day", "password"}},
        {"dispatcher", "", {"fleet", "password"}},
        {"contractor", "", {"password", "join"}},
        // Two words in capitals, with accents and extra blanks: one in the
        // body in lower case, the other in the title without its accent.
        {"all", "  GPS \t  JORNÁDA  ", {"day"}},
        {"all", "camion iniciar", {"day"}},
        {"all", "botón", {"day", "fleet", "password", "join"}},
        {"all", "RESET", {"password"}},
        {"driver", "flota", {}},
        {"all", "inexistente", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ids(QString::fromLatin1(c.role), QString::fromUtf8(c.query)), c.expected)
            << c.role << " / " << c.query;
    }
    // A section shows only when one of its entries does.
    EXPECT_EQ(guide::visibleSections(sections, "contractor", "").front().title, QStringLiteral("Cuenta"));
}

TEST(GuideEntries, MissingListsAreReadSafely) {
    // Holds a section without entries, an entry with a numeric id and no buttons or roles, a
    // string where an entry belongs and a string where a section belongs.
    const Json odd{
        {"sections",
         Json::array({Json{{"title", "Sin entradas"}},
                      Json{{"title", "Rara"},
                           {"entries", Json::array({Json{{"id", 7}, {"title", "Sin roles"}}, "no es un objeto"})}},
                      "tampoco"})}};
    const std::vector<guide::Section> sections = guide::sections(odd);
    // The section without entries is kept with an empty list, while the string is dropped, which
    // leaves two. It is an ASSERT because the lines below index into the vector.
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_TRUE(sections[0].entries.empty());
    ASSERT_EQ(sections[1].entries.size(), 1u);
    EXPECT_EQ(sections[1].entries[0].id, QStringLiteral("7"));
    EXPECT_TRUE(sections[1].entries[0].buttons.isEmpty());
    // An entry without roles is there for every role.
    EXPECT_EQ(guide::visibleSections(sections, "driver", "").size(), 1u);
}

TEST(GuideReading, ReadAtIsShownInLocalTime) {
    // The tests run in Europe/Madrid.
    EXPECT_EQ(guide::readAtText(Json{{"read_at", "2026-03-01T08:15:30Z"}}), QStringLiteral("2026-03-01 09:15:30"));
    EXPECT_EQ(guide::readAtText(Json{{"read_at", "no es una fecha"}}), QStringLiteral("—"));
    EXPECT_EQ(guide::readAtText(Json::object()), QStringLiteral("—"));
}

// Owns the API object and the page under test, on top of the fake service. The API is declared
// before the page because the page is built on a reference to it and has to be destroyed first.
class GuidePage : public ::testing::Test, public ServiceFixture {
protected:
    void TearDown() override {
        page.reset();
        // The language is shared by the whole process, so a test that changes it would otherwise
        // affect the tests after it.
        UiStrings::setCurrentLanguage(QStringLiteral("es"));
    }
    // Builds and shows the page. With signedIn the saved session is restored first, because the
    // page gets the API at construction and may ask the service from then on. A test that needs
    // scripted replies must set them before calling this.
    UserGuidePage& open(const QString& role, bool signedIn, TimerSource& timers = systemTimers()) {
        api = makeApi();
        if (signedIn) {
            saveSession(QStringLiteral("m-drv1"));
            runTask(api->restore());
        }
        page = std::make_unique<UserGuidePage>(*api, role, signedIn, nullptr, timers);
        // The size is fixed because it decides how many entries fit on a screen, which the
        // long-guide test depends on.
        page->resize(900, 900);
        page->show();
        return *page;
    }
    // Gives back the result of the spin, so wrap the call in ASSERT_TRUE; otherwise a load that
    // never ends goes unnoticed.
    bool loaded() {
        return spinUntil([&] { return !page->controller().loading() && !page->controller().firstLoad(); });
    }
    QStringList shownEntries() const {
        // Cards added to a shown page appear with the next turn of the loop.
        QCoreApplication::processEvents();
        QStringList out;
        for (QWidget* card : page->findChildren<QWidget*>(QStringLiteral("guide-entry"))) {
            // isVisibleTo the page asks whether the card or a parent below the page is hidden, and
            // does not depend on the window being on screen. Ids come in object-tree order; use
            // laidOutItems where the page's own order matters.
            if (card->isVisibleTo(page.get())) out << card->property("entryId").toString();
        }
        return out;
    }
    // The section titles and entry cards the page lays out, in its order,
    // after `turns` turns of the event loop.
    QList<QWidget*> laidOutItems(int turns = 1) const {
        for (int turn = 0; turn < turns; ++turn) QCoreApplication::processEvents();
        QList<QWidget*> out;
        QLayout* entries = page->findChild<QWidget*>(QStringLiteral("guide-entries"))->layout();
        for (int i = 0; i < entries->count(); ++i) {
            // A layout item that holds no widget gives null here and is skipped.
            QWidget* shown = entries->itemAt(i)->widget();
            if (shown && shown->isVisibleTo(page.get())) out << shown;
        }
        return out;
    }
    QString checkedChip() const {
        for (auto* chip : page->findChildren<QPushButton*>(QStringLiteral("guide-chip"))) {
            if (chip->isChecked()) return chip->text();
        }
        return {};
    }
    // Returns the first label of that name, or null if there is none, so check the result where
    // the label may not exist.
    QLabel* label(const char* name) const { return page->findChild<QLabel*>(QString::fromLatin1(name)); }

    std::shared_ptr<KorvelanApi> api;
    std::unique_ptr<UserGuidePage> page;
};

TEST_F(GuidePage, OpeningForADriverSelectsTheDriverChipAndFilters) {
    GuideAsset asset(testAsset());
    open(QStringLiteral("driver"), false);
    ASSERT_TRUE(loaded());
    EXPECT_EQ(checkedChip(), QStringLiteral("Conductor"));
    EXPECT_EQ(shownEntries(), (QStringList{"day", "password"}));
    // Without a session the service is not asked; the shipped guide stays.
    EXPECT_EQ(service.requestCount("GET", "/help/user-guide"), 0);
    EXPECT_EQ(label("guide-version")->text(), QStringLiteral("Versión de la guía: 1.0"));
    EXPECT_EQ(label("guide-reading-line")->text(), QStringLiteral("Inicia sesión para registrar tu lectura."));
    EXPECT_TRUE(label("guide-offline-note")->isVisible());
    EXPECT_FALSE(page->findChild<QCheckBox*>()->isVisible());

    // Another chip, another filter.
    for (auto* chip : page->findChildren<QPushButton*>(QStringLiteral("guide-chip"))) {
        // Chips are found by their role property because their text depends on the language.
        if (chip->property("role") == QStringLiteral("all")) chip->click();
    }
    EXPECT_EQ(page->controller().selectedRole(), QStringLiteral("all"));
    EXPECT_EQ(shownEntries().size(), 4);
}

TEST_F(GuidePage, AnUnknownRoleOpensWithAllRoles) {
    GuideAsset asset(testAsset());
    // This role has no chip. The selection is checked without waiting for the load, so it must
    // already be made when the page is constructed.
    open(QStringLiteral("mechanic"), false);
    EXPECT_EQ(page->controller().selectedRole(), QStringLiteral("all"));
    EXPECT_EQ(checkedChip(), QStringLiteral("Todos los roles"));
}

TEST_F(GuidePage, SearchingOpensTheRowsAndANoMatchShowsTheNoResultsCard) {
    GuideAsset asset(testAsset());
    open(QStringLiteral("all"), false);
    ASSERT_TRUE(loaded());
    // False means either a closed row or no visible card with that id; true is possible only for
    // an open row.
    const auto bodyShown = [&](const char* id) {
        QCoreApplication::processEvents();
        for (QWidget* card : page->findChildren<QWidget*>(QStringLiteral("guide-entry"))) {
            if (card->property("entryId") == QLatin1String(id) && card->isVisibleTo(page.get())) {
                return card->findChild<QLabel*>(QStringLiteral("guide-entry-body"))->isVisibleTo(page.get());
            }
        }
        return false;
    };
    EXPECT_FALSE(bodyShown("day")) << "rows start closed without a query";
    page->searchField()->setText(QString::fromUtf8("  GPS   JORNÁDA "));
    // Widgets given to deleteLater stay in the tree until their deferred-delete event is handled,
    // and findChildren would still return them. Sending the events now removes cards that have
    // been replaced.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(shownEntries(), QStringList{"day"});
    EXPECT_TRUE(bodyShown("day")) << "rows start open while searching";

    page->searchField()->setText(QStringLiteral("inexistente"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(shownEntries().isEmpty());
    QLabel* none = label("guide-no-results");
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->text(), QStringLiteral("No hay resultados. Prueba otro botón o selecciona Todos los roles."));
}

TEST_F(GuidePage, CardsKeptBetweenChipsShowInTheGuidesOrderWithTheLoadedTexts) {
    // The cards are kept between presses: they must still show in the
    // guide's order, open only while searching, and read as the guide last
    // loaded does.
    GuideAsset asset(testAsset());
    // The service's reply has sections, version and hash at the top level, without the languages
    // level of the asset, so the Spanish part is copied and the other two keys are added to it.
    Json renamed = testAsset()["languages"]["es"];
    renamed["sections"][0]["entries"][0]["title"] = "Empezar el día";
    renamed["version"] = "2.0";
    renamed["guide_hash"] = "service-hash";
    service.script("GET", "/help/user-guide?language=es", FakeReply::json(renamed));
    open(QStringLiteral("driver"), true);
    ASSERT_TRUE(loaded());
    // Turns the laid-out page into strings, such as "Jornada" for a section title and "day:Empezar
    // el día (open)" for a card whose body shows, so that order, texts and open state are compared
    // together.
    const auto laidOut = [&] {
        QStringList out;
        for (QWidget* shown : laidOutItems()) {
            const QString id = shown->property("entryId").toString();
            if (id.isEmpty()) {
                // Anything without an entryId is taken to be a section title, and the cast relies
                // on that being a label.
                out << static_cast<QLabel*>(shown)->text();
                continue;
            }
            const bool open = shown->findChild<QLabel*>(QStringLiteral("guide-entry-body"))->isVisibleTo(page.get());
            out << id + QLatin1Char(':') + shown->findChild<QLabel*>(QStringLiteral("guide-entry-title"))->text() +
                       (open ? QStringLiteral(" (open)") : QString());
        }
        return out;
    };
    const auto press = [&](const char* role) {
        for (auto* chip : page->findChildren<QPushButton*>(QStringLiteral("guide-chip"))) {
            if (chip->property("role") == QLatin1String(role)) chip->click();
        }
        return laidOut();
    };
    // The title comes from the service's reply; the asset still says "Iniciar jornada".
    const QStringList driver{"Jornada", "day:Empezar el día", "Cuenta", "password:Contraseña olvidada"};
    EXPECT_EQ(laidOut(), driver);
    EXPECT_EQ(press("contractor"),
              (QStringList{"Cuenta", "password:Contraseña olvidada", "join:Unirse como autónomo"}));
    // Fleet is first needed here, after day, password and join have been shown, yet it has to
    // appear between day and password. Adding new cards at the end would fail.
    EXPECT_EQ(press("all"), (QStringList{"Jornada", "day:Empezar el día", "fleet:Seguir la flota", "Cuenta",
                                         "password:Contraseña olvidada", "join:Unirse como autónomo"}));
    page->searchField()->setText(QStringLiteral("gps"));
    EXPECT_EQ(laidOut(), (QStringList{"Jornada", "day:Empezar el día (open)"}));
    page->searchField()->clear();
    // The same list as at the start: clearing the query has closed the row that the search opened.
    EXPECT_EQ(press("driver"), driver);

    // The guide loaded again with another title: the card reads it.
    renamed["sections"][0]["entries"][0]["title"] = "Abrir la jornada";
    service.script("GET", "/help/user-guide?language=es", FakeReply::json(renamed));
    page->findChild<QToolButton*>(QStringLiteral("guide-refresh"))->click();
    ASSERT_TRUE(spinUntil([&] { return laidOut().contains(QStringLiteral("day:Abrir la jornada")); }));
    EXPECT_EQ(laidOut(), (QStringList{"Jornada", "day:Abrir la jornada", "Cuenta", "password:Contraseña olvidada"}));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    int dayCards = 0;
    // Hidden cards are counted as well, so an outdated card that was merely hidden instead of
    // deleted makes the sum 2.
    for (QWidget* card : page->findChildren<QWidget*>(QStringLiteral("guide-entry")))
        dayCards += card->property("entryId") == QLatin1String("day");
    EXPECT_EQ(dayCards, 1) << "the card of the earlier text is gone";
}

TEST_F(GuidePage, AGuideWithAnUnbrokenWordWrapsItAnywhereOnEveryChip) {
    // Each chip builds the entries again: a label that only breaks at words
    // would measure the word anew every time, for a minute.
    const std::string word(50'000, 'W');
    Json longEntry = entry("day", word.c_str(), word.c_str(), {"all"});
    longEntry["buttons"] = Json::array({word});
    const Json sections = Json::array({{{"title", word}, {"entries", Json::array({longEntry})}}});
    GuideAsset asset(
        Json{{"version", word}, {"guide_hash", "long-hash"}, {"languages", {{"es", {{"sections", sections}}}}}});
    open(QStringLiteral("all"), false);
    ASSERT_TRUE(loaded());
    for (auto* chip : page->findChildren<QPushButton*>(QStringLiteral("guide-chip"))) {
        // The entry is open to all roles, so each chip shows it and the checks below apply to
        // every one.
        chip->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (const char* name :
             {"guide-section-title", "guide-entry-title", "guide-entry-buttons", "guide-entry-body", "guide-version"}) {
            QLabel* shown = label(name);
            ASSERT_NE(shown, nullptr) << name;
            // The class is checked rather than the look, since an ordinary label could pass by
            // being cut off at the page's edge.
            EXPECT_NE(dynamic_cast<WrapAnywhereLabel*>(shown), nullptr) << name;
        }
        // Every label holds no more than a label shows, the closed row's
        // body too, which is never measured until it opens.
        for (QLabel* held : page->findChildren<QLabel*>()) {
            EXPECT_LE(held->text().size(), WrapAnywhereLabel::kMostShownCharacters + 1)
                << held->objectName().toStdString();
        }
        const auto* toggle = page->findChild<QToolButton*>(QStringLiteral("guide-entry-toggle"));
        ASSERT_NE(toggle, nullptr);
        // The accessible name is separate from any label's text, so the loop above does not cover
        // it.
        EXPECT_LE(toggle->accessibleName().size(), WrapAnywhereLabel::kMostShownCharacters + 1);
    }
    // The word must not widen the page: the preferred width stays near the 900 pixels it was
    // opened with.
    EXPECT_LE(page->sizeHint().width(), 1000);
}

TEST_F(GuidePage, ALongGuideLaysOutTheEntriesOfAScreenAndTheRestAsItIsScrolled) {
    QStringList ids;
    Json spanish = Json::array();
    for (int s = 0; s < 6; ++s) {
        Json entries = Json::array();
        for (int e = 0; e < 10; ++e) {
            // Ids run through all sections without a gap: section 3, entry 7 becomes e37. That
            // makes the 60 ids one list to compare prefixes with.
            const std::string id = "e" + std::to_string(s * 10 + e);
            entries.push_back(entry(id.c_str(), ("Tarea " + id).c_str(), "Cómo hacerlo.", {"all"}));
            ids << QString::fromStdString(id);
        }
        spanish.push_back({{"title", "Sección " + std::to_string(s)}, {"entries", entries}});
    }
    GuideAsset asset(
        Json{{"version", "1"}, {"guide_hash", "long-guide"}, {"languages", {{"es", {{"sections", spanish}}}}}});
    open(QStringLiteral("all"), false);
    ASSERT_TRUE(loaded());
    // The entries and section titles laid out, in the page's order.
    const auto laidOut = [&](QStringList* titles = nullptr) {
        QStringList out;
        // Twenty turns give the page time to add entries in several steps before it is read.
        for (QWidget* shown : laidOutItems(20)) {
            const QString id = shown->property("entryId").toString();
            if (!id.isEmpty()) {
                out << id;
            } else if (titles) {
                *titles << static_cast<QLabel*>(shown)->text() + QLatin1Char('@') + QString::number(out.size());
            }
        }
        return out;
    };
    QScrollBar* bar = page->findChild<QScrollArea*>(QStringLiteral("guide-scroll"))->verticalScrollBar();
    const QStringList first = laidOut();
    EXPECT_LT(first.size(), ids.size()) << "only what the page can show is laid out";
    // Whatever the number laid out, it must be the start of the guide, with nothing skipped.
    EXPECT_EQ(first, ids.mid(0, first.size()));
    EXPECT_GT(bar->maximum(), 0) << "the laid-out entries fill the page";

    // Each pass lets the page settle and then scrolls to the end. The count of passes is capped at
    // the 60 entries, so a page that stops growing fails the check below instead of looping
    // forever.
    for (int scrolled = 0; scrolled < ids.size() && laidOut().size() < ids.size(); ++scrolled) {
        // The maximum is read again in each pass because it grows with the entries laid out.
        bar->setValue(bar->maximum());
    }
    QStringList titles;
    EXPECT_EQ(laidOut(&titles), ids);
    EXPECT_EQ(titles, (QStringList{"Sección 0@0", "Sección 1@10", "Sección 2@20", "Sección 3@30", "Sección 4@40",
                                   "Sección 5@50"}));

    // Another chip starts again from the top, with the cards already made.
    for (auto* chip : page->findChildren<QPushButton*>(QStringLiteral("guide-chip"))) {
        if (chip->property("role") == QLatin1String("driver")) chip->click();
    }
    const QStringList again = laidOut();
    EXPECT_EQ(again, ids.mid(0, again.size()));
    // Still one card per entry after the chip change: a rebuild would have left more, as the old
    // ones are not flushed here.
    EXPECT_EQ(page->findChildren<QWidget*>(QStringLiteral("guide-entry")).size(), ids.size());
}

TEST_F(GuidePage, WithoutAnEntryForTheLanguageTheSpanishOneIsShown) {
    GuideAsset asset(testAsset());
    // Set before the page opens, so the first load already looks for Polish. TearDown sets it
    // back.
    UiStrings::setCurrentLanguage(QStringLiteral("pl"));
    open(QStringLiteral("all"), false);
    ASSERT_TRUE(loaded());
    // Only the text falls back to Spanish; the controller goes on reporting the chosen language.
    EXPECT_EQ(page->controller().language(), QStringLiteral("pl"));
    EXPECT_EQ(shownEntries().size(), 4);
    EXPECT_EQ(label("guide-section-title")->text(), QStringLiteral("Jornada"));
}

TEST_F(GuidePage, NoAssetAndNoServiceShowTheFailureAndRefreshTriesAgain) {
    GuideAsset asset(Json::object());
    // The first GuideAsset only provides the directory here. The path is moved to a file that does
    // not exist in it, so reading the guide fails.
    guide::setAssetPathForTesting(asset.dir.filePath(QStringLiteral("missing.json")));
    open(QStringLiteral("all"), false);
    ASSERT_TRUE(loaded());
    EXPECT_FALSE(page->controller().guide().has_value());
    EXPECT_TRUE(label("guide-message")->isVisible());
    EXPECT_EQ(label("guide-message")->text(), QStringLiteral("No se pudo cargar la guía. Inténtalo de nuevo."));
    auto* refresh = page->findChild<QToolButton*>(QStringLiteral("guide-refresh"));
    EXPECT_TRUE(refresh->isEnabled());

    // The asset is back (a failed read is not remembered).
    GuideAsset fixed(testAsset());
    refresh->click();
    // Waits for the guide and for the end of loading together, since the message is checked right
    // after.
    ASSERT_TRUE(spinUntil([&] { return page->controller().guide().has_value() && !page->controller().loading(); }));
    EXPECT_FALSE(label("guide-message")->isVisible());
}

// Uses the shipped guide, with no GuideAsset, and a signed-in driver. The steps depend on each
// other: load, tick, confirm while the reply is held, then a new version of the guide.
TEST_F(GuidePage, ConfirmingTheReadingEndToEnd) {
    open(QStringLiteral("driver"), true);
    ASSERT_TRUE(loaded());
    const auto& c = page->controller();
    ASSERT_TRUE(c.fromService());
    EXPECT_EQ(service.lastRequest("GET", "/help/user-guide")->queryValue("language"), QStringLiteral("es"));
    EXPECT_EQ(service.requestCount("GET", "/help/user-guide/reading"), 1);
    EXPECT_FALSE(label("guide-offline-note")->isVisible());
    auto* box = page->findChild<QCheckBox*>(QStringLiteral("guide-read-box"));
    auto* confirm = page->findChild<QPushButton*>(QStringLiteral("guide-confirm"));
    ASSERT_TRUE(box->isVisible());
    EXPECT_FALSE(confirm->isEnabled()) << "not before the box is ticked";
    box->click();
    EXPECT_TRUE(confirm->isEnabled());

    // Holding the reply keeps the page in its saving state long enough to check the button's text
    // and the disabled controls.
    service.script("POST", "/help/user-guide/reading", FakeReply::stall());
    confirm->click();
    ASSERT_TRUE(service.waitForStalled(1));
    EXPECT_EQ(confirm->text(), QStringLiteral("Guardando…"));
    EXPECT_FALSE(box->isEnabled());
    EXPECT_FALSE(page->findChild<QToolButton*>(QStringLiteral("guide-refresh"))->isEnabled());
    service.releaseStalled();
    ASSERT_TRUE(spinUntil([&] { return !c.saving(); }));
    // The recorded request shows that the confirmation names the language and the hash of the
    // guide, so the service can tell which text was read.
    const RecordedRequest* sent = service.lastRequest("POST", "/help/user-guide/reading");
    EXPECT_EQ(sent->json->at("confirmed"), true);
    EXPECT_EQ(sent->json->at("language"), "es");
    EXPECT_EQ(sent->json->at("guide_hash"), guide::asset().at("guide_hash"));
    EXPECT_TRUE(c.readingConfirmed());
    // Only the start is compared, because the rest depends on when the test runs.
    EXPECT_TRUE(label("guide-reading-line")->text().startsWith(QStringLiteral("Lectura registrada el 20")));
    EXPECT_FALSE(box->isVisible());

    // A new version of the guide offers the checkbox again.
    service.addSessionRoute(
        "GET", "/help/user-guide", [](const RecordedRequest&, const RouteCaptures&, const QString&) {
            return FakeReply::json(
                Json{{"version", "2099.1"}, {"guide_hash", "new-hash"}, {"sections", Json::array()}});
        });
    page->findChild<QToolButton*>(QStringLiteral("guide-refresh"))->click();
    ASSERT_TRUE(loaded());
    ASSERT_TRUE(spinUntil([&] { return !c.loading(); }));
    EXPECT_FALSE(c.readingConfirmed()) << "the record belongs to the earlier version";
    EXPECT_TRUE(box->isVisible());
    // The tick from the earlier confirmation must not carry over, or the new version could be
    // confirmed without ticking again.
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(label("guide-version")->text(), QStringLiteral("Versión de la guía: 2099.1"));
}

TEST_F(GuidePage, ARefusedConfirmationKeepsTheBoxTicked) {
    open(QStringLiteral("driver"), true);
    ASSERT_TRUE(loaded());
    page->findChild<QCheckBox*>(QStringLiteral("guide-read-box"))->click();
    // The first case is a refusal whose own text is shown. The second is a success reply whose
    // hash is not this guide's; it must not count as a confirmation and gets the general failure
    // text.
    const struct {
        FakeReply reply;
        const char* message;
    } cases[] = {
        {FakeReply::error(409, QStringLiteral("La guía ha cambiado. Actualiza la guía.")),
         "La guía ha cambiado. Actualiza la guía."},
        // A reply that does not confirm this guide counts as a failure.
        {FakeReply::json(Json{{"confirmed", true}, {"guide_hash", "otra"}}),
         "Operación no completada. Vuelve a intentarlo."},
    };
    for (const auto& c : cases) {
        service.script("POST", "/help/user-guide/reading", c.reply);
        page->findChild<QPushButton*>(QStringLiteral("guide-confirm"))->click();
        ASSERT_TRUE(spinUntil([&] { return !page->controller().saving() && page->controller().message(); }));
        EXPECT_EQ(label("guide-reading-message")->text(), QString::fromUtf8(c.message));
        // The tick also matters to the loop itself: the second round presses the button without
        // ticking the box again.
        EXPECT_TRUE(page->findChild<QCheckBox*>(QStringLiteral("guide-read-box"))->isChecked());
        EXPECT_FALSE(page->controller().readingConfirmed());
    }
}

TEST_F(GuidePage, AReadingRecordOfAnotherVersionIsIgnored) {
    // The hash matches the guide but the version does not, which shows that a matching hash alone
    // is not enough for a record to count.
    service.addSessionRoute("GET", "/help/user-guide/reading",
                            [](const RecordedRequest&, const RouteCaptures&, const QString&) {
                                return FakeReply::json(Json{{"confirmed", true},
                                                            {"guide_hash", guide::asset().at("guide_hash")},
                                                            {"version", "1999.1"},
                                                            {"read_at", "2026-01-01T10:00:00Z"}});
                            });
    open(QStringLiteral("driver"), true);
    ASSERT_TRUE(loaded());
    EXPECT_FALSE(page->controller().readingRecord().has_value());
    EXPECT_TRUE(page->findChild<QCheckBox*>(QStringLiteral("guide-read-box"))->isVisible());
}

TEST_F(GuidePage, AServiceSlowerThanTwelveSecondsLeavesTheShippedGuideOffline) {
    GuideAsset asset(testAsset());
    ManualClock clock;
    // Only the guide call is held, so the load stays open until the clock reaches the limit.
    service.script("GET", "/help/user-guide?language=es", FakeReply::stall());
    open(QStringLiteral("all"), true, clock);
    ASSERT_TRUE(service.waitForStalled(1));
    EXPECT_TRUE(page->controller().loading());
    EXPECT_EQ(shownEntries().size(), 4) << "the shipped guide shows while the service is asked";
    EXPECT_FALSE(page->findChild<QToolButton*>(QStringLiteral("guide-refresh"))->isEnabled());
    // Stops 1 ms short of the limit. The event turn after it gives a timeout that came too early
    // the chance to show before the flag is checked.
    clock.advance(UserGuideController::kCallLimit - std::chrono::milliseconds(1));
    QCoreApplication::processEvents();
    EXPECT_TRUE(page->controller().loading());
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(loaded());
    EXPECT_FALSE(page->controller().fromService());
    EXPECT_TRUE(label("guide-offline-note")->isVisible());
    EXPECT_EQ(guide::version(*page->controller().guide()), QStringLiteral("1.0"));
    EXPECT_FALSE(page->findChild<QPushButton*>(QStringLiteral("guide-confirm"))->isEnabled());
    // The late answer changes nothing. A read sent after it comes back
    // after it.
    service.releaseStalled();
    // Serves as a marker: once this later call has returned, the released answer has had its
    // chance to reach the page, so an unchanged version proves something.
    runTask(api->get(QStringLiteral("/me")));
    EXPECT_EQ(guide::version(*page->controller().guide()), QStringLiteral("1.0"));
}

TEST_F(GuidePage, AnInvalidServiceGuideKeepsTheShippedOne) {
    GuideAsset asset(testAsset());
    // The sections value is a number instead of a list. The reply is dropped as a whole, so its
    // version is not mixed with the shipped sections.
    service.script("GET", "/help/user-guide?language=es", FakeReply::json(Json{{"version", "9"}, {"sections", 3}}));
    open(QStringLiteral("all"), true);
    ASSERT_TRUE(loaded());
    EXPECT_FALSE(page->controller().fromService());
    EXPECT_EQ(guide::hash(*page->controller().guide()), QStringLiteral("asset-hash"));
}

TEST_F(GuidePage, ClosingThePageDuringALoadLeavesNothingBehind) {
    std::vector<std::string> failures;
    // The handler is process-wide and writes to a local vector, so it must be replaced before this
    // test returns; the last line does that.
    setLaunchFailureHandler([&](const std::string& what) { failures.push_back(what); });
    service.script("GET", "/help/user-guide?language=es", FakeReply::stall());
    open(QStringLiteral("all"), true);
    ASSERT_TRUE(service.waitForStalled(1));
    // Destroys the page while its call is still waiting, so the reply released next arrives with
    // nobody left to take it.
    page.reset();
    service.releaseStalled();
    runTask(api->get(QStringLiteral("/me")));
    // Lets queued events run, so that a continuation wrongly touching the destroyed page would act
    // now, before the checks.
    drainEvents();
    EXPECT_TRUE(failures.empty()) << failures.front();
    // The reading is not asked for while the guide call is held, and a load that went on after the
    // page closed would show up here as a request.
    EXPECT_EQ(service.requestCount("GET", "/help/user-guide/reading"), 0);
    setLaunchFailureHandler([](const std::string& what) { qWarning("background task failed: %s", what.c_str()); });
}

}  // namespace
