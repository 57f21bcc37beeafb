#include <gtest/gtest.h>

#include <QByteArray>

#include "application/api/access_token.h"

using namespace korvelan;

namespace {

QString tokenWithPayload(const QByteArray& json, bool keepPadding = false) {
    QByteArray::Base64Options options = QByteArray::Base64UrlEncoding;
    if (!keepPadding) options |= QByteArray::OmitTrailingEquals;
    return QStringLiteral("eyJhbGciOiJIUzI1NiJ9.") + QString::fromLatin1(json.toBase64(options)) +
           QStringLiteral(".c2lnbmF0dXJl");
}

}  // namespace

TEST(AccessToken, ReadsExpiryWithOrWithoutPadding) {
    // Payload lengths chosen so that base64 needs one and two padding signs.
    EXPECT_EQ(accessTokenExpiry(tokenWithPayload(R"({"exp":1700000000})")), 1700000000);
    EXPECT_EQ(accessTokenExpiry(tokenWithPayload(R"({"exp":1700000000,"a":1})")), 1700000000);
    EXPECT_EQ(accessTokenExpiry(tokenWithPayload(R"({"exp":1700000000,"ab":1})", true)), 1700000000);
    // base64url characters ("-" and "_") decode: "?>" in the payload makes them.
    const auto token = tokenWithPayload(R"({"exp":42,"x":"??>>"})");
    ASSERT_TRUE(token.contains(u'_') || token.contains(u'-'));
    EXPECT_EQ(accessTokenExpiry(token), 42);
}

TEST(AccessToken, RealExpiryIsTruncated) {
    EXPECT_EQ(accessTokenExpiry(tokenWithPayload(R"({"exp":1700000000.9})")), 1700000000);
    EXPECT_EQ(accessTokenExpiry(tokenWithPayload(R"({"exp":-1.5})")), -1);
}

TEST(AccessToken, UnreadableTokensHaveNoExpiry) {
    const QString cases[] = {
        QString(),
        QStringLiteral("not-a-jwt"),
        QStringLiteral("a.b"),
        QStringLiteral("a.b.c.d"),
        tokenWithPayload(R"({"exp":"1700000000"})"),  // a text is no number
        tokenWithPayload(R"([1700000000])"),          // not an object
        tokenWithPayload(R"({"iat":1})"),             // no exp
        tokenWithPayload(R"({"exp":1700000000)"),     // not JSON
        tokenWithPayload(R"({"exp":1e300})"),         // out of range
        tokenWithPayload("\xff\xfe{}"),               // not UTF-8 JSON
        QStringLiteral("x.eyJleHAiOjF9$.y"),          // outside the base64url alphabet
        QStringLiteral("x.eyJleHAiOjF9é.y"),
        QStringLiteral("x.e.y"),  // impossible base64 length
    };
    for (const QString& token : cases) {
        EXPECT_FALSE(accessTokenExpiry(token).has_value()) << token.toStdString();
    }
}

TEST(AccessToken, PayloadKeepsIdentityClaims) {
    const auto payload =
        accessTokenPayload(tokenWithPayload(R"({"iss":"korvelan","aud":"korvelan-api","sub":"u1","mid":"m7"})"));
    ASSERT_TRUE(payload);
    EXPECT_EQ(readText(*payload, "sub"), "u1");
    EXPECT_EQ(readText(*payload, "mid"), "m7");
}
