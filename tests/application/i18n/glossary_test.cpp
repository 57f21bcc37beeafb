// Every language keeps one word for each term of the trade and one way of
// addressing the user. The glossary of a language
// (application/i18n/glossary/<lang>.json) lists, for each term, the Spanish
// forms that name it, the forms the translation accepts ("use") and the words
// that no row of that language may use ("avoid"); a row whose Spanish text
// holds a term must use one of the accepted forms. The core terms of the trade
// (truck, trailer, trip, stop, depot, working day) are in every glossary, each
// with its rivals to avoid. Its "register" says how the language addresses the
// user: the words of the other register it refuses, and how an imperative of
// its own register ends, so that the other form of a verb is refused without a
// list of verbs where endings tell it.
//
// Forms are whole words in any letter case. A space in a form matches any
// white space; in an avoided form it also matches a hyphen, so that
// "lettre-de-voiture" is caught as "lettre de voiture". A form that ends in
// "-" also matches as the first part of a compound ("Anhänger-":
// "Anhängerkennzeichen", "Anhänger-Kennzeichen"), one that begins with "-" as
// the last part ("-anhänger": "Sattelanhänger"), and one that ends in an
// apostrophe before the word it is elided into ("t'": "t'attend").
// An avoided word is refused in every row but inside an accepted form of a
// term that the Spanish names: the trade's own phrase shields it
// ("restrictions poids lourds" beside "camion"). A term may refuse its rivals
// only where the Spanish names it ("avoid where named"): the rival of a saved
// place is the right word for a GPS position.
//
// The user guide (application/assets/help/user_guide.json) is read with the
// table: its titles and texts keep the same terms, and every button it names
// reads as the button on screen, that is, as the table's row for the Spanish
// name, and a text of the guide names each button of its entry as the button
// reads. A language may also name its quotation marks, say how a button opens
// (with a verb, never a verbal noun, but for the few words its buttons
// conventionally hold), how the user's own statement speaks in the first
// person, and which polite pronouns stay in lower case inside a sentence.
// The table marks its buttons ("button": true); a label that opens with an
// infinitive says whether it is one, since a heading ("button": false) need
// not give an order. The guide's buttons are buttons, and a text of the guide
// names every button as the button reads on screen.
//
// A row keeps the placeholders of the Spanish in their order, unless it
// declares that its language reorders them ("reorders": ["de"]): a plate and
// a driver that trade places read as a wrong sentence, not as a missing word.
// A text equal to the Spanish that holds a letter the language never writes
// ("spanish letters": "ñ¿¡áíóú") was left untranslated.
//
// A row holds the numbers of the Spanish, and the terms of its units, so
// that a weight, a time or a distance reads as the service keeps it. It is
// written in its own language: the short words that fill its sentences
// ("function words") outnumber those that only another language of the
// table writes. A text equal to the Spanish holds only words its language
// shares with Spanish ("shared with spanish").
//
// The register is read at the opening of a sentence only where a sentence
// of the Spanish may open with a verb: "Ritiri di oggi" translates
// "Recogidas de hoy", no order. Inside a sentence it is read after the words
// that a verb follows ("before verbs": "Dacă doriți să continuați"), in a
// courtesy pronoun before its verb ("Le invieremo"), and in a polite pronoun
// that German writes in lower case where the Spanish says "tu" ("ihres").
//
// The code is read too: a text it passes to tr() must have a row, or it
// shows in Spanish in every language.
#include <gtest/gtest.h>

#include "tests/application/i18n/print_qstring.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <map>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace korvelan {
namespace {

const char* const kTargets[] = {"en", "ro", "fr", "it", "bg", "de", "pl"};

struct Term {
    QString note;
    QRegularExpression spanish;  // empty when the term only lists words to avoid
    QRegularExpression use;
    QRegularExpression avoid;      // empty when nothing is to be avoided
    bool avoidWhereNamed = false;  // the avoided words are refused only where the Spanish names the term
};

// How a language addresses the user, when it has one way: formally (German,
// French, Bulgarian) or familiarly (Italian, Romanian, Polish). An instruction
// opens a sentence; the twin of an imperative in the other register follows
// from its ending ("Öffnen Sie" gives "Öffne", "Добавете" gives "Добави",
// "Seleziona" gives "Selezioni"), so every verb that the table uses somewhere
// is refused in its other form everywhere. Where nouns end as imperatives do
// (Italian), only the verbs its buttons list give twins. An ending that only
// the other register's imperatives have ("Редактирай", "Verificați") is
// refused on any verb, even one the table never uses.
struct Register {
    QString note;
    QString other = QStringLiteral("familiar");                 // the register refused, for the message
    QRegularExpression avoid;                                   // words of the other register, refused anywhere
    QRegularExpression opener;                                  // the first word of a sentence, after a "please"
    std::vector<std::pair<QRegularExpression, QString>> twins;  // the table's imperative, the other's ending
    QSet<QString> twinsOf;                                      // in lower case; empty: any opener gives twins
    QStringList otherEndings;
    QSet<QString> notImperatives;     // in lower case: openers that only look like the other register
    QSet<QString> otherOpeners;       // in lower case: words that open a sentence only in the other register
    QRegularExpression beforeVerb;    // words after which a verb speaks to the user ("să", "dacă")
    QRegularExpression courtesy;      // a pronoun of the other register before the verb it goes with
    bool notInQuestions = false;      // a question's verb may look as the other register's order does
    QRegularExpression capitalised;   // polite pronouns, capitalised: refused inside a sentence
    QRegularExpression lowered;       // polite pronouns in lower case: refused where the Spanish says "tu"
    QRegularExpression spanishYou;    // the Spanish words that speak to the user ("tu", "te")
    QRegularExpression spanishThird;  // the Spanish words that name a third person ("su"), who may be meant
};

// The quotation marks of a language; an empty opening mark leaves quotes
// unchecked.
struct Quotes {
    QString open;
    QString close;
    bool spaced = false;  // French: a space inside each mark
};

// How a button gives its order: the first words that make a label a verbal
// noun, and how a verb ends or, where endings tell too little (most Italian
// nouns end as its imperatives do, nearly every Polish word as a Polish
// one), the verbs themselves.
struct ButtonRule {
    QString note;
    QStringList verbalNounEndings;  // in lower case
    QSet<QString> verbalNouns;      // in lower case
    QStringList verbEndings;        // in lower case; empty: how a verb ends is not checked
    QSet<QString> verbs;            // in lower case; empty: any word that ends as a verb does
    QSet<QString> conventional;     // in lower case: words a button may open with though no verb
};

// The user's own statement ("He revisado el documento") speaks in the first
// person: its first word ends as a first person does.
struct FirstPerson {
    QString note;
    QSet<QString> spanish;  // in lower case: the Spanish first words of such a statement
    QStringList endings;    // in lower case
    QSet<QString> before;   // in lower case: words that may come before the verb ("nie")
};

struct Glossary {
    QString language;
    std::vector<Term> terms;
    Register address;
    Quotes quotes;
    ButtonRule buttons;
    FirstPerson firstPerson;
    QString spanishLetters;           // in lower case: letters the language never writes, only Spanish does
    bool readsSpanishWords = false;   // whether it says which words it shares with Spanish
    QSet<QString> sharedWithSpanish;  // in lower case: words it writes as Spanish does ("extra")
    QSet<QString> ownWords;           // in lower case: the short words that fill its sentences
    std::map<QString, QSet<QString>> foreignWords;  // such words of each other language, that no other writes
};

enum class Source { Table, Guide, GuideButton };

struct Row {
    QString where;  // the file, for the failure message
    QString spanish;
    QString text;
    Source source = Source::Table;
    QStringList buttons;         // a text of the guide: the Spanish names of its entry's buttons
    std::optional<bool> button;  // a row of the table: its "button", when it says
    bool reorders = false;       // a row of the table: its language reorders the placeholders
};

struct Fault {
    size_t row;
    QString text;
};

// How the forms of a list are matched: as listed (a space matches any white
// space), joined in any way, or, for the Spanish forms, as words that stand
// alone: "Carta-de-porte-v1.pdf", a file's name, holds no "carta".
enum class Spelling { AsListed, AnyJoin, Alone };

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
        const QString wordEnd = spelling == Spelling::Alone ? QStringLiteral("(?![\\p{L}\\p{N}_\\-])")
                                                            : QStringLiteral("(?![\\p{L}\\p{N}_])");
        alternative.append(elided ? QStringLiteral("['\u2019]") : wordEnd);
        alternatives.append(alternative);
    }
    const QString wordStart = spelling == Spelling::Alone ? QStringLiteral("(?<![\\p{L}\\p{N}_\\-])")
                                                          : QStringLiteral("(?<![\\p{L}\\p{N}_])");
    return QRegularExpression(wordStart + QStringLiteral("(?:") + alternatives.join(u'|') + u')', kAnyCase);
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
        glossary.terms.push_back({term.value("note").toString(), wordsPattern(texts(term.value("es")), Spelling::Alone),
                                  wordsPattern(texts(term.value("use")), Spelling::AsListed),
                                  wordsPattern(texts(term.value("avoid")), Spelling::AnyJoin),
                                  term.value("avoid where named").toBool()});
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
    if (address.contains("other")) reg.other = address.value("other").toString();
    for (const QString& ending : texts(address.value("other endings"))) reg.otherEndings.append(ending.toLower());
    for (const QString& word : texts(address.value("not imperatives"))) reg.notImperatives.insert(word.toLower());
    for (const QString& word : texts(address.value("other openers"))) reg.otherOpeners.insert(word.toLower());
    const QString wordStart = QStringLiteral("(?<![\\p{L}\\p{N}_])");
    const QString wordEnd = QStringLiteral("(?![\\p{L}\\p{N}_\\-\u2010\u2011])");
    const auto alternatives = [](const QStringList& words) {
        QStringList escaped;
        for (const QString& word : words) escaped.append(QRegularExpression::escape(word));
        return QStringLiteral("(?:") + escaped.join(u'|') + u')';
    };
    if (const QStringList before = texts(address.value("before verbs")); !before.isEmpty()) {
        reg.beforeVerb =
            QRegularExpression(wordStart + alternatives(before) + QStringLiteral("\\s+(\\p{L}+)") + wordEnd, kAnyCase);
    }
    const QJsonObject courtesy = address.value("courtesy").toObject();
    if (const QStringList pronouns = texts(courtesy.value("pronouns")); !pronouns.isEmpty()) {
        reg.courtesy = QRegularExpression(wordStart + alternatives(pronouns) + QStringLiteral("\\s+\\p{L}+") +
                                              alternatives(texts(courtesy.value("verb endings"))) + wordEnd,
                                          kAnyCase);
    }
    if (const QStringList upper = texts(address.value("upper case")); !upper.isEmpty()) {
        QStringList lower;
        for (const QString& word : upper) lower.append(word.toLower());
        reg.lowered = QRegularExpression(wordStart + alternatives(lower) + wordEnd,
                                         QRegularExpression::UseUnicodePropertiesOption);
        reg.spanishYou = wordsPattern(texts(address.value("spanish you")), Spelling::Alone);
        reg.spanishThird = wordsPattern(texts(address.value("spanish third person")), Spelling::Alone);
    }
    reg.notInQuestions = address.value("not in questions").toBool();
    QStringList capitalised;
    for (const QString& word : texts(address.value("lower case")))
        capitalised.append(word.left(1).toUpper() + word.mid(1));
    if (!capitalised.isEmpty()) {
        reg.capitalised = QRegularExpression(
            QStringLiteral("(?<![\\p{L}\\p{N}_])(?:") + capitalised.join(u'|') + QStringLiteral(")(?![\\p{L}\\p{N}_])"),
            QRegularExpression::UseUnicodePropertiesOption);
    }
    const QJsonObject quotes = doc.object().value("quotation marks").toObject();
    glossary.quotes = {quotes.value("open").toString(), quotes.value("close").toString(),
                       quotes.value("spaced").toBool()};
    const QJsonObject buttons = doc.object().value("buttons").toObject();
    glossary.buttons.note = buttons.value("note").toString();
    for (const QString& ending : texts(buttons.value("verbal noun endings")))
        glossary.buttons.verbalNounEndings.append(ending.toLower());
    for (const QString& word : texts(buttons.value("verbal nouns")))
        glossary.buttons.verbalNouns.insert(word.toLower());
    for (const QString& ending : texts(buttons.value("verb endings")))
        glossary.buttons.verbEndings.append(ending.toLower());
    for (const QString& word : texts(buttons.value("verbs"))) glossary.buttons.verbs.insert(word.toLower());
    for (const QString& word : texts(buttons.value("conventional")))
        glossary.buttons.conventional.insert(word.toLower());
    if (address.value("twins of the buttons' verbs only").toBool()) reg.twinsOf = glossary.buttons.verbs;
    const QJsonObject firstPerson = doc.object().value("first person").toObject();
    glossary.firstPerson.note = firstPerson.value("note").toString();
    for (const QString& word : texts(firstPerson.value("es"))) glossary.firstPerson.spanish.insert(word.toLower());
    for (const QString& word : texts(firstPerson.value("before"))) glossary.firstPerson.before.insert(word.toLower());
    for (const QString& ending : texts(firstPerson.value("endings")))
        glossary.firstPerson.endings.append(ending.toLower());
    glossary.spanishLetters = doc.object().value("spanish letters").toString().toLower();
    glossary.readsSpanishWords = doc.object().contains("shared with spanish");
    for (const QString& word : texts(doc.object().value("shared with spanish")))
        glossary.sharedWithSpanish.insert(word.toLower());
    for (const QString& word : texts(doc.object().value("function words"))) glossary.ownWords.insert(word.toLower());
    glossary.language = doc.object().value("language").toString();
    return glossary;
}

using Spans = std::vector<std::pair<qsizetype, qsizetype>>;

bool within(const Spans& spans, qsizetype start, qsizetype end) {
    return std::any_of(spans.begin(), spans.end(), [&](const auto& s) { return s.first <= start && end <= s.second; });
}

// What is wrong with the terms of one translation, one line per fault. Where
// terms overlap in the Spanish text, the longest one decides ("Jefe de
// tráfico" names the role, not the office). `shields`, when given, receives
// where the translation says the terms that the Spanish names: a word
// refused elsewhere is the trade's own inside them ("restrictions poids
// lourds", "база данни").
QStringList termFaults(const std::vector<Term>& terms, const QString& spanish, const QString& translation,
                       Spans* shields = nullptr) {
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
    // something else, and beside an accepted word ("Fahrer bzw. Lenker"),
    // unless it is a part of the accepted form of a term that the Spanish
    // names ("sous-traitants ultérieurs" are no contractors), or unless the
    // term refuses it only where the Spanish names the term: the rival of a
    // saved place is the right word for a GPS position.
    Spans accepted;
    for (size_t t : found) {
        auto it = terms[t].use.globalMatch(translation);
        while (it.hasNext()) {
            const auto m = it.next();
            accepted.emplace_back(m.capturedStart(), m.capturedEnd());
        }
    }
    for (size_t t = 0; t < terms.size(); ++t) {
        const Term& term = terms[t];
        if (term.avoid.pattern().isEmpty()) continue;
        if (term.avoidWhereNamed && std::find(found.begin(), found.end(), t) == found.end()) continue;
        auto it = term.avoid.globalMatch(translation);
        while (it.hasNext()) {
            const auto avoided = it.next();
            if (within(accepted, avoided.capturedStart(), avoided.capturedEnd())) continue;
            out.append(QStringLiteral("says \"") + avoided.captured() + QStringLiteral("\" for ") + term.note);
            break;
        }
    }
    if (shields) *shields = std::move(accepted);
    return out;
}

// Whether the sentence that goes on at `from` asks a question.
bool inAQuestion(const QString& text, qsizetype from) {
    static const QRegularExpression end(QStringLiteral("[.!?\n]"));
    const qsizetype at = text.indexOf(end, from);
    return at >= 0 && text[at] == u'?';
}

// The twins in the other register of the imperatives that open a sentence in
// the rows, in lower case.
QSet<QString> otherTwins(const Register& reg, const std::vector<Row>& rows) {
    QSet<QString> twins;
    for (const Row& row : rows) {
        for (const auto& [own, ending] : reg.twins) {
            auto it = own.globalMatch(row.text);
            while (it.hasNext()) {
                const auto m = it.next();
                const QString stem = m.captured(1).toLower();
                const QString word = row.text.mid(m.capturedStart(1), m.capturedEnd() - m.capturedStart(1)).toLower();
                if (!reg.twinsOf.isEmpty() && !reg.twinsOf.contains(word)) continue;
                if (reg.notInQuestions && inAQuestion(row.text, m.capturedEnd())) continue;
                twins.insert(stem + ending);
            }
        }
    }
    return twins;
}

// Whether a sentence of the Spanish text opens with a word that may speak to
// the user: a plural noun or adjective ("Recogidas de hoy", "Conductores ·
// Activos") or a preposition ("Sin asignar") gives no order, and where no
// sentence opens otherwise, the first words of the translation are no verbs
// either, however they end ("Ritiri di oggi", "Angajați activi").
bool spanishSpeaksToTheUser(const QString& spanish) {
    static const QRegularExpression opener(kOpening + QStringLiteral("[\u00bf\u00a1]?(\\p{L}+)"), kAnyCase);
    static const QSet<QString> noVerbs = {
        QStringLiteral("a"),   QStringLiteral("al"),  QStringLiteral("con"), QStringLiteral("de"),
        QStringLiteral("del"), QStringLiteral("el"),  QStringLiteral("en"),  QStringLiteral("la"),
        QStringLiteral("mi"),  QStringLiteral("muy"), QStringLiteral("o"),   QStringLiteral("para"),
        QStringLiteral("por"), QStringLiteral("sin"), QStringLiteral("su"),  QStringLiteral("tu"),
        QStringLiteral("un"),  QStringLiteral("una"), QStringLiteral("y"),   QStringLiteral("ya")};
    for (auto it = opener.globalMatch(spanish); it.hasNext();) {
        const auto m = it.next();
        if (inAQuestion(spanish, m.capturedEnd())) return true;
        const QString word = m.captured(1).toLower();
        if (!word.endsWith(u's') && !noVerbs.contains(word)) return true;
    }
    return false;
}

QStringList addressFaults(const Register& reg, const QSet<QString>& twins, const QString& spanish,
                          const QString& translation, const Spans& shields = {}) {
    QStringList out;
    // "Państwo" is the State inside the term that names it, no "you".
    for (auto avoided = reg.avoid.pattern().isEmpty() ? QRegularExpressionMatchIterator()
                                                      : reg.avoid.globalMatch(translation);
         avoided.hasNext();) {
        const auto m = avoided.next();
        if (within(shields, m.capturedStart(), m.capturedEnd())) continue;
        out.append(QStringLiteral("says \"") + m.captured() + QStringLiteral("\": ") + reg.note);
        break;
    }
    if (!reg.capitalised.pattern().isEmpty()) {
        static const QRegularExpression sentenceStart(kOpening + QStringLiteral("$"));
        auto capitals = reg.capitalised.globalMatch(translation);
        while (capitals.hasNext()) {
            const auto m = capitals.next();
            if (m.capturedStart() == 0 || sentenceStart.match(translation.left(m.capturedStart())).hasMatch()) continue;
            out.append(QStringLiteral("writes \"") + m.captured() +
                       QStringLiteral("\" inside a sentence, where the table writes it in lower case: ") + reg.note);
        }
    }
    // German writes its polite pronouns with a capital: "ihres" is "her" or
    // "their", which only a Spanish "su" may mean.
    if (!reg.lowered.pattern().isEmpty() && reg.spanishYou.match(spanish).hasMatch() &&
        (reg.spanishThird.pattern().isEmpty() || !reg.spanishThird.match(spanish).hasMatch())) {
        for (auto lowered = reg.lowered.globalMatch(translation); lowered.hasNext();) {
            out.append(QStringLiteral("writes \"") + lowered.next().captured() +
                       QStringLiteral("\" in lower case where the Spanish speaks to the user: ") + reg.note);
        }
    }
    if (!reg.courtesy.pattern().isEmpty()) {
        if (const auto m = reg.courtesy.match(translation); m.hasMatch())
            out.append(QStringLiteral("says \"") + m.captured() + QStringLiteral("\": ") + reg.note);
    }
    const auto otherForm = [&](const QString& lower) {
        if (reg.notImperatives.contains(lower)) return false;
        return twins.contains(lower) ||
               std::any_of(reg.otherEndings.begin(), reg.otherEndings.end(),
                           [&](const QString& e) { return lower.size() > e.size() && lower.endsWith(e); });
    };
    if (!reg.beforeVerb.pattern().isEmpty()) {
        for (auto verbs = reg.beforeVerb.globalMatch(translation); verbs.hasNext();) {
            const auto m = verbs.next();
            if (otherForm(m.captured(1).toLower())) {
                out.append(QStringLiteral("speaks with the ") + reg.other + QStringLiteral(" \"") + m.captured(1) +
                           QStringLiteral("\" inside a sentence: ") + reg.note);
            }
        }
    }
    if (reg.twins.empty() && reg.otherEndings.isEmpty() && reg.otherOpeners.isEmpty()) return out;
    const bool speaks = spanishSpeaksToTheUser(spanish);
    auto it = reg.opener.globalMatch(translation);
    while (it.hasNext()) {
        const auto m = it.next();
        const QString word = m.captured(1);
        const QString lower = word.toLower();
        const bool otherOpener = reg.otherOpeners.contains(lower);
        if (!otherOpener && (!speaks || (reg.notInQuestions && inAQuestion(translation, m.capturedEnd())))) continue;
        if (otherOpener || otherForm(lower)) {
            out.append(QStringLiteral("opens a sentence with the ") + reg.other + QStringLiteral(" \"") + word +
                       QStringLiteral("\": ") + reg.note);
        }
    }
    return out;
}

// Double quotation marks of every kind; apostrophes are no quotes.
const QString kQuotationMarks = QStringLiteral("\"\u00ab\u00bb\u201c\u201d\u201e\u201f\u2039\u203a");

bool spaceInsideQuote(QChar c) { return c == u' ' || c == u'\u00a0' || c == u'\u202f'; }

QStringList quoteFaults(const Quotes& quotes, const QString& text) {
    QStringList out;
    if (quotes.open.isEmpty()) return out;
    const QString marks = quotes.open + QStringLiteral("\u2026") + quotes.close;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (!kQuotationMarks.contains(c)) continue;
        if (c != quotes.open[0] && c != quotes.close[0]) {
            out.append(QStringLiteral("quotes with \"") + c + QStringLiteral("\" instead of ") + marks);
        } else if (quotes.spaced &&
                   ((c == quotes.open[0] && (i + 1 == text.size() || !spaceInsideQuote(text[i + 1]))) ||
                    (c == quotes.close[0] && (i == 0 || !spaceInsideQuote(text[i - 1]))))) {
            out.append(QStringLiteral("quotes without the space inside ") + marks);
        }
    }
    return out;
}

QString firstWord(const QString& text) {
    static const QRegularExpression word(QStringLiteral("\\p{L}+"), QRegularExpression::UseUnicodePropertiesOption);
    return word.match(text).captured().toLower();
}

bool endsWithAny(const QString& word, const QStringList& endings) {
    return std::any_of(endings.begin(), endings.end(), [&](const QString& e) { return word.endsWith(e); });
}

// A Spanish button that opens with an infinitive ("Cambiar contraseña")
// gives an order, and so must its translation.
bool opensWithAnInfinitive(const QString& spanish) {
    // Spanish words that only end like an infinitive.
    static const QSet<QString> notInfinitives = {QStringLiteral("ayer"), QStringLiteral("lugar"),
                                                 QStringLiteral("líder")};
    // Most short words that end so are none ("mar", "par", "bar"); these are.
    static const QSet<QString> shortInfinitives = {QStringLiteral("ver"), QStringLiteral("dar")};
    const QString word = firstWord(spanish);
    if (shortInfinitives.contains(word)) return true;
    return word.size() > 3 && !notInfinitives.contains(word) &&
           endsWithAny(word, {QStringLiteral("ar"), QStringLiteral("er"), QStringLiteral("ir")});
}

// A label, not a sentence: a button, a title, a field's hint.
bool readsAsALabel(const QString& spanish) {
    static const QRegularExpression sentence(QStringLiteral("[.?!:]\\s*$|[.?!]\\s"));
    return !sentence.match(spanish).hasMatch();
}

QStringList buttonFaults(const ButtonRule& rule, const QString& translation) {
    const QString word = firstWord(translation);
    if (rule.conventional.contains(word)) return {};
    if (rule.verbalNouns.contains(word) || endsWithAny(word, rule.verbalNounEndings))
        return {QStringLiteral("opens a button with the verbal noun \"") + word + QStringLiteral("\": ") + rule.note};
    if (!rule.verbEndings.isEmpty() && !endsWithAny(word, rule.verbEndings))
        return {QStringLiteral("opens a button with \"") + word + QStringLiteral("\", no verb: ") + rule.note};
    if (!rule.verbs.isEmpty() && !rule.verbs.contains(word)) {
        return {QStringLiteral("opens a button with \"") + word +
                QStringLiteral("\", no verb of the glossary's \"verbs\" (list it there if it is one): ") + rule.note};
    }
    return {};
}

QStringList firstPersonFaults(const FirstPerson& rule, const QString& spanish, const QString& translation) {
    if (rule.endings.isEmpty() || !rule.spanish.contains(firstWord(spanish))) return {};
    static const QRegularExpression words(QStringLiteral("\\p{L}+"), QRegularExpression::UseUnicodePropertiesOption);
    QString word;
    for (auto it = words.globalMatch(translation); it.hasNext();) {
        word = it.next().captured().toLower();
        if (!rule.before.contains(word)) break;
    }
    if (endsWithAny(word, rule.endings)) return {};
    return {QStringLiteral("opens the user's own statement with \"") + word + QStringLiteral("\": ") + rule.note};
}

bool wordCharacter(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

// Where `name` stands in `text` as whole words, in its letter case.
std::vector<std::pair<qsizetype, qsizetype>> wordSpans(const QString& text, const QString& name) {
    std::vector<std::pair<qsizetype, qsizetype>> spans;
    if (name.isEmpty()) return spans;
    for (qsizetype at = text.indexOf(name); at >= 0; at = text.indexOf(name, at + 1)) {
        const qsizetype end = at + name.size();
        const bool whole =
            (at == 0 || !wordCharacter(text[at - 1])) && (end == text.size() || !wordCharacter(text[end]));
        if (whole) spans.emplace_back(at, end);
    }
    return spans;
}

bool namesWord(const QString& text, const QString& name) { return !wordSpans(text, name).empty(); }

// The names among `names` that `text` holds, the longest where they overlap:
// "pulsa Actualizar ofertas" names "Actualizar ofertas", not "Actualizar".
QStringList namedIn(const QString& text, QStringList names) {
    names.removeDuplicates();
    std::stable_sort(names.begin(), names.end(),
                     [](const QString& a, const QString& b) { return a.size() > b.size(); });
    std::vector<std::pair<qsizetype, qsizetype>> taken;
    QStringList out;
    for (const QString& name : names) {
        for (const auto& [start, end] : wordSpans(text, name)) {
            const bool inside = std::any_of(taken.begin(), taken.end(),
                                            [&](const auto& t) { return t.first < end && start < t.second; });
            if (inside) continue;
            taken.emplace_back(start, end);
            if (!out.contains(name)) out.append(name);
        }
    }
    return out;
}

// The placeholders of a text ("{0}") in reading order.
QStringList placeholders(const QString& text) {
    static const QRegularExpression placeholder(QStringLiteral("\\{\\d+\\}"));
    QStringList found;
    for (auto it = placeholder.globalMatch(text); it.hasNext();) found.append(it.next().captured());
    return found;
}

// A translation keeps the Spanish placeholders in their order, unless its row
// declares that its language reorders them; a declaration that reorders
// nothing is stale. Which placeholders a row holds is the table files' check.
QStringList placeholderFaults(const QString& spanish, const QString& translation, bool reorders) {
    const QStringList expected = placeholders(spanish);
    const QStringList found = placeholders(translation);
    if (found == expected) {
        if (reorders) return {QStringLiteral("declares that it reorders its placeholders but keeps them in order")};
        return {};
    }
    QStringList sortedExpected = expected;
    QStringList sortedFound = found;
    sortedExpected.sort();
    sortedFound.sort();
    if (reorders || sortedFound != sortedExpected) return {};
    return {QStringLiteral("has its placeholders in the order ") + found.join(u' ') +
            QStringLiteral(" where the Spanish has ") + expected.join(u' ') +
            QStringLiteral(" (a row whose language must reorder them says \"reorders\")")};
}

// A text equal to the Spanish that holds a letter only Spanish writes was
// never translated.
QStringList untranslatedFaults(const QString& letters, const QString& spanish, const QString& translation) {
    if (letters.isEmpty() || translation != spanish) return {};
    const QString lower = spanish.toLower();
    for (const QChar letter : letters) {
        if (lower.contains(letter))
            return {QStringLiteral("is left in Spanish (it writes \"") + letter + QStringLiteral("\")")};
    }
    return {};
}

// A text equal to the Spanish that holds a word its language does not write
// as Spanish does was never translated either ("Guardar cambios" in German):
// most rows hold no letter that only Spanish writes. Short words and
// initials ("No", "GPS", "kg") are the same in many languages.
QStringList untranslatedWordFaults(const Glossary& glossary, const QString& spanish, const QString& translation) {
    if (!glossary.readsSpanishWords || translation != spanish) return {};
    static const QRegularExpression word(QStringLiteral("\\p{L}+"), QRegularExpression::UseUnicodePropertiesOption);
    for (auto it = word.globalMatch(translation); it.hasNext();) {
        const QString found = it.next().captured();
        if (found.size() < 4 || found == found.toUpper() || glossary.sharedWithSpanish.contains(found.toLower()))
            continue;
        return {QStringLiteral("is left in Spanish (\"") + found +
                QStringLiteral("\" is no word the language shares with Spanish)")};
    }
    return {};
}

// The numbers of a text, placeholders aside, in order of their value as
// written.
QStringList numbersOf(const QString& text) {
    static const QRegularExpression number(QStringLiteral("(?<!\\{)\\d+(?!\\})"));
    QStringList found;
    for (auto it = number.globalMatch(text); it.hasNext();) found.append(it.next().captured());
    found.sort();
    return found;
}

// A number the translation changed tells the user another weight, time or
// limit than the service keeps.
QStringList numberFaults(const QString& spanish, const QString& translation) {
    const QStringList expected = numbersOf(spanish);
    const QStringList found = numbersOf(translation);
    if (found == expected) return {};
    return {QStringLiteral("writes the numbers [") + found.join(u' ') + QStringLiteral("] where the Spanish has [") +
            expected.join(u' ') + u']'};
}

// A row written in another language of the table holds at least two of the
// short words only that language writes, and more of them than of its own.
QStringList languageFaults(const Glossary& glossary, const QString& translation) {
    static const QRegularExpression word(QStringLiteral("\\p{L}+"), QRegularExpression::UseUnicodePropertiesOption);
    QStringList words;
    for (auto it = word.globalMatch(translation); it.hasNext();) words.append(it.next().captured().toLower());
    const auto count = [&](const QSet<QString>& of) {
        return std::count_if(words.begin(), words.end(), [&](const QString& w) { return of.contains(w); });
    };
    const auto own = count(glossary.ownWords);
    for (const auto& [language, foreign] : glossary.foreignWords) {
        const auto other = count(foreign);
        if (other >= 2 && other > own)
            return {QStringLiteral("reads as the language \"") + language + QStringLiteral("\", not as its own")};
    }
    return {};
}

// Every fault of the rows of one language, each with its row.
std::vector<Fault> tableFaults(const Glossary& glossary, const std::vector<Row>& rows) {
    const QSet<QString> twins = otherTwins(glossary.address, rows);
    // What the screen shows for each Spanish text, what the table says of it,
    // and the Spanish names of the buttons: the table's and the guide's.
    std::map<QString, QString> onScreen;
    std::map<QString, std::optional<bool>> marked;
    QStringList buttonNames;
    for (const Row& row : rows) {
        if (row.source == Source::Table) {
            onScreen.emplace(row.spanish, row.text);
            marked.emplace(row.spanish, row.button);
        }
        if ((row.source == Source::Table && row.button == true) || row.source == Source::GuideButton)
            buttonNames.append(row.spanish);
    }
    std::vector<Fault> out;
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        Spans shields;
        QStringList found = termFaults(glossary.terms, row.spanish, row.text, &shields);
        found += addressFaults(glossary.address, twins, row.spanish, row.text, shields);
        found += quoteFaults(glossary.quotes, row.text);
        found += firstPersonFaults(glossary.firstPerson, row.spanish, row.text);
        found += untranslatedFaults(glossary.spanishLetters, row.spanish, row.text);
        found += untranslatedWordFaults(glossary, row.spanish, row.text);
        found += numberFaults(row.spanish, row.text);
        found += languageFaults(glossary, row.text);
        if (row.source == Source::Table) found += placeholderFaults(row.spanish, row.text, row.reorders);
        // Only a button gives an order; a heading names what the window is
        // for ("Регистрация на фирмата ми").
        const bool button = row.source == Source::GuideButton || (row.source == Source::Table && row.button == true);
        if (!glossary.buttons.note.isEmpty() && button && opensWithAnInfinitive(row.spanish)) {
            found += buttonFaults(glossary.buttons, row.text);
        }
        // A text of the guide names a button as the button reads on screen:
        // the buttons of its entry wherever it names them, and in its
        // sentences any other button it names ("pulsa Enviar").
        if (row.source == Source::Guide) {
            const QStringList names = readsAsALabel(row.spanish) ? row.buttons : row.buttons + buttonNames;
            for (const QString& name : namedIn(row.spanish, names)) {
                const auto shown = onScreen.find(name);
                if (shown == onScreen.end() || namesWord(row.text, shown->second)) continue;
                found.append(QStringLiteral("does not name the button \"") + shown->second +
                             QStringLiteral("\" as it reads on screen"));
            }
        }
        if (row.source == Source::GuideButton) {
            const auto shown = onScreen.find(row.spanish);
            if (shown == onScreen.end()) {
                found.append(QStringLiteral("names a button that the table does not hold"));
            } else if (shown->second != row.text) {
                found.append(QStringLiteral("names a button that reads \"") + shown->second +
                             QStringLiteral("\" on screen"));
            }
            const auto mark = marked.find(row.spanish);
            if (mark != marked.end() && mark->second == false)
                found.append(QStringLiteral("names as a button a row that the table marks as none"));
        }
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

QJsonDocument glossaryJson(const char* language) {
    return readJson(QStringLiteral(":/i18n/glossary/%1.json").arg(QLatin1String(language)));
}

// The glossary of a language, with the short words that only each other
// language of the table writes.
Glossary glossaryFor(const char* language) {
    Glossary glossary = glossaryOf(glossaryJson(language));
    std::map<QString, QSet<QString>> words;
    std::map<QString, int> writers;
    for (const char* other : kTargets) {
        const QJsonDocument doc = glossaryJson(other);
        QSet<QString>& own = words[QLatin1String(other)];
        for (const QString& word : texts(doc.object().value("function words"))) own.insert(word.toLower());
        for (const QString& word : own) ++writers[word];
    }
    for (auto& [other, own] : words) {
        if (other == QLatin1String(language)) continue;
        QSet<QString> only;
        for (const QString& word : own) {
            if (writers[word] == 1 && !glossary.ownWords.contains(word)) only.insert(word);
        }
        glossary.foreignWords.emplace(other, only);
    }
    return glossary;
}

// The rows of the whole table in one language.
std::vector<Row> tableRows(const char* language) {
    const QString tables = QStringLiteral(":/i18n/table/");
    std::vector<Row> rows;
    for (const QString& name : QDir(tables).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
        for (const QJsonValue& value : readJson(tables + name).array()) {
            const QJsonObject row = value.toObject();
            const QJsonValue button = row.value("button");
            rows.push_back({name,
                            row.value("es").toString(),
                            row.value(QLatin1String(language)).toString(),
                            Source::Table,
                            {},
                            button.isBool() ? std::optional(button.toBool()) : std::nullopt,
                            texts(row.value("reorders")).contains(QLatin1String(language))});
        }
    }
    return rows;
}

const QString kGuide = QStringLiteral(":/assets/help/user_guide.json");

// The texts of the guide in one language, each beside the Spanish text in
// the same place: section titles, entry titles and bodies, and the buttons
// the entries name. Entries are paired by position; a guide whose languages
// differ in shape fails EveryLanguageOfTheGuideHasTheShapeOfTheSpanish.
std::vector<Row> guideRows(const QJsonObject& guide, const char* language) {
    const QJsonObject languages = guide.value("languages").toObject();
    const QJsonArray spanish = languages.value("es").toObject().value("sections").toArray();
    const QJsonArray translated = languages.value(QLatin1String(language)).toObject().value("sections").toArray();
    const QString where = QStringLiteral("user_guide.json");
    std::vector<Row> rows;
    for (qsizetype s = 0; s < std::min(spanish.size(), translated.size()); ++s) {
        const QJsonObject es = spanish[s].toObject();
        const QJsonObject to = translated[s].toObject();
        rows.push_back({where, es.value("title").toString(), to.value("title").toString(), Source::Guide});
        const QJsonArray esEntries = es.value("entries").toArray();
        const QJsonArray toEntries = to.value("entries").toArray();
        for (qsizetype e = 0; e < std::min(esEntries.size(), toEntries.size()); ++e) {
            const QJsonObject esEntry = esEntries[e].toObject();
            const QJsonObject toEntry = toEntries[e].toObject();
            const QString entry = where + u' ' + toEntry.value("id").toString();
            const QStringList esButtons = texts(esEntry.value("buttons"));
            for (const char* key : {"title", "body"}) {
                rows.push_back({entry, esEntry.value(QLatin1String(key)).toString(),
                                toEntry.value(QLatin1String(key)).toString(), Source::Guide, esButtons});
            }
            const QStringList toButtons = texts(toEntry.value("buttons"));
            for (qsizetype b = 0; b < std::min(esButtons.size(), toButtons.size()); ++b) {
                rows.push_back({entry, esButtons[b], toButtons[b], Source::GuideButton});
            }
        }
    }
    return rows;
}

// The table and the guide in one language.
std::vector<Row> allRows(const char* language) {
    std::vector<Row> rows = tableRows(language);
    const std::vector<Row> guide = guideRows(readJson(kGuide).object(), language);
    rows.insert(rows.end(), guide.begin(), guide.end());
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
        {"es": ["autónomo"], "note": "contractor", "use": ["transporteur indépendant"], "avoid": ["sous-traitants"]},
        {"es": ["subencargados"], "note": "sub-processor", "use": ["sous-traitants ultérieurs"]},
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
        {"Subencargados", "Sous-traitants ultérieurs", 0},  // inside the accepted form of a term the Spanish names
        {"Sin término", "Sous-traitants ultérieurs", 1},
    };
    for (const Case& c : cases) {
        const QStringList found = termFaults(terms, QString::fromUtf8(c.spanish), QString::fromUtf8(c.translation));
        EXPECT_EQ(found.size(), c.faults)
            << c.spanish << " -> " << c.translation << ": " << found.join(u';').toStdString();
    }
}

TEST(Glossary, RefusesTheOtherRegisterOfEachLanguage) {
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
             "other endings": ["ай", "яй", "ей", "ий", "уй"], "not imperatives": ["Край"]}})",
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
        // Italian speaks with "tu", and its nouns end as its imperatives do:
        // only the verbs its buttons list give twins ("Data" gives no "Dati"),
        // and a question keeps the familiar person ("Selezioni questa data?").
        {"it",
         R"({"buttons": {"note": "order", "verbs": ["seleziona", "scegli", "inserisci"]},
             "register": {"note": "tu", "other": "formal", "imperatives": [["a", "i"], ["i", "a"]],
             "twins of the buttons' verbs only": true, "not in questions": true, "lower case": ["sua", "sue"]}})",
         fixtureRows({
             {"Selecciona tus vacaciones", "Seleziona le tue ferie"},
             {"Selecciona tus vacaciones", "Selezioni le tue ferie"},  // 1
             {"Selecciona tus vacaciones", "Seleziona le Sue ferie"},  // 2
             {"Elige un conductor.", "Scegli un autista."},
             {"Indica una matrícula.", "Inserisci una targa."},
             {"Indica una matrícula.", "Inserisca una targa."},  // 5
             {"¿Seleccionas esta fecha?", "Selezioni questa data?"},
             {"Fecha de carga", "Data di carico"},
             {"Datos del remolque", "Dati del rimorchio"},
             {"Su remolque", "Il suo rimorchio"},
         }),
         {1, 2, 5}},
        {"ro",
         R"({"register": {"note": "tu", "other": "formal", "avoid": ["dumneavoastră", "vă"],
             "other endings": ["ați", "eți", "iți"], "not imperatives": ["paleți"]}})",
         fixtureRows({
             {"Selecciona tus vacaciones", "Selectează-ți concediul"},
             {"Selecciona tus vacaciones", "Selectați concediul"},                 // 1
             {"Selecciona tus vacaciones", "Selectează concediul dumneavoastră"},  // 2
             {"Selecciona tus vacaciones", "Selectați-vă concediul"},              // 3
             {"¿Quieres cancelar?", "Doriți să anulați?"},                         // 4
             {"Unidad alternativa, p. ej. palés", "Unitate alternativă, de ex. paleți"},
         }),
         {1, 2, 3, 4}},
        {"pl",
         R"({"register": {"note": "informal", "other": "formal", "avoid": ["pan", "pani", "proszę"]}})",
         fixtureRows({
             {"Selecciona tus vacaciones", "Wybierz termin urlopu"},
             {"Selecciona tus vacaciones", "Proszę wybrać termin urlopu"},                                        // 1
             {"¿Quieres cancelar estas vacaciones pendientes?", "Czy Pan chce anulować ten oczekujący urlop?"},   // 2
             {"¿Quieres cancelar estas vacaciones pendientes?", "Czy Pani chce anulować ten oczekujący urlop?"},  // 3
             {"Plan de viaje", "Plan kursu"},
         }),
         {1, 2, 3}},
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
        std::vector<std::pair<QString, size_t>> accepted;  // each form, with the term that accepts it
        for (qsizetype t = 0; t < terms.size(); ++t) {
            const QJsonObject term = terms[t].toObject();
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
            for (const QString& form : texts(term.value("use"))) accepted.emplace_back(form, static_cast<size_t>(t));
        }
        // Every language but Spanish lacks "ñ", whatever else it writes.
        EXPECT_TRUE(doc.object().value("spanish letters").toString().contains(u'ñ')) << language;
        const QJsonObject address = doc.object().value("register").toObject();
        if (doc.object().contains("register")) {
            EXPECT_FALSE(address.value("note").toString().isEmpty()) << language;
            for (const QJsonValue& pair : address.value("imperatives").toArray()) {
                EXPECT_EQ(pair.toArray().size(), 2) << language;
                EXPECT_FALSE(pair[0].toString().isEmpty()) << language;
            }
        }
        // A glossary that refuses a word it accepts elsewhere could never
        // pass; an accepted form may hold an avoided word beside others, and
        // a word refused only where the Spanish names one term may be
        // another term's.
        const Glossary glossary = glossaryOf(doc);
        for (const auto& [form, accepting] : accepted) {
            const QString word = QString(form).remove(QRegularExpression(QStringLiteral("^-|-$")));
            for (size_t t = 0; t < glossary.terms.size(); ++t) {
                const Term& term = glossary.terms[t];
                if (term.avoid.pattern().isEmpty() || (term.avoidWhereNamed && t != accepting)) continue;
                EXPECT_FALSE(term.avoid.match(word).captured().size() == word.size())
                    << language << ": \"" << form.toStdString() << "\" is accepted and avoided";
            }
            if (!glossary.address.avoid.pattern().isEmpty()) {
                EXPECT_FALSE(glossary.address.avoid.match(word).captured().size() == word.size())
                    << language << ": \"" << form.toStdString() << "\" is accepted and refused by the register";
            }
        }
    }
}

// The rows of `rows` that raise a fault under `glossary`.
std::vector<size_t> faultyRows(const Glossary& glossary, const std::vector<Row>& rows, QStringList* messages) {
    std::vector<size_t> faulty;
    for (const Fault& fault : tableFaults(glossary, rows)) {
        if (faulty.empty() || faulty.back() != fault.row) faulty.push_back(fault.row);
        messages->append(described(rows[fault.row], fault.text));
    }
    return faulty;
}

// The core terms of the trade, and the place saved on the fleet map, have one
// word in every language, and the words a translator might reach for instead
// are refused.
TEST(Glossary, EveryGlossaryHoldsOneTermForEachCoreConceptOfTheTrade) {
    const char* const core[] = {"camión", "remolque", "viaje", "parada", "depósito", "jornada", "ubicación"};
    for (const char* language : kTargets) {
        const Glossary glossary = glossaryFor(language);
        for (const char* spanish : core) {
            const QString word = QString::fromUtf8(spanish);
            const auto term = std::find_if(glossary.terms.begin(), glossary.terms.end(), [&](const Term& t) {
                return !t.spanish.pattern().isEmpty() && t.spanish.match(word).captured() == word;
            });
            ASSERT_NE(term, glossary.terms.end()) << language << ": no term for \"" << spanish << "\"";
            EXPECT_FALSE(term->avoid.pattern().isEmpty())
                << language << ": the term for \"" << spanish << "\" names no rival to avoid";
        }
    }
}

// A plate and a driver that trade places read as another sentence: the
// placeholders keep the Spanish order, unless the row says its language
// reorders them, and says so only where it does.
TEST(Glossary, KeepsThePlaceholdersInTheirOrderUnlessTheRowReordersThem) {
    const char* const spanish = "El remolque {0} está asignado a {1}.";
    const std::pair<const char*, bool> rows[] = {
        {"Der Auflieger {0} ist {1} zugewiesen.", false},
        {"Der Auflieger {1} ist {0} zugewiesen.", false},  // 1
        {"{1} ist der Auflieger {0} zugewiesen.", true},
        {"Der Auflieger {0} ist {1} zugewiesen.", true},  // 3: declares a reordering it does not make
        {"Der Auflieger {0} ist zugewiesen.", false},     // a lost placeholder is the table files' check
    };
    std::vector<Row> table;
    for (const auto& [text, reorders] : rows) {
        table.push_back(
            {{}, QString::fromUtf8(spanish), QString::fromUtf8(text), Source::Table, {}, std::nullopt, reorders});
    }
    QStringList messages;
    EXPECT_EQ(faultyRows(Glossary(), table, &messages), (std::vector<size_t>{1, 3}))
        << messages.join(u'\n').toStdString();
}

// A text equal to the Spanish is untranslated when it holds a letter its
// language never writes; Polish writes "ó", German "é" in borrowed words.
TEST(Glossary, CountsATextLeftInSpanishAsUntranslated) {
    struct Case {
        const char* language;
        const char* spanish;
        const char* text;
        bool untranslated;
    };
    const Case cases[] = {
        {"de", "Notificación no encontrada.", "Notificación no encontrada.", true},
        {"de", "Notificación no encontrada.", "Benachrichtigung nicht gefunden.", false},
        {"en", "¿Eliminar?", "¿Eliminar?", true},
        {"it", "Añadir", "Añadir", true},
        {"fr", "Parking", "Parking", false},  // the same word in both languages
        {"pl", "Añadir", "Añadir", true},
        {"pl", "Camión", "Camión", false},  // "ó" is Polish too
        {"bg", "Vehículo", "Vehículo", true},
    };
    for (const Case& c : cases) {
        const std::vector<Row> rows = fixtureRows({{c.spanish, c.text}});
        Glossary glossary;
        glossary.spanishLetters = glossaryFor(c.language).spanishLetters;
        QStringList messages;
        EXPECT_EQ(!faultyRows(glossary, rows, &messages).empty(), c.untranslated)
            << c.language << " \"" << c.text << "\": " << messages.join(u'\n').toStdString();
    }
}

// The slips that change what a user reads or does, each beside a good row of
// its kind, under the language's own glossary.
TEST(Glossary, FindsARowThatTellsTheUserSomethingElse) {
    struct Case {
        const char* language;
        std::vector<Row> rows;
        std::vector<size_t> faulty;
    };
    const char* const pendingUnloading =
        "Se guardará este punto GPS. Las descargas pendientes continuarán con quien recoja el remolque.";
    const char* const startDay =
        "¿Estás seguro de empezar jornada? Korvelan registrará la ubicación de este teléfono solamente durante tu "
        "jornada, hasta un máximo de 15 horas.";
    const char* const recovery =
        "Si hay una cuenta con ese correo confirmado, recibirás un enlace de recuperación. Revisa también el correo no "
        "deseado.";
    const char* const loadedAt =
        "Este remolque figura vacío. ¿Quieres retirarlo de disponibles y registrarlo cargado en {0}?";
    const Case cases[] = {
        // A row in another language of the table.
        {"fr",
         fixtureRows({
             {pendingUnloading,
              "Ce point GPS sera enregistré. Les déchargements en attente continueront avec le chauffeur qui "
              "enlève la "
              "remorque."},
             {pendingUnloading,
              "Questo punto GPS verrà salvato. Gli scarichi in sospeso continueranno con chi ritira il "
              "rimorchio."},  // 1
         }),
         {1}},
        // German: the polite pronoun in lower case is "her" or "their", which
        // only a Spanish "su" may mean; a text left in Spanish with no letter
        // only Spanish writes.
        {"de",
         fixtureRows({
             {startDay,
              "Möchten Sie den Arbeitstag wirklich beginnen? Korvelan erfasst den Standort dieses Telefons nur während "
              "Ihres Arbeitstags, höchstens 15 Stunden lang."},
             {startDay,
              "Möchten Sie den Arbeitstag wirklich beginnen? Korvelan erfasst den Standort dieses Telefons nur während "
              "ihres Arbeitstags, höchstens 15 Stunden lang."},  // 1
             {"Los conductores ven su jornada.", "Die Fahrer sehen ihren Arbeitstag."},
             {"Guardar cambios", "Guardar cambios"},  // 3
             {"Chat", "Chat"},
         }),
         {1, 3}},
        // Italian: the formal person of an irregular verb, a courtesy pronoun
        // inside a sentence and "Lei" opening one.
        {"it",
         fixtureRows({
             {"Elige un conductor.", "Scegli un autista."},
             {"Elige quién recoge el remolque.", "Scelga chi ritira il rimorchio."},  // 1
             {recovery,
              "Se esiste un account con questa e-mail confermata, riceverai un link di recupero. Controlla anche la "
              "posta indesiderata."},
             {recovery,
              "Se esiste un account con questa e-mail confermata, Le invieremo un link di recupero. Controlla anche la "
              "posta indesiderata."},  // 3
             {recovery,
              "Lei riceverà un link di recupero, se esiste un account con questa e-mail confermata. Controlla anche la "
              "posta indesiderata."},  // 4
         }),
         {1, 3, 4}},
        // Romanian: the formal person inside a sentence.
        {"ro",
         fixtureRows({
             {loadedAt,
              "Această remorcă figurează goală. Vrei să o scoți din disponibile și să o înregistrezi încărcată la "
              "{0}?"},
             {loadedAt,
              "Această remorcă figurează goală. Dacă doriți să o scoateți din disponibile, o înregistrăm încărcată la "
              "{0}."},  // 1
         }),
         {1}},
        // A number or a unit other than the Spanish one.
        {"en",
         fixtureRows({
             {"Silenciar mensajes 15 minutos", "Mute messages for 15 minutes"},
             {"Silenciar mensajes 15 minutos", "Mute messages for 50 minutes"},  // 1
             {"Silenciar mensajes 15 minutos", "Mute messages for 15 hours"},    // 2
             {"Distancia (km)", "Distance (km)"},
             {"Distancia (km)", "Distance (miles)"},                    // 4
             {"Peso en kg (si se conoce)", "Weight in lb (if known)"},  // 5
         }),
         {1, 2, 4, 5}},
        {"bg",
         fixtureRows({
             {"Distancia: {0} km", "Разстояние: {0} км"},  // in Cyrillic, as every Bulgarian row
             {"Distancia: {0} km", "Разстояние: {0} km"},  // 1
         }),
         {1}},
    };
    for (const Case& c : cases) {
        QStringList messages;
        EXPECT_EQ(faultyRows(glossaryFor(c.language), c.rows, &messages), c.faulty)
            << c.language << ": " << messages.join(u'\n').toStdString();
    }
}

// Rows a careful translator writes, planted in a copy of the whole table: a
// plural noun that ends as a verb of the other register does where the
// Spanish gives no order, and a word refused elsewhere inside the trade's own
// phrase for what the Spanish names.
TEST(Glossary, AcceptsTheGoodRowsThatOnlyLookLikeSlips) {
    const char* const roadEstimate = "Estimación por carretera. Revisa el recorrido y las restricciones del camión.";
    const std::pair<const char*, std::vector<std::pair<const char*, const char*>>> languages[] = {
        {"it",
         {{"Recogidas de hoy", "Ritiri di oggi"},
          {"Descargas pendientes", "Scarichi in sospeso"},
          {"Invitaciones pendientes", "Inviti in attesa"},
          {"Revisiones del vehículo", "Controlli del veicolo"},
          {"Compañeros conectados", "Colleghi online"},
          {"Conductores · Activos", "Autisti · Attivi"},
          {roadEstimate, "Stima stradale. Controlla il percorso e i divieti di circolazione per i mezzi pesanti."}}},
        {"ro",
         {{"Empleados activos", "Angajați activi"},
          {"Conductores · Invitados", "Șoferi · Invitați"},
          {"Conductores · Sin asignar", "Șoferi · Neatribuiți"}}},
        {"pl", {{"Estado miembro de establecimiento", "Państwo członkowskie siedziby"}}},
        {"fr", {{roadEstimate, "Estimation routière. Vérifiez le parcours et les restrictions poids lourds."}}},
        {"en", {{"Mayús+Intro añade una línea nueva.", "Shift+Enter adds a new line."}}},
        {"bg", {{"No se pudo leer la base de datos local.", "Локалната база данни не можа да бъде прочетена."}}},
    };
    for (const auto& [language, good] : languages) {
        std::vector<Row> rows = allRows(language);
        const size_t first = rows.size();
        for (const auto& [spanish, text] : good)
            rows.push_back({QStringLiteral("planted"), QString::fromUtf8(spanish), QString::fromUtf8(text)});
        for (const Fault& fault : tableFaults(glossaryFor(language), rows)) {
            if (fault.row >= first)
                ADD_FAILURE() << language << ": " << described(rows[fault.row], fault.text).toStdString();
        }
    }
}

// Each slip that once reached the table or the guide, planted back into a
// copy of them: the check must find it there.
TEST(Glossary, FindsEachKnownSlipPlantedInTheTable) {
    struct Slip {
        const char* language;
        const char* spanish;
        const char* text;
        const char* fault;  // a part of the fault it must raise
        Source source = Source::Table;
    };
    const char* const pendingUnloading =
        "Se guardará este punto GPS. Las descargas pendientes continuarán con quien recoja el remolque.";
    const char* const pendingArrivals =
        "Se registrarán automáticamente las llegadas y salidas GPS de esta zona durante la jornada. La ubicación se "
        "guardará al pulsar Guardar en el formulario.";
    const char* const messageDeleted =
        "En su lugar aparecerá «Mensaje eliminado». Las copias exportadas fuera de Korvelan no se eliminan.";
    const char* const joinAsContractor =
        "Si una empresa te ha invitado a trabajar como autónomo, pulsa Soy autónomo · Tengo una invitación en la "
        "pantalla de inicio de sesión, escribe el código de la invitación y completa tus datos. La empresa revisa tus "
        "documentos antes de activar tu cuenta.";
    const char* const myTrips =
        "Pulsa Viajes en la barra inferior. Mis viajes muestra los viajes del día elegido como tarjetas, con sus "
        "paradas de carga y descarga y su estado; cambia de día con el selector de fecha. Pulsa una tarjeta para ver "
        "sus paradas y las acciones que puedes hacer.";
    const char* const chatEntry =
        "Chat abre tus conversaciones: la de tráfico, las del equipo y las privadas. El número sobre el botón indica "
        "los mensajes sin leer. Escribe y pulsa Enviar; las conversaciones se actualizan solas mientras las tienes "
        "abiertas.";
    const char* const allowLocation =
        "Asigna un camión al conductor. Después, el conductor debe pulsar {0} y permitir la ubicación para que el "
        "camión aparezca en el mapa. Al terminar el trabajo debe pulsar {1}.";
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
        // One word per role: the chat's contact sheet named them apart.
        {"en", "Jefe", "Boss", "says \"Boss\""},
        {"en", "Coordinador", "Coordinator", "lacks the term for the dispatcher role"},
        {"fr", "Jefe", "Patron", "says \"Patron\""},
        {"ro", "Jefe", "Șef", "says \"Șef\""},
        {"bg", "Jefe", "Шеф", "says \"Шеф\""},
        {"de", "Jefe", "Chef", "says \"Chef\""},
        {"pl", "Coordinador", "Koordynator", "lacks the term for the dispatcher role"},
        // One word for an assignment, for a company, for a trailer's move and
        // for an extra job.
        {"ro", "Asignar conductor", "Alocă șofer", "says \"Alocă\""},
        {"bg", "Camión asignado", "Зачислен камион", "says \"Зачислен\""},
        {"de", "Registrar mi empresa", "Mein Unternehmen registrieren", "says \"Unternehmen\""},
        {"de", "Los editores deben corresponder a miembros activos concretos de la empresa de origen",
         "Bearbeiter müssen bestimmte aktive Mitglieder des Ausgangsunternehmens sein",
         "says \"Ausgangsunternehmens\""},
        {"pl", "Destino del traslado", "Cel transferu", "says \"transferu\""},
        {"pl", "Extra de sábado", "Dodatkowa praca w sobotę", "says \"Dodatkowa praca\""},
        {"ro", pendingArrivals,
         "Sosirile și plecările GPS din această zonă vor fi înregistrate automat în timpul turei. Locația va fi "
         "salvată "
         "când apeși Salvează în formular.",
         "says \"turei\""},
        {"bg", "Entrada muelle · {0}", "Влизане в рампа · {0}", "says \"Влизане в рампа\""},
        {"fr", "Chat", "Chat", "says \"Chat\""},
        // "The parking" is no place in English.
        {"en", "La descarga sigue pendiente aunque el remolque esté en parking.",
         "Unloading stays pending even when the trailer is at the parking.", "lacks the term for a parking area"},
        // Quotation marks copied from the Spanish, or without the French spaces.
        {"en", messageDeleted, "«Message deleted» will appear in its place.", "quotes with \"«\""},
        {"en", "¿Eliminar la parada «{0}» del viaje?", "Remove stop \"{0}\" from the trip?", "quotes with \"\"\""},
        {"de", messageDeleted, "An seiner Stelle erscheint «Nachricht gelöscht».", "quotes with \"«\""},
        {"bg", messageDeleted, "На негово място ще се покаже «Съобщението е изтрито».", "quotes with \"«\""},
        {"pl", "¿Eliminar la parada «{0}» del viaje?", "Usunąć punkt „{0}“ z kursu?", "quotes with \"“\""},
        {"fr", messageDeleted, "«Message supprimé» apparaîtra à sa place.", "quotes without the space inside"},
        // Bulgarian buttons give an order, as the others do.
        {"bg", "Cambiar contraseña", "Смяна на паролата", "verbal noun \"смяна\""},
        {"bg", "Añadir parking en el mapa", "Добавяне на паркинг на картата", "verbal noun \"добавяне\""},
        {"bg", "Eliminar mi cuenta", "Изтриване на профила ми", "verbal noun \"изтриване\""},
        // The guide: its texts keep the table's terms, its buttons read as on screen.
        {"fr", joinAsContractor,
         "Si une entreprise vous a invité à travailler comme sous-traitant, appuyez sur Je suis transporteur "
         "indépendant · J'ai une invitation sur l'écran de connexion, saisissez le code d'invitation et complétez vos "
         "informations. L'entreprise vérifie vos documents avant d'activer votre compte.",
         "says \"sous-traitant\"", Source::Guide},
        {"pl", myTrips,
         "Naciśnij Kursy na dolnym pasku. Moje kursy pokazuje kursy z wybranego dnia jako karty, z postojami "
         "załadunku i rozładunku oraz ich stanem; dzień zmienisz w wyborze daty. Naciśnij kartę, aby zobaczyć postoje "
         "i "
         "dostępne działania.",
         "lacks the term for a stop on a trip's route", Source::Guide},
        {"ro", "Ayuda e información legal", "Ajutor și informații legale", "lacks the term for the legal documents",
         Source::Guide},
        {"fr", "Soy autónomo · Tengo una invitación", "Je suis sous-traitant · J'ai une invitation",
         "names a button that reads \"Je suis transporteur indépendant · J'ai une invitation\" on screen",
         Source::GuideButton},
        {"it", "Viajes autónomos", "Viaggi per trasportatori autonomi",
         "names a button that reads \"Viaggi per padroncini\" on screen", Source::GuideButton},
        {"bg", "Chat", "Chat", "names a button that reads \"Чат\" on screen", Source::GuideButton},
        {"bg", "Cambiar contraseña", "Смяна на паролата", "verbal noun \"смяна\"", Source::GuideButton},
        // A role's plural and the words derived from it: the staff tab and
        // its button named coordinators where everything else names
        // dispatchers.
        {"en", "Coordinadores", "Coordinators", "lacks the term for the dispatcher role"},
        {"ro", "Coordinadores", "Coordonatori", "says \"Coordonatori\""},
        {"fr", "Coordinadores", "Coordinateurs", "says \"Coordinateurs\""},
        {"it", "Coordinadores", "Coordinatori", "says \"Coordinatori\""},
        {"bg", "Coordinadores", "Координатори", "says \"Координатори\""},
        {"de", "Coordinadores", "Koordinatoren", "says \"Koordinatoren\""},
        {"pl", "Coordinadores", "Koordynatorzy", "says \"Koordynatorzy\""},
        {"en", "Crear cuenta de coordinación", "Create coordinator account", "says \"coordinator\""},
        {"ro", "Crear cuenta de coordinación", "Creează cont de coordonator", "lacks the term for the dispatcher role"},
        {"fr", "Crear cuenta de coordinación", "Créer un compte de coordination", "says \"coordination\""},
        {"it", "Crear cuenta de coordinación", "Crea account di coordinamento", "says \"coordinamento\""},
        {"bg", "Crear cuenta de coordinación", "Създайте профил на координатор", "says \"координатор\""},
        {"de", "Crear cuenta de coordinación", "Koordinationskonto anlegen", "says \"Koordinationskonto\""},
        {"pl", "Crear cuenta de coordinación", "Utwórz konto koordynatora", "says \"koordynatora\""},
        // A button that lost its verb, and Bulgarian buttons named by a noun.
        {"fr", "Llamar tráfico", "Exploitation", "no verb"},
        {"it", "Llamar tráfico", "Ufficio traffico", "no verb"},
        {"bg", "Llamar tráfico", "Диспечерска", "no verb"},
        {"pl", "Llamar tráfico", "Dyspozytornia", "no verb"},
        {"pl", "Restablecer acceso", "Resetowanie dostępu", "verbal noun \"resetowanie\""},
        {"bg", "Restablecer acceso", "Нулиране на достъпа", "verbal noun \"нулиране\""},
        {"bg", "Cambiar foto", "Промяна на снимката", "verbal noun \"промяна\""},
        {"bg", "Descargar imagen", "Изтегляне на изображението", "verbal noun \"изтегляне\""},
        {"bg", "Distribuir al conductor", "Изпращане на шофьора", "verbal noun \"изпращане\""},
        {"bg", "Registrar empresa", "Регистрация на фирма", "no verb"},
        {"bg", "Revisar y completar viaje", "Преглед и попълване на курса", "verbal noun \"преглед\""},
        // Italian and Polish buttons named by a noun that ends as a verb does.
        {"it", "Enviar incidencia", "Segnalazione", "no verb"},
        {"it", "Llamar", "Chiamata", "no verb"},
        {"it", "Consultar albaranes", "Elenco DDT", "no verb"},
        {"pl", "Enviar mensaje", "Wiadomość", "no verb"},
        {"pl", "Aceptar viaje", "Kurs", "no verb"},
        {"pl", "Cambiar foto", "Nowe zdjęcie", "no verb"},
        // A consignment note named a letter or a note.
        {"en", "Crear carta para otro envío", "Create note for another shipment",
         "lacks the term for the consignment note"},
        {"ro", "Crear carta para otro envío", "Creează scrisoare pentru altă expediere",
         "lacks the term for the consignment note"},
        {"fr", "Crear carta para otro envío", "Créer une lettre pour un autre envoi",
         "lacks the term for the consignment note"},
        {"it", "Crear carta para otro envío", "Crea lettera per un'altra spedizione",
         "lacks the term for the consignment note"},
        {"pl", "Crear carta para otro envío", "Utwórz list dla innej przesyłki",
         "lacks the term for the consignment note"},
        // Polish: the driver's own check in the first person, a state as an
        // adjective.
        {"pl", "He revisado el cargador, NIF, mercancía, peso y vehículo.",
         "Sprawdzono nadawcę, NIP, towar, wagę i pojazd.", "the user's own statement with \"sprawdzono\""},
        {"pl", "He revisado este documento", "Dokument sprawdzony", "the user's own statement with \"dokument\""},
        {"pl", "Confirmo que quiero eliminar mi cuenta.", "Potwierdzono chęć usunięcia konta.",
         "the user's own statement with \"potwierdzono\""},
        {"pl", "Confirmo que el remolque está cargado y listo para este viaje.",
         "Naczepa potwierdzona jako załadowana i gotowa do tego kursu.", "the user's own statement with \"naczepa\""},
        {"pl",
         "Acepto los términos y el acuerdo de tratamiento en nombre de la empresa y confirmo que puedo representarla.",
         "Zaakceptowano warunki i umowę powierzenia przetwarzania danych w imieniu firmy.",
         "the user's own statement with \"zaakceptowano\""},
        {"pl", "Soy autónomo · Tengo una invitación", "Konto podwykonawcy · Mam zaproszenie",
         "the user's own statement with \"konto\""},
        {"pl", "Ausente hoy", "Nieobecność dzisiaj", "lacks the term for absent"},
        // Italian, Romanian and Polish speak with "tu": a row in the formal
        // register, by its verb or by its pronoun.
        {"it", "Selecciona tus vacaciones", "Selezioni le tue ferie", "formal \"Selezioni\""},
        {"it", "Selecciona tus vacaciones", "Seleziona le Sue ferie", "writes \"Sue\""},
        {"it", "Introduce un correo electrónico válido.", "Inserisca un indirizzo e-mail valido.",
         "formal \"Inserisca\""},
        {"ro", "Selecciona tus vacaciones", "Selectați concediul", "formal \"Selectați\""},
        {"ro", "Selecciona tus vacaciones", "Selectează concediul dumneavoastră", "says \"dumneavoastră\""},
        {"pl", "Selecciona tus vacaciones", "Proszę wybrać termin urlopu", "says \"Proszę\""},
        {"pl", "¿Quieres cancelar estas vacaciones pendientes?", "Czy Pan chce anulować ten oczekujący urlop?",
         "says \"Pan\""},
        // A rival of a core term of the trade in one row.
        {"en", "Camión asignado", "Lorry assigned", "lacks the term for the truck"},
        {"en", "Camión asignado", "Lorry assigned", "says \"Lorry\""},
        {"ro", "Camión", "Autocamion", "says \"Autocamion\""},
        {"pl", "Camión", "Samochód ciężarowy", "says \"Samochód ciężarowy\""},
        {"it", "Añadir remolque", "Aggiungi carrello", "says \"carrello\""},
        {"fr", "Eliminar parada", "Supprimer l'escale", "says \"escale\""},
        {"bg", "Ir a depósito", "Към базата", "says \"базата\""},
        {"de", "Jornada activa", "Schicht aktiv", "says \"Schicht\""},
        {"pl", "Jornada activa", "Dniówka aktywna", "says \"Dniówka\""},
        // A plate and a place that trade places.
        {"de", "El remolque {0} ya está registrado en {1}.", "Der Auflieger {1} ist bereits in {0} erfasst.",
         "placeholders in the order {1} {0}"},
        {"en", "El remolque {0} está asignado a {1}.", "Trailer {1} is assigned to {0}.",
         "placeholders in the order {1} {0}"},
        // A row left in Spanish.
        {"de", "Notificación no encontrada.", "Notificación no encontrada.", "is left in Spanish"},
        {"bg", "Notificación no encontrada.", "Notificación no encontrada.", "is left in Spanish"},
        // The Bulgarian guide capitalised the pronoun the table writes in
        // lower case.
        {"bg", chatEntry,
         "Чат отваря разговорите Ви: с диспечерската, на екипа и личните. Числото върху бутона показва непрочетените "
         "съобщения. Напишете и натиснете Изпратете; разговорите се обновяват сами, докато са отворени.",
         "writes \"Ви\" inside a sentence", Source::Guide},
        // A text of the guide naming its button otherwise than the screen.
        {"fr", chatEntry,
         "Chat ouvre vos conversations : celle de l'exploitation, celles de l'équipe et les privées. Le nombre sur le "
         "bouton indique les messages non lus. Écrivez puis appuyez sur Envoyer ; les conversations se mettent à jour "
         "seules tant qu'elles sont ouvertes.",
         "does not name the button \"Discussions\" as it reads on screen", Source::Guide},
        // A truck shows on the map once the driver allows location access, not
        // "the position"; a saved place keeps its one word.
        {"it", allowLocation,
         "Assegna un camion all'autista. Poi l'autista deve premere {0} e consentire la posizione perché il camion "
         "compaia sulla mappa. A fine lavoro deve premere {1}.",
         "lacks the term for letting the app read the phone's location"},
        {"bg", allowLocation,
         "Възложете камион на шофьора. След това шофьорът трябва да натисне {0} и да разреши местоположението, за да "
         "се появи камионът на картата. След края на работа трябва да натисне {1}.",
         "lacks the term for letting the app read the phone's location"},
        {"it", "Añadir ubicación", "Aggiungi posizione", "says \"posizione\""},
        {"fr", "Otras ubicaciones", "Autres emplacements", "says \"emplacements\""},
        {"de", "Ubicación no encontrada.", "Ort nicht gefunden.", "says \"Ort\""},
        {"bg", "Mapa de ubicaciones", "Карта на местата", "says \"местата\""},
        // The trade's own phrase rewritten to pass the check, Latin "km" in
        // Bulgarian, and Polish naming one state two ways.
        {"fr", "Estimación por carretera. Revisa el recorrido y las restricciones del camión.",
         "Estimation routière. Vérifiez le parcours et les restrictions du camion.",
         "lacks the term for the rules a heavy vehicle keeps on the road"},
        {"bg", "Distancia: {0} km", "Разстояние: {0} km", "says \"km\""},
        {"pl", "Ver incidencias ({0} sin ver)", "Zobacz incydenty ({0} nieprzejrzanych)", "says \"nieprzejrzanych\""},
        {"pl", "Aceptados", "Zaakceptowane", "lacks the term for a trip, offer or extra job that was taken"},
        {"pl", "Vacaciones aceptadas", "Urlop zatwierdzony", "lacks the term for a leave request the company answered"},
    };
    // Each language is read once; every slip is planted in a copy of it.
    std::map<std::string, std::pair<Glossary, std::vector<Row>>> languages;
    for (const Slip& slip : slips) {
        auto read = languages.find(slip.language);
        if (read == languages.end())
            read =
                languages.emplace(slip.language, std::pair(glossaryFor(slip.language), allRows(slip.language))).first;
        const Glossary& glossary = read->second.first;
        std::vector<Row> rows = read->second.second;
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const Row& r) {
            return r.spanish == QString::fromUtf8(slip.spanish) && r.source == slip.source;
        });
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

// The rows of a fixture that the table marks as buttons (true), as none
// (false) or not at all.
std::vector<Row> markedRows(std::initializer_list<std::tuple<const char*, const char*, std::optional<bool>>> rows) {
    std::vector<Row> out;
    for (const auto& [spanish, text, button] : rows)
        out.push_back({{}, QString::fromUtf8(spanish), QString::fromUtf8(text), Source::Table, {}, button});
    return out;
}

// Only a button gives an order: a heading may name what its window is for,
// and a noun on a button is caught where the verbs of a language end as its
// nouns do.
TEST(Glossary, ReadsTheVerbRuleOnButtonsOnly) {
    struct Case {
        const char* glossary;
        std::vector<Row> rows;
        std::vector<size_t> faulty;
    };
    const Case cases[] = {
        {R"({"buttons": {"note": "order", "verbal noun endings": ["не"], "verb endings": ["те"]}})",
         markedRows({
             {"Registrar mi empresa", "Регистрация на фирмата ми", false},
             {"Registrar empresa", "Регистрация на фирма", true},  // 1
             {"Registrar empresa", "Регистрирайте фирма", true},
             {"Distribuir · {0}", "Изпращане · {0}", false},
             {"Distribuir al conductor", "Изпращане на шофьора", true},  // 4
             {"Crear carta de porte · DeCA", "Създаване на товарителница · DeCA", std::nullopt},
         }),
         {1, 4}},
        {R"({"buttons": {"note": "order", "verbs": ["invia", "chiama"], "conventional": ["indietro"]}})",
         markedRows({
             {"Enviar incidencia", "Invia la segnalazione", true},
             {"Enviar incidencia", "Segnalazione", true},  // 1
             {"Llamar", "Chiamata", true},                 // 2
             {"Volver", "Indietro", true},
             {"Llamar a tráfico", "Chiamata all'ufficio traffico", false},
         }),
         {1, 2}},
        {R"({"buttons": {"note": "order", "verbal noun endings": ["anie", "enie"], "verbs": ["wyślij"]}})",
         markedRows({
             {"Enviar mensaje", "Wyślij wiadomość", true},
             {"Enviar mensaje", "Wiadomość", true},             // 1
             {"Enviar mensaje", "Wysyłanie wiadomości", true},  // 2
         }),
         {1, 2}},
    };
    for (const Case& c : cases) {
        QStringList messages;
        EXPECT_EQ(faultyRows(glossaryOf(QJsonDocument::fromJson(c.glossary)), c.rows, &messages), c.faulty)
            << messages.join(u'\n').toStdString();
    }
}

// The driver's own statement in Polish, whatever verb it opens with.
TEST(Glossary, HoldsEveryStatementOfTheUserToTheFirstPerson) {
    const std::vector<Row> rows = fixtureRows({
        {"Tengo una invitación", "Mam zaproszenie"},
        {"Tengo una invitación", "Zaproszenie otrzymane"},  // 1
        {"Dispongo de la documentación del vehículo", "Dysponuję dokumentami pojazdu"},
        {"Dispongo de la documentación del vehículo", "Dokumenty pojazdu dostępne"},  // 3
        {"Soy el conductor del camión", "Jestem kierowcą tej ciężarówki"},
        {"Soy el conductor del camión", "Kierowca ciężarówki"},  // 5
        {"Acepto las condiciones", "Nie akceptuję warunków"},
        {"Acepto las condiciones", "Zaakceptowano warunki"},  // 7
    });
    Glossary glossary;
    glossary.firstPerson = glossaryFor("pl").firstPerson;
    QStringList messages;
    EXPECT_EQ(faultyRows(glossary, rows, &messages), (std::vector<size_t>{1, 3, 5, 7}))
        << messages.join(u'\n').toStdString();
}

// A text of the guide that names a button of another entry ("pulsa Enviar")
// reads as the screen does once the button's row changes.
TEST(Glossary, FindsAGuideTextThatNamesAnotherButtonOtherwise) {
    const char* const chatEntry =
        "Chat abre tus conversaciones: la de tráfico, las del equipo y las privadas. El número sobre el botón indica "
        "los mensajes sin leer. Escribe y pulsa Enviar; las conversaciones se actualizan solas mientras las tienes "
        "abiertas.";
    const std::pair<const char*, const char*> slips[] = {{"en", "Submit"}, {"de", "Abschicken"}, {"pl", "Prześlij"}};
    for (const auto& [language, submit] : slips) {
        std::vector<Row> rows = allRows(language);
        const auto send = std::find_if(rows.begin(), rows.end(), [](const Row& r) {
            return r.source == Source::Table && r.spanish == QStringLiteral("Enviar");
        });
        const auto body = std::find_if(rows.begin(), rows.end(), [&](const Row& r) {
            return r.source == Source::Guide && r.spanish == QString::fromUtf8(chatEntry);
        });
        ASSERT_NE(send, rows.end());
        ASSERT_NE(body, rows.end());
        ASSERT_FALSE(body->buttons.contains(QStringLiteral("Enviar"))) << "the entry lists the button itself";
        send->text = QString::fromUtf8(submit);
        QStringList found;
        for (const Fault& fault : tableFaults(glossaryFor(language), rows)) {
            if (fault.row == static_cast<size_t>(body - rows.begin())) found.append(fault.text);
        }
        EXPECT_TRUE(found.contains(QStringLiteral("does not name the button \"") + QString::fromUtf8(submit) +
                                   QStringLiteral("\" as it reads on screen")))
            << language << ": " << found.join(u'\n').toStdString();
    }
}

// A label that opens with an infinitive is a button, which gives an order,
// or a heading, which may name what its window is for: the table says which.
TEST(Glossary, EveryLabelThatOpensWithAVerbSaysWhetherItIsAButton) {
    for (const Row& row : tableRows("en")) {
        if (readsAsALabel(row.spanish) && opensWithAnInfinitive(row.spanish) && !row.button.has_value()) {
            ADD_FAILURE() << row.where.toStdString() << " \"" << row.spanish.toStdString()
                          << "\" says neither \"button\": true nor \"button\": false";
        }
    }
}

TEST(Glossary, EveryRowAndTheGuideUseTheTermsAndTheRegisterOfTheirLanguage) {
    for (const char* language : kTargets) {
        const Glossary glossary = glossaryFor(language);
        ASSERT_FALSE(glossary.terms.empty()) << language;
        const std::vector<Row> rows = allRows(language);
        ASSERT_FALSE(rows.empty());
        for (const Fault& fault : tableFaults(glossary, rows)) {
            ADD_FAILURE() << language << ": " << described(rows[fault.row], fault.text).toStdString();
        }
    }
}

TEST(Glossary, EveryLanguageOfTheGuideHasTheShapeOfTheSpanish) {
    const QJsonObject guide = readJson(kGuide).object();
    const QJsonObject languages = guide.value("languages").toObject();
    const QJsonArray spanish = languages.value("es").toObject().value("sections").toArray();
    ASSERT_FALSE(spanish.isEmpty()) << kGuide.toStdString() << " is missing or has no Spanish sections";
    for (const char* language : kTargets) {
        const QJsonArray translated = languages.value(QLatin1String(language)).toObject().value("sections").toArray();
        ASSERT_EQ(translated.size(), spanish.size()) << language;
        for (qsizetype s = 0; s < spanish.size(); ++s) {
            const QJsonArray esEntries = spanish[s].toObject().value("entries").toArray();
            const QJsonArray toEntries = translated[s].toObject().value("entries").toArray();
            ASSERT_EQ(toEntries.size(), esEntries.size()) << language << " section " << s;
            for (qsizetype e = 0; e < esEntries.size(); ++e) {
                const QJsonObject es = esEntries[e].toObject();
                const QJsonObject to = toEntries[e].toObject();
                const std::string id = es.value("id").toVariant().toString().toStdString();
                EXPECT_EQ(to.value("id"), es.value("id")) << language << " section " << s << " entry " << e;
                EXPECT_EQ(to.value("roles"), es.value("roles")) << language << " " << id;
                EXPECT_EQ(texts(to.value("buttons")).size(), texts(es.value("buttons")).size())
                    << language << " " << id;
            }
        }
    }
}

// The guide's hash is the identity of its content: a changed guide is a new
// version that users confirm again, so its hash must change with it.
// The end of the string or character literal that opens at `at` (a raw
// string included), or the position after `at` for any other character.
qsizetype afterLiteral(const QString& code, qsizetype at) {
    const QChar quote = code[at];
    if (quote == u'"' && at > 0 && code[at - 1] == u'R') {
        const qsizetype open = code.indexOf(u'(', at);
        if (open < 0) return code.size();
        const QString close = u')' + code.mid(at + 1, open - at - 1) + u'"';
        const qsizetype end = code.indexOf(close, open);
        return end < 0 ? code.size() : end + close.size();
    }
    if (quote != u'"' && quote != u'\'') return at + 1;
    qsizetype i = at + 1;
    while (i < code.size() && code[i] != quote) i += code[i] == u'\\' ? 2 : 1;
    return std::min(i + 1, code.size());
}

// Where the expression that starts at `from` ends: at a comma or a closing
// bracket outside any brackets and literals, or at `stop` ('?' or ':', the
// parts of a choice; "::" names a scope).
qsizetype expressionEnd(const QString& code, qsizetype from, QChar stop = QChar()) {
    int depth = 0;
    int choices = 0;  // choices opened inside, whose ':' is theirs
    for (qsizetype i = from; i < code.size();) {
        const QChar c = code[i];
        if (c == u'"' || c == u'\'') {
            i = afterLiteral(code, i);
            continue;
        }
        if (c == u'(' || c == u'[' || c == u'{') ++depth;
        else if (c == u')' || c == u']' || c == u'}') {
            if (depth == 0) return i;
            --depth;
        } else if (depth == 0 && c == u',') return i;
        else if (depth == 0 && c == u'?') {
            if (stop == u'?') return i;
            ++choices;
        } else if (depth == 0 && c == u':') {
            const bool scope = (i + 1 < code.size() && code[i + 1] == u':') || (i > 0 && code[i - 1] == u':');
            if (!scope) {
                if (choices == 0 && stop == u':') return i;
                if (choices > 0) --choices;
            }
        }
        ++i;
    }
    return code.size();
}

// A literal's text with its escapes read.
QString literalText(const QString& piece) {
    QString text;
    for (qsizetype i = 0; i < piece.size(); ++i) {
        if (piece[i] != u'\\' || i + 1 == piece.size()) {
            text += piece[i];
            continue;
        }
        const QChar escaped = piece[++i];
        if (escaped == u'n') text += u'\n';
        else if (escaped == u't') text += u'\t';
        else if ((escaped == u'u' || escaped == u'U') && i + (escaped == u'u' ? 4 : 8) < piece.size()) {
            const qsizetype digits = escaped == u'u' ? 4 : 8;
            const char32_t point = piece.mid(i + 1, digits).toUInt(nullptr, 16);
            text += QString::fromUcs4(&point, 1);
            i += digits;
        } else text += escaped;
    }
    return text;
}

// The texts an argument of tr() may be: the literals it opens with, adjacent
// ones joined, or those of each branch of a choice ("x ? \"a\" : \"b\"").
QStringList argumentTexts(const QString& argument) {
    const qsizetype question = expressionEnd(argument, 0, u'?');
    if (question < argument.size() && argument[question] == u'?') {
        const qsizetype colon = expressionEnd(argument, question + 1, u':');
        if (colon >= argument.size()) return {};
        return argumentTexts(argument.mid(question + 1, colon - question - 1)) + argumentTexts(argument.mid(colon + 1));
    }
    static const QRegularExpression literals(
        QStringLiteral("^\\s*(?:QStringLiteral\\(\\s*)?((?:\"(?:[^\"\\\\]|\\\\.)*\"\\s*)+)"));
    static const QRegularExpression literal(QStringLiteral("\"((?:[^\"\\\\]|\\\\.)*)\""));
    const QRegularExpressionMatch match = literals.match(argument);
    if (!match.hasMatch()) return {};
    QString text;
    for (auto pieces = literal.globalMatch(match.captured(1)); pieces.hasNext();)
        text += literalText(pieces.next().captured(1));
    return {text};
}

// The texts the code passes to tr() as literals, adjacent literals joined and
// escapes read, both branches of a choice included. A text built at run time
// is not seen here.
QStringList translatedInCode(const QString& code) {
    static const QRegularExpression call(QStringLiteral("(?<![\\p{L}\\p{N}_])tr\\("),
                                         QRegularExpression::UseUnicodePropertiesOption);
    QStringList out;
    for (auto calls = call.globalMatch(code); calls.hasNext();) {
        const qsizetype from = calls.next().capturedEnd();
        out += argumentTexts(code.mid(from, expressionEnd(code, from) - from));
    }
    return out;
}

// Every source text of the table: its "source", or else its Spanish text.
QSet<QString> tableSources() {
    const QString tables = QStringLiteral(":/i18n/table/");
    QSet<QString> sources;
    for (const QString& name : QDir(tables).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
        for (const QJsonValue& value : readJson(tables + name).array()) {
            const QJsonObject row = value.toObject();
            sources.insert(row.contains("source") ? row.value("source").toString() : row.value("es").toString());
        }
    }
    return sources;
}

// The texts of `code` passed to tr() that have no row among `sources`.
QStringList textsWithoutARow(const QString& code, const QSet<QString>& sources) {
    QStringList out;
    for (const QString& text : translatedInCode(code)) {
        if (!sources.contains(text)) out.append(text);
    }
    return out;
}

TEST(Glossary, FindsATextTheCodeTranslatesWithoutARow) {
    const QString code = QStringLiteral(
        "title->setText(korvelan::tr(\"Mensaje eliminado\"));\n"
        "line(tr(QStringLiteral(\"Dirección compartida · {0}\"), {name}));\n"
        "hint(tr(\"Se guardará \"\n          \"al pulsar \\\"Guardar\\\".\"));\n"
        "preview(korvelan::tr(\"\\U0001F4CD Direcci\\u00f3n compartida: {0}\", {name}));\n"
        "const QString prefix = str(\"no\") + attr(\"no\");\n");
    EXPECT_EQ(translatedInCode(code),
              QStringList({QStringLiteral("Mensaje eliminado"), QStringLiteral("Dirección compartida · {0}"),
                           QStringLiteral("Se guardará al pulsar \"Guardar\"."),
                           QStringLiteral("📍 Dirección compartida: {0}")}));
    const QSet<QString> sources = {QStringLiteral("Mensaje eliminado"), QStringLiteral("Dirección compartida · {0}"),
                                   QStringLiteral("Se guardará al pulsar \"Guardar\".")};
    EXPECT_EQ(textsWithoutARow(code, sources), QStringList{QStringLiteral("📍 Dirección compartida: {0}")});
}

// A choice inside the call: both branches are texts the code asks for, the
// condition's literals are none.
TEST(Glossary, FindsBothTextsOfAChoiceInsideTr) {
    const QString code = QStringLiteral(
        "_title->setText(korvelan::tr(_memberId ? \"Viajes asignados\" : \"Viajes asignados por mí\"));\n"
        "QString kind(const Json& stop) {\n"
        "    return korvelan::tr(readText(stop, \"kind\") == \"load\" ? QStringLiteral(\"Carga\")\n"
        "                                                     : \"Descarga\");\n"
        "}\n"
        "line(tr(std::max(a, b) > 0 ? \"Uno\" : done ? \"Dos\" : label, {x ? \"no\" : \"no\"}));\n"
        "cell(tr(korvelan::kDefault ? \"Tres\" : \"Cuatro\"));\n");
    EXPECT_EQ(translatedInCode(code),
              QStringList({QStringLiteral("Viajes asignados"), QStringLiteral("Viajes asignados por mí"),
                           QStringLiteral("Carga"), QStringLiteral("Descarga"), QStringLiteral("Uno"),
                           QStringLiteral("Dos"), QStringLiteral("Tres"), QStringLiteral("Cuatro")}));
    // The row lost its accent: the text the code asks for has none.
    const QSet<QString> sources = {QStringLiteral("Viajes asignados"),
                                   QStringLiteral("Viajes asignados por mi"),
                                   QStringLiteral("Carga"),
                                   QStringLiteral("Descarga"),
                                   QStringLiteral("Uno"),
                                   QStringLiteral("Dos"),
                                   QStringLiteral("Tres"),
                                   QStringLiteral("Cuatro")};
    EXPECT_EQ(textsWithoutARow(code, sources), QStringList{QStringLiteral("Viajes asignados por mí")});
}

TEST(Glossary, EveryTextTheCodeTranslatesHasARow) {
    const QSet<QString> sources = tableSources();
    ASSERT_FALSE(sources.isEmpty());
    qsizetype seen = 0;
    QDirIterator files(QStringLiteral(KORVELAN_SOURCE_DIR "/application"),
                       {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        const QString code = QString::fromUtf8(file.readAll());
        seen += translatedInCode(code).size();
        for (const QString& text : textsWithoutARow(code, sources)) {
            ADD_FAILURE() << file.fileName().toStdString() << ": tr(\"" << text.toStdString()
                          << "\") has no row in the table";
        }
    }
    EXPECT_GT(seen, 1000) << "the code was not found under " KORVELAN_SOURCE_DIR;
}

TEST(Glossary, TheGuideCarriesTheHashOfItsContent) {
    const QJsonObject guide = readJson(kGuide).object();
    const QByteArray content = QJsonDocument(guide.value("languages").toObject()).toJson(QJsonDocument::Compact);
    const QString hash = QStringLiteral("sha256:") +
                         QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
    EXPECT_EQ(guide.value("guide_hash").toString(), hash) << "publish the changed guide under a new \"version\"";
}

}  // namespace
}  // namespace korvelan
