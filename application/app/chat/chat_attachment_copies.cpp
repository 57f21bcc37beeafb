#include "application/app/chat/chat_attachment_copies.h"

#include "application/app/components/placeholder_page.h"
#include "application/i18n/tr.h"

namespace korvelan {

QCoro::Task<> eraseDeletedAttachmentCopy(KorvelanApi& api, Json attachment) {
    // Stand-in: this build keeps no device copies of chat attachments yet, so
    // there is nothing to erase; the attachments' own erasure takes over here.
    Q_UNUSED(api);
    Q_UNUSED(attachment);
    co_return;
}

QCoro::Task<bool> deleteChatAttachmentCopy(Navigator* navigator, KorvelanApi& api, Json attachment) {
    // Stand-in: the attachments' own deletion, with its confirmation, takes
    // over here.
    Q_UNUSED(api);
    Q_UNUSED(attachment);
    if (navigator) pushPlaceholder(*navigator, korvelan::tr("Eliminar del dispositivo"));
    co_return false;
}

}  // namespace korvelan
