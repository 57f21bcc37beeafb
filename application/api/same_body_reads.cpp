/*
 * Finds the value parsed from an earlier identical body of the same path, with at most one entry
 * for each path.
 */
#include "application/api/same_body_reads.h"

#include <algorithm>

namespace korvelan {

std::shared_ptr<const Json> SameBodyReads::find(const QString& path, const QByteArray& body) const {
    const auto found =
        std::find_if(_entries.begin(), _entries.end(), [&path](const Entry& entry) { return entry.path == path; });
    if (found == _entries.end() || found->body != body) return nullptr;
    return found->value.lock();
}

void SameBodyReads::remember(const QString& path, const QByteArray& body, const std::shared_ptr<const Json>& value) {
    // Removing the old entry and adding at the back keeps the path remembered longest ago in
    // front, where it is dropped first.
    std::erase_if(_entries, [&path](const Entry& entry) { return entry.path == path; });
    _entries.push_back({path, body, value});
    while (_entries.size() > kKept) _entries.pop_front();
}

}  // namespace korvelan
