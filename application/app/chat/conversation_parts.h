#pragma once
// The parts of a conversation that come with their own features: a
// message's inline attachment and the composer below the list. Each is
// reached through one function here, so that the page does not change when
// they change.
#include <QWidget>
#include <functional>

#include "application/app/chat/chat_environment.h"
#include "application/core/json_value.h"

namespace korvelan {

class ConversationPage;
class KorvelanApi;

// The inline view of a message's attachment; `onLongPress` opens the
// message's actions.
QWidget* chatAttachmentView(KorvelanApi& api, const ChatEnvironment& environment, const Json& attachment,
                            std::function<void()> onLongPress, QWidget* parent);

// The composer of `page` (text, attachment, sending).
QWidget* conversationComposer(ConversationPage& page, KorvelanApi& api, const ChatEnvironment& environment,
                              QWidget* parent);

}  // namespace korvelan
