/*
 * Reads assets by key from one folder, in two stages. fileFor() judges the key's text alone and
 * builds a path without touching the disk; readConfined() then resolves that path on the executor
 * and checks where it really leads. Both are needed, since a link inside the folder can point
 * elsewhere though its key looks plain. Failures reach the caller as AssetException through the
 * task.
 */
#include "cartoweave/src/style/asset_folder.h"

#include <fstream>
#include <iterator>

namespace cartoweave {

namespace {

// Compares whole components, so /a/bc is not inside /a/b, as a plain prefix test would claim. The
// folder itself does not count as inside. Both paths must be canonical already.
bool isInside(const std::filesystem::path& file, const std::filesystem::path& folder) {
    auto f = file.begin();
    for (auto d = folder.begin(); d != folder.end(); ++d, ++f) {
        if (d->empty() && std::next(d) == folder.end()) break;  // a trailing separator
        if (f == file.end() || *f != *d) return false;
    }
    return f != file.end();
}

Bytes readConfined(const std::filesystem::path& folder, const std::filesystem::path& file, const std::string& key) {
    std::error_code ec;
    const std::filesystem::path root = std::filesystem::canonical(folder, ec);
    if (ec) throw AssetException("asset folder not available: " + folder.string());
    const std::filesystem::path real = std::filesystem::canonical(file, ec);
    if (ec) throw AssetException("asset not found: " + key);
    if (!isInside(real, root)) throw AssetException("asset outside the asset folder: " + key);
    if (!std::filesystem::is_regular_file(real, ec)) throw AssetException("asset not found: " + key);
    const std::uintmax_t size = std::filesystem::file_size(real, ec);
    // Checked before the buffer is allocated, so the limit also bounds the memory taken.
    if (ec || size > AssetFolder::maxAssetBytes) throw AssetException("asset not readable: " + key);
    std::ifstream in(real, std::ios::binary);
    Bytes bytes(static_cast<std::size_t>(size));
    if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)))
        throw AssetException("asset not readable: " + key);
    return bytes;
}

}  // namespace

AssetFolder::AssetFolder(std::filesystem::path folder, std::shared_ptr<Executor> executor)
    : _folder(std::move(folder)), _executor(executor ? std::move(executor) : std::make_shared<InlineExecutor>()) {}

std::optional<std::filesystem::path> AssetFolder::fileFor(std::string_view key) const {
    if (_folder.empty() || !key.starts_with(keyPrefix)) return std::nullopt;
    const std::string_view rest = key.substr(keyPrefix.size());
    if (rest.empty()) return std::nullopt;
    std::filesystem::path file = _folder;
    std::size_t pos = 0;
    // The bound includes the end, so that a trailing slash is refused: for "a/" the second round
    // starts at 2, the length, and finds an empty segment.
    while (pos <= rest.size()) {
        const std::size_t slash = rest.find('/', pos);
        const std::string_view segment = rest.substr(pos, slash == std::string_view::npos ? slash : slash - pos);
        if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
        for (char c : segment) {
            // Separators and drive or stream markers of any platform, and
            // control characters.
            if (c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20) return std::nullopt;
        }
        file /= std::filesystem::path(std::string(segment));
        if (slash == std::string_view::npos) break;
        pos = slash + 1;
    }
    return file;
}

Task<Bytes> AssetFolder::read(std::string key) const {
    const auto file = fileFor(key);
    if (!file) return Task<Bytes>::fromException(std::make_exception_ptr(AssetException("asset refused: " + key)));
    // The job captures copies, so it does not depend on this AssetFolder still existing when it
    // runs.
    return offload(*_executor, [folder = _folder, file = *file, key] { return readConfined(folder, file, key); });
}

}  // namespace cartoweave
