// The cloud platform's core plug-in, linked into the program. The application
// never asks it to initialise a cloud app on the desktop, so registering is
// all it does.
#include "host/win32/plugin_api.h"

extern "C" void KvCloudCorePluginRegister(KvPluginRegistrarRef) {}
