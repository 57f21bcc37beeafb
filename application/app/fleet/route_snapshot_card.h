#pragma once
// RouteSnapshotCard: a finished trip's route as a PNG stored with the trip on
// the service. A stored image made from the same recorded trace is shown as
// it is; otherwise a still HistoricalRoadMap is drawn and, only once its
// matched route and its base map are both ready, captured and uploaded with
// the trace hash and the style version, so no half-drawn map is ever stored.
// moc cannot read <coroutine>, which the clock header brings in.
#ifndef Q_MOC_RUN
#include "platform/time/clock.h"
#endif
#include <QByteArray>
#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <optional>

#include "application/app/fleet/road_map.h"
#include "application/core/json_value.h"
#include "platform/async/page_scope.h"

class QLabel;
class QProgressBar;

namespace korvelan {
class KorvelanApi;
class TextButton;
}  // namespace korvelan

namespace korvelan::fleet {

struct RouteSnapshotCardOptions {
    QString tripId;
    QString traceHash;
    QString driverName;
    QString plate;
    Json recordedPoints = Json::array();
    Json blackStops = Json::array();
};

class RouteSnapshotCard : public QWidget {
    Q_OBJECT
public:
    // The map style the stored images are drawn with; a new style stores anew.
    static inline const QString kStyleVersion = QStringLiteral("korvelan-roads-v6-traffic-history");
    static constexpr int kMapHeight = 340;
    static constexpr double kLongSide = 1800;

    RouteSnapshotCard(KorvelanApi& api, RouteSnapshotCardOptions options, RouteMapEnvironment environment = {},
                      QWidget* parent = nullptr);
    ~RouteSnapshotCard() override;

    static QString snapshotPath(const QString& tripId);
    // The capture's pixel ratio for a map of this logical size: its longer
    // side becomes 1800 pixels, within 0.1 to 2.
    static double captureRatio(const QSizeF& size);

    QCoro::Task<> restore();
    QCoro::Task<> capture();
    QCoro::Task<> save();
    // "Reintentar": a fresh live map without an image, the same upload with one.
    void retry();

    const std::optional<QByteArray>& image() const { return _image; }
    bool restoring() const { return _restoring; }
    bool capturing() const { return _capturing; }
    bool saving() const { return _saving; }
    bool stored() const { return _stored; }
    const std::optional<QString>& error() const { return _error; }
    int attempt() const { return _attempt; }
    HistoricalRoadMap* liveMap() const { return _live; }

private:
    void render();

    KorvelanApi& _api;
    RouteSnapshotCardOptions _options;
    RouteMapEnvironment _environment;
    std::optional<QByteArray> _image;
    bool _restoring = true;
    bool _capturing = false;
    bool _saving = false;
    bool _stored = false;
    std::optional<QString> _error;
    int _attempt = 0;
    int _liveAttempt = -1;

    QLabel* _title = nullptr;
    QProgressBar* _progress = nullptr;
    QWidget* _mapSlot = nullptr;
    QPointer<HistoricalRoadMap> _live;
    QLabel* _picture = nullptr;
    QProgressBar* _savingBar = nullptr;
    QLabel* _storedNote = nullptr;
    QLabel* _errorLabel = nullptr;
    TextButton* _retry = nullptr;
    TextButton* _download = nullptr;
    PageScope _scope;
};

}  // namespace korvelan::fleet
