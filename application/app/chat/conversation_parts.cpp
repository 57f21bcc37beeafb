#include "application/app/chat/conversation_parts.h"

#include <QLabel>
#include <QVBoxLayout>

#include "application/app/components/ui_theme.h"

namespace korvelan {

QWidget* chatAttachmentView(KorvelanApi&, const Json& attachment, std::function<void()>, QWidget* parent) {
    // Stand-in until the attachment view comes: the file's name, so that the
    // message does not look empty.
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("attachment-stand-in"));
    label->setProperty("attachmentId", qText(readId(attachment, "id")));
    const QString name = qText(readText(attachment, "filename"));
    label->setText(QStringLiteral("📎 ") + (name.isEmpty() ? qText(readId(attachment, "id")) : name));
    label->setFont(theme::font(13));
    label->setWordWrap(true);
    return label;
}

QWidget* conversationComposer(ConversationPage&, KorvelanApi&, QWidget* parent) {
    // Stand-in until sending comes: the composer's place, empty.
    auto* slot = new QWidget(parent);
    slot->setObjectName(QStringLiteral("composer-stand-in"));
    new QVBoxLayout(slot);
    slot->layout()->setContentsMargins(0, 0, 0, 0);
    return slot;
}

}  // namespace korvelan
