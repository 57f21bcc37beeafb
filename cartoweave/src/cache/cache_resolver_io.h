#pragma once
// The engine's two disk caches: the tile cache, one per folder for the whole
// process, and the style cache, new for every style read.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "cartoweave/src/cache/disk_cache.h"

namespace cartoweave {

class DiskCacheRegistry : public std::enable_shared_from_this<DiskCacheRegistry> {
public:
    static constexpr std::chrono::seconds tileCacheMaxAge{1'209'600};  // 14 days
    static constexpr std::int64_t styleCacheMaxBytes = 8'388'608;      // 8 MiB
    static constexpr const char* tileFolderName = "cartoweave";
    static constexpr const char* styleFolderName = "style";

    static std::shared_ptr<DiskCacheRegistry> create(std::shared_ptr<FileSystem> files, Clock& clock,
                                                     Logger logger = {});

    // The registry of the process, installed once by whoever sets up the
    // engine; empty until then.
    static std::shared_ptr<DiskCacheRegistry> process();
    static void setProcess(std::shared_ptr<DiskCacheRegistry> registry);

    // The shared tile cache; created by the first caller with its byte bound,
    // which later callers share. Nothing (after a log line) when it cannot be
    // made.
    Task<std::shared_ptr<DiskCache>> obtain(std::int64_t maxBytes);

    // A new, initialised style cache; nothing (after a log line) on failure.
    Task<std::shared_ptr<ByteCache>> openStyleCache(std::chrono::seconds maxAge);

    // The tile cache folder inside the application-support folder.
    Task<std::filesystem::path> defaultCacheFolder();

private:
    DiskCacheRegistry(std::shared_ptr<FileSystem> files, Clock& clock, Logger logger);
    Task<std::shared_ptr<DiskCache>> _create(std::filesystem::path folder, std::int64_t maxBytes);

    std::shared_ptr<FileSystem> _files;
    Clock& _clock;
    Logger _logger;
    std::map<std::string, std::shared_ptr<DiskCache>> _caches;
    std::map<std::string, Task<std::shared_ptr<DiskCache>>> _pending;
};

}  // namespace cartoweave
