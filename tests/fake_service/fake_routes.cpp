// Recorded routes: the road trace the service matches to a trip's GPS points
// (ready about 10 s after its first read, with one stretch it could not match)
// and the store of route images under a style version.
#include <cmath>

#include "tests/fake_service/fake_korvelan_service.h"

namespace korvelan::testing {

namespace {

// Serves a made-up road trace for a trip and keeps one uploaded route image per trip. The trace is
// "processing" until enough service time has passed since the trip's first read, then the same
// points come for each trip. An image goes in with a trace hash and a style version, and both
// reads find it only when they name that style. The handlers share one RouteStore, which lives as
// long as they do.
constexpr qint64 kPreparingSeconds = 10;

// A drive south out of Madrid: blue, then slowed, then congested, then blue
// again, with one stretch drawn apart.
Json demoRoadPoints() {
    Json points = Json::array();
    for (int i = 0; i < 24; ++i) {
        // Latitude falls by 0.0042 a step, so point 10 lies at 40.3748; the sine makes the
        // eastward drift wind like a road.
        Json point = {{"lat", 40.4168 - 0.0042 * i}, {"lng", -3.7038 + 0.0031 * i + 0.0012 * std::sin(i * 0.7)}};
        // Points 7 to 11 are slowed and 12 to 15 congested, without overlap; the rest carry no
        // traffic keys at all.
        const bool slowed = i >= 7 && i <= 11;
        const bool congested = i >= 12 && i <= 15;
        if (slowed || congested) point["traffic_verified"] = true;
        if (slowed) point["slowed"] = true;
        if (congested) point["congested"] = true;
        if (i == 19) point["break_before"] = true;
        points.push_back(point);
    }
    return points;
}

struct StoredSnapshot {
    QString traceHash;
    QString styleVersion;
    QByteArray image;
};

struct RouteStore {
    // Service time in seconds, by trip id.
    QMap<QString, qint64> firstRead;
    QMap<QString, StoredSnapshot> snapshots;
};

}  // namespace

void FakeKorvelanService::installRouteRoutes() {
    auto store = std::make_shared<RouteStore>();
    addSessionRoute(
        "GET", "/trips/{id}/road-trace",
        [this, store](const RecordedRequest&, const RouteCaptures& captures, const QString&) {
            const QString id = captures.value(QStringLiteral("id"));
            // Set on the first read alone, so polling does not restart the wait: first read at
            // 100, the trace is still processing at 109 and ready at 110.
            if (!store->firstRead.contains(id)) store->firstRead.insert(id, now());
            if (now() - store->firstRead.value(id) < kPreparingSeconds) {
                return FakeReply::json({{"status", "processing"}, {"points", Json::array()}});
            }
            return FakeReply::json({{"status", "ready"}, {"points", demoRoadPoints()}, {"unmatched_chunks", 1}});
        });
    // The pointer leads into the map and holds only until the map next changes, so the handlers
    // use it at once. A request without a style version finds nothing.
    auto stored = [store](const RecordedRequest& request, const QString& id) -> const StoredSnapshot* {
        const auto found = store->snapshots.constFind(id);
        if (found == store->snapshots.cend()) return nullptr;
        if (request.queryValue(QStringLiteral("style_version")) != found->styleVersion) return nullptr;
        return &*found;
    };
    addSessionRoute(
        "GET", "/trips/{id}/route-snapshot",
        [stored](const RecordedRequest& request, const RouteCaptures& captures, const QString&) {
            const StoredSnapshot* snapshot = stored(request, captures.value(QStringLiteral("id")));
            if (!snapshot) return FakeReply::json({{"available", false}, {"trace_hash", nullptr}});
            return FakeReply::json({{"available", true}, {"trace_hash", snapshot->traceHash.toStdString()}});
        });
    addSessionRoute("GET", "/trips/{id}/route-snapshot/image",
                    [stored](const RecordedRequest& request, const RouteCaptures& captures, const QString&) {
                        const StoredSnapshot* snapshot = stored(request, captures.value(QStringLiteral("id")));
                        if (!snapshot) return FakeReply::error(404, QStringLiteral("Imagen no encontrada."));
                        return FakeReply::raw(200, snapshot->image, "image/png");
                    });
    addSessionRoute(
        "POST", "/trips/{id}/route-snapshot",
        [store](const RecordedRequest& request, const RouteCaptures& captures, const QString&) {
            const MultipartPart* file = request.part("file");
            const MultipartPart* hash = request.part("trace_hash");
            const MultipartPart* style = request.part("style_version");
            // The file must have bytes, while the hash and the style need only be present.
            if (!file || !hash || !style || file->body.isEmpty()) {
                return FakeReply::error(422, QStringLiteral("Revisa los datos del formulario."));
            }
            StoredSnapshot snapshot{QString::fromUtf8(hash->body), QString::fromUtf8(style->body), file->body};
            // Replaces the trip's earlier image whatever its style: after an upload for style "2",
            // a read asking for "1" is told there is none.
            store->snapshots.insert(captures.value(QStringLiteral("id")), snapshot);
            return FakeReply::json({{"ok", true}, {"trace_hash", hash->body.toStdString()}});
        });
}

}  // namespace korvelan::testing
