#pragma once
// Large polled replies come back unchanged far more often than not. The body
// of the last few large reads is kept with a weak hold on the value parsed
// from it, so that the very same bytes hand back the very same value,
// unparsed, while a caller still holds it: a page then tells "unchanged" by
// identity instead of comparing its thousands of records, and the decoding
// worker is spared the parse.
#include <QByteArray>
#include <QString>
#include <deque>
#include <memory>

#include "application/core/json_value.h"

namespace korvelan {

class SameBodyReads {
public:
    // Enough for the pages polled at once; a path polled no more drops out.
    static constexpr std::size_t kKept = 4;

    // The value read before at `path` from exactly `body`, while someone
    // still holds it; else null.
    std::shared_ptr<const Json> find(const QString& path, const QByteArray& body) const;
    // Keeps `body` as the last read of `path` and `value` as what it gave.
    void remember(const QString& path, const QByteArray& body, const std::shared_ptr<const Json>& value);
    void clear() { _entries.clear(); }

private:
    struct Entry {
        QString path;
        QByteArray body;
        std::weak_ptr<const Json> value;
    };
    std::deque<Entry> _entries;  // the latest last
};

}  // namespace korvelan
