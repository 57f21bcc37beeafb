#pragma once
// The application's own assets ("asset://" addresses of a style): files of
// one folder beside the program, read by their key ("assets/maps/x.json").
// A key can only name a file inside that folder: ".." and "." segments,
// absolute paths, drive letters, backslashes and links leading out of the
// folder are refused.
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "cartoweave/src/core/bytes.h"
#include "cartoweave/src/core/executor.h"
#include "cartoweave/src/core/task.h"

namespace cartoweave {

class AssetException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class AssetFolder {
public:
    // Keys name the folder's files below this first segment, as the
    // application's asset list does ("assets/maps/korvelan_light.json").
    static constexpr std::string_view keyPrefix = "assets/";
    // Assets are the application's own files; anything larger is not one.
    static constexpr std::uintmax_t maxAssetBytes = 64ull * 1024 * 1024;

    // Reads run on the executor (inline when none is given).
    explicit AssetFolder(std::filesystem::path folder, std::shared_ptr<Executor> executor = nullptr);

    // The file the key names, judged by its text alone; nothing when the key
    // is malformed or would leave the folder.
    std::optional<std::filesystem::path> fileFor(std::string_view key) const;

    // The asset's bytes. Fails with AssetException when the key is refused,
    // the file resolves (through links) outside the folder, or cannot be read.
    Task<Bytes> read(std::string key) const;

    const std::filesystem::path& folder() const { return _folder; }

private:
    std::filesystem::path _folder;
    std::shared_ptr<Executor> _executor;
};

}  // namespace cartoweave
