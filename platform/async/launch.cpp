#include "platform/async/launch.h"

#include "platform/async/page_scope.h"

#include <QtGlobal>
#include <exception>

namespace korvelan {

namespace {

LaunchFailureHandler& failureHandler() {
    static LaunchFailureHandler handler = [](const std::string& what) {
        qWarning("background task failed: %s", what.c_str());
    };
    return handler;
}

void report(const std::string& what) {
    try {
        if (failureHandler()) failureHandler()(what);
    } catch (...) {}
}

QCoro::Task<> guarded(QCoro::Task<> task) {
    try {
        co_await std::move(task);
    } catch (const ScopeEnded&) {
        // The page went while the task waited: stopping is the intended end.
    } catch (const std::exception& e) {
        report(e.what());
    } catch (...) {
        report("unknown exception");
    }
}

}  // namespace

void setLaunchFailureHandler(LaunchFailureHandler handler) { failureHandler() = std::move(handler); }

void launch(QCoro::Task<> task) {
    // Tasks start eagerly; the guard owns the task until it ends.
    guarded(std::move(task));
}

}  // namespace korvelan
