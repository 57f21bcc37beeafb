#pragma once
// A place shared into a conversation arrives as a message body of lines:
// "📍 Dirección compartida: " and the place's name, the address, details,
// and a last line "Pin Korvelan: …" that is never shown. Such a body shows
// as a card whose tap opens driving directions to the address.
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

#include "application/app/chat/chat_composer_rules.h"
#include "application/core/json_value.h"

namespace korvelan {

using chat_composer::SharedAddress;

// The body's shared place; none for a body not in that form or a deleted message.
std::optional<SharedAddress> sharedAddress(const Json& message);

// The card of `message`'s shared place, or nullptr when its body is not one.
QWidget* sharedAddressCard(const Json& message, std::function<void(const QString&)> showSnackBar, QWidget* parent);

}  // namespace korvelan
