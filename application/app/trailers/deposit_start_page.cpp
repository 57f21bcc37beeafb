/*
 * Builds the form that starts a trailer's deposit and sends it to the service. The constructor
 * lays out the widgets, sets their texts and launches the read of saved parkings; the form can be
 * used before that read ends. Picking a parking fills name and address and remembers its id, while
 * a later hand edit of either drops the id again. State changes go through refresh, which copies
 * the chosen place, the error and the saving flag into the widgets. A successful save hands the
 * reply to the callback and closes the page; a failed one leaves the form as it was, with the
 * error shown.
 */
#include "application/app/trailers/deposit_start_page.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "application/api/api_path.h"
#include "application/api/korvelan_api.h"
#include "application/app/trailers/deposit_records.h"
#include "application/app/trailers/form_fields.h"
#include "application/app/trailers/storage_location_picker.h"
#include "application/app/trailers/trailer_icon.h"
#include "application/components/floating_snack.h"
#include "application/components/form_layout.h"
#include "application/components/gradient_button.h"
#include "application/components/pushed_page.h"
#include "application/components/shown_text.h"
#include "application/components/soft_card.h"
#include "application/components/text_button.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/async/launch.h"
#include "platform/ui/navigator.h"
#include "platform/ui/wrap_anywhere_label.h"

namespace korvelan {

namespace {

// Passed to limitPlainText as the limit for the reason field.
constexpr int kReasonLimit = 3000;

}  // namespace

DepositStartPage::DepositStartPage(KorvelanApi& api, Json trip, std::function<void(const Json&)> onStarted,
                                   QWidget* parent)
    : QWidget(parent), _api(api), _trip(std::move(trip)), _onStarted(std::move(onStarted)) {
    theme::setUpPage(this, QStringLiteral("deposit-start-page"));
    // The plate comes from the trip alone and cannot be edited on this page; save refuses to send
    // when it is empty.
    _plate = deposit_row::text(_trip, "trailer_plate");

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* titleBar = new QWidget;
    auto* titleRow = new QHBoxLayout(titleBar);
    titleRow->setContentsMargins(12, 8, 12, 8);
    _back = new TextButton;
    _back->setObjectName(QStringLiteral("deposit-start-back"));
    connect(_back, &QPushButton::clicked, this, [this] { close(); });
    _title = new QLabel;
    _title->setObjectName(QStringLiteral("deposit-start-title"));
    _title->setFont(theme::font(18, QFont::Bold));
    titleRow->addWidget(_back);
    titleRow->addWidget(_title, 1);
    outer->addWidget(titleBar);

    // Header card: the trip and what the page is for.
    auto* header = new QWidget;
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(12);
    headerRow->addWidget(new ParkingIcon(34), 0, Qt::AlignTop);
    auto* headerTexts = new QVBoxLayout;
    headerTexts->setSpacing(4);
    _reference = new QLabel;
    _reference->setObjectName(QStringLiteral("deposit-start-reference"));
    _reference->setFont(theme::font(20, QFont::Bold));
    _reference->setWordWrap(true);
    _reference->setTextFormat(Qt::PlainText);
    _subtitle = new QLabel;
    _subtitle->setObjectName(QStringLiteral("deposit-start-subtitle"));
    _subtitle->setWordWrap(true);
    _subtitle->setFont(theme::font(14));
    _subtitle->setStyleSheet(theme::withColours(QStringLiteral("color: {inkMuted};")));
    headerTexts->addWidget(_reference);
    headerTexts->addWidget(_subtitle);
    headerRow->addLayout(headerTexts, 1);

    // Upper case is for display only: save sends the trip's own spelling, trimmed.
    _plateField = new QLineEdit(_plate.toUpper());
    _plateField->setObjectName(QStringLiteral("deposit-start-plate"));
    _plateField->setReadOnly(true);
    _plateField->setFont(theme::font(15));
    auto* plateCaption = fieldCaption(_plateField, QStringLiteral("deposit-start-plate-caption"));

    // The picker and the button take plain callbacks, which Qt does not disconnect when the page
    // is destroyed, so these go through a guarded pointer instead of a bare this.
    QPointer<DepositStartPage> self(this);
    _picker = new StorageLocationPicker({}, std::nullopt, true, false, [self](const StorageChoice& choice) {
        if (self) self->choose(choice);
    });

    _name = new QLineEdit;
    _name->setObjectName(QStringLiteral("deposit-start-name"));
    _name->setFont(theme::font(15));
    auto* nameCaption = fieldCaption(_name, QStringLiteral("deposit-start-name-caption"));
    // Only the user's own edits forget the chosen place; the picker's fill
    // must keep it.
    connect(_name, &QLineEdit::textEdited, this, [this] { forgetPlace(); });

    _address = new QPlainTextEdit;
    _address->setObjectName(QStringLiteral("deposit-start-address"));
    // Otherwise Tab would type a tab character and keep the keyboard user inside this field.
    _address->setTabChangesFocus(true);
    _address->setFont(theme::font(15));
    _address->setFixedHeight(linesHeight(_address, 2));
    auto* addressCaption = fieldCaption(_address, QStringLiteral("deposit-start-address-caption"));
    // A multi-line field tells no edit from a fill: the picker's fill marks
    // itself instead.
    connect(_address, &QPlainTextEdit::textChanged, this, [this] {
        if (!_filling) forgetPlace();
    });

    _reason = new QPlainTextEdit;
    _reason->setObjectName(QStringLiteral("deposit-start-reason"));
    _reason->setTabChangesFocus(true);
    _reason->setFont(theme::font(15));
    _reason->setFixedHeight(linesHeight(_reason, 3));
    limitPlainText(_reason, kReasonLimit);
    auto* reasonCaption = fieldCaption(_reason, QStringLiteral("deposit-start-reason-caption"));

    _loaded = new QCheckBox;
    _loaded->setObjectName(QStringLiteral("deposit-start-loaded"));
    _loaded->setFont(theme::font(14));

    _errorLabel = new QLabel;
    _errorLabel->setObjectName(QStringLiteral("deposit-start-error"));
    _errorLabel->setWordWrap(true);
    _errorLabel->setTextFormat(Qt::PlainText);
    _errorLabel->setFont(theme::font(14));
    _errorLabel->setStyleSheet(theme::withColours(QStringLiteral("color: {error};")));

    _button = new GradientButton(QString(), [self] {
        if (self) launch(self->save());
    });
    _button->setObjectName(QStringLiteral("deposit-start-save"));
    _button->setButtonIcon(parkingOutlineIcon());

    auto* form = new FormColumn({captionedField(plateCaption, _plateField), _picker, captionedField(nameCaption, _name),
                                 captionedField(addressCaption, _address), captionedField(reasonCaption, _reason),
                                 _loaded, _errorLabel, _button},
                                CrossAxisAlignment::Stretch);
    auto* layout = new FormLayout({new SoftCard(header), new SoftCard(form)}, QMargins(16, 8, 16, 24));
    layout->setObjectName(QStringLiteral("deposit-start-form"));
    outer->addWidget(layout, 1);

    // The widgets above are created without their texts, which are set here together so that they
    // can be set again in another language. The refresh at the end belongs to that, because the
    // button's label depends on both the language and the saving flag.
    UiStrings::localized(this, [this] {
        _back->setLabel(korvelan::tr("Volver"));
        _title->setText(korvelan::tr("Ir a depósito"));
        _reference->setText(
            korvelan::tr("Viaje {0}", {WrapAnywhereLabel::capped(deposit_row::text(_trip, "reference"))}));
        _subtitle->setText(korvelan::tr("Depósito temporal del remolque cargado"));
        // Captions are not kept as members but found by object name. The names must match those
        // given to fieldCaption above: findChild returns null for an unknown name, and the call on
        // it would crash.
        findChild<QLabel*>(QStringLiteral("deposit-start-plate-caption"))
            ->setText(korvelan::tr("Matrícula del remolque"));
        findChild<QLabel*>(QStringLiteral("deposit-start-name-caption"))
            ->setText(korvelan::tr("Nombre del parking / depósito"));
        findChild<QLabel*>(QStringLiteral("deposit-start-address-caption"))
            ->setText(korvelan::tr("Dirección del parking"));
        findChild<QLabel*>(QStringLiteral("deposit-start-reason-caption"))->setText(korvelan::tr("Motivo"));
        _reason->setPlaceholderText(
            korvelan::tr("Por ejemplo: el almacén no puede descargar por una cita incorrecta."));
        setShownText(_loaded, korvelan::tr("La mercancía sigue cargada y pendiente de entrega."));
        refresh();
    });
    // Launched last, because defaults ends by using the picker and refreshing widgets that must
    // exist by then.
    launch(defaults());
}

// Must be called after each change to _placeId, _error or _saving, since nothing else carries
// these into the widgets. It only reads state, so extra calls do no harm.
void DepositStartPage::refresh() {
    // The picker's ids carry a kind prefix that _placeId lacks: a place id of 42 selects
    // "parking:42". No id clears the selection.
    _picker->setSelectedId(_placeId ? std::optional<QString>(QStringLiteral("parking:") + *_placeId) : std::nullopt);
    _picker->setState(!_saving, false);
    _loaded->setEnabled(!_saving);
    _errorLabel->setText(_error.value_or(QString()));
    _errorLabel->setVisible(_error.has_value());
    _button->setLabel(_saving ? korvelan::tr("Guardando…") : korvelan::tr("Iniciar traslado a depósito"));
    _button->setEnabled(!_saving);
}

QCoro::Task<> DepositStartPage::defaults() {
    // Collected in a local, so a read that fails leaves an empty array. Entries that are not
    // objects are dropped, because the choices are built from keyed records.
    Json places = Json::array();
    try {
        QCoro::Task<Json> reading = _scope(_api.getList(QStringLiteral("/pins")));
        const Json reply = co_await std::move(reading);
        for (const Json& item : reply) {
            if (item.is_object()) places.push_back(item);
        }
    } catch (const std::exception&) {
        // A parking typed by name and address can still be sent.
    }
    _places = std::move(places);
    // Says that the attempt is over, not that it succeeded: it is also set after a failed read.
    _placesLoaded = true;
    _picker->setChoices(storageParkingChoices(_places));
    refresh();
}

void DepositStartPage::forgetPlace() {
    // Runs on every keystroke in the name or address, so it does nothing once there is no place
    // left to forget.
    if (!_placeId) return;
    // The picker no longer shows a parking that the request will not name.
    _placeId.reset();
    refresh();
}

// Also the picker's callback. QLineEdit emits textEdited only for typing, so filling the name is
// harmless; setPlainText does emit textChanged, and without _filling that signal would call
// forgetPlace and wipe the id stored in the first line.
void DepositStartPage::choose(const Json& choice) {
    _placeId = deposit_row::text(choice, "pin_id");
    _name->setText(deposit_row::text(choice, "title"));
    _filling = true;
    _address->setPlainText(deposit_row::text(choice, "address"));
    // Cleared straight after the fill, as textChanged is emitted within setPlainText; left set, it
    // would hide the user's own later edits.
    _filling = false;
    refresh();
}

QCoro::Task<> DepositStartPage::save() {
    // Nothing suspends between this test and the line that sets _saving, so a second click cannot
    // start a second request.
    if (_saving) co_return;
    const QString plate = _plate.trimmed();
    const QString name = _name->text().trimmed();
    const QString address = _address->toPlainText().trimmed();
    const QString reason = _reason->toPlainText().trimmed();
    // Tested apart from the other fields because the driver cannot correct it on this page; the
    // message points to the traffic office.
    if (plate.isEmpty()) {
        _error = korvelan::tr("Tráfico debe asignar el remolque a este viaje.");
        refresh();
        co_return;
    }
    // The lengths are those of the trimmed texts: a name typed as " A " counts as 1 and fails,
    // while "P1" passes. The box must be ticked as well.
    if (plate.size() < 3 || name.size() < 2 || address.size() < 3 || reason.size() < 3 || !_loaded->isChecked()) {
        _error =
            korvelan::tr("Completa matrícula, parking, dirección y motivo, y confirma que la mercancía sigue cargada.");
        refresh();
        co_return;
    }
    _saving = true;
    _error.reset();
    refresh();
    // Built before the wait, so typing while the request runs does not alter what is sent. The
    // parking id is null for a place typed by hand, and cargo_loaded can be a fixed true because
    // the check above required the box.
    const Json body{{"trailer_plate", plate.toStdString()},
                    {"parking_name", name.toStdString()},
                    {"parking_address", address.toStdString()},
                    {"parking_pin_id", _placeId ? Json(_placeId->toStdString()) : Json(nullptr)},
                    {"reason", reason.toStdString()},
                    {"cargo_loaded", true}};
    try {
        QCoro::Task<Json> sending = _scope(_api.post(
            QStringLiteral("/trips/") + pathSegment(deposit_row::text(_trip, "id")) + QStringLiteral("/deposit/start"),
            body));
        const Json reply = co_await std::move(sending);
        _saving = false;
        // The callback runs before the page closes, and only on this path: going back closes the
        // page without calling it.
        if (_onStarted) _onStarted(reply);
        close();
        co_return;
    } catch (const std::exception& error) {
        _error = shownFailure(error);
    }
    // Only a failure gets here. Refreshing enables the button and shows the message, so the driver
    // can send again with the fields intact.
    _saving = false;
    refresh();
}

// Shared by the back button and a successful save. The navigator is not a constructor argument, so
// whoever pushes the page sets it through setNavigator.
void DepositStartPage::close() { closePushedPage(this, _navigator); }

}  // namespace korvelan
