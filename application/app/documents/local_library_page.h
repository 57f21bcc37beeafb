#pragma once
// The documents kept on this device for the signed-in account, listed from
// the account's library index: each opens without the service and can be
// removed with its stored files. And the page shown at start-up when the
// service cannot be reached, which leads into that list while a session is
// still held.
#include <QAbstractListModel>
#include <QCoroTask>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "application/app/chat/chat_attachments.h"
#include "application/core/json_value.h"
#include "platform/async/page_scope.h"

class QLabel;
class QListView;
class QStackedWidget;

namespace korvelan {

class KorvelanApi;
class Navigator;

// The rows of the list: the entries in index order, each with its shown
// title.
class LocalLibraryModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    void setEntries(std::vector<Json> entries);
    const std::vector<Json>& entries() const { return _entries; }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // "Carta de porte" in the UI language for a consignment note whatever it
    // stored, otherwise the entry's title, or "Documento".
    static QString shownTitle(const Json& entry);
    // The second line that tells consignment notes apart: the trip and the
    // document; empty for other entries. Given as Qt::ToolTipRole too.
    static QString shownDetail(const Json& entry);

private:
    std::vector<Json> _entries;
};

// Paints a row as a card with the offline icon, the title (over its detail,
// when it has one) and the delete button; a click on that button asks for removal, elsewhere for opening.
class LocalLibraryDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 60;
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    static QRect deleteButtonRect(const QRect& row);

signals:
    void openRequested(int row);
    void removeRequested(int row);
};

class LocalLibraryPage : public QWidget {
    Q_OBJECT
public:
    // The scope is the account of the client's token now, for the page's life.
    LocalLibraryPage(KorvelanApi& api, Navigator* navigator, ChatFileEnvironment environment = {},
                     QWidget* parent = nullptr);

    QCoro::Task<> open(Json entry);
    QCoro::Task<> remove(Json entry);

    const QString& scope() const { return _mediaScope; }
    bool reading() const { return _reading; }
    bool failed() const { return _failed; }
    LocalLibraryModel* model() const { return _model; }
    QListView* list() const { return _list; }

signals:
    // A read of the index ended, whatever its outcome.
    void readEnded();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QCoro::Task<> read();
    void refresh();

    KorvelanApi& _api;
    QPointer<Navigator> _navigator;
    ChatFileEnvironment _environment;
    QString _mediaScope;
    bool _reading = false;
    bool _failed = false;
    int _generation = 0;
    LocalLibraryModel* _model;
    QStackedWidget* _body;
    QLabel* _stateText;
    QWidget* _listPanel;
    QListView* _list;
    QLabel* _title;
    PageScope _scope;
};

// The start page without the service: the reason, "Reintentar" and, while a
// session is held, the way into the offline files. It keeps no state; the
// root builds it anew.
class OfflineStartupPage : public QWidget {
    Q_OBJECT
public:
    OfflineStartupPage(KorvelanApi& api, Navigator* navigator, const QString& reason, std::function<void()> retry,
                       ChatFileEnvironment environment = {}, QWidget* parent = nullptr);
};

}  // namespace korvelan
