#pragma once
// The application root's callbacks as pages receive them.
#include <QCoroTask>
#include <QString>
#include <functional>

#include "application/core/json_value.h"

namespace korvelan {

// A sign-in reply with "membership" and "company" maps; throws when the reply
// lacks them, so that the page can show the failure.
using LoginCallback = std::function<void(const Json& reply)>;
// The user is signed out; the caller has already ended the session.
using LogoutCallback = std::function<void()>;
// The user chose a UI language (a code).
using LanguageCallback = std::function<void(const QString& code)>;
// An action whose end the caller may await.
using AsyncAction = std::function<QCoro::Task<>()>;

}  // namespace korvelan
