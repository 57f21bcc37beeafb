/*
 * Drives MemberAvatar against FakePhotoSource, which keeps the requests it gets so that a test
 * decides when and how each one ends. A test builds fields, constructs an avatar or hands it new
 * fields, then ends the newest request or an older one it held on to, and reads back the photo,
 * the initial and the number of requests. Loads start from the constructor and from setFields,
 * without the widget being shown.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <memory>

#include "application/components/member_avatar.h"
#include "platform/time/clock.h"
#include "tests/application/components/fake_photo_source.h"

using namespace korvelan;
using korvelan::testing::FakePhotoSource;

namespace {

// Encodes one colour as a small PNG in memory. Different colours give different bytes, so
// comparing bytes tells the tests which photo an avatar holds.
QByteArray pngBytes(QColor colour) {
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Leaves hasProfilePhoto, photoVersion and initialPhoto at their defaults, with which an avatar
// requests its photo on construction.
MemberAvatar::Fields fieldsFor(MemberPhotoSource* api, const QString& memberId, const QString& name = "Ana Pop") {
    MemberAvatar::Fields fields;
    fields.api = api;
    fields.memberId = memberId;
    fields.fullName = name;
    fields.radius = 20;
    return fields;
}

}  // namespace

TEST(MemberAvatar, LoadsThePhotoOfItsMemberAndShowsTheInitialUntilThen) {
    FakePhotoSource api;
    MemberAvatar avatar(fieldsFor(&api, "m/1", "ana"));
    // The widget is as wide and high as the diameter, 2 × 20.
    EXPECT_EQ(avatar.size(), QSize(40, 40));
    EXPECT_EQ(avatar.scope(), "scope-a");
    ASSERT_EQ(api.requests.size(), 1u);
    // The id is one path segment, whatever it holds.
    EXPECT_EQ(api.last()->path, "/members/m%2F1/photo");
    EXPECT_FALSE(avatar.photo());
    EXPECT_EQ(avatar.initial(), "A");

    const QByteArray photo = pngBytes(Qt::red);
    api.last()->succeed(photo);
    EXPECT_EQ(avatar.photo(), photo);
    EXPECT_TRUE(avatar.showsImage());
}

TEST(MemberAvatar, InitialPhotoIsShownAtOnceUnlessTheMemberHasNoPhoto) {
    FakePhotoSource api;
    const QByteArray cached = pngBytes(Qt::blue);

    auto withPhoto = fieldsFor(&api, "m1");
    withPhoto.initialPhoto = cached;
    MemberAvatar shown(withPhoto);
    EXPECT_EQ(shown.photo(), cached);
    EXPECT_EQ(api.requests.size(), 1u);  // and refreshed from the service

    // The copy still carries the cached bytes, so the flag has to win over them.
    auto noPhoto = withPhoto;
    noPhoto.hasProfilePhoto = false;
    MemberAvatar initialOnly(noPhoto);
    EXPECT_FALSE(initialOnly.photo());
    EXPECT_EQ(api.requests.size(), 1u);  // nothing asked for a member without photo
    // A rebuild that only brings other bytes still keeps the initial.
    noPhoto.initialPhoto = pngBytes(Qt::green);
    initialOnly.setFields(noPhoto);
    EXPECT_FALSE(initialOnly.photo());
}

TEST(MemberAvatar, ResultsOfOvertakenLoadsAreDropped) {
    FakePhotoSource api;
    auto avatar = std::make_unique<MemberAvatar>(fieldsFor(&api, "m1"));
    // Held here because last() moves on to the request for m2 below.
    auto forFirst = api.last();

    // Another member: the first member's photo must never show.
    avatar->setFields(fieldsFor(&api, "m2"));
    ASSERT_EQ(api.requests.size(), 2u);
    EXPECT_EQ(api.last()->path, "/members/m2/photo");
    forFirst->succeed(pngBytes(Qt::red));
    EXPECT_FALSE(avatar->photo());
    const QByteArray second = pngBytes(Qt::green);
    api.last()->succeed(second);
    EXPECT_EQ(avatar->photo(), second);

    // Another account meanwhile: the reply belongs to the old session.
    avatar->setFields([&] {
        auto f = fieldsFor(&api, "m2");
        // A new version starts another load for the same member, while the green photo stays up
        // until a reply replaces it.
        f.photoVersion = "v2";
        return f;
    }());
    auto pending = api.last();
    // The avatar is not told of the switch, so the scope has to be compared when the reply
    // arrives, not just when fields change.
    api.scope = "scope-b";
    pending->succeed(pngBytes(Qt::yellow));
    EXPECT_EQ(avatar->photo(), second);

    // A pending load of an avatar that has gone away ends quietly.
    avatar->setFields([&] {
        auto f = fieldsFor(&api, "m2");
        f.photoVersion = "v3";
        return f;
    }());
    pending = api.last();
    // Destroyed with its request still open. There is nothing left to check afterwards; the reply
    // must simply not reach the dead widget.
    avatar.reset();
    pending->succeed(pngBytes(Qt::black));
}

TEST(MemberAvatar, OnlyRefusalsOfThePhotoClearIt) {
    // A missing status with otherError false is a failure that carries no status. With otherError
    // true the status is not used.
    struct Case {
        std::optional<int> status;
        bool otherError;
        bool cleared;
    };
    const Case cases[] = {
        {401, false, true},  {403, false, true},           {404, false, true},
        {500, false, false}, {std::nullopt, false, false}, {std::nullopt, true, false},
    };
    for (const Case& c : cases) {
        FakePhotoSource api;
        const QByteArray cached = pngBytes(Qt::blue);
        auto fields = fieldsFor(&api, "m1");
        // Gives the avatar a photo to lose; it still sends a request, which the lines below make
        // fail.
        fields.initialPhoto = cached;
        MemberAvatar avatar(fields);
        if (c.otherError) {
            api.last()->failOtherwise();
        } else {
            api.last()->fail(c.status);
        }
        // The message prints -1 where the case has no status.
        EXPECT_EQ(avatar.photo().has_value(), !c.cleared) << c.status.value_or(-1);
    }
}

TEST(MemberAvatar, RebuildReloadsOnlyWhatChanged) {
    FakePhotoSource api;
    auto fields = fieldsFor(&api, "m1");
    fields.photoVersion = "v1";
    MemberAvatar avatar(fields);
    // Ended first, so that the later counts come from setFields and not from a load still open.
    api.last()->succeed(pngBytes(Qt::red));
    ASSERT_EQ(api.requests.size(), 1u);

    // Nothing that matters changed (the name only repaints).
    fields.fullName = "Bea";
    avatar.setFields(fields);
    EXPECT_EQ(api.requests.size(), 1u);
    EXPECT_EQ(avatar.initial(), "B");

    // A new photo version: the cached download is forgotten and reloaded.
    fields.photoVersion = "v2";
    avatar.setFields(fields);
    EXPECT_EQ(api.invalidated, QStringList{"m1"});
    EXPECT_EQ(api.requests.size(), 2u);

    // New initial bytes are shown at once and overtake the pending load.
    const QByteArray handed = pngBytes(Qt::green);
    fields.initialPhoto = handed;
    avatar.setFields(fields);
    EXPECT_EQ(avatar.photo(), handed);
    EXPECT_EQ(api.requests.size(), 2u);
    // No request was made for the handed bytes, so this is still the one for v2, now out of date.
    api.last()->succeed(pngBytes(Qt::black));
    EXPECT_EQ(avatar.photo(), handed);

    // Initial bytes taken away: load again.
    fields.initialPhoto.reset();
    avatar.setFields(fields);
    EXPECT_EQ(api.requests.size(), 3u);

    // Learning that the member has no photo clears it without a request.
    fields.hasProfilePhoto = false;
    avatar.setFields(fields);
    EXPECT_FALSE(avatar.photo());
    EXPECT_EQ(api.requests.size(), 3u);

    // Another client (another account): clear and load through it.
    FakePhotoSource other("scope-b");
    // Starts with no requests of its own, so the count below shows that the load went through the
    // new client.
    fields.api = &other;
    fields.hasProfilePhoto = true;
    avatar.setFields(fields);
    EXPECT_EQ(avatar.scope(), "scope-b");
    EXPECT_EQ(other.requests.size(), 1u);
}

TEST(MemberAvatar, ChangedReloadsEveryAvatarOfThatMemberInThatAccount) {
    ManualClock clock;
    FakePhotoSource api("scope-a");
    FakePhotoSource otherAccount("scope-b");
    auto noPhoto = fieldsFor(&api, "m1");
    noPhoto.hasProfilePhoto = false;  // a revision reloads even these
    MemberAvatar first(fieldsFor(&api, "m1"));
    MemberAvatar second(noPhoto);
    // "m12" begins with "m1", so matching the member by prefix would reload this one too and break
    // the counts below.
    MemberAvatar otherMember(fieldsFor(&api, "m12"));
    MemberAvatar sameIdElsewhere(fieldsFor(&otherAccount, "m1"));
    const std::size_t before = api.requests.size();
    ASSERT_EQ(before, 2u);  // first and otherMember
    ASSERT_EQ(otherAccount.requests.size(), 1u);

    MemberAvatar::changed(api, "m1", clock);
    EXPECT_EQ(api.invalidated, QStringList{"m1"});
    // The revision reads scope, member and instant, joined by bars. The clock is not moved in this
    // test, so the instant is 1700000000 × 1000000 = 1700000000000000.
    const QString expected = "scope-a|m1|" + QString::number(1'700'000'000LL * 1'000'000);
    EXPECT_EQ(MemberAvatar::revision().value(), expected);
    // One request each from first and second; otherMember adds none.
    ASSERT_EQ(api.requests.size(), before + 2);
    EXPECT_EQ(api.requests[before]->path, "/members/m1/photo");
    EXPECT_EQ(api.requests[before + 1]->path, "/members/m1/photo");
    EXPECT_EQ(otherAccount.requests.size(), 1u);

    // The same instant again is still a new change.
    MemberAvatar::changed(api, "m1", clock);
    EXPECT_NE(MemberAvatar::revision().value(), expected);
    EXPECT_EQ(api.requests.size(), before + 4);

    const QByteArray fresh = pngBytes(Qt::cyan);
    // With before at 2 this is index 5, the last of the second pair, which belongs to the second
    // avatar.
    api.requests[before + 3]->succeed(fresh);
    EXPECT_EQ(second.photo(), fresh);
}

TEST(MemberAvatar, InitialIsTheFirstLetterInUpperCase) {
    // An empty or blank name falls back to M, and leading spaces are skipped. The accented e is
    // two code units, so taking one QChar would lose its accent.
    const std::pair<QString, QString> cases[] = {
        {"maría", "M"},
        {"", "M"},
        {"   ", "M"},
        {"  ion", "I"},
        {QString::fromUtf8("e\u0301lodie"), QString::fromUtf8("E\u0301")},  // a composed letter stays whole
        {QString::fromUtf8("ștefan"), QString::fromUtf8("Ș")},
        {QString::fromUtf8("борис"), QString::fromUtf8("Б")},
    };
    for (const auto& [name, initial] : cases) EXPECT_EQ(MemberAvatar::initialOf(name), initial) << name.toStdString();
}

TEST(MemberAvatar, UndecodableBytesShowTheInitial) {
    FakePhotoSource api;
    MemberAvatar avatar(fieldsFor(&api, "m1"));
    api.last()->succeed(QByteArray("not an image"));
    // The bytes are kept even though they do not decode; showsImage() is what tells the two apart.
    EXPECT_TRUE(avatar.photo());
    EXPECT_FALSE(avatar.showsImage());
    QImage canvas(avatar.size(), QImage::Format_ARGB32);
    // Starts clear, so the colour found below can only have come from the avatar's painting.
    canvas.fill(Qt::transparent);
    avatar.render(&canvas);
    // The circle is centred near (20, 20) with radius 20. Row 3 is about 17 above the centre:
    // inside the circle, but clear of the letter in the middle.
    EXPECT_EQ(canvas.pixelColor(20, 3), MemberAvatar::kBackground);
}
