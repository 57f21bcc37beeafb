/*
 * Shows a trip's summary, a button for its control document and the list of attached documents,
 * each of which can be downloaded or removed from the device. load() fills _documents and
 * rebuild() creates the scroll content anew from the state fields, so changes to the list or the
 * error end with a rebuild. The rows start download() and remove(), which share one path per
 * document: it is the address of the request and also the key for the local copy and its library
 * entry. Overlapping loads are allowed, and only the newest one may change the page.
 */
#include "application/app/documents/albaran_page.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "application/api/api_path.h"
#include "application/api/file_transfers.h"
#include "application/api/korvelan_api.h"
#include "application/app/documents/document_widgets.h"
#include "application/app/trips/detail/trip_detail_widgets.h"
#include "application/components/gradient_button.h"
#include "application/components/page_controls.h"
#include "application/components/shown_text.h"
#include "application/components/soft_card.h"
#include "application/components/text_button.h"
#include "application/components/ui_theme.h"
#include "application/files/file_download.h"
#include "application/files/local_library.h"
#include "application/files/local_media.h"
#include "application/files/offline_pdf.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "application/records/trip.h"
#include "platform/async/launch.h"
#include "platform/ui/navigator.h"
#include "platform/ui/outside_line.h"
#include "platform/ui/plain_text_default.h"
#include "platform/ui/row_identity.h"

namespace korvelan {

namespace {

using trip_detail::label;

// Gives no value when the field is missing or not a string, so that each caller can choose its own
// fallback name.
std::optional<QString> filenameOf(const Json& document) {
    const auto found = document.find("filename");
    if (found == document.end() || !found->is_string()) return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
}

// Accepts ids of either kind: the number 42 and the string "42" both give "42". A missing or null
// id gives an empty string.
QString idOf(const Json& document) {
    const auto found = document.find("id");
    if (found == document.end() || found->is_null()) return {};
    return found->is_string() ? QString::fromStdString(found->get<std::string>())
                              : QString::fromStdString(found->dump());
}

}  // namespace

// _store is chosen by reading _args, whose content has been moved out of the parameter. Members
// are initialised in the order they are declared, so _args has to be declared before _store.
AlbaranPage::AlbaranPage(KorvelanApi& api, Navigator* navigator, AlbaranPageArgs args, QWidget* parent)
    : QWidget(parent),
      _api(api),
      _navigator(navigator),
      _args(std::move(args)),
      _store(_args.store ? *_args.store : LocalMedia::shared()) {
    theme::setUpPage(this, QStringLiteral("albaran-page"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    DocumentTitleBar titleBar = documentTitleBar(QStringLiteral("albaran"), [this] {
        // Pops only while this page is on top, since pop() would otherwise act on another route.
        if (_navigator && _navigator->isOnTop(this)) _navigator->pop();
    });
    _title = titleBar.title;
    titleBar.row->addWidget(pageReloadButton(QStringLiteral("albaran-reload"), [this] { launch(load()); }));
    outer->addWidget(titleBar.bar);
    _progress = documentProgressBar(QStringLiteral("albaran-progress"));
    outer->addWidget(_progress);
    _scroll = documentScrollArea();
    outer->addWidget(_scroll, 1);
    // The snack bar is a child of the page but in no layout, so that it floats over the list;
    // resizeEvent() gives it its place.
    _snack = new DocumentSnackBar(this);
    _snack->setObjectName(QStringLiteral("albaran-snack-bar"));

    TextButton* back = titleBar.back;
    // The rows and the card hold translated text, so they are rebuilt along with the title.
    UiStrings::localized(this, [this, back] {
        if (back) back->setLabel(korvelan::tr("Volver"));
        _title->setText(korvelan::tr("Documentos del viaje"));
        rebuild();
    });
    launch(load());
}

QString AlbaranPage::tripPath() const { return QStringLiteral("/trips/") + pathSegment(records::trip::id(_args.trip)); }

// For trip 7 and document 42 this gives "/trips/7/documents/42". download() and remove() must both
// use it, or the removal would miss the stored copy.
QString AlbaranPage::documentPath(const Json& document) const {
    return tripPath() + QStringLiteral("/documents/") + pathSegment(idOf(document));
}

QCoro::Task<> AlbaranPage::load() {
    // Each call takes a new number and compares it after the wait. If F5 starts load 2 while load
    // 1 is still waiting, the reply to load 1 finds 2 in the counter and is dropped, whichever
    // arrives first.
    const int generation = ++_loadGeneration;
    try {
        QCoro::Task<Json> reading = _scope(_api.getList(tripPath() + QStringLiteral("/documents")));
        const Json reply = co_await std::move(reading);
        if (generation != _loadGeneration) co_return;
        std::vector<Json> documents;
        // A reply that is not an array counts as an empty list, and elements that are not objects
        // are left out, because the rows look up fields by name.
        if (reply.is_array()) {
            for (const Json& element : reply) {
                if (element.is_object()) documents.push_back(element);
            }
        }
        _documents = std::move(documents);
    } catch (const std::exception& error) {
        // A late failure of an older load is dropped too, so it cannot put an error over a newer
        // result. When the newest load fails, the previous documents stay listed.
        if (generation != _loadGeneration) co_return;
        _error = documentFailureText(error);
    }
    _loading = false;
    rebuild();
}

// Gets the bytes through the local store, records the document in the local library and then
// offers to save a copy. The document is passed by value because a rebuild can replace the row
// while this waits.
QCoro::Task<> AlbaranPage::download(Json document) {
    const QString path = documentPath(document);
    const std::optional<QString> filename = filenameOf(document);
    try {
        // The closure copies this pointer and the path, so it refers to no local variable of the
        // coroutine.
        KorvelanApi* api = &_api;
        // Kept only when as long as its record says.
        LocalMedia::Fetch fetch =
            wholeFile([api, path]() { return api->transfers().getProtectedBytes(path); }, recordedFileSize(document));
        QCoro::Task<QByteArray> reading = _scope(_store.downloadLocalMedia(_api.localMediaScope(), path, fetch));
        const QByteArray bytes = co_await std::move(reading);
        // Recorded before the save dialog opens, so the library entry exists even if the driver
        // cancels the dialog.
        QCoro::Task<> recording =
            _scope(_store.updateLocalLibrary(_api.localMediaScope(), path, local_library::exportEntry(filename)));
        co_await std::move(recording);
        QCoro::Task<std::optional<QString>> saving = _scope(saveDownload(
            bytes, korvelan::tr("Descargar documento"), filename.value_or(QStringLiteral("documento.pdf"))));
        co_await std::move(saving);
    } catch (const std::exception& error) {
        _error = documentFailureText(error);
        rebuild();
    }
}

// Deletes the copy on the device after a question. _documents is not changed, so the row stays in
// the list and can be downloaded again.
QCoro::Task<> AlbaranPage::remove(Json document) {
    const QString path = documentPath(document);
    _question =
        documentQuestion(this, QStringLiteral("albaran-remove-dialog"), korvelan::tr("Eliminar del dispositivo"),
                         korvelan::tr("Se eliminará la copia de Korvelan de este dispositivo. El mensaje y las "
                                      "copias de otros destinatarios no se eliminarán. Las copias exportadas "
                                      "se gestionan por separado."),
                         korvelan::tr("Cancelar"), korvelan::tr("Eliminar"));
    if (_navigator) _navigator->pushOverlay(_question);
    QCoro::Task<std::optional<bool>> asking = _scope(documentAnswer(_question));
    const std::optional<bool> answer = co_await std::move(asking);
    // A dialog closed without an answer counts as a no.
    if (!answer || !*answer) co_return;
    try {
        // The file goes first and the library second: if deleting fails, the exception skips the
        // library update and its entry stays.
        QCoro::Task<> deleting = _scope(_store.deleteLocalMedia(_api.localMediaScope(), path));
        co_await std::move(deleting);
        QCoro::Task<> unlisting = _scope(_store.updateLocalLibrary(_api.localMediaScope(), path));
        co_await std::move(unlisting);
        _snack->showText(korvelan::tr("Archivo eliminado del dispositivo"));
        // The new text can change the height of the snack bar, so it is placed again. There is no
        // real resize event here, hence the null.
        resizeEvent(nullptr);
    } catch (const std::exception& error) {
        _error = documentFailureText(error);
        rebuild();
    }
}

// The index only serves to name the buttons, counted from 0 in the order shown. The actions work
// on the copy of the document they captured, so they do not depend on the position.
QWidget* AlbaranPage::documentRow(const Json& document, int index) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("albaran-document"));
    // Its buttons are named by position; the document it is for tells it
    // from the one that takes its place when one above is removed.
    if (const QString id = idOf(document); !id.isEmpty()) setRowIdentity(row, QStringLiteral("document-") + id);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    auto* open = new QPushButton;
    open->setObjectName(QStringLiteral("albaran-document-open-%1").arg(index));
    open->setFlat(true);
    open->setCursor(Qt::PointingHandCursor);
    open->setIcon(documentIcon(theme::kPrimary));
    open->setIconSize(QSize(22, 22));
    open->setStyleSheet(
        QStringLiteral("QPushButton { text-align: left; padding: 10px 6px; color: %1; }").arg(theme::kInk.name()));
    open->setFont(theme::font(15));
    // A file name comes from outside: the button shows a line of it, the
    // tooltip the rest.
    const QString name = withoutBidiControls(filenameOf(document).value_or(korvelan::tr("Documento")));
    const QString shown = outsideLine(open->font(), name);
    setShownText(open, shown);
    // The tooltip is set only when the shown line differs from the full name.
    if (shown != name) open->setToolTip(name);
    connect(open, &QPushButton::clicked, this, [this, document] { launch(download(document)); });
    line->addWidget(open, 1);
    auto* more = new QToolButton;
    more->setObjectName(QStringLiteral("albaran-document-menu-%1").arg(index));
    more->setText(QStringLiteral("⋮"));
    more->setToolTip(korvelan::tr("Más opciones"));
    more->setAccessibleName(korvelan::tr("Más opciones"));
    more->setPopupMode(QToolButton::InstantPopup);
    more->setAutoRaise(true);
    more->setFont(theme::font(20, QFont::Bold));
    more->setMinimumSize(36, 36);
    more->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
    auto* menu = new QMenu(more);
    QAction* save = menu->addAction(escapeMnemonics(korvelan::tr("Descargar documento")));
    // The actions are told apart by this data instead of their text, which changes with the
    // language.
    save->setData(QStringLiteral("download"));
    QAction* erase = menu->addAction(escapeMnemonics(korvelan::tr("Eliminar del dispositivo")));
    erase->setData(QStringLiteral("delete"));
    // One handler serves the whole menu; an action whose data is not "delete" downloads.
    connect(menu, &QMenu::triggered, this, [this, document](QAction* chosen) {
        if (chosen->data().toString() == QLatin1String("delete")) launch(remove(document));
        else launch(download(document));
    });
    more->setMenu(menu);
    line->addWidget(more);
    return row;
}

// Replaces the whole content of the scroll area, so widgets from an earlier call must not be kept.
// _progress and _scroll have to exist before the first call.
void AlbaranPage::rebuild() {
    _progress->setVisible(_loading);
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(16, 12, 16, 24);
    layout->setSpacing(12);

    const Json& trip = _args.trip;
    auto* cardBody = new QWidget;
    auto* cardColumn = new QVBoxLayout(cardBody);
    cardColumn->setContentsMargins(0, 0, 0, 0);
    cardColumn->setSpacing(8);
    cardColumn->addWidget(label(korvelan::tr("Viaje {0}", {QString::fromStdString(records::trip::reference(trip))}), 22,
                                QFont::Bold, theme::kInk, QStringLiteral("albaran-trip-title")));
    cardColumn->addWidget(label(QString::fromStdString(records::trip::origin(trip)) + QStringLiteral(" → ") +
                                    QString::fromStdString(records::trip::destination(trip)),
                                14, QFont::Normal, theme::kInkMuted, QStringLiteral("albaran-trip-route")));
    cardColumn->addWidget(label(korvelan::tr("Carta de porte"), 17, QFont::Bold, theme::kInk));
    cardColumn->addWidget(label(korvelan::tr("Completa y verifica los datos del cargador, transportista y mercancía. "
                                             "Después podrás crear el PDF, verlo y mostrar su QR."),
                                14, QFont::Normal, theme::kInkMuted));
    auto* control = new GradientButton(
        korvelan::tr("Crear / ver carta de porte"),
        [this] {
            // The callback is optional; without one the button is still shown but does nothing.
            if (_args.openControlDocument) launch(_scope(_args.openControlDocument()));
        },
        qrCodeIcon(theme::kOnAccent), true);
    control->setObjectName(QStringLiteral("albaran-control-document"));
    cardColumn->addWidget(control);
    auto* card = new SoftCard(cardBody);
    card->setObjectName(QStringLiteral("albaran-trip-card"));
    layout->addWidget(card);

    layout->addWidget(label(korvelan::tr("Albaranes y documentos adjuntos"), 17, QFont::Bold, theme::kInk,
                            QStringLiteral("albaran-heading")));
    if (_error) {
        // _error holds the text as it was received, and serverError() is applied at each rebuild,
        // including the one for the page's texts.
        layout->addWidget(
            label(UiStrings::serverError(*_error), 14, QFont::Normal, theme::kError, QStringLiteral("albaran-error")));
    }
    // The note waits until loading has ended, so that a list still on its way is not reported as
    // empty.
    if (_documents.empty() && !_loading) {
        layout->addWidget(label(korvelan::tr("Todavía no hay documentos adjuntos."), 14, QFont::Normal,
                                theme::kInkMuted, QStringLiteral("albaran-empty")));
    }
    int index = 0;
    for (const Json& document : _documents) layout->addWidget(documentRow(document, index++));
    layout->addStretch(1);
    setScrollContent(_scroll, content);
}

void AlbaranPage::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F5) {
        launch(load());
        return;
    }
    QWidget::keyPressEvent(event);
}

// Also called by remove() with a null event, in which case only the snack bar is placed.
void AlbaranPage::resizeEvent(QResizeEvent* event) {
    if (event) QWidget::resizeEvent(event);
    // The bar leaves 16 pixels on each side and is between 100 and 560 wide. A page 400 wide gives
    // 368 with x = 16, a page 1000 wide gives 560 with x = 220.
    const int shown = std::min(width() - 32, 560);
    _snack->setFixedWidth(std::max(shown, 100));
    // The height depends on how the text wraps, so it is worked out after the width is fixed and
    // before the bar is moved.
    _snack->adjustSize();
    _snack->move((this->width() - _snack->width()) / 2, height() - _snack->height() - 16);
}

// The page is created without a parent and handed to the navigator. The returned QPointer becomes
// null when the page is destroyed, so callers can check whether it still exists.
QPointer<QWidget> openAlbaranPage(Navigator& navigator, KorvelanApi& api, AlbaranPageArgs args) {
    auto* page = new AlbaranPage(api, &navigator, std::move(args));
    navigator.push(page);
    return page;
}

}  // namespace korvelan
