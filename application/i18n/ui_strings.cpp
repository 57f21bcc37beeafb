/*
 * Turns source texts and texts received from the service into the current UI language, and keeps
 * built components in step with it. Outgoing texts pass through format, which looks up the row,
 * picks the trip plural and fills the placeholders; received ones pass through translateReceived,
 * which first finds the source text and then takes the same route. Both read one process-wide
 * language code. Changing it emits a signal that reruns the builders registered for living
 * components.
 */
#include "application/i18n/ui_strings.h"

#include <QTimeZone>
#include <array>
#include <optional>

#include "application/i18n/qt_translations.h"
#include "application/i18n/text_table.h"
#include "application/i18n/tr.h"

namespace korvelan {

using i18n::TextTable;

namespace {

// Kept inside a function so that the value exists at its first use, even when that comes from the
// static initialiser of another file.
QString& currentLanguageValue() {
    static QString language = QStringLiteral("es");
    return language;
}

const QString kTripCount = QStringLiteral("{0} viajes");
const QString kWarningTemplate = QStringLiteral("\u26A0\uFE0F {0}");

// Singular of "{0} viajes", by table language order (es, en, ro, fr, it, bg, de, pl).
const std::array<QString, i18n::kLanguageCount>& tripSingulars() {
    static const std::array<QString, i18n::kLanguageCount> forms = {
        QStringLiteral("{0} viaje"),  QStringLiteral("{0} trip"),    QStringLiteral("{0} cursă"),
        QStringLiteral("{0} trajet"), QStringLiteral("{0} viaggio"), QStringLiteral("{0} курс"),
        QStringLiteral("{0} Fahrt"),  QStringLiteral("{0} kurs")};
    return forms;
}

// A whole number written as text, with an optional sign.
std::optional<qint64> wholeNumber(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    for (qsizetype i = 0; i < trimmed.size(); ++i) {
        const QChar c = trimmed[i];
        if (c >= u'0' && c <= u'9') continue;
        // The size test keeps a lone sign from passing as a number.
        if (i == 0 && (c == u'-' || c == u'+') && trimmed.size() > 1) continue;
        return std::nullopt;
    }
    bool ok = false;
    const qint64 value = trimmed.toLongLong(&ok);
    // Digits alone do not guarantee a value: one beyond 64 bits fails here and counts as no
    // number.
    if (!ok) return std::nullopt;
    return value;
}

QString argumentText(const TrArg& arg) {
    switch (arg.kind()) {
    case TrArg::Kind::Absent:
        return {};
    case TrArg::Kind::Error:
        // An error is translated only when it is filled in, so it follows the language of that
        // moment and not that of the argument's creation.
        return UiStrings::serverError(arg.text());
    case TrArg::Kind::Text:
        break;
    }
    return arg.text();
}

// One left-to-right pass: text brought in by an argument is not scanned again.
QString fillPlaceholders(const QString& text, const TrArgs& args) {
    if (!text.contains(u'{')) return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'{') {
            qsizetype j = i + 1;
            while (j < text.size() && text[j] >= u'0' && text[j] <= u'9') ++j;
            if (j > i + 1 && j < text.size() && text[j] == u'}') {
                bool ok = false;
                const qint64 n = text.mid(i + 1, j - i - 1).toLongLong(&ok);
                // A number with no argument behind it stays visible as written: with one argument,
                // "{0} / {1}" keeps its "{1}".
                if (ok && n < args.size()) {
                    out += argumentText(args[qsizetype(n)]);
                    // The loop's own increment then steps past the closing brace.
                    i = j;
                    continue;
                }
            }
        }
        out += text[i];
    }
    return out;
}

struct Received {
    QString text;
    // Needed because a translation may equal the text it came from, as a Spanish source does in
    // Spanish; comparing the two texts alone would take it for unknown.
    bool known = false;  // a source, a translation or a template match
};

// Tries the cheap exact matches first: a source text, then a translation in one of the table's
// languages, and last the templates one by one. A text that is a source in one row and a
// translation in another is therefore read as the source.
Received translateReceived(const QString& text) {
    const TextTable& table = TextTable::instance();
    const QString language = UiStrings::currentLanguage();
    if (table.indexOf(text) >= 0) return {UiStrings::lookup(language, text), true};
    if (const QString* source = table.sourceOfTranslation(text)) return {UiStrings::lookup(language, *source), true};
    for (const auto& t : table.templates()) {
        const QRegularExpressionMatch match = t.pattern.match(text);
        if (!match.hasMatch()) continue;
        // Slots that the template never mentions stay empty texts, so each placeholder number is a
        // valid index here.
        TrArgs args(t.slotCount, TrArg(QString()));
        for (qsizetype k = 0; k < t.placeholders.size(); ++k) {
            // Capture 0 is the whole match, hence the + 1. A number that occurs twice keeps its
            // last capture.
            args[t.placeholders[k]] = TrArg(match.captured(int(k) + 1));
        }
        // What follows the warning sign is a received text in its own right and is translated
        // separately. The recursion ends because each round strips the sign and so works on a
        // shorter text.
        if (t.source == kWarningTemplate) args[0] = TrArg(UiStrings::owned(args[0].text()));
        return {UiStrings::format(t.source, args), true};
    }
    return {text, false};
}

// Cuts by length alone, so the caller must have checked that the text starts with the prefix.
QString restAfter(const QString& text, const QString& prefix) { return text.mid(prefix.size()); }

QString noticeTitleOfKind(const QString& kind) {
    static const QHash<QString, QString> titles = {
        {QStringLiteral("cancellation_requested"), QStringLiteral("Carga cancelada · Pendiente de confirmación")},
        {QStringLiteral("cancellation_confirmed"), QStringLiteral("Cancelación confirmada")},
        {QStringLiteral("cancellation_resumed"), QStringLiteral("Viaje reanudado")},
        {QStringLiteral("chat"), QStringLiteral("Nuevo mensaje")},
        {QStringLiteral("trip_assigned"), QStringLiteral("Nuevo viaje asignado")},
        {QStringLiteral("trip_updated"), QStringLiteral("Viaje actualizado")},
        {QStringLiteral("incident"), QStringLiteral("Nueva incidencia")},
        {QStringLiteral("unpaid_urgent"), QStringLiteral("Incidencia de pago")},
        {QStringLiteral("payment_confirmation"), QStringLiteral("Confirmación de pago")},
        {QStringLiteral("vacation_requested"), QStringLiteral("Solicitud de vacaciones")},
        {QStringLiteral("vacation_approved"), QStringLiteral("Vacaciones aceptadas")},
        {QStringLiteral("vacation_rejected"), QStringLiteral("Vacaciones no aceptadas")},
        {QStringLiteral("contractor_documents"), QStringLiteral("Documentación pendiente")},
        {QStringLiteral("contractor_review"), QStringLiteral("Revisión de documentación")},
        {QStringLiteral("contractor_approved"), QStringLiteral("Cuenta de autónomo activada")},
        {QStringLiteral("trailer_deposit"), QStringLiteral("Remolque en depósito")},
        {QStringLiteral("trailer_collected"), QStringLiteral("Remolque retirado")},
    };
    // An unlisted kind gives an empty text, which notice takes as the sign to keep the title it
    // received.
    return titles.value(kind);
}

}  // namespace

TrArg::TrArg(double value) : _kind(Kind::Text), _text(qText(numberText(Json(value)))) {}

TrArg::TrArg(const Json& value) {
    // The default kind is Absent, so a JSON null is shown as empty text rather than as "null".
    if (value.is_null()) return;
    _kind = Kind::Text;
    if (value.is_string() || value.is_number() || value.is_boolean()) {
        _text = qText(jsonText(value));
    } else {
        // Arrays and objects have no plain text form, so their serialised JSON is shown.
        _text = qText(value.dump());
    }
}

const QStringList& UiStrings::languageCodes() {
    static const QStringList codes = [] {
        QStringList list;
        // Copied from kLanguageOrder, so a code that normalize accepts has a column in each table
        // row.
        for (const char* code : i18n::kLanguageOrder) list.append(QLatin1String(code));
        return list;
    }();
    return codes;
}

QString UiStrings::currentLanguage() { return currentLanguageValue(); }

void UiStrings::setCurrentLanguage(const QString& code) {
    const QString language = normalize(code);
    // Qt's own texts follow, also when the language is set to what it was
    // (the first setting at start-up).
    applyQtTranslations(language);
    if (language == currentLanguageValue()) return;
    // Stored before the signal goes out, because the builders it runs read the current language
    // through tr; the other way round they would rebuild in the old one.
    currentLanguageValue() = language;
    emit notifier()->languageChanged(language);
}

// Keeps what stands before the first "-" or "_": "de-AT" gives "de". A base that is not in the
// table, such as "pt" from "pt_BR", gives "es", and so does an empty code. Case counts in the
// comparison.
QString UiStrings::normalize(const QString& code) {
    qsizetype cut = code.size();
    for (qsizetype i = 0; i < code.size(); ++i) {
        if (code[i] == u'-' || code[i] == u'_') {
            cut = i;
            break;
        }
    }
    const QString base = code.left(cut);
    return languageCodes().contains(base) ? base : QStringLiteral("es");
}

QString UiStrings::lookup(const QString& language, const QString& text) {
    const TextTable& table = TextTable::instance();
    const int row = table.indexOf(text);
    // A text without a row comes back unchanged, so a missing entry shows the source text instead
    // of failing.
    if (row < 0) return text;
    return table.rows()[row].entries[i18n::languageIndex(normalize(language))];
}

QString UiStrings::format(const QString& text, const TrArgs& args, const QString& locale) {
    const QString language = normalize(locale.isEmpty() ? currentLanguage() : locale);
    QString result = lookup(language, text);
    // The test is on the source text, not on the translation, so the plural rules apply to this
    // one row in whichever language is asked for.
    if (text == kTripCount && !args.isEmpty()) {
        const TrArg& first = args.first();
        const std::optional<qint64> parsed =
            first.kind() == TrArg::Kind::Absent ? std::nullopt : wholeNumber(first.text());
        const bool counted = parsed.has_value();
        const qint64 count = parsed.value_or(0);
        if (counted && count == 1) {
            result = tripSingulars()[i18n::languageIndex(language)];
        } else if (counted && language == QLatin1String("pl")) {
            // The remainder of a negative number is negative in C++; adding the modulus brings it
            // into range, so -3 gives 7 and not -3.
            const qint64 tens = ((count % 10) + 10) % 10;
            const qint64 hundreds = ((count % 100) + 100) % 100;
            // Polish has a separate form for counts ending in 2 to 4, except 12 to 14: 3 and 22
            // take "kursy", while 12 and 112 keep the table's text.
            if (tens >= 2 && tens <= 4 && (hundreds < 12 || hundreds > 14)) result = QStringLiteral("{0} kursy");
        } else if (counted && language == QLatin1String("ro") && count > 19) {
            result = QStringLiteral("{0} de curse");
        }
    }
    // Filled last, since the plural rules may have swapped the whole text; each of their forms
    // carries {0} for the count.
    return fillPlaceholders(result, args);
}

QString UiStrings::owned(const QString& text) { return translateReceived(text).text; }

// A message that the table does not know is replaced by the generic text, so the raw wording of
// the service is not shown. A known one passes even when its translation is identical to it.
QString UiStrings::serverError(const QString& text) {
    const Received received = translateReceived(text);
    if (received.text != text || received.known) return received.text;
    return tr("Operación no completada. Vuelve a intentarlo.");
}

// Titles with a fixed Spanish prefix are handled first, because their remainder is data such as a
// name that must stay as sent. What is left goes through the tables, then to the title of its
// kind, and finally stays as received.
QString UiStrings::notice(const Json& notification) {
    const QString title = qText(readText(notification, "title"));
    const QString kind = qText(readText(notification, "kind"));
    const QString withdrawn = QStringLiteral("Remolque retirado · ");
    const QString withdrawnResumed = QStringLiteral("Remolque retirado · Transporte reanudado · ");
    if (title.startsWith(withdrawn) || title.startsWith(QStringLiteral("Remolque en depósito · "))) {
        // This longer prefix begins with the shorter one, so it has to be tested inside that
        // branch, before the general translation. Its two fixed parts are translated separately
        // and the remainder is appended untouched.
        if (title.startsWith(withdrawnResumed)) {
            return QStringList{tr("Remolque retirado"), tr("Transporte reanudado"), restAfter(title, withdrawnResumed)}
                .join(QStringLiteral(" · "));
        }
        return owned(title);
    }
    const QString truckPrefix = QStringLiteral("Camión asignado · ");
    if (kind == QLatin1String("truck_assigned") && title.startsWith(truckPrefix)) {
        return tr("Camión asignado · {0}", {restAfter(title, truckPrefix)});
    }
    if (kind == QLatin1String("staff_account")) {
        QStringList pieces = title.split(QStringLiteral(" · "));
        // Splitting yields at least one piece even for an empty title, so index 0 exists. The
        // later pieces are kept as sent.
        pieces[0] = owned(pieces[0]);
        return pieces.join(QStringLiteral(" · "));
    }
    const QString sharedPrefix = QStringLiteral("Tráfico te ha enviado una dirección: ");
    // The displayed text is worded differently from the received prefix, so the prefix serves for
    // recognition and only the remainder is carried over.
    if (title.startsWith(sharedPrefix)) return tr("Dirección compartida · {0}", {restAfter(title, sharedPrefix)});
    // A title the tables know, a template's included, stands in every
    // language; only an unknown one gives way to its kind's title.
    const Received received = translateReceived(title);
    if (received.text != title || received.known) return received.text;
    const QString kindTitle = noticeTitleOfKind(kind);
    return kindTitle.isEmpty() ? title : tr(kindTitle);
}

// Decides by status first and uses the label only as a last resort. A status without a branch of
// its own ends at the waiting texts at the bottom.
QString UiStrings::parkingPresence(const Json& presence) {
    if (!presence.is_object()) return {};
    const QString status = qText(readText(presence, "status"));
    // Counts as stale only when the member is a JSON boolean, so a number or a text cannot switch
    // the wording.
    const bool stale = readBool(presence, "stale") && jsonMember(presence, "stale")->is_boolean();
    const Json* parking = jsonMember(presence, "parking_name");
    // A trailer inside a parking whose name is missing or not a text falls through to the waiting
    // texts, as there is nothing to put in the placeholder.
    if (status == QLatin1String("inside") && parking && parking->is_string()) {
        const QString name = qText(parking->get<std::string>());
        return stale ? tr("Última detección: en {0}", {name}) : tr("En {0}", {name});
    }
    if (status == QLatin1String("ambiguous")) return tr("Zonas solapadas: revisar parking");
    if (status == QLatin1String("outside")) {
        return stale ? tr("Última posición fuera de parking") : tr("Fuera de las zonas de parking");
    }
    const Json* label = jsonMember(presence, "label");
    const QString waiting = QStringLiteral("Esperando confirmación GPS del parking");
    // The label is compared with this single text and never shown as received; a different label
    // gives the general GPS text below.
    if (label && label->is_string() && qText(label->get<std::string>()) == waiting) return tr(waiting);
    return tr("Pendiente de GPS");
}

UiLanguageNotifier* UiStrings::notifier() {
    // Made at first use and kept until the process ends, so no static destructor removes it while
    // hooks are still connected.
    static UiLanguageNotifier* instance = new UiLanguageNotifier();
    return instance;
}

namespace {

// Holds the latest builder of one context; a child of that context, so that
// the connection ends with it.
class LocalizedHook : public QObject {
public:
    using QObject::QObject;
    std::function<void()> rebuild;
};

const QString kLocalizedHookName = QStringLiteral("korvelan-localized");

}  // namespace

// Each context has one hook and one connection; later calls only swap the builder, so repeated
// rebuilds do not pile up connections. Without a context nothing is registered, and language
// changes will not reach the component.
void UiStrings::registerLocalized(QObject* context, std::function<void()> rebuild) {
    if (!context) return;
    LocalizedHook* hook = nullptr;
    for (QObject* child : context->children()) {
        if (child->objectName() == kLocalizedHookName) {
            // The name alone does not prove the type. The class has no Q_OBJECT macro, so
            // qobject_cast cannot be used on it.
            hook = dynamic_cast<LocalizedHook*>(child);
            if (hook) break;
        }
    }
    if (!hook) {
        hook = new LocalizedHook(context);
        hook->setObjectName(kLocalizedHookName);
        // The hook is the receiver, so Qt drops the connection when the context deletes its
        // children, and the captured pointer is not used after that.
        QObject::connect(notifier(), &UiLanguageNotifier::languageChanged, hook, [hook] {
            // A copy: the builder may register a new one while it runs.
            const auto rebuild = hook->rebuild;
            if (rebuild) rebuild();
        });
    }
    hook->rebuild = std::move(rebuild);
}

// The order differs from kLanguageOrder: "ro" is at 1 here and at 2 there. A position in this list
// must not be used as an index into a row's entries; go by the code.
const QList<KorvelanLanguage>& KorvelanLanguage::all() {
    static const QList<KorvelanLanguage> languages = {
        {QStringLiteral("es"), QStringLiteral("Español")},  {QStringLiteral("ro"), QStringLiteral("Română")},
        {QStringLiteral("en"), QStringLiteral("English")},  {QStringLiteral("fr"), QStringLiteral("Français")},
        {QStringLiteral("it"), QStringLiteral("Italiano")}, {QStringLiteral("bg"), QStringLiteral("Български")},
        {QStringLiteral("de"), QStringLiteral("Deutsch")},  {QStringLiteral("pl"), QStringLiteral("Polski")},
    };
    return languages;
}

QString deviceTimeZone() {
    const QByteArray id = QTimeZone::systemTimeZoneId();
    if (!id.isEmpty()) return QString::fromUtf8(id);
    // Reached when the platform reports no zone identifier. An abbreviation is not an IANA name,
    // so callers cannot count on being able to look the result up as a zone.
    return QDateTime::currentDateTime().timeZoneAbbreviation();
}

}  // namespace korvelan
