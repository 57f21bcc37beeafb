#include "platform/ui/reduced_motion.h"

#include <QSettings>
#include <QStandardPaths>

#ifdef Q_OS_WIN
#include <windows.h>
#else
// gio's headers use "signals" as a field name, which Qt defines away.
#undef signals
#include <gio/gio.h>
// Back for whatever follows in the same unit.
#define signals Q_SIGNALS
#endif

namespace korvelan {

namespace {

#ifndef Q_OS_WIN
bool gnomeAnimationsOff() {
    // Without the schema, GSettings aborts instead of answering: look it up first.
    GSettingsSchemaSource* const schemas = g_settings_schema_source_get_default();
    if (!schemas) return false;
    GSettingsSchema* const schema = g_settings_schema_source_lookup(schemas, "org.gnome.desktop.interface", TRUE);
    if (!schema) return false;
    const bool known = g_settings_schema_has_key(schema, "enable-animations");
    g_settings_schema_unref(schema);
    if (!known) return false;
    GSettings* const settings = g_settings_new("org.gnome.desktop.interface");
    const bool off = !g_settings_get_boolean(settings, "enable-animations");
    g_object_unref(settings);
    return off;
}

bool kdeAnimationsOff() {
    const QString file = QStandardPaths::locate(QStandardPaths::GenericConfigLocation, QStringLiteral("kdeglobals"));
    if (file.isEmpty()) return false;
    const QSettings kde(file, QSettings::IniFormat);
    bool read = false;
    const double factor = kde.value(QStringLiteral("KDE/AnimationDurationFactor")).toDouble(&read);
    return read && factor <= 0;
}
#endif

}  // namespace

bool desktopReducesMotion() {
#ifdef Q_OS_WIN
    BOOL animations = TRUE;
    if (!SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &animations, 0)) return false;
    return animations == FALSE;
#else
    return gnomeAnimationsOff() || kdeAnimationsOff();
#endif
}

}  // namespace korvelan
