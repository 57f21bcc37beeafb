#pragma once
// A chat message's attachment (a PDF or a picture): its view inside the
// message bubble, the page that shows it, and the bookkeeping of attachments
// deleted on the service. Every file goes through the account's offline
// store: fetched once, then read from the device; a copy deleted here is never
// fetched again.
#include <QAbstractButton>
#include <QByteArray>
#include <QCoroTask>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "application/core/json_value.h"
#include "platform/async/page_scope.h"

class QLabel;
class QToolButton;

namespace korvelan {

class ForegroundPoller;
class KorvelanApi;
class Lifecycle;
class LocalMedia;
class Navigator;
class PageImageView;
class TextButton;
class TimerSource;

// The readers of an attachment record (the `attachment` of a chat message).
namespace chat_attachment {

QString id(const Json& attachment);
std::optional<QString> filename(const Json& attachment);
bool isPdf(const Json& attachment);
bool isImage(const Json& attachment);
// The page count as given: 1 when missing, none when not a number.
std::optional<int> pages(const Json& attachment);
// How many pages the device shows, keeps and deletes: the count clamped to
// 1..100, so that whatever is viewed is also erased again.
int pageBound(const Json& attachment);

QString filePath(const QString& id);
QString pagePath(const QString& id, int page);
QString statePath(const QString& id);
QString downloadedPath(const QString& id);

}  // namespace chat_attachment

// The keys of attachments deleted on the service that this run has seen, in
// the order they came, at most 2000 (the oldest goes). Kept in memory only.
class DeletedChatFiles : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxKeys = 2000;

    const QStringList& keys() const { return _keys; }
    bool contains(const QString& key) const { return _index.contains(key); }
    void add(const QString& key);

signals:
    void changed();

private:
    QStringList _keys;
    QSet<QString> _index;
};

// The one registry of the program.
DeletedChatFiles& deletedChatFiles();

// The registry key of attachment `id` in the client's current account.
QString deletedChatFileKey(const KorvelanApi& client, const QString& id);

// Where attachment work keeps files and how it schedules and hears the
// application's lifecycle; the program's own when left empty.
struct ChatFileEnvironment {
    LocalMedia* store = nullptr;
    TimerSource* timers = nullptr;
    Lifecycle* lifecycle = nullptr;
};

// Records the attachment as deleted on the service, then deletes its file,
// its page images and its library entry from the device. Failures reach the
// caller.
QCoro::Task<> eraseDeletedChatFile(KorvelanApi& client, Json attachment, LocalMedia* store = nullptr);

// Asks the user, then deletes the device's copy of the attachment with its
// page images and library entry: true when deleted, false when declined.
// `pending` (optional) is waited for first, its failure ignored.
QCoro::Task<bool> deleteChatAttachmentLocally(QWidget* context, Navigator* navigator, KorvelanApi& client,
                                              Json attachment, std::function<QCoro::Task<>()> pending = {},
                                              LocalMedia* store = nullptr);

// A picture decoded straight at about the size that covers `target` (never
// the full picture first), then cropped to it; null when undecodable.
QImage chatThumbnail(const QByteArray& bytes, QSize target);
// The same on a worker thread, for the interface thread to await.
QCoro::Task<QImage> chatThumbnailOffThread(QByteArray bytes, QSize target);

// The attachment inside a message: a thumbnail of a picture kept on the
// device, else a row with the file's name and its state. A click opens it,
// a long press (or the context menu) runs `onLongPress`.
class ChatAttachmentView : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kThumbnailWidth = 220;
    static constexpr int kThumbnailHeight = 160;
    static constexpr int kRowWidth = 260;

    ChatAttachmentView(KorvelanApi& api, Navigator* navigator, Json attachment, std::function<void()> onLongPress = {},
                       ChatFileEnvironment environment = {}, QWidget* parent = nullptr);
    ~ChatAttachmentView() override;

    // Reads the device's copy again (first show, resume, after the page).
    QCoro::Task<> restore();
    QCoro::Task<> open();

    bool busy() const { return _busy; }
    bool missing() const { return _missing; }
    bool hasLocalCopy() const { return _bytes.has_value(); }
    const QImage& thumbnail() const { return _thumbnail; }
    QSize sizeHint() const override;
    // Its size is fixed by what it shows, not by the room it is given.
    bool hasHeightForWidth() const override { return false; }

signals:
    // A restore ended, whatever it found.
    void restored();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void refresh();

    KorvelanApi& _api;
    QPointer<Navigator> _navigator;
    Json _attachment;
    std::function<void()> _onLongPress;
    ChatFileEnvironment _environment;
    LocalMedia& _store;
    Lifecycle& _lifecycle;
    int _observer = 0;
    bool _shownOnce = false;
    int _restoreGeneration = 0;
    bool _busy = false;
    bool _missing = false;
    bool _longPressed = false;
    std::optional<QByteArray> _bytes;
    QImage _thumbnail;
    std::unique_ptr<QObject> _holdTimer;
    QLabel* _picture;
    QWidget* _row;
    QLabel* _kindIcon;
    QLabel* _name;
    QLabel* _state;
    QLabel* _statusIcon;
    QWidget* _busyRing;
    PageScope _scope;
};

// The attachment's page: the picture, or the PDF page by page as the
// service renders it, with download, offline saving and deletion from the
// device. It turns to "Mensaje eliminado" for good once the attachment is
// deleted on the service, which it checks every 3 seconds in the foreground.
class ChatFilePage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCheckSeconds = 3;

    ChatFilePage(KorvelanApi& api, Navigator* navigator, Json attachment, ChatFileEnvironment environment = {},
                 QWidget* parent = nullptr);
    ~ChatFilePage() override;

    const Json& attachment() const { return _attachment; }
    bool deleted() const { return _deleted; }
    bool busy() const { return _busy; }
    int page() const { return _page; }
    int pageCount() const;
    std::optional<int> progress() const { return _progress; }
    bool loading() const { return _loading; }
    const std::optional<QString>& loadError() const { return _loadError; }
    PageImageView* view() const { return _view; }

    void setPage(int page);
    void reload();
    QCoro::Task<> checkMessageDeletion();
    QCoro::Task<> download();
    QCoro::Task<> saveOffline();
    QCoro::Task<> deleteFromDevice();

signals:
    void loadEnded();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QCoro::Task<> load(int page, int generation);
    void deletionChanged();
    void refresh();

    KorvelanApi& _api;
    QPointer<Navigator> _navigator;
    Json _attachment;
    QString _key;
    ChatFileEnvironment _environment;
    LocalMedia& _store;
    bool _checking = false;
    bool _deleted = false;
    int _page = 1;
    bool _busy = false;
    std::optional<int> _progress;
    bool _loading = false;
    int _generation = 0;
    std::optional<QString> _loadError;
    std::unique_ptr<ForegroundPoller> _poller;
    QLabel* _title;
    QWidget* _actions;
    QToolButton* _saveButton;
    QToolButton* _removeButton;
    QToolButton* _downloadButton;
    QLabel* _downloadSpinner;
    QLabel* _progressLine;
    PageImageView* _view;
    QLabel* _spinner;
    QWidget* _failure;
    QLabel* _failureText;
    QWidget* _pager;
    QToolButton* _previous;
    QToolButton* _next;
    QLabel* _pageLine;
    QLabel* _deletedText;
    PageScope _scope;
};

}  // namespace korvelan
