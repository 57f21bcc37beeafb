#include <gtest/gtest.h>

#include "application/files/offline_pdf.h"

using namespace korvelan;

// Only a whole number of bytes, written as one, holds a download to its
// length; anything else refuses the file without asking for it.
TEST(EveryPageBounded, AFileSizeIsReadOnlyAsAWholeNumberWrittenAsOne) {
    const struct {
        const char* record;
        std::optional<qint64> bytes;
        bool malformed;
    } cases[] = {
        {R"({"size": 3000})", 3000, false},          {R"({"size": 0})", 0, false},
        {R"({"size": 3000.0})", std::nullopt, true}, {R"({"size": 3e3})", std::nullopt, true},
        {R"({"size": 2999.5})", std::nullopt, true}, {R"({"size": -1})", std::nullopt, true},
        {R"({"size": "3000"})", std::nullopt, true}, {R"({"size": 18446744073709551615})", std::nullopt, true},
        {R"({"size": null})", std::nullopt, false},  {R"({})", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        const RecordedSize size = recordedFileSize(parseJson(c.record));
        EXPECT_EQ(size.bytes, c.bytes);
        EXPECT_EQ(size.malformed, c.malformed);
    }
}
