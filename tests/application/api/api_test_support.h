#pragma once
// Helpers of the service client's end-to-end tests: requests started in the
// background and observed while the event loop runs, a bounded wait for
// network events, and a timer source that notes what was scheduled.
#include <QCoreApplication>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "application/api/korvelan_api.h"
#include "application/api/working_day_gps.h"
#include "platform/time/clock.h"
#include "tests/support/wait.h"

namespace korvelan {

// Tests reach the road of the requests that need no session.
struct KorvelanApiInternals {
    static QCoro::Task<Json> requestWithoutSession(KorvelanApi& api, QByteArray method, QString path,
                                                   std::optional<Json> data = std::nullopt) {
        return api._request(std::move(method), std::move(path), std::move(data), false);
    }
    // The live-position post, which nothing in the desktop program starts.
    static QCoro::Task<> sendLiveGps(KorvelanApi& api, QString shiftId, Json points) {
        return api.gps()._sendLiveGps(std::move(shiftId), std::move(points));
    }
};

}  // namespace korvelan

namespace korvelan::testing {

template <typename T>
struct Pending {
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;

    // The error it ended with, of type E; fails the test otherwise.
    template <typename E>
    std::optional<E> errorAs() const {
        if (!error) return std::nullopt;
        try {
            std::rethrow_exception(error);
        } catch (const E& e) {
            return e;
        } catch (...) {}
        return std::nullopt;
    }
};

template <typename T>
QCoro::Task<> drivePending(QCoro::Task<T> task, std::shared_ptr<Pending<T>> pending) {
    try {
        pending->value.emplace(co_await std::move(task));
    } catch (...) {
        pending->error = std::current_exception();
    }
    pending->done = true;
}

// Starts a request; the test watches its outcome while the loop runs.
template <typename T>
std::shared_ptr<Pending<T>> start(QCoro::Task<T> task) {
    auto pending = std::make_shared<Pending<T>>();
    drivePending(std::move(task), pending);
    return pending;
}

template <typename T>
bool finished(const std::shared_ptr<Pending<T>>& pending, int timeoutMs = 20000) {
    return spinUntil([&] { return pending->done; }, timeoutMs);
}

// Schedules on a manual clock and notes every single-shot delay asked for.
class RecordingTimers final : public TimerSource {
public:
    explicit RecordingTimers(ManualClock& clock) : _clock(clock) {}
    std::unique_ptr<Timer> singleShot(Duration delay, std::function<void()> callback) override {
        delays.push_back(delay);
        return _clock.singleShot(delay, std::move(callback));
    }
    std::unique_ptr<Timer> periodic(Duration period, std::function<void()> callback) override {
        return _clock.periodic(period, std::move(callback));
    }
    int count(Duration delay) const {
        int n = 0;
        for (Duration d : delays) n += d == delay ? 1 : 0;
        return n;
    }
    std::vector<Duration> delays;

private:
    ManualClock& _clock;
};

}  // namespace korvelan::testing
