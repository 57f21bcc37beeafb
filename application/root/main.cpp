// The entry that the engine runs on the interface thread. The arguments that
// the host hands over are not read: everything the program needs is
// compiled in or kept on the device.
#include <QCoreApplication>
#include <QStringList>
#include <QWidget>

#include "application/root/main_production.h"
#include "platform/async/launch.h"
#include "platform/ui/bounded_image.h"
#include "platform/ui/dialog_focus.h"
#include "platform/ui/double_click_guard.h"
#include "platform/ui/freed_memory.h"
#include "platform/ui/lifecycle.h"
#include "platform/ui/plain_text_default.h"

namespace {

// Outside text stays plain in every label and tooltip of whatever loads the
// module (the program and every test of its pages alike), from the moment an
// application object exists: labels are made before the root is (the pickers,
// the sign-in pages) and by pages built on their own.
void plainTextByDefault() { korvelan::showPlainTextByDefault(*QCoreApplication::instance()); }

// A double click's second press never lands on a control that the first one
// brought under the pointer, and every dialog takes the keyboard: for every
// window of whatever loads the module, dialogs of pages built on their own
// and the platform's pickers included.
void onePressOneAnswer() {
    korvelan::DoubleClickGuard::install();
    korvelan::DialogFocus::install();
}

// Memory after a sign-out falls back to where it was before the sign-in.
void largeBlocksGoBack() { korvelan::returnLargeBlocksWhenFreed(); }

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(plainTextByDefault)
Q_COREAPP_STARTUP_FUNCTION(largeBlocksGoBack)
Q_COREAPP_STARTUP_FUNCTION(onePressOneAnswer)

extern "C" Q_DECL_EXPORT void korvelan_app_main(QWidget* root, const QStringList* /*arguments*/) {
    // One allocation limit for every image decode of the program.
    korvelan::limitImageAllocation();
    // Pollers pause while the window that will hold `root` is minimised or hidden.
    new korvelan::WindowLifecycleWatcher(root, korvelan::Lifecycle::instance());
    korvelan::launch(korvelan::mainProduction(root));
}
