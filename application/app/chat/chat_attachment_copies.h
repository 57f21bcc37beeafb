#pragma once
// The device copies of chat attachments as the conversation reaches them:
// erasing the copy of a message deleted on the service, and deleting a copy
// on the member's request. They hand over to the attachments' own functions.
#include <QCoroTask>

#include "application/core/json_value.h"

class QWidget;

namespace korvelan {

class KorvelanApi;
class Navigator;

// Erases the device copy of `attachment` of a deleted message; fails when it
// could not be erased, so that a later state row tries again.
QCoro::Task<> eraseDeletedAttachmentCopy(KorvelanApi& api, Json attachment);

// Deletes the device copy of `attachment` after asking over `context`; true
// when deleted.
QCoro::Task<bool> deleteChatAttachmentCopy(QWidget* context, Navigator* navigator, KorvelanApi& api, Json attachment);

}  // namespace korvelan
