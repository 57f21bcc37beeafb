/*
 * Builds the page that corrects a depot's stock and the small dialog for a trailer's title and
 * description. On the page the fields feed correctionRequest, which yields either a path and body
 * to post or nothing; apply() posts it, then tells the caller and closes, or stays open with the
 * failure shown. The mode, the busy flag and the error live in members, and a change to one of
 * them reaches the controls through refresh(). The dialog sends nothing: save() checks the title
 * and leaves the values in _result for whoever opened it.
 */
#include "application/app/depots/inventory_correction_page.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "application/api/api_path.h"
#include "application/api/korvelan_api.h"
#include "application/app/trailers/deposit_records.h"
#include "application/app/trailers/form_fields.h"
#include "application/components/floating_snack.h"
#include "application/components/form_layout.h"
#include "application/components/gradient_button.h"
#include "application/components/page_controls.h"
#include "application/components/pushed_page.h"
#include "application/components/shown_text.h"
#include "application/components/soft_card.h"
#include "application/components/text_button.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "application/records/record_values.h"
#include "platform/async/launch.h"

namespace korvelan {

using deposit_row::has;
using deposit_row::text;

namespace {

// Shared by the reason and the description. QPlainTextEdit has no maximum length of its own, so
// limitPlainText applies it.
constexpr int kTextLimit = 3000;
constexpr int kTitleLimit = 180;

// The plain format matters because plates and failure texts are shown as they come; with QLabel's
// automatic detection a value that looks like HTML would be rendered as markup. The label has no
// parent yet, so the caller must put it in a layout.
QLabel* plainLabel(const QString& value, const QString& name, qreal size, QFont::Weight weight = QFont::Normal) {
    auto* label = new QLabel(value);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setFont(theme::font(size, weight));
    return label;
}

}  // namespace

// Gives no request when the trimmed reason has fewer than 3 characters, or when a member is
// assigned and the cancellation is not ticked. A reason of "ok" between spaces counts as 2 and is
// refused; "roto" counts as 4 and passes for an unassigned trailer.
std::optional<CorrectionRequest> correctionRequest(const Json& entry, const QString& reason, const QString& mode,
                                                   bool cancelPickup) {
    const QString trimmedReason = reason.trimmed();
    const bool assigned = has(entry, "assigned_member_id");
    if (trimmedReason.size() < 3 || (assigned && !cancelPickup)) return std::nullopt;
    const QString id = pathSegment(text(entry, "id"));
    // An empty trailer goes to its own path with the reason alone; the mode is ignored. The
    // assignment test above has already applied to it too.
    if (deposit_row::isEmptyLoad(entry)) {
        return CorrectionRequest{QStringLiteral("/empty-trailers/") + id + QStringLiteral("/remove"),
                                 Json{{"reason", trimmedReason.toStdString()}}};
    }
    // The version is the one in the entry the page was opened with, not a fresh one, and a missing
    // or unreadable version goes as 0. A tick for an unassigned trailer would still be sent as
    // false.
    return CorrectionRequest{
        QStringLiteral("/deposits/") + id + QStringLiteral("/inventory-correction"),
        Json{{"reason", trimmedReason.toStdString()},
             {"mode", mode.toStdString()},
             {"cancel_pickup", assigned && cancelPickup},
             {"expected_assignment_version", records::readWhole(entry, "assignment_version").value_or(0)}}};
}

// Collects the rows in a list because the entry decides which exist: the two choices for a trailer
// that is not empty, the checkbox for an assigned one. Pointers to controls that were not made
// stay null, so later code has to test them.
InventoryCorrectionPage::InventoryCorrectionPage(KorvelanApi& api, Navigator* navigator, Json entry,
                                                 std::function<void()> onApplied, QWidget* parent)
    : QWidget(parent), _api(api), _navigator(navigator), _entry(std::move(entry)), _onApplied(std::move(onApplied)) {
    theme::setUpPage(this, QStringLiteral("inventory-correction-page"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    const PageTitleBar titleBar = pageTitleBar(this, _navigator, QStringLiteral("correction"));
    _title = titleBar.title;
    outer->addWidget(titleBar.bar);

    QList<QWidget*> rows;
    rows << plainLabel(text(_entry, "trailer_plate"), QStringLiteral("correction-plate"), 24, QFont::Bold);
    if (emptyEntry()) {
        rows << plainLabel(QString(), QStringLiteral("correction-empty-note"), 15);
    } else {
        _emptyHere = new QRadioButton;
        _emptyHere->setObjectName(QStringLiteral("correction-empty-here"));
        _leftDepot = new QRadioButton;
        _leftDepot->setObjectName(QStringLiteral("correction-left-depot"));
        for (QRadioButton* choice : {_emptyHere, _leftDepot}) choice->setFont(theme::font(15));
        // The clicked signal comes from the user's press and not from setChecked, so refresh() can
        // set the marks without calling setMode again.
        connect(_emptyHere, &QRadioButton::clicked, this, [this] { setMode(QStringLiteral("empty_here")); });
        connect(_leftDepot, &QRadioButton::clicked, this, [this] { setMode(QStringLiteral("left_depot")); });
        rows << _emptyHere << _leftDepot;
    }
    auto* caption = plainLabel(QString(), QStringLiteral("correction-reason-caption"), 13, QFont::DemiBold);
    caption->setStyleSheet(theme::withColours(QStringLiteral("color: {fieldLabel};")));
    _reason = new QPlainTextEdit;
    _reason->setObjectName(QStringLiteral("correction-reason"));
    _reason->setFont(theme::font(15));
    // Lets Tab move on to the next control; otherwise the field would swallow it as a character
    // and hold keyboard users inside.
    _reason->setTabChangesFocus(true);
    _reason->setFixedHeight(linesHeight(_reason, 4));
    limitPlainText(_reason, kTextLimit);
    caption->setBuddy(_reason);
    rows << caption << _reason;
    if (has(_entry, "assigned_member_id")) {
        _cancelPickup = new QCheckBox;
        _cancelPickup->setObjectName(QStringLiteral("correction-cancel-pickup"));
        _cancelPickup->setFont(theme::font(15));
        rows << _cancelPickup;
    }
    auto* note = plainLabel(QString(), QStringLiteral("correction-note"), 13);
    note->setStyleSheet(theme::withColours(QStringLiteral("color: {inkMuted};")));
    rows << note;
    _errorLabel = plainLabel(QString(), QStringLiteral("correction-error"), 14);
    _errorLabel->setStyleSheet(theme::withColours(QStringLiteral("color: {error};")));
    rows << _errorLabel;
    // The button's callback outlives this constructor. The QPointer turns null when the page is
    // destroyed, so a late press launches nothing.
    QPointer<InventoryCorrectionPage> self(this);
    _button = new GradientButton(QString(), [self] {
        if (self) launch(self->apply());
    });
    _button->setObjectName(QStringLiteral("correction-apply"));
    rows << _button;
    auto* form =
        new FormLayout({new SoftCard(new FormColumn(rows, CrossAxisAlignment::Stretch))}, QMargins(16, 8, 16, 24));
    outer->addWidget(form, 1);

    // The labels made blank above get their words here. This comes after the error label and
    // button exist, since the closing refresh() uses both without a null test.
    UiStrings::localized(this, [this, caption, note] {
        _title->setText(emptyEntry() ? korvelan::tr("Retirar remolque vacío") : korvelan::tr("Corregir inventario"));
        // This note has no member and is found by its object name, so renaming it where it is made
        // would leave it blank.
        if (auto* emptyNote = findChild<QLabel*>(QStringLiteral("correction-empty-note")))
            emptyNote->setText(korvelan::tr("Se retirará de disponibles. Su registro histórico se conserva."));
        // Both choices are made together, so testing one covers the other.
        if (_emptyHere) {
            setShownText(_emptyHere, korvelan::tr("Se descargó y sigue vacío en este parking"));
            setShownText(_leftDepot, korvelan::tr("Ya no está en este depósito"));
        }
        caption->setText(korvelan::tr("Motivo de la corrección"));
        if (_cancelPickup)
            setShownText(_cancelPickup, korvelan::tr("Cancelar la recogida asignada: se informará al conductor."));
        note->setText(korvelan::tr(
            "Solo se actualiza el inventario del parking. No se inventan ni modifican horas de carga o descarga."));
        refresh();
    });
}

bool InventoryCorrectionPage::emptyEntry() const { return deposit_row::isEmptyLoad(_entry); }

// Still refreshes while busy, because the click has already moved the radio mark. With left_depot
// being sent, a press on the other choice leaves _mode alone and refresh() moves the mark back.
void InventoryCorrectionPage::setMode(const QString& mode) {
    if (!_busy) _mode = mode;
    refresh();
}

void InventoryCorrectionPage::refresh() {
    if (_emptyHere) {
        // Qt does not let setChecked(false) clear the marked button of an exclusive pair. The mark
        // moves when the other button is set to true, whichever of these two lines does it.
        _emptyHere->setChecked(_mode == QLatin1String("empty_here"));
        _leftDepot->setChecked(_mode == QLatin1String("left_depot"));
    }
    if (_cancelPickup) _cancelPickup->setEnabled(!_busy);
    _errorLabel->setText(_error.value_or(QString()));
    _errorLabel->setVisible(_error.has_value());
    _button->setLabel(_busy          ? korvelan::tr("Guardando…")
                      : emptyEntry() ? korvelan::tr("Retirar de disponibles")
                                     : korvelan::tr("Aplicar corrección"));
    _button->setEnabled(!_busy);
}

// Makes one attempt. Nothing is awaited between the busy test and setting the flag, so a second
// press cannot slip in and post twice.
QCoro::Task<> InventoryCorrectionPage::apply() {
    if (_busy) co_return;
    const std::optional<CorrectionRequest> request =
        correctionRequest(_entry, _reason->toPlainText(), _mode, _cancelPickup && _cancelPickup->isChecked());
    // Nothing has been sent and _busy is still false here, so the user can amend the fields and
    // press again.
    if (!request) {
        _error = korvelan::tr("Explica el motivo y confirma la cancelación de recogida si estaba asignada.");
        refresh();
        co_return;
    }
    _busy = true;
    refresh();
    try {
        // The request stays in this coroutine's frame, so its path and body remain valid until the
        // reply comes.
        QCoro::Task<Json> sending = _scope(_api.post(request->path, request->body));
        co_await std::move(sending);
        // The flag falls before the callback, so a caller that asks busy() sees a finished page.
        // Returning straight after close() skips the refresh below.
        _busy = false;
        if (_onApplied) _onApplied();
        close();
        co_return;
    } catch (const std::exception& error) {
        // The reason, the choice and the tick are left as entered, so the user can try again.
        _error = shownFailure(error);
    }
    _busy = false;
    refresh();
}

void InventoryCorrectionPage::close() { closePushedPage(this, _navigator); }

// Reads the entry once and keeps none of it; later changes to the entry do not reach an open
// dialog.
TrailerDetailsDialog::TrailerDetailsDialog(const Json& entry, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("trailer-details-dialog"));
    setWindowTitle(korvelan::tr("Editar datos"));
    // The dialog deletes itself after closing, so the opener must take result() while handling its
    // finish and not hold a bare pointer beyond that.
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumWidth(420);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 20, 22, 16);
    column->setSpacing(8);
    column->addWidget(plainLabel(korvelan::tr("Editar datos"), QStringLiteral("details-heading"), 18, QFont::Bold));
    column->addWidget(plainLabel(text(entry, "trailer_plate"), QStringLiteral("details-plate"), 16, QFont::DemiBold));
    auto* titleCaption =
        plainLabel(korvelan::tr("Título"), QStringLiteral("details-title-caption"), 13, QFont::DemiBold);
    _title = new QLineEdit;
    _title->setObjectName(QStringLiteral("details-title"));
    _title->setFont(theme::font(15));
    _title->setMaxLength(kTitleLimit);
    const QString title = text(entry, "title");
    // A trailer without a title starts with its plate, so an entry with plate "R1234" opens with
    // "R1234" as its title.
    _title->setText(!title.isEmpty() ? title : text(entry, "trailer_plate"));
    titleCaption->setBuddy(_title);
    _titleError = plainLabel(QString(), QStringLiteral("details-title-error"), 13);
    _titleError->setStyleSheet(theme::withColours(QStringLiteral("color: {error};")));
    _titleError->hide();
    auto* descriptionCaption = plainLabel(korvelan::tr("Descripción (opcional)"),
                                          QStringLiteral("details-description-caption"), 13, QFont::DemiBold);
    _description = new QPlainTextEdit(text(entry, "description"));
    _description->setObjectName(QStringLiteral("details-description"));
    _description->setFont(theme::font(15));
    _description->setTabChangesFocus(true);
    _description->setFixedHeight(linesHeight(_description, 3));
    limitPlainText(_description, kTextLimit);
    descriptionCaption->setBuddy(_description);
    column->addWidget(titleCaption);
    column->addWidget(_title);
    column->addWidget(_titleError);
    column->addWidget(descriptionCaption);
    column->addWidget(_description);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton;
    cancel->setObjectName(QStringLiteral("details-cancel"));
    setShownText(cancel, korvelan::tr("Cancelar"));
    auto* save = new QPushButton;
    save->setObjectName(QStringLiteral("details-save"));
    setShownText(save, korvelan::tr("Guardar"));
    // Enter in the title field presses this button; in the multi-line description Enter still
    // starts a new line.
    save->setDefault(true);
    for (QPushButton* button : {cancel, save}) button->setFont(theme::font(14, QFont::DemiBold));
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    column->addLayout(buttons);
    // Cancelling leaves _result empty, which tells the opener there is nothing to send.
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(save, &QPushButton::clicked, this, [this] { this->save(); });
}

// Uses isHidden because isVisible would also be false while the dialog itself is not on screen,
// and would then hide an existing error.
QString TrailerDetailsDialog::titleError() const { return _titleError->isHidden() ? QString() : _titleError->text(); }

// Counts after trimming: "A" with spaces around it has size 1 and keeps the dialog open with the
// error. The description may be empty.
void TrailerDetailsDialog::save() {
    const QString title = _title->text().trimmed();
    if (title.size() < 2) {
        _titleError->setText(korvelan::tr("Escribe un título para el remolque."));
        _titleError->show();
        return;
    }
    // Set before accept(), whose signals are where an opener reads it.
    _result =
        Json{{"title", title.toStdString()}, {"description", _description->toPlainText().trimmed().toStdString()}};
    accept();
}

}  // namespace korvelan
