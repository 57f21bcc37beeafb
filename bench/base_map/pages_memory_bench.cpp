// Resident memory of the program after use: the program's frame at
// 1920 × 1080 against the development service (a process of its own), its
// maps drawn from the development map data; the demo dispatcher signed in
// through the sign-in page, every page reachable from the header's buttons
// and the own menu walked twice (each shown until its loads have ended, the
// pushed ones closed again), back on the fleet map after each round; then
// signed out through the own menu. Counters: resident MiB on the fresh
// sign-in page, after each round and after signing out.
// SignInCycles: three sessions on one program, each signing in, visiting
// every page once and signing out; resident MiB on the sign-in page after
// the first and the third sign-out.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QToolButton>
#include <string>
#include <vector>

#include "application/app/fleet/fleet_page.h"
#include "application/app/shell/own_menu.h"
#include "application/app/shell/traffic_header.h"
#include "bench/base_map/program_frame.h"
#include "platform/ui/navigator.h"

using namespace korvelan;
using korvelan::bench::runFor;

namespace {

// One round: each header button, the own profile last, then each page of
// its own menu opened and closed, then the fleet map again. What failed, or nothing.
std::string round(bench::ProgramFrame& frame) {
    AuthenticatedShell* shell = frame.shell();
    if (!shell || !shell->trafficHeader()) return "no traffic header";
    using B = TrafficHeader;
    for (B::Button button : {B::Chat, B::Journeys, B::Drivers, B::Notifications, B::Map, B::Profile}) {
        shell->trafficHeader()->button(button)->click();
        runFor(1500);
    }
    Navigator& navigator = frame.root->navigator();
    for (const char* entry : {"locations", "offline-files", "settings", "guide", "legal"}) {
        OwnMenuButton* menu = shell->ownMenu();
        if (!menu) return "no own menu";
        const auto below = navigator.top();
        menu->choose(QString::fromLatin1(entry));
        if (!testing::spinUntil([&] { return navigator.top() != below; })) return std::string("no page for ") + entry;
        runFor(1500);
        navigator.pop();
        runFor(300);
    }
    shell->trafficHeader()->button(B::Map)->click();
    runFor(3000);
    return qobject_cast<fleet::FleetPage*>(shell->sectionPage()) ? "" : "the fleet map did not come back";
}

// Signs out through the own menu on the own profile; what failed, or nothing.
std::string signOut(bench::ProgramFrame& frame) {
    AuthenticatedShell* shell = frame.shell();
    if (!shell || !shell->trafficHeader()) return "no traffic header";
    shell->trafficHeader()->button(TrafficHeader::Profile)->click();
    runFor(1000);
    if (!shell->ownMenu()) return "no own menu to sign out with";
    shell->ownMenu()->choose(QStringLiteral("logout"));
    return frame.showing(RootScreen::SignIn) ? "" : "signing out did not return to the sign-in page";
}

void PagesWalkedTwice(benchmark::State& state) {
    static bench::DevMapData map;
    double signInPage = 0, first = 0, second = 0, signedOut = 0;
    for (auto _ : state) {
        bench::ProgramFrame frame(map);
        if (const QString why = frame.openedOrWhy(); !why.isEmpty()) {
            state.SkipWithError(why.toStdString().c_str());
            return;
        }
        runFor(1000);
        signInPage = bench::residentMegabytes();
        if (!frame.signIn()) {
            state.SkipWithError("the sign-in did not reach the shell");
            return;
        }
        runFor(5000);
        if (const std::string problem = round(frame); !problem.empty()) {
            state.SkipWithError(("first round: " + problem).c_str());
            return;
        }
        first = bench::residentMegabytes();
        if (const std::string problem = round(frame); !problem.empty()) {
            state.SkipWithError(("second round: " + problem).c_str());
            return;
        }
        second = bench::residentMegabytes();
        if (const std::string problem = signOut(frame); !problem.empty()) {
            state.SkipWithError(problem.c_str());
            return;
        }
        runFor(2000);
        signedOut = bench::residentMegabytes();
    }
    state.counters["sign_in_MiB"] = signInPage;
    state.counters["round1_MiB"] = first;
    state.counters["round2_MiB"] = second;
    state.counters["signed_out_MiB"] = signedOut;
}
BENCHMARK(PagesWalkedTwice)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// One program, three sessions: the dispatcher signs in, visits every page
// once and signs out, three times. Counters: resident MiB on the sign-in
// page after the first and after the third sign-out; what a session leaves
// behind shows as the difference.
void SignInCycles(benchmark::State& state) {
    static bench::DevMapData map;
    std::vector<double> afterSignOut;
    for (auto _ : state) {
        bench::ProgramFrame frame(map);
        if (const QString why = frame.openedOrWhy(); !why.isEmpty()) {
            state.SkipWithError(why.toStdString().c_str());
            return;
        }
        for (int cycle = 1; cycle <= 3; ++cycle) {
            runFor(1000);
            if (!frame.signIn()) {
                state.SkipWithError(
                    ("cycle " + std::to_string(cycle) + ": the sign-in did not reach the shell").c_str());
                return;
            }
            runFor(5000);
            std::string problem = round(frame);
            if (problem.empty()) problem = signOut(frame);
            if (!problem.empty()) {
                state.SkipWithError(("cycle " + std::to_string(cycle) + ": " + problem).c_str());
                return;
            }
            runFor(2000);
            afterSignOut.push_back(bench::residentMegabytes());
        }
    }
    state.counters["first_mib"] = afterSignOut.front();
    state.counters["third_mib"] = afterSignOut.back();
}
BENCHMARK(SignInCycles)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
