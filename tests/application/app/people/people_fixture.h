/*
 * Builds a visible window around a navigator and lets tests open the staff directory in it as a
 * chosen user. openDirectory() signs in, wires the directory to the fixture's client, navigator,
 * lifecycle and clock, pushes it and waits for its loading to end. The directory's callbacks feed
 * a counter and two lists, so a test can see what was requested without real pages behind it.
 * Teardown empties the navigator before the window goes.
 */
#pragma once
// A signed-in client of the fake service with the staff demo, a navigator in
// a window of its own, a manual clock for timers and a lifecycle of its own.
#include <QStackedWidget>
#include <QVBoxLayout>
#include <memory>

#include "application/app/people/staff_directory.h"
#include "platform/ui/lifecycle.h"
#include "platform/ui/navigator.h"
#include "tests/application/root/root_test_support.h"
#include "tests/support/wait.h"

namespace korvelan::testing {

inline QCoro::Task<> nothingMore() { co_return; }

class PeopleFixture : public ServiceFixture {
public:
    PeopleFixture() {
        service.addStaffDemo();
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        stack = new QStackedWidget(window.get());
        layout->addWidget(stack);
        navigator = new Navigator(stack, window.get());
        root = new QWidget;
        navigator->setRoot(root);
        window->resize(900, 760);
        window->show();
    }
    // The order matters: pages are popped and their pending events run while the window, client
    // and clock they point to still exist. The second drain handles what destroying the window
    // leaves queued.
    ~PeopleFixture() {
        navigator->popToFirst();
        drainEvents();
        window.reset();
        drainEvents();
    }

    // Call this before building anything that takes api.get(), because another call swaps the
    // client.
    void signIn(const QString& username) {
        api = makeApi();
        runTask(api->login(QString::fromLatin1(FakeKorvelanService::kDemoCompanyCode),
                           QString::fromLatin1(FakeKorvelanService::kDemoPassword), username));
    }

    // The directory as `username` sees it, pushed over the root, loaded.
    StaffDirectory* openDirectory(const QString& username, const QString& role) {
        signIn(username);
        StaffDirectoryInputs inputs;
        inputs.api = api.get();
        inputs.role = role;
        inputs.navigator = navigator;
        inputs.lifecycle = &lifecycle;
        inputs.timers = &clock;
        inputs.clock = &clock;
        // Counts the calls and returns a task that finishes at once, so the directory never waits
        // on a real refresh.
        inputs.refresh = [this] {
            ++refreshes;
            return nothingMore();
        };
        inputs.showMember = [this](const Json& member) { shown.push_back(member); };
        inputs.openExtras = [this](const Json& member) { extras.push_back(member); };
        directory = new StaffDirectory(std::move(inputs));
        navigator->push(directory);
        spinUntil([&] { return !directory->loading(); });
        return directory;
    }

    int requests(const QByteArray& method, const QString& path) { return service.requestCount(method, path); }

    // One object serves as both clock and timer source in openDirectory(), so the two cannot drift
    // apart.
    ManualClock clock{std::chrono::system_clock::now()};
    Lifecycle lifecycle;
    std::shared_ptr<KorvelanApi> api;
    std::unique_ptr<QWidget> window;
    QStackedWidget* stack = nullptr;
    Navigator* navigator = nullptr;
    QWidget* root = nullptr;
    // Null until openDirectory() has run, and replaced by a later call.
    StaffDirectory* directory = nullptr;
    int refreshes = 0;
    std::vector<Json> shown;
    std::vector<Json> extras;
};

}  // namespace korvelan::testing
