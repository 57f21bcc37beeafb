/*
 * Checks the device location wrapper against a fake Qt position source and a manual clock, so no
 * real provider or waiting is involved. A factory handed to the location object builds the source
 * on first use, and the fixture keeps a pointer to it so that a test can emit fixes and errors.
 * Each answer lands in a shared list, where an empty optional stands for an answer without a
 * position. The order matters: the source pointer is null until permission or a position has been
 * asked for.
 */
#include <gtest/gtest.h>

#include <QGeoPositionInfo>
#include <QGeoPositionInfoSource>
#include <cmath>

#include "platform/location/device_location.h"

using namespace korvelan;
using namespace std::chrono_literals;

namespace {

// A provider answering only when the test says so; it records what it was asked.
class FakeSource final : public QGeoPositionInfoSource {
public:
    explicit FakeSource(QObject* parent) : QGeoPositionInfoSource(parent) {}
    QGeoPositionInfo lastKnownPosition(bool) const override { return {}; }
    PositioningMethods supportedPositioningMethods() const override { return methods; }
    int minimumUpdateInterval() const override { return 1000; }
    Error error() const override { return failure; }
    void startUpdates() override { ++started; }
    void stopUpdates() override {}
    void requestUpdate(int timeout) override {
        ++requests;
        askedTimeout = timeout;
    }
    // Emits the fix straight away, so waiting callbacks have run by the time this returns. Without
    // an accuracy the attribute is left unset, which the receiver can tell from a reported 0.
    void fix(double lat, double lng, std::optional<double> accuracy, const QDateTime& at) {
        QGeoPositionInfo info(QGeoCoordinate(lat, lng), at);
        if (accuracy) info.setAttribute(QGeoPositionInfo::HorizontalAccuracy, *accuracy);
        emit positionUpdated(info);
    }

    PositioningMethods methods = AllPositioningMethods;
    Error failure = NoError;
    int requests = 0;
    int started = 0;
    int askedTimeout = -1;
};

// The factory captures this, so a Fixture must stay where it was built. The clock comes before the
// location that takes it and is therefore destroyed after it. The source is parented to the object
// the factory receives, so the pointer here does not own it.
struct Fixture {
    ManualClock clock;
    FakeSource* source = nullptr;
    int made = 0;
    PositioningDeviceLocation location{clock, [this](QObject* parent) {
                                           ++made;
                                           source = new FakeSource(parent);
                                           return source;
                                       }};
    std::vector<std::optional<DevicePosition>> answers;
    // An empty optional is stored like any other answer, so the size of the list counts answers
    // and separates "no position" from "not answered yet".
    std::function<void(std::optional<DevicePosition>)> record() {
        return [this](std::optional<DevicePosition> p) { answers.push_back(p); };
    }
};

// Whole seconds, so the comparison with a WallTime built from seconds is exact.
const QDateTime kFixTime = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);

}  // namespace

TEST(DeviceLocation, PermissionIsReadFromTheProviderWithoutAnyRequest) {
    struct Case {
        const char* name;
        QGeoPositionInfoSource::PositioningMethods methods;
        QGeoPositionInfoSource::Error failure;
        LocationPermission expected;
    };
    const Case cases[] = {
        {"a working provider", QGeoPositionInfoSource::NonSatellitePositioningMethods, QGeoPositionInfoSource::NoError,
         LocationPermission::WhileInUse},
        {"location switched off", QGeoPositionInfoSource::NoPositioningMethods, QGeoPositionInfoSource::NoError,
         LocationPermission::Denied},
        {"access refused", QGeoPositionInfoSource::AllPositioningMethods, QGeoPositionInfoSource::AccessError,
         LocationPermission::Denied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // Made on first use, then kept.
        EXPECT_EQ(f.made, 0);
        // This first call only brings the source into being; its result is ignored. The case's
        // methods and error are set afterwards, so the second call passes only if permission is
        // read anew and not remembered from the first.
        f.location.permission();
        ASSERT_NE(f.source, nullptr);
        f.source->methods = c.methods;
        f.source->failure = c.failure;
        EXPECT_EQ(f.location.permission(), c.expected);
        EXPECT_EQ(f.made, 1);
        EXPECT_EQ(f.source->requests, 0);
        EXPECT_EQ(f.source->started, 0);
    }
}

TEST(DeviceLocation, NoProviderSaysSoAndAnswersAtOnce) {
    ManualClock clock;
    int made = 0;
    // A factory may return null. Both calls below must cope with that, and the count of 1 shows
    // that the null result is kept rather than the factory being tried again.
    PositioningDeviceLocation location(clock, [&](QObject*) -> QGeoPositionInfoSource* {
        ++made;
        return nullptr;
    });
    EXPECT_EQ(location.permission(), LocationPermission::Unavailable);
    std::vector<std::optional<DevicePosition>> answers;
    location.currentPosition(6s, [&](std::optional<DevicePosition> p) { answers.push_back(p); });
    // The clock was never advanced: with no provider the answer comes within the call, not after
    // the 6 s limit.
    ASSERT_EQ(answers.size(), 1U);
    EXPECT_FALSE(answers[0]);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(noDeviceLocation().permission(), LocationPermission::Unavailable);
}

TEST(DeviceLocation, OneLowAccuracyRequestAnsweredWithTheFix) {
    Fixture f;
    f.location.currentPosition(6s, f.record());
    ASSERT_NE(f.source, nullptr);
    EXPECT_EQ(f.source->requests, 1);
    // The caller's 6 s reaches Qt as milliseconds.
    EXPECT_EQ(f.source->askedTimeout, 6000);
    EXPECT_EQ(f.source->preferredPositioningMethods(), QGeoPositionInfoSource::NonSatellitePositioningMethods);
    // A second caller meanwhile shares the request instead of making another.
    f.location.currentPosition(6s, f.record());
    EXPECT_EQ(f.source->requests, 1);

    f.source->fix(40.42, -3.70, 35.0, kFixTime);
    ASSERT_EQ(f.answers.size(), 2U);
    for (const auto& answer : f.answers) {
        ASSERT_TRUE(answer);
        EXPECT_DOUBLE_EQ(answer->lat, 40.42);
        EXPECT_DOUBLE_EQ(answer->lng, -3.70);
        EXPECT_DOUBLE_EQ(answer->accuracyMetres, 35.0);
        EXPECT_EQ(answer->at, WallTime(std::chrono::seconds(1'700'000'000)));
    }
    // Later fixes and the limit answer nobody twice.
    f.source->fix(41, -3, 10.0, kFixTime);
    // Goes past the 6 s limit, so a deadline still pending from the answered request would show up
    // as a third answer.
    f.clock.advance(10s);
    EXPECT_EQ(f.answers.size(), 2U);
}

TEST(DeviceLocation, EveryFailureIsNoPositionAndAnsweredOnce) {
    struct Case {
        const char* name;
        std::function<void(Fixture&)> happen;
        // Whether the single answer holds a position; false still means that the callback ran.
        bool answered;
    };
    const Case cases[] = {
        {"the provider fails", [](Fixture& f) { emit f.source->errorOccurred(QGeoPositionInfoSource::AccessError); },
         false},
        {"a silent provider, at the limit", [](Fixture& f) { f.clock.advance(6s); }, false},
        {"a fix without accuracy is too coarse", [](Fixture& f) { f.source->fix(40, -3, std::nullopt, kFixTime); },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.location.currentPosition(6s, f.record());
        // One millisecond short of the 6 s limit, so nothing may have been answered yet. The error
        // and the coarse fix then arrive just in time, while the silent case moves on past the
        // limit.
        f.clock.advance(5999ms);
        EXPECT_TRUE(f.answers.empty());
        c.happen(f);
        ASSERT_EQ(f.answers.size(), 1U);
        EXPECT_EQ(f.answers[0].has_value(), c.answered);
        if (f.answers[0]) {
            // An unknown accuracy must not turn into a finite number, since 0 would read as a
            // perfect fix.
            EXPECT_FALSE(std::isfinite(f.answers[0]->accuracyMetres));
        }
        // Still one answer after everything else the provider may do.
        emit f.source->errorOccurred(QGeoPositionInfoSource::UpdateTimeoutError);
        f.clock.advance(10s);
        EXPECT_EQ(f.answers.size(), 1U);
        // A later call asks the provider again.
        f.location.currentPosition(6s, f.record());
        // Each outcome has to end the shared request; otherwise this caller would join a finished
        // one and no second request would be made.
        EXPECT_EQ(f.source->requests, 2);
    }
}
