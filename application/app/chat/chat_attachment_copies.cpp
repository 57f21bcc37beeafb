/*
 * Passes both calls on to the chat attachment functions, leaving the choice of store and any
 * pending load to the defaults of those functions.
 */
#include "application/app/chat/chat_attachment_copies.h"

#include "application/app/chat/chat_attachments.h"

namespace korvelan {

QCoro::Task<> eraseDeletedAttachmentCopy(KorvelanApi& api, Json attachment) {
    return eraseDeletedChatFile(api, std::move(attachment));
}

QCoro::Task<bool> deleteChatAttachmentCopy(QWidget* context, Navigator* navigator, KorvelanApi& api, Json attachment) {
    return deleteChatAttachmentLocally(context, navigator, api, std::move(attachment));
}

}  // namespace korvelan
