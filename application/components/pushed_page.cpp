/*
 * Closes a page through its navigator, or deletes it directly when there is none.
 */
#include "application/components/pushed_page.h"

#include <QWidget>

#include "platform/ui/navigator.h"

namespace korvelan {

void closePushedPage(QWidget* page, Navigator* navigator) {
    if (navigator) {
        if (navigator->isOnTop(page)) navigator->pop();
        return;
    }
    // Deferred, so that a slot of the page itself may call this.
    page->deleteLater();
}

}  // namespace korvelan
