#pragma once
// Registration functions of the native plug-ins. Five are libraries bound by
// import; the cloud platform's core plug-in is linked into the program.
#include "host/win32/engine_api.h"

#ifdef KORVELAN_PLUGIN_IMPLEMENTATION
#define KV_PLUGIN_API extern "C" __declspec(dllexport)
#else
#define KV_PLUGIN_API extern "C" __declspec(dllimport)
#endif

KV_PLUGIN_API void KvFileDialogsPluginRegister(KvPluginRegistrarRef registrar);
KV_PLUGIN_API void KvSecureStoragePluginRegister(KvPluginRegistrarRef registrar);
KV_PLUGIN_API void KvLocationPluginRegister(KvPluginRegistrarRef registrar);
KV_PLUGIN_API void KvLocalAuthPluginRegister(KvPluginRegistrarRef registrar);
KV_PLUGIN_API void KvUrlOpenerPluginRegister(KvPluginRegistrarRef registrar);

// Linked into the program.
extern "C" void KvCloudCorePluginRegister(KvPluginRegistrarRef registrar);
