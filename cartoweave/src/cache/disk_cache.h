#pragma once
// One file per key in one folder, a maximum age after which an entry is
// expired (but still readable as stale), and a total size kept by sweeping
// the oldest files.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cartoweave/src/cache/byte_cache.h"
#include "cartoweave/src/core/clock.h"
#include "cartoweave/src/core/file_system.h"
#include "cartoweave/src/core/logger.h"

namespace cartoweave {

class DiskCache final : public ByteCache, public std::enable_shared_from_this<DiskCache> {
public:
    // A temporary file untouched this long belongs to no write in progress:
    // it was left by an interrupted one and the sweep removes it.
    static constexpr std::chrono::minutes orphanAge{10};

    static std::shared_ptr<DiskCache> create(std::filesystem::path folder, std::chrono::seconds maxAge,
                                             std::int64_t maxBytes, std::shared_ptr<FileSystem> files, Clock& clock,
                                             Logger logger = {});

    // The 64-bit FNV-1a hash of the key's UTF-16 code units as signed
    // lowercase hexadecimal, padded to 16 characters.
    static std::string fnv1a(std::string_view key);
    // The key's file: the folder joined (with the platform's separator) with
    // the hash and ".bin".
    std::filesystem::path fileFor(std::string_view key) const;

    Task<std::optional<SharedBytes>> get(std::string key) override;
    Task<std::optional<SharedBytes>> getStale(std::string key) override;
    // Writes under a name of its own, then renames over the key's file, so
    // overlapping writes of one key never share a temporary file.
    Task<void> put(std::string key, SharedBytes bytes) override;

    // Creates the folder and starts a sweep without waiting for it; a failure
    // is logged and the cache then misses every read.
    Task<void> initialize();
    // The sweep in progress, or a new one.
    Task<void> sweep();

    const std::filesystem::path& folder() const { return _folder; }
    std::chrono::seconds maxAge() const { return _maxAge; }
    std::int64_t maxBytes() const { return _maxBytes; }
    std::int64_t bytesSinceSweep() const { return _bytesSinceSweep; }

private:
    DiskCache(std::filesystem::path folder, std::chrono::seconds maxAge, std::int64_t maxBytes,
              std::shared_ptr<FileSystem> files, Clock& clock, Logger logger);

    Task<std::optional<SharedBytes>> _read(std::string key, bool fresh);
    Task<void> _doSweep();
    std::filesystem::path _temporaryFor(const std::filesystem::path& file);

    std::filesystem::path _folder;
    std::chrono::seconds _maxAge;
    std::int64_t _maxBytes;
    Logger _logger;
    std::shared_ptr<FileSystem> _files;
    Clock& _clock;
    std::int64_t _bytesSinceSweep = 0;
    std::optional<Task<void>> _sweeping;
};

}  // namespace cartoweave
