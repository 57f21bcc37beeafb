/*
 * Keeps a row's key as a dynamic property on its widget and reads it back along the parent chain.
 */
#include "platform/ui/row_identity.h"

#include <QVariant>
#include <QWidget>

namespace korvelan {

namespace {

constexpr const char* kRowIdentity = "rowIdentity";

}  // namespace

void setRowIdentity(QWidget* row, const QString& key) { row->setProperty(kRowIdentity, key); }

QString rowIdentity(const QWidget* row) { return row ? row->property(kRowIdentity).toString() : QString(); }

QString rowIdentityAround(const QWidget* widget) {
    QString around;
    // A window's own key still counts but ends the walk, so a dialog takes none from its parent's
    // row.
    for (const QWidget* at = widget; at; at = at->isWindow() ? nullptr : at->parentWidget()) {
        const QString key = rowIdentity(at);
        if (key.isEmpty()) continue;
        // Key 7 inside key 3 gives 7/3.
        if (!around.isEmpty()) around += u'/';
        around += key;
    }
    return around;
}

}  // namespace korvelan
