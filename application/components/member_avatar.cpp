/*
 * Shows a member's photo cut to a circle, or the initial of the name when no image could be
 * decoded. Construction, new fields and announced photo changes lead to load(), which numbers each
 * attempt and starts the coroutine fetch(). A result is accepted only while its number, member and
 * account scope still match, so late downloads cannot replace newer state. Accepted bytes pass
 * through setPhoto(), which decodes them once, and paintEvent() keeps a scaled round copy until
 * the size or screen scale changes.
 */
#include "application/components/member_avatar.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "application/api/api_path.h"
#include "application/components/ui_theme.h"
#include "platform/async/launch.h"
#include "platform/ui/bounded_image.h"

namespace korvelan {

namespace {

// Photos are decoded with bounds: outside bytes must not make us allocate
// without limit, and an avatar never needs more than a modest image.
constexpr int kMaxSourceSide = 12000;
// Longest side kept in memory: a 4000 × 3000 photo is decoded to 512 × 384, while smaller photos
// keep their own size.
constexpr int kDecodedSide = 512;

// Returns a null image for empty, unreadable or out-of-bounds bytes, which callers take as "show
// the initial". The size is checked before read(), so an oversized picture is refused before its
// pixels are decoded.
QImage decodePhoto(const QByteArray& bytes) {
    if (bytes.isEmpty()) return {};
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const std::optional<QSize> size = boundedImageSize(
        reader, ImageBounds{{kMaxSourceSide, kMaxSourceSide}, qint64(kMaxSourceSide) * kMaxSourceSide});
    if (!size) return {};
    if (std::max(size->width(), size->height()) > kDecodedSide) {
        reader.setScaledSize(size->scaled(kDecodedSide, kDecodedSide, Qt::KeepAspectRatio));
    }
    QImage image = reader.read();
    if (image.isNull()) return {};
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

}  // namespace

// The value is stored before the signal goes out, so a listener that asks value() already gets the
// new one. Setting an equal value stays silent.
void MemberAvatarRevision::setValue(const QString& value) {
    if (value == _value) return;
    _value = value;
    emit changed(_value);
}

MemberAvatarRevision& MemberAvatar::revision() {
    // Never destroyed: avatars may still disconnect from it at exit.
    static auto* notifier = new MemberAvatarRevision();
    return *notifier;
}

// The cached download is forgotten before the announcement, because avatars react to the signal by
// fetching at once and would otherwise be handed the old photo.
void MemberAvatar::changed(MemberPhotoSource& client, const QString& memberId, const Clock& clock) {
    client.invalidateProfilePhoto(memberId);
    // The time makes every change a new value; two changes within one
    // microsecond still get two.
    static qint64 lastMicros = 0;
    const qint64 now = std::chrono::duration_cast<std::chrono::microseconds>(clock.now().time_since_epoch()).count();
    // Also keeps the number rising when the clock is set back: after 1000, a reading of 900 gives
    // 1001.
    lastMicros = std::max(now, lastMicros + 1);
    revision().setValue(client.currentMediaScope() + QLatin1Char('|') + memberId + QLatin1Char('|') +
                        QString::number(lastMicros));
}

// The bytes passed in are shown first, so there is something to see while the download runs.
// load(false) clears them again when the member is known to have no photo.
MemberAvatar::MemberAvatar(Fields fields, QWidget* parent) : QWidget(parent), _fields(std::move(fields)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
    applySize();
    _scope = currentScope();
    setPhoto(_fields.initialPhoto);
    connect(&revision(), &MemberAvatarRevision::changed, this, &MemberAvatar::onRevision);
    load(false);
}

MemberAvatar::~MemberAvatar() {
    // A pending download finds the counter moved on and is dropped.
    ++_loads;
}

QString MemberAvatar::currentScope() const { return _fields.api ? _fields.api->currentMediaScope() : QString(); }

// The first matching case decides. A new member, client or scope drops the photo at once, so
// nobody's picture stays under another name. A new version or photo flag forgets the cached copy
// and reloads, with the old photo left in place meanwhile unless the flag says there is none.
void MemberAvatar::setFields(Fields fields) {
    const Fields old = std::exchange(_fields, std::move(fields));
    if (old.radius != _fields.radius) applySize();
    if (old.fullName != _fields.fullName) update();

    const QString scope = currentScope();
    if (_fields.memberId != old.memberId || _fields.api != old.api || scope != _scope) {
        _scope = scope;
        setPhoto(std::nullopt);
        load(false);
        return;
    }
    if (_fields.photoVersion != old.photoVersion || _fields.hasProfilePhoto != old.hasProfilePhoto) {
        if (_fields.api) _fields.api->invalidateProfilePhoto(_fields.memberId);
        load(false);
        return;
    }
    if (_fields.initialPhoto != old.initialPhoto) {
        // Bytes handed over by the page win over a download still under way, whose result no
        // longer matches the counter.
        ++_loads;
        // A member known to have no photo keeps the initial, whatever bytes
        // the page still holds.
        setPhoto(_fields.hasProfilePhoto == false ? std::nullopt : _fields.initialPhoto);
        if (!_fields.initialPhoto) load(false);
    }
}

// An unset hasProfilePhoto counts as unknown and still loads; only an explicit false skips the
// download. `forced` overrides that false, since an announced change can be newer than the fields.
void MemberAvatar::load(bool forced) {
    if (_fields.hasProfilePhoto == false && !forced) {
        ++_loads;
        setPhoto(std::nullopt);
        return;
    }
    // Counted before the checks below, so a load that cannot start still cancels the one before
    // it.
    const quint64 load = ++_loads;
    if (_fields.memberId.isEmpty() || !_fields.api) return;
    launch(fetch(load, _fields.memberId, currentScope()));
}

// The scope is read afresh, so a result is also refused when the session changed during the
// download without setFields() being called.
bool MemberAvatar::isCurrent(quint64 load, const QString& memberId, const QString& scope) const {
    return _loads == load && _fields.memberId == memberId && currentScope() == scope;
}

// The arguments are taken by value and the client pointer is copied because the coroutine can
// outlive both the caller and the avatar. After the wait, `self` has to be tested before any
// member is touched.
QCoro::Task<> MemberAvatar::fetch(quint64 load, QString memberId, QString scope) {
    QPointer<MemberAvatar> self(this);
    MemberPhotoSource* api = _fields.api;
    std::exception_ptr failure;
    try {
        const QString path = QStringLiteral("/members/") + pathSegment(memberId) + QStringLiteral("/photo");
        QByteArray bytes = co_await api->getProtectedBytes(path);
        if (self && self->isCurrent(load, memberId, scope)) self->setPhoto(std::move(bytes));
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !self->isCurrent(load, memberId, scope)) co_return;
    // Only a photo the service says is gone or not ours is cleared; a
    // network failure keeps what is shown.
    const std::optional<int> status = api->failureStatus(failure);
    // A 404 brings back the initial, while a 500 or a failure without a status leaves the photo
    // alone.
    if (status == 401 || status == 403 || status == 404) self->setPhoto(std::nullopt);
}

void MemberAvatar::onRevision(const QString& value) {
    // The closing separator keeps ids apart: for scope "s" and member "7" the prefix "s|7|"
    // accepts "s|7|1000" but not "s|70|1000".
    const QString prefix = currentScope() + QLatin1Char('|') + _fields.memberId + QLatin1Char('|');
    if (value.startsWith(prefix)) load(true);
}

// Equal bytes return early, which spares a decode and a repaint. Bytes that cannot be decoded are
// still kept in _photo, with _image null, so the initial is painted.
void MemberAvatar::setPhoto(std::optional<QByteArray> bytes) {
    if (bytes == _photo) return;
    _photo = std::move(bytes);
    _image = _photo ? decodePhoto(*_photo) : QImage();
    // paintEvent() compares only the width of this copy, so without the reset a new photo of the
    // same size would never appear.
    _rendered = QPixmap();
    update();
}

// Surrounding spaces are ignored, so "  élan" gives "É". A blank name gives "M".
QString MemberAvatar::initialOf(const QString& fullName) {
    const QString name = fullName.trimmed();
    if (name.isEmpty()) return QStringLiteral("M");
    // The first user-perceived character, so that an accented or composed
    // letter stays whole.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, name);
    const qsizetype end = graphemes.toNextBoundary();
    return name.left(end > 0 ? end : 1).toUpper();
}

QString MemberAvatar::initial() const { return initialOf(_fields.fullName); }

void MemberAvatar::applySize() {
    // Rounded up so that the circle is not cut off: a radius of 20.3 gives a side of 41. A
    // negative radius counts as 0. sizeHint() repeats this formula and has to agree with it.
    const int side = static_cast<int>(std::ceil(2 * std::max<qreal>(0, _fields.radius)));
    setFixedSize(side, side);
    _rendered = QPixmap();
    update();
}

QSize MemberAvatar::sizeHint() const {
    const int side = static_cast<int>(std::ceil(2 * std::max<qreal>(0, _fields.radius)));
    return {side, side};
}

void MemberAvatar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const qreal diameter = 2 * _fields.radius;
    const QRectF circle(0, 0, diameter, diameter);
    if (diameter <= 0) return;

    if (!_image.isNull()) {
        const qreal dpr = devicePixelRatioF();
        // The copy is made in device pixels to stay sharp: radius 20 at scale 1.5 gives 60, and
        // moving to a screen of another scale makes it anew.
        const int side = static_cast<int>(std::ceil(diameter * dpr));
        if (_rendered.isNull() || _rendered.width() != side) {
            // The photo fills the circle, cropped to its centre.
            QImage round(side, side, QImage::Format_ARGB32_Premultiplied);
            round.fill(Qt::transparent);
            QPainter p(&round);
            p.setRenderHint(QPainter::Antialiasing);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            QPainterPath clip;
            clip.addEllipse(QRectF(0, 0, side, side));
            // Painted under the photo so that transparent parts of it show the avatar's blue.
            p.fillPath(clip, kBackground);
            p.setClipPath(clip);
            // The shorter side fills the circle and the longer one overhangs equally: 512 × 384
            // for a side of 60 becomes 80 × 60, drawn from x = -10.
            const QSizeF cover = QSizeF(_image.size()).scaled(QSizeF(side, side), Qt::KeepAspectRatioByExpanding);
            const QImage scaled =
                _image.scaled(cover.toSize().expandedTo(QSize(1, 1)), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            p.drawImage(QPointF((side - scaled.width()) / 2.0, (side - scaled.height()) / 2.0), scaled);
            p.end();
            _rendered = QPixmap::fromImage(round);
            // Makes the 60 device pixels of that example cover 40 logical ones, the diameter of
            // the circle.
            _rendered.setDevicePixelRatio(dpr);
        }
        painter.drawPixmap(circle.topLeft(), _rendered);
        return;
    }

    painter.setPen(Qt::NoPen);
    painter.setBrush(kBackground);
    painter.drawEllipse(circle);
    painter.setPen(theme::kOnAccent);
    painter.setFont(theme::font(0.75 * _fields.radius, QFont::DemiBold));
    painter.drawText(circle, Qt::AlignCenter, initial());
}

}  // namespace korvelan
