// The staff directory of a 500-member company: one keystroke of the search
// (the filter over every member) and applying a changed poll to the shown
// directory (rows rebuilt for what is in view).
#include <benchmark/benchmark.h>

#include <QApplication>

#include "application/app/people/staff_directory.h"
#include "application/app/people/staff_rules.h"
#include "application/components/lazy_section_list.h"
#include "application/i18n/ui_strings.h"
#include "platform/time/clock.h"
#include "platform/ui/lifecycle.h"

using namespace korvelan;

namespace {

// Times two pieces of work on the same generated member list: filtering it for a search text, and
// handing a changed list to a live directory widget. The revision shifts each member's extras
// count, (i + revision) % 4, and leaves ids and names alone, so revisions 0 and 1 differ in every
// member but describe the same people. The lists are made before the timed loops, so only the
// filtering or the update is measured.
Json company(int size, int revision) {
    Json list = Json::array();
    for (int i = 0; i < size; ++i) {
        const std::string n = std::to_string(i);
        list.push_back({{"id", "m-" + n},
                        {"role", i % 25 == 0 ? "dispatcher" : (i % 7 == 0 ? "contractor" : "driver")},
                        {"state", i % 31 == 0 ? "blocked" : "active"},
                        {"full_name", "Conductor número " + n + " Pérez"},
                        {"username", "usuario" + n},
                        {"plate", std::to_string(1000 + i) + " KLM"},
                        {"extras_month_count", (i + revision) % 4},
                        {"absence", i % 9 == 0 ? Json{{"kind", "medical"}, {"days_remaining", 2.5}} : Json(nullptr)}});
    }
    return list;
}

void BM_SearchKeystroke500(benchmark::State& state) {
    std::vector<Json> members;
    for (const Json& member : company(500, 0)) members.push_back(member);
    // The texts go from matching names to matching plates; "1234 k" is the start of member 234's
    // plate, "1234 KLM", in lower case.
    const QStringList keystrokes = {"p", "pé", "pér", "pére", "pérez", "1", "12", "123", "1234 k"};
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(people::directoryRows(members, false, keystrokes[i++ % keystrokes.size()]));
    }
}
BENCHMARK(BM_SearchKeystroke500)->Unit(benchmark::kMillisecond);

void BM_ApplyChangedPoll500(benchmark::State& state) {
    // The directory receives raw pointers to the clock and the lifecycle, so both are declared
    // before it and outlive it.
    ManualClock clock;
    Lifecycle lifecycle;
    StaffDirectoryInputs inputs;
    inputs.role = QStringLiteral("owner");
    inputs.lifecycle = &lifecycle;
    inputs.timers = &clock;
    inputs.clock = &clock;
    StaffDirectory directory(std::move(inputs));
    directory.resize(900, 800);
    directory.show();
    const Json first = company(500, 0);
    const Json second = company(500, 1);
    directory.applyMembers(first);
    QApplication::processEvents();
    // Read before the loop, so it counts the rows built by the first showing and not by the timed
    // updates.
    state.counters["rows_built"] = directory.list()->builtItemCount();
    int i = 0;
    for (auto _ : state) {
        // The first pass applies `second` over the `first` already shown, and the two then
        // alternate, so no pass repeats the list on display.
        directory.applyMembers(++i % 2 ? second : first);
        // Kept inside the timing so that work the directory posts to the event loop is counted
        // too.
        QApplication::processEvents();
    }
}
BENCHMARK(BM_ApplyChangedPoll500)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    UiStrings::setCurrentLanguage(QStringLiteral("es"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
