// A native plug-in for the host tests: registering writes its name to the
// test log, so the order of registration can be checked.
#include <cstdio>
#include <cstdlib>

#include "host/win32/plugin_api.h"

KV_PLUGIN_API void PLUGIN_FUNCTION(KvPluginRegistrarRef registrar) {
    const char* path = std::getenv("KV_TEST_LOG");
    if (!path || !registrar) return;
    if (FILE* log = std::fopen(path, "a")) {
        std::fprintf(log, "plugin %s\n", PLUGIN_NAME);
        std::fclose(log);
    }
}
