#pragma once
// A first load timed turn by turn, as the user sees it: the turn that takes
// the reply and shows the first screen (with the layout and paint it asked
// for), then each later turn of the event loop while kept columns make the
// rows near their view (and the layout and paint each asked for), and last
// the deferred deletions.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <functional>

#include "application/components/kept_rows.h"

namespace korvelan::bench {

class LoadTurns {
public:
    // Runs `load` and the turns after it; returns the whole time in seconds.
    double run(const std::function<void()>& load) {
        QElapsedTimer clock;
        clock.start();
        load();
        // The layout and the paint the load asked for: the first screen.
        QCoreApplication::sendPostedEvents();
        const qint64 first = clock.nsecsElapsed();
        qint64 whole = first;
        _firstScreen += static_cast<double>(first) / 1e6;
        double longest = 0;
        const auto turn = [&](const std::function<void()>& step) {
            clock.restart();
            step();
            const qint64 took = clock.nsecsElapsed();
            whole += took;
            longest = std::max(longest, static_cast<double>(took) / 1e6);
            ++_turns;
        };
        // Each later turn, then the layout and paint it asked for. Bounded:
        // a column that never ends its making shows as that many turns.
        for (int i = 0; i < 10000 && KeptRows::anyMaking(); ++i) {
            turn([] { QCoreApplication::processEvents(); });
            turn([] { QCoreApplication::sendPostedEvents(); });
        }
        turn([] { QCoreApplication::processEvents(); });
        turn([] { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); });
        _longestTurn = std::max(_longestTurn, longest);
        _longestTurns += longest;
        ++_loads;
        return static_cast<double>(whole) / 1e9;
    }

    // The first screen's mean time, the longest later turn of all loads and
    // the mean of each load's longest, and the mean number of later turns
    // (each counted with its layout and paint apart), in the benchmark's
    // counters.
    void report(benchmark::State& state) const {
        if (_loads == 0) return;
        state.counters["first_screen_ms"] = _firstScreen / _loads;
        state.counters["longest_turn_ms"] = _longestTurn;
        state.counters["load_longest_turn_mean_ms"] = _longestTurns / _loads;
        state.counters["later_turns"] = static_cast<double>(_turns) / _loads;
    }

private:
    double _firstScreen = 0;
    double _longestTurn = 0;
    // The sum over the loads of each one's longest turn.
    double _longestTurns = 0;
    int _turns = 0;
    int _loads = 0;
};

}  // namespace korvelan::bench
