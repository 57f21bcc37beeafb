/*
 * Shows a chat attachment and manages its copy on the device, from the tile in the conversation to
 * the page that displays it. The tile reads the local copy when first shown; a click fetches the
 * file, pushes the page and reads the copy again once the page is closed. The page loads, keeps,
 * exports and deletes through the same store, under the media scope of the current session. A
 * registry shared by the whole process tells open pages that a message was deleted. After a wait,
 * counters, flags and the scope decide whether a result still counts.
 */
#include "application/app/chat/chat_attachments.h"

#include <QBuffer>
#include <QContextMenuEvent>
#include <QCoroFuture>
#include <QCoroSignal>
#include <QDialog>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>

#include "application/api/api_path.h"
#include "application/api/korvelan_api.h"
#include "application/api/korvelan_api_exception.h"
#include "application/components/floating_snack.h"
#include "application/components/foreground_poller.h"
#include "application/components/line_icons.h"
#include "application/components/offline_client.h"
#include "application/components/page_image_view.h"
#include "application/components/page_waits.h"
#include "application/components/progress_ring.h"
#include "application/components/pushed_page.h"
#include "application/components/shown_text.h"
#include "application/components/text_button.h"
#include "application/components/ui_theme.h"
#include "application/files/file_download.h"
#include "application/files/local_library.h"
#include "application/files/local_media.h"
#include "application/files/offline_pdf.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/async/bind_coroutine.h"
#include "platform/async/launch.h"
#include "platform/time/clock.h"
#include "platform/ui/bounded_image.h"
#include "platform/ui/dialog_answer.h"
#include "platform/ui/double_click_guard.h"
#include "platform/ui/lifecycle.h"
#include "platform/ui/navigator.h"
#include "platform/ui/outside_line.h"
#include "platform/ui/plain_text_default.h"
#include "platform/ui/wrap_anywhere_label.h"

namespace korvelan {

namespace chat_attachment {

QString id(const Json& attachment) { return qText(readId(attachment, "id")); }

// Gives nothing when the name is missing or not text, and shownName() then puts a general word in
// its place.
std::optional<QString> filename(const Json& attachment) {
    const Json* name = jsonMember(attachment, "filename");
    if (!name || !name->is_string()) return std::nullopt;
    return qText(name->get<std::string>());
}

bool isPdf(const Json& attachment) { return readText(attachment, "content_type") == "application/pdf"; }

bool isImage(const Json& attachment) { return readText(attachment, "content_type").starts_with("image/"); }

std::optional<int> pages(const Json& attachment) { return local_library::pages(attachment); }

// For showing and deleting, the count is forced into 1 to kMaxPdfPages: a missing count or 0 gives
// 1. saveOffline() uses the unclamped pages() instead, so that a document that is too long is
// refused and not cut short.
int pageBound(const Json& attachment) { return std::clamp(pages(attachment).value_or(1), 1, kMaxPdfPages); }

// The path is the request's address and, together with the scope, the key of the stored copy.
// Another spelling would no longer find the copies already kept.
QString filePath(const QString& id) {
    return QStringLiteral("/chat/attachments/") + pathSegment(id) + QStringLiteral("/file");
}
QString pagePath(const QString& id, int page) {
    return QStringLiteral("/chat/attachments/") + pathSegment(id) + QStringLiteral("/pages/") + QString::number(page);
}
QString statePath(const QString& id) {
    return QStringLiteral("/chat/attachments/") + pathSegment(id) + QStringLiteral("/state");
}
QString downloadedPath(const QString& id) {
    return QStringLiteral("/chat/attachments/") + pathSegment(id) + QStringLiteral("/downloaded");
}

}  // namespace chat_attachment

namespace {

namespace ca = chat_attachment;

constexpr int kLongPressMs = 600;

// A null store stands for the one shared by the process; a caller can pass its own.
LocalMedia& storeOf(LocalMedia* store) { return store ? *store : LocalMedia::shared(); }

QString unavailableText() {
    return korvelan::tr("Archivo no disponible en este dispositivo. Pide al remitente que lo envíe de nuevo.");
}

// A copy gone from this device and an attachment gone from the service read
// the same to the user.
bool isUnavailable(const std::exception& error) {
    if (dynamic_cast<const LocalMediaMissing*>(&error)) return true;
    const auto* api = dynamic_cast<const KorvelanApiException*>(&error);
    // Only 410 counts as gone. A 404 or another status is reported as an ordinary failure.
    return api && api->statusCode() == 410;
}

QString failureText(const std::exception& error) {
    return isUnavailable(error) ? unavailableText() : shownFailure(error);
}

// Bidirectional controls would show the name in another order than it has.
QString shownName(const Json& attachment) {
    return withoutBidiControls(ca::filename(attachment).value_or(korvelan::tr("Adjunto")));
}

// The page paths of an attachment; they may outlive the page, as the store's
// work does.
PdfPagePath pagePathsOf(const QString& id) {
    return [id](int page) { return ca::pagePath(id, page); };
}

// The attachment's file is kept only when it is as long as its record says.
OfflineDocumentClient offlineClient(KorvelanApi& api, LocalMedia& store, TimerSource* timers, const Json& attachment) {
    OfflineDocumentClient client = offlineDocumentClient(api, store);
    if (timers) client.timers = timers;
    return withWholeFile(std::move(client), ca::filePath(ca::id(attachment)), recordedFileSize(attachment));
}

// Pictures are decoded off the interface thread: even at an eighth of its
// size, a 10 MB photo's decoding takes several frames. Two threads, so that a
// conversation's pictures come in together without taking the cores of the
// map engine's workers. Never destroyed, so a decoding running at exit ends
// on a living pool.
QThreadPool& thumbnailPool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool();
        p->setMaxThreadCount(2);
        p->setObjectName(QStringLiteral("chat-thumbnails"));
        return p;
    }();
    return *pool;
}

// Decodes at full size, turned as the picture's orientation data asks. A null image means either
// that the announced size was refused, in which case nothing is decoded, or that the decoding
// failed.
QImage decodeImage(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    if (!boundedImageSize(reader)) return {};
    return reader.read();
}

// `outside`: the label shows outside text (a file's name from another member).
QLabel* textLabel(qreal pixelSize, QFont::Weight weight, const QColor& colour, const QString& objectName,
                  bool outside = false) {
    QLabel* label = nullptr;
    if (outside) {
        auto* wrapping = new WrapAnywhereLabel;
        wrapping->passPresses();
        label = wrapping;
    } else {
        label = new QLabel;
    }
    label->setObjectName(objectName);
    label->setFont(theme::font(pixelSize, weight));
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

QToolButton* iconButton(const QIcon& icon, const QString& objectName) {
    auto* button = new QToolButton;
    button->setObjectName(objectName);
    button->setIcon(icon);
    button->setIconSize(QSize(24, 24));
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// These buttons show only an icon, so the tooltip and the accessible name are their only words.
// Both are set together to keep them the same.
void setHint(QToolButton* button, const QString& text) {
    button->setToolTip(text);
    button->setAccessibleName(text);
}

// The confirmation of a deletion from the device: 2 for "Eliminar", 1 for
// "Cancelar", 0 when closed otherwise.
QDialog* deletionQuestion(QWidget* parent) {
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("chat-file-delete-dialog"));
    // The dialog deletes itself once it is answered, which is why the caller holds it in a
    // QPointer.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(korvelan::tr("Eliminar del dispositivo"));
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(20, 18, 20, 14);
    column->setSpacing(12);
    QLabel* heading = textLabel(18, QFont::DemiBold, theme::kInk, QStringLiteral("chat-file-delete-dialog-title"));
    heading->setText(korvelan::tr("Eliminar del dispositivo"));
    column->addWidget(heading);
    QLabel* body = textLabel(14, QFont::Normal, theme::kInk, QStringLiteral("chat-file-delete-dialog-text"));
    body->setText(
        korvelan::tr("Se eliminará la copia de Korvelan de este dispositivo. El mensaje y las copias de otros "
                     "destinatarios no se eliminarán. Las copias exportadas se gestionan por separado."));
    body->setMinimumWidth(380);
    column->addWidget(body);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton;
    cancel->setObjectName(QStringLiteral("chat-file-delete-dialog-no"));
    setShownText(cancel, korvelan::tr("Cancelar"));
    auto* confirm = new QPushButton;
    confirm->setObjectName(QStringLiteral("chat-file-delete-dialog-yes"));
    setShownText(confirm, korvelan::tr("Eliminar"));
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    column->addLayout(buttons);
    // Enter confirms, as in every question: the default button, focused first
    // (a focused button is the default one while it holds the focus).
    confirm->setDefault(true);
    confirm->setFocus();
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->done(1); });
    QObject::connect(confirm, &QPushButton::clicked, dialog, [dialog] { dialog->done(2); });
    return dialog;
}

}  // namespace

// Keeps the keys twice: in a list for their age and in an index for quick lookup. Past kMaxKeys
// the oldest key is dropped from both. A key already known changes nothing and sends no signal, so
// repeated erasures do not wake the pages again.
void DeletedChatFiles::add(const QString& key) {
    if (_index.contains(key)) return;
    _keys.append(key);
    _index.insert(key);
    while (_keys.size() > kMaxKeys) _index.remove(_keys.takeFirst());
    // The signal names no key, so each listener looks up its own. It goes out after both
    // containers are up to date.
    emit changed();
}

DeletedChatFiles& deletedChatFiles() {
    static DeletedChatFiles registry;
    return registry;
}

// The scope is part of the key, so a deletion recorded under one scope does not touch the same
// attachment id under another.
QString deletedChatFileKey(const KorvelanApi& client, const QString& id) {
    return LocalMedia::mediaKey(client.localMediaScope(), ca::filePath(id));
}

// Erases the file, the page images of a PDF and the library entry. The scope is taken once at the
// start, so a session change during the waits does not turn the later deletions to another scope.
// An exception goes to the caller with the key already registered; calling again repeats the
// deletions.
QCoro::Task<> eraseDeletedChatFile(KorvelanApi& client, Json attachment, LocalMedia* store) {
    LocalMedia& media = storeOf(store);
    const QString scope = client.localMediaScope();
    const QString id = ca::id(attachment);
    const QString file = ca::filePath(id);
    // Registered before the first wait, so open pages stop showing the file at once and a load
    // that ends later finds the key and refuses its result.
    deletedChatFiles().add(LocalMedia::mediaKey(scope, file));
    co_await media.deleteLocalMedia(scope, file);
    if (ca::isPdf(attachment)) {
        const int count = ca::pageBound(attachment);
        // A PDF with three pages takes four deletions: the file and pages 1 to 3. With no recorded
        // count only page 1 is tried.
        for (int page = 1; page <= count; ++page) co_await media.deleteLocalMedia(scope, ca::pagePath(id, page));
    }
    // Without an entry, the update takes the file off the library's list.
    co_await media.updateLocalLibrary(scope, file);
}

// Asks first and gives false unless the answer is 2. In contrast to eraseDeletedChatFile, nothing
// goes into the registry: the message still exists and its file may be fetched again. After the
// question neither the context nor the navigator is used, so both may be gone by then.
QCoro::Task<bool> deleteChatAttachmentLocally(QWidget* context, Navigator* navigator, KorvelanApi& client,
                                              Json attachment, std::function<QCoro::Task<>()> pending,
                                              LocalMedia* store) {
    QPointer<QDialog> dialog = deletionQuestion(context);
    QPointer<Navigator> routes(navigator);
    if (routes) routes->pushOverlay(dialog);
    dialog->open();
    // The wait begins before control returns to the event loop, so an answer cannot slip past it.
    QCoro::Task<int> answering = dialogFinished(dialog);
    if (co_await std::move(answering) != 2) co_return false;
    // A load still running could store the file again after the deletion, so it is waited for
    // first.
    if (pending) {
        try {
            co_await pending();
        } catch (const std::exception&) {
            // The copy goes whatever the pending load came to.
        }
    }
    LocalMedia& media = storeOf(store);
    // Taken only after the question and the wait, so the deletion goes to the session that is
    // current by then.
    const QString scope = client.localMediaScope();
    const QString id = ca::id(attachment);
    co_await media.deleteLocalMedia(scope, ca::filePath(id));
    co_await media.updateLocalLibrary(scope, ca::filePath(id));
    if (ca::isPdf(attachment)) {
        const int count = ca::pageBound(attachment);
        for (int page = 1; page <= count; ++page) co_await media.deleteLocalMedia(scope, ca::pagePath(id, page));
    }
    co_return true;
}

// Makes a picture of exactly the target size by decoding it small, scaling it until it just covers
// the target and cutting the middle out. A JPEG of 4000 by 3000 for a target of 480 by 320 has
// scale 0.12, hence one eighth. It is decoded at 500 by 375, scaled to 480 by 360 and loses 20
// rows at the top and 20 at the bottom. An empty target, a refused size or a failed decoding gives
// a null image.
QImage chatThumbnail(const QByteArray& bytes, QSize target) {
    if (target.isEmpty()) return {};
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const std::optional<QSize> announced = boundedImageSize(reader);
    if (!announced) return {};
    QSize full = *announced;
    // The announced size is that of the stored pixels, while the target is meant for the turned
    // picture: a photo stored as 4000 by 3000 with a quarter turn is shown as 3000 by 4000. The
    // flag is also part of the 270 degree turn and of the mirrored quarter turns.
    if (reader.transformation() & QImageIOHandler::TransformationRotate90) full.transpose();
    // The larger of the two ratios makes both sides cover the target. The limit of 1 means the
    // decoder is not asked to enlarge.
    const double scale =
        std::min(1.0, std::max(double(target.width()) / full.width(), double(target.height()) / full.height()));
    QSize decoded;
    if (reader.format() == "jpeg") {
        // The JPEG decoder scales by eighths inside its transform, nearly for
        // free; any other size costs a second, smooth pass over its output.
        // So ask for the smallest eighth that still covers the target and
        // finish with one scale of that small picture.
        const int eighths = std::clamp(int(std::ceil(scale * 8)), 1, 8);
        decoded = QSize(int(std::ceil(full.width() * eighths / 8.0)), int(std::ceil(full.height() * eighths / 8.0)));
        if (decoded.width() < target.width() || decoded.height() < target.height()) decoded = full;
    } else {
        // The smallest size that still covers the target, decoded at once.
        decoded = QSize(std::max(target.width(), int(std::ceil(full.width() * scale))),
                        std::max(target.height(), int(std::ceil(full.height() * scale))));
    }
    // Turned back, because the reader scales the stored pixels first and applies the orientation
    // afterwards.
    if (reader.transformation() & QImageIOHandler::TransformationRotate90) decoded.transpose();
    reader.setScaledSize(decoded);
    QImage image = reader.read();
    if (image.isNull()) return {};
    // Expanding keeps the proportions and lets one side stick out over the target. A JPEG smaller
    // than the target is enlarged here.
    const QImage covering = image.scaled(target, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    // Half of the surplus goes on each side. A covering picture of 500 by 400 for a target of 500
    // by 200 is cut from row 100.
    return covering.copy((covering.width() - target.width()) / 2, (covering.height() - target.height()) / 2,
                         target.width(), target.height());
}

QCoro::Task<QImage> chatThumbnailOffThread(QByteArray bytes, QSize target) {
    // The worker leaves the picture in a slot of its own, which the caller
    // takes over; the future's copies keep nothing.
    auto slot = std::make_shared<QImage>();
    {
        // GCC 12 destroys temporaries of a co_await expression twice: the
        // future is a named local.
        QFuture<void> future =
            QtConcurrent::run(&thumbnailPool(), [bytes, target, slot] { *slot = chatThumbnail(bytes, target); });
        // The slot is read only after this wait, when the worker has finished writing it. The
        // worker shares ownership, so it can also end normally when nobody is waiting any more.
        co_await future;
    }
    co_return std::move(*slot);
}

// ---------------------------------------------------------------------------

ChatAttachmentView::ChatAttachmentView(KorvelanApi& api, Navigator* navigator, Json attachment,
                                       std::function<void()> onLongPress, ChatFileEnvironment environment,
                                       QWidget* parent)
    : QAbstractButton(parent),
      _api(api),
      _navigator(navigator),
      _attachment(std::move(attachment)),
      _onLongPress(std::move(onLongPress)),
      _environment(environment),
      _store(storeOf(environment.store)),
      _lifecycle(environment.lifecycle ? *environment.lifecycle : Lifecycle::instance()) {
    setObjectName(QStringLiteral("chat-attachment"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    _picture = new QLabel;
    _picture->setObjectName(QStringLiteral("chat-attachment-thumbnail"));
    _picture->setFixedSize(kThumbnailWidth, kThumbnailHeight);
    stack->addWidget(_picture);
    _row = new QWidget;
    auto* row = new QHBoxLayout(_row);
    row->setContentsMargins(10, 8, 10, 8);
    row->setSpacing(10);
    _kindIcon = new QLabel;
    row->addWidget(_kindIcon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    _name = textLabel(14, QFont::DemiBold, theme::kInk, QStringLiteral("chat-attachment-name"), true);
    _state = textLabel(12, QFont::Normal, theme::kInkMuted, QStringLiteral("chat-attachment-state"));
    texts->addWidget(_name);
    texts->addWidget(_state);
    row->addLayout(texts, 1);
    _statusIcon = new QLabel;
    _statusIcon->setObjectName(QStringLiteral("chat-attachment-status"));
    row->addWidget(_statusIcon, 0, Qt::AlignVCenter);
    _busyRing = new ProgressRing;
    _busyRing->setObjectName(QStringLiteral("chat-attachment-busy"));
    _busyRing->setFixedSize(22, 22);
    row->addWidget(_busyRing, 0, Qt::AlignVCenter);
    stack->addWidget(_row);
    // The children let the mouse through, so the button itself gets the presses and the whole tile
    // reacts as one.
    for (QLabel* label : {_picture, _kindIcon, _name, _state, _statusIcon}) {
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    _row->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (!_busy) launch(open());
    });
    // Copies may have changed while the program was in the background, so the tile reads again on
    // return. The callback holds this object, so the destructor has to take the observer out.
    _observer = _lifecycle.addObserver([this](LifecycleState state) {
        if (state == LifecycleState::Resumed) launch(restore());
    });
    // Nothing else in the constructor sets the texts and the visibility of the parts.
    UiStrings::localized(this, [this] { refresh(); });
}

ChatAttachmentView::~ChatAttachmentView() { _lifecycle.removeObserver(_observer); }

QSize ChatAttachmentView::sizeHint() const {
    // Asks whether the picture would show inside this widget. Plain visibility would be false as
    // long as the tile itself is not on screen, and the hint would be that of the row.
    if (_picture->isVisibleTo(this)) return {kThumbnailWidth, kThumbnailHeight};
    // The name and the state wrap within the row's width.
    return {kRowWidth, std::max(52, layout()->heightForWidth(kRowWidth))};
}

void ChatAttachmentView::showEvent(QShowEvent* event) {
    QAbstractButton::showEvent(event);
    // A show event comes each time the tile reappears, and only the first one reads the store.
    // Later reads come from open() and from the return to the foreground.
    if (_shownOnce) return;
    _shownOnce = true;
    launch(restore());
}

// Reads what the device holds and shows it, without asking the service for the file. Several
// restores may overlap, so results are gathered in locals and taken over together at the end.
QCoro::Task<> ChatAttachmentView::restore() {
    // With two restores running, the first holds 1 and the second 2. If the first ends last, its 1
    // no longer matches and its result is dropped.
    const int generation = ++_restoreGeneration;
    const QString scope = _api.localMediaScope();
    const QString path = ca::filePath(ca::id(_attachment));
    try {
        QCoro::Task<std::optional<QByteArray>> reading = _scope(_store.readLocalMedia(scope, path));
        std::optional<QByteArray> bytes = co_await std::move(reading);
        bool missing = false;
        // No bytes can mean never fetched or fetched and since removed. Only the second shows the
        // line about a deleted file; the first offers the download.
        if (!bytes) {
            QCoro::Task<bool> asking = _scope(_store.wasLocalMediaDownloaded(scope, path));
            missing = co_await std::move(asking);
        }
        QImage thumbnail;
        if (bytes && ca::isImage(_attachment)) {
            // The picture is decoded in device pixels and marked with their ratio. At a ratio of 2
            // it has twice the pixels each way and still fills the same space.
            const qreal ratio = devicePixelRatioF();
            QCoro::Task<QImage> decoding =
                _scope(chatThumbnailOffThread(*bytes, QSize(kThumbnailWidth, kThumbnailHeight) * ratio));
            thumbnail = co_await std::move(decoding);
            thumbnail.setDevicePixelRatio(ratio);
        }
        // A later restore (the copy deleted meanwhile) has the last word.
        if (generation == _restoreGeneration) {
            _missing = missing;
            _thumbnail = std::move(thumbnail);
            _bytes = std::move(bytes);
            refresh();
        }
    } catch (const std::exception&) {
        // What the device holds is shown again at the next restore.
    }
    // Sent after a failure and after an outdated result too, so it tells only that a restore has
    // ended.
    emit restored();
}

// Fetches the file before the page is made, so a failure leaves the user in the conversation with
// a message. The tile stays busy until the page has been closed, which keeps a second click from
// opening a second page.
QCoro::Task<> ChatAttachmentView::open() {
    if (_busy) co_return;
    _busy = true;
    refresh();
    const QString path = ca::filePath(ca::id(_attachment));
    try {
        QCoro::Task<QByteArray> fetching =
            _scope(localDocument(offlineClient(_api, _store, _environment.timers, _attachment), path));
        QByteArray bytes = co_await std::move(fetching);
        _bytes = std::move(bytes);
        auto* page = new ChatFilePage(_api, _navigator, _attachment, _environment);
        QCoro::Task<> showing = _scope(pushUntilClosed(_navigator, page));
        co_await std::move(showing);
        // The page may have kept, replaced or deleted the copy, so the tile looks again.
        QCoro::Task<> restoring = _scope(restore());
        co_await std::move(restoring);
    } catch (const std::exception& error) {
        showFloatingSnack(this, isUnavailable(error) ? unavailableText()
                                                     : korvelan::tr("No se pudo guardar. {0}", {shownFailure(error)}));
    }
    _busy = false;
    refresh();
}

// Derives the look of the tile from _thumbnail, _bytes, _missing and _busy, so code that changes
// one of them has to call this afterwards. The picture takes the whole tile once a thumbnail
// exists. An image not yet fetched, or one that did not decode, shows the row with its name.
void ChatAttachmentView::refresh() {
    const bool thumbnail = ca::isImage(_attachment) && !_thumbnail.isNull();
    _picture->setVisible(thumbnail);
    _row->setVisible(!thumbnail);
    if (thumbnail) _picture->setPixmap(QPixmap::fromImage(_thumbnail));
    _kindIcon->setPixmap((ca::isImage(_attachment) ? photoIcon() : pdfFileIcon()).pixmap(28, 28));
    // Cut now: the name's row is hidden while a picture shows.
    _name->setText(WrapAnywhereLabel::capped(shownName(_attachment)));
    _state->setText(korvelan::tr("Archivo eliminado del dispositivo"));
    _state->setVisible(_missing);
    // The order matters: a missing copy comes first, then a copy at hand, then the offer to
    // download.
    const QIcon status = _missing ? brokenImageIcon() : _bytes ? openFullIcon() : fileDownloadIcon();
    _statusIcon->setPixmap(status.pixmap(22, 22));
    _statusIcon->setVisible(!_busy);
    _busyRing->setVisible(_busy);
    setEnabled(!_busy);
    setAccessibleName(WrapAnywhereLabel::capped(shownName(_attachment)));
    // Switching between picture and row, or a name of another length, changes the size hint.
    updateGeometry();
    update();
}

void ChatAttachmentView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Moved in by half a pixel, so that a line one pixel wide falls on whole pixels and does not
    // blur over two.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (_row->isVisible()) {
        painter.setPen(QPen(theme::kCardBorder, 1));
        painter.setBrush(theme::kSurface);
        painter.drawRoundedRect(box, 10, 10);
    }
    if (hasFocus()) {
        painter.setPen(QPen(theme::kPrimary, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), 10, 10);
    }
}

// A right click opens the same actions as a long press. The event is accepted even when there are
// none, so it does not go on to the parent.
void ChatAttachmentView::contextMenuEvent(QContextMenuEvent* event) {
    if (_onLongPress && !_busy) _onLongPress();
    event->accept();
}

void ChatAttachmentView::mousePressEvent(QMouseEvent* event) {
    _longPressed = false;
    if (event->button() == Qt::LeftButton && _onLongPress) {
        auto* timer = new QTimer;
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, [this] {
            // Nothing happens when the pointer has left the tile or the tile has become busy in
            // the meantime.
            if (_busy || !isDown()) return;
            // Set before the callback, which may run for a while: a release arriving during it
            // must already find the flag.
            _longPressed = true;
            _onLongPress();
        });
        timer->start(kLongPressMs);
        _holdTimer.reset(timer);
    }
    QAbstractButton::mousePressEvent(event);
}

void ChatAttachmentView::mouseReleaseEvent(QMouseEvent* event) {
    // Stops the count, so a short press cannot turn into a long one after the release.
    _holdTimer.reset();
    // A long press is not also a click.
    if (_longPressed) {
        // The base class would emit clicked here and open the file. As it is passed over, the
        // pressed look has to be taken back by hand.
        setDown(false);
        _longPressed = false;
        event->accept();
        return;
    }
    QAbstractButton::mouseReleaseEvent(event);
}

// ---------------------------------------------------------------------------

ChatFilePage::ChatFilePage(KorvelanApi& api, Navigator* navigator, Json attachment, ChatFileEnvironment environment,
                           QWidget* parent)
    : QWidget(parent),
      _api(api),
      _navigator(navigator),
      _attachment(std::move(attachment)),
      _key(deletedChatFileKey(api, ca::id(_attachment))),
      _environment(environment),
      _store(storeOf(environment.store)) {
    // The view, the spinner, the failure and the deletion notice below share the middle of the
    // page. refresh() shows exactly one of them at a time, so a new state needs its own condition
    // there and a matching one in the others.
    theme::setUpPage(this, QStringLiteral("chat-file-page"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("chat-file-title-bar"));
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(12, 8, 16, 8);
    auto* back = new TextButton;
    back->setObjectName(QStringLiteral("chat-file-back"));
    connect(back, &QPushButton::clicked, this, [this] { closePushedPage(this, _navigator); });
    barRow->addWidget(back);
    _title = textLabel(18, QFont::Bold, theme::kInk, QStringLiteral("chat-file-title"));
    _title->setWordWrap(false);
    _title->setMinimumWidth(0);
    // The width of the text is ignored, so a long file name cannot push the buttons off the bar or
    // widen the page.
    _title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    barRow->addWidget(_title, 1);
    _actions = new QWidget;
    auto* actionRow = new QHBoxLayout(_actions);
    actionRow->setContentsMargins(0, 0, 0, 0);
    _saveButton = iconButton(offlineIcon(), QStringLiteral("chat-file-save"));
    connect(_saveButton, &QToolButton::clicked, this, [this] { launch(saveOffline()); });
    _removeButton = iconButton(deleteIcon(), QStringLiteral("chat-file-remove"));
    connect(_removeButton, &QToolButton::clicked, this, [this] { launch(deleteFromDevice()); });
    _downloadButton = iconButton(fileDownloadIcon(), QStringLiteral("chat-file-download"));
    connect(_downloadButton, &QToolButton::clicked, this, [this] { launch(download()); });
    _downloadSpinner = new QLabel;
    _downloadSpinner->setObjectName(QStringLiteral("chat-file-download-busy"));
    auto* ring = new ProgressRing(_downloadSpinner);
    ring->setGeometry(0, 0, 28, 28);
    _downloadSpinner->setFixedSize(28, 28);
    actionRow->addWidget(_saveButton);
    actionRow->addWidget(_removeButton);
    actionRow->addWidget(_downloadButton);
    actionRow->addWidget(_downloadSpinner);
    barRow->addWidget(_actions);
    outer->addWidget(bar);

    _progressLine = textLabel(14, QFont::Normal, theme::kInk, QStringLiteral("chat-file-progress"));
    _progressLine->setContentsMargins(16, 0, 16, 6);
    outer->addWidget(_progressLine);

    _view = new PageImageView(QStringLiteral("chat-file-view"));
    outer->addWidget(_view, 1);
    _spinner = new QLabel;
    _spinner->setObjectName(QStringLiteral("chat-file-loading"));
    auto* spinnerRing = new ProgressRing;
    spinnerRing->setFixedSize(40, 40);
    auto* spinnerBox = new QVBoxLayout(_spinner);
    spinnerBox->addWidget(spinnerRing, 0, Qt::AlignCenter);
    outer->addWidget(_spinner, 1);
    _failure = new QWidget;
    _failure->setObjectName(QStringLiteral("chat-file-failure"));
    auto* failureColumn = new QVBoxLayout(_failure);
    failureColumn->setContentsMargins(24, 0, 24, 0);
    failureColumn->addStretch(1);
    _failureText = textLabel(15, QFont::Normal, theme::kInk, QStringLiteral("chat-file-error"));
    _failureText->setAlignment(Qt::AlignCenter);
    failureColumn->addWidget(_failureText);
    auto* retry = new TextButton;
    retry->setObjectName(QStringLiteral("chat-file-retry"));
    connect(retry, &QPushButton::clicked, this, [this] { reload(); });
    failureColumn->addWidget(retry, 0, Qt::AlignHCenter);
    failureColumn->addStretch(1);
    outer->addWidget(_failure, 1);
    _deletedText = textLabel(17, QFont::DemiBold, theme::kInkMuted, QStringLiteral("chat-file-deleted"));
    _deletedText->setAlignment(Qt::AlignCenter);
    outer->addWidget(_deletedText, 1);

    _pager = new QWidget;
    auto* row = new QHBoxLayout(_pager);
    row->setContentsMargins(16, 8, 16, 12);
    _previous = iconButton(pageTurnIcon(true), QStringLiteral("chat-file-previous"));
    connect(_previous, &QToolButton::clicked, this, [this] { setPage(_page - 1); });
    _next = iconButton(pageTurnIcon(false), QStringLiteral("chat-file-next"));
    connect(_next, &QToolButton::clicked, this, [this] { setPage(_page + 1); });
    markStepper(_previous);
    markStepper(_next);
    _pageLine = textLabel(15, QFont::DemiBold, theme::kInk, QStringLiteral("chat-file-page-line"));
    _pageLine->setAlignment(Qt::AlignCenter);
    row->addWidget(_previous);
    row->addWidget(_pageLine, 1);
    row->addWidget(_next);
    outer->addWidget(_pager);

    UiStrings::localized(this, [this, back, retry] {
        back->setLabel(korvelan::tr("Volver"));
        retry->setLabel(korvelan::tr("Reintentar"));
        setHint(_saveButton, korvelan::tr("Guardar sin conexión"));
        setHint(_removeButton, korvelan::tr("Eliminar del dispositivo"));
        setHint(_downloadButton, korvelan::tr("Descargar archivo"));
        setHint(_previous, korvelan::tr("Página anterior"));
        setHint(_next, korvelan::tr("Página siguiente"));
        refresh();
    });

    // The message may have been deleted before the page was opened. The page then shows only the
    // notice and starts neither a load nor a check. There is no wait between the lookup and the
    // connection, so a deletion cannot fall between them.
    _deleted = deletedChatFiles().contains(_key);
    connect(&deletedChatFiles(), &DeletedChatFiles::changed, this, [this] { deletionChanged(); });
    if (_deleted) {
        refresh();
        return;
    }
    // The condition holds back a check while one is running and after a deletion.
    // checkMessageDeletion() tests the same flags itself, since it is also launched directly
    // below.
    _poller = std::make_unique<ForegroundPoller>(
        std::chrono::seconds(kCheckSeconds), [this] { return !_checking && !_deleted; },
        [this] { launch(checkMessageDeletion()); }, [this] { launch(checkMessageDeletion()); },
        _environment.lifecycle ? *_environment.lifecycle : Lifecycle::instance(),
        _environment.timers ? *_environment.timers : systemTimers());
    reload();
    // The first check goes out at once, beside the load, so a deleted message does not wait for
    // the first tick.
    launch(checkMessageDeletion());
    _poller->start();
}

ChatFilePage::~ChatFilePage() = default;

int ChatFilePage::pageCount() const { return ca::pageBound(_attachment); }

// Pages outside 1 to pageCount() and the current page are ignored, so buttons and keys can ask for
// _page - 1 or _page + 1 without looking at the limits.
void ChatFilePage::setPage(int page) {
    if (_deleted || page < 1 || page > pageCount() || page == _page) return;
    _page = page;
    reload();
}

void ChatFilePage::reload() {
    if (_deleted) return;
    // Each load gets a new number. When the user turns from page 2 to page 3 before page 2 has
    // come, the late result of page 2 no longer matches and is not shown.
    launch(load(_page, ++_generation));
}

// Fetches the file, then obtains the image: for a PDF the image stored under its page path, for a
// picture the file itself. Results and failures are collected in locals and reach the page only at
// the end. An outdated load still finishes its work on the store.
QCoro::Task<> ChatFilePage::load(int page, int generation) {
    _loading = true;
    _loadError.reset();
    refresh();
    const QString scope = _api.localMediaScope();
    const QString id = ca::id(_attachment);
    const OfflineDocumentClient client = offlineClient(_api, _store, _environment.timers, _attachment);
    std::optional<QImage> image;
    std::optional<QString> failure;
    try {
        if (!ca::isPdf(_attachment)) {
            // A picture that does not decode is refused before it is kept,
            // and one kept earlier is removed, as a document's pages are.
            QCoro::Task<QImage> checking = _scope(localPageImage(client, ca::filePath(id)));
            co_await std::move(checking);
        }
        QCoro::Task<QByteArray> fetching = _scope(localDocument(client, ca::filePath(id)));
        QByteArray bytes = co_await std::move(fetching);
        // The message can be deleted during the fetch. The registry is asked too, because it
        // learns of a deletion before any file goes.
        if (_deleted || deletedChatFiles().contains(_key)) throw LocalMediaMissing();
        // What was fetched under the earlier session must not be shown or listed under a new one.
        if (_api.localMediaScope() != scope) throw LocalMediaStateError("Session changed");
        if (ca::isPdf(_attachment)) {
            QCoro::Task<QImage> paging = _scope(localPageImage(client, ca::pagePath(id, page)));
            image = co_await std::move(paging);
        } else {
            // A picture is complete with its one file, so showing it is enough to list it in the
            // library. A PDF is listed only by saveOffline(), which fetches all its pages.
            QCoro::Task<> recording =
                _scope(_store.updateLocalLibrary(scope, ca::filePath(id), local_library::chatEntry(_attachment)));
            co_await std::move(recording);
            // A deletion that arrived while the entry was being written would leave the library
            // listing a file that is gone, so the entry is taken out again.
            if (_deleted) {
                QCoro::Task<> unlisting = _scope(_store.updateLocalLibrary(scope, ca::filePath(id)));
                co_await std::move(unlisting);
                throw LocalMediaMissing();
            }
            // Launched on its own, so the picture does not wait for the service's answer.
            launch(acknowledgeLocalMedia(client, ca::downloadedPath(id), scope));
        }
        if (!image) {
            QImage decoded = decodeImage(bytes);
            if (decoded.isNull()) throw LocalMediaFormatError("Invalid image");
            image = std::move(decoded);
        }
    } catch (const std::exception& error) {
        failure = isUnavailable(error) ? unavailableText() : korvelan::tr("No se pudo mostrar el archivo.");
    }
    // Only the newest load is shown.
    if (generation == _generation) {
        // Only the newest load clears the flag, so loading() stays true until no current load is
        // left. The wait in deleteFromDevice() relies on that.
        _loading = false;
        // After a failure the empty image clears the page shown before.
        _view->setImage(image ? std::move(*image) : QImage());
        _loadError = failure;
        refresh();
    }
    // Sent by outdated loads as well, so a listener has to look at loading() again.
    emit loadEnded();
}

// Asks the service whether the message still exists and erases the local copies when it does not.
// One check runs at a time, and none starts after a deletion.
QCoro::Task<> ChatFilePage::checkMessageDeletion() {
    if (_checking || _deleted) co_return;
    _checking = true;
    const QString scope = _api.localMediaScope();
    try {
        QCoro::Task<Json> asking = _scope(_api.get(ca::statePath(ca::id(_attachment))));
        const Json state = co_await std::move(asking);
        // The answer belongs to the session that asked. After a change of session the erasure
        // would use the new scope, so the answer is dropped.
        if (_api.localMediaScope() == scope && readBool(state, "deleted")) {
            // The erasure first registers the key, which brings deletionChanged() on this page
            // before any file is removed. The page therefore shows the notice even if the erasure
            // fails later.
            QCoro::Task<> erasing = _scope(eraseDeletedChatFile(_api, _attachment, &_store));
            co_await std::move(erasing);
        }
    } catch (const std::exception&) {
        // Silent: the next check comes in three seconds.
    }
    _checking = false;
}

void ChatFilePage::deletionChanged() {
    if (_deleted || !deletedChatFiles().contains(_key)) return;
    // The poller is stopped and not destroyed, because this can run inside a check that the poller
    // itself started.
    if (_poller) _poller->dispose();
    // Not taken back anywhere on this page: a page once marked deleted stays so until it is
    // closed.
    _deleted = true;
    refresh();
}

QCoro::Task<> ChatFilePage::download() {
    if (_busy) co_return;
    _busy = true;
    refresh();
    const QString scope = _api.localMediaScope();
    try {
        QCoro::Task<QByteArray> fetching = _scope(localDocument(
            offlineClient(_api, _store, _environment.timers, _attachment), ca::filePath(ca::id(_attachment))));
        QByteArray bytes = co_await std::move(fetching);
        // Checked before the dialog opens, so that a file deleted or left behind by a session
        // change is not exported.
        if (_deleted || _api.localMediaScope() != scope) throw LocalMediaMissing();
        QCoro::Task<std::optional<QString>> saving =
            _scope(saveDownload(std::move(bytes), korvelan::tr("Guardar archivo"), shownName(_attachment)));
        // An empty result is not treated as a failure: no message appears and the page becomes
        // usable again.
        co_await std::move(saving);
    } catch (const std::exception& error) {
        showFloatingSnack(this, korvelan::tr("No se pudo guardar. {0}", {failureText(error)}));
    }
    _busy = false;
    refresh();
}

// Keeps the whole PDF for use without a connection: all its pages first, then the library entry,
// then the word to the service. The entry comes after the pages, so a save that breaks off does
// not list the document.
QCoro::Task<> ChatFilePage::saveOffline() {
    if (_busy || _deleted) co_return;
    const QString scope = _api.localMediaScope();
    _busy = true;
    // A value here makes the progress line appear, starting at 0. It is cleared at the end whether
    // the save worked or not.
    _progress = 0;
    refresh();
    const QString id = ca::id(_attachment);
    try {
        // The store's work may go on after the page is closed, and the progress callback then
        // finds a null pointer and does nothing.
        QPointer<ChatFilePage> self(this);
        PdfProgress onProgress = [self](int done, int) {
            if (!self) return;
            self->_progress = done;
            self->refresh();
        };
        // Above 100 pages the save refuses before any download.
        const int count = ca::pages(_attachment).value_or(1);
        QCoro::Task<> saving = _scope(savePdfOffline(offlineClient(_api, _store, _environment.timers, _attachment),
                                                     onProgress, ca::filePath(id), pagePathsOf(id), count));
        co_await std::move(saving);
        // The save can take long, so both the session and the deletion are checked again before
        // anything is listed.
        if (_api.localMediaScope() != scope) throw LocalMediaStateError("Session changed");
        if (_deleted) throw LocalMediaMissing();
        QCoro::Task<> recording =
            _scope(_store.updateLocalLibrary(scope, ca::filePath(id), local_library::chatEntry(_attachment)));
        co_await std::move(recording);
        // As in load(), a deletion during the write takes the new entry out again.
        if (_deleted) {
            QCoro::Task<> unlisting = _scope(_store.updateLocalLibrary(scope, ca::filePath(id)));
            co_await std::move(unlisting);
            throw LocalMediaMissing();
        }
        launch(acknowledgeLocalMedia(offlineClient(_api, _store, _environment.timers, _attachment),
                                     ca::downloadedPath(id), scope));
        showFloatingSnack(this, korvelan::tr("Disponible sin conexión"));
    } catch (const std::exception&) {
        showFloatingSnack(this, korvelan::tr("No se pudo completar la descarga. Puedes reintentar."));
    }
    _busy = false;
    _progress.reset();
    refresh();
}

QCoro::Task<> ChatFilePage::deleteFromDevice() {
    if (_busy || _deleted) co_return;
    _busy = true;
    refresh();
    // The running load goes first, so that it cannot store the file again.
    std::function<QCoro::Task<>()> pending = bindCoroutine(
        [](QPointer<ChatFilePage> page) -> QCoro::Task<> {
            // A loop, because loadEnded also comes from outdated loads. The page is tested on each
            // round, as it may be closed during the wait.
            while (page && page->loading()) {
                auto ending = qCoro(page.data(), &ChatFilePage::loadEnded);
                co_await std::move(ending);
            }
        },
        QPointer<ChatFilePage>(this));
    try {
        QCoro::Task<bool> deleting =
            _scope(deleteChatAttachmentLocally(this, _navigator, _api, _attachment, pending, &_store));
        const bool done = co_await std::move(deleting);
        // The page goes with whatever the confirmation left above it.
        if (done && _navigator && _navigator->routeOf(this) != 0) {
            _navigator->popTo(_navigator->routeOf(this));
            // The busy state is left on, as the page is on its way out and must not accept another
            // action.
            co_return;
        }
        if (done) {
            // Without a route to pop, the page removes itself. The deletion is deferred because
            // this coroutine still runs in one of its methods.
            deleteLater();
            co_return;
        }
    } catch (const std::exception& error) {
        showFloatingSnack(this, korvelan::tr("No se pudo guardar. {0}", {failureText(error)}));
    }
    _busy = false;
    refresh();
}

// Derives every visible part from _deleted, _busy, _loading, _loadError, _progress and _page, so
// each change to one of them has to be followed by a call to this.
void ChatFilePage::refresh() {
    const bool pdf = ca::isPdf(_attachment);
    _title->setText(_deleted ? korvelan::tr("Mensaje eliminado") : outsideLine(_title->font(), shownName(_attachment)));
    _deletedText->setText(korvelan::tr("Mensaje eliminado"));
    _deletedText->setVisible(_deleted);
    _actions->setVisible(!_deleted);
    // Saving for offline use is offered for PDFs only; a picture is kept and listed as soon as it
    // has been shown.
    _saveButton->setVisible(pdf);
    for (QToolButton* button : {_saveButton, _removeButton, _downloadButton}) button->setEnabled(!_busy);
    _downloadButton->setVisible(!_busy);
    _downloadSpinner->setVisible(_busy);
    _progressLine->setVisible(!_deleted && _progress.has_value());
    if (_progress) {
        // The total is the recorded page count, the same one that saveOffline() passes on, not the
        // clamped one of the pager.
        _progressLine->setText(
            korvelan::tr("Guardando páginas: {0}/{1}",
                         {QString::number(*_progress), QString::number(ca::pages(_attachment).value_or(1))}));
    }
    _spinner->setVisible(!_deleted && _loading);
    _failure->setVisible(!_deleted && !_loading && _loadError.has_value());
    if (_loadError) _failureText->setText(*_loadError);
    _view->setVisible(!_deleted && !_loading && !_loadError);
    // The pager stays while a page is loading or has failed, so the user can move on without
    // waiting.
    _pager->setVisible(!_deleted && pdf);
    _pageLine->setText(korvelan::tr("Página {0} de {1}", {QString::number(_page), QString::number(pageCount())}));
    _previous->setEnabled(_page > 1);
    _next->setEnabled(_page < pageCount());
}

// Turns the page with the arrow and page keys. At the first or last page setPage() ignores the
// step, and the key is still used up here and not handed on.
void ChatFilePage::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Left || event->key() == Qt::Key_PageUp) setPage(_page - 1);
    else if (event->key() == Qt::Key_Right || event->key() == Qt::Key_PageDown) setPage(_page + 1);
    else QWidget::keyPressEvent(event);
}

}  // namespace korvelan
