/*
 * Registers a trailer at a parking or dock, empty or loaded, or edits one already in the
 * inventory. Input runs from the widgets through values() into a check, a JSON body and a choice
 * of method and path, which are free functions that need no form; save() then drives the sending.
 * A refusal by the service can lead to a notice of where the trailer stands, to a confirming
 * question and a second request, or to the page that moves stock. _saving locks the form during a
 * save or a move, and member state reaches the screen through refresh(). Since the form can close
 * while those steps wait, they test a QPointer before touching it again.
 */
#include "application/app/depots/inventory_trailer_form.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollBar>
#include <QTimeZone>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "application/api/api_path.h"
#include "application/api/korvelan_api.h"
#include "application/api/korvelan_api_exception.h"
#include "application/app/trailers/deposit_records.h"
#include "application/app/trailers/form_fields.h"
#include "application/app/trailers/guarded_dialog.h"
#include "application/app/trailers/move_stock_trailer_page.h"
#include "application/app/trailers/saved_plate_field.h"
#include "application/app/trailers/storage_location_picker.h"
#include "application/app/trailers/trailer_icon.h"
#include "application/app/trips/planner/saved_business_field.h"
#include "application/app/trips/planner/saved_businesses_page.h"
#include "application/components/floating_snack.h"
#include "application/components/form_layout.h"
#include "application/components/gradient_button.h"
#include "application/components/line_icons.h"
#include "application/components/page_controls.h"
#include "application/components/pushed_page.h"
#include "application/components/shown_text.h"
#include "application/components/soft_card.h"
#include "application/components/ui_theme.h"
#include "application/core/service_time.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/async/launch.h"
#include "platform/ui/bounded_pickers.h"
#include "platform/ui/navigator.h"

namespace korvelan {

using deposit_row::has;
using deposit_row::text;

namespace {

// These bounds limit what the date picker offers in chooseAppointment. A time read from an entry
// is not tested against them.
const QDate kFirstAppointmentDay(2000, 1, 1);
const QDate kLastAppointmentDay(2101, 1, 1);

// A missing or unreadable time gives no appointment instead of a failure. The instant is turned
// into this computer's zone: 08:00 UTC shows as 10:00 on a machine two hours ahead. utcText is the
// way back.
std::optional<QDateTime> localTime(const Json& row, std::string_view key) {
    if (!has(row, key)) return std::nullopt;
    const std::optional<ServiceTime> time = parseServiceTime(text(row, key));
    if (!time) return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(time->time_since_epoch()).count(),
        QTimeZone::systemTimeZone());
}

// The minute the user chose, read in the zone of this computer.
Json utcText(const QDateTime& local) {
    // Drops the seconds, so 14:35:42 goes out as 14:35:00. Date and time are taken as wall clock
    // values, so the caller must pass a time already in the system zone, as localTime and
    // chooseAppointment produce.
    const QDateTime minute(local.date(), QTime(local.time().hour(), local.time().minute()),
                           QTimeZone::systemTimeZone());
    return formatUtcTime(ServiceTime(std::chrono::milliseconds(minute.toMSecsSinceEpoch()))).toStdString();
}

// The id is null when the company was typed or altered by hand instead of picked. The texts are
// sent in either case, and the tax id may be empty.
Json companyOf(const InventorySide& side) {
    Json company = Json::object();
    company["id"] = side.companyId ? Json(side.companyId->toStdString()) : Json(nullptr);
    company["name"] = side.name.trimmed().toStdString();
    company["address"] = side.address.trimmed().toStdString();
    company["tax_id"] = side.taxId.trimmed().toStdString();
    return company;
}

// Null when the service sent no object with its refusal, so callers test before reading a code.
// The pointer must not be kept past the catch block that holds the exception; copy the value if it
// is needed later.
const Json* refusalOf(const KorvelanApiException& error) {
    const auto& detail = error.detail();
    return detail && detail->is_object() ? &*detail : nullptr;
}

QLabel* noticeLine(const QString& value, const QString& name, QFont::Weight weight = QFont::Normal) {
    auto* label = new QLabel(value);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setFont(theme::font(14, weight));
    QPalette red = label->palette();
    red.setColor(QPalette::WindowText, theme::kError);
    label->setPalette(red);
    return label;
}

QPushButton* outlinedButton(const QString& name) {
    auto* button = new QPushButton;
    button->setObjectName(name);
    button->setProperty("outlined", true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(theme::font(14, QFont::DemiBold));
    return button;
}

// A checkable button toggles itself on a click, so pressing the chosen chip would switch it off.
// setLoaded ends in refresh(), which sets both chips from _loaded and so restores the mark.
QPushButton* chip(const QString& name) {
    auto* button = new QPushButton;
    button->setObjectName(name);
    button->setCheckable(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(theme::font(14));
    button->setStyleSheet(theme::withColours(
        QStringLiteral("QPushButton { background: {surface}; color: {ink}; border: 1px solid {inputBorder};"
                       " border-radius: 15px; padding: 5px 14px; min-height: 0; }"
                       "QPushButton:checked { background: {chosenFill}; color: {primary}; border-color: {primary}; }"
                       "QPushButton:disabled { color: {inkDisabled}; }")));
    return button;
}

QLineEdit* textField(const QString& name) {
    auto* field = new QLineEdit;
    field->setObjectName(name);
    field->setFont(theme::font(15));
    return field;
}

}  // namespace

// Returns the first refusal found, so the order decides which text the user sees. With plate and
// title both blank it is the plate's text; with plate "AB" and a proper title it gets as far as
// the length test and stops there.
std::optional<QString> inventoryTrailerCheck(const InventoryTrailerValues& values) {
    const QString plate = values.plate.trimmed();
    if (values.dockRequired && values.dock.trimmed().isEmpty())
        return korvelan::tr("Indica el muelle para dejar el remolque en esta empresa.");
    if (plate.isEmpty()) return korvelan::tr("Tráfico debe asignar el remolque a este viaje.");
    if (values.title.trimmed().size() < 2) return korvelan::tr("Escribe un título para el remolque.");
    if (plate.size() < 3) return korvelan::tr("Escribe la matrícula del remolque.");
    // An empty trailer is done here. The hidden company fields may still hold text from before the
    // chip was changed, and that must not block saving.
    if (!values.loaded) return std::nullopt;
    // Names and addresses are needed on both sides, with at least 2 characters after trimming. The
    // tax ids and appointments stay optional.
    for (const QString* part :
         {&values.loading.name, &values.loading.address, &values.unloading.name, &values.unloading.address}) {
        if (part->trimmed().size() < 2) return korvelan::tr("Completa las empresas y direcciones de carga y descarga.");
    }
    // Compared only when both are set. Equal times pass: 10:00 and 10:00 is accepted, while
    // unloading at 09:59 is refused.
    if (values.loading.appointment && values.unloading.appointment &&
        *values.unloading.appointment < *values.loading.appointment)
        return korvelan::tr("La descarga no puede ser anterior a la carga.");
    return std::nullopt;
}

// Trims the texts as the check does, so what was judged is what is sent. The values should have
// passed inventoryTrailerCheck first; nothing is refused here.
Json inventoryTrailerBody(const InventoryTrailerValues& values) {
    Json body = Json::object();
    body["title"] = values.title.trimmed().toStdString();
    body["description"] = values.description.trimmed().toStdString();
    body["trailer_plate"] = values.plate.trimmed().toStdString();
    body["parking_name"] = values.parkingName.trimmed().toStdString();
    body["parking_address"] = values.parkingAddress.trimmed().toStdString();
    // An explicit null says that the place was typed and matches no known pin; its name and
    // address above then describe it alone.
    body["parking_pin_id"] = values.placeId ? Json(values.placeId->toStdString()) : Json(nullptr);
    // With the field hidden the key is left out altogether, so the body says nothing about the
    // dock instead of sending a blank one.
    if (values.dockRequired && values.dockShown) body["dock"] = values.dock.trimmed().toStdString();
    // The description goes out under two keys, so a change to one must be made to the other.
    body["notes"] = values.description.trimmed().toStdString();
    // Stops before the companies and times, so details typed before switching to empty do not
    // leave the form.
    if (!values.loaded) {
        body["empty_confirmed"] = true;
        return body;
    }
    if (values.loading.appointment) body["loading_at"] = utcText(*values.loading.appointment);
    if (values.unloading.appointment) body["unloading_at"] = utcText(*values.unloading.appointment);
    body["loading_company"] = companyOf(values.loading);
    body["unloading_company"] = companyOf(values.unloading);
    return body;
}

// Chooses among four cases. Without an entry it posts to the list of its kind; an entry saved as
// empty or already loaded is patched in place; an empty entry that is now loaded becomes a new
// loaded record. The body is taken by value because that last case adds a key to it.
InventoryRequest inventoryTrailerRequest(bool loaded, const std::optional<Json>& entry, Json body) {
    if (!entry) {
        return {QStringLiteral("POST"), loaded ? QStringLiteral("/loaded-trailers") : QStringLiteral("/empty-trailers"),
                std::move(body)};
    }
    const QString id = pathSegment(text(*entry, "id"));
    if (!loaded) return {QStringLiteral("PATCH"), QStringLiteral("/empty-trailers/") + id, std::move(body)};
    if (text(*entry, "load_state") == QLatin1String("loaded"))
        return {QStringLiteral("PATCH"), QStringLiteral("/loaded-trailers/") + id, std::move(body)};
    // Names the empty record that the loaded one replaces: entry "e7" saved as loaded gives a POST
    // to /loaded-trailers with replace_empty_id "e7". The id is copied as JSON, so its type does
    // not change.
    body["replace_empty_id"] = entry->value("id", Json());
    return {QStringLiteral("POST"), QStringLiteral("/loaded-trailers"), std::move(body)};
}

// Prefers the plate the service reports over the typed one. The place falls back from the
// parking's name to its address, and then to a pending text, so the sentence has no gap.
QString registeredPosition(const Json& position, const QString& plate) {
    const QString shownPlate = has(position, "trailer_plate") ? text(position, "trailer_plate") : plate.trimmed();
    QString place;
    if (has(position, "parking_name")) {
        place = text(position, "parking_name");
    } else if (has(position, "parking_address")) {
        place = text(position, "parking_address");
    } else {
        place = korvelan::tr("Pendiente");
    }
    return korvelan::tr("El remolque {0} ya está registrado en {1}.", {shownPlate, place});
}

// The position sentence must stay first, since renderNotice makes that line bold. A load state
// other than the two known ones adds no line. For a loaded trailer at dock 4 in transit the result
// has five lines, ending with the one that says nothing was moved.
QStringList stockPositionLines(const Json& position, const QString& plate) {
    QStringList lines{registeredPosition(position, plate)};
    if (const QString dock = text(position, "dock"); !dock.isEmpty()) lines << korvelan::tr("Muelle {0}", {dock});
    const QString loadState = text(position, "load_state");
    if (loadState == QLatin1String("empty")) {
        lines << korvelan::tr("Vacío");
    } else if (loadState == QLatin1String("loaded")) {
        lines << korvelan::tr("Cargado");
    }
    if (text(position, "state") == QLatin1String("en_route")) lines << korvelan::tr("En traslado");
    lines << korvelan::tr("No se ha cambiado la ubicación del remolque.");
    return lines;
}

// Builds the widgets for both modes and hides what does not apply, so refresh() and values() can
// use them without null tests; the plate, with its two variants, is the exception. The API and the
// clock are kept as references and must outlive the form. The kind comes from the arguments and
// not from the entry's load_state, so the caller must pass the two in agreement.
EmptyTrailerForm::EmptyTrailerForm(KorvelanApi& api, Navigator* navigator, InventoryTrailerArgs args,
                                   std::function<void()> onSaved, Clock& clock, QWidget* parent)
    : QWidget(parent),
      _api(api),
      _navigator(navigator),
      _args(std::move(args)),
      _onSaved(std::move(onSaved)),
      _clock(clock),
      _loaded(_args.loaded),
      _dockRequired(_args.dock) {
    theme::setUpPage(this, QStringLiteral("inventory-trailer-form"));
    if (_args.placeId && !_args.placeId->isEmpty()) {
        QString id = *_args.placeId;
        // Members hold the bare pin id: "dock:p12" becomes "p12". choiceId() puts a prefix back
        // when the picker needs one.
        if (id.startsWith(QLatin1String("dock:"))) id.remove(0, 5);
        _placeId = id;
    }
    // An empty object stands in for a new trailer, so the reads below need no second branch.
    const Json entry = _args.entry.value_or(Json::object());
    const bool loadedEntry = text(entry, "load_state") == QLatin1String("loaded");
    const bool coupledEntry = has(entry, "coupled_member_id");
    QString dockText;
    // For an edit the entry, not the argument, decides about the dock: either its storage kind or
    // an existing dock text calls for one. The sides start without a company id, so saving them
    // untouched sends the texts with a null id. They must be filled before buildSide copies them
    // into the fields.
    if (editing()) {
        dockText = text(entry, "dock");
        _dockRequired = text(entry, "storage_kind") == QLatin1String("dock") || !dockText.isEmpty();
        _loadingSide = {std::nullopt, text(entry, "loading_company"), text(entry, "trip_origin"),
                        text(entry, "loading_tax_id"), localTime(entry, "loading_at")};
        _unloadingSide = {std::nullopt, text(entry, "unloading_company"), text(entry, "trip_destination"),
                          text(entry, "unloading_tax_id"), localTime(entry, "unloading_at")};
    }

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    const PageTitleBar titleBar = pageTitleBar(this, _navigator, QStringLiteral("inventory-form"));
    _pageTitle = titleBar.title;
    outer->addWidget(titleBar.bar);

    auto* header = new QWidget;
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(10);
    headerRow->addWidget(new ParkingIcon(30));
    _heading = new QLabel;
    _heading->setObjectName(QStringLiteral("inventory-heading"));
    _heading->setFont(theme::font(20, QFont::Bold));
    _heading->setWordWrap(true);
    headerRow->addWidget(_heading, 1);

    QPointer<EmptyTrailerForm> self(this);
    QWidget* plateBox = nullptr;
    // The plate of a loaded or coupled trailer is shown but cannot be changed. Just one of
    // _plateField and _plateReadOnly is made, so other code goes through plateInput().
    if (editing() && (loadedEntry || coupledEntry)) {
        _plateReadOnly = textField(QStringLiteral("inventory-plate"));
        _plateReadOnly->setText(text(entry, "trailer_plate"));
        _plateReadOnly->setReadOnly(true);
        _plateCaption = fieldCaption(_plateReadOnly, QStringLiteral("inventory-plate-caption"));
        plateBox = captionedField(_plateCaption, _plateReadOnly);
    } else {
        SavedPlateField::Settings settings;
        settings.label = korvelan::tr("Matrícula");
        settings.kind = QStringLiteral("trailer");
        settings.inputName = QStringLiteral("inventory-plate");
        _plateField = new SavedPlateField(_api, std::move(settings));
        _plateField->setText(text(entry, "trailer_plate"));
        plateBox = _plateField;
    }

    _title = textField(QStringLiteral("inventory-title"));
    _title->setMaxLength(kTitleLimit);
    // As in the details dialog, the plate serves as the title when the entry has none.
    _title->setText(has(entry, "title") ? text(entry, "title") : text(entry, "trailer_plate"));
    _titleCaption = fieldCaption(_title, QStringLiteral("inventory-title-caption"));

    _description = new QPlainTextEdit(text(entry, "description"));
    _description->setObjectName(QStringLiteral("inventory-description"));
    _description->setFont(theme::font(15));
    _description->setTabChangesFocus(true);
    _description->setFixedHeight(linesHeight(_description, 3));
    _descriptionCaption = fieldCaption(_description, QStringLiteral("inventory-description-caption"));

    _chips = new QWidget;
    auto* chipRow = new QHBoxLayout(_chips);
    chipRow->setContentsMargins(0, 0, 0, 0);
    chipRow->setSpacing(8);
    _emptyChip = chip(QStringLiteral("inventory-chip-empty"));
    _loadedChip = chip(QStringLiteral("inventory-chip-loaded"));
    chipRow->addWidget(_emptyChip);
    chipRow->addWidget(_loadedChip);
    chipRow->addStretch(1);
    connect(_emptyChip, &QPushButton::clicked, this, [this] { setLoaded(false); });
    connect(_loadedChip, &QPushButton::clicked, this, [this] { setLoaded(true); });
    // The choice is offered for an existing trailer that is not loaded. A new one keeps the kind
    // its caller asked for, and a loaded one cannot be turned empty here.
    _chips->setVisible(editing() && !loadedEntry);

    _loadingRow = buildSide(Side::Loading);
    _unloadingRow = buildSide(Side::Unloading);

    _picker = new StorageLocationPicker({}, std::nullopt, true, true, [self](const StorageChoice& choice) {
        if (self) self->chooseLocation(choice);
    });
    _picker->setObjectName(QStringLiteral("inventory-picker"));
    // The place is chosen for a new trailer only; when editing, the parking's name and address
    // below are read-only as well.
    _picker->setVisible(!editing());

    _dock = textField(QStringLiteral("inventory-dock"));
    _dock->setMaxLength(kDockLimit);
    _dock->setText(dockText);
    _dockCaption = fieldCaption(_dock, QStringLiteral("inventory-dock-caption"));
    _dockRow = captionedField(_dockCaption, _dock);

    _parkingName = textField(QStringLiteral("inventory-parking-name"));
    _parkingName->setText(_args.parkingName.value_or(QString()));
    _parkingName->setReadOnly(editing());
    _parkingNameCaption = fieldCaption(_parkingName, QStringLiteral("inventory-parking-name-caption"));
    _parkingAddress = textField(QStringLiteral("inventory-parking-address"));
    _parkingAddress->setText(_args.parkingAddress.value_or(QString()));
    _parkingAddress->setReadOnly(editing());
    _parkingAddressCaption = fieldCaption(_parkingAddress, QStringLiteral("inventory-parking-address-caption"));
    // A hand edit names another place than the one chosen; the picker's fill
    // keeps it.
    for (QLineEdit* field : {_parkingName, _parkingAddress}) {
        // textEdited comes from typing and not from setText, which is what lets chooseLocation
        // fill both fields without losing the pin. Dropping the pin also hides the two move
        // buttons, as a move needs a known destination.
        connect(field, &QLineEdit::textEdited, this, [this] {
            if (editing()) return;
            _placeId.reset();
            refresh();
        });
    }

    _notice = new QWidget;
    _notice->setObjectName(QStringLiteral("inventory-stock-notice"));
    auto* noticeColumn = new QVBoxLayout(_notice);
    noticeColumn->setContentsMargins(0, 0, 0, 0);
    noticeColumn->setSpacing(6);
    _noticeLines = new QVBoxLayout;
    _noticeLines->setSpacing(4);
    noticeColumn->addLayout(_noticeLines);
    _moveHere = outlinedButton(QStringLiteral("inventory-move-here"));
    noticeColumn->addWidget(_moveHere);
    connect(_moveHere, &QPushButton::clicked, this, [self] {
        if (self) launch(self->moveExistingStock());
    });
    _moveOfferButton = outlinedButton(QStringLiteral("inventory-move-offer"));
    connect(_moveOfferButton, &QPushButton::clicked, this, [self] {
        if (self) launch(self->moveExistingStock());
    });

    _errorLabel = formErrorLine(QStringLiteral("inventory-error"));

    _button = new GradientButton(QString(), [self] {
        if (self) launch(self->save());
    });
    _button->setObjectName(QStringLiteral("inventory-save"));
    _button->setButtonIcon(parkingOutlineIcon());

    // The parts that come and go sit in boxes of their own, so that a hidden
    // one leaves no gap in the form.
    const auto box = [](const QList<QWidget*>& parts) {
        auto* holder = new QWidget;
        auto* column = new QVBoxLayout(holder);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(theme::kFormSpacing);
        for (QWidget* part : parts) column->addWidget(part);
        return holder;
    };
    _loadBox = box({_chips, _loadingRow.box, _unloadingRow.box});
    QWidget* placeBox =
        box({_picker, _dockRow, captionedField(_parkingNameCaption, _parkingName),
             captionedField(_parkingAddressCaption, _parkingAddress), _notice, _moveOfferButton, _errorLabel});
    auto* form = new FormColumn({header, plateBox, captionedField(_titleCaption, _title),
                                 captionedField(_descriptionCaption, _description), _loadBox, placeBox, _button},
                                CrossAxisAlignment::Stretch);
    _scroll = new FormLayout({new SoftCard(form)}, QMargins(16, 12, 16, 24));
    _scroll->setObjectName(QStringLiteral("inventory-scroll"));
    outer->addWidget(_scroll, 1);

    // Runs after the widgets are built, because it ends in refresh(), which uses nearly all of
    // them. The texts that depend on state, such as the save button's label, are left to that
    // call.
    UiStrings::localized(this, [this] {
        _pageTitle->setText(editing() ? korvelan::tr("Editar datos") : korvelan::tr("Añadir remolque"));
        _heading->setText(korvelan::tr("Datos del remolque"));
        // The caption exists only beside the read-only plate; the editable field was given its
        // label through its settings.
        if (_plateCaption) _plateCaption->setText(korvelan::tr("Matrícula"));
        _titleCaption->setText(korvelan::tr("Título"));
        _descriptionCaption->setText(korvelan::tr("Descripción (opcional)"));
        setShownText(_emptyChip, korvelan::tr("Vacío"));
        setShownText(_loadedChip, korvelan::tr("Cargado"));
        for (const SideWidgets* row : {&_loadingRow, &_unloadingRow}) {
            row->heading->setText(row == &_loadingRow ? korvelan::tr("Carga") : korvelan::tr("Descarga"));
            row->addressCaption->setText(korvelan::tr("Dirección"));
            row->taxCaption->setText(korvelan::tr("CIF/NIF (opcional)"));
            row->clear->setToolTip(korvelan::tr("Borrar"));
            row->clear->setAccessibleName(korvelan::tr("Borrar"));
        }
        _dockCaption->setText(korvelan::tr("Muelle (obligatorio)"));
        _parkingNameCaption->setText(korvelan::tr("Nombre del parking"));
        _parkingAddressCaption->setText(korvelan::tr("Dirección del parking"));
        setShownText(_moveHere, korvelan::tr("Mover a este parking"));
        setShownText(_moveOfferButton, korvelan::tr("Mover remolque"));
        refresh();
    });
    // Comes last because a QCoro task runs at once up to its first wait, and load() ends in
    // refresh(), which needs the finished form.
    launch(load());
}

// Makes the same block for loading and unloading; the prefix keeps their object names apart. The
// struct returned holds bare pointers, and the box is the parent that carries the widgets into the
// form.
EmptyTrailerForm::SideWidgets EmptyTrailerForm::buildSide(Side which) {
    SideWidgets row;
    const InventorySide& state = side(which);
    const QString prefix =
        which == Side::Loading ? QStringLiteral("inventory-loading") : QStringLiteral("inventory-unloading");
    row.box = new QWidget;
    row.box->setObjectName(prefix);
    auto* column = new QVBoxLayout(row.box);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(10);
    row.heading = new QLabel;
    row.heading->setObjectName(prefix + QStringLiteral("-heading"));
    row.heading->setFont(theme::font(16, QFont::Bold));
    column->addWidget(row.heading);

    QPointer<EmptyTrailerForm> self(this);
    row.business = new SavedBusinessField(
        _api, state.name,
        [self, which](const Json& business) {
            if (!self) return;
            InventorySide& chosen = self->sideState(which);
            // The id is stored along with the address and tax id of the picked business. Filling
            // the fields with setText does not trigger the textEdited handlers below, which would
            // drop the id again.
            chosen.companyId = has(business, "id") ? std::optional<QString>(text(business, "id")) : std::nullopt;
            self->addressField(which)->setText(text(business, "address"));
            self->taxIdField(which)->setText(text(business, "tax_id"));
        },
        [self, which](const Json&) {
            if (self) self->sideState(which).companyId.reset();
        },
        std::nullopt, QStringLiteral("Nombre de la empresa / almacén"));
    row.business->setObjectName(prefix + QStringLiteral("-company"));
    offerSavedBusinesses(*row.business, _navigator, _api);
    column->addWidget(row.business);

    row.address = textField(prefix + QStringLiteral("-address"));
    row.address->setText(state.address);
    row.addressCaption = fieldCaption(row.address, prefix + QStringLiteral("-address-caption"));
    // A typed address may no longer be that of the saved business, so the link is cut and
    // companyOf sends a null id with the text. The tax id follows the same rule.
    connect(row.address, &QLineEdit::textEdited, this, [this, which] { sideState(which).companyId.reset(); });
    column->addWidget(captionedField(row.addressCaption, row.address));

    row.taxId = textField(prefix + QStringLiteral("-tax-id"));
    row.taxId->setText(state.taxId);
    row.taxCaption = fieldCaption(row.taxId, prefix + QStringLiteral("-tax-id-caption"));
    connect(row.taxId, &QLineEdit::textEdited, this, [this, which] { sideState(which).companyId.reset(); });
    column->addWidget(captionedField(row.taxCaption, row.taxId));

    auto* appointmentRow = new QHBoxLayout;
    appointmentRow->setSpacing(6);
    row.appointment = outlinedButton(prefix + QStringLiteral("-appointment"));
    row.appointment->setIcon(clockIcon());
    connect(row.appointment, &QPushButton::clicked, this, [self, which] {
        if (self) launch(self->chooseAppointment(which));
    });
    row.clear = new QToolButton;
    row.clear->setObjectName(prefix + QStringLiteral("-clear"));
    row.clear->setText(QStringLiteral("✕"));
    row.clear->setFont(theme::font(15));
    row.clear->setAutoRaise(true);
    row.clear->setCursor(Qt::PointingHandCursor);
    connect(row.clear, &QToolButton::clicked, this, [this, which] { setAppointment(which, std::nullopt); });
    appointmentRow->addWidget(row.appointment);
    appointmentRow->addWidget(row.clear);
    appointmentRow->addStretch(1);
    column->addLayout(appointmentRow);
    return row;
}

// Gives the plate's line edit whichever variant the constructor made, so callers need not know
// whether it can be edited.
QLineEdit* EmptyTrailerForm::plateInput() const { return _plateField ? _plateField->input() : _plateReadOnly; }

SavedBusinessField* EmptyTrailerForm::businessField(Side which) const { return sideWidgets(which).business; }
QLineEdit* EmptyTrailerForm::addressField(Side which) const { return sideWidgets(which).address; }
QLineEdit* EmptyTrailerForm::taxIdField(Side which) const { return sideWidgets(which).taxId; }

// Takes a snapshot of what is on screen. The side members hold the starting texts, and typing is
// not written back to them, so names, addresses and tax ids must come from the widgets. The
// company id and the appointment have no field of their own and come from the side state.
InventoryTrailerValues EmptyTrailerForm::values() const {
    InventoryTrailerValues values;
    values.loaded = _loaded;
    values.dockRequired = _dockRequired;
    // The same condition stands in refresh(). Change both together, or a dock that is not on
    // screen could be sent.
    values.dockShown = !editing() || !has(*_args.entry, "coupled_member_id");
    values.placeId = _placeId;
    values.plate = plateInput()->text();
    values.title = _title->text();
    values.description = _description->toPlainText();
    values.dock = _dock->text();
    values.parkingName = _parkingName->text();
    values.parkingAddress = _parkingAddress->text();
    for (const Side which : {Side::Loading, Side::Unloading}) {
        const SideWidgets& row = sideWidgets(which);
        InventorySide& shown = which == Side::Loading ? values.loading : values.unloading;
        shown.companyId = side(which).companyId;
        shown.appointment = side(which).appointment;
        shown.name = row.business->text();
        shown.address = row.address->text();
        shown.taxId = row.taxId->text();
    }
    return values;
}

// A pin alone does not say whether it is meant as a dock or a parking, so the prefix comes from
// _dockRequired: "p12" becomes "dock:p12" or "parking:p12".
std::optional<QString> EmptyTrailerForm::choiceId() const {
    if (!_placeId) return std::nullopt;
    return (_dockRequired ? QStringLiteral("dock:") : QStringLiteral("parking:")) + *_placeId;
}

// Brings the controls into line with the members and can be called at any time once the form is
// built. Code that changes _saving, _loaded, _placeId or an appointment shows nothing until this
// runs.
void EmptyTrailerForm::refresh() {
    const bool dockShown = !editing() || !has(*_args.entry, "coupled_member_id");
    _picker->setChoices(_destinations);
    _picker->setSelectedId(choiceId());
    _picker->setState(!_saving, _loading);
    if (_plateField) _plateField->setEnabled(!_saving);
    _emptyChip->setChecked(!_loaded);
    _loadedChip->setChecked(_loaded);
    _emptyChip->setFont(theme::font(14, _loaded ? QFont::Normal : QFont::DemiBold));
    _loadedChip->setFont(theme::font(14, _loaded ? QFont::DemiBold : QFont::Normal));
    _emptyChip->setEnabled(!_saving);
    _loadedChip->setEnabled(!_saving);
    for (const Side which : {Side::Loading, Side::Unloading}) {
        const SideWidgets& row = sideWidgets(which);
        const std::optional<QDateTime>& when = side(which).appointment;
        row.box->setVisible(_loaded);
        if (when) {
            // Goes through utcText so that the button shows the very minute that would be sent, in
            // the format of depositTime.
            const Json stamp = utcText(*when);
            setShownText(row.appointment, depositTime(&stamp));
        } else {
            setShownText(row.appointment, korvelan::tr("Fecha y hora (opcional)"));
        }
        row.appointment->setEnabled(!_saving);
        row.clear->setVisible(when.has_value());
        row.clear->setEnabled(!_saving);
    }
    // The chips sit inside this box, so isVisible would report false as long as the box is hidden
    // and it might not come back. isHidden tells just whether the chips themselves were hidden,
    // which the constructor settles.
    _loadBox->setVisible(_loaded || !_chips->isHidden());
    _dockRow->setVisible(_dockRequired && dockShown);
    _dock->setEnabled(!_saving);
    renderNotice();
    // The offer needs a destination, so it disappears when the place is typed by hand and returns
    // when one is picked.
    _moveOfferButton->setVisible(_moveOffer && _placeId.has_value());
    _moveOfferButton->setEnabled(!_saving);
    // Failures come already in the UI language from shownFailure.
    _errorLabel->setText(_error.value_or(QString()));
    _errorLabel->setVisible(_error.has_value());
    _button->setLabel(_saving
                          ? korvelan::tr("Guardando…")
                          : (_loaded ? korvelan::tr("Guardar en cargados") : korvelan::tr("Guardar en disponibles")));
    _button->setEnabled(!_saving);
}

// Rebuilds the lines on each refresh, so a change of language or of the typed plate is picked up.
void EmptyTrailerForm::renderNotice() {
    // takeAt hands the item over without deleting anything, so both the label and its layout item
    // have to be freed here or old lines would pile up.
    while (QLayoutItem* item = _noticeLines->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    _notice->setVisible(_stockPosition.has_value());
    if (!_stockPosition) return;
    const QStringList lines = stockPositionLines(*_stockPosition, plateInput()->text());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        _noticeLines->addWidget(
            noticeLine(lines[i], QStringLiteral("inventory-stock-line"), i == 0 ? QFont::DemiBold : QFont::Normal));
    }
    // Without a pin there is nowhere to move the trailer to, so the position is shown as
    // information alone.
    _moveHere->setVisible(_placeId.has_value());
    _moveHere->setEnabled(!_saving);
}

// Fetches the destinations once, when the form opens. A failure leaves the form usable with typed
// places and shows the error; either way the picker leaves its loading state.
QCoro::Task<> EmptyTrailerForm::load() {
    try {
        QCoro::Task<Json> reading = _scope(_api.getList(QStringLiteral("/trailer-stock-moves/destinations")));
        const Json reply = co_await std::move(reading);
        _destinations.clear();
        for (const Json& choice : reply) {
            // Entries that are not objects are skipped here, so the code below can read keys from
            // those that are kept.
            if (choice.is_object()) _destinations.push_back(choice);
        }
        // Only a place that names one destination tells whether it wants a dock.
        const Json* match = nullptr;
        int matches = 0;
        for (const Json& choice : _destinations) {
            if (_placeId && has(choice, "pin_id") && text(choice, "pin_id") == *_placeId) {
                match = &choice;
                ++matches;
            }
        }
        // If a pin is listed as both a dock and a parking there are two matches, and _dockRequired
        // keeps the value from the constructor. A missing requires_dock, or one that is not the
        // boolean true, means no dock.
        if (matches == 1) _dockRequired = match->value("requires_dock", Json()) == Json(true);
        _error.reset();
    } catch (const std::exception& error) {
        _error = shownFailure(error);
    }
    _loading = false;
    refresh();
}

// Replaces the whole place at once. The dock number belonged to the previous place, and the notice
// and error spoke of the previous attempt, so they go. _moveOffer stays, so an offer already shown
// now aims at the new place.
void EmptyTrailerForm::chooseLocation(const Json& choice) {
    _placeId = text(choice, "pin_id");
    _dockRequired = choice.value("requires_dock", Json()) == Json(true);
    _parkingName->setText(text(choice, "title"));
    _parkingAddress->setText(text(choice, "address"));
    _dock->clear();
    _stockPosition.reset();
    _error.reset();
    refresh();
}

// Changes the kind without clearing the company fields, so going to empty and back loses no input.
void EmptyTrailerForm::setLoaded(bool loaded) {
    if (_saving) return;
    _loaded = loaded;
    refresh();
}

// The guard also covers a picker's answer that arrives during a save: it is dropped, since the
// values being sent were already taken.
void EmptyTrailerForm::setAppointment(Side which, std::optional<QDateTime> local) {
    if (_saving) return;
    sideState(which).appointment = std::move(local);
    refresh();
}

// Asks for the day and then the minute, and stores them together at the end; leaving either picker
// keeps the old appointment.
QCoro::Task<> EmptyTrailerForm::chooseAppointment(Side which) {
    if (_saving) co_return;
    QPointer<EmptyTrailerForm> self(this);
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(_clock.now().time_since_epoch()).count(),
        QTimeZone::systemTimeZone());
    // Starts from this side's own time, else from the loading time, else from now. With loading on
    // 12 May at 08:00 and no unloading time, the unloading picker opens at that same day and hour.
    const QDateTime start = side(which).appointment.value_or(_loadingSide.appointment.value_or(now));
    QCoro::Task<std::optional<QDate>> dating =
        pickBoundedDate(this, start.date(), kFirstAppointmentDay, kLastAppointmentDay,
                        {korvelan::tr("Elegir fecha"), korvelan::tr("Aceptar"), korvelan::tr("Cancelar")}, _navigator);
    const std::optional<QDate> day = co_await std::move(dating);
    // The form may have been closed while the picker was open, so self is tested before members
    // are used again.
    if (!day || !self) co_return;
    QCoro::Task<std::optional<QTime>> timing =
        pickMinute(this, start.time(), {korvelan::tr("Elegir hora"), korvelan::tr("Aceptar"), korvelan::tr("Cancelar")},
                   _navigator);
    const std::optional<QTime> time = co_await std::move(timing);
    if (!time || !self) co_return;
    setAppointment(which, QDateTime(*day, QTime(time->hour(), time->minute()), QTimeZone::systemTimeZone()));
}

// Shared by a save and a completed move. The callback must run before the page closes:
// openInventoryTrailerForm reads its flag as soon as the page is gone.
void EmptyTrailerForm::finish() {
    if (_onSaved) _onSaved();
    closePushedPage(this, _navigator);
}

// Guards, checks, sends, and then either finishes or unlocks the form with a reason on it. The
// values are copied before the first wait, so the request matches what was checked.
QCoro::Task<> EmptyTrailerForm::save() {
    if (_saving) co_return;
    const InventoryTrailerValues shown = values();
    if (std::optional<QString> refusal = inventoryTrailerCheck(shown)) {
        _error = std::move(refusal);
        refresh();
        co_return;
    }
    // Locks the form and clears what the last attempt left, so an old notice or move offer cannot
    // stand beside a new result.
    _saving = true;
    _error.reset();
    _stockPosition.reset();
    _moveOffer = false;
    refresh();
    QPointer<EmptyTrailerForm> self(this);
    try {
        QCoro::Task<bool> saving = saveInventory(inventoryTrailerBody(shown));
        const bool saved = co_await std::move(saving);
        if (!self) co_return;
        // False is not a failure: the user answered no, or the trailer's position is already on
        // display. Control then falls through to the unlocking at the end, with no error set.
        if (saved) {
            _saving = false;
            finish();
            co_return;
        }
    } catch (const KorvelanApiException& error) {
        if (!self) co_return;
        const Json* refusal = refusalOf(error);
        const QString code = refusal ? text(*refusal, "code") : QString();
        // saveInventory handles this code for its first request itself; this branch catches it
        // when the confirmed second request is refused in the same way.
        if (code == QLatin1String("trailer_already_parked")) {
            showStockPosition(*refusal);
        } else {
            _error = shownFailure(error);
            // Reached when no question was put, as for an empty trailer, or when the second
            // request was refused as coupled again. Moving the trailer is then offered next to the
            // error.
            _moveOffer = code == QLatin1String("trailer_already_coupled");
        }
    } catch (const std::exception& error) {
        if (!self) co_return;
        _error = shownFailure(error);
    }
    _saving = false;
    refresh();
}

// Sends the body, and for two refusals of a loaded trailer asks the user and sends it once more.
// Gives true once a request is accepted, false when nothing was saved but the reason is known to
// the user, and throws for the rest.
QCoro::Task<bool> EmptyTrailerForm::saveInventory(Json body) {
    QPointer<EmptyTrailerForm> self(this);
    const bool loaded = _loaded;
    // The request gets a copy of the body, because the original is extended and sent again after a
    // confirmation.
    InventoryRequest request = inventoryTrailerRequest(loaded, _args.entry, body);
    Json detail;
    try {
        QCoro::Task<Json> sending =
            _scope(request.method == QLatin1String("PATCH") ? _api.patch(request.path, std::move(request.body))
                                                            : _api.post(request.path, std::move(request.body)));
        co_await std::move(sending);
        co_return true;
    } catch (const KorvelanApiException& error) {
        const Json* refusal = refusalOf(error);
        const QString code = refusal ? text(*refusal, "code") : QString();
        // With the form gone there is nobody to ask, so the failure goes back to save(), which
        // also finds the form gone and stops.
        if (!self) throw;
        if (code == QLatin1String("trailer_already_parked")) {
            showStockPosition(*refusal);
            co_return false;
        }
        // Only a loaded trailer has a question to answer, and only for these two codes; other
        // refusals are left to save().
        if (!loaded || (code != QLatin1String("trailer_already_coupled") && code != QLatin1String("trailer_empty")))
            throw;
        // Copied out because the refusal lives in the exception, and the question has to be asked
        // after this block: C++ does not allow co_await inside a catch handler.
        detail = *refusal;
    }
    // The resend always registers a loaded trailer, whatever the first request was.
    const bool coupled = text(detail, "code") == QLatin1String("trailer_already_coupled");
    QCoro::Task<bool> asking = coupled ? confirmCoupled(detail) : confirmEmpty(detail);
    const bool yes = co_await std::move(asking);
    if (!yes || !self) co_return false;
    if (coupled) {
        // Sends back the ids named in the refusal, so the confirmation is tied to the coupling,
        // member and trip the user was asked about. An id the service left out goes as null.
        body["confirm_coupled_parking"] = true;
        body["expected_coupling_id"] = detail.value("coupling_id", Json());
        body["expected_member_id"] = detail.value("member_id", Json());
        body["expected_trip_id"] = detail.value("trip_id", Json());
    } else {
        // Names the empty record the user agreed to withdraw, taken from the refusal and not from
        // the entry being edited.
        body["replace_empty_id"] = detail.value("empty_id", Json());
    }
    // Outside the try block, so a refusal of this second request reaches save() and no further
    // question follows.
    QCoro::Task<Json> resending = _scope(_api.post(QStringLiteral("/loaded-trailers"), std::move(body)));
    co_await std::move(resending);
    co_return true;
}

// Takes the refusal by value, so the coroutine owns its copy while the dialog is open. The trip
// line is added only when the refusal carries a reference.
QCoro::Task<bool> EmptyTrailerForm::confirmCoupled(Json detail) {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    const auto add = [column](const QString& value, const QString& name) {
        auto* label = new QLabel(value);
        label->setObjectName(name);
        label->setWordWrap(true);
        label->setTextFormat(Qt::PlainText);
        label->setFont(theme::font(15));
        column->addWidget(label);
    };
    add(korvelan::tr("El remolque {0} está asignado a {1}.",
                     {text(detail, "trailer_plate"), text(detail, "driver_name")}),
        QStringLiteral("coupled-driver"));
    if (has(detail, "trip_reference"))
        add(korvelan::tr("Viaje") + QStringLiteral(" · ") + text(detail, "trip_reference"),
            QStringLiteral("coupled-trip"));
    add(korvelan::tr("¿Confirmas que el remolque está cargado y desenganchado en {0}? Se conservará el viaje y no se "
                     "marcará la descarga como realizada.",
                     {_parkingName->text().trimmed()}),
        QStringLiteral("coupled-question"));
    QCoro::Task<bool> asking =
        askYesNo(this, korvelan::tr("Confirmar remolque cargado en parking"), content, korvelan::tr("Cancelar"),
                 korvelan::tr("Sí, dejar cargado en parking"), QStringLiteral("inventory-coupled-confirmation"));
    co_return co_await std::move(asking);
}

// Shows where the empty trailer is registered before asking to replace it. The position is left
// out when the refusal names no parking, so the pending text of registeredPosition does not appear
// here.
QCoro::Task<bool> EmptyTrailerForm::confirmEmpty(Json detail) {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    if (has(detail, "parking_name"))
        column->addWidget(
            noticeLine(registeredPosition(detail, plateInput()->text()), QStringLiteral("empty-position")));
    if (const QString dock = text(detail, "dock"); !dock.isEmpty())
        column->addWidget(noticeLine(korvelan::tr("Muelle {0}", {dock}), QStringLiteral("empty-dock")));
    auto* question = new QLabel(
        korvelan::tr("Este remolque figura vacío. ¿Quieres retirarlo de disponibles y registrarlo cargado en {0}?",
                     {_parkingName->text().trimmed()}));
    question->setObjectName(QStringLiteral("empty-question"));
    question->setWordWrap(true);
    question->setTextFormat(Qt::PlainText);
    question->setFont(theme::font(15));
    column->addWidget(question);
    QCoro::Task<bool> asking =
        askYesNo(this, korvelan::tr("Confirmar"), content, korvelan::tr("Cancelar"),
                 korvelan::tr("Sí, registrar cargado"), QStringLiteral("inventory-empty-confirmation"));
    co_return co_await std::move(asking);
}

// Puts the notice in place of an error. The scroll waits for a zero timer because the new lines
// get their size when the event loop lays them out; measuring now would use the old height. The
// notice may be cleared meanwhile, hence the second test.
void EmptyTrailerForm::showStockPosition(const Json& detail) {
    _error.reset();
    _stockPosition = detail;
    refresh();
    QPointer<EmptyTrailerForm> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && self->_stockPosition) self->scrollToNotice();
    });
}

// Centres the notice in the view. At y 900 with height 100 in a 600 high viewport the target is
// 900 + 50 - 300 = 650, and a bar that ends at 500 stops at 500. With no start value given, the
// animation begins at the current position, and it deletes itself when it ends.
void EmptyTrailerForm::scrollToNotice() {
    QScrollBar* bar = _scroll->verticalScrollBar();
    const QPoint top = _notice->mapTo(_scroll->widget(), QPoint(0, 0));
    const int wanted = top.y() + _notice->height() / 2 - _scroll->viewport()->height() / 2;
    auto* slide = new QPropertyAnimation(bar, "value", bar);
    slide->setDuration(kScrollMs);
    slide->setEndValue(std::clamp(wanted, bar->minimum(), bar->maximum()));
    slide->start(QAbstractAnimation::DeleteWhenStopped);
}

// Opens the move page with this form's plate, place and dock filled in. It needs a picked place,
// so a typed one ends here at once.
QCoro::Task<> EmptyTrailerForm::moveExistingStock() {
    if (_saving || !_placeId || !_navigator) co_return;
    // Uses the saving flag to lock the form while the other page is open, so no save can start
    // from underneath it.
    _saving = true;
    refresh();
    QPointer<EmptyTrailerForm> self(this);
    MoveStockTrailerArgs args;
    // The trailer is identified by its plate alone, since the form has no record of the one
    // registered elsewhere.
    args.trailer = Json{{"trailer_plate", plateInput()->text().trimmed().toStdString()}};
    args.initialChoiceId = choiceId();
    args.initialDock = _dock->text().trimmed();
    QCoro::Task<std::optional<Json>> moving = openMoveStockTrailer(*_navigator, _api, std::move(args));
    const std::optional<Json> moved = co_await std::move(moving);
    if (!self) co_return;
    _saving = false;
    // A completed move counts as a save: the callback runs and the form closes. Without one the
    // form unlocks with its input intact.
    if (moved) {
        finish();
        co_return;
    }
    refresh();
}

// Shows the form and waits until it is gone, giving true if it saved or moved a trailer and false
// if it was just closed. The navigator, API and clock are references and must stay valid for that
// whole time.
QCoro::Task<bool> openInventoryTrailerForm(Navigator& navigator, KorvelanApi& api, InventoryTrailerArgs args,
                                           Clock& clock) {
    // Shared between the page's callback and this coroutine, so the flag stays valid whichever of
    // them ends first.
    auto saved = std::make_shared<bool>(false);
    auto* page = new EmptyTrailerForm(
        api, &navigator, std::move(args), [saved] { *saved = true; }, clock);
    navigator.push(page);
    QCoro::Task<> closing = untilGone(QPointer<QWidget>(page));
    co_await std::move(closing);
    co_return *saved;
}

}  // namespace korvelan
