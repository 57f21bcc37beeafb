#pragma once
// What the depots tests share: the page on top of a navigator, a shown
// dialog by name, and a row of the depots page by plate.
#include <gtest/gtest.h>
#include <QApplication>
#include <QDialog>

#include "application/app/depots/deposits_page.h"
#include "platform/ui/navigator.h"
#include "tests/support/wait.h"

namespace korvelan::testing {

// The page of type W once it stands on top of `navigator`; none after the wait.
template <typename W>
W* topOf(Navigator& navigator) {
    W* found = nullptr;
    spinUntil([&] {
        found = qobject_cast<W*>(navigator.widgetOf(navigator.top()));
        return found != nullptr;
    });
    return found;
}

// The visible top-level dialog named `name`; none after the wait.
inline QDialog* shownDialog(const QString& name) {
    QDialog* found = nullptr;
    spinUntil([&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* d = qobject_cast<QDialog*>(widget);
            if (d && d->objectName() == name && d->isVisible()) found = d;
        }
        return found != nullptr;
    });
    return found;
}

// The page's row of `plate`; a failure when there is none.
inline Json rowOf(const DepositsPage* page, const char* plate) {
    for (const Json& r : page->rows()) {
        if (r.value("trailer_plate", "") == plate) return r;
    }
    ADD_FAILURE() << "no row " << plate;
    return {};
}

}  // namespace korvelan::testing
