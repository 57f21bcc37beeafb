#pragma once
// Coroutines started from a signal or a timer go through launch(), so that no
// exception ever reaches the event loop: an escaping failure is logged and
// dropped.
#include <QCoroTask>
#include <functional>
#include <string>

namespace korvelan {

// Called with a short description of every failure that launch() swallowed.
// The default handler writes a warning; tests replace it to observe failures.
using LaunchFailureHandler = std::function<void(const std::string&)>;
void setLaunchFailureHandler(LaunchFailureHandler handler);

void launch(QCoro::Task<> task);

}  // namespace korvelan
