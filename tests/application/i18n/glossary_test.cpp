// Every language keeps one word for each term of the trade and one way of
// addressing the user. The glossary of a language
// (application/i18n/glossary/<lang>.json) lists, for each term, the Spanish
// forms that name it, the forms the translation accepts ("use") and the words
// that no row of that language may use ("avoid"); a row whose Spanish text
// holds a term must use one of the accepted forms. Its "register" says how the
// language addresses the user: the familiar words it refuses, and how a formal
// imperative ends, so that the familiar form of any verb is refused without a
// list of verbs.
//
// Forms are whole words in any letter case. A space in a form matches any
// white space; in an avoided form it also matches a hyphen, so that
// "lettre-de-voiture" is caught as "lettre de voiture". A form that ends in
// "-" also matches as the first part of a compound ("Anhänger-":
// "Anhängerkennzeichen", "Anhänger-Kennzeichen"), one that begins with "-" as
// the last part ("-anhänger": "Sattelanhänger"), and one that ends in an
// apostrophe before the word it is elided into ("t'": "t'attend").
#include <gtest/gtest.h>

#include "tests/application/i18n/print_qstring.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <utility>
#include <vector>

namespace korvelan {
namespace {

const char* const kTargets[] = {"en", "ro", "fr", "it", "bg", "de", "pl"};

struct Term {
    QString note;
    QRegularExpression spanish;  // empty when the term only lists words to avoid
    QRegularExpression use;
    QRegularExpression avoid;  // empty when nothing is to be avoided
};

// How a language addresses the user, when it has one way. An instruction
// opens a sentence; the familiar twin of a formal imperative follows from its
// ending ("Öffnen Sie" gives "Öffne", "Добавете" gives "Добави"), so every verb
// that the table uses formally somewhere is refused in its familiar form
// everywhere. An ending that only familiar imperatives have ("Редактирай") is
// refused on any verb, even one the table never uses formally.
struct Register {
    QString note;
    QRegularExpression avoid;                                   // familiar words, refused anywhere
    QRegularExpression opener;                                  // the first word of a sentence, after a "please"
    std::vector<std::pair<QRegularExpression, QString>> twins;  // formal imperative, familiar ending
    QStringList familiarEndings;
    QSet<QString> notImperatives;  // in lower case: openers that only look familiar
};

struct Glossary {
    std::vector<Term> terms;
    Register address;
};

struct Row {
    QString where;  // the file, for the failure message
    QString spanish;
    QString text;
};

struct Fault {
    size_t row;
    QString text;
};

enum class Spelling { AsListed, AnyJoin };

constexpr auto kAnyCase = QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption;

// The start of a sentence, where an instruction begins with its verb.
const QString kOpening = QStringLiteral("(?:^|[.!?:;\u00b7\u2013\u2014]\\s+|\\n\\s*|[(\u00ab\u201e\u201c\"]\\s*)");

QRegularExpression wordsPattern(const QStringList& forms, Spelling spelling) {
    if (forms.isEmpty()) return QRegularExpression();
    QStringList sorted = forms;
    // Longest first, so that "bons de livraison" wins over "bon".
    std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    const QString join =
        spelling == Spelling::AsListed ? QStringLiteral("\\s+") : QStringLiteral("[\\s\\-\u2010\u2011]+");
    QStringList alternatives;
    for (QString form : sorted) {
        const bool lastPart = form.size() > 1 && form.startsWith(u'-');
        const bool firstPart = form.size() > 1 && form.endsWith(u'-');
        if (lastPart) form.remove(0, 1);
        if (firstPart) form.chop(1);
        const bool elided = form.endsWith(u'\'') || form.endsWith(u'\u2019');
        if (elided) form.chop(1);
        QString alternative = QRegularExpression::escape(form).replace(QStringLiteral("\\ "), join);
        if (lastPart) alternative.prepend(QStringLiteral("[\\p{L}\\p{N}]*"));
        if (firstPart) alternative.append(QStringLiteral("[\\p{L}\\p{N}]*"));
        alternative.append(elided ? QStringLiteral("['\u2019]") : QStringLiteral("(?![\\p{L}\\p{N}_])"));
        alternatives.append(alternative);
    }
    return QRegularExpression(QStringLiteral("(?<![\\p{L}\\p{N}_])(?:") + alternatives.join(u'|') + u')', kAnyCase);
}

QStringList texts(const QJsonValue& value) {
    QStringList out;
    for (const QJsonValue& v : value.toArray()) out.append(v.toString());
    return out;
}

Glossary glossaryOf(const QJsonDocument& doc) {
    Glossary glossary;
    for (const QJsonValue& value : doc.object().value("terms").toArray()) {
        const QJsonObject term = value.toObject();
        glossary.terms.push_back({term.value("note").toString(),
                                  wordsPattern(texts(term.value("es")), Spelling::AsListed),
                                  wordsPattern(texts(term.value("use")), Spelling::AsListed),
                                  wordsPattern(texts(term.value("avoid")), Spelling::AnyJoin)});
    }
    const QJsonObject address = doc.object().value("register").toObject();
    Register& reg = glossary.address;
    reg.note = address.value("note").toString();
    reg.avoid = wordsPattern(texts(address.value("avoid")), Spelling::AnyJoin);
    // "Bitte warten Sie", "Моля, изчакайте": the verb still opens the instruction.
    QStringList please;
    for (const QString& word : texts(address.value("please"))) please.append(QRegularExpression::escape(word));
    const QString opening = please.isEmpty()
                                ? kOpening
                                : kOpening + QStringLiteral("(?:(?:") + please.join(u'|') + QStringLiteral("),?\\s+)?");
    // A whole word: one joined by a hyphen ("Lade- oder Entladezeiten") is no
    // imperative.
    reg.opener = QRegularExpression(opening + QStringLiteral("(\\p{L}+)(?![\\p{L}\\p{N}_\\-\u2010\u2011])"), kAnyCase);
    for (const QJsonValue& pair : address.value("imperatives").toArray()) {
        const QString formal =
            QRegularExpression::escape(pair[0].toString()).replace(QStringLiteral("\\ "), QStringLiteral("\\s+"));
        reg.twins.emplace_back(
            QRegularExpression(opening + QStringLiteral("(\\p{L}+?)") + formal + QStringLiteral("(?![\\p{L}\\p{N}_])"),
                               kAnyCase),
            pair[1].toString().toLower());
    }
    for (const QString& ending : texts(address.value("familiar endings"))) reg.familiarEndings.append(ending.toLower());
    for (const QString& word : texts(address.value("not imperatives"))) reg.notImperatives.insert(word.toLower());
    return glossary;
}

// What is wrong with the terms of one translation, one line per fault. Where
// terms overlap in the Spanish text, the longest one decides ("Jefe de
// tráfico" names the role, not the office).
QStringList termFaults(const std::vector<Term>& terms, const QString& spanish, const QString& translation) {
    struct Hit {
        qsizetype start, end;
        size_t term;
    };
    std::vector<Hit> hits;
    for (size_t t = 0; t < terms.size(); ++t) {
        if (terms[t].spanish.pattern().isEmpty()) continue;
        auto it = terms[t].spanish.globalMatch(spanish);
        while (it.hasNext()) {
            const auto m = it.next();
            hits.push_back({m.capturedStart(), m.capturedEnd(), t});
        }
    }
    std::stable_sort(hits.begin(), hits.end(),
                     [](const Hit& a, const Hit& b) { return a.end - a.start > b.end - b.start; });
    std::vector<Hit> kept;
    for (const Hit& hit : hits) {
        const bool inside = std::any_of(kept.begin(), kept.end(),
                                        [&](const Hit& k) { return k.start <= hit.start && hit.end <= k.end; });
        if (!inside) kept.push_back(hit);
    }
    std::vector<size_t> found;
    for (const Hit& hit : kept) {
        if (std::find(found.begin(), found.end(), hit.term) == found.end()) found.push_back(hit.term);
    }
    QStringList out;
    for (size_t t : found) {
        if (!terms[t].use.match(translation).hasMatch()) {
            out.append(QStringLiteral("lacks the term for ") + terms[t].note);
        }
    }
    // An avoided word is wrong in any row, also where the Spanish names
    // something else, and beside an accepted word ("Fahrer bzw. Lenker").
    for (const Term& term : terms) {
        if (term.avoid.pattern().isEmpty()) continue;
        const auto avoided = term.avoid.match(translation);
        if (avoided.hasMatch()) {
            out.append(QStringLiteral("says \"") + avoided.captured() + QStringLiteral("\" for ") + term.note);
        }
    }
    return out;
}

// The familiar twins of the formal imperatives that open a sentence in the
// rows, in lower case.
QSet<QString> familiarTwins(const Register& reg, const std::vector<Row>& rows) {
    QSet<QString> twins;
    for (const Row& row : rows) {
        for (const auto& [formal, ending] : reg.twins) {
            auto it = formal.globalMatch(row.text);
            while (it.hasNext()) twins.insert(it.next().captured(1).toLower() + ending);
        }
    }
    return twins;
}

QStringList addressFaults(const Register& reg, const QSet<QString>& twins, const QString& translation) {
    QStringList out;
    const auto avoided = reg.avoid.pattern().isEmpty() ? QRegularExpressionMatch() : reg.avoid.match(translation);
    if (avoided.hasMatch())
        out.append(QStringLiteral("says \"") + avoided.captured() + QStringLiteral("\": ") + reg.note);
    if (reg.twins.empty() && reg.familiarEndings.isEmpty()) return out;
    auto it = reg.opener.globalMatch(translation);
    while (it.hasNext()) {
        const QString word = it.next().captured(1);
        const QString lower = word.toLower();
        if (reg.notImperatives.contains(lower)) continue;
        const bool familiarEnding =
            std::any_of(reg.familiarEndings.begin(), reg.familiarEndings.end(),
                        [&](const QString& e) { return lower.size() > e.size() && lower.endsWith(e); });
        if (twins.contains(lower) || familiarEnding) {
            out.append(QStringLiteral("opens a sentence with the familiar \"") + word + QStringLiteral("\": ") +
                       reg.note);
        }
    }
    return out;
}

// Every fault of the rows of one language, each with its row.
std::vector<Fault> tableFaults(const Glossary& glossary, const std::vector<Row>& rows) {
    const QSet<QString> twins = familiarTwins(glossary.address, rows);
    std::vector<Fault> out;
    for (size_t i = 0; i < rows.size(); ++i) {
        QStringList found = termFaults(glossary.terms, rows[i].spanish, rows[i].text);
        found += addressFaults(glossary.address, twins, rows[i].text);
        for (const QString& text : found) out.push_back({i, text});
    }
    return out;
}

QString described(const Row& row, const QString& fault) {
    return row.where + QStringLiteral(" \"") + row.spanish + QStringLiteral("\": \"") + row.text +
           QStringLiteral("\" ") + fault;
}

QJsonDocument readJson(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll());
}

Glossary glossaryFor(const char* language) {
    return glossaryOf(readJson(QStringLiteral(":/i18n/glossary/%1.json").arg(QLatin1String(language))));
}

// The rows of the whole table in one language.
std::vector<Row> tableRows(const char* language) {
    const QString tables = QStringLiteral(":/i18n/table/");
    std::vector<Row> rows;
    for (const QString& name : QDir(tables).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
        for (const QJsonValue& value : readJson(tables + name).array()) {
            const QJsonObject row = value.toObject();
            rows.push_back({name, row.value("es").toString(), row.value(QLatin1String(language)).toString()});
        }
    }
    return rows;
}

std::vector<Row> fixtureRows(std::initializer_list<std::pair<const char*, const char*>> rows) {
    std::vector<Row> out;
    for (const auto& [spanish, text] : rows) out.push_back({{}, QString::fromUtf8(spanish), QString::fromUtf8(text)});
    return out;
}

TEST(Glossary, MatchesWholeWordsAndListedFormsOnly) {
    const auto terms = glossaryOf(QJsonDocument::fromJson(R"({"terms": [
        {"es": ["tráfico"], "note": "office", "use": ["dispatch"], "avoid": ["traffic"]},
        {"es": ["jefe de tráfico"], "note": "role", "use": ["dispatcher", "dispatchers"]},
        {"es": ["albarán", "albaranes"], "note": "note", "use": ["delivery note", "delivery notes"], "avoid": ["dispatch notes"]},
        {"es": ["remolque"], "note": "trailer", "use": ["Auflieger-", "-auflieger-"], "avoid": ["Anhänger-", "-anhänger-"]},
        {"es": ["conductor"], "note": "driver", "use": ["Fahrer-", "-fahrer-"], "avoid": ["Lenker-", "-lenker-"]},
        {"note": "register", "avoid": ["Редактирай"]}
    ]})"))
                           .terms;
    struct Case {
        const char* spanish;
        const char* translation;
        qsizetype faults;
    };
    const Case cases[] = {
        {"Llamar a tráfico", "Call dispatch", 0},
        {"TRÁFICO", "Dispatch", 0},  // letter case on both sides
        {"Llamar a tráfico", "Call the traffic office", 2},
        {"Llamar a tráfico", "Call dispatch or the traffic office", 1},  // a second word for the same thing
        {"Llamar a tráfico", "Call the dispatcher", 1},                  // another word, not an inflection
        {"Jefe de tráfico", "Dispatcher", 0},                            // the compound decides alone
        {"Editar jefes de tráfico", "Edit dispatchers", 1},              // plural not listed on the Spanish side
        {"Consultar albaranes", "View delivery notes", 0},
        {"Consultar albaranes", "View delivery\u00a0notes", 0},  // any white space inside a form
        {"Consultar albaranes", "View delivery-notes", 1},
        {"Consultar albaranes", "View dispatch-notes", 2},  // an avoided form however it is joined
        {"Semáforo de tráficos", "Lights", 0},              // not a listed Spanish form
        {"Sin término", "Редактирай", 1},                   // a word that no row may use
        {"Sin término", "Редактирайте", 0},
        {"Sin término", "Call the traffic office", 1},  // avoided also where the Spanish names no term
        {"Datos del remolque", "Aufliegerdaten", 0},    // accepted as a part of a compound
        {"Matrícula del semirremolque", "Kennzeichen des Sattelaufliegers", 0},
        {"Matrícula del remolque", "Anhängerkennzeichen", 2},
        {"Matrícula del remolque", "Auflieger-Kennzeichen (Lkw-Anhänger)", 1},
        {"Matrícula del remolque", "Kennzeichen des Sattelanhängers", 2},
        {"Añadir conductor", "Fahrer bzw. Lenker hinzufügen", 1},
        {"Añadir conductor", "Lkw-Fahrer hinzufügen", 0},
        {"Sin término", "Lenkerdaten", 1},
    };
    for (const Case& c : cases) {
        const QStringList found = termFaults(terms, QString::fromUtf8(c.spanish), QString::fromUtf8(c.translation));
        EXPECT_EQ(found.size(), c.faults)
            << c.spanish << " -> " << c.translation << ": " << found.join(u';').toStdString();
    }
}

TEST(Glossary, RefusesTheFamiliarAddressOfEachLanguage) {
    struct Case {
        const char* language;
        const char* glossary;
        std::vector<Row> rows;
        std::vector<size_t> faulty;
    };
    const Case cases[] = {
        {"de",
         R"({"register": {"note": "Sie", "avoid": ["du", "dich", "gib"], "please": ["bitte"],
             "imperatives": [["en Sie", "e"]], "not imperatives": ["Suche"]}})",
         fixtureRows({
             {"Vuelve a abrir el viaje.", "Öffnen Sie die Fahrt erneut."},
             {"Vuelve a abrir el viaje.", "Öffne die Fahrt erneut."},                                        // 1
             {"El viaje ha cambiado. Vuelve a abrirlo.", "Die Fahrt hat sich geändert. Öffne sie erneut."},  // 2
             {"Abrir viaje", "Fahrt öffnen"},
             {"¿Seguro que quieres dejar el remolque?", "Möchtest du den Auflieger abstellen?"},  // 4
             {"Acércate al remolque.", "Nähere dich dem Auflieger."},                             // 5
             {"Indica una matrícula.", "Gib ein Kennzeichen ein."},                               // 6
             {"Espera un momento.", "Bitte warten Sie einen Moment."},
             {"Espera un momento.", "Bitte warte einen Moment."},  // 8
             {"Espera un momento.", "Warte einen Moment."},        // 9
             {"Vuelve a intentarlo.", "Bitte erneut versuchen."},
             {"Busca una dirección.", "Suchen Sie eine Adresse."},
             {"Búsqueda no disponible.", "Suche nicht verfügbar."},
             {"Carga la página.", "Laden Sie die Seite."},
             {"Horas de carga o descarga", "Lade- oder Entladezeiten"},
         }),
         {1, 2, 4, 5, 6, 8, 9}},
        {"bg",
         R"({"register": {"note": "formal", "avoid": ["ти", "твоя"], "please": ["моля"],
             "imperatives": [["йте", "й"], ["ете", "и"], ["жте", "ж"]],
             "familiar endings": ["ай", "яй", "ей", "ий", "уй"], "not imperatives": ["Край"]}})",
         fixtureRows({
             {"Añadir conductor", "Добавете шофьор"},
             {"Añadir conductor", "Добави шофьор"},  // 1
             {"El conductor añadió una foto.", "Шофьорът добави снимка."},
             {"Conductores nuevos", "Нови шофьори"},
             {"Editar viaje", "Редактирай курса"},  // 4: no formal twin in the table, the ending alone tells
             {"Fin de jornada", "Край на работния ден"},
             {"Ver viaje", "Вижте курса"},
             {"Ver viaje", "Виж курса"},  // 7
             {"Él recogerá el remolque.", "Той ще вземе ремаркето."},
             {"Es tu viaje.", "Това е твоя курс."},     // 9
             {"Espera, por favor.", "Моля, изчакай."},  // 10
         }),
         {1, 4, 7, 9, 10}},
        {"fr",
         R"({"register": {"note": "vous", "avoid": ["tu", "toi", "te", "t'"], "imperatives": [["ez", "e"]],
             "not imperatives": ["Demande"]}})",
         fixtureRows({
             {"Revisa el viaje.", "Vérifiez le trajet."},
             {"Revisa el viaje.", "Vérifie le trajet."},                                      // 1
             {"Tráfico te ha asignado un viaje.", "L'exploitation t'a attribué un trajet."},  // 2
             {"Pide vacaciones.", "Demandez des congés."},
             {"Solicitud recibida", "Demande reçue"},
             {"Acércate al remolque.", "Approche-toi de la remorque."},  // 5
             {"Acércate al remolque.", "Approchez-vous de la remorque."},
         }),
         {1, 2, 5}},
    };
    for (const Case& c : cases) {
        const Glossary glossary = glossaryOf(QJsonDocument::fromJson(c.glossary));
        std::vector<size_t> faulty;
        QStringList messages;
        for (const Fault& fault : tableFaults(glossary, c.rows)) {
            if (faulty.empty() || faulty.back() != fault.row) faulty.push_back(fault.row);
            messages.append(described(c.rows[fault.row], fault.text));
        }
        EXPECT_EQ(faulty, c.faulty) << c.language << ": " << messages.join(u'\n').toStdString();
    }
}

TEST(Glossary, EveryLanguageHasAWellFormedGlossary) {
    for (const char* language : kTargets) {
        const QString path = QStringLiteral(":/i18n/glossary/%1.json").arg(QLatin1String(language));
        const QJsonDocument doc = readJson(path);
        ASSERT_TRUE(doc.isObject()) << path.toStdString() << " is missing or not a JSON object";
        EXPECT_EQ(doc.object().value("language").toString(), QLatin1String(language));
        const QJsonArray terms = doc.object().value("terms").toArray();
        EXPECT_FALSE(terms.isEmpty()) << language;
        QStringList accepted;
        for (const QJsonValue& value : terms) {
            const QJsonObject term = value.toObject();
            const std::string label = std::string(language) + ": " + term.value("note").toString().toStdString();
            EXPECT_FALSE(term.value("note").toString().isEmpty()) << language << ": a term without a note";
            // A term names something in Spanish and a word to use for it, or
            // lists words to avoid everywhere.
            if (term.contains("es")) {
                EXPECT_FALSE(texts(term.value("es")).isEmpty()) << label;
                EXPECT_FALSE(texts(term.value("use")).isEmpty()) << label;
            } else {
                EXPECT_FALSE(texts(term.value("avoid")).isEmpty()) << label;
                EXPECT_FALSE(term.contains("use")) << label;
            }
            for (const char* key : {"es", "use", "avoid"}) {
                for (const QString& form : texts(term.value(QLatin1String(key)))) {
                    EXPECT_EQ(form, form.trimmed()) << label;
                    EXPECT_FALSE(form.isEmpty()) << label;
                }
            }
            accepted += texts(term.value("use"));
        }
        const QJsonObject address = doc.object().value("register").toObject();
        if (doc.object().contains("register")) {
            EXPECT_FALSE(address.value("note").toString().isEmpty()) << language;
            for (const QJsonValue& pair : address.value("imperatives").toArray()) {
                EXPECT_EQ(pair.toArray().size(), 2) << language;
                EXPECT_FALSE(pair[0].toString().isEmpty()) << language;
            }
        }
        // A glossary that refuses a word it accepts elsewhere could never pass.
        const Glossary glossary = glossaryOf(doc);
        for (const QString& form : accepted) {
            const QString word = QString(form).remove(QRegularExpression(QStringLiteral("^-|-$")));
            for (const Term& term : glossary.terms) {
                if (term.avoid.pattern().isEmpty()) continue;
                EXPECT_FALSE(term.avoid.match(word).hasMatch())
                    << language << ": \"" << form.toStdString() << "\" is accepted and avoided";
            }
            if (!glossary.address.avoid.pattern().isEmpty()) {
                EXPECT_FALSE(glossary.address.avoid.match(word).hasMatch())
                    << language << ": \"" << form.toStdString() << "\" is accepted and refused by the register";
            }
        }
    }
}

// Each slip that once reached the table, planted back into a copy of it:
// the check must find it there.
TEST(Glossary, FindsEachKnownSlipPlantedInTheTable) {
    struct Slip {
        const char* language;
        const char* spanish;
        const char* text;
        const char* fault;  // a part of the fault it must raise
    };
    const char* const pendingUnloading =
        "Se guardará este punto GPS. Las descargas pendientes continuarán con quien recoja el remolque.";
    const char* const selectedJob =
        "Se creará solo el servicio seleccionado. Las demás páginas no se convierten en viajes automáticamente.";
    const Slip slips[] = {
        // German: "du" beside "Sie", "Anhänger" beside "Auflieger", a second word for the driver.
        {"de", "¿Seguro que quieres dejar el remolque en la calle?",
         "Möchtest du den Auflieger wirklich an der Straße abstellen?", "says \"du\""},
        {"de", "El conductor del viaje ha cambiado. Vuelve a abrir el viaje.",
         "Der Fahrer der Fahrt hat sich geändert. Öffne die Fahrt erneut.", "familiar \"Öffne\""},
        {"de", "Espera una posición GPS reciente y precisa.", "Warte auf eine aktuelle, genaue GPS-Position.",
         "familiar \"Warte\""},
        {"de", "Indica una matrícula.", "Gib ein Kennzeichen ein.", "says \"Gib\""},
        {"de", "Remolques en el mapa", "Anhänger auf der Karte", "says \"Anhänger\""},
        {"de", "Matrícula del remolque", "Anhänger-Kennzeichen", "says \"Anhänger\""},
        {"de", "Añadir conductor", "Fahrer bzw. Lenker hinzufügen", "says \"Lenker\""},
        // French: "conducteur" where the Spanish names no driver, and
        // "récupération" for the collection.
        {"fr", pendingUnloading,
         "Ce point GPS sera enregistré. Les déchargements en attente continueront avec le conducteur qui récupère la "
         "remorque.",
         "says \"conducteur\""},
        {"fr", "Acércate al remolque para confirmar la recogida por GPS.",
         "Approchez-vous de la remorque pour confirmer la récupération par GPS.", "lacks the term for the collection"},
        // Bulgarian: a familiar button, and "водач" for the driver.
        {"bg", "Añadir conductor", "Добави шофьор", "familiar \"Добави\""},
        {"bg", pendingUnloading,
         "Тази GPS точка ще бъде запазена. Чакащите разтоварвания ще продължат с водача, който вземе ремаркето.",
         "says \"водача\""},
        // Romanian: "legale" beside "juridice".
        {"ro", "Los documentos legales no están disponibles en este momento.",
         "Documentele legale nu sunt disponibile în acest moment.", "lacks the term for the legal documents"},
        // English: the pilot project read as a person.
        {"en", "La prueba piloto requiere exactamente dos conductores", "The pilot requires exactly two drivers",
         "lacks the term for a pilot project"},
        // Pending unloadings read as deliveries.
        {"en", pendingUnloading,
         "This GPS point will be saved. Pending deliveries will continue with the driver who collects the trailer.",
         "lacks the term for unloading"},
        {"it", pendingUnloading,
         "Questo punto GPS verrà salvato. Le consegne in sospeso continueranno con chi ritira il rimorchio.",
         "lacks the term for unloading"},
        {"de", pendingUnloading,
         "Dieser GPS-Punkt wird gespeichert. Offene Lieferungen werden vom abholenden Fahrer fortgesetzt.",
         "lacks the term for unloading"},
        {"pl", pendingUnloading,
         "Ten punkt GPS zostanie zapisany. Oczekujące dostawy będzie kontynuował kierowca odbierający naczepę.",
         "lacks the term for unloading"},
        // The transport job of an automatic trip read as a service.
        {"en", "No se identificó ningún servicio completo.", "No complete service was identified.",
         "lacks the term for a transport job"},
        {"fr", "No se identificó ningún servicio completo.", "Aucun service complet n'a été identifié.",
         "lacks the term for a transport job"},
        {"bg", "No se identificó ningún servicio completo.", "Не беше открита нито една пълна услуга.",
         "lacks the term for a transport job"},
        {"pl", selectedJob,
         "Zostanie utworzona tylko wybrana usługa. Pozostałe strony nie są automatycznie zamieniane na kursy.",
         "lacks the term for a transport job"},
        // "Chat" in Latin letters.
        {"bg", "Chat", "Chat", "says \"Chat\""},
        {"pl", "Chat", "Chat", "says \"Chat\""},
        // Polish: a stop of the route is no GPS halt, and the reverse.
        {"pl", "Eliminar parada", "Usuń postój", "lacks the term for a stop on a trip's route"},
        {"pl", "Parada · {0} min", "Punkt · {0} min", "lacks the term for a GPS halt"},
    };
    for (const Slip& slip : slips) {
        const Glossary glossary = glossaryFor(slip.language);
        std::vector<Row> rows = tableRows(slip.language);
        const auto row = std::find_if(rows.begin(), rows.end(),
                                      [&](const Row& r) { return r.spanish == QString::fromUtf8(slip.spanish); });
        ASSERT_NE(row, rows.end()) << "no row \"" << slip.spanish << "\"";
        const size_t index = static_cast<size_t>(row - rows.begin());
        row->text = QString::fromUtf8(slip.text);
        QStringList found;
        for (const Fault& fault : tableFaults(glossary, rows)) {
            if (fault.row == index) found.append(fault.text);
        }
        EXPECT_TRUE(found.join(u'\n').contains(QString::fromUtf8(slip.fault)))
            << slip.language << " \"" << slip.text << "\" raises: " << found.join(u'\n').toStdString();
    }
}

TEST(Glossary, EveryRowUsesTheTermsAndTheRegisterOfItsLanguage) {
    for (const char* language : kTargets) {
        const Glossary glossary = glossaryFor(language);
        ASSERT_FALSE(glossary.terms.empty()) << language;
        const std::vector<Row> rows = tableRows(language);
        ASSERT_FALSE(rows.empty());
        for (const Fault& fault : tableFaults(glossary, rows)) {
            ADD_FAILURE() << language << ": " << described(rows[fault.row], fault.text).toStdString();
        }
    }
}

}  // namespace
}  // namespace korvelan
