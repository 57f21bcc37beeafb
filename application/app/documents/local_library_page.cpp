/*
 * Lists the copies kept on this device, opens or removes them, and provides the startup page that
 * leads there when the service cannot be used. read() loads the entries into the model and
 * refresh() picks the pane to show: progress, a message or the list. The delegate paints the rows
 * and turns clicks into row signals, which the page answers by starting open() or remove() with
 * its own copy of the entry. The media scope is taken once, when the page is built; open() and
 * remove() do nothing when the client has since moved to another scope. Both finish with a new
 * read(), except where open() fails or the user does not confirm a removal.
 */
#include "application/app/documents/local_library_page.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "application/api/korvelan_api.h"
#include "application/app/documents/carta_preview.h"
#include "application/app/documents/document_widgets.h"
#include "application/components/floating_snack.h"
#include "application/components/form_layout.h"
#include "application/components/line_icons.h"
#include "application/components/offline_client.h"
#include "application/components/page_waits.h"
#include "application/components/progress_ring.h"
#include "application/components/shown_text.h"
#include "application/components/text_button.h"
#include "application/components/ui_theme.h"
#include "application/files/file_download.h"
#include "application/files/local_library.h"
#include "application/files/local_media.h"
#include "application/files/offline_pdf.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/async/launch.h"
#include "platform/ui/navigator.h"

namespace korvelan {

namespace {

namespace ll = local_library;

// An environment without a store of its own falls back to the shared one. Reading, opening and
// removing all go through this choice, so they work on the same store.
LocalMedia& storeOf(const ChatFileEnvironment& environment) {
    return environment.store ? *environment.store : LocalMedia::shared();
}

// Removal keeps to the pages a device ever holds, so that a malformed count
// cannot run it on for ever.
int boundedPages(int pages) { return std::clamp(pages, 1, kMaxPdfPages); }

QLabel* centredText(const QString& objectName) {
    auto* label = new QLabel;
    label->setObjectName(objectName);
    label->setFont(theme::font(15));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setContentsMargins(24, 24, 24, 24);
    return label;
}

}  // namespace

// The reset makes views drop their current index and every row number they held, so a row
// remembered from before must be checked against rowCount() again.
void LocalLibraryModel::setEntries(std::vector<Json> entries) {
    beginResetModel();
    _entries = std::move(entries);
    endResetModel();
}

// A valid parent means a view is asking for the children of a row. The list is flat, so the answer
// is 0.
int LocalLibraryModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(_entries.size());
}

QVariant LocalLibraryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Json& entry = _entries[static_cast<std::size_t>(index.row())];
    if (role == Qt::DisplayRole) return shownTitle(entry);
    // The delegate also reads this role for the second line of a row, so changing the tooltip
    // changes what is painted.
    if (role == Qt::ToolTipRole) return shownDetail(entry);
    if (role == Qt::AccessibleTextRole) {
        const QString detail = shownDetail(entry);
        return detail.isEmpty() ? shownTitle(entry) : shownTitle(entry) + QStringLiteral(" · ") + detail;
    }
    return {};
}

// Empty for other kinds, and for a carta with neither id; the delegate then centres the title
// alone. Trip 7 with document 12 gives "Viaje 7 · 12". One id is enough for the line to appear,
// with the missing one left blank.
QString LocalLibraryModel::shownDetail(const Json& entry) {
    if (ll::kind(entry) != ll::kCarta) return {};
    const std::optional<QString> trip = ll::tripId(entry);
    const std::optional<QString> document = ll::documentId(entry);
    if (!trip && !document) return {};
    return korvelan::tr("Viaje {0}", {trip.value_or(QString())}) + QStringLiteral(" · ") + document.value_or(QString());
}

// A carta gets the translated name whatever title its entry stores. Other kinds show their stored
// title, and the translated "Documento" when there is none.
QString LocalLibraryModel::shownTitle(const Json& entry) {
    if (ll::kind(entry) == ll::kCarta) return korvelan::tr("Carta de porte");
    return ll::title(entry).value_or(korvelan::tr("Documento"));
}

// Painting and hit testing both use this rectangle, so the bin that is drawn is also the area that
// reacts. In a row from x = 0 that is 400 wide, right() is 399, so the button starts at 351 and
// covers 40 pixels, leaving 9 free at the edge.
QRect LocalLibraryDelegate::deleteButtonRect(const QRect& row) {
    return QRect(row.right() - 48, row.top() + (row.height() - 40) / 2, 40, 40);
}

QSize LocalLibraryDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return {option.rect.width(), kRowHeight};
}

void LocalLibraryDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The half pixels let a one-pixel outline fall on whole pixels instead of blurring over two.
    // The vertical inset also makes the gap between neighbouring cards, as the rows themselves
    // touch.
    const QRectF card = QRectF(option.rect).adjusted(0.5, 4.5, -0.5, -4.5);
    const bool focused = option.state & QStyle::State_HasFocus;
    const bool hovered = option.state & QStyle::State_MouseOver;
    painter->setPen(QPen(focused ? theme::kPrimary : theme::kCardBorder, focused ? 2 : 1));
    painter->setBrush(hovered ? theme::kHoverFill : theme::kSurface);
    painter->drawRoundedRect(card, 12, 12);
    // Icons are drawn once per size and colour by QIcon's own cache.
    static const QIcon offline = offlineIcon();
    static const QIcon bin = deleteIcon();
    const int middle = option.rect.center().y();
    offline.paint(painter, QRect(option.rect.left() + 16, middle - 12, 24, 24));
    const QRect bin_ = deleteButtonRect(option.rect);
    bin.paint(painter, bin_.adjusted(8, 8, -8, -8));
    painter->setFont(theme::font(15, QFont::DemiBold));
    painter->setPen(theme::kInk);
    // Text starts 52 pixels in, after the icon, and stops 8 before the bin. In the row of 400 the
    // bin starts at 351, so the width is 351 - 60 = 291 and the text ends at 343.
    const QRect text(option.rect.left() + 52, option.rect.top(), bin_.left() - option.rect.left() - 60,
                     option.rect.height());
    const QString title = index.data(Qt::DisplayRole).toString();
    const QString detail = index.data(Qt::ToolTipRole).toString();
    if (detail.isEmpty()) {
        painter->drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                          painter->fontMetrics().elidedText(title, Qt::ElideMiddle, text.width()));
    } else {
        // With a detail, the title sits at the bottom of the upper half and the detail at the top
        // of the lower half, 2 pixels further down, so the pair stays together around the middle.
        // Eliding in the middle keeps the end of a long name, where a file extension would be.
        const int half = text.height() / 2;
        painter->drawText(text.adjusted(0, 0, 0, -half), Qt::AlignBottom | Qt::AlignLeft,
                          painter->fontMetrics().elidedText(title, Qt::ElideMiddle, text.width()));
        painter->setFont(theme::font(12));
        painter->setPen(theme::kInkMuted);
        painter->drawText(text.adjusted(0, half + 2, 0, 0), Qt::AlignTop | Qt::AlignLeft,
                          painter->fontMetrics().elidedText(detail, Qt::ElideMiddle, text.width()));
    }
    painter->restore();
}

// Acts on the release of the left button inside the row and leaves other events to the view. The
// bin is tested first because it lies within the row; a click anywhere else opens the entry. Only
// the row number is sent, and the page checks its range before using it.
bool LocalLibraryDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                       const QModelIndex& index) {
    if (event->type() != QEvent::MouseButtonRelease) return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton || !option.rect.contains(mouse->position().toPoint())) return false;
    if (deleteButtonRect(option.rect).contains(mouse->position().toPoint())) emit removeRequested(index.row());
    else emit openRequested(index.row());
    return true;
}

LocalLibraryPage::LocalLibraryPage(KorvelanApi& api, Navigator* navigator, ChatFileEnvironment environment,
                                   QWidget* parent)
    : QWidget(parent),
      _api(api),
      _navigator(navigator),
      _environment(environment),
      _mediaScope(api.localMediaScope()),
      _model(new LocalLibraryModel(this)) {
    theme::setUpPage(this, QStringLiteral("local-library-page"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    DocumentTitleBar titleBar = documentTitleBar(QStringLiteral("local-library"), [this] {
        // Pops only while this page is on top, so that a late click cannot close a page opened
        // above it.
        if (_navigator && _navigator->isOnTop(this)) _navigator->pop();
    });
    _title = titleBar.title;
    outer->addWidget(titleBar.bar);

    _body = new QStackedWidget;
    auto* progress = new QWidget;
    auto* progressBox = new QVBoxLayout(progress);
    auto* ring = new ProgressRing;
    ring->setObjectName(QStringLiteral("local-library-progress"));
    ring->setFixedSize(40, 40);
    progressBox->addWidget(ring, 0, Qt::AlignCenter);
    // Must stay the first page added to the stack: refresh() selects it by index 0, while the
    // other two are selected by pointer.
    _body->addWidget(progress);
    _stateText = centredText(QStringLiteral("local-library-state"));
    _body->addWidget(_stateText);
    _listPanel = new QWidget;
    auto* listColumn = new QVBoxLayout(_listPanel);
    listColumn->setContentsMargins(16, 4, 16, 8);
    listColumn->setSpacing(6);
    auto* note = new QLabel;
    note->setObjectName(QStringLiteral("local-library-note"));
    note->setFont(theme::font(13));
    note->setWordWrap(true);
    listColumn->addWidget(note);
    _list = new QListView;
    _list->setObjectName(QStringLiteral("local-library-list"));
    _list->setModel(_model);
    auto* delegate = new LocalLibraryDelegate(_list);
    _list->setItemDelegate(delegate);
    _list->setFrameShape(QFrame::NoFrame);
    // Without mouse tracking the view gets no moves while no button is pressed, and the hover fill
    // in paint() depends on them.
    _list->setMouseTracking(true);
    // Holds because sizeHint() gives every row the same height; a delegate with rows of varying
    // height would have to drop this.
    _list->setUniformItemSizes(true);
    _list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Rows cannot be selected, but the view still keeps a current index, which keyPressEvent()
    // uses and paint() marks with the focus outline.
    _list->setSelectionMode(QAbstractItemView::NoSelection);
    _list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _list->setStyleSheet(QStringLiteral("QListView { background: transparent; }") + theme::scrollBarStyleSheet());
    listColumn->addWidget(_list, 1);
    _body->addWidget(_listPanel);
    outer->addWidget(_body, 1);

    // open() and remove() take the entry by value. They suspend, and a read ending meanwhile
    // replaces the vector in the model, which would leave a reference into it dangling.
    connect(delegate, &LocalLibraryDelegate::openRequested, this, [this](int row) {
        if (row >= 0 && row < _model->rowCount()) launch(open(_model->entries()[row]));
    });
    connect(delegate, &LocalLibraryDelegate::removeRequested, this, [this](int row) {
        if (row >= 0 && row < _model->rowCount()) launch(remove(_model->entries()[row]));
    });

    TextButton* back = titleBar.back;
    UiStrings::localized(this, [this, back, note] {
        if (back) back->setLabel(korvelan::tr("Volver"));
        _title->setText(korvelan::tr("Archivos sin conexión"));
        note->setText(korvelan::tr("Solo se muestran las copias guardadas en este dispositivo."));
        // The titles are translated ones.
        _list->viewport()->update();
        // The message pane holds translated text as well, and refresh() is what writes it.
        refresh();
    });
    launch(read());
}

QCoro::Task<> LocalLibraryPage::read() {
    // Reads can overlap, for example when a removal ends while an earlier read is still running.
    // The first holds 1, the second raises the counter to 2; when the first ends, 1 no longer
    // matches and its result is dropped, with _reading left set for the second.
    const int generation = ++_generation;
    _reading = true;
    refresh();
    std::optional<std::vector<Json>> entries;
    try {
        QCoro::Task<std::vector<Json>> reading = _scope(storeOf(_environment).readLocalLibrary(_mediaScope));
        // A failed read leaves `entries` without a value, while an empty library gives an empty
        // vector. This is how the page tells its error message from its "no files" message.
        entries = co_await std::move(reading);
    } catch (const std::exception&) {}
    if (generation == _generation) {
        _reading = false;
        _failed = !entries.has_value();
        _model->setEntries(entries ? std::move(*entries) : std::vector<Json>());
        refresh();
    }
    // Emitted for an overtaken read too, so it means that one read has ended, not that the list is
    // up to date.
    emit readEnded();
}

void LocalLibraryPage::refresh() {
    if (_reading) {
        _body->setCurrentIndex(0);
    } else if (_failed || _model->rowCount() == 0) {
        _stateText->setText(_failed ? korvelan::tr("No se pudo mostrar el archivo.")
                                    : korvelan::tr("No hay archivos guardados en este dispositivo."));
        _body->setCurrentWidget(_stateText);
    } else {
        _body->setCurrentWidget(_listPanel);
    }
}

// Chat files and cartas open in their own page, and this task waits until that page closes; any
// other kind is read from the store and offered for saving. Missing ids, a missing attachment and
// missing bytes all throw LocalMediaMissing, so they end in the same message as a failing store.
QCoro::Task<> LocalLibraryPage::open(Json entry) {
    if (_api.localMediaScope() != _mediaScope) co_return;
    LocalMedia& store = storeOf(_environment);
    try {
        const QString kind = ll::kind(entry);
        if (kind == ll::kChat) {
            const std::optional<Json> attachment = ll::attachment(entry);
            if (!attachment) throw LocalMediaMissing();
            auto* page = new ChatFilePage(_api, _navigator, *attachment, _environment);
            QCoro::Task<> showing = _scope(pushUntilClosed(_navigator, page));
            co_await std::move(showing);
        } else if (kind == ll::kCarta) {
            const std::optional<QString> tripId = ll::tripId(entry);
            const std::optional<QString> documentId = ll::documentId(entry);
            if (!tripId || !documentId) throw LocalMediaMissing();
            CartaPreviewArgs args;
            args.tripId = *tripId;
            args.documentId = *documentId;
            args.store = &store;
            args.timers = _environment.timers;
            auto* page = new CartaPreviewPage(_api, _navigator, std::move(args));
            QCoro::Task<> showing = _scope(pushUntilClosed(_navigator, page));
            co_await std::move(showing);
        } else {
            const std::optional<QString> original = ll::original(entry);
            if (!original) throw LocalMediaMissing();
            QCoro::Task<std::optional<QByteArray>> reading = _scope(store.readLocalMedia(_mediaScope, *original));
            std::optional<QByteArray> bytes = co_await std::move(reading);
            if (!bytes) throw LocalMediaMissing();
            QCoro::Task<std::optional<QString>> saving =
                _scope(saveDownload(std::move(*bytes), korvelan::tr("Guardar archivo"),
                                    ll::title(entry).value_or(ll::kExportFallbackTitle)));
            co_await std::move(saving);
        }
    } catch (const std::exception&) {
        showFloatingSnack(
            this, korvelan::tr("Archivo no disponible en este dispositivo. Pide al remitente que lo envíe de nuevo."));
        co_return;
    }
    // The page just closed may have changed the stored copies, so the list is loaded again. The
    // failure branch returns before this and leaves the list as it was.
    QCoro::Task<> reading = _scope(read());
    co_await std::move(reading);
}

QCoro::Task<> LocalLibraryPage::remove(Json entry) {
    if (_api.localMediaScope() != _mediaScope) co_return;
    // Held in a QPointer because the dialog deletes itself when it closes.
    QPointer<QDialog> question =
        documentQuestion(this, QStringLiteral("local-library-remove-dialog"), korvelan::tr("Eliminar del dispositivo"),
                         QString(), korvelan::tr("Cancelar"), korvelan::tr("Eliminar"));
    if (_navigator) _navigator->pushOverlay(question);
    QCoro::Task<std::optional<bool>> asking = _scope(documentAnswer(question));
    const std::optional<bool> answer = co_await std::move(asking);
    // The scope is compared a second time because it may have changed while the question was open.
    // Closing the dialog gives no answer and counts as a refusal.
    if (!answer || !*answer || _api.localMediaScope() != _mediaScope) co_return;
    LocalMedia& store = storeOf(_environment);
    try {
        const std::optional<QString> original = ll::original(entry);
        // The original is the key both for deleting the stored copy and for the library update at
        // the end, so an entry without it cannot be processed.
        if (!original) throw LocalMediaFormatError("Invalid library entry");
        const QString kind = ll::kind(entry);
        const OfflineDocumentClient client = offlineDocumentClient(_api, store);
        const std::optional<Json> attachment = ll::attachment(entry);
        if (kind == ll::kCarta) {
            const std::optional<int> pages = ll::pages(entry);
            if (!pages) throw LocalMediaFormatError("Invalid library entry");
            // The original is the base path of everything stored for a carta. For an original "x",
            // page 3 is "x/preview/3.png" and the page information is "x/preview-info"; these
            // names must match those used when the copy was saved, or files stay behind.
            const QString& document = *original;
            QCoro::Task<> deleting = _scope(deletePdfOffline(
                client, document,
                [document](int page) {
                    return document + QStringLiteral("/preview/") + QString::number(page) + QStringLiteral(".png");
                },
                boundedPages(*pages), document + QStringLiteral("/preview-info")));
            co_await std::move(deleting);
        } else if (kind == ll::kChat) {
            if (!attachment) throw LocalMediaFormatError("Invalid library entry");
            // A PDF has an image for each page next to the file, so its page count is required
            // here. An original ending in "7/file" loses its last five characters, and page 2
            // becomes "7/pages/2". Other attachments are a single stored item.
            if (chat_attachment::isPdf(*attachment)) {
                const std::optional<int> pages = chat_attachment::pages(*attachment);
                if (!pages) throw LocalMediaFormatError("Invalid library entry");
                // The page images sit beside the file: ".../{id}/pages/{n}" for ".../{id}/file".
                const QString base = original->chopped(5);
                QCoro::Task<> deleting = _scope(deletePdfOffline(
                    client, *original,
                    [base](int page) { return base + QStringLiteral("/pages/") + QString::number(page); },
                    boundedPages(*pages)));
                co_await std::move(deleting);
            } else {
                QCoro::Task<> deleting = _scope(store.deleteLocalMedia(_mediaScope, *original));
                co_await std::move(deleting);
            }
        } else {
            QCoro::Task<> deleting = _scope(store.deleteLocalMedia(_mediaScope, *original));
            co_await std::move(deleting);
        }
        // The library is updated last on purpose. If a deletion throws, this step is skipped and
        // the entry stays listed, so the user can try the removal again.
        QCoro::Task<> unlisting = _scope(store.updateLocalLibrary(_mediaScope, *original));
        co_await std::move(unlisting);
    } catch (const std::exception&) {
        showFloatingSnack(this, korvelan::tr("No se pudo completar la descarga. Puedes reintentar."));
    }
    // Runs after success and failure alike, since a deletion that stopped halfway may already have
    // changed the store.
    QCoro::Task<> reading = _scope(read());
    co_await std::move(reading);
}

// Gives the keyboard the same two actions as the mouse: Return or Enter opens the current row and
// Delete asks to remove it. The row is within range because a model reset clears the current
// index. Without list focus, or for other keys, the event goes on to QWidget.
void LocalLibraryPage::keyPressEvent(QKeyEvent* event) {
    const QModelIndex current = _list->currentIndex();
    if (current.isValid() && _list->hasFocus()) {
        const Json entry = _model->entries()[current.row()];
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            launch(open(entry));
            return;
        }
        if (event->key() == Qt::Key_Delete) {
            launch(remove(entry));
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

OfflineStartupPage::OfflineStartupPage(KorvelanApi& api, Navigator* navigator, const QString& reason,
                                       std::function<void()> retry, ChatFileEnvironment environment, QWidget* parent)
    : QWidget(parent) {
    theme::setUpPage(this, QStringLiteral("offline-startup-page"));
    setStyleSheet(FormLayout::formStyleSheet());
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    auto* column = new QWidget(this);
    auto* layout = new QVBoxLayout(column);
    layout->setSpacing(14);
    auto* text = new QLabel(column);
    text->setObjectName(QStringLiteral("offline-message"));
    text->setFont(theme::font(16));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    text->setMaximumWidth(560);
    layout->addWidget(text, 0, Qt::AlignHCenter);
    // Trying again is what the page is for; the offline files come second.
    QPushButton* again = documentButton(QString(), QStringLiteral("offline-retry"), refreshIcon(theme::kOnAccent));
    again->setProperty("outlined", false);
    connect(again, &QPushButton::clicked, this, [retry = std::move(retry)] {
        if (retry) retry();
    });
    layout->addWidget(again, 0, Qt::AlignHCenter);
    QPushButton* files = nullptr;
    // Decided once, when the page is built: without a signed-in user there is no button and
    // `files` stays null, which the text update below has to test.
    if (api.signedIn()) {
        files = documentButton(QString(), QStringLiteral("offline-files"), offlineIcon());
        // The navigator is watched because it may be destroyed before the button is clicked. The
        // client is kept as a plain pointer, so it must outlive this page.
        QPointer<Navigator> routes(navigator);
        KorvelanApi* client = &api;
        connect(files, &QPushButton::clicked, this, [routes, client, environment] {
            if (routes) routes->push(new LocalLibraryPage(*client, routes, environment));
        });
        layout->addWidget(files, 0, Qt::AlignHCenter);
    }
    UiStrings::localized(this, [text, again, files, reason] {
        text->setText(UiStrings::serverError(reason));
        setShownText(again, korvelan::tr("Reintentar"));
        if (files) {
            setShownText(files, korvelan::tr("Archivos sin conexión"));
            // One column of buttons of one width, whatever the language.
            again->setMinimumWidth(0);
            files->setMinimumWidth(0);
            // Both buttons take the larger of the two preferred widths: hints of 120 and 180 make
            // both at least 180 wide. This must follow the new texts, since the hints depend on
            // them.
            const int width = std::max(again->sizeHint().width(), files->sizeHint().width());
            again->setMinimumWidth(width);
            files->setMinimumWidth(width);
        }
    });
    outer->addWidget(column, 0, Qt::AlignCenter);
}

}  // namespace korvelan
