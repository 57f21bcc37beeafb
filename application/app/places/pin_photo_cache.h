#pragma once
// MapPinPhotoCache: the photos of the company places that a map draws in its
// markers. Each place's thumbnail is downloaded once per photo version through
// the owner's loader, at most two at a time in the order asked, and the
// finished bytes (and their decoded thumbnail) are kept so that rebuilt
// markers show the photo at once. Fed with every new place list, it drops
// photos that changed or disappeared and stays bounded. Interface thread only.
#include <QByteArray>
#include <QCoroTask>
#include <QImage>
#include <QString>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "application/api/shared_task.h"
#include "application/core/json_value.h"

namespace korvelan {
class KorvelanApi;
}

namespace korvelan::places {

using PinPhotoLoader = std::function<QCoro::Task<QByteArray>()>;

struct PinPhotoCacheState;

class MapPinPhotoCache {
public:
    static constexpr int kReadLimit = 2;
    static constexpr std::size_t kEntryBound = 128;
    static constexpr int kThumbnailWidth = 192;

    MapPinPhotoCache();
    // Reads still running or queued end as stale reads: they store nothing
    // and queued ones complete with no bytes.
    ~MapPinPhotoCache();
    MapPinPhotoCache(const MapPinPhotoCache&) = delete;
    MapPinPhotoCache& operator=(const MapPinPhotoCache&) = delete;

    // The place's one photo result, running or finished; the same until the
    // place is dropped. A new read waits its turn; `onFailure` runs once when
    // that read fails while it is still the place's current one (the place is
    // then forgotten, so that the next call downloads again).
    SharedTask<QByteArray> get(const std::string& pinId, PinPhotoLoader loader, std::function<void()> onFailure);

    // Brings the cache in line with the newest place list: a place without a
    // photo or with another `photo_version` (compared as text) loses its
    // photo; places no longer listed go first, oldest first, once more than
    // 128 are held. Items that are not objects are skipped.
    void accept(const Json& places);
    // Drops the place's result so that the next get() downloads again; its
    // recorded version stays.
    void forget(const std::string& pinId);
    void clear();

    // The finished bytes of the place, if any.
    std::optional<QByteArray> bytes(const std::string& pinId) const;
    // The finished photo decoded at 192 px wide, decoded once and kept with
    // the bytes. A null image when the bytes are no image (the marker then
    // shows its fallback); none while there are no bytes.
    std::optional<QImage> thumbnail(const std::string& pinId);

    // Places holding a result, running or finished.
    std::size_t size() const;
    bool holds(const std::string& pinId) const;
    int running() const;
    std::size_t waiting() const;

private:
    // Shared with the reads in flight, which outlive the cache as stale reads.
    std::shared_ptr<PinPhotoCacheState> _state;
};

// Image bytes decoded at 192 px wide (height in proportion); a null image
// when they are no image.
QImage decodePinThumbnail(const QByteArray& bytes);

// The loader of a place's thumbnail: a protected download of
// "/pins/{id}/photo?thumbnail=true" through the service client, which must
// outlive the loader.
PinPhotoLoader pinThumbnailLoader(KorvelanApi& api, const std::string& pinId);

}  // namespace korvelan::places
