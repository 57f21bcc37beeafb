#pragma once
// Runs a coroutine to completion inside a test by spinning the event loop.
#include <QCoroTask>

namespace korvelan::testing {

template <typename T>
T runTask(QCoro::Task<T>&& task) {
    return QCoro::waitFor(std::move(task));
}

}  // namespace korvelan::testing
