/*
 * Keeps each entry as one file named by a hash of its key, with the file's modification time as
 * its age. A put() writes a temporary file and renames it into place, and once enough bytes have
 * been written it starts a sweep, which deletes old leftovers and then the oldest entries until
 * the folder fits its limit. Reads turn a failure into a missing entry, and failed writes and
 * sweeps end in a log line. The coroutines hold a shared pointer to the cache, so it must be owned
 * by one, as create() ensures.
 */
#include "cartoweave/src/cache/disk_cache.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <random>
#include <vector>

#include "cartoweave/src/core/error_text.h"

namespace cartoweave {

namespace fs = std::filesystem;

namespace {

// UTF-8 to UTF-16 code units; a malformed sequence counts as U+FFFD.
std::vector<std::uint16_t> utf16Of(std::string_view text) {
    std::vector<std::uint16_t> units;
    // The byte count is an upper bound: no sequence gives more units than it has bytes, and four
    // bytes give two.
    units.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::uint32_t cp = 0xFFFD;
        std::size_t len = 1;
        if (b < 0x80) {
            cp = b;
        } else if ((b & 0xE0) == 0xC0) {
            len = 2;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4;
        }
        if (len > 1) {
            // A sequence cut off by the end of the text counts as one bad byte, and the bytes
            // after it are looked at on their own.
            if (i + len > text.size()) {
                len = 1;
            } else {
                // The shift leaves the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for
                // lengths 2, 3 and 4. For C3 A9 that is 3, then 3 << 6 | 0x29 = 0xE9.
                std::uint32_t v = b & (0x7F >> len);
                bool ok = true;
                for (std::size_t k = 1; k < len; ++k) {
                    const auto c = static_cast<unsigned char>(text[i + k]);
                    if ((c & 0xC0) != 0x80) {
                        ok = false;
                        break;
                    }
                    v = (v << 6) | (c & 0x3F);
                }
                // The smallest value each length may encode, which rejects overlong forms: C0 80
                // decodes to 0, below 0x80. It then counts as two bad bytes, since just the lead
                // byte is skipped.
                static constexpr std::uint32_t minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
                if (ok && v >= minimum[len] && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF)) {
                    cp = v;
                } else {
                    len = 1;
                }
            }
        }
        if (cp >= 0x10000) {
            // Splits the value into a surrogate pair: U+1F600 becomes 0xF600, which gives D83D and
            // DE00.
            cp -= 0x10000;
            units.push_back(static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
            units.push_back(static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            units.push_back(static_cast<std::uint16_t>(cp));
        }
        i += len;
    }
    return units;
}

bool endsWith(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Temporary names carry a tag of this process and a counter, so neither two
// writes here nor a second process writing the same folder collide.
std::string temporarySuffix() {
    static const std::uint64_t processTag = [] {
        std::random_device device;
        return (static_cast<std::uint64_t>(device()) << 32) ^ device();
    }();
    static std::atomic<std::uint64_t> counter{0};
    char tag[32];
    const auto end = std::to_chars(tag, tag + sizeof tag, processTag, 16).ptr;
    // The name ends in .tmp, not .bin, so a sweep does not count it as an entry but can find it as
    // a leftover.
    return "." + std::string(tag, end) + "-" + std::to_string(++counter) + ".tmp";
}

}  // namespace

std::shared_ptr<DiskCache> DiskCache::create(fs::path folder, std::chrono::seconds maxAge, std::int64_t maxBytes,
                                             std::shared_ptr<FileSystem> files, Clock& clock, Logger logger) {
    return std::shared_ptr<DiskCache>(
        new DiskCache(std::move(folder), maxAge, maxBytes, std::move(files), clock, logger));
}

DiskCache::DiskCache(fs::path folder, std::chrono::seconds maxAge, std::int64_t maxBytes,
                     std::shared_ptr<FileSystem> files, Clock& clock, Logger logger)
    : _folder(std::move(folder)),
      _maxAge(maxAge),
      _maxBytes(maxBytes),
      _logger(logger),
      _files(std::move(files)),
      _clock(clock) {}

// FNV-1a over UTF-16 units instead of bytes, written as a signed hexadecimal number. File names
// come from this text, so any change to it makes the entries already on disk unreachable.
std::string DiskCache::fnv1a(std::string_view key) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::uint16_t unit : utf16Of(key)) {
        h ^= unit;
        h *= 0x100000001b3ull;
    }
    const auto signedHash = static_cast<std::int64_t>(h);
    const bool negative = signedHash < 0;
    const std::uint64_t magnitude = negative ? (~h + 1) : h;  // −2^63 keeps its bits
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, magnitude, 16).ptr;
    std::string text = (negative ? "-" : "") + std::string(digits, end);
    // The zeros go in front of the sign as well: a hash of -16 is "-10" and becomes
    // "0000000000000-10".
    if (text.size() < 16) text.insert(0, 16 - text.size(), '0');
    return text;
}

fs::path DiskCache::fileFor(std::string_view key) const { return _folder / (fnv1a(key) + ".bin"); }

fs::path DiskCache::_temporaryFor(const fs::path& file) {
    // The temporary file lies beside its target, so the rename stays within one folder.
    fs::path temporary = file;
    temporary += temporarySuffix();
    return temporary;
}

Task<std::optional<SharedBytes>> DiskCache::get(std::string key) { return _read(std::move(key), true); }

Task<std::optional<SharedBytes>> DiskCache::getStale(std::string key) { return _read(std::move(key), false); }

Task<std::optional<SharedBytes>> DiskCache::_read(std::string key, bool fresh) {
    auto self = shared_from_this();
    std::optional<FileContent> content;
    try {
        content = co_await _files->read(fileFor(key));
    } catch (...) {
        content.reset();
    }
    if (!content) co_return std::nullopt;
    // An entry exactly _maxAge old is still fresh. Reading does not renew it; a new put() does,
    // because it replaces the file.
    if (fresh && _clock.now() - content->modified > _maxAge) co_return std::nullopt;
    co_return std::optional<SharedBytes>(std::move(content->bytes));
}

Task<void> DiskCache::put(std::string key, SharedBytes bytes) {
    auto self = shared_from_this();
    const fs::path target = fileFor(key);
    const fs::path temporary = _temporaryFor(target);
    // Taken before the buffer is moved into the write below.
    const auto size = static_cast<std::int64_t>(bytes.size());
    std::exception_ptr failure;
    try {
        co_await _files->write(temporary, std::move(bytes));
        // The rename comes last, so a reader finds the previous entry or the complete new one, not
        // a half-written file.
        co_await _files->rename(temporary, target);
    } catch (...) {
        // The exception is kept for later because co_await is not allowed inside a catch handler,
        // and the cleanup below needs it.
        failure = std::current_exception();
    }
    if (failure) {
        try {
            co_await _files->remove(temporary);
        } catch (...) {
            // Nothing was written, or the sweep removes it later.
        }
        _logger.warn("disk cache write failed: " + errorText(failure));
        co_return;
    }
    _bytesSinceSweep += size;
    // Listing the folder on each write would be costly, so a sweep waits until more than a tenth
    // of the limit has been written: 838,860 bytes for a limit of 8 MiB. It is not awaited, so the
    // folder can exceed its limit for a while.
    if (_bytesSinceSweep > _maxBytes / 10) {
        _bytesSinceSweep = 0;
        sweep();
    }
}

Task<void> DiskCache::initialize() {
    auto self = shared_from_this();
    std::exception_ptr failure;
    try {
        co_await _files->createFolder(_folder);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        _logger.warn("disk cache unavailable: " + errorText(failure));
        co_return;
    }
    sweep();
}

Task<void> DiskCache::sweep() {
    // Callers who come during a sweep get the running task, so two sweeps of this cache do not
    // overlap.
    if (_sweeping && !_sweeping->isReady()) return *_sweeping;
    Task<void> running = _doSweep();
    if (!running.isReady()) {
        _sweeping = running;
        // The callback holds a weak pointer, as a shared one would let the cache own a task that
        // in turn owns the cache.
        std::weak_ptr<DiskCache> weak = weak_from_this();
        running.onReady([weak] {
            if (auto self = weak.lock()) self->_sweeping.reset();
        });
    }
    return running;
}

Task<void> DiskCache::_doSweep() {
    auto self = shared_from_this();
    std::exception_ptr failure;
    try {
        const std::vector<FileEntry> files = co_await _files->listFiles(_folder);
        // One reading of the clock serves the whole sweep, so all leftovers are judged against the
        // same moment.
        const WallTime now = _clock.now();
        std::vector<FileEntry> entries;
        std::int64_t total = 0;
        for (const FileEntry& f : files) {
            const std::string name = f.path.filename().string();
            if (endsWith(name, ".bin")) {
                entries.push_back(f);
                total += static_cast<std::int64_t>(f.size);
            } else if (endsWith(name, ".tmp") && now - f.modified > orphanAge) {
                // Just old temporary files are removed, since a recent one may belong to a write
                // still in progress, here or in another process.
                try {
                    co_await _files->remove(f.path);
                } catch (...) {
                    // Another sweep got there first.
                }
            }
        }
        if (total > _maxBytes) {
            // Oldest by modification time, so what counts is when an entry was written, not when
            // it was last read. Entries with equal times keep the order of the listing.
            std::stable_sort(entries.begin(), entries.end(),
                             [](const FileEntry& a, const FileEntry& b) { return a.modified < b.modified; });
            for (const FileEntry& e : entries) {
                // With a limit of 100 and entries of 50, 40 and 30 from oldest to newest, the
                // total of 120 drops to 70 after the first removal and the other two stay.
                if (total <= _maxBytes) break;
                try {
                    co_await _files->remove(e.path);
                } catch (...) {
                    // Already gone; its size counts as freed all the same.
                }
                total -= static_cast<std::int64_t>(e.size);
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) _logger.warn("disk cache sweep failed: " + errorText(failure));
}

}  // namespace cartoweave
