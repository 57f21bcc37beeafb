/*
 * Builds a message's attachment view and the conversation's composer, passing each the parts of
 * the chat environment it uses. The composer reaches its page only through two hooks: one shows an
 * error text, the other reloads the list after a send.
 */
#include "application/app/chat/conversation_parts.h"

#include <QPointer>

#include "application/app/chat/chat_attachments.h"
#include "application/app/chat/chat_composer.h"
#include "application/app/chat/conversation_page.h"
#include "platform/async/bind_coroutine.h"

namespace korvelan {

QWidget* chatAttachmentView(KorvelanApi& api, const ChatEnvironment& environment, const Json& attachment,
                            std::function<void()> onLongPress, QWidget* parent) {
    ChatFileEnvironment files;
    files.timers = environment.timers;
    files.lifecycle = environment.lifecycle;
    return new ChatAttachmentView(api, environment.navigator, attachment, std::move(onLongPress), files, parent);
}

QWidget* conversationComposer(ConversationPage& page, KorvelanApi& api, const ChatEnvironment& environment,
                              QWidget* parent) {
    // A QPointer turns null when the page is destroyed, so a hook called later does nothing.
    QPointer<ConversationPage> self(&page);
    ComposerHooks hooks;
    hooks.navigator = environment.navigator;
    hooks.photos = environment.photos;
    hooks.setError = [self](std::optional<QString> text) {
        if (self) self->setError(std::move(text));
    };
    // The pointer is a by-value parameter, which the coroutine frame copies; a capture would live
    // only as long as the lambda object.
    hooks.reloadAfterSend = bindCoroutine(
        [](QPointer<ConversationPage> shown) -> QCoro::Task<> {
            if (shown) co_await shown->load(true);
        },
        self);
    return new ChatComposer(api, page.args().conversationId, std::move(hooks), parent);
}

}  // namespace korvelan
