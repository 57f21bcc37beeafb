#pragma once
// The embedding interface of the user-interface engine, as the Windows host
// calls it. The engine library is outside this program and is bound by
// import; tests bind a small test engine that implements the same calls.
#include <windows.h>

#include <cstdint>

#ifdef KORVELAN_ENGINE_IMPLEMENTATION
#define KV_ENGINE_API extern "C" __declspec(dllexport)
#else
#define KV_ENGINE_API extern "C" __declspec(dllimport)
#endif

typedef struct KvEngineState* KvEngineRef;
typedef struct KvViewControllerState* KvViewControllerRef;
typedef struct KvViewState* KvViewRef;
typedef struct KvPluginRegistrarState* KvPluginRegistrarRef;

struct KvEngineProperties {
    const wchar_t* assetsPath;
    const wchar_t* icuDataPath;
    const wchar_t* applicationPath;
    const char* entryPoint;  // empty: the module's default entry
    int argumentCount;
    const char** arguments;  // UTF-8
};

typedef void (*KvFrameCallback)(void* userData);

KV_ENGINE_API KvEngineRef KvEngineCreate(const KvEngineProperties* properties);
// Takes over the engine; either may be missing afterwards when creation failed.
KV_ENGINE_API KvViewControllerRef KvViewControllerCreate(int width, int height, KvEngineRef engine);
KV_ENGINE_API void KvViewControllerDestroy(KvViewControllerRef controller);
KV_ENGINE_API KvEngineRef KvViewControllerGetEngine(KvViewControllerRef controller);
KV_ENGINE_API KvViewRef KvViewControllerGetView(KvViewControllerRef controller);
KV_ENGINE_API void KvViewControllerForceRedraw(KvViewControllerRef controller);
KV_ENGINE_API HWND KvViewGetWindow(KvViewRef view);
// True when the engine handled the message; its result is then in *result.
KV_ENGINE_API bool KvEngineOfferWindowMessage(KvEngineRef engine, HWND window, UINT message, WPARAM wparam,
                                              LPARAM lparam, LRESULT* result);
KV_ENGINE_API void KvEngineReloadSystemFonts(KvEngineRef engine);
KV_ENGINE_API bool KvEngineRunAfterNextFrame(KvEngineRef engine, KvFrameCallback callback, void* userData);
KV_ENGINE_API KvPluginRegistrarRef KvEngineGetPluginRegistrar(KvEngineRef engine, const char* pluginName);
KV_ENGINE_API UINT KvMonitorGetDpi(HMONITOR monitor);
KV_ENGINE_API void KvResynchronizeOutputStreams(void);
