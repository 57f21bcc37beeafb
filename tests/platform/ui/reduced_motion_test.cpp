/*
 * Checks that desktopReducesMotion() follows GNOME's enable-animations switch and KDE's
 * AnimationDurationFactor. Both tests change the setting between calls in one process, so an
 * answer cached from the first call would fail them. The GNOME test writes through GSettings'
 * memory backend, the KDE test through a temporary XDG_CONFIG_HOME that it puts back at its end.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "platform/ui/reduced_motion.h"

#undef signals
#include <gio/gio.h>
// Back for whatever follows in the same unit.
#define signals Q_SIGNALS

using namespace korvelan;

namespace {

// Before GSettings starts: desktop settings live in this process only, and
// the test's writes never reach the machine's.
const bool kSettingsInMemory = qputenv("GSETTINGS_BACKEND", "memory");

void writeKdeGlobals(const QString& dir, const QByteArray& factor) {
    QFile file(dir + QStringLiteral("/kdeglobals"));
    // WriteOnly truncates, so a second call replaces the earlier factor; leaving the function
    // flushes and closes the file.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[KDE]\nAnimationDurationFactor=" + factor + "\n");
}

}  // namespace

TEST(ReducedMotion, FollowsTheGnomeAnimationsSwitch) {
    ASSERT_TRUE(kSettingsInMemory);
    GSettingsSchema* schema =
        g_settings_schema_source_lookup(g_settings_schema_source_get_default(), "org.gnome.desktop.interface", TRUE);
    // g_settings_new aborts the whole process on a missing schema, hence the lookup first.
    if (!schema) GTEST_SKIP() << "the GNOME desktop schemas are not installed";
    g_settings_schema_unref(schema);
    GSettings* settings = g_settings_new("org.gnome.desktop.interface");
    EXPECT_FALSE(desktopReducesMotion());
    g_settings_set_boolean(settings, "enable-animations", FALSE);
    EXPECT_TRUE(desktopReducesMotion());
    g_settings_set_boolean(settings, "enable-animations", TRUE);
    EXPECT_FALSE(desktopReducesMotion());
    g_object_unref(settings);
}

TEST(ReducedMotion, FollowsKdeInstantAnimations) {
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    const QByteArray before = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    EXPECT_FALSE(desktopReducesMotion());  // no KDE settings at all
    writeKdeGlobals(config.path(), "0");
    EXPECT_TRUE(desktopReducesMotion());
    writeKdeGlobals(config.path(), "0.5");
    EXPECT_FALSE(desktopReducesMotion());
    // An unset variable also reads as empty, so it is unset again here.
    if (before.isEmpty()) qunsetenv("XDG_CONFIG_HOME");
    else qputenv("XDG_CONFIG_HOME", before);
}
