#pragma once
// CartaPreviewPage: one issued consignment note page by page, as the page
// images the service renders from its PDF. Every file goes through the
// account's offline store (fetched once, then read from the device); a save
// keeps the whole document with its library entry, a removal deletes it
// from the device for good.
#include <QCoroTask>
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <optional>

#include "application/components/page_image_view.h"
#include "platform/async/page_scope.h"
#include "platform/time/clock.h"

class QLabel;
class QToolButton;

namespace korvelan {

class DocumentSnackBar;
class KorvelanApi;
class LocalMedia;
class Navigator;
class TextButton;

struct CartaPreviewArgs {
    QString tripId;
    QString documentId;
    LocalMedia* store = nullptr;    // the program's store when none
    TimerSource* timers = nullptr;  // waits before retrying a throttled download
};

using CartaPageView = PageImageView;

class CartaPreviewPage : public QWidget {
    Q_OBJECT
public:
    CartaPreviewPage(KorvelanApi& api, Navigator* navigator, CartaPreviewArgs args, QWidget* parent = nullptr);

    QString documentPath() const;
    QString infoPath() const;
    QString pagePath(int page) const;

    int page() const { return _page; }
    int pageCount() const { return _pageCount; }
    void setPage(int page);
    // Loads the page shown again ("Reintentar").
    void reload();
    QCoro::Task<> save();
    QCoro::Task<> remove();

    bool busy() const { return _busy; }
    std::optional<int> progress() const { return _progress; }
    // The load of the page shown is running.
    bool loadingPage() const { return _loading; }
    // The page the view shows now, when its load succeeded.
    std::optional<int> shownPage() const { return _shownPage; }
    // The text shown in place of a page that could not be loaded.
    const std::optional<QString>& pageError() const { return _pageError; }
    CartaPageView* view() const { return _view; }
    DocumentSnackBar* snackBar() const { return _snack; }

signals:
    // A page load ended, whatever its outcome.
    void loadEnded();
    // A save kept another page.
    void saveProgressed(int done, int total);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QCoro::Task<> loadPage(int page, int generation);
    QCoro::Task<> awaitLoad();
    void refresh();

    KorvelanApi& _api;
    QPointer<Navigator> _navigator;
    CartaPreviewArgs _args;
    LocalMedia& _store;
    int _page = 1;
    int _pageCount = 1;
    std::optional<int> _progress;
    bool _busy = false;
    bool _loading = false;
    int _generation = 0;
    std::optional<int> _shownPage;
    std::optional<QString> _pageError;
    QLabel* _title;
    QToolButton* _saveButton;
    QToolButton* _removeButton;
    QLabel* _progressLine;
    CartaPageView* _view;
    QLabel* _spinner;
    QWidget* _failure;
    QLabel* _failureText;
    QToolButton* _previous;
    QToolButton* _next;
    QLabel* _pageLine;
    DocumentSnackBar* _snack;
    PageScope _scope;
};

// Pushes the page on `navigator` and gives it (the navigator owns it).
QPointer<QWidget> openCartaPreview(Navigator& navigator, KorvelanApi& api, CartaPreviewArgs args);

}  // namespace korvelan
