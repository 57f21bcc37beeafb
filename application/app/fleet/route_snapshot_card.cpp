/*
 * Moves a trip from the stored-image lookup to a finished picture by changing a few fields and
 * calling render(), which derives everything on show from them. The constructor launches
 * restore(); if that yields no image, render() builds a live map whose ready callback launches
 * capture(), and capture() passes the bytes on to save(). Once restoring is over, _image picks the
 * mode: empty means the live map, set means the picture and its download. _attempt numbers the
 * live maps, so that callbacks from a replaced one are ignored.
 */
#include "application/app/fleet/route_snapshot_card.h"

#include <QCoroFuture>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QProgressBar>
#include <QScrollArea>
#include <QSlider>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <algorithm>

#include "application/api/api_path.h"
#include "application/api/file_transfers.h"
#include "application/api/korvelan_api.h"
#include "application/api/korvelan_api_exception.h"
#include "application/components/api_error_text.h"
#include "application/components/text_button.h"
#include "application/components/ui_theme.h"
#include "application/files/file_download.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/async/launch.h"
#include "platform/mapview/map_view.h"
#include "platform/ui/bounded_image.h"
#include "platform/ui/navigator.h"

namespace korvelan::fleet {

namespace {

// The version becomes the first query parameter, so the path passed in must not carry a query
// already. restore() uses this for the lookup and for the image, which keeps both requests about
// the same style.
QString withStyle(const QString& path) {
    return path + QStringLiteral("?style_version=") + RouteSnapshotCard::kStyleVersion;
}

// The API's own exception is tried first because it has a dedicated wording; any other failure
// falls back to what(), read as UTF-8. save() puts the result into its message.
QString userText(const std::exception& failure) {
    if (const auto* api = dynamic_cast<const KorvelanApiException*>(&failure)) return apiErrorText(*api);
    return UiStrings::serverError(QString::fromUtf8(failure.what()));
}

// A range of 0 to 0 is Qt's busy indicator, which moves without a percentage: neither restoring
// nor saving has a progress figure to show here.
QProgressBar* thinBar(const QString& name) {
    auto* bar = new QProgressBar;
    bar->setObjectName(name);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(3);
    return bar;
}

// Word wrap lets a long failure message grow downwards instead of forcing the card wider.
QLabel* smallLine(const QString& name, const QColor& colour) {
    auto* label = new QLabel;
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setFont(theme::font(12));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

// The stored image on the card: a click, Enter or Space opens it.
class OpenableImage : public QLabel {
public:
    // A QLabel takes no focus by default, and without it the keys would not arrive. onOpen is
    // called unchecked, so it must not be empty.
    explicit OpenableImage(std::function<void()> onOpen) : _onOpen(std::move(onOpen)) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Acts on release and only inside the label, so a press can be taken back by dragging off
        // the image before letting go.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) _onOpen();
        QLabel::mouseReleaseEvent(event);
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
            _onOpen();
            // Leaving without the base call keeps a handled key from travelling on to the parent
            // widget.
            return;
        }
        QLabel::keyPressEvent(event);
    }

private:
    std::function<void()> _onOpen;
};

// "Ruta realizada": the image centred, zoomed from a whole view up to five times.
constexpr int kImageMaxZoom = 5;

// Decodes the bytes into a pixmap of its own, so the page needs nothing from the card once it is
// built.
QWidget* routeImagePage(const QByteArray& png, QPointer<Navigator> navigator) {
    auto* page = new QWidget;
    theme::setUpPage(page, QStringLiteral("route-image-page"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(16, 12, 16, 16);
    auto* header = new QHBoxLayout;
    auto* back = new TextButton(14);
    back->setObjectName(QStringLiteral("route-image-back"));
    back->setLabel(korvelan::tr("Volver"));
    QPointer<QWidget> guard(page);
    QObject::connect(back, &QPushButton::clicked, page, [navigator, guard] {
        // The isOnTop test keeps a click that arrives when this page is no longer the top one from
        // popping another page.
        if (navigator && guard && navigator->isOnTop(guard.data())) navigator->pop();
    });
    header->addWidget(back);
    auto* title = new QLabel(korvelan::tr("Ruta realizada"));
    title->setObjectName(QStringLiteral("route-image-title"));
    title->setFont(theme::font(17, QFont::Bold));
    header->addWidget(title, 1);
    layout->addLayout(header);
    auto* area = new QScrollArea;
    area->setAlignment(Qt::AlignCenter);
    area->setFrameShape(QFrame::NoFrame);
    auto* picture = new QLabel;
    picture->setObjectName(QStringLiteral("route-image-picture"));
    area->setWidget(picture);
    layout->addWidget(area, 1);
    auto* zoom = new QSlider(Qt::Horizontal);
    zoom->setObjectName(QStringLiteral("route-image-zoom"));
    // The slider counts in tenths: 10 is the whole view and 50 is five times that.
    zoom->setRange(10, kImageMaxZoom * 10);
    layout->addWidget(zoom);
    const QPixmap pixmap = QPixmap::fromImage(readBoundedImage(png, ImageBounds{}, "PNG"));
    // The whole view is the image fitted into 960 by 600 with its proportions kept: 1800 by 510
    // pixels becomes 960 by 272, and the slider at 25 then shows 2400 by 680.
    const QSize whole = pixmap.size().scaled(QSize(960, 600), Qt::KeepAspectRatio);
    // Each step scales the original pixmap, not the one on show, so zooming to and fro loses no
    // detail. The label is resized afterwards because the scroll area scrolls over its widget's
    // own size.
    auto apply = [picture, pixmap, whole](int tenths) {
        picture->setPixmap(pixmap.scaled(whole * (tenths / 10.0), Qt::KeepAspectRatio, Qt::SmoothTransformation));
        picture->adjustSize();
    };
    QObject::connect(zoom, &QSlider::valueChanged, picture, apply);
    // setRange above has already raised the value from 0 to 10, so this emits no signal; the
    // direct call below is what draws the first picture.
    zoom->setValue(10);
    apply(10);
    return page;
}

// Something that failed while making the image; its own text is not shown.
struct CaptureFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace

RouteSnapshotCard::RouteSnapshotCard(KorvelanApi& api, RouteSnapshotCardOptions options,
                                     RouteMapEnvironment environment, QWidget* parent)
    : QWidget(parent), _api(api), _options(std::move(options)), _environment(std::move(environment)) {
    setObjectName(QStringLiteral("route-snapshot-card"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    _title = new QLabel;
    _title->setObjectName(QStringLiteral("route-snapshot-title"));
    _title->setFont(theme::font(15, QFont::Bold));
    layout->addWidget(_title);
    _progress = thinBar(QStringLiteral("route-snapshot-restoring"));
    layout->addWidget(_progress);
    _mapSlot = new QWidget;
    _mapSlot->setObjectName(QStringLiteral("route-snapshot-live"));
    _mapSlot->setFixedHeight(kMapHeight);
    auto* slotLayout = new QVBoxLayout(_mapSlot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_mapSlot);
    _picture = new OpenableImage([this] {
        // A default environment may carry no navigator, and the picture has nothing to open before
        // there is an image.
        if (!_image || !_environment.navigator) return;
        _environment.navigator->push(routeImagePage(*_image, _environment.navigator));
    });
    _picture->setObjectName(QStringLiteral("route-snapshot-image"));
    _picture->setAlignment(Qt::AlignCenter);
    layout->addWidget(_picture);
    _savingBar = thinBar(QStringLiteral("route-snapshot-saving"));
    layout->addWidget(_savingBar);
    _storedNote = smallLine(QStringLiteral("route-snapshot-stored"), theme::kInkMuted);
    layout->addWidget(_storedNote);
    _errorLabel = smallLine(QStringLiteral("route-snapshot-error"), theme::kError);
    layout->addWidget(_errorLabel);
    _retry = new TextButton(13);
    _retry->setObjectName(QStringLiteral("route-snapshot-retry"));
    connect(_retry, &QPushButton::clicked, this, [this] { retry(); });
    layout->addWidget(_retry, 0, Qt::AlignLeft);
    _download = new TextButton(13);
    _download->setObjectName(QStringLiteral("route-snapshot-download"));
    connect(_download, &QPushButton::clicked, this, [this] {
        if (!_image) return;
        // The coroutine takes all it needs as parameters, which are kept in its frame; captures
        // would vanish with the temporary lambda at the first suspension. The bytes are a copy, so
        // only the failure note needs the card to be alive still.
        launch([](QPointer<RouteSnapshotCard> self, QByteArray bytes, QString name) -> QCoro::Task<> {
            try {
                QCoro::Task<std::optional<QString>> saving =
                    saveDownload(std::move(bytes), korvelan::tr("Descargar ruta"), std::move(name));
                co_await std::move(saving);
            } catch (const std::exception&) {
                // A passing note: the card's own error line is for the image.
                if (self && self->_environment.showSnack)
                    self->_environment.showSnack(korvelan::tr("No se pudo descargar la imagen."));
            }
        }(this, *_image, QStringLiteral("ruta-") + _options.tripId + QStringLiteral(".png")));
    });
    layout->addWidget(_download, 0, Qt::AlignLeft);
    // render() touches the widgets made above, so it is registered only after the last of them
    // exists.
    UiStrings::localized(this, [this] { render(); });
    // _restoring starts true, so a render() before restore() has finished shows the progress bar
    // and builds no live map.
    launch(restore());
}

RouteSnapshotCard::~RouteSnapshotCard() = default;

// The lookup, the image request and the upload all start from this path, so they address the same
// trip.
QString RouteSnapshotCard::snapshotPath(const QString& tripId) {
    return QStringLiteral("/trips/") + pathSegment(tripId) + QStringLiteral("/route-snapshot");
}

// A map of 1200 by 340 gives 1800 / 1200 = 1.5 and so an image of 1800 by 510 pixels. One 600 wide
// would need 3, is held at 2 and comes out 1200 pixels wide.
double RouteSnapshotCard::captureRatio(const QSizeF& size) {
    const double longer = std::max(size.width(), size.height());
    // An empty size has no usable longer side, and this keeps zero out of the division.
    if (!(longer > 0)) return MapView::kMaxCaptureRatio;
    return std::clamp(kLongSide / longer, MapView::kMinCaptureRatio, MapView::kMaxCaptureRatio);
}

QCoro::Task<> RouteSnapshotCard::restore() {
    const QString path = snapshotPath(_options.tripId);
    try {
        QCoro::Task<Json> query = _scope(_api.get(withStyle(path)));
        const Json info = co_await std::move(query);
        const bool available = info.contains("available") && info.at("available") == true;
        // A missing hash, or one that is not a string, counts as a different trace, so the route
        // is drawn again rather than shown from an image that may not match it.
        const bool sameTrace = info.contains("trace_hash") && info.at("trace_hash").is_string() &&
                               QString::fromStdString(info.at("trace_hash").get<std::string>()) == _options.traceHash;
        if (available && sameTrace) {
            QCoro::Task<QByteArray> download =
                _scope(_api.transfers().getProtectedBytes(withStyle(path + QStringLiteral("/image"))));
            const QByteArray bytes = co_await std::move(download);
            // Set only once the download is complete: a failure anywhere above leaves _image
            // empty, and render() goes on to the live map.
            _image = bytes;
            _stored = true;
        }
    } catch (const std::exception&) {
        // Nothing usable is stored: a new image is made.
    }
    // Reached after success and failure alike; until it is cleared render() shows neither map nor
    // a way forward.
    _restoring = false;
    render();
}

QCoro::Task<> RouteSnapshotCard::capture() {
    // One capture at a time, and none once there is an image. _capturing stays set during the
    // upload too, so a repeated ready signal starts nothing.
    if (_capturing || _image) co_return;
    _capturing = true;
    try {
        RecordedRouteMap* inner = _live ? _live->innerMap() : nullptr;
        MapView* map = inner ? inner->map() : nullptr;
        if (!map) throw CaptureFailed("Mapa no preparado");
        // The whole live map, its banner and credits included, after the
        // current frame has been drawn.
        QFuture<MapImage> shot = map->capture(captureRatio(map->size()));
        // Wrapping the future in a task lets it go through _scope as the requests do. It is passed
        // as a parameter so that it lives in the coroutine's frame.
        QCoro::Task<MapImage> taking = _scope([](QFuture<MapImage> future) -> QCoro::Task<MapImage> {
            const MapImage image = co_await future;
            co_return image;
        }(std::move(shot)));
        const MapImage image = co_await std::move(taking);
        QByteArray png = image.png();
        if (png.isEmpty()) throw CaptureFailed("No se pudo crear la imagen");
        // From here the image is kept whatever becomes of the upload. The render() below drops the
        // live map, so inner and map must not be used after it.
        _image = std::move(png);
        _error.reset();
        render();
    } catch (const std::exception&) {
        // Every failure above ends in this one message. With _image still empty the live map stays
        // in place until retry() replaces it.
        _error = korvelan::tr("No se pudo preparar la imagen de la ruta.");
        _capturing = false;
        render();
        co_return;
    }
    // save() turns a failed upload into _error instead of throwing it on, so _capturing is cleared
    // in that case as well.
    QCoro::Task<> saving = save();
    co_await std::move(saving);
    _capturing = false;
}

QCoro::Task<> RouteSnapshotCard::save() {
    if (_saving || !_image) co_return;
    _saving = true;
    _error.reset();
    render();
    try {
        FormFields fields;
        // These are the two values restore() relies on later: it compares the hash and sends the
        // style version with its requests.
        fields.append({QStringLiteral("trace_hash"), _options.traceHash});
        fields.append({QStringLiteral("style_version"), kStyleVersion});
        QCoro::Task<Json> upload =
            _scope(_api.transfers().upload(*_image, snapshotPath(_options.tripId), QStringLiteral("ruta.png"),
                                           QStringLiteral("image/png"), std::move(fields)));
        co_await std::move(upload);
        _stored = true;
    } catch (const std::exception& failure) {
        // _image stays set, so the picture can still be opened and downloaded, and retry() repeats
        // the upload without drawing the map again.
        _error = UiStrings::format(korvelan::tr("No se pudo guardar la imagen. {0}"), {userText(failure)});
    }
    _saving = false;
    render();
}

void RouteSnapshotCard::retry() {
    if (_image) {
        launch(save());
        return;
    }
    // Raising the number leaves _liveAttempt behind, which makes render() build a new map, and
    // makes the old map's callbacks fail their comparison.
    ++_attempt;
    _error.reset();
    _capturing = false;
    render();
}

// Can be called after any change of state, since it sets visibility and texts anew from the fields
// and builds the map or decodes the image only when that is due.
void RouteSnapshotCard::render() {
    _title->setText(korvelan::tr("Imagen de la ruta realizada"));
    _progress->setVisible(_restoring);
    const bool live = !_restoring && !_image;
    _mapSlot->setVisible(live);
    // _liveAttempt starts at -1 and _attempt at 0. Further calls with equal numbers keep the map;
    // otherwise a mere change of text or error would start the drawing over.
    if (live && (!_live || _liveAttempt != _attempt)) {
        if (_live) _live->deleteLater();
        HistoricalRoadMapOptions options;
        options.tripId = _options.tripId;
        options.driverName = _options.driverName;
        options.plate = _options.plate;
        options.recordedPoints = _options.recordedPoints;
        options.blackStops = _options.blackStops;
        options.snapshot = true;
        // The weak pointer covers a card that has been deleted, the attempt number a map that was
        // replaced but still waits for its deferred deletion.
        QPointer<RouteSnapshotCard> self(this);
        const int attempt = _attempt;
        options.onReady = [self, attempt] {
            if (self && self->_attempt == attempt) launch(self->capture());
        };
        options.onError = [self, attempt](const QString& text) {
            if (!self || self->_attempt != attempt) return;
            self->_error = text;
            self->render();
        };
        _live = new HistoricalRoadMap(_api, std::move(options), _environment);
        _liveAttempt = _attempt;
        _mapSlot->layout()->addWidget(_live);
    } else if (!live && _live) {
        // The live map gives way to the image.
        _live->deleteLater();
        _live.clear();
    }
    _picture->setVisible(_image.has_value());
    // Decoded once; later calls find the pixmap in place and skip the work.
    if (_image && _picture->pixmap().isNull()) {
        QPixmap pixmap = QPixmap::fromImage(readBoundedImage(*_image, ImageBounds{}, "PNG"));
        // The device pixel ratio shrinks the display without resampling: 1800 by 510 pixels gets
        // 510 / 340 = 1.5 and is laid out as 1200 by 340, the height the live map had. The floor
        // of 1 keeps a lower image from being enlarged.
        const qreal ratio = pixmap.height() > 0 ? qreal(pixmap.height()) / kMapHeight : 1;
        pixmap.setDevicePixelRatio(std::max<qreal>(ratio, 1));
        _picture->setPixmap(pixmap);
    }
    _savingBar->setVisible(_saving);
    _storedNote->setVisible(_stored);
    _storedNote->setText(korvelan::tr("Imagen guardada con el viaje"));
    _errorLabel->setVisible(_error.has_value());
    if (_error) _errorLabel->setText(UiStrings::serverError(*_error));
    _retry->setVisible(_error.has_value());
    _retry->setLabel(korvelan::tr("Reintentar"));
    _download->setVisible(_image.has_value());
    _download->setLabel(korvelan::tr("Descargar imagen"));
}

}  // namespace korvelan::fleet
