// The entry that the engine runs on the interface thread. The arguments that
// the host hands over are not read: everything the program needs is
// compiled in or kept on the device.
#include <QStringList>
#include <QWidget>

#include "application/main_production.h"
#include "platform/async/launch.h"

extern "C" Q_DECL_EXPORT void korvelan_app_main(QWidget* root, const QStringList* /*arguments*/) {
    korvelan::launch(korvelan::mainProduction(root));
}
