/*
 * Decides what a profile may do with pins and runs the sheets, dialogs and requests behind those
 * rights. showWarehousePin is the hub: the list of received pins and the shared-locations page
 * lead to it, and its edit, remove and share buttons close the sheet and launch the matching
 * operation with a copy of the place record. Waits on requests, pages and sheets run through
 * _scope, and mounted() is tested again after a wait before an error is shown or the map is moved.
 * After a pin has been changed the host's refresh is awaited, if the host gave one.
 */
#include "application/app/shell/place_operations.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <array>

#include "application/api/api_path.h"
#include "application/api/korvelan_api.h"
#include "application/app/fleet/fleet_state.h"
#include "application/app/fleet/roadside_labels.h"
#include "application/app/place_pages/facility_areas_page.h"
#include "application/app/place_pages/shared_locations_page.h"
#include "application/app/place_pages/warehouse_pin_dialog.h"
#include "application/app/place_pages/zone_editor_page.h"
#include "application/app/places/pin_alias_names.h"
#include "application/app/places/place_record.h"
#include "application/app/shell/shell_support.h"
#include "application/app/trips/board/sheet_dialogs.h"
#include "application/components/flow_layout.h"
#include "application/components/gradient_button.h"
#include "application/components/line_icons.h"
#include "application/components/map_colours.h"
#include "application/components/shown_text.h"
#include "application/components/soft_card.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "application/records/member.h"
#include "platform/async/launch.h"
#include "platform/ui/desktop_services.h"
#include "platform/ui/dialog_answer.h"
#include "platform/ui/navigator.h"
#include "platform/ui/outside_line.h"
#include "platform/ui/outside_message_box.h"
#include "platform/ui/row_identity.h"
#include "platform/ui/wrap_anywhere_label.h"

namespace korvelan {

namespace {

// Reads a flag strictly: a missing member, null, the text "true" or the number 1 all count as
// false. The type is tested before get<bool>(), so a badly typed record cannot make the read
// throw.
bool exactlyTrue(const Json& record, const char* key) {
    const Json* value = jsonMember(record, key);
    return value && value->is_boolean() && value->get<bool>();
}

// Code that reads place["lat"] and place["lng"] as doubles depends on this test having passed
// first. Coordinates sent as text, such as "40.4", fail it, and the range of the numbers is not
// looked at.
bool numbersAt(const Json& place) {
    const Json* lat = jsonMember(place, "lat");
    const Json* lng = jsonMember(place, "lng");
    return lat && lng && lat->is_number() && lng->is_number();
}

// The button is made without a parent: it belongs to nobody until the caller adds it to a layout,
// so every path after this call has to place it.
QPushButton* sheetAction(const QString& text, const QString& name) {
    auto* button = new QPushButton;
    button->setObjectName(name);
    setShownText(button, text);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        QStringLiteral("QPushButton { text-align: left; padding: 8px 12px; border: 1px solid %1;"
                       " border-radius: 10px; background: %2; color: %3; }"
                       " QPushButton:hover { background: %4; }")
            .arg(theme::kCardBorder.name(), theme::kSurface.name(), theme::kInk.name(), theme::kHoverFill.name()));
    return button;
}

// The sheet deletes itself when it closes, so whatever may run later has to hold it by QPointer
// and not by the bare pointer. The name doubles as the style selector, which keeps the background
// rule on the sheet itself and off the widgets inside it.
QDialog* bottomSheet(QWidget* parent, const QString& name) {
    auto* sheet = new QDialog(parent);
    sheet->setObjectName(name);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setStyleSheet(QStringLiteral("#%1 { background: %2; }").arg(name, theme::kSurface.name()));
    return sheet;
}

// The sheet's handle above a scrolling column named `contentName`.
struct ScrollingSheet {
    // Borrowed pointers: all three belong to the sheet through Qt's parents and are gone once it
    // has closed. The caller fills the column first and then sizes the scroll area from the
    // content's size hint.
    QScrollArea* scroll;
    QWidget* content;
    QVBoxLayout* column;
};
// Long texts wrap instead of scrolling sideways: the content follows the width of the scroll area
// and the horizontal bar is off. The outer layout has no side margins, so the scroll area reaches
// both edges and the 20 pixels at each side belong to the column inside it.
ScrollingSheet scrollingSheetColumn(QDialog* sheet, const QString& contentName, int spacing) {
    auto* outer = new QVBoxLayout(sheet);
    outer->setContentsMargins(0, 4, 0, 12);
    outer->addWidget(new SheetHandle(sheet), 0, Qt::AlignHCenter);
    auto* scroll = new QScrollArea(sheet);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->setObjectName(contentName);
    content->setStyleSheet(QStringLiteral("#%1 { background: %2; }").arg(contentName, theme::kSurface.name()));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 4, 20, 4);
    column->setSpacing(spacing);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);
    return {scroll, content, column};
}

}  // namespace

bool canEditPins(const Json& profile) { return exactlyTrue(profile, "can_edit_pins"); }

// An explicit boolean decides both ways, so can_create_pins set to false refuses even a traffic
// role. Only when the member is missing, null or not a boolean does the role count, and after it
// the right to edit pins.
bool canCreatePins(const Json& profile) {
    const Json* value = jsonMember(profile, "can_create_pins");
    if (value && value->is_boolean()) return value->get<bool>();
    if (records::member::isTrafficRole(records::member::role(profile))) return true;
    return canEditPins(profile);
}

// can_edit_details on the place is enough by itself. Otherwise the place must have can_edit and
// one more right must join it: can_edit_pins on the profile or can_automate on the place. A place
// with can_edit alone is refused to a profile without can_edit_pins.
bool mayEditPin(const Json& profile, const Json& place) {
    if (exactlyTrue(place, "can_edit_details")) return true;
    return exactlyTrue(place, "can_edit") && (canEditPins(profile) || exactlyTrue(place, "can_automate"));
}

// Four random 32-bit words from the system's generator, each written as eight hexadecimal digits.
// The zero padding keeps the length fixed: the word 0x1f becomes 0000001f, and the id is always
// "pin_" plus 32 digits, 36 characters in all.
QString newPinShareId() {
    std::array<quint32, 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    QString id = QStringLiteral("pin_");
    for (const quint32 word : words) id += QStringLiteral("%1").arg(word, 8, 16, QLatin1Char('0'));
    return id;
}

// Gives nothing for a place without numeric coordinates, and openDirections then ends without a
// message. The flag is true here and false in pinShareLink, which asks the same function for the
// link it puts into the shared text.
std::optional<QUrl> pinDirectionsLink(const Json& place) {
    if (!numbersAt(place)) return std::nullopt;
    return fleet::roadside::mapLink(place, true);
}

// The message is the place's name, a line break and the map link. The name is the pin's title only
// when the record holds a title as text; otherwise the general word for a location stands in,
// whatever places::pin::title would answer.
std::optional<QUrl> pinShareLink(const Json& place) {
    if (!numbersAt(place)) return std::nullopt;
    const QString title = places::pin::title(place);
    const Json* titleValue = jsonMember(place, "title");
    const QString name = titleValue && titleValue->is_string() ? title : korvelan::tr("Ubicación");
    const QString text = name + u'\n' + fleet::roadside::mapLink(place, false).toString(QUrl::FullyEncoded);
    QUrl url = fleet::roadside::messagingService();
    url.setPath(QStringLiteral("/"));
    // The map link sits inside the value of another link, so an & of its own would end the text
    // parameter early. The text is therefore encoded as a query component first, and StrictMode
    // takes the query as already encoded.
    url.setQuery(QStringLiteral("text=") + queryComponent(text), QUrl::StrictMode);
    return url;
}

// removeWarehousePin asks through the confirmRemoval member, so assigning another function
// replaces the question without touching the removal. openUrl gets a default here because
// openDirections and openShare call it without a test; the host's other callbacks may stay empty
// and are tested where they are used.
PlaceOperations::PlaceOperations(PlaceOperationsHost host, QObject* parent) : QObject(parent), _host(std::move(host)) {
    confirmRemoval = [this](Json place) { return askRemoval(std::move(place)); };
    if (!_host.openUrl) _host.openUrl = [](const QUrl& url) { return openExternalUrl(url); };
}

// The notice is a child of the host's window and not of this object, so it would stay on screen
// after this object is gone, with an undo button that no longer does anything.
PlaceOperations::~PlaceOperations() {
    if (_notice) _notice->deleteLater();
}

// Both sides have to agree: this object's scope is still active and the host says it is still
// there. A host without a mounted callback counts as mounted. Anything may have closed during a
// wait, so the answer from before a co_await must not be reused after it.
bool PlaceOperations::mounted() const { return _scope.active() && (!_host.mounted || _host.mounted()); }

// The namespace prefix is needed: inside the class the plain name finds the member function and
// hides the free one. The profile is read again at each call, so a changed right counts from the
// next question on, and without a profile callback every right is refused.
bool PlaceOperations::canCreatePins() const { return _host.profile && korvelan::canCreatePins(_host.profile()); }
bool PlaceOperations::canEditPins() const { return _host.profile && korvelan::canEditPins(_host.profile()); }
bool PlaceOperations::mayEditPin(const Json& place) const {
    return _host.profile && korvelan::mayEditPin(_host.profile(), place);
}

// Waits until the dialog has closed, then moves the map if a position came back, and last awaits
// the refresh. The refresh does not depend on a position, so it also runs when the dialog returns
// none.
QCoro::Task<> PlaceOperations::createWarehousePin(LatLng position) {
    if (!canCreatePins() || !mounted() || !_host.api) co_return;
    places::WarehousePinDialogOptions options;
    options.zoneAutomation = canEditPins();
    // The dialog keeps these callbacks and may call them when this object no longer exists, so
    // they hold a QPointer and do nothing once it is null.
    options.onSaved = [self = QPointer<PlaceOperations>(this)](const Json& saved) {
        if (self) self->savedWarehousePin(saved);
    };
    options.kind = "warehouse";
    options.position = position;
    options.baseMap = _host.baseMap;
    options.timers = _host.timers;
    options.openFacilityAreas = [self = QPointer<PlaceOperations>(this)](Json place) {
        return areasOf(self, std::move(place));
    };
    QCoro::Task<std::optional<LatLng>> opening =
        places::openWarehousePinDialog(*_host.api, _host.navigator, std::move(options), _host.window);
    const std::optional<LatLng> placed = co_await _scope(std::move(opening));
    if (!mounted()) co_return;
    // The map moves only for a traffic member who is on the home view, and only if there is a
    // fleet state to move. In other cases the position is dropped and just the refresh follows.
    if (placed && _host.traffic && _host.traffic() && _host.home && _host.home() && _host.fleet) {
        _host.fleet->showPlace(*placed);
    }
    if (_host.refresh) {
        QCoro::Task<> refreshing = _scope(_host.refresh());
        co_await std::move(refreshing);
    }
}

// A record without numeric coordinates still reaches the fleet state, but the map stays where it
// is. numbersAt has to come before the two reads: indexing a const record by a key it lacks is not
// a checked access.
void PlaceOperations::savedWarehousePin(const Json& place) {
    if (!mounted() || !_host.fleet) return;
    _host.fleet->placeSaved(place);
    if (_host.traffic && _host.traffic() && _host.home && _host.home() && numbersAt(place)) {
        _host.fleet->showPlace(LatLng{place["lat"].get<double>(), place["lng"].get<double>()});
    }
}

// Button handlers pass a QPointer here, which is null once the sheet has deleted itself, so a late
// press does nothing.
void PlaceOperations::closeSheet(QDialog* sheet) {
    if (sheet) sheet->close();
}

// Builds the sheet for one place, opens it and finishes only when it has closed. The buttons
// follow the rights as they are at this moment and do not change while the sheet is open, so the
// edit and removal operations test the rights again when they run. A record that is not an object
// opens nothing.
QCoro::Task<> PlaceOperations::showWarehousePin(Json place) {
    if (!mounted() || !place.is_object()) co_return;
    const bool traffic = _host.traffic && _host.traffic();
    const bool editPins = canEditPins();
    const bool mayEdit = mayEditPin(place);
    auto* sheet = bottomSheet(_host.window, QStringLiteral("place-sheet"));
    _sheet = sheet;
    const ScrollingSheet parts = scrollingSheetColumn(sheet, QStringLiteral("place-sheet-content"), 8);
    QScrollArea* scroll = parts.scroll;
    QWidget* content = parts.content;
    QVBoxLayout* column = parts.column;

    auto* title = new WrapAnywhereLabel(places::pin::title(place));
    title->setObjectName(QStringLiteral("place-sheet-title"));
    title->setFont(theme::font(19, QFont::Bold));
    column->addWidget(title);
    auto* address = new WrapAnywhereLabel(places::pin::address(place));
    address->setObjectName(QStringLiteral("place-sheet-address"));
    address->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kInkMuted.name()));
    column->addWidget(address);
    const QStringList names = places::pinAliasNames(place);
    if (!names.isEmpty()) {
        auto* aliases = new WrapAnywhereLabel(
            labelledText(places::pinAliasLabel(places::PinAliasText::SheetPrefix), names.join(QStringLiteral(" · "))));
        aliases->setObjectName(QStringLiteral("place-sheet-aliases"));
        column->addWidget(aliases);
    }
    const std::string id = places::pin::id(place);
    QPointer<PlaceOperations> self(this);
    QPointer<QDialog> guard(sheet);
    const Json* zone = jsonMember(place, "zone");
    // Three things are needed: the member's right to edit pins, can_automate on the place, and a
    // zone that is an array. A zone of null therefore leaves the button out.
    if (editPins && exactlyTrue(place, "can_automate") && zone && zone->is_array()) {
        auto* events = sheetAction(korvelan::tr("Llegadas y salidas automáticas"), QStringLiteral("place-zone-events"));
        connect(events, &QPushButton::clicked, this, [this, id, place, guard] {
            if (!_host.openZoneEvents) return;
            _host.openZoneEvents(places::pinActionPath(id, QStringLiteral("zone-events")),
                                 korvelan::tr("Llegadas y salidas · {0}", {places::pin::title(place)}));
            // The sheet stays open beneath the page: hidden while the page is
            // shown, as the window's pages lie under its dialogs.
            QWidget* page = _host.navigator ? _host.navigator->widgetOf(_host.navigator->top()) : nullptr;
            // When opening the events pushed no page, the top of the navigator can still be this
            // very sheet. Hiding it then would leave nothing to bring it back, since it would wait
            // for its own destruction.
            if (!page || !guard || page == guard) return;
            guard->hide();
            // The sheet is hidden and not closed, because closing would delete it through
            // WA_DeleteOnClose, and it has to come back when the page goes. The sheet is also the
            // context of the connection, so a sheet deleted first takes the connection with it.
            connect(page, &QObject::destroyed, guard, [guard] {
                if (guard) guard->show();
            });
        });
        column->addWidget(events);
    }
    const QString notes = places::pin::notes(place);
    if (!notes.isEmpty()) {
        auto* shownNotes = new WrapAnywhereLabel(notes);
        shownNotes->setObjectName(QStringLiteral("place-sheet-notes"));
        column->addWidget(shownNotes);
    }
    // Runs `action` after the sheet has closed.
    using Operation = QCoro::Task<> (PlaceOperations::*)(Json);
    // Makes the click handler for an operation given as a member pointer, which is why the
    // operations used here share one signature that takes the place by value. The handler keeps
    // its own copy of the place, as the sheet may be gone while the operation still runs. A slot
    // cannot wait for a coroutine, so the task is launched inside _scope.
    auto afterClosing = [this, guard, place](Operation operation) {
        return [this, guard, place, operation] {
            closeSheet(guard);
            launch(_scope((this->*operation)(place)));
        };
    };
    if (traffic || editPins) {
        const Json* canEdit = jsonMember(place, "can_edit");
        // Here only an explicit false refuses: a missing can_edit, null or a value of another type
        // lets the button through. The removal button further down is stricter and wants can_edit
        // to be exactly true.
        const bool editAllowed = !canEdit || canEdit->is_null() || !(canEdit->is_boolean() && !canEdit->get<bool>());
        if (editPins && editAllowed && !places::pin::isParking(place) && !places::pin::isArea(place)) {
            auto* areas =
                sheetAction(korvelan::tr("Muelles y parkings de la empresa"), QStringLiteral("place-facility-areas"));
            connect(areas, &QPushButton::clicked, this, afterClosing(&PlaceOperations::openFacilityAreasThenRefresh));
            column->addWidget(areas);
        }
        if (traffic) {
            // The sheet closes before the deposits open, so the new view does not start beneath a
            // window-modal sheet. The handler copies the place and needs nothing from the sheet
            // afterwards.
            auto* trailers = new GradientButton(korvelan::tr("Remolques en este depósito"), [this, guard, place] {
                closeSheet(guard);
                if (_host.openDeposits) _host.openDeposits(place);
            });
            trailers->setObjectName(QStringLiteral("place-trailers"));
            column->addWidget(trailers);
        }
        auto* row = new QWidget;
        auto* flow = new FlowLayout(row, 8);
        // The three buttons ask for rising rights. For a traffic member without can_edit_pins, on
        // a place with can_edit_details true, mayEdit holds but editPins does not: only the button
        // for the data appears. With can_edit_pins the full edit joins it, and removal also needs
        // can_edit to be true on the place.
        if (mayEdit && editPins) {
            auto* edit = sheetAction(korvelan::tr("Editar ubicación"), QStringLiteral("place-edit"));
            connect(edit, &QPushButton::clicked, this, afterClosing(&PlaceOperations::editWarehousePin));
            flow->addWidget(edit);
        }
        if (mayEdit) {
            auto* details = sheetAction(korvelan::tr("Editar datos"), QStringLiteral("place-edit-details"));
            connect(details, &QPushButton::clicked, this, afterClosing(&PlaceOperations::editWarehousePinDetails));
            flow->addWidget(details);
        }
        if (mayEdit && editPins && exactlyTrue(place, "can_edit")) {
            auto* remove = sheetAction(korvelan::tr("Eliminar ubicación"), QStringLiteral("place-remove"));
            connect(remove, &QPushButton::clicked, this, afterClosing(&PlaceOperations::removeWarehousePin));
            flow->addWidget(remove);
        }
        // An empty row would still take up the column's spacing. It has not been added to a layout
        // and has no parent, so it must be deleted here or nothing would ever free it.
        if (flow->count() > 0) column->addWidget(row);
        else delete row;
        if (traffic) {
            auto* share = sheetAction(korvelan::tr("Distribuir al conductor"), QStringLiteral("place-share"));
            connect(share, &QPushButton::clicked, this, afterClosing(&PlaceOperations::shareWarehousePin));
            column->addWidget(share);
        }
    }
    // This action and the WhatsApp one are offered whatever the member's rights, and they leave
    // the sheet open, since they only hand a link to another program.
    auto* directions = sheetAction(korvelan::tr("Cómo llegar · Google Maps"), QStringLiteral("place-directions"));
    connect(directions, &QPushButton::clicked, this, [this, place] { openDirections(place); });
    column->addWidget(directions);
    auto* whatsapp = sheetAction(korvelan::tr("Compartir por WhatsApp"), QStringLiteral("place-whatsapp"));
    connect(whatsapp, &QPushButton::clicked, this, [this, place] { openShare(place); });
    column->addWidget(whatsapp);
    column->addStretch(1);
    // The sheet takes the height of its content, at most 90 % of the window's.
    const int most = _host.window ? _host.window->height() * 9 / 10 : 600;
    // The 40 pixels are left for what lies outside the scroll area: the handle and the outer
    // margins of 4 and 12. In a window 1000 pixels high the sheet may take 900 and the scroll area
    // asks for at most 860; longer content scrolls.
    scroll->setMinimumHeight(std::min(content->sizeHint().height(), most - 40));

    if (_host.navigator) _host.navigator->pushOverlay(sheet, RouteKind::Sheet);
    if (_host.window) {
        placeAsBottomSheet(sheet, _host.window);
        if (sheet->height() > most) sheet->resize(sheet->width(), most);
    }
    sheet->open();
    QCoro::Task<int> closing = _scope(dialogFinished(QPointer<QDialog>(sheet)));
    co_await std::move(closing);
}

// Static, with the object passed as a QPointer, so that the callback of a page can start it safely
// after this object is gone. The lambda only returns this task: were the lambda itself a
// coroutine, it would read its captures from a lambda object that may be destroyed while the
// coroutine is suspended.
QCoro::Task<> PlaceOperations::createOf(QPointer<PlaceOperations> self, LatLng position) {
    if (self) co_await self->createWarehousePin(position);
}

// The right to create is settled when the page opens: without it createPin stays an empty function
// and the page gets no way to create a pin. Pressing a pin launches the place sheet inside _scope
// while this coroutine goes on waiting for the page to close.
QCoro::Task<> PlaceOperations::openSharedLocations() {
    if (!mounted() || !_host.api || !_host.navigator) co_return;
    QPointer<PlaceOperations> self(this);
    places::SharedLocationsPage::ShowPin showPin = [self](const Json& place) {
        if (self) launch(self->_scope(self->showWarehousePin(place)));
    };
    places::SharedLocationsPage::CreatePin createPin;
    if (canCreatePins()) createPin = [self](LatLng position) { return createOf(self, position); };
    places::SharedLocationsEnvironment environment;
    environment.baseMap = _host.baseMap;
    environment.timers = _host.timers;
    auto* page = new places::SharedLocationsPage(*_host.api, _host.navigator, std::move(showPin), std::move(createPin),
                                                 std::move(environment));
    QCoro::Task<> closing = _scope(pushUntilClosed(_host.navigator, page));
    co_await std::move(closing);
}

// The list is read before any sheet is built, so a failed request shows an error and leaves no
// empty sheet behind. The sheet then shows the list as it was at that moment and does not follow
// later changes.
QCoro::Task<> PlaceOperations::showReceivedPins() {
    if (!mounted() || !_host.api) co_return;
    Json reply;
    try {
        QCoro::Task<Json> reading = _scope(_host.api->getList(places::pinsPath()));
        reply = co_await std::move(reading);
    } catch (const std::exception& error) {
        if (mounted() && _host.showError) _host.showError(shellErrorText(error));
        co_return;
    }
    if (!mounted()) co_return;
    auto* sheet = bottomSheet(_host.window, QStringLiteral("received-pins-sheet"));
    _receivedSheet = sheet;
    QPointer<QDialog> guard(sheet);
    const ScrollingSheet parts = scrollingSheetColumn(sheet, QStringLiteral("received-pins-content"), 10);
    QScrollArea* scroll = parts.scroll;
    QWidget* content = parts.content;
    QVBoxLayout* column = parts.column;
    auto* heading = new QLabel(korvelan::tr("Direcciones recibidas"));
    heading->setObjectName(QStringLiteral("received-pins-title"));
    heading->setFont(theme::font(19, QFont::Bold));
    column->addWidget(heading);
    // Entries that are not objects are dropped first, so the empty message depends on what can
    // really be shown: a reply of [null, 3] counts as no addresses.
    std::vector<Json> received;
    for (const Json& item : reply) {
        if (item.is_object()) received.push_back(item);
    }
    if (received.empty()) {
        auto* empty = new QLabel(korvelan::tr("Tráfico todavía no te ha enviado direcciones."));
        empty->setObjectName(QStringLiteral("received-pins-empty"));
        empty->setWordWrap(true);
        empty->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kInkMuted.name()));
        column->addWidget(empty);
    }
    // The rows' look is set once on what holds them, and their pictures are
    // drawn once: a sheet set on each row restyles all that row holds.
    if (!received.empty()) {
        // setStyleSheet replaces the whole sheet of rules, so the background rule set by
        // scrollingSheetColumn is read back and kept in front of the new ones.
        content->setStyleSheet(
            content->styleSheet() +
            theme::withColours(
                QStringLiteral("QPushButton#received-pin { border: none; background: transparent; text-align: left; }"
                               " QPushButton#received-pin:focus { border: 2px solid {primary}; border-radius: 12px; }"
                               " QLabel#received-pin-address { color: {inkMuted}; }")));
    }
    const QPixmap pinPicture = lineIcon(
                                   [](QPainter& painter) {
                                       // A place: a drop with a hole in its head.
                                       QPainterPath drop;
                                       drop.moveTo(12, 21.5);
                                       drop.cubicTo(7, 16, 5, 12.5, 5, 9.5);
                                       // The arc's box is 14 wide around the centre (12, 9.5). It
                                       // starts at the left, at (5, 9.5), where the first curve
                                       // ended, and a sweep of -180 goes over the top to (19,
                                       // 9.5), where the second curve starts. The hole below uses
                                       // the same centre.
                                       drop.arcTo(QRectF(5, 2.5, 14, 14), 180, -180);
                                       drop.cubicTo(19, 12.5, 17, 16, 12, 21.5);
                                       painter.drawPath(drop);
                                       painter.drawEllipse(QPointF(12, 9.5), 2.5, 2.5);
                                   },
                                   theme::map::shared::kReceivedPlace)
                                   .pixmap(26, 26);
    const QPixmap chevron = openChevronIcon().pixmap(20, 20);
    // The room the sheet gives a row's texts: its width less the column's and
    // the card's margins, the picture, the arrow and the gaps between them.
    const int sheetWidth = std::max(280, std::min(_host.window ? _host.window->width() : 560, 560));
    // The numbers repeat the column's side margins of 20, the 26 and 20 pixel pictures and the two
    // gaps of 12 in a row, so a change to one of those must be made here too. With no window, or
    // one wider than 560, this gives 560 - 40 - 26 - 20 - 24 = 450, less twice the card's padding.
    // The floor of 80 keeps the width usable.
    const int textWidth = std::max(80, sheetWidth - 2 * 20 - 2 * SoftCard::kPadding - 26 - 20 - 2 * 12);
    constexpr int kShownLines = 3;
    for (const Json& place : received) {
        auto* row = new QPushButton;
        row->setObjectName(QStringLiteral("received-pin"));
        row->setCursor(Qt::PointingHandCursor);
        row->setFlat(true);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 6, 0, 6);
        line->setSpacing(12);
        auto* icon = new QLabel;
        icon->setPixmap(pinPicture);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        // A row shows a few lines of the place's names: the whole place
        // opens on a press, and every measure of the row lays out all it
        // shows.
        auto* title = new WrapAnywhereLabel;
        title->setObjectName(QStringLiteral("received-pin-title"));
        title->setFont(theme::font(15, QFont::DemiBold));
        // The font has to be set before this line, because the text is cut to three lines as
        // measured with the label's current font.
        title->setText(elidedToLines(title->font(), places::pin::title(place), textWidth, kShownLines));
        title->passPresses();
        auto* address = new WrapAnywhereLabel;
        address->setObjectName(QStringLiteral("received-pin-address"));
        address->setText(elidedToLines(address->font(), places::pin::address(place), textWidth, kShownLines));
        address->passPresses();
        texts->addWidget(title);
        texts->addWidget(address);
        auto* arrow = new QLabel;
        arrow->setPixmap(chevron);
        line->addWidget(icon, 0, Qt::AlignTop);
        line->addLayout(texts, 1);
        line->addWidget(arrow);
        // The labels lie on top of the button and would otherwise take the mouse press, leaving
        // the row dead wherever there is text or a picture. The casts give the list's elements one
        // common type.
        for (QWidget* part : {static_cast<QWidget*>(icon), static_cast<QWidget*>(title), static_cast<QWidget*>(address),
                              static_cast<QWidget*>(arrow)}) {
            part->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        auto* holder = new QWidget;
        auto* holderLayout = new QVBoxLayout(holder);
        holderLayout->setContentsMargins(0, 0, 0, 0);
        holderLayout->addWidget(row);
        // The button's own hint knows nothing of the texts laid in it.
        row->setMinimumHeight(std::max(56, line->sizeHint().height() + 12));
        auto* card = new SoftCard(holder);
        // Every row's button looks alike: the place tells them apart.
        setRowIdentity(card, QStringLiteral("place-") + QString::fromStdString(places::pin::id(place)));
        // The list closes before the place's own sheet opens, so the two do not stack. The row's
        // handler holds a copy of the record, because the vector and the reply are locals of the
        // coroutine that ends with this sheet.
        connect(row, &QPushButton::clicked, this, [this, guard, place] {
            closeSheet(guard);
            launch(_scope(showWarehousePin(place)));
        });
        column->addWidget(card);
    }
    column->addStretch(1);
    const int most = _host.window ? _host.window->height() * 9 / 10 : 600;
    scroll->setMinimumHeight(std::min(content->sizeHint().height(), most - 40));
    if (_host.navigator) _host.navigator->pushOverlay(sheet, RouteKind::Sheet);
    if (_host.window) placeAsBottomSheet(sheet, _host.window);
    sheet->open();
    QCoro::Task<int> closing = _scope(dialogFinished(guard));
    co_await std::move(closing);
}

// Without a usable position nothing happens at all; the error is only for a link that exists but
// that openUrl reports as not opened.
void PlaceOperations::openDirections(const Json& place) {
    const std::optional<QUrl> link = pinDirectionsLink(place);
    if (!link) return;
    if (!_host.openUrl(*link) && _host.showError) _host.showError(korvelan::tr("No se pudo abrir Google Maps."));
}

void PlaceOperations::openShare(const Json& place) {
    const std::optional<QUrl> link = pinShareLink(place);
    if (!link) return;
    if (!_host.openUrl(*link) && _host.showError) _host.showError(korvelan::tr("No se pudo abrir WhatsApp."));
}

QCoro::Task<> PlaceOperations::openFacilityAreas(Json place) {
    if (!mounted() || !_host.api || !_host.navigator) co_return;
    places::FacilityAreasEnvironment environment;
    environment.baseMap = _host.baseMap;
    environment.timers = _host.timers;
    auto* page = new places::FacilityAreasPage(*_host.api, _host.navigator, std::move(place), std::move(environment));
    // Whoever opened the areas reads again what it needs: the place dialog
    // its place, the map a refresh once everything is closed.
    QCoro::Task<> closing = _scope(pushUntilClosed(_host.navigator, page));
    co_await std::move(closing);
}

// The place sheet's button comes here because nobody else refreshes after it. The pin dialog uses
// openFacilityAreas alone, through areasOf, since the operation that opened the dialog refreshes
// once the dialog has closed.
QCoro::Task<> PlaceOperations::openFacilityAreasThenRefresh(Json place) {
    QCoro::Task<> areas = openFacilityAreas(std::move(place));
    co_await std::move(areas);
    if (!mounted() || !_host.refresh) co_return;
    QCoro::Task<> refreshing = _scope(_host.refresh());
    co_await std::move(refreshing);
}

// One button, three ways by kind of place: a parking opens the zone editor, an area opens the
// dialog for its data, and any other place opens the page of its areas. It ends without doing
// anything when the member or the place lacks the right, even if the button was shown earlier.
QCoro::Task<> PlaceOperations::editWarehousePin(Json place) {
    if (!canEditPins() || !exactlyTrue(place, "can_automate") || !mounted()) co_return;
    if (places::pin::isParking(place)) {
        // A parking without a usable position never has one written.
        if (!numbersAt(place) || !_host.api || !_host.navigator) co_return;
        places::ZoneEditorOptions options;
        options.pin = LatLng{place["lat"].get<double>(), place["lng"].get<double>()};
        // An existing zone is handed over corner by corner as the starting outline; a place
        // without one starts the editor with no points.
        if (const auto vertices = places::pin::zone(place)) {
            for (const records::Coordinate& vertex : *vertices) options.initialPoints.append({vertex.lat, vertex.lng});
        }
        options.requirePin = false;
        options.baseMap = _host.baseMap;
        options.timers = _host.timers;
        // Both values are shared because the save callback is made before the editor exists and
        // may be copied afterwards. The flag must be the same one for each call, and the reference
        // is filled in once the page has been constructed, so that a save can close that page.
        auto saving = std::make_shared<bool>(false);
        auto editorRef = std::make_shared<QPointer<QWidget>>();
        options.onSave = [self = QPointer<PlaceOperations>(this), place, saving, editorRef](places::ZonePoints points,
                                                                                            bool) {
            return zoneSaveOf(self, place, std::vector<LatLng>(points.begin(), points.end()), saving, *editorRef);
        };
        auto* page = new places::ZoneEditorPage(*_host.api, _host.navigator, std::move(options));
        *editorRef = page;
        QCoro::Task<> closing = _scope(pushUntilClosed(_host.navigator, page));
        co_await std::move(closing);
    } else if (places::pin::isArea(place)) {
        QCoro::Task<> details = editWarehousePinDetails(std::move(place));
        co_await std::move(details);
        // Returns before the refresh at the end, since editWarehousePinDetails has already awaited
        // one of its own; going on would refresh twice.
        co_return;
    } else {
        QCoro::Task<> areas = openFacilityAreas(std::move(place));
        co_await std::move(areas);
    }
    if (!mounted() || !_host.refresh) co_return;
    QCoro::Task<> refreshing = _scope(_host.refresh());
    co_await std::move(refreshing);
}

// The pointer is tested once, at the start, so a dialog's callback that comes after this object
// has gone opens nothing.
QCoro::Task<> PlaceOperations::areasOf(QPointer<PlaceOperations> self, Json place) {
    if (self) co_await self->openFacilityAreas(std::move(place));
}

QCoro::Task<> PlaceOperations::zoneSaveOf(QPointer<PlaceOperations> self, Json place, std::vector<LatLng> points,
                                          std::shared_ptr<bool> saving, QPointer<QWidget> editor) {
    // A second "Guardar" while the first is written sends nothing.
    if (!self || *saving) co_return;
    *saving = true;
    // The flag is set before this wait, so a second press during the request finds it true.
    // saveParkingZone turns a failed request into a shown error and returns, so the flag is
    // cleared afterwards and the member can try again. It lives in shared memory and stays valid
    // whatever happens to the editor.
    co_await self->saveParkingZone(std::move(place), std::move(points), editor);
    *saving = false;
}

// Sends the parking's other fields as they were, with only the zone new. The caller must already
// have checked the API and the numeric position, as editWarehousePin does, because both are used
// here without a test. A missing title, address or note goes out as an empty text. On failure the
// editor stays open with the drawn outline; on success its deletion ends the caller's wait, and
// the refresh follows there.
QCoro::Task<> PlaceOperations::saveParkingZone(Json place, std::vector<LatLng> points, QPointer<QWidget> editor) {
    std::vector<records::Coordinate> vertices;
    vertices.reserve(points.size());
    for (const LatLng& point : points) vertices.push_back({point.latitude, point.longitude});
    Json body = Json::object();
    body["kind"] = "parking";
    body["title"] = place.value("title", Json(""));
    body["address"] = place.value("address", Json(""));
    body["lat"] = place["lat"];
    body["lng"] = place["lng"];
    body["notes"] = place.value("notes", Json(""));
    body["zone"] = places::zoneValue(vertices);
    try {
        QCoro::Task<Json> sending = _host.api->patch(places::pinPath(places::pin::id(place)), std::move(body));
        co_await _scope(std::move(sending));
    } catch (const std::exception& error) {
        if (mounted() && _host.showError) _host.showError(shellErrorText(error));
        co_return;
    }
    // Only the editor's own route closes, whatever is on top meanwhile: the
    // navigator lets a page go that is deleted.
    if (mounted() && editor) editor->deleteLater();
}

// Here mayEditPin decides, so a member may change a place's data without the general right to edit
// pins. That right is still asked for the zone automation, which also stays off for a place
// without numeric coordinates.
QCoro::Task<> PlaceOperations::editWarehousePinDetails(Json place) {
    if (!mayEditPin(place) || !mounted() || !_host.api) co_return;
    const std::string id = places::pin::id(place);
    places::WarehousePinDialogOptions options;
    options.zoneAutomation = canEditPins();
    options.onSaved = [self = QPointer<PlaceOperations>(this)](const Json& saved) {
        if (self) self->savedWarehousePin(saved);
    };
    options.pin = place;
    if (const auto position = places::pin::position(place)) options.position = {position->lat, position->lng};
    // A place without a usable position never has one written: its data only.
    if (!numbersAt(place)) options.zoneAutomation = false;
    options.baseMap = _host.baseMap;
    options.timers = _host.timers;
    options.openFacilityAreas = [self = QPointer<PlaceOperations>(this)](Json pin) {
        return areasOf(self, std::move(pin));
    };
    QCoro::Task<std::optional<LatLng>> opening =
        places::openWarehousePinDialog(*_host.api, _host.navigator, std::move(options), _host.window);
    const std::optional<LatLng> placed = co_await _scope(std::move(opening));
    if (!mounted()) co_return;
    // Runs whenever the dialog has closed while still mounted, also when no position came back,
    // since photos held for this pin may be out of date after an edit. A record without an id is
    // left out.
    if (_host.fleet && !id.empty()) _host.fleet->pinPhotos().forget(id);
    if (placed && _host.traffic && _host.traffic() && _host.home && _host.home() && _host.fleet) {
        _host.fleet->showPlace(*placed);
    }
    if (_host.refresh) {
        QCoro::Task<> refreshing = _scope(_host.refresh());
        co_await std::move(refreshing);
    }
}

QCoro::Task<> PlaceOperations::shareWarehousePin(Json place) {
    if (!mounted()) co_return;
    // Both are made anew for each opening of the sheet and shared by its rows. The requests
    // launched from the rows hold them too, so they remain valid when the sheet closes while a
    // request is still running.
    auto ids = std::make_shared<std::map<QString, QString>>();
    auto inFlight = std::make_shared<std::set<QString>>();
    const Json members = _host.members ? _host.members() : Json::array();
    // Without a list, or with an empty one, the member gets a message and no sheet is built.
    if (!members.is_array() || members.empty()) {
        if (_host.showError) _host.showError(korvelan::tr("No hay conductores disponibles."));
        co_return;
    }
    auto* sheet = bottomSheet(_host.window, QStringLiteral("place-share-sheet"));
    _shareSheet = sheet;
    QPointer<QDialog> guard(sheet);
    auto* outer = new QVBoxLayout(sheet);
    outer->setContentsMargins(0, 4, 0, 12);
    outer->addWidget(new SheetHandle(sheet), 0, Qt::AlignHCenter);
    auto* heading = new WrapAnywhereLabel(korvelan::tr("Distribuir · {0}", {places::pin::title(place)}));
    heading->setObjectName(QStringLiteral("place-share-heading"));
    heading->setFont(theme::font(18, QFont::Bold));
    heading->setContentsMargins(20, 4, 20, 4);
    outer->addWidget(heading);
    auto* scroll = new QScrollArea(sheet);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("place-share-content"));
    content->setStyleSheet(QStringLiteral("#place-share-content { background: %1; }").arg(theme::kSurface.name()));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 0, 20, 0);
    for (const Json& member : members) {
        // Only active members who are drivers or contractors become rows; the check on the state
        // comes first, so an inactive driver is left out as well.
        if (!member.is_object() || readText(member, "state") != "active") continue;
        const std::string role = readText(member, "role");
        if (role != "driver" && role != "contractor") continue;
        const std::string plate = readText(member, "plate");
        auto* row = new QPushButton;
        row->setObjectName(QStringLiteral("place-share-member"));
        setRowIdentity(row, QStringLiteral("member-") + QString::fromStdString(records::member::id(member)));
        row->setCursor(Qt::PointingHandCursor);
        // Names and plates come from outside: a line of each.
        const QFont font = row->font();
        setShownText(row, outsideLine(font, qText(readText(member, "full_name"))) + u'\n' +
                              outsideLine(font, plate.empty() ? korvelan::tr("Sin matrícula") : qText(plate)));
        row->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 8px 12px; border: none;"
                                          " border-radius: 10px; } QPushButton:hover { background: %1; }")
                               .arg(theme::kHoverFill.name()));
        // The request is launched without waiting, so the sheet stays usable meanwhile: other
        // recipients can be pressed while one is being sent, and distribute itself stops a repeat
        // for the same one.
        connect(row, &QPushButton::clicked, this, [this, place, member, ids, inFlight, guard] {
            launch(distribute(place, member, ids, inFlight, guard));
        });
        column->addWidget(row);
    }
    column->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);
    if (_host.navigator) _host.navigator->pushOverlay(sheet, RouteKind::Sheet);
    if (_host.window) placeAsBottomSheet(sheet, _host.window);
    sheet->open();
    QCoro::Task<int> closing = _scope(dialogFinished(guard));
    co_await std::move(closing);
}

// Sends the place to one member. The recipient's id as text is the key for both shared
// collections, while the request carries the id as the record holds it. A press for a recipient
// whose request is still running is ignored; different recipients do not block each other.
QCoro::Task<> PlaceOperations::distribute(Json place, Json member, std::shared_ptr<std::map<QString, QString>> ids,
                                          std::shared_ptr<std::set<QString>> inFlight, QPointer<QDialog> sheet) {
    const QString recipient = qText(jsonId(member.value("id", Json())));
    if (inFlight->count(recipient) || !_host.api) co_return;
    inFlight->insert(recipient);
    auto found = ids->find(recipient);
    // The share id is kept per recipient, so a repeat sends the same client_id as the first try.
    // If a request fails, the second press finds the stored id and reuses it; a new one is drawn
    // only for a recipient not yet in the map.
    if (found == ids->end()) found = ids->emplace(recipient, newPinShareId()).first;
    Json body = Json::object();
    body["recipient_id"] = member.value("id", Json());
    body["client_id"] = stdText(found->second);
    try {
        QCoro::Task<Json> sending = _host.api->post(
            places::pinActionPath(places::pin::id(place), QStringLiteral("distribute")), std::move(body));
        co_await _scope(std::move(sending));
    } catch (const std::exception& error) {
        // Only the running mark is removed, so the row can be pressed again; the stored id stays
        // for that next try.
        inFlight->erase(recipient);
        if (mounted() && _host.showError) _host.showError(shellErrorText(error));
        co_return;
    }
    inFlight->erase(recipient);
    if (sheet) sheet->close();
    // The success message goes through the same callback as the errors, which here serves as the
    // general way to show a line of text.
    if (mounted() && _host.showError) _host.showError(korvelan::tr("Dirección distribuida al conductor."));
}

// True only when the delete button was the one pressed; Cancel, Escape or closing the box in
// another way all give false. The box deletes itself on closing, so the pressed button is read
// through the function handed to dialogAnswer and not after the wait.
QCoro::Task<bool> PlaceOperations::askRemoval(Json place) {
    auto* ask = new QMessageBox(_host.window);
    ask->setObjectName(QStringLiteral("place-remove-confirm"));
    ask->setAttribute(Qt::WA_DeleteOnClose);
    ask->setIcon(QMessageBox::NoIcon);
    ask->setWindowTitle(korvelan::tr("¿Eliminar ubicación y zona?"));
    setOutsideMessage(
        *ask, korvelan::tr("¿Eliminar ubicación y zona?"),
        korvelan::tr("Se quitará {0} del mapa junto con su zona azul. No se detectarán nuevas llegadas o salidas. "
                     "El historial registrado se conserva.",
                     {places::pin::title(place)}));
    QPushButton* no = ask->addButton(QString(), QMessageBox::RejectRole);
    setShownText(no, korvelan::tr("Cancelar"));
    QPushButton* yes = ask->addButton(QString(), QMessageBox::AcceptRole);
    setShownText(yes, korvelan::tr("Eliminar"));
    yes->setObjectName(QStringLiteral("place-remove-yes"));
    // Enter confirms, as in every question.
    ask->setDefaultButton(yes);
    ask->setEscapeButton(no);
    if (_host.navigator) _host.navigator->pushOverlay(ask);
    ask->open();
    QCoro::Task<DialogAnswer<bool>> closing =
        dialogAnswer(QPointer<QDialog>(ask), [ask, yes] { return ask->clickedButton() == yes; });
    co_return (co_await std::move(closing)).chosen;
}

// The question comes first and the rights are tested before it, so a member without them is not
// even asked. Since the question can stay open for long, mounted() is tested again before the
// request. Only after the archiving has succeeded are the photos forgotten, the refresh awaited
// and the undo offered; a failed request shows its error and stops there.
QCoro::Task<> PlaceOperations::removeWarehousePin(Json place) {
    if (!canEditPins() || !exactlyTrue(place, "can_edit") || !mounted() || !_host.api) co_return;
    QCoro::Task<bool> asking = confirmRemoval(place);
    const bool yes = co_await _scope(std::move(asking));
    if (!yes || !mounted()) co_return;
    const std::string id = places::pin::id(place);
    try {
        QCoro::Task<Json> sending =
            _host.api->post(places::pinActionPath(id, QStringLiteral("archive")), Json::object());
        co_await _scope(std::move(sending));
    } catch (const std::exception& error) {
        if (mounted() && _host.showError) _host.showError(shellErrorText(error));
        co_return;
    }
    if (_host.fleet) _host.fleet->pinPhotos().forget(id);
    if (_host.refresh) {
        QCoro::Task<> refreshing = _scope(_host.refresh());
        co_await std::move(refreshing);
    }
    // The refresh is another wait, so the window may have gone meanwhile. The notice comes after
    // it and gets the record as it was before the removal, whose id the undo needs.
    if (mounted()) showUndo(place);
}

// At most one notice exists: a new removal deletes the earlier one, so the undo button belongs to
// the latest removed place. Without a window there is nothing to lay it on and none is shown.
void PlaceOperations::showUndo(const Json& place) {
    if (_notice) _notice->deleteLater();
    if (!_host.window) return;
    // Stays until dismissed or used: no timer.
    auto* notice = new QFrame(_host.window);
    notice->setObjectName(QStringLiteral("place-undo-notice"));
    notice->setStyleSheet(QStringLiteral("#place-undo-notice { background: %1; border-radius: 10px; }"
                                         " QLabel { color: %2; } QPushButton, QToolButton { color: %3; border: none;"
                                         " font-weight: 600; padding: 4px 8px; }")
                              .arg(theme::kInk.name(), theme::kSurface.name(), theme::kGradientStart.name()));
    auto* row = new QHBoxLayout(notice);
    row->setContentsMargins(16, 8, 8, 8);
    auto* text = new QLabel(korvelan::tr("Ubicación y zona eliminadas"));
    row->addWidget(text, 1);
    auto* undo = new QPushButton;
    undo->setObjectName(QStringLiteral("place-undo"));
    setShownText(undo, korvelan::tr("Deshacer"));
    undo->setCursor(Qt::PointingHandCursor);
    row->addWidget(undo);
    auto* dismiss = new QToolButton;
    dismiss->setObjectName(QStringLiteral("place-undo-dismiss"));
    dismiss->setText(QStringLiteral("✕"));
    dismiss->setToolTip(korvelan::tr("Cerrar"));
    row->addWidget(dismiss);
    QPointer<QFrame> guard(notice);
    // The notice goes at the first press, which keeps the restore from being sent twice. This
    // object is the connection's context, so the handler cannot run after it is gone.
    connect(undo, &QPushButton::clicked, this, [this, guard, place] {
        if (guard) guard->deleteLater();
        launch(restoreWarehousePin(place));
    });
    // Here the notice itself is the context, because dismissing needs nothing from this object.
    connect(dismiss, &QToolButton::clicked, notice, [guard] {
        if (guard) guard->deleteLater();
    });
    QWidget* window = _host.window;
    // The notice is as wide as the window less 32, between 260 and 560. A window of 1000 gives 560
    // with 220 free at each side; one of 360 gives 328 with 16 at each side.
    const int width = std::min(560, std::max(260, window->width() - 32));
    notice->setFixedWidth(width);
    // The width is fixed before this call so that the height comes out for that width, and the
    // line below needs the height: in a window 800 high, a notice of 50 starts at 800 - 50 - 96 =
    // 654.
    notice->adjustSize();
    notice->move((window->width() - width) / 2, window->height() - notice->height() - 96);
    notice->show();
    notice->raise();
    // Kept so that the next removal or the destructor can take the notice away.
    _notice = notice;
}

// The counterpart of the archive request: the id in the path says which pin, so the body is an
// empty object. The record kept by the notice is not written back; the refresh afterwards is what
// reads the current state again, and it is skipped when the request failed.
QCoro::Task<> PlaceOperations::restoreWarehousePin(Json place) {
    if (!_host.api) co_return;
    try {
        QCoro::Task<Json> sending =
            _host.api->post(places::pinActionPath(places::pin::id(place), QStringLiteral("restore")), Json::object());
        co_await _scope(std::move(sending));
    } catch (const std::exception& error) {
        if (mounted() && _host.showError) _host.showError(shellErrorText(error));
        co_return;
    }
    if (!mounted() || !_host.refresh) co_return;
    QCoro::Task<> refreshing = _scope(_host.refresh());
    co_await std::move(refreshing);
}

}  // namespace korvelan
