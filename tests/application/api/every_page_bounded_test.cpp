/*
 * Sends names through the reply decoder and checks that a run of combining marks is cut after 30
 * while ordinary pointed Hebrew, vocalised Arabic, Vietnamese and emoji text comes out unchanged.
 * Small replies go through parseServiceJson, with the name nested inside an array. One large reply
 * goes through parseOnWorker, so both ways of decoding are held to the same limit.
 */
#include <gtest/gtest.h>

#include <QCoroTask>
#include <string>

#include "application/api/reply_decoder.h"

using namespace korvelan;

namespace {

std::string repeated(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

const std::string kAcute = "\xCC\x81";            // U+0301
const std::string kJoiner = "\xE2\x80\x8D";       // U+200D
const std::string kRightToLeft = "\xE2\x80\xAE";  // U+202E

std::string decodedName(const std::string& name) {
    // The brace depth matters: the value of items is an array holding one object, so the name sits
    // two levels down and the cut has to reach nested text.
    const Json reply = parseServiceJson(QByteArray::fromStdString(Json{{"items", {{{"name", name}}}}}.dump()));
    return reply["items"][0]["name"].get<std::string>();
}

}  // namespace

TEST(EveryPageBounded, DecoderKeeps30CombiningMarksAndHebrewAndArabicWhole) {
    // The limit counts code points, joiners included: 2500 joiner and mark pairs shrink to 15
    // pairs, which is 30. Around the bidi control, 20 marks and then 10 more survive.
    const struct {
        const char* name;
        std::string sent;
        std::string kept;
    } cases[] = {
        {"5,000 marks on one letter", "a" + repeated(kAcute, 5000) + "b", "a" + repeated(kAcute, 30) + "b"},
        {"30 marks stay, the 31st goes", "e" + repeated(kAcute, 31), "e" + repeated(kAcute, 30)},
        {"each letter has a run of its own", repeated("o" + repeated(kAcute, 40), 3),
         repeated("o" + repeated(kAcute, 30), 3)},
        {"marks with no letter before them", repeated(kAcute, 100), repeated(kAcute, 30)},
        {"joiners keep the cluster going", "a" + repeated(kJoiner + kAcute, 2500),
         "a" + repeated(kJoiner + kAcute, 15)},
        {"a bidi control between marks neither hides them nor stays",
         "a" + repeated(kAcute, 20) + kRightToLeft + repeated(kAcute, 20), "a" + repeated(kAcute, 30)},
        {"Arabic letter with 5,000 shaddas", "\xD8\xB3" + repeated("\xD9\x91", 5000),
         "\xD8\xB3" + repeated("\xD9\x91", 30)},
        // Pointed Hebrew and vocalised Arabic, as members type them.
        {"Hebrew with points", "שָׁלוֹם עוֹלָם, בְּרֵאשִׁית", "שָׁלוֹם עוֹלָם, בְּרֵאשִׁית"},
        {"Arabic with harakat", "مَرْحَبًا بِكُمْ فِي الْمُسْتَوْدَعِ", "مَرْحَبًا بِكُمْ فِي الْمُسْتَوْدَعِ"},
        {"Vietnamese and a family emoji", "Nguyễn Thị Ánh 👨‍👩‍👧‍👦",
         "Nguyễn Thị Ánh 👨‍👩‍👧‍👦"},
        {"plain text", "Camión 1234-KLM", "Camión 1234-KLM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodedName(c.sent), c.kept);
    }

    // A reply large enough for the decoding worker is cut the same way.
    const std::string huge = "a" + repeated(kAcute, 50'000);
    // Guards the premise: 50,000 two-byte marks and one letter make 100,001 bytes, which must be
    // enough for the worker.
    ASSERT_TRUE(decodesOnWorker(200, static_cast<qsizetype>(huge.size())));
    const auto onWorker = QCoro::waitFor(parseOnWorker(QByteArray::fromStdString(Json{{"name", huge}}.dump())));
    ASSERT_TRUE(onWorker);
    EXPECT_EQ((*onWorker)["name"].get<std::string>(), "a" + repeated(kAcute, 30));
}
