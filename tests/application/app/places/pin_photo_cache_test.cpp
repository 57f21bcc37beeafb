// The place photo cache: one download per place and photo version against the
// fake service, two at a time in the order asked, stale reads that store
// nothing, and the list that keeps it in line and bounded.
#include <gtest/gtest.h>

#include <QImage>

#include "application/app/places/pin_photo_cache.h"
#include "tests/application/api/session/session_test_support.h"
#include "tests/support/wait.h"

namespace korvelan::places {
namespace {

using namespace korvelan::testing;

// Takes the bytes by value so that they live in the coroutine's own frame.
QCoro::Task<QByteArray> photoBytesNow(QByteArray bytes) { co_return bytes; }

// A loader that answers at once and counts its calls.
PinPhotoLoader countingLoader(int& calls, QByteArray bytes = QByteArrayLiteral("photo")) {
    // The counter is held by reference and must outlive each use of the loader. The bytes are
    // copied, so the loader can be called repeatedly.
    return [&calls, bytes] {
        ++calls;
        return photoBytesNow(bytes);
    };
}

// Awaits the shared task in a coroutine of its own, so a test can poll for the end and read the
// value or the error. The task is passed as a parameter, not captured: the lambda is gone after
// this statement, but parameters stay in the coroutine's frame.
std::shared_ptr<Pending<QByteArray>> watch(const SharedTask<QByteArray>& future) {
    return start([](SharedTask<QByteArray> awaited) -> QCoro::Task<QByteArray> { co_return co_await awaited; }(future));
}

// Both counts must be zero, since a freed slot may still have a queued read to take. Draining
// afterwards lets the remaining events run.
void waitIdle(const MapPinPhotoCache& cache) {
    ASSERT_TRUE(spinUntil([&] { return cache.running() == 0 && cache.waiting() == 0; }));
    drainEvents();
}

// The version is a Json so that a row can give it as a number or as text.
Json placeWithPhoto(int id, const Json& version) {
    return Json{{"id", id}, {"has_photo", true}, {"photo_version", version}};
}

class PinPhotos : public ServiceClientTest {
protected:
    void SetUp() override {
        ServiceClientTest::SetUp();
        signIn();
    }

    // The callback counts failures in the fixture, so a test sees how often a failed download was
    // reported.
    SharedTask<QByteArray> getPhoto(const std::string& pinId) {
        return cache.get(pinId, pinThumbnailLoader(*api, pinId), [this] { ++failures; });
    }
    // Counts by path without the query, so the thumbnail reads are included.
    int downloads(const std::string& pinId) const {
        return service.requestCount("GET", QString::fromStdString("/pins/" + pinId + "/photo"));
    }

    MapPinPhotoCache cache;
    int failures = 0;
};

TEST_F(PinPhotos, OnePlaceHasOneDownloadAndOneThumbnailDecodedAt192Pixels) {
    const SharedTask<QByteArray> first = getPhoto("pin-2");
    const SharedTask<QByteArray> again = getPhoto("pin-2");
    // The second request joins the download that is still running. The same task is handed out
    // after it has ended too, as checked further down.
    EXPECT_TRUE(first.sameAs(again));
    const auto photo = watch(first);
    const QByteArray bytes = valueOf(photo);
    EXPECT_TRUE(bytes.startsWith("\xFF\xD8"));  // a JPEG
    EXPECT_EQ(downloads("pin-2"), 1);
    EXPECT_EQ(service.lastRequest("GET")->target, QStringLiteral("/api/pins/pin-2/photo?thumbnail=true"));
    EXPECT_TRUE(getPhoto("pin-2").sameAs(first));
    EXPECT_EQ(cache.bytes("pin-2"), bytes);

    const std::optional<QImage> thumbnail = cache.thumbnail("pin-2");
    ASSERT_TRUE(thumbnail && !thumbnail->isNull());
    EXPECT_EQ(thumbnail->size(), QSize(192, 144));
    // Kept, not decoded again for the next marker.
    EXPECT_EQ(cache.thumbnail("pin-2")->cacheKey(), thumbnail->cacheKey());
    EXPECT_EQ(downloads("pin-2"), 1);
}

TEST_F(PinPhotos, TheThirdReadWaitsForASlotThatFreesAfterTheCompletion) {
    // Whoever awaits the first result to end runs before the freed slot is taken.
    std::optional<std::size_t> waitingAtFirstEnd;
    // Captures nothing and gets pointers as parameters, because parameters are kept in the
    // coroutine's frame. Only the first read to end records the queue, as the second finds the
    // value already set.
    const auto observe = [](SharedTask<QByteArray> awaited, MapPinPhotoCache* photos,
                            std::optional<std::size_t>* seen) -> QCoro::Task<bool> {
        co_await awaited;
        if (!*seen) *seen = photos->waiting();
        co_return true;
    };
    const auto first = start(observe(getPhoto("pin-2"), &cache, &waitingAtFirstEnd));
    const auto second = start(observe(getPhoto("pin-3"), &cache, &waitingAtFirstEnd));
    // The two reads above hold both slots, so this one has to queue.
    const SharedTask<QByteArray> third = getPhoto("pin-4");
    EXPECT_EQ(cache.running(), 2);
    EXPECT_EQ(cache.waiting(), 1u);

    EXPECT_FALSE(valueOf(watch(third)).isEmpty());
    EXPECT_TRUE(valueOf(first));
    EXPECT_TRUE(valueOf(second));
    // At the first completion pin-4 was still waiting. Had the slot been handed on before the
    // result was delivered, the count would be 0.
    EXPECT_EQ(waitingAtFirstEnd, 1u);
    waitIdle(cache);
    EXPECT_EQ(downloads("pin-2") + downloads("pin-3") + downloads("pin-4"), 3);
}

TEST_F(PinPhotos, APlaceForgottenWhileQueuedGetsNoBytesAndDownloadsAgainLater) {
    // The results are dropped, but the two downloads go on and keep both slots taken, which leaves
    // pin-4 in the queue.
    getPhoto("pin-2");
    getPhoto("pin-3");
    const auto skipped = watch(getPhoto("pin-4"));
    cache.forget("pin-4");
    // A forgotten read still ends, with empty bytes, so whoever awaits it isn't left hanging. No
    // request was sent for it.
    EXPECT_EQ(valueOf(skipped), QByteArray());
    waitIdle(cache);
    EXPECT_EQ(downloads("pin-4"), 0);
    EXPECT_FALSE(cache.bytes("pin-4"));

    EXPECT_FALSE(valueOf(watch(getPhoto("pin-4"))).isEmpty());
    EXPECT_EQ(downloads("pin-4"), 1);
    EXPECT_TRUE(cache.bytes("pin-4"));
}

TEST_F(PinPhotos, AReadOverTakenByAForgetDeliversButStoresNothing) {
    const auto running = watch(getPhoto("pin-2"));
    EXPECT_EQ(cache.running(), 1);
    // The request is already on its way. Its caller still gets the bytes, but they no longer
    // belong in the cache, which would otherwise show a photo it was told to forget.
    cache.forget("pin-2");
    EXPECT_FALSE(valueOf(running).isEmpty());
    EXPECT_FALSE(cache.bytes("pin-2"));
    EXPECT_FALSE(cache.holds("pin-2"));
}

TEST_F(PinPhotos, AFailedThumbnailIsReportedOnceAndAskedAgainAfterTheNextList) {
    // pin-1 has no photo: the service answers 404.
    const auto failed = watch(getPhoto("pin-1"));
    ASSERT_TRUE(finished(failed));
    EXPECT_TRUE(failed->error);
    EXPECT_EQ(failures, 1);
    // A failure leaves no entry behind. That is what lets the markers ask again after the next
    // list, giving the second download and the second report below.
    EXPECT_FALSE(cache.holds("pin-1"));

    // The owner applies its next place list and its markers ask again.
    cache.accept(Json::array({Json{{"id", "pin-1"}, {"has_photo", true}, {"photo_version", 2}}}));
    ASSERT_TRUE(finished(watch(getPhoto("pin-1"))));
    EXPECT_EQ(downloads("pin-1"), 2);
    EXPECT_EQ(failures, 2);
}

// --- The place list ---------------------------------------------------------------

TEST(PinPhotoList, APhotoIsKeptOnlyWhileItsPlaceShowsTheSameVersion) {
    const struct {
        const char* what;
        Json before;
        Json after;
        bool kept;
    } cases[] = {
        {"same version", placeWithPhoto(7, 3), placeWithPhoto(7, 3), true},
        {"same version as text", placeWithPhoto(7, 3), placeWithPhoto(7, "3"), true},
        {"no version twice", Json{{"id", 7}, {"has_photo", true}}, Json{{"id", 7}, {"has_photo", true}}, true},
        {"new version", placeWithPhoto(7, 3), placeWithPhoto(7, 4), false},
        {"photo removed", placeWithPhoto(7, 3), Json{{"id", 7}, {"has_photo", false}, {"photo_version", 3}}, false},
        {"has_photo not exactly true", placeWithPhoto(7, 3),
         Json{{"id", 7}, {"has_photo", "true"}, {"photo_version", 3}}, false},
    };
    for (const auto& c : cases) {
        MapPinPhotoCache cache;
        int calls = 0;
        // The list comes before the read, so the cache knows the version the photo belongs to. The
        // list has the id as the number 7 and the cache is asked for "7", and the two must match.
        cache.accept(Json::array({c.before}));
        const auto first = watch(cache.get("7", countingLoader(calls), {}));
        ASSERT_TRUE(finished(first)) << c.what;
        ASSERT_FALSE(first->error) << c.what;
        // The two entries that are no objects must be passed over without spoiling the rest of the
        // list.
        cache.accept(Json::array({c.after, "not a place", 12}));
        EXPECT_EQ(cache.bytes("7").has_value(), c.kept) << c.what;
        EXPECT_EQ(cache.get("7", countingLoader(calls), {}).sameAs(cache.get("7", countingLoader(calls), {})), true);
        waitIdle(cache);
        // The two requests in the line above share one task, so a dropped photo costs one more
        // call, not two: 1 + 1 = 2.
        EXPECT_EQ(calls, c.kept ? 1 : 2) << c.what;
    }
}

TEST(PinPhotoList, UnlistedPlacesGoOldestFirstDownTo128) {
    MapPinPhotoCache cache;
    int calls = 0;
    Json all = Json::array();
    for (int id = 1; id <= 130; ++id) all.push_back(placeWithPhoto(id, 1));
    cache.accept(all);
    for (int id = 1; id <= 130; ++id) cache.get(std::to_string(id), countingLoader(calls), {});
    waitIdle(cache);
    // All 130 are held although the bound is 128, because these places are listed.
    ASSERT_EQ(cache.size(), 130u);

    // The newest 100 stay listed with their versions.
    cache.accept(Json(std::vector<Json>(all.begin() + 30, all.end())));
    // The list now names 31 to 130. Places 1 to 30 are unlisted, but only 130 - 128 = 2 have to
    // go, the oldest first. Places 3 to 30 stay although no list names them.
    EXPECT_EQ(cache.size(), 128u);
    EXPECT_FALSE(cache.holds("1"));
    EXPECT_FALSE(cache.holds("2"));
    for (int id = 3; id <= 130; ++id) EXPECT_TRUE(cache.bytes(std::to_string(id))) << id;

    // A list longer than the bound keeps every place of its own.
    for (int id = 131; id <= 200; ++id) all.push_back(placeWithPhoto(id, 1));
    cache.accept(all);
    for (int id = 1; id <= 200; ++id) cache.get(std::to_string(id), countingLoader(calls), {});
    waitIdle(cache);
    cache.accept(all);
    EXPECT_EQ(cache.size(), 200u);
    // The second round loads only what is missing: places 1 and 2 again and the 70 new ones from
    // 131 to 200, so 72 on top of the first 130.
    EXPECT_EQ(calls, 130 + 72);
}

TEST(PinPhotoList, BytesThatAreNoImageStayAndGiveANullThumbnail) {
    MapPinPhotoCache cache;
    int calls = 0;
    ASSERT_TRUE(finished(watch(cache.get("5", countingLoader(calls, QByteArrayLiteral("<html>")), {}))));
    const std::optional<QImage> thumbnail = cache.thumbnail("5");
    // A null image means that the bytes are there but can't be decoded. No value at all, as for
    // place 6, means that there are no bytes.
    ASSERT_TRUE(thumbnail);
    EXPECT_TRUE(thumbnail->isNull());
    EXPECT_TRUE(cache.bytes("5"));
    EXPECT_FALSE(cache.thumbnail("6"));
}

}  // namespace
}  // namespace korvelan::places
