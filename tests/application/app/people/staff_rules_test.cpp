// The staff directory's rules without a screen: who manages whom, the menu
// by state and silence, the segment and search filter, the request bodies,
// the access text, and the absence badge.
#include <gtest/gtest.h>

#include <QApplication>

#include "application/app/people/create_worker_dialog.h"
#include "application/app/people/staff_directory.h"
#include "application/app/people/staff_rules.h"
#include "application/i18n/ui_strings.h"

using namespace korvelan;
using namespace korvelan::people;

namespace {

// A fixed instant stands in for the system clock, so a silence ending at 10:05 is still running
// and one ending at 09:55 is over whenever the suite runs. The parse result is dereferenced
// without a check, so the literal must stay readable.
const ServiceTime kNow = *parseServiceTime(u"2025-03-01T10:00:00Z");

// Builds a record in which only the role and the state vary. A null role leaves the key out
// instead of storing an empty value, which is how the rules meet a member without a role. The
// filter and edit cases depend on the fixed name, user name and plate.
Json person(const char* role, const char* state = "active") {
    Json record = {{"id", 7}, {"full_name", "Ana Ruiz"}, {"username", "ana"}, {"plate", "1234 ABC"}, {"state", state}};
    if (role) record["role"] = role;
    return record;
}

// Reduces a menu to its values in order, so one list comparison checks both which items are
// present and where they stand. Labels are left out and checked separately.
QStringList values(const std::vector<MemberMenuItem>& items) {
    QStringList out;
    for (const MemberMenuItem& item : items) out << item.value;
    return out;
}

}  // namespace

// The owner manages everybody except an owner, and a dispatcher manages just drivers and
// contractors. A member without a role is the uneven case: the owner may manage it and the
// dispatcher may not, although the directory filter lists it among the drivers.
TEST(StaffRules, WhoManagesWhom) {
    struct Case {
        const char* viewer;
        const char* member;  // nullptr: no role
        bool manages;
    };
    const Case cases[] = {
        {"owner", "owner", false},           {"owner", "dispatcher", true},  {"owner", "driver", true},
        {"owner", "contractor", true},       {"owner", nullptr, true},       {"dispatcher", "owner", false},
        {"dispatcher", "dispatcher", false}, {"dispatcher", "driver", true}, {"dispatcher", "contractor", true},
        {"dispatcher", nullptr, false},      {"driver", "driver", false},    {"contractor", "driver", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(manageable(QString::fromLatin1(c.viewer), person(c.member)), c.manages)
            << c.viewer << " / " << (c.member ? c.member : "(none)");
    }
}

// The menu is built from three inputs: whether the viewer manages the member, the member's state,
// and whether muted_until lies after the instant passed in. A member the viewer cannot manage gets
// an empty menu, not a shortened one.
TEST(StaffRules, TheMenuFollowsStateRoleAndSilence) {
    Json muted = person("driver");
    muted["muted_until"] = "2025-03-01T10:05:00Z";
    Json mutedOver = person("driver");
    mutedOver["muted_until"] = "2025-03-01T09:55:00Z";
    // Text that is not a time has to count as no silence: the menu is then the ordinary one,
    // without "unmute".
    Json unreadable = person("driver");
    unreadable["muted_until"] = "pronto";
    struct Case {
        const char* label;
        const char* viewer;
        Json member;
        QStringList items;
    };
    // The menu of an active member who is not silenced, from which the other rows depart. "urgent"
    // goes away in the blocked, paused and pending states, a blocked member has "unblock" where
    // "block" stood, and a running silence adds "unmute" between "mute20" and "remove". Both mute
    // lengths stay on offer while a silence runs.
    const QStringList active = {"edit", "urgent", "block", "mute15", "mute20", "remove"};
    const Case cases[] = {
        {"active driver", "dispatcher", person("driver"), active},
        {"active contractor", "dispatcher", person("contractor"), active},
        {"blocked", "owner", person("driver", "blocked"), {"edit", "unblock", "mute15", "mute20", "remove"}},
        {"paused", "owner", person("driver", "paused"), {"edit", "block", "mute15", "mute20", "remove"}},
        {"pending", "owner", person("contractor", "pending_review"), {"edit", "block", "mute15", "mute20", "remove"}},
        {"owner on a dispatcher", "owner", person("dispatcher"), active},
        {"muted", "dispatcher", muted, {"edit", "urgent", "block", "mute15", "mute20", "unmute", "remove"}},
        {"silence over", "dispatcher", mutedOver, active},
        {"silence unreadable", "dispatcher", unreadable, active},
        {"not manageable", "dispatcher", person("owner"), {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(values(memberMenu(QString::fromLatin1(c.viewer), c.member, kNow)), c.items) << c.label;
    }
    // A contractor is edited and removed as a driver; a dispatcher by name.
    const auto contractor = memberMenu(QStringLiteral("owner"), person("contractor"), kNow);
    // Editing comes first and removing last in each non-empty menu of the table, so front() and
    // back() reach the two labels that depend on the role.
    EXPECT_EQ(contractor.front().label, QStringLiteral("Editar conductor"));
    EXPECT_EQ(contractor.back().label, QStringLiteral("Eliminar conductor"));
    EXPECT_TRUE(contractor.back().danger);
    const auto dispatcher = memberMenu(QStringLiteral("owner"), person("dispatcher"), kNow);
    EXPECT_EQ(dispatcher.front().label, QStringLiteral("Editar jefe de tráfico"));
    EXPECT_EQ(dispatcher.back().label, QStringLiteral("Eliminar jefe de tráfico"));
}

// The filter first picks the segment, then looks for the trimmed search text, ignoring case, in
// the name, plate and user name joined by spaces. For the first member that text reads "Ana Ruiz
// 1234 ABC ana", which is why a search may run across the border between two fields.
TEST(StaffRules, TheFilterListsTheSegmentAndSearchesAcrossNamePlateAndUserName) {
    Json noPlate = person("driver");
    // The key is removed rather than emptied, so the filter has to cope with a field that is
    // absent.
    noPlate.erase("plate");
    noPlate["full_name"] = "Pavel Ivanov";
    noPlate["username"] = "pavel";
    Json noName = person(nullptr);
    noName.erase("full_name");
    noName["username"] = "sinnombre";
    // The expected rows are positions in this list, so its order matters: 0, 2 and 3 form the
    // drivers' segment, the last of them without a role, while 1 and 4 are the owner and the
    // dispatcher. Inserting a member in the middle shifts the numbers in the table.
    const std::vector<Json> members = {person("driver"), person("owner"), noPlate, noName, person("dispatcher")};
    struct Case {
        bool coordinators;
        const char* search;
        std::vector<int> rows;
    };
    const Case cases[] = {
        {false, "", {0, 2, 3}},
        {false, "   ", {0, 2, 3}},  // spaces only: the whole segment
        {true, "", {1, 4}},
        {false, "RUIZ 1234", {0}},     // the end of the name, a space, the start of the plate
        {false, "ivanov", {2}},        // no plate: the name still matches
        {false, "  sinnombre ", {3}},  // no role and no name: a driver found by user name
        {false, "abc ana", {0}},       // the end of the plate and the user name
        {false, "nadie", {}},
        {true, "ana", {1, 4}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(directoryRows(members, c.coordinators, QString::fromUtf8(c.search)), c.rows) << c.search;
    }
}

// The typed identity number is trimmed and compared with the stored one, and goes into the body
// only if they differ. " 12345678Z " trims to the stored value and is left out, while an emptied
// field differs from it and is sent as "", which keeps clearing the number distinct from leaving
// it alone.
TEST(StaffRules, TheEditSendsTheIdentityNumberOnlyWhenItChanged) {
    Json record = person("driver");
    record["identity_number"] = "12345678Z";
    record["telephone"] = "600";
    struct Case {
        const char* label;
        Json member;
        const char* identity;
        Json body;
    };
    // With no stored number the comparison is against empty text, so a field holding two blanks
    // counts as unchanged and adds no key.
    Json withoutNumber = record;
    withoutNumber.erase("identity_number");
    const Case cases[] = {
        {"untouched", record, "12345678Z", Json{{"full_name", "Ana Ruiz"}, {"telephone", "600"}}},
        {"blanks around", record, " 12345678Z ", Json{{"full_name", "Ana Ruiz"}, {"telephone", "600"}}},
        {"emptied", record, "", Json{{"full_name", "Ana Ruiz"}, {"telephone", "600"}, {"identity_number", ""}}},
        {"changed", record, "X1234567L",
         Json{{"full_name", "Ana Ruiz"}, {"telephone", "600"}, {"identity_number", "X1234567L"}}},
        {"none before, none now", withoutNumber, "  ", Json{{"full_name", "Ana Ruiz"}, {"telephone", "600"}}},
    };
    for (const Case& c : cases) {
        // The name and telephone carry outer blanks in each case, and the expected bodies hold
        // them trimmed. Unlike the identity number, both are sent even when nothing changed.
        EXPECT_EQ(memberEditBody(c.member, QStringLiteral(" Ana Ruiz "), QStringLiteral("600 "),
                                 QString::fromUtf8(c.identity)),
                  c.body)
            << c.label;
    }
    EXPECT_EQ(silenceMinutes(QStringLiteral("mute15")), 15);
    EXPECT_EQ(silenceMinutes(QStringLiteral("mute20")), 20);
    // Ending a silence yields zero minutes, the one value here that does not start a new one.
    EXPECT_EQ(silenceMinutes(QStringLiteral("unmute")), 0);
}

// Blanks around the user name, name, email and plate are cut, but the password keeps its own,
// since trimming would turn it into a different password. The plate is trimmed and raised to
// capitals with its inner space kept: "  9876 xyz " becomes "9876 XYZ".
TEST(WorkerCreation, TheBodyKeepsThePasswordAsTypedAndThePlateInCapitalsOrNull) {
    const Json body =
        workerCreationBody(QStringLiteral(" pedro "), QStringLiteral(" Pedro Gil "),
                           QStringLiteral(" pedro@demo.example "), QStringLiteral(" Clave 1a "),
                           QStringLiteral("  9876 xyz "), QStringLiteral("contractor"), QStringLiteral("ro"));
    EXPECT_EQ(body.dump(), Json({{"username", "pedro"},
                                 {"full_name", "Pedro Gil"},
                                 {"email", "pedro@demo.example"},
                                 {"password", " Clave 1a "},
                                 {"plate", "9876 XYZ"},
                                 {"role", "contractor"},
                                 {"preferred_language", "ro"}})
                               .dump());
    // A plate of blanks is empty once trimmed, so both inputs must end as null and not as an empty
    // string.
    for (const char* plate : {"", "   "}) {
        EXPECT_TRUE(
            workerCreationBody("u", "n", "e", "p", QString::fromLatin1(plate), "driver", "es")["plate"].is_null());
    }
}

TEST(WorkerCreation, TheAccessTextHasFourLinesWithATemporaryPasswordElseThree) {
    const QString withPassword = workerAccessText(QStringLiteral("https://korvelan.app"), QStringLiteral("DEMO"),
                                                  QStringLiteral(" pedro "), QStringLiteral(" Clave 1a "));
    // The password line shows two spaces after the colon: one joins label and value, the other is
    // the password's own first character. The user name, by contrast, has been trimmed.
    EXPECT_EQ(withPassword.split(QLatin1Char('\n')),
              QStringList({"Korvelan · https://korvelan.app", "Código de empresa: DEMO", "Usuario: pedro",
                           "Contraseña temporal:  Clave 1a "}));
    // std::nullopt is what drops the password line. An empty company code does not drop its line,
    // which stays with the label and the joining space.
    const QString without =
        workerAccessText(QStringLiteral("https://korvelan.app"), QString(), QStringLiteral("pedro"), std::nullopt);
    EXPECT_EQ(without.split(QLatin1Char('\n')),
              QStringList({"Korvelan · https://korvelan.app", "Código de empresa: ", "Usuario: pedro"}));
}

// A label and its value join as the language joins them: French sets a space
// before the colon.
TEST(WorkerCreation, TheAccessTextJoinsItsLabelsAsTheLanguageDoes) {
    // The language is shared state outside this test, so each text is built right after its
    // language is set.
    UiStrings::setCurrentLanguage(QStringLiteral("fr"));
    const QString french = workerAccessText(QStringLiteral("https://korvelan.app"), QStringLiteral("DEMO"),
                                            QStringLiteral("pedro"), QStringLiteral("Clave 1a"));
    UiStrings::setCurrentLanguage(QStringLiteral("en"));
    const QString english = workerAccessText(QStringLiteral("https://korvelan.app"), QStringLiteral("DEMO"),
                                             QStringLiteral("pedro"), std::nullopt);
    // Spanish is put back before the first comparison, because other tests in this program expect
    // Spanish labels.
    UiStrings::setCurrentLanguage(QStringLiteral("es"));
    EXPECT_EQ(french.split(QLatin1Char('\n')),
              QStringList({"Korvelan · https://korvelan.app", "Code entreprise : DEMO", "Identifiant : pedro",
                           "Mot de passe temporaire : Clave 1a"}));
    EXPECT_EQ(english.split(QLatin1Char('\n')),
              QStringList({"Korvelan · https://korvelan.app", "Company code: DEMO", "Username: pedro"}));
}

// Part days are cut, not rounded, so 2.7 shows as 2. A kind the badge does not know reads as a
// vacation, and a missing days_remaining counts as 0.
TEST(AbsenceBadge, KindAndWholeDays) {
    struct Case {
        Json absence;
        const char* kind;
        const char* days;
    };
    const Case cases[] = {
        {Json{{"kind", "medical"}, {"days_remaining", 2.7}}, "Baja médica", "Días restantes: 2"},
        {Json{{"kind", "day_off"}, {"days_remaining", 1}}, "Día libre", "Días restantes: 1"},
        {Json{{"kind", "vacation"}, {"days_remaining", 6}}, "De vacaciones", "Días restantes: 6"},
        {Json{{"kind", "otra"}}, "De vacaciones", "Días restantes: 0"},
    };
    for (const Case& c : cases) {
        DriverAbsenceBadge badge(c.absence);
        EXPECT_EQ(DriverAbsenceBadge::kindLabel(c.absence), QString::fromUtf8(c.kind));
        EXPECT_EQ(badge.daysText(), QString::fromUtf8(c.days));
        // The spoken name puts the number before the words, so the expected text takes the last
        // word of the days line: "Días restantes: 2" gives "2", and the whole becomes "Baja
        // médica, 2 días restantes".
        EXPECT_EQ(badge.accessibleName(), QString::fromUtf8(c.kind) + QStringLiteral(", ") +
                                              QString::fromUtf8(c.days).section(QLatin1Char(' '), -1) +
                                              QStringLiteral(" días restantes"));
    }
}
