/*
 * Turns a short key into menu or header text in two steps: a fixed table gives the key's Spanish
 * label, and that label is then looked up as a source text in UiStrings for the wanted language.
 * Both forms of get go through label() and differ only in where the language code comes from. The
 * table is constant and nothing else is kept between calls, so a change of UI language shows at
 * the next call.
 */
#include "application/i18n/korvelan_i18n.h"

#include <QList>
#include <utility>

#include "application/i18n/ui_strings.h"

namespace korvelan {

namespace {

// A list of pairs, not a hash, because keys() hands out the order written here. The table is built
// at the first call and lives until the program ends, so the reference stays valid. The Spanish
// text is also what UiStrings is searched by, so rewording a label here means rewording the source
// text there too. Labels may repeat: "language" and "language_warning" both give "Idioma", so a
// label can't be turned back into its key.
const QList<std::pair<QString, QString>>& labels() {
    static const QList<std::pair<QString, QString>> table = {
        {QStringLiteral("driver"), QStringLiteral("Conductor")},
        {QStringLiteral("traffic"), QStringLiteral("Jefe de tráfico")},
        {QStringLiteral("my_trips"), QStringLiteral("Mis viajes")},
        {QStringLiteral("trips_today"), QStringLiteral("Viajes de hoy")},
        {QStringLiteral("history"), QStringLiteral("Historial")},
        {QStringLiteral("documents"), QStringLiteral("Documentos")},
        {QStringLiteral("settings"), QStringLiteral("Ajustes")},
        {QStringLiteral("chat"), QStringLiteral("Chat")},
        {QStringLiteral("profile"), QStringLiteral("Perfil")},
        {QStringLiteral("trips"), QStringLiteral("Viajes")},
        {QStringLiteral("personal_summary"), QStringLiteral("Resumen personal")},
        {QStringLiteral("call"), QStringLiteral("Llamar")},
        {QStringLiteral("extra_trips"), QStringLiteral("Viajes extra")},
        {QStringLiteral("add_trip"), QStringLiteral("Añadir viaje")},
        {QStringLiteral("date"), QStringLiteral("Fecha")},
        {QStringLiteral("choose_day"), QStringLiteral("Elegir día")},
        {QStringLiteral("scheduled"), QStringLiteral("Programado")},
        {QStringLiteral("in_progress"), QStringLiteral("En curso")},
        {QStringLiteral("open_trip"), QStringLiteral("Viaje abierto")},
        {QStringLiteral("closed"), QStringLiteral("Cerrado")},
        {QStringLiteral("cancelled"), QStringLiteral("Cancelado")},
        {QStringLiteral("loading"), QStringLiteral("Carga")},
        {QStringLiteral("unloading"), QStringLiteral("Descarga")},
        {QStringLiteral("arrived"), QStringLiteral("He llegado")},
        {QStringLiteral("start"), QStringLiteral("Iniciar")},
        {QStringLiteral("finish"), QStringLiteral("Finalizar")},
        {QStringLiteral("close_trip"), QStringLiteral("Cerrar viaje")},
        {QStringLiteral("upload_delivery_note"), QStringLiteral("Subir albarán")},
        {QStringLiteral("later"), QStringLiteral("Más tarde")},
        {QStringLiteral("vacation"), QStringLiteral("Solicitar vacaciones")},
        {QStringLiteral("incidents"), QStringLiteral("Incidencias")},
        {QStringLiteral("language"), QStringLiteral("Idioma")},
        {QStringLiteral("change_language"), QStringLiteral("Cambiar idioma")},
        {QStringLiteral("language_saved"), QStringLiteral("Idioma guardado")},
        {QStringLiteral("language_warning"), QStringLiteral("Idioma")},
        {QStringLiteral("logout"), QStringLiteral("Cerrar sesión")},
        {QStringLiteral("notifications"), QStringLiteral("Notificaciones")},
        {QStringLiteral("fleet"), QStringLiteral("Flota")},
        {QStringLiteral("routes"), QStringLiteral("Rutas")},
        {QStringLiteral("truck"), QStringLiteral("Camión")},
        {QStringLiteral("hide"), QStringLiteral("Ocultar")},
        {QStringLiteral("warehouse_addresses"), QStringLiteral("Direcciones recibidas")},
        {QStringLiteral("deca"), QStringLiteral("Documento electrónico de control (DeCA)")},
        {QStringLiteral("view_deca"), QStringLiteral("Ver PDF / QR")},
        {QStringLiteral("create_deca"), QStringLiteral("Crear DeCA")},
    };
    return table;
}

}  // namespace

QStringList KorvelanI18n::keys() {
    QStringList out;
    for (const auto& [key, label] : labels()) out.append(key);
    return out;
}

QString KorvelanI18n::label(const QString& key) {
    // A linear search with an exact, case-sensitive match: "truck" gives "Camión", while "Truck"
    // matches nothing and comes back unchanged. If a key were entered twice, the first row would
    // win.
    for (const auto& [k, label] : labels()) {
        if (k == key) return label;
    }
    return key;
}

QString KorvelanI18n::get(const QString& key) { return UiStrings::lookup(UiStrings::currentLanguage(), label(key)); }

// Only the language part of the locale counts: es_ES and es_MX both become "es" before the lookup.
// The current UI language plays no part.
QString KorvelanI18n::get(const QLocale& locale, const QString& key) {
    return UiStrings::lookup(QLocale::languageToCode(locale.language()), label(key));
}

}  // namespace korvelan
