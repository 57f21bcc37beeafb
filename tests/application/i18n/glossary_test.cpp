// Every language keeps one word for each term of the trade. The glossary of a
// language (application/i18n/glossary/<lang>.json) lists, for each term, the
// Spanish forms that name it, the forms the translation accepts ("use") and
// the words that must not stand in for it ("avoid"). A row whose Spanish text
// holds a term must use one of the accepted forms in that language; a term
// with no Spanish forms lists words that no row of the language may use.
#include <gtest/gtest.h>

#include "tests/application/i18n/print_qstring.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <algorithm>
#include <vector>

namespace korvelan {
namespace {

const char* const kTargets[] = {"en", "ro", "fr", "it", "bg", "de", "pl"};

struct Term {
    QString note;
    QRegularExpression spanish;  // empty when the term applies to every row
    QRegularExpression use;
    QRegularExpression avoid;  // empty when nothing is to be avoided
};

// Any of the forms as a whole word, in any letter case; a space in a form
// matches any run of white space.
QRegularExpression wordsPattern(const QStringList& forms) {
    if (forms.isEmpty()) return QRegularExpression();
    QStringList sorted = forms;
    // Longest first, so that "bons de livraison" wins over "bon".
    std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    QStringList alternatives;
    for (const QString& form : sorted) {
        alternatives.append(QRegularExpression::escape(form).replace(QStringLiteral("\\ "), QStringLiteral("\\s+")));
    }
    return QRegularExpression(
        QStringLiteral("(?<![\\p{L}\\p{N}_])(?:") + alternatives.join(u'|') + QStringLiteral(")(?![\\p{L}\\p{N}_])"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
}

QStringList texts(const QJsonValue& value) {
    QStringList out;
    for (const QJsonValue& v : value.toArray()) out.append(v.toString());
    return out;
}

std::vector<Term> termsOf(const QJsonDocument& doc) {
    std::vector<Term> terms;
    for (const QJsonValue& value : doc.object().value("terms").toArray()) {
        const QJsonObject term = value.toObject();
        terms.push_back({term.value("note").toString(), wordsPattern(texts(term.value("es"))),
                         wordsPattern(texts(term.value("use"))), wordsPattern(texts(term.value("avoid")))});
    }
    return terms;
}

// What is wrong with one translation, one line per fault. Where terms overlap
// in the Spanish text, the longest one decides ("Jefe de tráfico" names the
// role, not the office).
QStringList faults(const std::vector<Term>& terms, const QString& spanish, const QString& translation) {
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
        const Term& term = terms[t];
        if (!term.use.match(translation).hasMatch()) {
            out.append(QStringLiteral("lacks the term for ") + term.note);
        }
        const auto avoided = term.avoid.pattern().isEmpty() ? QRegularExpressionMatch() : term.avoid.match(translation);
        if (avoided.hasMatch()) {
            out.append(QStringLiteral("says \"") + avoided.captured() + QStringLiteral("\" for ") + term.note);
        }
    }
    for (const Term& term : terms) {
        if (!term.spanish.pattern().isEmpty() || term.avoid.pattern().isEmpty()) continue;
        const auto avoided = term.avoid.match(translation);
        if (avoided.hasMatch()) {
            out.append(QStringLiteral("says \"") + avoided.captured() + QStringLiteral("\": ") + term.note);
        }
    }
    return out;
}

QJsonDocument readJson(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll());
}

TEST(Glossary, MatchesWholeWordsAndListedFormsOnly) {
    const auto terms = termsOf(QJsonDocument::fromJson(R"({"terms": [
        {"es": ["tráfico"], "note": "office", "use": ["dispatch"], "avoid": ["traffic"]},
        {"es": ["jefe de tráfico"], "note": "role", "use": ["dispatcher", "dispatchers"]},
        {"es": ["albarán", "albaranes"], "note": "note", "use": ["delivery note", "delivery notes"]},
        {"note": "register", "avoid": ["Редактирай"]}
    ]})"));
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
        {"Semáforo de tráficos", "Lights", 0},  // not a listed Spanish form
        {"Sin término", "Редактирай", 1},       // a word that no row may use
        {"Sin término", "Редактирайте", 0},
    };
    for (const Case& c : cases) {
        const QStringList found = faults(terms, QString::fromUtf8(c.spanish), QString::fromUtf8(c.translation));
        EXPECT_EQ(found.size(), c.faults)
            << c.spanish << " -> " << c.translation << ": " << found.join(u';').toStdString();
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
        }
    }
}

TEST(Glossary, EveryRowUsesTheTermsOfItsLanguage) {
    const QString tables = QStringLiteral(":/i18n/table/");
    const QStringList files = QDir(tables).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    ASSERT_FALSE(files.isEmpty());
    for (const char* language : kTargets) {
        const auto terms = termsOf(readJson(QStringLiteral(":/i18n/glossary/%1.json").arg(QLatin1String(language))));
        ASSERT_FALSE(terms.empty()) << language;
        for (const QString& name : files) {
            for (const QJsonValue& value : readJson(tables + name).array()) {
                const QJsonObject row = value.toObject();
                const QString spanish = row.value("es").toString();
                const QString translation = row.value(QLatin1String(language)).toString();
                for (const QString& fault : faults(terms, spanish, translation)) {
                    ADD_FAILURE() << name.toStdString() << " \"" << spanish.toStdString() << "\": " << language << " \""
                                  << translation.toStdString() << "\" " << fault.toStdString();
                }
            }
        }
    }
}

}  // namespace
}  // namespace korvelan
