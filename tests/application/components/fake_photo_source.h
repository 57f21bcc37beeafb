/*
 * Hands out coroutine downloads that suspend on a shared record until a test settles it. Each
 * getProtectedBytes call adds a PendingPhoto to requests and stores its coroutine handle there;
 * succeed, fail or failOtherwise then fills in the result and resumes that coroutine, which
 * returns the bytes or throws. The resumed code runs inside the settling call, so its effects up
 * to its next suspension can be checked as soon as that call returns.
 */
#pragma once
// A photo source whose downloads stay pending until the test settles them,
// so that tests decide the order in which results arrive.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "application/components/member_avatar.h"

namespace korvelan::testing {

// The failure the fake throws; `status` stands for the service's status.
struct FakeServiceError : std::exception {
    explicit FakeServiceError(std::optional<int> s) : status(s) {}
    const char* what() const noexcept override { return "fake service error"; }
    std::optional<int> status;
};

struct PendingPhoto {
    QString path;
    std::coroutine_handle<> waiter;
    std::optional<QByteArray> bytes;
    std::exception_ptr failure;
    bool settled = false;

    void succeed(const QByteArray& data) {
        bytes = data;
        settle();
    }
    void fail(std::optional<int> status) {
        failure = std::make_exception_ptr(FakeServiceError(status));
        settle();
    }
    void failOtherwise() {
        failure = std::make_exception_ptr(std::runtime_error("connection reset"));
        settle();
    }

private:
    void settle() {
        settled = true;
        // The handle is cleared before resuming, so settling the same record again finds no waiter
        // and cannot resume a coroutine that has moved on or finished.
        if (waiter) std::exchange(waiter, {}).resume();
    }
};

class FakePhotoSource : public MemberPhotoSource {
public:
    explicit FakePhotoSource(QString scope = QStringLiteral("scope-a")) : scope(std::move(scope)) {}

    QString currentMediaScope() const override { return scope; }

    QCoro::Task<QByteArray> getProtectedBytes(QString path) override {
        auto pending = std::make_shared<PendingPhoto>();
        pending->path = path;
        requests.push_back(pending);
        // A named awaiter: GCC 12 may destroy a temporary one twice.
        Wait wait{pending};
        co_await wait;
        // Checked before the bytes: after a failure alone, bytes is still empty and dereferencing
        // it would be undefined.
        if (pending->failure) std::rethrow_exception(pending->failure);
        co_return *pending->bytes;
    }

    void invalidateProfilePhoto(const QString& memberId) override { invalidated.append(memberId); }

    // Rethrows to recover the concrete type: fail(404) gives 404, while fail(std::nullopt) and
    // failOtherwise() both give nullopt.
    std::optional<int> failureStatus(const std::exception_ptr& failure) const override {
        try {
            std::rethrow_exception(failure);
        } catch (const FakeServiceError& error) {
            return error.status;
        } catch (...) {
            return std::nullopt;
        }
    }

    // Null until the first request is made.
    std::shared_ptr<PendingPhoto> last() const { return requests.empty() ? nullptr : requests.back(); }

    QString scope;
    std::vector<std::shared_ptr<PendingPhoto>> requests;
    QStringList invalidated;

private:
    struct Wait {
        std::shared_ptr<PendingPhoto> pending;
        bool await_ready() const noexcept { return pending->settled; }
        void await_suspend(std::coroutine_handle<> h) { pending->waiter = h; }
        void await_resume() const noexcept {}
    };
};

}  // namespace korvelan::testing
