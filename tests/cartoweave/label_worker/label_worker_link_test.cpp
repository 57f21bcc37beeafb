// The label worker's link: what goes across for a list (whole, by id, as a
// subset), the 256-list bound, installs, messages sent before the worker
// runs, the worker's handling of each message, and failure (a start that
// fails, a worker that dies) and disposal. The owner's loop is a plain queue,
// so the test needs no Qt and runs under ThreadSanitizer.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cartoweave/src/grid/label_worker_link.h"
#include "tests/cartoweave/support/queue_loop.h"

namespace cartoweave {
namespace {

using cartoweave::testing::QueueLoop;

// A theme of layer kinds ("symbol" or anything else).
struct TestTheme {
    std::vector<std::string> layers;
};
// A copy of a list: each instance's layer index; -1000 kills the worker,
// -2000 fails the message alone.
struct TestMirror {
    std::vector<int> layerIndices;
};
using Client = LabelWorkerClient<TestTheme, TestMirror, int>;
using State = Client::State;

State::Slots adoptTest(const TestMirror& mirror, const TestTheme& theme) {
    State::Slots slots;
    for (int index : mirror.layerIndices) {
        if (index == -1000) throw LabelWorkerFatal("injected");
        if (index == -2000) throw std::runtime_error("bad copy");
        const bool symbol = index >= 0 && static_cast<std::size_t>(index) < theme.layers.size() &&
                            theme.layers[static_cast<std::size_t>(index)] == "symbol";
        slots.push_back(symbol ? std::optional<int>(index) : std::nullopt);
    }
    return slots;
}

// What the worker held after each message, copied out under a lock.
struct Observed {
    struct Snapshot {
        std::int64_t generation;
        std::map<std::int64_t, State::Slots> mirrors;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Snapshot> snapshots;

    // False after 20 s (a broken test).
    bool waitFor(std::size_t n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return snapshots.size() >= n; });
    }

    Snapshot last() {
        std::lock_guard lock(mutex);
        return snapshots.back();
    }
};

struct Fixture {
    std::shared_ptr<QueueLoop> loop = std::make_shared<QueueLoop>();
    std::shared_ptr<Observed> observed = std::make_shared<Observed>();
    std::unique_ptr<Client> client;

    explicit Fixture(bool failSpawn = false) {
        Client::Hooks hooks;
        hooks.failSpawn = [failSpawn] { return failSpawn; };
        hooks.handled = [observed = observed](const State& state) {
            {
                std::lock_guard lock(observed->mutex);
                observed->snapshots.push_back({state.generation(), state.mirrors()});
            }
            observed->changed.notify_all();
        };
        client = std::make_unique<Client>(loop, adoptTest, hooks);
    }

    void install(std::vector<std::string> layers = {"symbol", "fill", "symbol"}) {
        client->install(std::make_shared<const TestTheme>(TestTheme{std::move(layers)}));
    }

    // Waits until the worker has handled everything sent so far.
    Observed::Snapshot settled() {
        const auto sent = static_cast<std::size_t>(client->sent());
        EXPECT_TRUE(observed->waitFor(sent));
        return observed->last();
    }
};

// A list of instances as the tiles hold them: the list object owns them.
struct List {
    std::shared_ptr<std::vector<int>> items;
    explicit List(std::vector<int> layerIndices) : items(std::make_shared<std::vector<int>>(std::move(layerIndices))) {}
    // The same objects in another order (or some of them).
    std::vector<const void*> at(const std::vector<std::size_t>& positions) const {
        std::vector<const void*> out;
        out.reserve(positions.size());
        for (std::size_t p : positions) out.push_back(&(*items)[p]);
        return out;
    }
    std::vector<const void*> all() const {
        std::vector<std::size_t> positions(items->size());
        for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = i;
        return at(positions);
    }
};

std::int64_t mirrorWhole(Client& client, const List& list, int* builds = nullptr) {
    return client.mirror(list.items, list.all(), [&](TestMirror& copy) {
        if (builds != nullptr) ++*builds;
        copy = TestMirror{*list.items};
    });
}

TEST(LabelWorkerLink, AListGoesAcrossOnceThenByIdAndSubsetsAsIndices) {
    Fixture f;
    f.install();
    const List a({0, 1, 2, 0});
    int builds = 0;
    const std::int64_t first = mirrorWhole(*f.client, a, &builds);
    EXPECT_EQ(mirrorWhole(*f.client, a, &builds), first);
    EXPECT_EQ(builds, 1);

    // Some of a's own instance objects, in another order, one twice.
    auto subset = std::make_shared<int>(0);
    int subsetBuilds = 0;
    const std::int64_t sub = f.client->mirror(subset, a.at({3, 0, 3}), [&](TestMirror&) { ++subsetBuilds; });
    EXPECT_EQ(subsetBuilds, 0);

    // Instances of two mirrors: copied whole.
    const List b({2});
    mirrorWhole(*f.client, b);
    auto mixed = std::make_shared<int>(0);
    std::vector<const void*> both = a.at({0});
    both.push_back(b.all().front());
    int mixedBuilds = 0;
    f.client->mirror(mixed, both, [&](TestMirror& copy) {
        ++mixedBuilds;
        copy = TestMirror{{0, 2}};
    });
    EXPECT_EQ(mixedBuilds, 1);

    const auto held = f.settled();
    EXPECT_EQ(held.generation, 1);
    // Layer 1 is not a label layer: its slot stays empty, indices keep their meaning.
    EXPECT_EQ(held.mirrors.at(first), (State::Slots{0, std::nullopt, 2, 0}));
    EXPECT_EQ(held.mirrors.at(sub), (State::Slots{0, 0, 0}));
    EXPECT_EQ(held.mirrors.size(), 4U);
}

TEST(LabelWorkerLink, The257thListEvictsTheLeastRecentlyUsedOne) {
    Fixture f;
    f.install();
    std::vector<List> lists;
    lists.reserve(Client::kMaxMirrors + 1);
    for (std::size_t i = 0; i <= Client::kMaxMirrors; ++i) lists.emplace_back(std::vector<int>{0});
    std::vector<std::int64_t> ids;
    for (std::size_t i = 0; i < Client::kMaxMirrors; ++i) ids.push_back(mirrorWhole(*f.client, lists[i]));
    // Using the first again makes the second the oldest.
    EXPECT_EQ(mirrorWhole(*f.client, lists[0]), ids[0]);
    mirrorWhole(*f.client, lists.back());
    const std::vector<std::int64_t> held = f.client->heldMirrors();
    EXPECT_EQ(held.size(), Client::kMaxMirrors);
    EXPECT_EQ(held.front(), ids[2]);
    auto settled = f.settled();
    EXPECT_FALSE(settled.mirrors.contains(ids[1]));
    EXPECT_EQ(settled.mirrors.size(), Client::kMaxMirrors);

    // Asked again, the evicted list goes across anew under a new id.
    int builds = 0;
    const std::int64_t again = mirrorWhole(*f.client, lists[1], &builds);
    EXPECT_EQ(builds, 1);
    EXPECT_GT(again, static_cast<std::int64_t>(Client::kMaxMirrors) + 1);
    EXPECT_TRUE(f.settled().mirrors.contains(again));
}

TEST(LabelWorkerLink, SpentCopiesComeBackToBeFilledAgain) {
    Fixture f;
    f.install();
    const List a({0, 1, 2, 0});
    mirrorWhole(*f.client, a);
    f.settled();
    ASSERT_TRUE(f.loop->pumpUntil([&] { return f.client->spares() == 1; }));
    // The next copy is made in the spent one, which still holds a's copy.
    const List b({2});
    std::vector<int> given;
    f.client->mirror(b.items, b.all(), [&](TestMirror& copy) {
        given = copy.layerIndices;
        copy = TestMirror{*b.items};
    });
    EXPECT_EQ(given, (std::vector<int>{0, 1, 2, 0}));
    EXPECT_EQ(f.client->spares(), 0U);
    EXPECT_EQ(f.settled().mirrors.at(2), (State::Slots{2}));
}

TEST(LabelWorkerLink, ASubsetOfTheOldestListGoesOutBeforeItsDrop) {
    Fixture f;
    f.install();
    std::vector<List> lists;
    lists.reserve(Client::kMaxMirrors);
    for (std::size_t i = 0; i < Client::kMaxMirrors; ++i) lists.emplace_back(std::vector<int>{0, 2});
    std::vector<std::int64_t> ids;
    ids.reserve(lists.size());
    for (const List& list : lists) ids.push_back(mirrorWhole(*f.client, list));
    auto subset = std::make_shared<int>(0);
    const std::int64_t sub = f.client->mirror(subset, lists[0].at({1}), [](TestMirror&) {});
    const auto held = f.settled();
    EXPECT_FALSE(held.mirrors.contains(ids[0]));
    EXPECT_EQ(held.mirrors.at(sub), (State::Slots{2}));
}

TEST(LabelWorkerLink, InstallDropsEveryListAndRaisesTheGeneration) {
    Fixture f;
    // Before any install the worker has no theme: a copy is ignored.
    const List early({0});
    mirrorWhole(*f.client, early);
    EXPECT_TRUE(f.settled().mirrors.empty());

    f.install();
    const List a({0}), b({2}), c({0, 0});
    for (const List* list : {&a, &b, &c}) mirrorWhole(*f.client, *list);
    EXPECT_EQ(f.settled().mirrors.size(), 3U);
    const std::int64_t sentBefore = f.client->sent();
    f.install({"symbol"});
    EXPECT_EQ(f.client->sent() - sentBefore, 4);  // three drops, then the install
    EXPECT_EQ(f.client->generation(), 2);
    EXPECT_TRUE(f.client->heldMirrors().empty());
    const auto held = f.settled();
    EXPECT_EQ(held.generation, 2);
    EXPECT_TRUE(held.mirrors.empty());
    // Ids keep counting: the same list goes across again under a new one.
    EXPECT_EQ(mirrorWhole(*f.client, a), 5);
    // Layer 2 no longer exists in the new theme.
    EXPECT_EQ(f.settled().mirrors.at(5), (State::Slots{0}));
}

TEST(LabelWorkerLink, MessagesSentBeforeTheWorkerRunsArriveInOrder) {
    Fixture f;
    ASSERT_FALSE(f.client->ready());
    f.install();
    const List a({0, 2});
    const std::int64_t id = mirrorWhole(*f.client, a);
    auto subset = std::make_shared<int>(0);
    const std::int64_t sub = f.client->mirror(subset, a.at({1}), [](TestMirror&) {});
    const auto held = f.settled();
    EXPECT_TRUE(f.loop->pumpUntil([&] { return f.client->ready(); }));
    EXPECT_EQ(held.mirrors.at(id), (State::Slots{0, 2}));
    EXPECT_EQ(held.mirrors.at(sub), (State::Slots{2}));
}

TEST(LabelWorkerLink, FailureIsFinalAndDisposalIdempotent) {
    {
        Fixture f(true);
        EXPECT_TRUE(f.client->failed());
        f.install();
        const List a({0});
        mirrorWhole(*f.client, a);
        EXPECT_EQ(f.client->sent(), 0);
    }
    {
        Fixture f;
        f.install();
        // A copy that fails alone is dropped; the worker goes on.
        const List bad({-2000});
        mirrorWhole(*f.client, bad);
        const List good({0});
        const std::int64_t id = mirrorWhole(*f.client, good);
        EXPECT_EQ(f.settled().mirrors.count(id), 1U);
        EXPECT_FALSE(f.client->failed());

        // A fatal error ends the worker: the exit notice fails the client.
        const List fatal({-1000});
        mirrorWhole(*f.client, fatal);
        ASSERT_TRUE(f.loop->pumpUntil([&] { return f.client->failed(); }));
        const std::int64_t sent = f.client->sent();
        f.install();
        EXPECT_EQ(f.client->sent(), sent);
        f.client->dispose();
        f.client->dispose();
        EXPECT_TRUE(f.client->disposed());
    }
    {
        // Disposed while starting, with messages waiting: nothing more happens.
        Fixture f;
        f.install();
        const List a({0});
        mirrorWhole(*f.client, a);
        f.client->dispose();
        f.client.reset();
    }
}

}  // namespace
}  // namespace cartoweave
