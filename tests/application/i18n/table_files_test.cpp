// Every table file, whoever wrote it: valid JSON, all eight languages filled,
// the same placeholders in every language. Failures name the file and the
// source text so that the row is easy to find.
#include <gtest/gtest.h>

#include "tests/application/i18n/print_qstring.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <algorithm>
#include <map>

#include "application/i18n/ui_strings.h"

namespace korvelan {
namespace {

// The languages a row has to fill, shared by the row checks below. Spanish has to stay first: the
// "reorders" check starts one place after the beginning, so with another language in front Spanish
// would count as a translation and that language would be refused. A code added here becomes a
// required text in every row and also an accepted key.
const char* const kLanguages[] = {"es", "en", "ro", "fr", "it", "bg", "de", "pl"};

// Reads the directory from the Qt resources, not from disk, so the tables have to be built into
// the test program. Sorting by name keeps the order of files, and so the order of failures, the
// same on every run.
QStringList tableFiles() {
    return QDir(QStringLiteral(":/i18n/table")).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
}

// Sorted so that word order does not matter while the number of uses still does: "{1} de {0}" and
// "{0} of {1}" both give {0} {1}, but a text using {0} twice differs from one using it once. The
// sort is by text, which puts {10} before {2}; that is harmless because both sides of a comparison
// are sorted the same way.
QStringList sortedPlaceholders(const QString& text) {
    // Only digits between braces count, so "{name}" or "{}" is plain text here. Being static, the
    // pattern is compiled once and not for each text of each row.
    static const QRegularExpression placeholder(QStringLiteral("\\{\\d+\\}"));
    QStringList found;
    auto it = placeholder.globalMatch(text);
    while (it.hasNext()) found.append(it.next().captured());
    std::sort(found.begin(), found.end());
    return found;
}

// The other tests loop over whatever the directory holds, and an empty list would let those loops
// pass without checking a row. Two files known by name prove that the resources are there.
TEST(TableFiles, ThereAreTableFiles) {
    const QStringList files = tableFiles();
    EXPECT_TRUE(files.contains(QStringLiteral("foundation.json"))) << files.join(u',').toStdString();
    EXPECT_TRUE(files.contains(QStringLiteral("shell.json"))) << files.join(u',').toStdString();
}

TEST(TableFiles, EveryRowIsCompleteWithTheSamePlaceholders) {
    for (const QString& name : tableFiles()) {
        // Adds the file name to every failure raised in this turn of the loop, including those
        // whose own message does not carry it.
        SCOPED_TRACE(name.toStdString());
        QFile file(QStringLiteral(":/i18n/table/") + name);
        // A file that cannot be read, parsed or taken as an array ends the whole test, leaving
        // later files unchecked in that run. Faults inside a row use ADD_FAILURE instead, so one
        // run lists them all.
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString() << ": cannot be read";
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << name.toStdString() << ": invalid JSON at offset "
                                                         << error.offset << ": " << error.errorString().toStdString();
        // Needed besides the parse check: a JSON object is valid too, but array() would return an
        // empty array for it and the row loop would pass without looking at anything.
        ASSERT_TRUE(doc.isArray()) << name.toStdString() << ": not a JSON array";
        const QJsonArray rows = doc.array();
        for (qsizetype i = 0; i < rows.size(); ++i) {
            // Names the row by its position, counted from 0, until its source text is known; from
            // then on label takes over.
            const QString where = name + QStringLiteral(" row ") + QString::number(i);
            if (!rows[i].isObject()) {
                ADD_FAILURE() << where.toStdString() << ": not an object";
                continue;
            }
            const QJsonObject row = rows[i].toObject();
            const QJsonValue sourceValue = row.value(QLatin1String("source"));
            // "source" may be left out, which reads as undefined. A null, a number or "" is
            // present and therefore fails. The row is still checked further, so its other faults
            // show in the same run.
            if (!sourceValue.isUndefined() && (!sourceValue.isString() || sourceValue.toString().isEmpty())) {
                ADD_FAILURE() << where.toStdString() << ": \"source\" must be a non-empty text";
            }
            // Without a "source" string the Spanish text is itself the source text, which is also
            // the key that the duplicate check below uses.
            const QString source = sourceValue.isString() ? sourceValue.toString() : row.value("es").toString();
            const std::string label = name.toStdString() + ": \"" + source.toStdString() + "\"";
            // Taken from the source text and not from the Spanish, so Spanish is compared as well
            // when the two differ: "Firebase must use {0}." demands {0} from "Firebase debe usar
            // {0}." too.
            const QStringList expected = sortedPlaceholders(source);
            for (const char* language : kLanguages) {
                const QJsonValue entry = row.value(QLatin1String(language));
                // A text of blanks alone counts as empty. The continue below keeps a missing text
                // from being reported a second time for lacking its placeholders.
                if (!entry.isString() || entry.toString().trimmed().isEmpty()) {
                    ADD_FAILURE() << label << ": \"" << language << "\" is missing or empty";
                    continue;
                }
                const QStringList placeholders = sortedPlaceholders(entry.toString());
                if (placeholders != expected) {
                    ADD_FAILURE() << label << ": \"" << language << "\" has placeholders "
                                  << placeholders.join(u' ').toStdString() << " instead of "
                                  << expected.join(u' ').toStdString();
                }
            }
            const QJsonValue button = row.value(QLatin1String("button"));
            // The flag is optional, but when present it has to be a JSON boolean: 0, "true" and
            // null all fail.
            if (!button.isUndefined() && !button.isBool()) {
                ADD_FAILURE() << label << ": \"button\" must be true or false";
            }
            // The languages whose text puts the placeholders in another order
            // than the Spanish; the glossary check holds the others to it.
            const QJsonValue reorders = row.value(QLatin1String("reorders"));
            if (!reorders.isUndefined()) {
                // toArray() gives an empty array for a value of another type, so a wrong type is
                // reported once below and the loop over the entries does not run.
                const QJsonArray languages = reorders.toArray();
                if (!reorders.isArray() || languages.isEmpty()) {
                    ADD_FAILURE() << label << ": \"reorders\" must list languages";
                }
                for (const QJsonValue& language : languages) {
                    // The search skips the first entry, "es", because the order is described
                    // relative to Spanish. An entry that is not a string reads as an empty text,
                    // matches no code and fails as well.
                    const bool target =
                        std::any_of(std::begin(kLanguages) + 1, std::end(kLanguages),
                                    [&](const char* l) { return language.toString() == QLatin1String(l); });
                    if (!target) ADD_FAILURE() << label << ": \"reorders\" names no translated language";
                }
            }
            // Catches misspelt keys. "source", "button" and "reorders" are optional, so a typo in
            // one of them would otherwise look the same as leaving it out.
            for (auto it = row.begin(); it != row.end(); ++it) {
                const bool known = it.key() == QLatin1String("source") || it.key() == QLatin1String("button") ||
                                   it.key() == QLatin1String("reorders") ||
                                   std::any_of(std::begin(kLanguages), std::end(kLanguages),
                                               [&](const char* l) { return it.key() == QLatin1String(l); });
                if (!known) ADD_FAILURE() << label << ": unknown key \"" << it.key().toStdString() << "\"";
            }
        }
    }
}

TEST(TableFiles, EachSourceTextHasOneRowInAllFiles) {
    // A second row for a source text would never be used, and which one wins
    // would depend on file names.
    std::map<QString, QString> firstFile;
    // The map lives across all files, so a repeat is found within one file as well as between two.
    // Files come in name order, which makes the recorded one the first by name.
    for (const QString& name : tableFiles()) {
        QFile file(QStringLiteral(":/i18n/table/") + name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        for (const QJsonValue& value : QJsonDocument::fromJson(file.readAll()).array()) {
            const QJsonObject row = value.toObject();
            // A row is known by its source text, not by its Spanish: one with source "Retry" and
            // Spanish "Reintentar" is entered as "Retry" and does not clash with a row entered as
            // "Reintentar".
            const QString source = row.contains("source") ? row.value("source").toString() : row.value("es").toString();
            // emplace leaves an existing entry untouched, so a third row for the same text is
            // again reported against the first file.
            auto [it, fresh] = firstFile.emplace(source, name);
            if (!fresh) {
                ADD_FAILURE() << "\"" << source.toStdString() << "\" is a row of " << it->second.toStdString()
                              << " and again of " << name.toStdString();
            }
        }
    }
}

// Goes through UiStrings::lookup instead of reading the JSON, with accents and Cyrillic in the
// expected texts, so a text damaged between table and lookup shows up here.
TEST(TableFiles, TellingRowInEveryLanguage) {
    const QString source = QStringLiteral("Operación no completada. Vuelve a intentarlo.");
    const std::pair<const char*, const char*> expected[] = {
        {"es", "Operación no completada. Vuelve a intentarlo."},
        {"en", "Operation not completed. Try again."},
        {"ro", "Operațiunea nu a fost finalizată. Încearcă din nou."},
        {"fr", "Opération non effectuée. Réessayez."},
        {"it", "Operazione non completata. Riprova."},
        {"bg", "Операцията не е завършена. Опитайте отново."},
        {"de", "Vorgang nicht abgeschlossen. Erneut versuchen."},
        {"pl", "Operacja nie została ukończona. Spróbuj ponownie."},
    };
    for (const auto& [language, text] : expected) {
        // The language is passed explicitly, so the result does not hang on the current language
        // that other tests set. The codes are plain ASCII, but the texts have to be decoded as
        // UTF-8 or their accents would not match.
        EXPECT_EQ(UiStrings::lookup(QLatin1String(language), source), QString::fromUtf8(text)) << language;
    }
}

// These rows need an explicit "source", since the text looked up is not the Spanish one. A lookup
// without a row returns the text it was given, so a lost row fails here by showing its source text
// instead of the Spanish.
TEST(TableFiles, RowsWhoseSourceIsNotTheirSpanishText) {
    const std::pair<const char*, const char*> rows[] = {
        {"Address", "Dirección"},
        {"Applicable law", "Ley aplicable"},
        {"Business register", "Registro mercantil"},
        {"Contact", "Contacto"},
        {"Country", "País"},
        {"Data processing", "Tratamiento de datos"},
        {"Data processing agreement", "Acuerdo de tratamiento"},
        {"Each reference must contain between 1 and 80 characters",
         "Cada referencia debe tener entre 1 y 80 caracteres"},
        {"Existing pilot differs; no account overwritten",
         "La prueba existente es diferente; no se ha sobrescrito ninguna cuenta"},
        {"Firebase must use {0}.", "Firebase debe usar {0}."},
        {"Forum", "Foro"},
        {"Hosting locations", "Ubicaciones de alojamiento"},
        {"I accept the terms and data processing agreement on behalf of the company and confirm my authority to "
         "represent it.",
         "Acepto los términos y el acuerdo de tratamiento en nombre de la empresa y confirmo que puedo representarla."},
        {"I have read the privacy information. This is not marketing or employee GPS consent.",
         "He leído la información de privacidad. Esto no es consentimiento para publicidad ni para el GPS de los "
         "empleados."},
        {"Idioma legal / Legal language", "Idioma del documento original"},
        {"Incomplete road context", "Contexto de carretera incompleto"},
        {"International transfers", "Transferencias internacionales"},
        {"Invalid identity", "Identidad no válida"},
        {"Invalid legal documents", "Documentación legal no válida"},
        {"Invalid pilot identity", "Identidad de prueba no válida"},
        {"Invalid road coordinate", "Coordenada de carretera no válida"},
        {"Legal information", "Información legal"},
        {"Legal information could not be loaded. Please retry.",
         "No se pudo cargar la documentación legal. Vuelve a intentarlo."},
        {"Limit must be between 1 and 1000", "El límite debe estar entre 1 y 1000"},
        {"Native file writing is unavailable", "El guardado de archivos no está disponible en esta plataforma"},
        {"Pilot requires exactly two drivers", "La prueba piloto requiere exactamente dos conductores"},
        {"Privacy", "Privacidad"},
        {"Privacy contact", "Contacto de privacidad"},
        {"Profile must be an object", "El perfil debe ser un objeto"},
        {"Profile too large", "Perfil demasiado grande"},
        {"Provider", "Prestador"},
        {"Public registration is not yet available.", "El alta pública todavía no está habilitada."},
        {"Read privacy", "Leer privacidad"},
        {"Read terms", "Leer términos"},
        {"Retention must be disabled (0) or between 30 and 3650 days",
         "La conservación debe estar desactivada (0) o entre 30 y 3650 días"},
        {"Retention schedule", "Conservación"},
        {"Retry", "Reintentar"},
        {"Return and deletion", "Devolución y supresión"},
        {"Security measures", "Medidas de seguridad"},
        {"Subprocessors", "Subencargados"},
        {"Tax ID", "NIF / CIF"},
        {"Terms", "Términos"},
        {"Timezone required", "La zona horaria es obligatoria"},
        {"Translation in progress · English fallback", "Traducción en curso"},
        {"Términos y privacidad / Terms & privacy", "Términos y privacidad"},
        {"Unsafe privacy cleanup path", "Ruta no segura para borrar datos personales"},
        {"Usernames must be distinct", "Los nombres de usuario deben ser distintos"},
        {"Version", "Versión"},
        {"batch_size must be positive", "El tamaño del lote debe ser positivo"},
        {"invalid company name", "Nombre de empresa no válido"},
        {"timezone-aware timestamps required", "Las marcas de tiempo deben incluir zona horaria"},
        {"Company code changed", "El código de empresa ha cambiado"},
        {"Invalid previous code", "Código anterior no válido"},
        {"SMTP TLS port required", "Se requiere un puerto SMTP con TLS"},
        {"Unsupported outbox kind", "Tipo de envío de correo no compatible"},
        {"Invalid outbox payload", "Datos de envío de correo no válidos"},
        {"Missing invitation", "Falta la invitación"},
        {"GPS timestamp must include timezone", "La fecha y hora GPS deben incluir la zona horaria"},
        {"Explicit editor identities are required", "Se requieren identidades de editores indicadas expresamente"},
        {"Configure the project catalog first", "Configura primero el catálogo del proyecto"},
        {"Editors must be exact active members of the source company",
         "Los editores deben corresponder a miembros activos concretos de la empresa de origen"},
        {"Existing grants differ; review the requested identities explicitly",
         "Los permisos existentes son distintos; revisa expresamente las identidades solicitadas"},
        {"Refusing to replace sealed editor identities", "No se sustituyen las identidades de editores fijadas"},
        {"Explicit active platform owner required",
         "Se requiere indicar expresamente un propietario activo de la plataforma"},
        {"Refusing to replace platform owner", "No se sustituye al propietario de la plataforma"},
        {"Invalid service notice", "Aviso del servicio no válido"},
        {"Notice must expire in the future", "El aviso debe caducar en una fecha futura"},
        {"Campaign content cannot change after delivery",
         "El contenido del comunicado no puede cambiar después del envío"},
        {"Notification identity conflict", "Conflicto de identidad de la notificación"},
        // UTF-8 read as Latin-1 on the way from the service.
        {"Imagen PNG no vÃ¡lida", "Imagen PNG no válida"},
        {"La ruta GPS cambiÃ³. Actualiza los datos antes de guardar la imagen",
         "La ruta GPS cambió. Actualiza los datos antes de guardar la imagen"},
        {"TodavÃ\u00ada no hay imagen de la ruta", "Todavía no hay imagen de la ruta"},
    };
    for (const auto& [source, spanish] : rows) {
        // Lookup only translates and fills nothing in, so the Firebase row is expected with its
        // {0} still in place. EXPECT_EQ lets the loop go on and report every row that differs.
        EXPECT_EQ(UiStrings::lookup(QStringLiteral("es"), QString::fromUtf8(source)), QString::fromUtf8(spanish))
            << source;
    }
}

}  // namespace
}  // namespace korvelan
