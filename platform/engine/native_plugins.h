#pragma once
// The native plug-ins the host registers with the engine. On the desktop each
// is one of our platform layers; the cloud platform's core plug-in and local
// user authentication answer that their service is not there.
#include <QStringList>

namespace korvelan::engine {

class Engine;
class PluginRegistrar;

void registerFileDialogsPlugin(PluginRegistrar* registrar);
void registerCloudCorePlugin(PluginRegistrar* registrar);
void registerSecureStoragePlugin(PluginRegistrar* registrar);
void registerLocationPlugin(PluginRegistrar* registrar);
void registerLocalAuthPlugin(PluginRegistrar* registrar);
void registerUrlOpenerPlugin(PluginRegistrar* registrar);

// The registration names, in the order the host registers them.
QStringList nativePluginNames();

// Registers the six plug-ins in their fixed order.
void registerNativePlugins(Engine& engine);

}  // namespace korvelan::engine
