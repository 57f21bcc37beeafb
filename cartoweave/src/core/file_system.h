#pragma once
// The file operations the map caches need, asynchronous so that disk access
// never blocks the interface thread. LocalFileSystem does them with
// std::filesystem on an Executor; paths are joined with the platform's own
// separator.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "cartoweave/src/core/bytes.h"
#include "cartoweave/src/core/clock.h"
#include "cartoweave/src/core/executor.h"
#include "cartoweave/src/core/task.h"

namespace cartoweave {

struct FileEntry {
    std::filesystem::path path;
    WallTime modified;
    std::uint64_t size = 0;
};

struct FileContent {
    Bytes bytes;
    WallTime modified;
};

class FileSystem {
public:
    virtual ~FileSystem() = default;

    // The file's bytes and modification time; nothing when it does not exist.
    virtual Task<std::optional<FileContent>> read(std::filesystem::path file) = 0;
    // Creates or truncates the file with these bytes (no flush is forced),
    // readable and writable by the user alone.
    // The buffer is shared, not copied: the file is the one copy made.
    virtual Task<void> write(std::filesystem::path file, SharedBytes bytes) = 0;
    // Moves a file over another, replacing it whole.
    virtual Task<void> rename(std::filesystem::path from, std::filesystem::path to) = 0;
    virtual Task<void> remove(std::filesystem::path file) = 0;
    // The plain files directly inside the folder (not its subfolders).
    virtual Task<std::vector<FileEntry>> listFiles(std::filesystem::path folder) = 0;
    // Creates the folder and its missing parents, each for the user alone; a
    // folder made before with wider rights is narrowed (makePrivateFolder).
    virtual Task<void> createFolder(std::filesystem::path folder) = 0;
    // The per-user application-support folder; nothing when there is none.
    virtual Task<std::optional<std::filesystem::path>> applicationSupportFolder() = 0;
};

class LocalFileSystem final : public FileSystem {
public:
    LocalFileSystem(std::shared_ptr<Executor> executor, std::optional<std::filesystem::path> supportFolder);

    Task<std::optional<FileContent>> read(std::filesystem::path file) override;
    Task<void> write(std::filesystem::path file, SharedBytes bytes) override;
    Task<void> rename(std::filesystem::path from, std::filesystem::path to) override;
    Task<void> remove(std::filesystem::path file) override;
    Task<std::vector<FileEntry>> listFiles(std::filesystem::path folder) override;
    Task<void> createFolder(std::filesystem::path folder) override;
    Task<std::optional<std::filesystem::path>> applicationSupportFolder() override;

private:
    std::shared_ptr<Executor> _executor;
    std::optional<std::filesystem::path> _supportFolder;
};

WallTime toWallTime(std::filesystem::file_time_type t);
std::filesystem::file_time_type toFileTime(WallTime t);

}  // namespace cartoweave
