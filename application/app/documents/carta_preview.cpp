/*
 * Shows a document one page image at a time and keeps or deletes the whole document in the
 * device's store. The constructor builds the widgets once; after that the coroutines change the
 * state fields and call refresh(), which copies those fields into the widgets. reload() gives each
 * page load a higher generation number, so an overtaken load can run to its end without touching
 * the view. save() and remove() exclude each other through _busy. Loading, saving and removing
 * build their paths from documentPath(), so a removal names the same files that a save wrote.
 */
#include "application/app/documents/carta_preview.h"

#include <QCoroSignal>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "application/api/api_path.h"
#include "application/api/korvelan_api.h"
#include "application/app/documents/document_widgets.h"
#include "application/app/trips/detail/trip_detail_widgets.h"
#include "application/components/line_icons.h"
#include "application/components/offline_client.h"
#include "application/components/shown_text.h"
#include "application/components/text_button.h"
#include "application/components/ui_theme.h"
#include "application/files/local_library.h"
#include "application/files/local_media.h"
#include "application/files/offline_pdf.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/async/launch.h"
#include "platform/ui/double_click_guard.h"
#include "platform/ui/navigator.h"

namespace korvelan {

namespace {

// For the document "/trips/7/deca/9" and page 2 this gives "/trips/7/deca/9/preview/2.png". Loads,
// saves and removals must agree on this text, so change it here and not in a caller.
QString pagePathOf(const QString& document, int page) {
    return document + QStringLiteral("/preview/") + QString::number(page) + QStringLiteral(".png");
}

// The page paths of a document; it may outlive the page, as the store's work does.
PdfPagePath pagePathsOf(const QString& document) {
    // The lambda holds its own copy of the path and no pointer to the page, so it stays usable
    // after the page is destroyed.
    return [document](int page) { return pagePathOf(document, page); };
}

// The button is made without a parent and gets one from the layout it is added to. It carries no
// text, so the caller has to give it a tool tip and an accessible name.
QToolButton* iconButton(const QIcon& icon, const QString& objectName) {
    auto* button = new QToolButton;
    button->setObjectName(objectName);
    button->setIcon(icon);
    button->setIconSize(QSize(24, 24));
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}  // namespace

// The widget pointers have no value until they are assigned here, and refresh() uses them
// unchecked, so the first reload() comes last. _store is initialised from _args, because args has
// been moved from by then; that works as long as _args is declared before _store in the class.
CartaPreviewPage::CartaPreviewPage(KorvelanApi& api, Navigator* navigator, CartaPreviewArgs args, QWidget* parent)
    : QWidget(parent),
      _api(api),
      _navigator(navigator),
      _args(std::move(args)),
      _store(_args.store ? *_args.store : LocalMedia::shared()) {
    theme::setUpPage(this, QStringLiteral("carta-preview-page"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    DocumentTitleBar titleBar = documentTitleBar(QStringLiteral("carta-preview"), [this] {
        // The test for the top route keeps a late click from popping another page that was opened
        // over this one.
        if (_navigator && _navigator->isOnTop(this)) _navigator->pop();
    });
    _title = titleBar.title;
    _saveButton = iconButton(offlineIcon(theme::kPrimary), QStringLiteral("carta-preview-save"));
    connect(_saveButton, &QToolButton::clicked, this, [this] { launch(save()); });
    _removeButton = iconButton(deleteIcon(), QStringLiteral("carta-preview-remove"));
    connect(_removeButton, &QToolButton::clicked, this, [this] { launch(remove()); });
    titleBar.row->addWidget(_saveButton);
    titleBar.row->addWidget(_removeButton);
    outer->addWidget(titleBar.bar);

    _progressLine =
        trip_detail::label(QString(), 14, QFont::Normal, theme::kInk, QStringLiteral("carta-preview-progress"));
    _progressLine->setContentsMargins(16, 0, 16, 6);
    outer->addWidget(_progressLine);

    // The view, the loading text and the failure column share one stretchable place in the layout;
    // refresh() keeps exactly one of them visible.
    _view = new PageImageView(QStringLiteral("carta-page-view"));
    outer->addWidget(_view, 1);
    _spinner =
        trip_detail::label(QString(), 14, QFont::Normal, theme::kInkMuted, QStringLiteral("carta-preview-loading"));
    _spinner->setAlignment(Qt::AlignCenter);
    outer->addWidget(_spinner, 1);
    _failure = new QWidget;
    auto* failureColumn = new QVBoxLayout(_failure);
    failureColumn->addStretch(1);
    _failureText = trip_detail::label(QString(), 15, QFont::Normal, theme::kInk, QStringLiteral("carta-preview-error"));
    _failureText->setAlignment(Qt::AlignCenter);
    failureColumn->addWidget(_failureText);
    TextButton* retry = trip_detail::textButton(QString(), QStringLiteral("carta-preview-retry"), [this] { reload(); });
    failureColumn->addWidget(retry, 0, Qt::AlignHCenter);
    failureColumn->addStretch(1);
    outer->addWidget(_failure, 1);

    auto* bottom = new QWidget;
    auto* row = new QHBoxLayout(bottom);
    row->setContentsMargins(16, 8, 16, 12);
    _previous = iconButton(pageTurnIcon(true, theme::kInk), QStringLiteral("carta-preview-previous"));
    // The lambda reads _page at the moment of the click, and setPage() refuses a number out of
    // range, so no check is needed here.
    connect(_previous, &QToolButton::clicked, this, [this] { setPage(_page - 1); });
    _next = iconButton(pageTurnIcon(false, theme::kInk), QStringLiteral("carta-preview-next"));
    connect(_next, &QToolButton::clicked, this, [this] { setPage(_page + 1); });
    markStepper(_previous);
    markStepper(_next);
    _pageLine = trip_detail::label(QString(), 15, QFont::DemiBold, theme::kInk, QStringLiteral("carta-preview-page"));
    _pageLine->setAlignment(Qt::AlignCenter);
    _pageLine->setTextInteractionFlags(Qt::NoTextInteraction);
    row->addWidget(_previous);
    row->addWidget(_pageLine, 1);
    row->addWidget(_next);
    outer->addWidget(bottom);
    _snack = new DocumentSnackBar(this);
    _snack->setObjectName(QStringLiteral("carta-preview-snack-bar"));

    TextButton* back = titleBar.back;
    // The texts that contain numbers are written by refresh(), so a change of language has to end
    // with a call to it.
    UiStrings::localized(this, [this, back, retry] {
        if (back) back->setLabel(korvelan::tr("Volver"));
        retry->setLabel(korvelan::tr("Reintentar"));
        _title->setText(korvelan::tr("Carta de porte · Vista previa"));
        _saveButton->setToolTip(korvelan::tr("Guardar sin conexión"));
        _saveButton->setAccessibleName(korvelan::tr("Guardar sin conexión"));
        _removeButton->setToolTip(korvelan::tr("Eliminar del dispositivo"));
        _removeButton->setAccessibleName(korvelan::tr("Eliminar del dispositivo"));
        _previous->setToolTip(korvelan::tr("Página anterior"));
        _previous->setAccessibleName(korvelan::tr("Página anterior"));
        _next->setToolTip(korvelan::tr("Página siguiente"));
        _next->setAccessibleName(korvelan::tr("Página siguiente"));
        refresh();
    });
    reload();
}

QString CartaPreviewPage::documentPath() const {
    return QStringLiteral("/trips/") + pathSegment(_args.tripId) + QStringLiteral("/deca/") +
           pathSegment(_args.documentId);
}
QString CartaPreviewPage::infoPath() const { return documentPath() + QStringLiteral("/preview-info"); }
QString CartaPreviewPage::pagePath(int page) const { return pagePathOf(documentPath(), page); }

void CartaPreviewPage::setPage(int page) {
    // Pages count from 1. On page 3 of 3, setPage(4) does nothing, which lets the buttons and keys
    // pass _page - 1 or _page + 1 unchecked. The current page is refused as well; reload() is the
    // way to ask for it again.
    if (page < 1 || page > _pageCount || page == _page) return;
    _page = page;
    reload();
}

// The generation is raised before the load starts, so a load still running finds its own number
// out of date when it ends. It is overtaken, not cancelled.
void CartaPreviewPage::reload() { launch(loadPage(_page, ++_generation)); }

// Reads the page count first and then the image of the page. Page and generation are passed by
// value because _page and _generation can move on while the load is suspended.
QCoro::Task<> CartaPreviewPage::loadPage(int page, int generation) {
    _loading = true;
    _pageError.reset();
    refresh();
    OfflineDocumentClient client = offlineDocumentClient(_api, _store);
    if (_args.timers) client.timers = _args.timers;
    std::optional<QImage> image;
    std::optional<QString> failure;
    try {
        QCoro::Task<int> counting = _scope(localPdfPageCount(client, documentPath(), infoPath()));
        const int count = co_await std::move(counting);
        // The count is shown before the image arrives, so "Página 1 de 5" and the next button are
        // right while the page is still loading. Until the first count comes, _pageCount is 1 and
        // the next button is off.
        if (count != _pageCount) {
            _pageCount = count;
            refresh();
        }
        // A page that does not decode is not kept: "Reintentar" asks the
        // service again instead of showing the same bytes.
        QCoro::Task<QImage> reading = _scope(localPageImage(client, pagePath(page), "PNG"));
        image = co_await std::move(reading);
    } catch (const LocalMediaMissing&) {
        // Handlers are tried in order, so this one has to stand before the general one for its own
        // text to be used.
        failure = korvelan::tr("Archivo no disponible en este dispositivo. Pide al remitente que lo envíe de nuevo.");
    } catch (const std::exception&) {
        failure = korvelan::tr("No se pudo abrir esta página.");
    }
    // Only the newest load is shown.
    if (generation == _generation) {
        // Going quickly from page 1 to 2 to 3 starts generations 1, 2 and 3. If generation 2 ends
        // last but one, it finds _generation at 3 and leaves _loading true, because the load of
        // page 3 is still running.
        _loading = false;
        if (image) {
            _view->setImage(std::move(*image));
            _shownPage = page;
        } else {
            // The old image is cleared too, so that a failed page never stands beside the picture
            // of the page before it.
            _view->setImage(QImage());
            _shownPage.reset();
            _pageError = failure;
        }
        refresh();
    }
    // Overtaken loads emit this as well, so a listener has to look at loadingPage() to learn
    // whether the newest load is over.
    emit loadEnded();
}

QCoro::Task<> CartaPreviewPage::awaitLoad() {
    // One signal is not enough, since it may come from an overtaken load; the loop waits until
    // _loading is really false. With no load running it returns at once.
    while (_loading) {
        auto ending = qCoro(this, &CartaPreviewPage::loadEnded);
        co_await std::move(ending);
    }
}

QCoro::Task<> CartaPreviewPage::save() {
    if (_busy) co_return;
    // The account is noted before the first wait, so the check further down can tell whether
    // another one signed in during the download.
    const QString scope = _api.localMediaScope();
    _busy = true;
    _progress = 0;
    refresh();
    OfflineDocumentClient client = offlineDocumentClient(_api, _store);
    if (_args.timers) client.timers = _args.timers;
    try {
        QCoro::Task<int> counting = _scope(localPdfPageCount(client, documentPath(), infoPath()));
        const int count = co_await std::move(counting);
        _pageCount = count;
        refresh();
        // The store's work may go on after the page is gone, so the callback holds a guarded
        // pointer and does nothing once that is empty.
        QPointer<CartaPreviewPage> self(this);
        PdfProgress onProgress = [self](int done, int) {
            if (!self) return;
            self->_progress = done;
            self->refresh();
            emit self->saveProgressed(done, self->_pageCount);
        };
        QCoro::Task<> saving =
            _scope(savePdfOffline(client, onProgress, documentPath(), pagePathsOf(documentPath()), count));
        co_await std::move(saving);
        // The throw lands in the handler below, so a change of account ends as a failed save and
        // no library entry is written.
        if (_api.localMediaScope() != scope) throw LocalMediaStateError("Session changed");
        // The entry is written after the files, so a save that breaks off halfway does not list
        // the document as kept.
        QCoro::Task<> recording = _scope(_store.updateLocalLibrary(
            scope, documentPath(), local_library::cartaEntry(_args.tripId, _args.documentId, count)));
        co_await std::move(recording);
        _snack->showText(korvelan::tr("Disponible sin conexión"));
    } catch (const std::exception&) {
        _snack->showText(korvelan::tr("No se pudo completar la descarga. Puedes reintentar."));
    }
    // The width and height of the snack bar follow its new text. A null event runs just the
    // placing part of resizeEvent().
    resizeEvent(nullptr);
    _busy = false;
    _progress.reset();
    refresh();
}

QCoro::Task<> CartaPreviewPage::remove() {
    if (_busy) co_return;
    QPointer<QDialog> question =
        documentQuestion(this, QStringLiteral("carta-remove-dialog"), korvelan::tr("Eliminar del dispositivo"),
                         QString(), korvelan::tr("Cancelar"), korvelan::tr("Eliminar"));
    if (_navigator) _navigator->pushOverlay(question);
    QCoro::Task<std::optional<bool>> asking = _scope(documentAnswer(question));
    const std::optional<bool> answer = co_await std::move(asking);
    // _busy is tested again because a save may have started while the question was open. Closing
    // the question without an answer counts as a no.
    if (!answer || !*answer || _busy) co_return;
    _busy = true;
    refresh();
    // A page load still under way could put its page back into the store after the deletion, so it
    // is waited for first.
    QCoro::Task<> waiting = _scope(awaitLoad());
    co_await std::move(waiting);
    try {
        OfflineDocumentClient client = offlineDocumentClient(_api, _store);
        QCoro::Task<> deleting =
            _scope(deletePdfOffline(client, documentPath(), pagePathsOf(documentPath()), _pageCount, infoPath()));
        co_await std::move(deleting);
        // Called without an entry, where save() passes one, this takes the document off the
        // library list. It follows the deletion, so a failed deletion leaves the document listed.
        QCoro::Task<> unlisting = _scope(_store.updateLocalLibrary(_api.localMediaScope(), documentPath()));
        co_await std::move(unlisting);
        // Route 0 means that the page is not on the navigator. When it is, the coroutine returns
        // with _busy still set, so no save or removal can start on a page that is leaving.
        if (_navigator && _navigator->routeOf(this) != 0) {
            _navigator->popTo(_navigator->routeOf(this));
            co_return;
        }
    } catch (const std::exception&) {
        _snack->showText(korvelan::tr("No se pudo completar la descarga. Puedes reintentar."));
        resizeEvent(nullptr);
    }
    _busy = false;
    refresh();
}

// Call this after changing any state field; nothing else updates these widgets from the state. It
// starts no work, so calling it twice does no harm.
void CartaPreviewPage::refresh() {
    _saveButton->setEnabled(!_busy);
    _removeButton->setEnabled(!_busy);
    _progressLine->setVisible(_progress.has_value());
    if (_progress) {
        _progressLine->setText(
            korvelan::tr("Guardando páginas: {0}/{1}", {QString::number(*_progress), QString::number(_pageCount)}));
    }
    _spinner->setText(korvelan::tr("Cargando…"));
    _spinner->setVisible(_loading);
    _failure->setVisible(!_loading && _pageError.has_value());
    if (_pageError) _failureText->setText(*_pageError);
    _view->setVisible(!_loading && !_pageError);
    _pageLine->setText(korvelan::tr("Página {0} de {1}", {QString::number(_page), QString::number(_pageCount)}));
    _previous->setEnabled(_page > 1);
    _next->setEnabled(_page < _pageCount);
}

void CartaPreviewPage::resizeEvent(QResizeEvent* event) {
    if (event) QWidget::resizeEvent(event);
    // The bar keeps 16 pixels free on each side and stays between 100 and 560 wide: a page 400
    // wide gives 368, one 800 wide gives 560, and one 100 wide gives 100 instead of 68.
    const int width = std::min(this->width() - 32, 560);
    _snack->setFixedWidth(std::max(width, 100));
    _snack->adjustSize();
    _snack->move((this->width() - _snack->width()) / 2, height() - _snack->height() - 16);
}

// The keys go through setPage() like the buttons, so they stop at the first and last page. Other
// keys go to the base class, which lets the parent have them.
void CartaPreviewPage::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Left || event->key() == Qt::Key_PageUp) setPage(_page - 1);
    else if (event->key() == Qt::Key_Right || event->key() == Qt::Key_PageDown) setPage(_page + 1);
    else QWidget::keyPressEvent(event);
}

// The returned pointer becomes null by itself once the page is destroyed, so a caller can keep it
// and test it later.
QPointer<QWidget> openCartaPreview(Navigator& navigator, KorvelanApi& api, CartaPreviewArgs args) {
    auto* page = new CartaPreviewPage(api, &navigator, std::move(args));
    navigator.push(page);
    return page;
}

}  // namespace korvelan
