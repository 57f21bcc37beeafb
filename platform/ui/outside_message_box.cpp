#include "platform/ui/outside_message_box.h"

#include <QGridLayout>
#include <QMessageBox>

#include "platform/ui/wrap_anywhere_label.h"

namespace korvelan {

void setOutsideMessage(QMessageBox& box, const QString& heading, const QString& text) {
    // Qt's labels stay empty and hidden; ours take their cells in its grid
    // (heading beside the icon, text under it).
    box.setText(QString());
    box.setInformativeText(QString());
    if (auto* own = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) own->hide();
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid) return;
    auto* head = new WrapAnywhereLabel(heading, &box);
    head->setObjectName(QStringLiteral("message-heading"));
    head->setTextFormat(Qt::PlainText);
    QFont bold = head->font();
    bold.setBold(true);
    head->setFont(bold);
    grid->addWidget(head, 0, 2, 1, 1);
    if (text.isEmpty()) return;
    auto* body = new WrapAnywhereLabel(text, &box);
    body->setObjectName(QStringLiteral("message-text"));
    body->setTextFormat(Qt::PlainText);
    grid->addWidget(body, 1, 2, 1, 1);
}

}  // namespace korvelan
