// The entry that the engine runs on the interface thread. The arguments that
// the host hands over are not read: everything the program needs is
// compiled in or kept on the device.
#include <QStringList>
#include <QWidget>

#include "application/root/main_production.h"
#include "platform/async/launch.h"
#include "platform/ui/bounded_image.h"
#include "platform/ui/lifecycle.h"

extern "C" Q_DECL_EXPORT void korvelan_app_main(QWidget* root, const QStringList* /*arguments*/) {
    // One allocation limit for every image decode of the program.
    korvelan::limitImageAllocation();
    // Pollers pause while the window that will hold `root` is minimised or hidden.
    new korvelan::WindowLifecycleWatcher(root, korvelan::Lifecycle::instance());
    korvelan::launch(korvelan::mainProduction(root));
}
