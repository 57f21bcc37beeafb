#include "platform/ui/frame_clock.h"

#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace korvelan {

namespace {

double nanoseconds(SteadyTime t) {
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
}

}  // namespace

struct FrameClock::State {
    struct Entry {
        Callback callback;
        double rate;
        bool repeat;
        // Not called before the frame that starts at or after it (ns).
        double due = -std::numeric_limits<double>::infinity();
        bool active = true;
    };

    State(Clock& clock, TimerSource& timers) : clock(clock), timers(timers) {}

    Clock& clock;
    TimerSource& timers;
    std::vector<std::shared_ptr<Entry>> entries;
    double frameNs = 1e9 / kDefaultRate;
    // The start of the last frame run, in ns of the steady clock.
    double lastFrame = -std::numeric_limits<double>::infinity();
    // The start of the frame the planned wake is for.
    double plannedFor = std::numeric_limits<double>::infinity();
    std::uint64_t frames = 0;
    bool inFrame = false;
    bool closed = false;
    // The program's clock keeps one timer and starts it again at each frame;
    // any other schedules through its timer source.
    std::unique_ptr<QTimer> qtTimer;
    std::unique_ptr<Timer> timer;
    std::weak_ptr<State> self;

    bool system() const { return &timers == &systemTimers(); }

    bool planned() const { return qtTimer ? qtTimer->isActive() : timer != nullptr && timer->isActive(); }

    void cancel() {
        if (qtTimer) qtTimer->stop();
        timer.reset();
        plannedFor = std::numeric_limits<double>::infinity();
    }

    // The index of the frame `ns` lies in; a wake right at a frame's start,
    // give or take the rounding of doubles, belongs to that frame.
    double frameIndex(double ns) const { return std::floor(ns / frameNs + 1e-6); }

    // The start of the next frame after `now` that has a waiter due in it:
    // one waiting for a later time lets the program sleep until then.
    double wakeFrame(double now) const {
        const double next = (frameIndex(now) + 1) * frameNs;
        double due = std::numeric_limits<double>::infinity();
        for (const auto& e : entries) due = std::min(due, e->due);
        if (due <= next) return next;
        return std::ceil(due / frameNs - 1e-6) * frameNs;
    }

    void plan() {
        const double now = nanoseconds(clock.steadyNow());
        const double next = wakeFrame(now);
        plannedFor = next;
        const Duration delay(std::max<std::int64_t>(1, std::int64_t(std::ceil((next - now) / 1e6))));
        if (system()) {
            if (!qtTimer) {
                qtTimer = std::make_unique<QTimer>();
                qtTimer->setSingleShot(true);
                qtTimer->setTimerType(Qt::PreciseTimer);
                QObject::connect(qtTimer.get(), &QTimer::timeout, qtTimer.get(), [weak = self] {
                    if (auto state = weak.lock()) state->frame();
                });
            }
            qtTimer->start(int(delay.count()));
            return;
        }
        timer = timers.singleShot(delay, [weak = self] {
            if (auto state = weak.lock()) state->frame();
        });
    }

    // The rate of the fastest display waiting; a change of it, or the last
    // one leaving, plans the wakes again.
    void changed() {
        if (closed) return;
        if (entries.empty()) {
            cancel();
            return;
        }
        const bool other = followRate();
        if (!inFrame && (other || !planned() || wakeFrame(nanoseconds(clock.steadyNow())) < plannedFor - 1)) plan();
    }

    // Whether the frame's length changed.
    bool followRate() {
        double rate = 0;
        for (const auto& e : entries) rate = std::max(rate, e->rate);
        const double length = 1e9 / rate;
        const bool other = length != frameNs;
        frameNs = length;
        return other;
    }

    void remove(const std::shared_ptr<Entry>& entry) {
        entry->active = false;
        const auto at = std::find(entries.begin(), entries.end(), entry);
        if (at == entries.end()) return;
        entries.erase(at);
        changed();
    }

    void frame() {
        if (closed) return;
        const double now = nanoseconds(clock.steadyNow());
        // Timers keep whole ms: a wake up to one early belongs to the frame it was planned for.
        const double start = frameIndex(now + std::min(1e6, frameNs / 4)) * frameNs;
        if (start <= lastFrame) {
            // Early, within the frame already run: the next one.
            plan();
            return;
        }
        // A wake planned for a waiter that left, or for a time now later.
        const auto isDue = [this, start](const std::shared_ptr<Entry>& e) { return e->due <= start + frameNs * 1e-6; };
        if (std::none_of(entries.begin(), entries.end(), isDue)) {
            plan();
            return;
        }
        lastFrame = start;
        ++frames;
        const SteadyTime time =
            SteadyTime(std::chrono::duration_cast<SteadyTime::duration>(std::chrono::nanoseconds(std::llround(start))));
        // Keeps this state while the callbacks may drop the clock.
        const std::shared_ptr<State> keep = self.lock();
        const std::vector<std::shared_ptr<Entry>> waiting = entries;
        inFrame = true;
        for (const auto& e : waiting) {
            if (!e->active || !isDue(e)) continue;
            if (!e->repeat) {
                e->active = false;
                std::erase(entries, e);
            }
            e->callback(time);
            if (closed) return;
        }
        inFrame = false;
        if (entries.empty()) {
            cancel();
            return;
        }
        followRate();
        plan();
    }
};

class FrameClock::Handle final : public FrameClock::Subscription {
public:
    Handle(std::weak_ptr<State> state, std::shared_ptr<State::Entry> entry)
        : _state(std::move(state)), _entry(std::move(entry)) {}
    ~Handle() override {
        if (auto state = _state.lock()) state->remove(_entry);
        _entry->active = false;
    }
    void setRate(double framesPerSecond) override {
        if (framesPerSecond < 1 || framesPerSecond == _entry->rate) return;
        _entry->rate = framesPerSecond;
        if (auto state = _state.lock(); state && _entry->active) state->changed();
    }
    bool isPending() const override { return _entry->active && !_state.expired(); }

private:
    std::weak_ptr<State> _state;
    std::shared_ptr<State::Entry> _entry;
};

FrameClock::FrameClock(Clock& clock, TimerSource& timers) : _state(std::make_shared<State>(clock, timers)) {
    _state->self = _state;
}

FrameClock::~FrameClock() {
    _state->closed = true;
    _state->cancel();
    for (const auto& e : _state->entries) e->active = false;
    _state->entries.clear();
}

FrameClock& FrameClock::program() {
    // Never destroyed: icons and maps may let their callbacks go after the
    // program's other statics are gone.
    static auto* clock = new FrameClock(systemClock(), systemTimers());
    return *clock;
}

std::shared_ptr<FrameClock> FrameClock::on(Clock& clock, TimerSource& timers) {
    if (&clock == &systemClock() && &timers == &systemTimers())
        return std::shared_ptr<FrameClock>(&program(), [](FrameClock*) {});
    static std::map<std::pair<const Clock*, const TimerSource*>, std::weak_ptr<FrameClock>> clocks;
    std::erase_if(clocks, [](const auto& entry) { return entry.second.expired(); });
    std::weak_ptr<FrameClock>& known = clocks[{&clock, &timers}];
    if (auto shared = known.lock()) return shared;
    auto made = std::make_shared<FrameClock>(clock, timers);
    known = made;
    return made;
}

double FrameClock::rateOf(const QWidget* widget) {
    const QScreen* screen = widget != nullptr ? widget->screen() : nullptr;
    const double rate = screen != nullptr ? screen->refreshRate() : 0;
    return rate >= 1 ? rate : kDefaultRate;
}

std::unique_ptr<FrameClock::Subscription> FrameClock::everyFrame(Callback callback, double framesPerSecond) {
    return add(std::move(callback), framesPerSecond, true);
}

std::unique_ptr<FrameClock::Subscription> FrameClock::nextFrame(Callback callback, double framesPerSecond) {
    return add(std::move(callback), framesPerSecond, false);
}

std::unique_ptr<FrameClock::Subscription> FrameClock::frameAt(SteadyTime when, Callback callback,
                                                              double framesPerSecond) {
    return add(std::move(callback), framesPerSecond, false, when);
}

std::unique_ptr<FrameClock::Subscription> FrameClock::add(Callback callback, double framesPerSecond, bool repeat,
                                                          std::optional<SteadyTime> due) {
    auto entry = std::make_shared<State::Entry>(
        State::Entry{std::move(callback), framesPerSecond >= 1 ? framesPerSecond : kDefaultRate, repeat});
    if (due) entry->due = nanoseconds(*due);
    _state->entries.push_back(entry);
    _state->changed();
    return std::make_unique<Handle>(_state, std::move(entry));
}

SteadyTime FrameClock::now() const { return _state->clock.steadyNow(); }

std::chrono::nanoseconds FrameClock::frameLength() const {
    return std::chrono::nanoseconds(std::llround(_state->frameNs));
}

SteadyTime FrameClock::frameStart(SteadyTime at) const {
    const double start = _state->frameIndex(nanoseconds(at)) * _state->frameNs;
    return SteadyTime(std::chrono::duration_cast<SteadyTime::duration>(std::chrono::nanoseconds(std::llround(start))));
}

bool FrameClock::ticking() const { return _state->planned(); }

std::uint64_t FrameClock::framesRun() const { return _state->frames; }

}  // namespace korvelan
