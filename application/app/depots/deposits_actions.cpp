// What traffic users do on the depots page: adding trailers and parkings,
// editing a row, moving, assigning and correcting, and undoing the last of it.
#include "application/app/depots/deposits_page.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QToolButton>
#include <QVBoxLayout>
#include <tuple>
#include <utility>

#include "application/api/api_path.h"
#include "application/api/korvelan_api.h"
#include "application/api/korvelan_api_exception.h"
#include "application/app/depots/deposit_assign_page.h"
#include "application/app/depots/deposit_directory.h"
#include "application/app/depots/inventory_correction_page.h"
#include "application/app/depots/inventory_trailer_form.h"
#include "application/app/depots/parking_position.h"
#include "application/app/trailers/guarded_dialog.h"
#include "application/app/trailers/move_stock_trailer_page.h"
#include "application/app/trailers/move_trailer_page.h"
#include "application/app/trailers/trailer_icon.h"
#include "application/app/trailers/trailer_load_estimate.h"
#include "application/app/trips/board/sheet_dialogs.h"
#include "application/app/trips/planner/trip_planner_page.h"
#include "application/components/floating_snack.h"
#include "application/components/flow_layout.h"
#include "application/components/kept_rows.h"
#include "application/components/line_icons.h"
#include "application/components/page_controls.h"
#include "application/components/shown_text.h"
#include "application/components/soft_card.h"
#include "application/components/stop_address_link.h"
#include "application/components/text_button.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "application/records/record_values.h"
#include "platform/async/launch.h"
#include "platform/ui/dialog_answer.h"
#include "platform/ui/lifecycle.h"
#include "platform/ui/navigator.h"

namespace korvelan {

using deposit_row::has;
using deposit_row::text;

// On a parking page the form is filled in with that parking; in the directory no place is passed.
// What is needed from _rows is copied into the arguments before the first suspension, because a
// load() in the meantime replaces the rows and would leave the pointer dangling.
QCoro::Task<> DepositsPage::addTrailer(bool loaded) {
    if (!_navigator) co_return;
    QPointer<DepositsPage> self(this);
    InventoryTrailerArgs args;
    args.loaded = loaded;
    if (_options.parkingKey) {
        // An empty parking has no row to describe it, so the page's title and key stand in for
        // name and place id, and the address is left unset.
        const Json* first = _rows.empty() ? nullptr : &_rows.front();
        args.parkingName = first ? std::optional<QString>(text(*first, "parking_name")) : _options.title;
        if (first) args.parkingAddress = text(*first, "parking_address");
        args.placeId = first && has(*first, "parking_pin_id") ? text(*first, "parking_pin_id") : *_options.parkingKey;
        args.dock = _options.parkingKey->startsWith(QLatin1String("dock:"));
    }
    QCoro::Task<bool> opening = openInventoryTrailerForm(*_navigator, _api, std::move(args));
    const bool saved = co_await std::move(opening);
    if (!saved || !self) co_return;
    // Switches to the section where the new trailer belongs, so that it is in view once the reload
    // brings it.
    self->setSection(loaded ? DepositSection::Loaded : DepositSection::Available);
    QCoro::Task<> reloading = self->load();
    co_await std::move(reloading);
}

// The right is read afresh before the map opens, since _pinRights holds an earlier answer. If it
// has been withdrawn, the button disappears and nothing else happens.
QCoro::Task<> DepositsPage::addParking() {
    QPointer<DepositsPage> self(this);
    try {
        QCoro::Task<Json> reading = _scope(_api.get(QStringLiteral("/me")));
        const Json me = co_await std::move(reading);
        if (!records::isTrue(me, "can_edit_pins")) {
            _pinRights = false;
            render();
            co_return;
        }
        QCoro::Task<bool> placing = openParkingPosition(_api, _navigator, _environment.baseMap);
        const bool described = co_await std::move(placing);
        if (!described || !self) co_return;
        QCoro::Task<> reloading = load();
        co_await std::move(reloading);
    } catch (const std::exception& error) {
        // The page may have gone during one of the awaits, so self is tested before its fields are
        // touched.
        if (!self) co_return;
        _error = shownFailure(error);
        render();
    }
}

// Chooses among three editors. Empty trailers and loaded ones marked editable_inventory open the
// inventory form; another loaded trailer opens the trip planner if its trip is still scheduled;
// what remains goes to the details dialog.
QCoro::Task<> DepositsPage::editInventory(Json row) {
    QPointer<DepositsPage> self(this);
    const bool loadedRow = text(row, "load_state") == QLatin1String("loaded");
    if (!loadedRow || records::isTrue(row, "editable_inventory")) {
        if (!_navigator) co_return;
        InventoryTrailerArgs args;
        args.loaded = loadedRow;
        args.parkingName = text(row, "parking_name");
        args.parkingAddress = text(row, "parking_address");
        args.placeId = text(row, "parking_pin_id");
        // Copied before the row is moved into the arguments in the next step; it is needed again
        // after the form has closed.
        const QString plate = text(row, "trailer_plate");
        args.entry = std::move(row);
        QCoro::Task<bool> opening = openInventoryTrailerForm(*_navigator, _api, std::move(args));
        const bool saved = co_await std::move(opening);
        if (!saved || !self) co_return;
        QCoro::Task<> reloading = load();
        co_await std::move(reloading);
        if (!self) co_return;
        // The saved trailer is looked up by plate in the reloaded rows, as its load state may
        // differ from before. If a row with that plate is loaded, the page shows Loaded, otherwise
        // Available.
        bool nowLoaded = false;
        for (const Json& r : _rows) {
            nowLoaded =
                nowLoaded || (text(r, "trailer_plate") == plate && text(r, "load_state") == QLatin1String("loaded"));
        }
        setSection(nowLoaded ? DepositSection::Loaded : DepositSection::Available);
        co_return;
    }
    // The pickup trip takes precedence over the trip the trailer came with; showTrip() uses the
    // same order.
    const QString tripId = has(row, "pickup_trip_id") ? text(row, "pickup_trip_id") : text(row, "trip_id");
    // A row that names no trip has nothing to plan: its details are edited.
    if (!tripId.isEmpty()) {
        try {
            QCoro::Task<Json> reading = _scope(_api.get(QStringLiteral("/trips/") + pathSegment(tripId)));
            const Json trip = co_await std::move(reading);
            // A trip in another status falls through to the details dialog below.
            if (text(trip, "status") == QLatin1String("scheduled")) {
                TripPlannerArgs args;
                args.trip = trip;
                QCoro::Task<> planning = planThenReload(std::move(args));
                co_await std::move(planning);
                co_return;
            }
        } catch (const std::exception& error) {
            // A trip that cannot be read ends the edit with a message; it does not fall back to
            // the details dialog, because its status is unknown.
            if (self) showFloatingSnack(this, shownFailure(error));
            co_return;
        }
    }
    QCoro::Task<> editing = editDetails(std::move(row));
    co_await std::move(editing);
}

QCoro::Task<> DepositsPage::editDetails(Json row) {
    QPointer<DepositsPage> self(this);
    QPointer<TrailerDetailsDialog> dialog(new TrailerDetailsDialog(row, window()));
    if (_navigator) _navigator->pushOverlay(dialog, RouteKind::Dialog);
    dialog->open();
    // The callback fetches the edited values from the dialog itself. An answer without a value
    // means there is nothing to send.
    QCoro::Task<DialogAnswer<std::optional<Json>>> answering =
        dialogAnswer(QPointer<QDialog>(dialog.data()), [details = dialog.data()] { return details->result(); });
    const std::optional<Json> result = (co_await std::move(answering)).chosen;
    if (!result || !self) co_return;
    try {
        // A row of no known kind has no path to edit it under.
        if (!has(row, "source")) throw KorvelanApiException(QString());
        // The path needs the source as well as the id, giving
        // /trailer-inventory/<source>/<id>/metadata. Both parts are encoded, so a slash in one
        // cannot add a path level.
        QCoro::Task<Json> sending =
            _scope(_api.patch(QStringLiteral("/trailer-inventory/") + pathSegment(text(row, "source")) +
                                  QLatin1Char('/') + pathSegment(text(row, "id")) + QStringLiteral("/metadata"),
                              *result));
        co_await std::move(sending);
        // load() handles its own failures and shows them on the page, so the catch below reports
        // only a failed change.
        QCoro::Task<> reloading = load();
        co_await std::move(reloading);
    } catch (const std::exception& error) {
        if (self) showFloatingSnack(this, shownFailure(error));
    }
}

QCoro::Task<> DepositsPage::moveTrailer(Json row) {
    if (!_navigator) co_return;
    QPointer<DepositsPage> self(this);
    std::optional<Json> moved;
    // A trailer tied to a move incident is moved through that incident and needs just its id;
    // otherwise the whole row is handed to the stock move.
    if (has(row, "move_incident_id")) {
        MoveTrailerArgs args;
        args.incidentId = text(row, "move_incident_id");
        QCoro::Task<std::optional<Json>> moving = openMoveTrailer(*_navigator, _api, std::move(args));
        moved = co_await std::move(moving);
    } else {
        MoveStockTrailerArgs args;
        args.trailer = row;
        QCoro::Task<std::optional<Json>> moving = openMoveStockTrailer(*_navigator, _api, std::move(args));
        moved = co_await std::move(moving);
    }
    // No value means no move took place, so there is nothing to reload.
    if (!moved || !self) co_return;
    QCoro::Task<> reloading = load();
    co_await std::move(reloading);
}

QCoro::Task<> DepositsPage::showTrip(Json row) {
    QPointer<DepositsPage> self(this);
    // Builds the small trip object that the callback gets: an id and a reference. A null id is
    // erased afterwards, so the receiver finds no id rather than a null one.
    Json trip{{"id", has(row, "pickup_trip_id") ? row["pickup_trip_id"] : row.value("trip_id", Json())},
              {"reference", row.value("trip_reference", Json())}};
    if (trip["id"].is_null()) trip.erase("id");
    if (_options.openTrip) {
        QCoro::Task<> opening = _options.openTrip(std::move(trip));
        co_await std::move(opening);
    }
    // The reload follows even when no openTrip callback is set.
    if (!self) co_return;
    QCoro::Task<> reloading = load();
    co_await std::move(reloading);
}

// Waits until the assign page is gone and then reloads whether or not somebody was assigned, which
// is why no callback is passed.
QCoro::Task<> DepositsPage::assign(Json row) {
    if (!_navigator) co_return;
    QPointer<DepositsPage> self(this);
    auto* page = new DepositAssignPage(_api, _environment.photos, _navigator, std::move(row));
    _navigator->push(page);
    QCoro::Task<> closing = untilGone(QPointer<QWidget>(page));
    co_await std::move(closing);
    if (!self) co_return;
    QCoro::Task<> reloading = load();
    co_await std::move(reloading);
}

QCoro::Task<> DepositsPage::correct(Json row) {
    if (!_navigator) co_return;
    QPointer<DepositsPage> self(this);
    // The flag is shared because the callback lives in the pushed page, while the value is read
    // here after that page has been destroyed.
    auto applied = std::make_shared<bool>(false);
    auto* page = new InventoryCorrectionPage(_api, _navigator, row, [applied] { *applied = true; });
    _navigator->push(page);
    QCoro::Task<> closing = untilGone(QPointer<QWidget>(page));
    co_await std::move(closing);
    if (!*applied || !self) co_return;
    QCoro::Task<> reloading = load();
    co_await std::move(reloading);
    // self is tested again because load() suspended too. Undo is offered for empty trailers only,
    // as undo() restores through the /empty-trailers path.
    if (!self || !deposit_row::isEmptyLoad(row)) co_return;
    showUndo(text(row, "id"));
}

// There is one offer at a time: a second call replaces both the id and the timer, and the earlier
// removal can no longer be undone from here.
void DepositsPage::showUndo(const QString& id) {
    _undoId = id;
    TimerSource& timers = _environment.timers ? *_environment.timers : systemTimers();
    QPointer<DepositsPage> self(this);
    _undoTimer = timers.singleShot(kUndoTime, [self] {
        if (self) self->hideUndo();
    });
    _undo->show();
    placeUndo();
}

// Shared by the timeout and undo(). It clears the id as well as hiding the bar, so a later undo()
// finds nothing to send.
void DepositsPage::hideUndo() {
    _undoTimer.reset();
    _undoId.reset();
    _undo->hide();
}

QCoro::Task<> DepositsPage::undo() {
    if (!_undoId) co_return;
    // Copied before hideUndo() clears it. Since the offer is withdrawn before the request starts,
    // a second press cannot send the restore twice.
    const QString id = *_undoId;
    hideUndo();
    QPointer<DepositsPage> self(this);
    try {
        QCoro::Task<Json> sending =
            _scope(_api.post(QStringLiteral("/empty-trailers/") + pathSegment(id) + QStringLiteral("/restore")));
        co_await std::move(sending);
        QCoro::Task<> reloading = load();
        co_await std::move(reloading);
    } catch (const std::exception& error) {
        if (self) showFloatingSnack(this, shownFailure(error));
    }
}

// Centres the bar 20 pixels above the bottom edge. On a page 400 wide and 800 high the width limit
// is 368; a bar of 300 by 50 lands at x 50, y 730. The test at the top covers calls made before
// the bar exists, and raise() keeps it above the scroll area.
void DepositsPage::placeUndo() {
    if (!_undo) return;
    _undo->setMaximumWidth(std::max(240, width() - 32));
    _undo->adjustSize();
    _undo->move((width() - _undo->width()) / 2, height() - _undo->height() - 20);
    _undo->raise();
}

// The bar is in no layout, so a resize has to place it again.
void DepositsPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeUndo();
}

}  // namespace korvelan
