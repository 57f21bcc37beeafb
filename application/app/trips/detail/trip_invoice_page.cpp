/*
 * Shows the invoice of one trip and lets traffic and the carrier act on it. The page holds no
 * invoice state of its own: buttons start coroutines of the controller, the controller emits
 * changed(), and rebuild() makes the whole scroll content anew from what the controller then
 * holds. For an upload the control runs the other way, as the controller calls askNumber(), which
 * opens the number dialog and hands back its answer. Title bar, progress bar and scroll area are
 * made once and stay.
 */
#include "application/app/trips/detail/trip_invoice_page.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "application/app/trips/detail/trip_detail_widgets.h"
#include "application/components/gradient_button.h"
#include "application/components/line_icons.h"
#include "application/components/page_controls.h"
#include "application/components/shown_text.h"
#include "application/components/soft_card.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "application/records/trip.h"
#include "platform/async/launch.h"
#include "platform/ui/dialog_answer.h"
#include "platform/ui/navigator.h"

namespace korvelan {

namespace {

using trip_detail::label;

QString text(const std::string& value) { return QString::fromStdString(value); }

// Null rows are skipped, so a caller may pass an optional widget untested. The layout takes over
// the rows it is given.
SoftCard* card(QList<QWidget*> rows, const QString& objectName) {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    for (QWidget* row : rows) {
        if (row) layout->addWidget(row);
    }
    auto* shown = new SoftCard(box);
    shown->setObjectName(objectName);
    return shown;
}

QPushButton* outlined(const QString& caption, const QString& objectName) {
    auto* button = new QPushButton;
    setShownText(button, caption);
    button->setObjectName(objectName);
    // Style sheets can select on this property. It is set before the button is shown, because Qt
    // does not restyle a widget by itself when a property changes later.
    button->setProperty("outlined", true);
    button->setMinimumHeight(40);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QIcon uploadIcon() {
    return lineIcon(
        [](QPainter& p) {
            p.drawLine(QPointF(12, 16), QPointF(12, 4));
            p.drawPolyline(QPolygonF({QPointF(7, 9), QPointF(12, 4), QPointF(17, 9)}));
            p.drawPolyline(QPolygonF({QPointF(4, 15), QPointF(4, 20), QPointF(20, 20), QPointF(20, 15)}));
        },
        theme::kOnAccent);
}

QIcon downloadIcon() {
    return lineIcon(
        [](QPainter& p) {
            p.drawLine(QPointF(12, 4), QPointF(12, 16));
            p.drawPolyline(QPolygonF({QPointF(7, 11), QPointF(12, 16), QPointF(17, 11)}));
            p.drawPolyline(QPolygonF({QPointF(4, 15), QPointF(4, 20), QPointF(20, 20), QPointF(20, 15)}));
        },
        theme::kOnAccent);
}

QIcon paymentIcon() {
    return lineIcon(
        [](QPainter& p) {
            p.drawRoundedRect(QRectF(3, 6, 18, 12), 2, 2);
            p.drawLine(QPointF(3, 10), QPointF(21, 10));
            p.drawLine(QPointF(6, 14.5), QPointF(10, 14.5));
        },
        theme::kOnAccent);
}

}  // namespace

// Accepting does not test the field. An empty number goes back to the controller, which treats it
// like a cancel.
InvoiceNumberDialog::InvoiceNumberDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("invoice-number-dialog"));
    setWindowTitle(korvelan::tr("Adjuntar factura emitida"));
    setFont(theme::font(14));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->addWidget(label(korvelan::tr("Adjuntar factura emitida"), 17, QFont::Bold, theme::kInk));
    QLabel* explanation = label(korvelan::tr("La factura debe estar emitida por el transportista con sus datos "
                                             "fiscales, numeración y tratamiento de IVA correctos."),
                                14, QFont::Normal, theme::kInk);
    // A wrapped label asks for little width by itself; without a minimum the explanation would
    // make a narrow, tall dialog.
    explanation->setMinimumWidth(380);
    layout->addWidget(explanation);
    auto* caption = new QLabel;
    _field = new QLineEdit;
    _field->setObjectName(QStringLiteral("invoice-number-field"));
    // The same limit as in uploadInvoice(), so whoever types here does not run into its error.
    _field->setMaxLength(TripInvoiceController::kMaxNumberLength);
    caption->setBuddy(_field);
    setShownText(caption, korvelan::tr("Número de factura"));
    layout->addWidget(caption);
    layout->addWidget(_field);
    auto* buttons = new QDialogButtonBox;
    // The roles tie the buttons to accepted and rejected and let the box put them in the
    // platform's order.
    QPushButton* cancel = buttons->addButton(QString(), QDialogButtonBox::RejectRole);
    QPushButton* choose = buttons->addButton(QString(), QDialogButtonBox::AcceptRole);
    setShownText(cancel, korvelan::tr("Cancelar"));
    setShownText(choose, korvelan::tr("Elegir PDF"));
    cancel->setObjectName(QStringLiteral("invoice-number-cancel"));
    choose->setObjectName(QStringLiteral("invoice-number-choose"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // Enter in the field chooses the PDF. Made the default once it is in the
    // dialog: before, the dialog does not know it and makes its first button
    // ("Cancelar") the default when it is shown.
    choose->setDefault(true);
    _field->setFocus();
}

TripInvoicePage::TripInvoicePage(KorvelanApi& api, Navigator* navigator, Json trip, QString role, QWidget* parent)
    : QWidget(parent), _navigator(navigator) {
    theme::setUpPage(this, QStringLiteral("trip-invoice-page"));
    // As a child of the page the controller is deleted with it. The dialog is passed as a
    // callback, which keeps widgets out of the controller.
    _controller = new TripInvoiceController(
        api, std::move(trip), std::move(role), [this] { return askNumber(); }, this);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* titleBar = new QWidget;
    auto* titleRow = new QHBoxLayout(titleBar);
    titleRow->setContentsMargins(12, 8, 16, 8);
    TextButton* back = trip_detail::textButton(QString(), QStringLiteral("trip-invoice-back"), [this] {
        // A click that arrives while something else lies on top, or after the page has been
        // popped, must not remove another page.
        if (_navigator && _navigator->isOnTop(this)) _navigator->pop();
    });
    QLabel* title = label(QString(), 18, QFont::Bold, theme::kInk, QStringLiteral("trip-invoice-title"));
    // label() makes its text selectable, which a title does not need.
    title->setTextInteractionFlags(Qt::NoTextInteraction);
    QToolButton* reload =
        pageReloadButton(QStringLiteral("trip-invoice-reload"), [this] { launch(_controller->refresh()); });
    titleRow->addWidget(back);
    titleRow->addWidget(title, 1);
    titleRow->addWidget(reload);
    outer->addWidget(titleBar);
    _progress = new QProgressBar;
    _progress->setObjectName(QStringLiteral("trip-invoice-progress"));
    // Equal ends make a busy bar without a percentage, as the length of a read is not known.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(3);
    outer->addWidget(_progress);
    _scroll = new QScrollArea;
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(_scroll, 1);

    // Connected before the first refresh(), which emits changed() ahead of its first wait; a later
    // connection would miss that change. rebuild() uses _progress and _scroll, so both must exist
    // by now.
    connect(_controller, &TripInvoiceController::changed, this, &TripInvoicePage::rebuild);
    // The translated texts of the title bar are set in here, so running it again renews them. The
    // cards take theirs in rebuild(), which is why it is called as well.
    UiStrings::localized(this, [this, back, title] {
        back->setLabel(korvelan::tr("Volver"));
        title->setText(korvelan::tr("Factura del viaje"));
        rebuild();
    });
    launch(_controller->refresh());
}

// Runs on each change of the controller and only reads from it. During the first load there is no
// invoice, error or known absence yet, so the trip card stands alone, with the closing note if the
// trip is not closed.
void TripInvoicePage::rebuild() {
    const TripInvoiceController& c = *_controller;
    const Json& trip = c.trip();
    _progress->setVisible(c.loading());
    // Read before the old content goes, since the scroll bar loses its range with it.
    const int scrolled = _scroll->verticalScrollBar()->value();
    if (QWidget* old = _scroll->takeWidget()) {
        old->hide();
        // Deletion has to wait for the event loop: a click on a button in this content starts an
        // action, which emits changed() and leads here while that button is still sending its
        // signal.
        old->deleteLater();
    }
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(16, 12, 16, 24);
    layout->setSpacing(12);

    // The trip is the one given when the page was opened; refresh() reads the invoice and leaves
    // the trip as it was.
    layout->addWidget(
        card({label(korvelan::tr("Viaje {0}", {text(records::trip::reference(trip))}), 22, QFont::Bold, theme::kInk,
                    QStringLiteral("invoice-trip-title")),
              label(text(records::trip::origin(trip)) + QStringLiteral(" → ") + text(records::trip::destination(trip)),
                    14, QFont::Normal, theme::kInkMuted),
              label(korvelan::tr("La factura fiscal es independiente del albarán y del documento DeCA."), 13,
                    QFont::Normal, theme::kInkMuted)},
             QStringLiteral("invoice-trip-card")));
    if (c.error()) {
        layout->addWidget(label(UiStrings::serverError(*c.error()), 14, QFont::Normal, theme::kError,
                                QStringLiteral("invoice-error")));
    }
    if (c.loadFailed()) {
        // Nothing is known about the invoice: reading again is the way on.
        layout->addWidget(trip_detail::textButton(korvelan::tr("Reintentar"), QStringLiteral("invoice-retry"),
                                                  [this] { launch(_controller->refresh()); }),
                          0, Qt::AlignLeft);
    }
    // A read in progress hides this card even if the last one found no invoice, as the answer may
    // be about to change.
    if (!c.loading() && !c.invoice() && c.knownAbsent()) {
        layout->addWidget(card({label(korvelan::tr("No hay factura adjunta todavía."), 14, QFont::Normal, theme::kInk)},
                               QStringLiteral("invoice-none")));
    }
    // An invoice from an earlier read is still shown after a failed one, together with the error
    // and the retry button above.
    if (const std::optional<Json>& invoice = c.invoice()) {
        QList<QWidget*> rows{
            label(korvelan::tr("Factura registrada"), 18, QFont::Bold, theme::kInk),
            label(korvelan::tr("Número: {0}", {text(readText(*invoice, "invoice_number"))}), 14, QFont::Normal,
                  theme::kInk, QStringLiteral("invoice-number")),
            label(korvelan::tr("PDF: {0}", {text(readText(*invoice, "filename"))}), 14, QFont::Normal, theme::kInk,
                  QStringLiteral("invoice-file")),
            label(c.stateLabel(), 14, QFont::DemiBold, theme::kPrimary, QStringLiteral("invoice-state")),
        };
        // While work runs, the caption tells so; another click then ends at the _working test in
        // action(). The same holds for the download button below.
        if (c.offersMarkPaid()) {
            auto* mark = new GradientButton(
                c.working() ? korvelan::tr("Procesando…") : korvelan::tr("Marcar como pagada"),
                [this] { launch(_controller->action(QStringLiteral("mark-paid"))); }, paymentIcon());
            mark->setObjectName(QStringLiteral("invoice-mark-paid"));
            rows << mark;
        }
        // Both answers go to the same address and differ in the query. They get equal stretch, so
        // neither is given more room than the other.
        if (c.offersConfirmation()) {
            auto* answers = new QWidget;
            auto* row = new QHBoxLayout(answers);
            row->setContentsMargins(0, 0, 0, 0);
            QPushButton* no = outlined(korvelan::tr("No recibido"), QStringLiteral("invoice-not-received"));
            QPushButton* yes = outlined(korvelan::tr("Sí, recibido"), QStringLiteral("invoice-received"));
            connect(no, &QPushButton::clicked, this,
                    [this] { launch(_controller->action(QStringLiteral("confirm-payment?received=false"))); });
            connect(yes, &QPushButton::clicked, this,
                    [this] { launch(_controller->action(QStringLiteral("confirm-payment?received=true"))); });
            row->addWidget(no, 1);
            row->addWidget(yes, 1);
            rows << answers;
        }
        if (c.offersDownload()) {
            auto* download = new GradientButton(
                c.working() ? korvelan::tr("Preparando archivo…") : korvelan::tr("Descargar factura"),
                [this] { launch(_controller->downloadInvoice()); }, downloadIcon());
            download->setObjectName(QStringLiteral("invoice-download"));
            rows << download;
        }
        layout->addWidget(card(rows, QStringLiteral("invoice-card")));
    }
    // Shown apart from the invoice card, because offersUpload() requires that there is no invoice.
    if (c.offersUpload()) {
        auto* upload = new GradientButton(
            c.working() ? korvelan::tr("Subiendo…") : korvelan::tr("Adjuntar factura (PDF)"),
            [this] { launch(_controller->uploadInvoice()); }, uploadIcon());
        upload->setObjectName(QStringLiteral("invoice-upload"));
        layout->addWidget(upload);
    }
    // The upload needs a closed trip, so this note and the upload button exclude each other. It is
    // shown to every role.
    if (records::trip::status(trip) != "closed") {
        layout->addWidget(label(korvelan::tr("El viaje debe cerrarse primero con el albarán."), 14, QFont::Normal,
                                theme::kBlueGrey, QStringLiteral("invoice-close-first")));
    }
    // Takes up the spare height, so that a few cards stay at the top and are not stretched over
    // the page.
    layout->addStretch(1);
    _scroll->setWidget(content);
    // The scroll bar's range follows the size of the content, and setValue() cuts to that range: a
    // position of 240 would become 0 while the range is still empty. Content that has become
    // shorter ends up scrolled to its bottom.
    layout->activate();
    _scroll->verticalScrollBar()->setValue(scrolled);
}

void TripInvoicePage::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F5) {
        launch(_controller->refresh());
        return;
    }
    // Other keys go on to the base class, which leaves them to the parent widget.
    QWidget::keyPressEvent(event);
}

// Gives the trimmed number, or none when the user cancels, when a dialog is already open or when
// the page is gone. The controller ends the upload quietly in each of these cases.
QCoro::Task<std::optional<QString>> TripInvoicePage::askNumber() {
    // The controller does not count as working during the question, so a second click on the
    // upload button can get here; this test keeps it to one dialog.
    if (_dialog) co_return std::nullopt;
    _dialog = new InvoiceNumberDialog(this);
    _dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (_navigator) _navigator->pushOverlay(_dialog);
    QPointer<InvoiceNumberDialog> dialog = _dialog;
    // open() returns at once, unlike exec(), so no nested event loop runs; the wait is left to the
    // coroutine below.
    dialog->open();
    QCoro::Task<DialogAnswer<QString>> asking =
        dialogAnswer(QPointer<QDialog>(dialog.data()), [field = dialog->field()] { return field->text(); });
    // Taken before the wait, because the page may be deleted during it, and after that no member
    // may be touched.
    QPointer<TripInvoicePage> self(this);
    const DialogAnswer<QString> answer = co_await std::move(asking);
    if (!self) co_return std::nullopt;  // the page went with its dialog
    _dialog = nullptr;                  // finished; its deletion may come later
    if (!answer.accepted()) co_return std::nullopt;
    co_return answer.chosen.trimmed();
}

}  // namespace korvelan
