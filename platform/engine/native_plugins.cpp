/*
 * Declares to the engine which native services this platform offers. Each registration function
 * attaches its registrar with a fixed yes or no, and registerNativePlugins gives it the registrar
 * the engine keeps under the matching name.
 */
#include "platform/engine/native_plugins.h"

#include "platform/engine/engine.h"

namespace korvelan::engine {

void registerFileDialogsPlugin(PluginRegistrar* registrar) { registrar->attach(true); }
void registerCloudCorePlugin(PluginRegistrar* registrar) { registrar->attach(false); }
void registerSecureStoragePlugin(PluginRegistrar* registrar) { registrar->attach(true); }
void registerLocationPlugin(PluginRegistrar* registrar) { registrar->attach(true); }
void registerLocalAuthPlugin(PluginRegistrar* registrar) { registrar->attach(false); }
void registerUrlOpenerPlugin(PluginRegistrar* registrar) { registrar->attach(true); }

QStringList nativePluginNames() {
    return {QStringLiteral("korvelan.file_dialogs"),   QStringLiteral("korvelan.cloud_core"),
            QStringLiteral("korvelan.secure_storage"), QStringLiteral("korvelan.location"),
            QStringLiteral("korvelan.local_auth"),     QStringLiteral("korvelan.url_opener")};
}

void registerNativePlugins(Engine& engine) {
    using Registration = void (*)(PluginRegistrar*);
    static constexpr Registration registrations[] = {registerFileDialogsPlugin,   registerCloudCorePlugin,
                                                     registerSecureStoragePlugin, registerLocationPlugin,
                                                     registerLocalAuthPlugin,     registerUrlOpenerPlugin};
    const QStringList names = nativePluginNames();
    // Name and function are paired by index alone: index 1 joins korvelan.cloud_core to
    // registerCloudCorePlugin, which attaches false. Both lists must keep the same order, and a
    // new name needs its function at the same place, since the loop runs over the names.
    for (int i = 0; i < names.size(); ++i) registrations[i](engine.registrarFor(names[i]));
}

}  // namespace korvelan::engine
