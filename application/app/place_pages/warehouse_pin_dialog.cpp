/*
 * Shows a modal form that creates or edits a place and saves it through the API. Background loads
 * and user actions write their choices into members such as _kind, _position, _zone, _stage and
 * _photo, and redraw() then brings the widgets in line with them, so state changes first and the
 * screen follows. Saving takes a snapshot, sends the record, then sends a changed photo as a
 * second request. The full-screen position and zone pages run while the dialog is hidden, not
 * closed. An ending goes through closeWith(), whose signal carries the saved position, or nothing,
 * to the coroutine that opened the dialog.
 */
#include "application/app/place_pages/warehouse_pin_dialog.h"

#include <QComboBox>
#include <QCoroSignal>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "application/api/file_transfers.h"
#include "application/api/korvelan_api.h"
#include "application/api/korvelan_api_exception.h"
#include "application/app/place_pages/pin_position_page.h"
#include "application/app/place_pages/zone_editor_page.h"
#include "application/app/places/pin_alias_names.h"
#include "application/app/places/place_record.h"
#include "application/app/trips/planner/address_field.h"
#include "application/components/api_error_text.h"
#include "application/components/page_waits.h"
#include "application/components/shown_text.h"
#include "application/components/ui_theme.h"
#include "application/files/file_selection.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "application/records/record_values.h"
#include "platform/async/launch.h"
#include "platform/ui/bounded_image.h"
#include "platform/ui/bring_into_view.h"
#include "platform/ui/dialog_answer.h"
#include "platform/ui/navigator.h"

namespace korvelan::places {

namespace {

// Tries the two known exception types first, because they carry their own user text. Anything else
// falls back to what(), read as UTF-8; the runtime_error thrown in save() takes that way with an
// already translated message.
QString pinDialogFailureText(const std::exception& error) {
    if (const auto* api = dynamic_cast<const KorvelanApiException*>(&error)) return apiErrorText(*api);
    if (const auto* picked = dynamic_cast<const FileSelectionException*>(&error)) return picked->message();
    return QString::fromUtf8(error.what());
}

// The id of a record in its text form: a text as it is, a number without
// a fraction as a whole number.
std::optional<std::string> idText(const Json& value) {
    // Null and empty text both count as having no id, so callers test a single optional.
    if (value.is_null()) return std::nullopt;
    const std::string text = jsonText(value);
    if (text.empty()) return std::nullopt;
    return text;
}

// A missing member, a null and an empty text all come back as nullopt, which the form reads as "no
// stage" or "no linked facility".
std::optional<QString> optionalMemberText(const Json& record, const char* key) {
    const Json* value = jsonMember(record, key);
    if (!value) return std::nullopt;
    const std::optional<std::string> text = idText(*value);
    if (!text) return std::nullopt;
    return qText(*text);
}

// Keeps the order of the points and writes latitude before longitude. An empty zone is handled by
// the callers, which send null or an empty array instead of calling this.
Json zoneJson(const ZonePoints& zone) {
    std::vector<records::Coordinate> vertices;
    vertices.reserve(std::size_t(zone.size()));
    for (const LatLng& point : zone) vertices.push_back({point.latitude, point.longitude});
    return zoneValue(vertices);
}

// Gives an explicit null instead of leaving the key out, so that a cleared stage or link is part
// of the request.
Json optionalJsonText(const std::optional<QString>& text) { return text ? Json(stdText(*text)) : Json(nullptr); }

// QString::size() counts UTF-16 units, so one emoji outside the basic plane would count as 2;
// converting to UCS-4 counts it as 1.
int codePoints(const QString& text) { return int(text.toUcs4().size()); }

// The stages a warehouse's zone can take, in the order offered.
struct StageChoice {
    const char* value;  // null: the plain zone
    const char* label;
};
// redraw() offers the entries in this order and passes the labels through tr(). The null value is
// stored in the combo box as "simple", which chooseStage() turns back into no stage.
const StageChoice kStages[] = {
    {nullptr, "Zona simple"},
    {"facility", "Recinto completo"},
    {"waiting", "Espera / parking del cliente"},
    {"dock", "Zona de muelles"},
};

// Crops the picture to a centred circle. With side 56 the target is 112 pixels; a 400x200 image is
// scaled to 224x112 and drawn at x = (112 - 224) / 2 = -56, so equal strips fall off on both
// sides. Bytes that do not decode give a null pixmap, which redraw() replaces with a symbol.
QPixmap roundPhoto(const QByteArray& bytes, int side) {
    QImage image = readBoundedImage(bytes);
    if (image.isNull()) return {};
    const double ratio = 2;
    const int pixels = int(side * ratio);
    image = image.scaled(pixels, pixels, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    QPixmap round(pixels, pixels);
    // A new QPixmap holds undefined pixels, and the corners outside the circle are not painted
    // below, so they have to be cleared first.
    round.fill(Qt::transparent);
    QPainter painter(&round);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addEllipse(QRectF(0, 0, pixels, pixels));
    painter.setClipPath(clip);
    painter.drawImage(QPointF((pixels - image.width()) / 2.0, (pixels - image.height()) / 2.0), image);
    painter.end();
    // Set after painting, so the coordinates above are in real pixels while the label still sees a
    // pixmap of `side` logical units.
    round.setDevicePixelRatio(ratio);
    return round;
}

// Returns a label without text or parent: redraw() supplies the text, and adding the label to a
// layout gives it its parent.
QLabel* caption(QWidget* buddy) {
    auto* label = new QLabel;
    label->setFont(theme::font(13));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kFieldLabel.name()));
    label->setBuddy(buddy);
    label->setWordWrap(true);
    return label;
}

QLabel* note() {
    auto* label = new QLabel;
    label->setFont(theme::font(12));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kInkMuted.name()));
    label->setWordWrap(true);
    return label;
}

}  // namespace

// The order matters here: the options seed the state, an existing pin overrides the kind and
// supplies the id, zone and stage, build() creates the widgets, and only then can the fields be
// filled and redraw() registered. The position comes from the options even when a pin is given.
WarehousePinDialog::WarehousePinDialog(KorvelanApi& api, Navigator* navigator, WarehousePinDialogOptions options,
                                       QWidget* parent)
    : QDialog(parent),
      _api(api),
      _navigator(navigator),
      _zoneAutomation(options.zoneAutomation),
      _onSaved(std::move(options.onSaved)),
      _pin(std::move(options.pin)),
      _baseMap(std::move(options.baseMap)),
      _openFacilityAreas(std::move(options.openFacilityAreas)),
      _timers(options.timers ? *options.timers : systemTimers()),
      _kind(std::move(options.kind)),
      _position(options.position) {
    // The value() call below needs an object. An empty one still counts as editing for the title,
    // but has no id, so save() posts instead of patching.
    if (_pin && !_pin->is_object()) _pin = Json::object();
    if (_pin) {
        if (const Json* kind = jsonMember(*_pin, "kind"); kind && !kind->is_null()) _kind = jsonText(*kind);
        _placeId = idText(_pin->value("id", Json()));
    }
    // Zone, stage and link are read only with zone automation on; without it body() leaves these
    // keys out, so the form does not touch them.
    if (_zoneAutomation && _pin) {
        if (const auto vertices = pin::zone(*_pin)) {
            for (const records::Coordinate& vertex : *vertices) _zone.append(LatLng{vertex.lat, vertex.lng});
        }
    }
    if (_zoneAutomation && _pin) {
        _stage = optionalMemberText(*_pin, "automation_role");
        _facilityId = optionalMemberText(*_pin, "facility_pin_id");
    }
    build();
    if (_pin) {
        _name->setText(pin::title(*_pin));
        _notes->setPlainText(pin::notes(*_pin));
        if (_address) _address->setText(pin::address(*_pin));
        if (_aliases) _aliases->setPlainText(pinAliasNames(*_pin).join(u'\n'));
    } else if (_address) {
        // The suggested address is used for a new place only; an edited one shows the address of
        // its pin.
        _address->setText(options.initialAddress);
    }
    UiStrings::localized(this, [this] { redraw(); });
    // Both loads run in the background and redraw when they succeed, so the form can be used
    // before they finish. The photo is fetched only for an existing pin.
    if (_zoneAutomation) {
        if (_pin) launch(loadPhoto());
        launch(loadFacilities());
    }
}

WarehousePinDialog::~WarehousePinDialog() = default;

// Creates the widgets once and leaves nearly all texts to redraw(). Widgets that the mode does not
// need stay null, which is why later code tests pointers such as _address and _aliases. Several
// labels have no member: redraw() finds them by object name and uses the result unchecked, so
// those names must stay the same in both places.
void WarehousePinDialog::build() {
    setObjectName(QStringLiteral("warehouse-pin-dialog"));
    setModal(true);
    setStyleSheet(QStringLiteral("#warehouse-pin-dialog { background: %1; }").arg(theme::kSurface.name()));

    _title = new QLabel;
    _title->setObjectName(QStringLiteral("pin-dialog-title"));
    _title->setFont(theme::font(20, QFont::Bold));

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("pin-dialog-content"));
    content->setStyleSheet(QStringLiteral("#pin-dialog-content { background: %1; }").arg(theme::kSurface.name()));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 4, 20, 8);
    column->setSpacing(6);
    // Captures the layout pointer by value; a spaceBefore of 0 adds no extra gap beyond the
    // column's spacing.
    auto add = [column](QWidget* widget, int spaceBefore = 0) {
        if (spaceBefore) column->addSpacing(spaceBefore);
        column->addWidget(widget);
    };

    if (_zoneAutomation) {
        _kindChoice = new QComboBox;
        _kindChoice->setObjectName(QStringLiteral("pin-kind"));
        // activated is emitted for a choice by the user and not for changes made in code, so
        // refilling the box in redraw() does not come back here.
        connect(_kindChoice, &QComboBox::activated, this, [this](int index) {
            const QString value = _kindChoice->itemData(index).toString();
            chooseKind(value.isEmpty() ? std::string("warehouse") : stdText(value));
        });
        auto* label = caption(_kindChoice);
        label->setObjectName(QStringLiteral("pin-kind-label"));
        add(label);
        add(_kindChoice);
    }

    _name = new QLineEdit;
    _name->setObjectName(QStringLiteral("pin-name"));
    _name->setMaxLength(180);
    _nameLabel = caption(_name);
    add(_nameLabel, 6);
    add(_name);

    if (_zoneAutomation) {
        _aliases = new QPlainTextEdit;
        _aliases->setObjectName(QStringLiteral("pin-alternate-names"));
        // Tab moves to the next field instead of typing a tab character, which keeps the form
        // usable from the keyboard.
        _aliases->setTabChangesFocus(true);
        // The box grows between two and five text lines, plus 14 pixels for the frame and margins:
        // a line spacing of 17 gives 48 to 99 pixels.
        const int line = QFontMetrics(_aliases->font()).lineSpacing();
        _aliases->setMinimumHeight(line * 2 + 14);
        _aliases->setMaximumHeight(line * 5 + 14);
        auto* label = caption(_aliases);
        label->setObjectName(QStringLiteral("pin-alternate-names-label"));
        auto* help = note();
        help->setObjectName(QStringLiteral("pin-alternate-names-help"));
        add(label, 6);
        add(_aliases);
        add(help);
    }

    // In details-only mode there is neither an address field nor a position button, matching
    // body(), which then sends just the title and notes.
    if (!detailsOnly()) {
        _address = new AddressField(
            _api, QString(),
            [this](const Json& suggestion) {
                const Json* lat = jsonMember(suggestion, "lat");
                const Json* lng = jsonMember(suggestion, "lng");
                // A result without numeric coordinates changes only the text.
                if (lat && lng && lat->is_number() && lng->is_number()) {
                    // Choosing a suggestion also moves the pin, so the saved coordinates follow
                    // the chosen address. Text typed by hand leaves the position as it was.
                    _position = LatLng{lat->get<double>(), lng->get<double>()};
                }
            },
            _timers);
        _address->setObjectName(QStringLiteral("pin-address"));
        add(_address, 6);
    }

    _notes = new QPlainTextEdit;
    _notes->setObjectName(QStringLiteral("pin-notes"));
    _notes->setTabChangesFocus(true);
    _notes->setMaximumHeight(QFontMetrics(_notes->font()).lineSpacing() * 3 + 14);
    auto* notesLabel = caption(_notes);
    notesLabel->setObjectName(QStringLiteral("pin-notes-label"));
    add(notesLabel, 6);
    add(_notes);

    if (!detailsOnly()) {
        _positionButton = new QPushButton;
        _positionButton->setObjectName(QStringLiteral("pin-position"));
        _positionButton->setCursor(Qt::PointingHandCursor);
        connect(_positionButton, &QPushButton::clicked, this, [this] { launch(choosePosition()); });
        add(_positionButton, 8);
    }

    if (_zoneAutomation) {
        auto* photoRow = new QWidget;
        auto* row = new QHBoxLayout(photoRow);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(10);
        _photoPreview = new QLabel;
        _photoPreview->setObjectName(QStringLiteral("pin-photo-preview"));
        // The size, the 28 pixel radius (half of 56) and the 56 passed to roundPhoto() in redraw()
        // belong together; changing one alone breaks the circle.
        _photoPreview->setFixedSize(56, 56);
        _photoPreview->setAlignment(Qt::AlignCenter);
        _photoPreview->setStyleSheet(
            QStringLiteral("QLabel { background: %1; border-radius: 28px; color: %2; font-size: 22px; }")
                .arg(theme::kChosenFill.name(), theme::kPrimary.name()));
        _photoButton = new QPushButton;
        _photoButton->setObjectName(QStringLiteral("pin-photo-pick"));
        _photoButton->setCursor(Qt::PointingHandCursor);
        connect(_photoButton, &QPushButton::clicked, this, [this] { launch(pickPhoto()); });
        _photoRemove = new QToolButton;
        _photoRemove->setObjectName(QStringLiteral("pin-photo-remove"));
        _photoRemove->setText(QStringLiteral("✕"));
        _photoRemove->setAutoRaise(true);
        connect(_photoRemove, &QToolButton::clicked, this, [this] { removePhoto(); });
        row->addWidget(_photoPreview);
        row->addWidget(_photoButton);
        row->addWidget(_photoRemove);
        row->addStretch(1);
        add(photoRow, 8);
        auto* photoNote = note();
        photoNote->setObjectName(QStringLiteral("pin-photo-note"));
        add(photoNote);

        // The button that draws the zone stays visible, while redraw() shows the stage, facility
        // and point count rows only when they apply.
        _zoneSection = new QWidget;
        auto* zone = new QVBoxLayout(_zoneSection);
        zone->setContentsMargins(0, 8, 0, 0);
        zone->setSpacing(6);
        _zoneButton = new QPushButton;
        _zoneButton->setObjectName(QStringLiteral("pin-zone"));
        _zoneButton->setCursor(Qt::PointingHandCursor);
        connect(_zoneButton, &QPushButton::clicked, this, [this] { launch(editZone()); });
        zone->addWidget(_zoneButton);
        _stageChoice = new QComboBox;
        _stageChoice->setObjectName(QStringLiteral("pin-stage"));
        connect(_stageChoice, &QComboBox::activated, this,
                [this](int index) { chooseStage(_stageChoice->itemData(index).toString()); });
        _stageLabel = caption(_stageChoice);
        zone->addWidget(_stageLabel);
        zone->addWidget(_stageChoice);
        _facilityChoice = new QComboBox;
        _facilityChoice->setObjectName(QStringLiteral("pin-facility"));
        // Sizes the box for 20 characters instead of its longest entry, so a long company name
        // does not widen the form.
        _facilityChoice->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        _facilityChoice->setMinimumContentsLength(20);
        connect(_facilityChoice, &QComboBox::activated, this,
                [this](int index) { chooseFacility(_facilityChoice->itemData(index).toString()); });
        _facilityLabel = caption(_facilityChoice);
        zone->addWidget(_facilityLabel);
        zone->addWidget(_facilityChoice);
        _stageNote = note();
        zone->addWidget(_stageNote);
        _zoneLine = new QWidget;
        auto* line = new QHBoxLayout(_zoneLine);
        line->setContentsMargins(0, 0, 0, 0);
        _zoneCount = new QLabel;
        _zoneCount->setObjectName(QStringLiteral("pin-zone-count"));
        auto* removeZoneButton = new QToolButton;
        removeZoneButton->setObjectName(QStringLiteral("pin-zone-remove"));
        removeZoneButton->setText(QStringLiteral("✕"));
        removeZoneButton->setAutoRaise(true);
        removeZoneButton->setToolTip(korvelan::tr("Quitar zona"));
        connect(removeZoneButton, &QToolButton::clicked, this, [this] { removeZone(); });
        // This button is a local with no member, so redraw() cannot reach it; its tooltip needs a
        // registration of its own to follow the language.
        UiStrings::localized(removeZoneButton,
                             [removeZoneButton] { removeZoneButton->setToolTip(korvelan::tr("Quitar zona")); });
        line->addWidget(_zoneCount, 1);
        line->addWidget(removeZoneButton);
        zone->addWidget(_zoneLine);
        add(_zoneSection);
    }

    _error = new QLabel;
    _error->setObjectName(QStringLiteral("pin-dialog-error"));
    _error->setWordWrap(true);
    _error->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kError.name()));
    add(_error, 6);
    column->addStretch(1);

    _scroll = new QScrollArea;
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setWidget(content);
    _scroll->setMinimumWidth(kLeastWidth);

    _progress = new QProgressBar;
    // A range from 0 to 0 makes Qt show a moving busy bar without a percentage.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(3);

    _cancelButton = new QPushButton;
    _cancelButton->setObjectName(QStringLiteral("pin-dialog-cancel"));
    // _savedPosition is empty until a save succeeds. After a place was stored but its photo
    // failed, cancelling therefore still reports the stored position to the opener.
    connect(_cancelButton, &QPushButton::clicked, this, [this] { closeWith(_savedPosition); });
    _saveButton = new QPushButton;
    _saveButton->setObjectName(QStringLiteral("pin-dialog-save"));
    _saveButton->setDefault(true);
    _saveButton->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 8px; padding: 8px 18px;"
                       " font-weight: 600; } QPushButton:disabled { background: %3; color: %4; }")
            .arg(theme::kPrimary.name(), theme::kOnAccent.name(), theme::kBusyFill.name(), theme::kBusyInk.name()));
    connect(_saveButton, &QPushButton::clicked, this, [this] { launch(save()); });
    auto* actions = new QHBoxLayout;
    actions->setContentsMargins(20, 6, 20, 14);
    actions->addStretch(1);
    actions->addWidget(_cancelButton);
    actions->addWidget(_saveButton);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 16, 0, 0);
    layout->setSpacing(6);
    auto* titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(20, 0, 20, 0);
    titleRow->addWidget(_title);
    layout->addLayout(titleRow);
    // Only the form scrolls and takes the spare height; title, progress bar and buttons lie
    // outside the scroll area and remain in view.
    layout->addWidget(_scroll, 1);
    layout->addWidget(_progress);
    layout->addLayout(actions);
}

// Rewrites texts, choices, visibility and enabled state from the members. It can be called after
// any state change and reads no user input back. _redrawing stops a nested call and makes the
// combo handlers ignore whatever arrives during the refill.
void WarehousePinDialog::redraw() {
    if (_redrawing) return;
    _redrawing = true;
    const bool parking = _kind == "parking";
    const QString title = _pin ? korvelan::tr("Editar ubicación") : korvelan::tr("Añadir ubicación");
    setWindowTitle(title);
    _title->setText(title);
    if (_kindChoice) {
        // Refilling renews the translated labels but loses the selection, which is then restored
        // from _kind. A kind outside the two entries shows nothing chosen and is kept as it is.
        _kindChoice->clear();
        _kindChoice->addItem(korvelan::tr("Empresa / almacén"), QStringLiteral("warehouse"));
        _kindChoice->addItem(korvelan::tr("Parking"), QStringLiteral("parking"));
        _kindChoice->setCurrentIndex(_kindChoice->findData(qText(_kind)));
        if (auto* label = findChild<QLabel*>(QStringLiteral("pin-kind-label"))) {
            label->setText(korvelan::tr("Tipo de ubicación"));
        }
    }
    _nameLabel->setText(parking ? korvelan::tr("Nombre del parking") : korvelan::tr("Nombre de empresa / almacén"));
    if (_aliases) {
        findChild<QLabel*>(QStringLiteral("pin-alternate-names-label"))
            ->setText(pinAliasLabel(PinAliasText::InputLabel));
        _aliases->setPlaceholderText(pinAliasLabel(PinAliasText::InputHint));
        findChild<QLabel*>(QStringLiteral("pin-alternate-names-help"))->setText(pinAliasLabel(PinAliasText::InputHelp));
    }
    findChild<QLabel*>(QStringLiteral("pin-notes-label"))->setText(korvelan::tr("Descripción e instrucciones"));
    if (_positionButton) setShownText(_positionButton, korvelan::tr("Cambiar posición del pin"));

    if (_zoneAutomation) {
        // True with a photo in hand, or when the place has one that is not loaded and the user has
        // not touched it. After a failed load the button still says "Cambiar foto"; after
        // removePhoto(), _photo is empty and _photoChanged is set, so it says "Añadir foto".
        const bool offersChange = _photo.has_value() || (_pin && pin::hasPhoto(*_pin) && !_photoChanged);
        if (_photo) {
            const QPixmap round = roundPhoto(*_photo, 56);
            if (round.isNull()) {
                _photoPreview->setText(QStringLiteral("🖼"));
            } else {
                _photoPreview->setPixmap(round);
            }
        } else {
            _photoPreview->setPixmap({});
            _photoPreview->setText(QStringLiteral("＋"));
        }
        setShownText(_photoButton, offersChange ? korvelan::tr("Cambiar foto") : korvelan::tr("Añadir foto"));
        _photoRemove->setVisible(offersChange);
        _photoRemove->setToolTip(korvelan::tr("Quitar foto"));
        findChild<QLabel*>(QStringLiteral("pin-photo-note"))
            ->setText(korvelan::tr("La foto aparece automáticamente en una burbuja circular en el mapa."));

        const bool hasZone = !_zone.isEmpty();
        setShownText(_zoneButton, hasZone   ? korvelan::tr("Editar zona automatizada")
                                  : parking ? korvelan::tr("Marcar zona del parking")
                                            : korvelan::tr("Automatizar zona"));
        // Stages exist only for a warehouse with a zone. Hiding the rows does not clear _stage or
        // _facilityId; the choose and remove methods do that.
        const bool stages = hasZone && _kind == "warehouse";
        _stageLabel->setVisible(stages);
        _stageChoice->setVisible(stages);
        _stageLabel->setText(korvelan::tr("Automatización por etapas"));
        _stageChoice->clear();
        for (const StageChoice& choice : kStages) {
            _stageChoice->addItem(korvelan::tr(choice.label),
                                  choice.value ? QString::fromLatin1(choice.value) : QStringLiteral("simple"));
        }
        // A stage outside the list (an exit) shows nothing chosen and stays.
        _stageChoice->setCurrentIndex(_stageChoice->findData(_stage.value_or(QStringLiteral("simple"))));
        // Only the waiting and dock stages refer to another place, so the facility list appears
        // for these two.
        const bool linked =
            stages && _stage && (*_stage == QLatin1String("waiting") || *_stage == QLatin1String("dock"));
        _facilityLabel->setVisible(linked);
        _facilityChoice->setVisible(linked);
        _facilityLabel->setText(korvelan::tr("Empresa vinculada"));
        _facilityChoice->clear();
        const QFontMetrics metrics(_facilityChoice->font());
        for (const Json& facility : _facilities) {
            const QString name = pin::title(facility);
            // The shown name is cut to 320 pixels, but the entry carries the full id as data, so
            // selecting and restoring do not depend on the visible text.
            _facilityChoice->addItem(metrics.elidedText(name, Qt::ElideRight, 320), qText(pin::id(facility)));
        }
        // Until loadFacilities() has finished, or if the linked place is not in the list, nothing
        // is selected while _facilityId keeps its value and is still sent.
        _facilityChoice->setCurrentIndex(_facilityId ? _facilityChoice->findData(*_facilityId) : -1);
        _stageNote->setVisible(stages && _stage.has_value());
        _stageNote->setText(korvelan::tr("Entrada: 3 min · Muelle y salida: 1 min de GPS fiable."));
        _zoneLine->setVisible(hasZone);
        _zoneCount->setText(UiStrings::format(QStringLiteral("Zona azul · {0} puntos"), {TrArg(int(_zone.size()))}));
    }

    _error->setVisible(_errorText.has_value());
    _error->setText(_errorText.value_or(QString()));
    _progress->setVisible(_busy);
    // Once a save has succeeded there is nothing left to cancel, so the button then offers to
    // close.
    setShownText(_cancelButton, _saved ? korvelan::tr("Cerrar") : korvelan::tr("Cancelar"));
    setShownText(_saveButton, korvelan::tr("Guardar"));

    // While a save runs nothing takes input but the dialog's own closing.
    for (QWidget* input : std::initializer_list<QWidget*>{
             _kindChoice, _name, _aliases, _address, _notes, _positionButton, _photoButton, _photoRemove, _zoneButton,
             _stageChoice, _facilityChoice, _zoneLine, _saveButton, _cancelButton}) {
        // Fields that this mode did not build are null in the list and are skipped.
        if (input) input->setEnabled(!_busy);
    }
    // Runs last, because the rows shown or hidden above decide how wide the content has to be.
    fitWidth();
    _redrawing = false;
}

// Redraws before scrolling, since the label is hidden while there is no error and must be visible
// to be brought into view. A nullopt clears the message.
void WarehousePinDialog::setError(std::optional<QString> text) {
    _errorText = std::move(text);
    redraw();
    revealError();
}

void WarehousePinDialog::revealError() {
    // The error stands last in a form that may scroll: shown where it is read.
    if (_errorText) bringIntoView(_error);
}

// Six fixed decimals, so 40.4168 and -3.7038 are written as 40.416800 and -3.703800.
QString WarehousePinDialog::gpsAddress(LatLng position) {
    return korvelan::tr("GPS: {0}, {1}",
                        {QString::number(position.latitude, 'f', 6), QString::number(position.longitude, 'f', 6)});
}

// Builds the request from the fields and the state. Details-only mode sends title and notes alone,
// so kind, address, position and zone are absent from the request. Without zone automation the
// stage, link, zone and alternate names are left out, which differs from sending them as null.
Json WarehousePinDialog::body() const {
    const QString title = _name->text().trimmed();
    const QString notes = _notes->toPlainText().trimmed();
    if (detailsOnly()) return Json{{"title", stdText(title)}, {"notes", stdText(notes)}};
    QString address = _address ? _address->text().trimmed() : QString();
    // A blank address is replaced by the coordinates, so the place is sent with a readable address
    // text.
    if (address.isEmpty()) address = gpsAddress(_position);
    Json body = Json::object();
    body["kind"] = _kind;
    body["title"] = stdText(title);
    body["address"] = stdText(address);
    if (_zoneAutomation) {
        body["automation_role"] = optionalJsonText(_stage);
        body["facility_pin_id"] = optionalJsonText(_facilityId);
    }
    body["notes"] = stdText(notes);
    body["lat"] = _position.latitude;
    body["lng"] = _position.longitude;
    if (_zoneAutomation) {
        body["zone"] = _zone.isEmpty() ? Json(nullptr) : zoneJson(_zone);
        Json names = Json::array();
        for (const QString& name : parsePinAliasNames(_aliases->toPlainText())) names.push_back(stdText(name));
        body["alternate_names"] = std::move(names);
    }
    return body;
}

// Collects the places whose stage is Facility as possible links for a waiting or dock zone. A
// failed request is not reported, since the rest of the form works without the list.
QCoro::Task<> WarehousePinDialog::loadFacilities() {
    Json list;
    try {
        QCoro::Task<Json> reading = _api.getList(pinsPath());
        list = co_await _scope(std::move(reading));
    } catch (const std::exception&) {
        // The choices stay empty.
        co_return;
    }
    Json facilities = Json::array();
    for (const Json& place : list) {
        if (!place.is_object() || pin::automationStage(place) != AutomationStage::Facility) continue;
        const std::string id = pin::id(place);
        // A place must not be offered as its own facility. A new place has no id yet, so there is
        // nothing to exclude.
        if (_placeId && id == *_placeId) continue;
        facilities.push_back(place);
    }
    _facilities = std::move(facilities);
    // The new entries need a redraw, which also selects the linked facility read from the pin
    // earlier.
    redraw();
}

// Fetches the stored photo for the preview only: _photoChanged stays false, so saving does not
// upload it again. On failure the form keeps its placeholder.
QCoro::Task<> WarehousePinDialog::loadPhoto() {
    if (!_pin || !pin::hasPhoto(*_pin) || !_placeId) co_return;
    QByteArray bytes;
    try {
        QCoro::Task<QByteArray> reading = _api.transfers().getProtectedBytes(pinPhotoPath(*_placeId, false));
        bytes = co_await _scope(std::move(reading));
    } catch (const std::exception&) {
        co_return;
    }
    // The user's own choice meanwhile wins.
    if (_photoChanged || _closing) co_return;
    _photo = std::move(bytes);
    redraw();
}

// Cancelling the picker changes nothing. A refused file or an error shows a message and leaves an
// earlier choice in place.
QCoro::Task<> WarehousePinDialog::pickPhoto() {
    std::optional<PickedResult> picked;
    try {
        QCoro::Task<std::optional<PickedResult>> picking = pickBoundedFiles(
            QStringList{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"), QStringLiteral("webp")});
        picked = co_await _scope(std::move(picking));
    } catch (const std::exception& error) {
        if (!_closing) setError(pinDialogFailureText(error));
        co_return;
    }
    if (!picked || picked->isEmpty() || _closing) co_return;
    const PickedFile& file = picked->first();
    // Checks both the bytes held and the size the file reports, so a file is refused when either
    // is above the limit, and also when it is empty.
    if (file.bytes.isEmpty() || file.bytes.size() > kPhotoLimit || file.size > kPhotoLimit) {
        setError(korvelan::tr("Elige una foto JPG, PNG o WebP de hasta 10 MB."));
        co_return;
    }
    _photo = file.bytes;
    _photoName = file.name;
    // The type follows the extension, in lower case: "foto.PNG" gives image/png, and a name
    // without a dot gives an empty extension and so image/jpeg.
    const qsizetype dot = file.name.lastIndexOf(u'.');
    const QString extension = dot < 0 ? QString() : file.name.mid(dot + 1).toLower();
    _photoType = extension == QLatin1String("png")    ? QStringLiteral("image/png")
                 : extension == QLatin1String("webp") ? QStringLiteral("image/webp")
                                                      : QStringLiteral("image/jpeg");
    // Tells save() to send the photo, and loadPhoto() to drop a download that arrives later.
    _photoChanged = true;
    setError(std::nullopt);
}

// An empty _photo with _photoChanged set is how save() recognises a removal; nothing is sent until
// then.
void WarehousePinDialog::removePhoto() {
    if (_busy) return;
    _photo.reset();
    _photoChanged = true;
    redraw();
}

// Stage and link describe the zone and are offered only with one, so they are cleared together
// with it.
void WarehousePinDialog::removeZone() {
    if (_busy) return;
    _zone.clear();
    _stage.reset();
    _facilityId.reset();
    redraw();
}

// Parking has no stages, so changing to it drops stage and link, and changing back does not
// restore them. The drawn zone is kept.
void WarehousePinDialog::chooseKind(const std::string& kind) {
    if (_busy || _redrawing) return;
    _kind = kind;
    if (_kind == "parking") {
        _stage.reset();
        _facilityId.reset();
    }
    redraw();
}

void WarehousePinDialog::chooseStage(const QString& stage) {
    if (_busy || _redrawing) return;
    if (stage.isEmpty() || stage == QLatin1String("simple")) {
        _stage.reset();
    } else {
        _stage = stage;
    }
    // The link belongs to the previous stage. It is dropped even when the same stage is picked
    // again, and the user then chooses the facility anew.
    _facilityId.reset();
    redraw();
}

void WarehousePinDialog::chooseFacility(const QString& id) {
    if (_busy || _redrawing) return;
    _facilityId = id;
    redraw();
}

// Opens the position page over the hidden dialog and takes its point once the page has closed. The
// address text is not changed, so a typed address stays with the new coordinates.
QCoro::Task<> WarehousePinDialog::choosePosition() {
    if (_busy || !_navigator) co_return;
    PinPositionOptions options;
    options.popOnTap = false;
    options.parkingMode = _kind == "parking";
    options.baseMap = _baseMap;
    // Shared between this coroutine and the page's callback, so the callback has somewhere to
    // write even if this frame has already gone.
    auto chosen = std::make_shared<std::optional<LatLng>>();
    options.onResult = [chosen](LatLng point) { *chosen = point; };
    stepAside();
    QCoro::Task<> waiting = pushUntilClosed(_navigator, new PinPositionPage(_position, _api, _navigator, options));
    co_await _scope(std::move(waiting));
    comeBack();
    // Leaving the page without a choice keeps the old position.
    if (_closing || !*chosen) co_return;
    _position = **chosen;
    redraw();
}

// Takes one of two ways. A stored warehouse that is not linked to a facility has its areas edited
// through the supplied callback, and the result is read back from the service. Other places get
// the zone editor, whose result stays in this form until it is saved.
QCoro::Task<> WarehousePinDialog::editZone() {
    if (_busy || !_navigator) co_return;
    if (_pin && _placeId && _kind == "warehouse" && !_facilityId) {
        if (_openFacilityAreas) {
            stepAside();
            QCoro::Task<> areas = _openFacilityAreas(*_pin);
            co_await _scope(std::move(areas));
            comeBack();
        }
        if (_closing) co_return;
        // Stage and zone are taken from the service even when no callback was supplied, replacing
        // unsaved values in the form. The remaining fields, such as name and notes, keep what the
        // user typed.
        try {
            QCoro::Task<Json> reading = _api.get(pinPath(*_placeId));
            const Json reply = co_await _scope(std::move(reading));
            if (_closing) co_return;
            _stage = optionalMemberText(reply, "automation_role");
            _zone.clear();
            if (const auto vertices = pin::zone(reply)) {
                for (const records::Coordinate& vertex : *vertices) _zone.append(LatLng{vertex.lat, vertex.lng});
            }
            redraw();
        } catch (const std::exception& error) {
            if (!_closing) setError(pinDialogFailureText(error));
        }
        // This way ends here on success and on failure alike; the local editor below is not opened
        // for such a place.
        co_return;
    }
    ZoneEditorOptions options;
    options.pin = _position;
    options.initialPoints = _zone;
    options.requirePin = _kind == "parking";
    options.allowExitMarking = false;
    options.initiallyExit = false;
    options.baseMap = _baseMap;
    options.timers = &_timers;
    auto drawn = std::make_shared<std::optional<ZonePoints>>();
    options.onResult = [drawn](const ZoneEditorResult& result) { *drawn = resultPoints(result); };
    stepAside();
    QCoro::Task<> waiting = pushUntilClosed(_navigator, new ZoneEditorPage(_api, _navigator, std::move(options)));
    co_await _scope(std::move(waiting));
    comeBack();
    // Closing the editor without a result keeps the zone as it was.
    if (_closing || !*drawn) co_return;
    _zone = **drawn;
    // A zone drawn for a warehouse with neither stage nor link starts as the whole facility; the
    // stage list then allows another choice.
    if (_kind == "warehouse" && !_facilityId && !_stage) _stage = QStringLiteral("facility");
    redraw();
}

// Validates, locks the form, sends the record, then the photo, and closes. A failed check returns
// before anything is sent or locked. After a failed request the dialog stays open with the input
// intact, so pressing save again retries.
QCoro::Task<> WarehousePinDialog::save() {
    if (_busy) co_return;
    if (_zoneAutomation && _kind == "parking" && _zone.isEmpty()) {
        setError(korvelan::tr("Marca la zona del parking antes de guardar."));
        co_return;
    }
    if (codePoints(_name->text().trimmed()) < kMinNameLength) {
        setError(korvelan::tr("Escribe el nombre de la empresa o almacén."));
        co_return;
    }
    if (_zoneAutomation && !pinAliasNamesAcceptable(parsePinAliasNames(_aliases->toPlainText()))) {
        setError(pinAliasLabel(PinAliasText::InvalidNames));
        co_return;
    }
    // Set before the first suspension, so a second click during the request returns at the check
    // on top, and the fields keep the values that were sent.
    _busy = true;
    _errorText.reset();
    redraw();

    // What the steps after the dialog has gone still need.
    QPointer<WarehousePinDialog> self(this);
    KorvelanApi& api = _api;
    const std::function<void(const Json&)> onSaved = _onSaved;
    const Json body = this->body();
    const bool photoChanged = _photoChanged;
    const std::optional<QByteArray> photo = _photo;
    const QString photoName = _photoName;
    const QString photoType = _photoType;
    const LatLng position = _position;
    bool photoStep = false;
    try {
        // The presence of an id decides between changing and creating. It is stored after the
        // first success below, so a retry after a failed photo patches the same place instead of
        // creating a second one. The request is not awaited through _scope, and the code after it
        // works on local copies or checks self.
        QCoro::Task<Json> sending = _placeId ? api.patch(pinPath(*_placeId), body) : api.post(pinsPath(), body);
        const Json reply = co_await std::move(sending);
        const std::optional<std::string> id = reply.is_object() ? idText(reply.value("id", Json())) : std::nullopt;
        // A reply without an id cannot be used for the photo step or a retry, so it counts as a
        // failure; the catch below shows this text.
        if (!id) throw std::runtime_error(stdText(korvelan::tr("No se pudo guardar la ubicación.")));
        Json record = body;
        // The reply wins over what was sent, and fields it lacks keep the sent value: a reply
        // holding just an id still yields a full record.
        for (auto it = reply.begin(); it != reply.end(); ++it) record[it.key()] = it.value();
        if (self) {
            _placeId = id;
            _saved = true;
            _savedPosition = position;
            _lastSaved = record;
        }
        // Runs before the photo step and also when the dialog has gone, because the place is
        // stored by now whatever happens to the photo.
        if (onSaved) onSaved(record);
        if (photoChanged) {
            // Marks that the record itself is stored, which lets the catch tell a lost photo from
            // a failed save.
            photoStep = true;
            if (!photo) {
                QCoro::Task<Json> removing =
                    api.post(pinActionPath(*id, QStringLiteral("photo/remove")), Json::object());
                co_await std::move(removing);
            } else {
                QCoro::Task<Json> uploading =
                    api.transfers().upload(*photo, pinActionPath(*id, QStringLiteral("photo")), photoName, photoType);
                co_await std::move(uploading);
            }
        }
        // The photo request finishes even without the dialog, but from here on members are read,
        // so the dialog must still exist and be open.
        if (!self || _closing) co_return;
        // Listeners were told about the place before its photo changed, so they get a second
        // record with the current has_photo value.
        if (photoChanged && onSaved) {
            Json updated = _lastSaved;
            const QString address = _address ? _address->text().trimmed() : QString();
            updated["id"] = *id;
            updated["title"] = stdText(_name->text().trimmed());
            updated["address"] = stdText(address);
            updated["lat"] = position.latitude;
            updated["lng"] = position.longitude;
            updated["kind"] = _kind;
            updated["automation_role"] = optionalJsonText(_stage);
            updated["facility_pin_id"] = optionalJsonText(_facilityId);
            updated["zone"] = _zone.isEmpty() ? Json::array() : zoneJson(_zone);
            updated["has_photo"] = _photo.has_value();
            updated["notes"] = stdText(_notes->toPlainText().trimmed());
            onSaved(updated);
        }
        // Checked again because the callback just called is outside code and may have closed or
        // destroyed the dialog.
        if (!self || _closing) co_return;
        _busy = false;
        closeWith(position);
        co_return;
    } catch (const std::exception& error) {
        // With the dialog gone there is nowhere to show the message, so the failure ends here.
        if (!self || _closing) co_return;
        const QString text = pinDialogFailureText(error);
        // Only a failed photo step leaves a saved place without its photo.
        if (photoStep) {
            // _photoChanged is still set, so pressing save again repeats the photo step after
            // patching the record.
            _errorText = korvelan::tr("Ubicación guardada. Falta subir la foto: pulsa Guardar para reintentarlo.") +
                         u'\n' + UiStrings::serverError(text);
        } else {
            _errorText = text;
        }
    }
    // Reached only after a failure; the redraw then enables the fields again before the error is
    // scrolled into view.
    _busy = false;
    redraw();
    revealError();
}

void WarehousePinDialog::fitWidth() {
    // Rows shown later (the stages after a zone) widen the dialog rather than
    // being cut on the right: the content scrolls only downwards.
    QWidget* content = _scroll->widget();
    // Drops the layout's cached size, so the hint below counts rows whose visibility has just
    // changed.
    if (content->layout()) content->layout()->invalidate();
    // The vertical scroll bar takes its width from the content, so it is added whether or not it
    // is showing. When rows disappear the minimum falls again, down to kLeastWidth.
    const int needed = content->minimumSizeHint().width() + _scroll->verticalScrollBar()->sizeHint().width();
    _scroll->setMinimumWidth(std::max(kLeastWidth, needed));
}

// Hides instead of closing, so the widgets and their input survive while another page is in front.
// The counter lets calls nest: only the step from 0 to 1 hides.
void WarehousePinDialog::stepAside() {
    if (_asideDepth++ == 0) hide();
}

void WarehousePinDialog::comeBack() {
    // The inverse of stepAside(): going from 2 to 1 stays hidden, going from 1 to 0 continues and
    // shows the dialog, unless it is closing or already visible.
    if (_asideDepth > 0 && --_asideDepth > 0) return;
    if (_closing || isVisible()) return;
    show();
    raise();
    activateWindow();
}

// Runs once; later calls return at the flag. _closing is set first, so coroutines that resume
// afterwards leave the form alone, and the signal comes before QDialog::done() so that the result
// is stored before the opener continues. The qualified call bypasses the override below.
void WarehousePinDialog::closeWith(std::optional<LatLng> position) {
    if (_closing) return;
    _closing = true;
    _result = position;
    emit closedWith(position);
    QDialog::done(position ? QDialog::Accepted : QDialog::Rejected);
}

// Qt sends Escape and the window's close button here through reject(). Redirecting them to
// closeWith() means they also emit closedWith and report a place that was already saved.
void WarehousePinDialog::done(int result) {
    // Escape or the window's close: as "Cancelar".
    if (!_closing) {
        closeWith(_savedPosition);
        return;
    }
    QDialog::done(result);
}

// Opens the dialog without blocking and resumes when it has finished. Returns the saved position,
// or nullopt when nothing was saved.
QCoro::Task<std::optional<LatLng>> openWarehousePinDialog(KorvelanApi& api, Navigator* navigator,
                                                          WarehousePinDialogOptions options, QWidget* parent) {
    auto* dialog = new WarehousePinDialog(api, navigator, std::move(options), parent);
    // The dialog deletes itself once closed, so it must not be touched after the wait below.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    // Held by both the lambda and this coroutine, so the answer outlives the dialog that produced
    // it.
    auto result = std::make_shared<std::optional<LatLng>>();
    QObject::connect(dialog, &WarehousePinDialog::closedWith,
                     [result](std::optional<LatLng> position) { *result = position; });
    if (navigator) navigator->pushOverlay(dialog, RouteKind::Dialog);
    dialog->open();
    QCoro::Task<int> closing = dialogFinished(QPointer<QDialog>(dialog));
    co_await std::move(closing);
    co_return *result;
}

}  // namespace korvelan::places
