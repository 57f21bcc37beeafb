/*
 * Turns a tap on a trip into pages, sheets, questions and requests, with each flow written as a
 * coroutine that waits for one step before the next. openTrip leads to openPage when there are
 * stops and to showSheet otherwise; the entry picked on the sheet goes through runEntry to the
 * same kind of methods that stopsArgs hands to the stops page. Pages receive a TripPageRequest and
 * answer with Json, whose shape tells the caller whether something was saved or sent. Running work
 * shares the _busy set, and closing a trip also relies on _accepted. The shell can go away during
 * a wait, so shown() is asked again before later steps that touch it.
 */
#include "application/app/trips/board/trip_actions.h"

#include <QCryptographicHash>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <stdexcept>

#include "application/api/api_path.h"
#include "application/api/file_transfers.h"
#include "application/api/korvelan_api.h"
#include "application/api/korvelan_api_exception.h"
#include "application/app/trips/automatic/automatic_trip_page.h"
#include "application/app/trips/board/sheet_dialogs.h"
#include "application/app/trips/board/traffic_complete_button.h"
#include "application/app/trips/board/trip_action_sheet.h"
#include "application/app/trips/detail/open_trip_detail.h"
#include "application/app/trips/detail/trip_invoice_page.h"
#include "application/app/trips/detail/trip_stops_page.h"
#include "application/app/trips/planner/trip_planner_page.h"
#include "application/components/api_error_text.h"
#include "application/components/shown_text.h"
#include "application/components/ui_theme.h"
#include "application/files/file_selection.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "application/records/trip.h"
#include "platform/async/bind_coroutine.h"
#include "platform/async/launch.h"
#include "platform/ui/dialog_answer.h"
#include "platform/ui/navigator.h"

namespace korvelan {

namespace {

// Marks a trip busy for as long as it lives. It holds the set itself, so an
// action that ends after its owner has gone releases nothing of the owner.
class BusyMark {
public:
    // The set keeps one entry per key and does not count marks, so callers check the key before
    // making one. With two marks on the same key, the first to end would release it for both.
    BusyMark(std::shared_ptr<std::set<QString>> marks, QString key) : _marks(std::move(marks)), _key(std::move(key)) {
        _marks->insert(_key);
    }
    ~BusyMark() { _marks->erase(_key); }
    // A copy would erase the key when it ended, while the action holding the original mark was
    // still running.
    BusyMark(const BusyMark&) = delete;
    BusyMark& operator=(const BusyMark&) = delete;

private:
    std::shared_ptr<std::set<QString>> _marks;
    QString _key;
};

// Builds the service path of one trip: id 42 with the tail "/stops" gives "/trips/42/stops", and
// without a tail just "/trips/42". Only the id goes through pathSegment; the tail is appended as
// it stands, so it has to be a Latin-1 literal with its own leading slash.
QString tripPath(const QString& tripId, const char* tail = nullptr) {
    QString path = QStringLiteral("/trips/") + pathSegment(tripId);
    if (tail) path += QString::fromLatin1(tail);
    return path;
}

// Openings and actions of one trip are marked apart: the sheet's action
// starts while its opening is still ending.
QString openingKey(const QString& tripId) { return QStringLiteral("open:") + tripId; }

}  // namespace

// The checks read _context and not the parameter, which has been moved from by the time the body
// runs. A single openPage stands in for all four openers; without it, three openers out of four
// still throw.
TripActions::TripActions(TripActionsContext context, QObject* parent) : QObject(parent), _context(std::move(context)) {
    const TripPageOpeners& pages = _context.pages;
    const bool openers = _context.openPage ||
                         (pages.deliveryNotes && pages.consignmentNote && pages.incidentReport && pages.tripIncidents);
    if (!_context.api || !_context.navigator || !openers) {
        throw std::invalid_argument("TripActions needs the api, the navigator and every trip page opener");
    }
}

// The host is the parent of both dialogs and may live on, so they are taken down here. The
// QPointers are null if a dialog has already been deleted, and deleteLater leaves the deletion to
// the event loop, so a dialog is not destroyed in the middle of its own signal.
TripActions::~TripActions() {
    if (_sheet) _sheet->deleteLater();
    if (_cancelDialog) _cancelDialog->deleteLater();
}

// The callbacks are optional and each has a default: without them the shell counts as shown, the
// role is empty and traffic is false. An empty role is not "contractor", so closeTrip then does
// nothing.
bool TripActions::shown() const { return _context.shown ? _context.shown() : true; }
QString TripActions::role() const { return _context.role ? _context.role() : QString(); }
bool TripActions::traffic() const { return _context.traffic && _context.traffic(); }

// Picks the text by the error's type: an api error through apiErrorText, a file selection error by
// its own message, and the rest as a server error around what(). Nothing is shown once the shell
// has gone, so callers can use it straight from a catch block after a wait.
void TripActions::showFailure(const std::exception& error) {
    if (!_context.showError || !shown()) return;
    if (const auto* api = dynamic_cast<const KorvelanApiException*>(&error)) _context.showError(apiErrorText(*api));
    else if (const auto* picked = dynamic_cast<const FileSelectionException*>(&error))
        _context.showError(picked->message());
    else _context.showError(UiStrings::serverError(QString::fromUtf8(error.what())));
}

// The result is the raw 32 bytes of the hash, not hexadecimal text. Only the content counts, so
// the same file under another name has the same digest.
QByteArray TripActions::noteDigest(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// Hands out a copy, and an empty set for a trip with no record, so the caller's set does not
// change when later uploads add to _accepted.
std::set<QByteArray> TripActions::acceptedNotes(const QString& tripId) const {
    const auto found = _accepted.find(tripId);
    return found == _accepted.end() ? std::set<QByteArray>{} : found->second;
}

// Role and traffic are asked at the moment of the request, so a page gets the values of now and
// not those from when this object was made. The contractor flag is derived from the role just
// read, which keeps the two in agreement.
TripPageRequest TripActions::requestFor(TripPage page, const Json& trip) const {
    TripPageRequest request;
    request.page = page;
    request.trip = trip;
    request.role = role();
    request.traffic = traffic();
    request.contractor = request.role == QLatin1String("contractor");
    return request;
}

// --- Opening -----------------------------------------------------------------------

QCoro::Task<> TripActions::openTrip(Json trip) {
    // A value that is not an object is turned away before its id is read. A trip without an id is
    // refused as well, since both the busy key and the request path are built from it.
    if (!shown() || !trip.is_object()) co_return;
    const QString tripId = QString::fromStdString(records::trip::id(trip));
    if (tripId.isEmpty() || _busy->count(openingKey(tripId))) co_return;
    BusyMark opening(_busy, openingKey(tripId));

    const Json* carried = jsonMember(trip, "stops");
    // An empty array counts as no stops: a trip with "stops": [] is still looked up on the
    // service, while one with a single stop opens at once without a request.
    const bool carriesStops = carried && carried->is_array() && !carried->empty();
    std::optional<Json> fetched;
    if (!carriesStops) {
        try {
            QCoro::Task<Json> reading = _scope(_context.api->getList(tripPath(tripId, "/stops")));
            fetched = co_await std::move(reading);
        } catch (const std::exception& error) {
            showFailure(error);
            co_return;
        }
        // The shell may have gone while the stops were being read; neither a page nor a sheet
        // should open then.
        if (!shown()) co_return;
    }
    if (carriesStops || (fetched && fetched->is_array() && !fetched->empty())) {
        TripPageRequest request = requestFor(TripPage::Stops, trip);
        // Stays empty when the trip carried its own stops, since nothing was fetched; the page
        // then has the stops inside the trip itself.
        request.initialStops = fetched;
        QCoro::Task<Json> opening = _scope(openPage(std::move(request)));
        // Resumes when the page has closed. The opening mark lives until then, so activating the
        // same trip again meanwhile opens no second page.
        co_await std::move(opening);
        co_return;
    }
    QCoro::Task<> sheet = _scope(showSheet(std::move(trip)));
    co_await std::move(sheet);
}

QCoro::Task<> TripActions::showSheet(Json trip) {
    QWidget* host = _context.host;
    if (!host) co_return;
    // The parts are functions that take the sheet, because their callbacks need a pointer to it
    // and it does not exist yet at this point. They are handed to the sheet's constructor below.
    std::vector<TripActionSheet::Part> parts;
    if (_context.cargoControls) {
        parts.push_back([this, trip](TripActionSheet* sheet) {
            // The change reported through this callback can finish after the sheet has been
            // dismissed; the guard is then null and closeAndRefresh only refreshes.
            QPointer<TripActionSheet> guard(sheet);
            return _context.cargoControls(trip, [this, guard] { return closeAndRefresh(guard); });
        });
    }
    if (traffic()) {
        // The return type is spelled out because the body returns both nullptr and a button, from
        // which a lambda cannot deduce one type. Null means that this trip gets no such button.
        parts.push_back([this, trip](TripActionSheet* sheet) -> QWidget* {
            if (!TrafficCompleteButton::shows(trip, true)) return nullptr;
            QPointer<TripActionSheet> guard(sheet);
            return new TrafficCompleteButton(
                *_context.api, trip, true, [this, guard] { return closeAndRefresh(guard); },
                [this](const QString& text) {
                    if (_context.showError && shown()) _context.showError(text);
                });
        });
    }
    auto* sheet = new TripActionSheet(trip, role(), traffic(), std::move(parts), host);
    _sheet = sheet;
    if (_context.navigator) _context.navigator->pushOverlay(sheet, RouteKind::Sheet);
    placeAsBottomSheet(sheet, host);
    sheet->open();
    QCoro::Task<DialogAnswer<std::optional<TripSheetEntry>>> closing =
        _scope(dialogAnswer(QPointer<QDialog>(sheet), [sheet] { return sheet->chosen(); }));
    const std::optional<TripSheetEntry> chosen = (co_await std::move(closing)).chosen;
    // The sheet was left without picking an entry, so there is nothing to run.
    if (!chosen) co_return;
    // The action belongs to the shell, not to the sheet that has gone.
    launch(runEntry(std::move(trip), static_cast<int>(*chosen)));
}

// Used by the sheet's own controls after they have changed the trip. The sheet is closed with
// reject, so it does not count as accepted, and the shell is refreshed afterwards; a sheet that
// has already gone is simply passed over.
QCoro::Task<> TripActions::closeAndRefresh(QPointer<TripActionSheet> sheet) {
    if (sheet) sheet->reject();
    if (!_context.refresh) co_return;
    QCoro::Task<> refreshing = _scope(_context.refresh());
    co_await std::move(refreshing);
}

QCoro::Task<> TripActions::runEntry(Json trip, int entry) {
    const QString tripId = QString::fromStdString(records::trip::id(trip));
    // Not a coroutine: it only picks which one to start.
    QCoro::Task<> running = [&]() {
        switch (static_cast<TripSheetEntry>(entry)) {
        case TripSheetEntry::ReportIncident:
            return reportIncident(trip);
        case TripSheetEntry::EditTrip:
            return editAssignedJourney(trip);
        case TripSheetEntry::CartaDePorte:
            return openDeCA(trip);
        case TripSheetEntry::Invoice:
            return openInvoice(trip);
        case TripSheetEntry::FinishUnload:
            return finishUnload(tripId);
        case TripSheetEntry::CloseTrip:
            return closeTrip(tripId);
        case TripSheetEntry::CancelTrip:
            return cancelTrip(tripId);
        case TripSheetEntry::DeliveryNotes:
            return showTripAlbaran(trip);
        case TripSheetEntry::KeepOpen:
            break;
        }
        // KeepOpen, or a number that matches no entry, gets a task that ends at once, so the await
        // below has a valid task in every case. This inner lambda is a coroutine but captures
        // nothing, so it does not matter that the lambda object is gone after the call.
        return []() -> QCoro::Task<> { co_return; }();
    }();
    co_await std::move(running);
}

// --- Requests ----------------------------------------------------------------------

QCoro::Task<> TripActions::finishUnload(QString tripId) {
    // The check and the mark that follows have no wait between them, so two quick taps cannot both
    // get through: the second finds the id already in the set.
    if (!shown() || tripId.isEmpty() || busy(tripId)) co_return;
    BusyMark mark(_busy, tripId);
    try {
        QCoro::Task<Json> sending =
            _scope(_context.api->post(tripPath(tripId, "/events"), Json{{"event", "finish_unload"}}));
        co_await std::move(sending);
        // The refresh comes before the change of section, so the profile is shown with the trip's
        // new state. Both are inside the try: if the request fails, neither happens and the error
        // is shown.
        if (_context.refresh) {
            QCoro::Task<> refreshing = _scope(_context.refresh());
            co_await std::move(refreshing);
        }
        // A contractor's unloaded trip now waits on the profile for its notes.
        if (role() == QLatin1String("contractor") && shown() && _context.goSection) {
            _context.goSection(QStringLiteral("profile"));
        }
    } catch (const std::exception& error) {
        showFailure(error);
    }
}

// Returns nothing when the dialog is dismissed and the typed text when it is confirmed. A
// confirmed empty field gives an empty string, not nothing, and cancelTrip depends on that
// difference.
QCoro::Task<std::optional<QString>> TripActions::askCancelReason() {
    QWidget* host = _context.host;
    if (!host) co_return std::nullopt;
    auto* dialog = new QDialog(host);
    dialog->setObjectName(QStringLiteral("cancel-trip-dialog"));
    // The dialog deletes itself on closing, so after the wait below neither it nor its input may
    // be touched; only the shared text is still there.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(korvelan::tr("Cancelar viaje"));
    dialog->setFont(theme::font(14));
    dialog->setMinimumWidth(380);
    auto* column = new QVBoxLayout(dialog);
    auto* title = new QLabel(korvelan::tr("Cancelar viaje"));
    title->setFont(theme::font(18, QFont::DemiBold));
    column->addWidget(title);
    auto* label = new QLabel(korvelan::tr("Motivo obligatorio"));
    column->addWidget(label);
    auto* reason = new QLineEdit;
    reason->setObjectName(QStringLiteral("cancel-trip-reason"));
    label->setBuddy(reason);
    column->addWidget(reason);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* back = new QPushButton;
    back->setObjectName(QStringLiteral("cancel-trip-back"));
    setShownText(back, korvelan::tr("Volver"));
    auto* confirm = new QPushButton;
    confirm->setObjectName(QStringLiteral("cancel-trip-confirm"));
    setShownText(confirm, korvelan::tr("Confirmar cancelación"));
    buttons->addWidget(back);
    buttons->addWidget(confirm);
    column->addLayout(buttons);
    // Enter in the reason confirms, as in every question.
    confirm->setDefault(true);
    // The typed reason is read when the answer is given; the input goes with
    // the dialog.
    auto typed = std::make_shared<QString>();
    connect(back, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(confirm, &QPushButton::clicked, dialog, [dialog, reason, typed] {
        *typed = reason->text();
        dialog->accept();
    });
    _cancelDialog = dialog;
    if (_context.navigator) _context.navigator->pushOverlay(dialog, RouteKind::Dialog);
    dialog->open();
    reason->setFocus();
    QCoro::Task<int> answering = _scope(dialogFinished(QPointer<QDialog>(dialog)));
    const int answer = co_await std::move(answering);
    if (answer != QDialog::Accepted) co_return std::nullopt;
    co_return *typed;
}

QCoro::Task<> TripActions::cancelTrip(QString tripId) {
    if (!shown() || tripId.isEmpty() || busy(tripId)) co_return;
    // The mark is taken before the question is asked, so a second activation does not open another
    // dialog while the first waits for its answer. It is released on every way out, including a
    // dismissed question.
    BusyMark mark(_busy, tripId);
    QCoro::Task<std::optional<QString>> asking = _scope(askCancelReason());
    const std::optional<QString> reason = co_await std::move(asking);
    // Only a dismissed dialog stops here. Confirming with three spaces goes on and sends an empty
    // note, because the reason is trimmed below.
    if (!reason) co_return;
    try {
        // An empty reason is sent too: the service judges it.
        QCoro::Task<Json> sending =
            _scope(_context.api->post(tripPath(tripId, "/cancel"), Json{{"note", reason->trimmed().toStdString()}}));
        co_await std::move(sending);
        if (_context.refresh) {
            QCoro::Task<> refreshing = _scope(_context.refresh());
            co_await std::move(refreshing);
        }
    } catch (const std::exception& error) {
        showFailure(error);
    }
}

QCoro::Task<> TripActions::closeTrip(QString tripId) {
    // Only contractors close trips this way; for other roles the call ends before anything is
    // marked or shown.
    if (role() != QLatin1String("contractor")) co_return;
    if (!shown() || tripId.isEmpty() || busy(tripId)) co_return;
    BusyMark mark(_busy, tripId);
    QList<TripAlbaran> notes;
    try {
        QWidget* host = _context.host;
        // The context's chooser takes precedence and selectTripAlbarans is the fallback. The trip
        // is already marked, so it stays busy for as long as the choosing lasts.
        QCoro::Task<QList<TripAlbaran>> choosing =
            _scope(_context.chooseAlbarans ? _context.chooseAlbarans(host) : selectTripAlbarans(host));
        notes = co_await std::move(choosing);
    } catch (const std::exception& error) {
        showFailure(error);
        co_return;
    }
    // Choosing no notes means backing out: the trip is not closed without at least one.
    if (notes.isEmpty()) co_return;
    QCoro::Task<> closing = _scope(sendClose(tripId, std::move(notes)));
    co_await std::move(closing);
}

// Needs the trip to be marked busy by the caller, as closeTrip does, and takes the notes by value:
// the loop holds a reference into the list across each upload, so the list must live in this
// coroutine's own frame.
QCoro::Task<> TripActions::sendClose(QString tripId, QList<TripAlbaran> notes) {
    try {
        // One after the other, in the order chosen; a note the service took
        // on an earlier attempt is not sent again.
        for (const TripAlbaran& note : notes) {
            const QByteArray digest = noteDigest(note.bytes);
            // Say A, B and C are chosen and B fails: A's digest is recorded, and a retry with the
            // same three skips A and sends B and C. The same content chosen twice in one go is
            // also sent once.
            if (_accepted[tripId].count(digest)) continue;
            QCoro::Task<Json> uploading = _scope(_context.api->transfers().upload(
                note.bytes, tripPath(tripId, "/documents"), note.name, note.contentType));
            co_await std::move(uploading);
            // Recorded only after the upload has returned without an error. Doing it earlier would
            // make a retry skip a note that never arrived.
            _accepted[tripId].insert(digest);
        }
        QCoro::Task<Json> sending = _scope(_context.api->post(tripPath(tripId, "/close"), Json::object()));
        co_await std::move(sending);
        // Dropped as soon as the close has succeeded and before the refresh, so that a failing
        // refresh does not leave the digests of a closed trip behind. If the close itself fails,
        // they stay for the next attempt.
        _accepted.erase(tripId);
        if (_context.refresh) {
            QCoro::Task<> refreshing = _scope(_context.refresh());
            co_await std::move(refreshing);
        }
        // showError is the shell's way to show any short message, so good news goes through it
        // too.
        if (shown() && _context.showError) _context.showError(korvelan::tr("Viaje cerrado y albaranes enviados."));
    } catch (const std::exception& error) {
        // Notes sent before the failure stay on the service; no close is sent.
        showFailure(error);
    }
}

// --- Pages -------------------------------------------------------------------------

TripStopsArgs TripActions::stopsArgs(const TripPageRequest& request) {
    // The page may still hold these callbacks after this object has gone. They keep a guarded
    // pointer and check it when called, so a late call does nothing.
    QPointer<TripActions> self(this);
    // Copied because the request is only a reference here, while the callbacks are called long
    // after it may have ended.
    const Json trip = request.trip;
    const QString tripId = QString::fromStdString(records::trip::id(trip));
    TripStopsArgs args;
    args.tripId = tripId;
    args.traffic = request.traffic;
    args.contractor = request.contractor;
    args.stops = request.initialStops;
    if (_context.openZoneEvents) {
        args.openZoneEvents = [self, tripId] {
            if (self && self->_context.openZoneEvents) self->_context.openZoneEvents(tripId);
        };
    }
    // The coroutine lambdas here capture nothing and receive their state as parameters. Parameters
    // are kept in the coroutine's frame across a wait, whereas captures belong to the lambda
    // object and are lost if that goes first.
    args.onRefresh = bindCoroutine(
        [](QPointer<TripActions> self) -> QCoro::Task<> {
            if (self && self->_context.refresh) {
                QCoro::Task<> step = self->_context.refresh();
                co_await std::move(step);
            }
        },
        self);
    args.closeTrip = bindCoroutine(
        [](QPointer<TripActions> self, QString id) -> QCoro::Task<> {
            if (self) {
                QCoro::Task<> step = self->closeTrip(id);
                co_await std::move(step);
            }
        },
        self, tripId);
    args.openDeCA = bindCoroutine(
        [](QPointer<TripActions> self, Json shown) -> QCoro::Task<> {
            if (self) {
                QCoro::Task<> step = self->openDeCA(shown);
                co_await std::move(step);
            }
        },
        self, trip);
    if (_context.openSchedule) {
        // Holds its own copy of the function, so this callback does not need this object to be
        // alive.
        args.openSchedule = [open = _context.openSchedule, tripId] { return open(tripId); };
    }
    args.openInvoice = bindCoroutine(
        [](QPointer<TripActions> self, Json shown) -> QCoro::Task<> {
            if (self) {
                QCoro::Task<> step = self->openInvoice(shown);
                co_await std::move(step);
            }
        },
        self, trip);
    args.showAlbaran = bindCoroutine(
        [](QPointer<TripActions> self, Json shown) -> QCoro::Task<> {
            if (self) {
                QCoro::Task<> step = self->showTripAlbaran(shown);
                co_await std::move(step);
            }
        },
        self, trip);
    // Traffic and the others get different callbacks: a driver or contractor can report an
    // incident, while traffic can list the incidents and edit the trip. Those that do not apply
    // stay unset.
    if (!request.traffic) {
        args.reportIncident = bindCoroutine(
            [](QPointer<TripActions> self, Json shown) -> QCoro::Task<> {
                if (self) {
                    QCoro::Task<> step = self->reportIncident(shown);
                    co_await std::move(step);
                }
            },
            self, trip);
    } else {
        args.showIncidents = bindCoroutine(
            [](QPointer<TripActions> self, Json shown) -> QCoro::Task<> {
                if (self) {
                    QCoro::Task<> step = self->showTripIncidents(shown);
                    co_await std::move(step);
                }
            },
            self, trip);
        // Unlike the callbacks above, this one binds no trip: the page passes the trip to edit
        // when it calls.
        args.editTrip = bindCoroutine(
            [](QPointer<TripActions> self, Json shown) -> QCoro::Task<> {
                if (self) {
                    QCoro::Task<> step = self->editAssignedJourney(std::move(shown));
                    co_await std::move(step);
                }
            },
            self);
    }
    return args;
}

// Takes the first way that applies: the host's own openPage, then the opener for the page, then
// the trips' own pages. The answer is null Json when the page has none to give.
QCoro::Task<Json> TripActions::openPage(TripPageRequest request) {
    if (_context.openPage) {
        QCoro::Task<Json> opening = _context.openPage(std::move(request));
        co_return co_await std::move(opening);
    }
    const TripPageOpeners& pages = _context.pages;
    const TripPageOpener* opener = nullptr;
    switch (request.page) {
    case TripPage::DeliveryNotes:
        opener = &pages.deliveryNotes;
        break;
    case TripPage::CartaDePorte:
        opener = &pages.consignmentNote;
        break;
    case TripPage::IncidentReport:
        opener = &pages.incidentReport;
        break;
    case TripPage::TripIncidents:
        opener = &pages.tripIncidents;
        break;
    // These three have no opener in the context; leaving the pointer null sends them on to the
    // code below the switch.
    case TripPage::Stops:
    case TripPage::Invoice:
    case TripPage::Planner:
        break;
    }
    if (opener) {
        QCoro::Task<Json> opening = (*opener)(std::move(request));
        co_return co_await std::move(opening);
    }
    // The trips' own pages; nothing opens once the window has gone.
    Navigator* navigator = _context.navigator;
    if (!navigator) co_return Json();
    if (request.page == TripPage::Stops) {
        QPointer<QWidget> page = openTripDetail(*navigator, *_context.api, stopsArgs(request));
        // The open function returns as soon as the page is up, so the wait for its closing is done
        // here. This is what lets callers treat openPage as finished only when the user is back.
        QCoro::Task<> closing = untilGone(page);
        co_await std::move(closing);
        co_return Json();
    }
    if (request.page == TripPage::Invoice) {
        QPointer<QWidget> page = openTripInvoice(*navigator, *_context.api, request.trip, request.role);
        QCoro::Task<> closing = untilGone(page);
        co_await std::move(closing);
        co_return Json();
    }
    // Only the planner is left at this point, since the other pages have returned above. It is
    // handed the trip to edit, whereas createTrip opens it with just a member id.
    TripPlannerArgs args;
    args.trip = request.trip;
    QCoro::Task<std::optional<Json>> planning = openTripPlanner(*navigator, *_context.api, std::move(args));
    const std::optional<Json> saved = co_await std::move(planning);
    // Closing the planner without saving becomes null Json, which editAssignedJourney tells apart
    // from a saved trip by asking for an object.
    co_return saved.value_or(Json());
}

QCoro::Task<> TripActions::showTripAlbaran(Json trip) {
    if (!shown() || records::trip::id(trip).empty()) co_return;
    QCoro::Task<Json> opening = _scope(openPage(requestFor(TripPage::DeliveryNotes, trip)));
    co_await std::move(opening);
}

QCoro::Task<> TripActions::openDeCA(Json trip) {
    if (!shown()) co_return;
    QCoro::Task<Json> opening = _scope(openPage(requestFor(TripPage::CartaDePorte, trip)));
    co_await std::move(opening);
}

QCoro::Task<> TripActions::openInvoice(Json trip) {
    if (!shown()) co_return;
    QCoro::Task<Json> opening = _scope(openPage(requestFor(TripPage::Invoice, trip)));
    co_await std::move(opening);
}

QCoro::Task<> TripActions::editAssignedJourney(Json trip) {
    if (!shown()) co_return;
    try {
        QCoro::Task<Json> opening = _scope(openPage(requestFor(TripPage::Planner, trip)));
        const Json saved = co_await std::move(opening);
        // No object means that nothing was saved, so there is neither a refresh nor a message.
        if (!saved.is_object()) co_return;
        if (_context.refresh) {
            QCoro::Task<> refreshing = _scope(_context.refresh());
            co_await std::move(refreshing);
        }
        if (shown() && _context.showError) _context.showError(korvelan::tr("Viaje actualizado"));
    } catch (const std::exception& error) {
        showFailure(error);
    }
}

QCoro::Task<> TripActions::reportIncident(Json trip) {
    if (!shown()) co_return;
    QCoro::Task<Json> opening = _scope(openPage(requestFor(TripPage::IncidentReport, trip)));
    const Json sent = co_await std::move(opening);
    // Only a real true counts as sent. A page closed without sending answers null, and calling get
    // on that without the type check first would throw.
    if (!(sent.is_boolean() && sent.get<bool>()) || !shown()) co_return;
    if (_context.showError) _context.showError(korvelan::tr("Incidencia enviada al equipo de tráfico."));
    if (_context.refreshIncidentBadge) {
        QCoro::Task<> refreshing = _scope(_context.refreshIncidentBadge());
        co_await std::move(refreshing);
    }
}

QCoro::Task<> TripActions::showTripIncidents(Json trip) {
    if (!shown()) co_return;
    QCoro::Task<Json> opening = _scope(openPage(requestFor(TripPage::TripIncidents, trip)));
    co_await std::move(opening);
    // What was seen there no longer counts as unseen.
    if (!shown() || !_context.refreshIncidentBadge) co_return;
    QCoro::Task<> refreshing = _scope(_context.refreshIncidentBadge());
    co_await std::move(refreshing);
}

QCoro::Task<std::optional<QString>> TripActions::askTripKind() {
    QCoro::Task<std::optional<QString>> asking =
        askChoice(QStringLiteral("create-trip-sheet"), korvelan::tr("Añadir viaje"),
                  {{QStringLiteral("create-trip-automatic"), korvelan::tr("Viaje automático · Foto o PDF"),
                    korvelan::tr("Leer una orden de carga y revisar los datos"), QStringLiteral("automatic")},
                   {QStringLiteral("create-trip-manual"), korvelan::tr("Crear viaje manualmente"), QString(),
                    QStringLiteral("manual")}});
    co_return co_await std::move(asking);
}

// Resumes with the value of the pressed button, or with nothing when the sheet is dismissed. The
// name is more than a label: it also decides which of the two sheet pointers is set.
QCoro::Task<std::optional<QString>> TripActions::askChoice(QString name, QString heading,
                                                           std::vector<SheetChoice> choices) {
    QWidget* host = _context.host;
    if (!host) co_return std::nullopt;
    auto* sheet = new QDialog(host);
    sheet->setObjectName(name);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setWindowTitle(heading);
    sheet->setFont(theme::font(14));
    auto* column = new QVBoxLayout(sheet);
    column->addWidget(new SheetHandle, 0, Qt::AlignHCenter);
    auto* title = new QLabel(heading);
    title->setFont(theme::font(18, QFont::DemiBold));
    column->addWidget(title);
    // Shared with the buttons' handlers because the sheet deletes itself on closing, while the
    // answer is still read after that.
    auto answer = std::make_shared<QString>();
    for (const SheetChoice& choice : choices) {
        auto* button = new QPushButton;
        button->setObjectName(choice.name);
        // A choice with a second line is shown as two lines in one button, which is why it gets a
        // minimum height of 60 instead of 44.
        setShownText(button, choice.line.isEmpty() ? choice.text : choice.text + u'\n' + choice.line);
        button->setMinimumHeight(choice.line.isEmpty() ? 44 : 60);
        // Choices side by side, none of them the one filled answer.
        button->setProperty("outlined", true);
        button->setCursor(Qt::PointingHandCursor);
        // The value is copied into the handler: choice refers to an element of a list that the
        // handler should not depend on.
        connect(button, &QPushButton::clicked, sheet, [sheet, answer, value = choice.value] {
            *answer = value;
            sheet->accept();
        });
        column->addWidget(button);
    }
    placeAsBottomSheet(sheet, host);
    if (name == QLatin1String("create-trip-sheet")) _createSheet = sheet;
    else _choiceSheet = sheet;
    QPointer<Navigator> navigator = _context.navigator;
    // Stays 0 without a navigator, and the check after the wait then has nothing to pop. That
    // check also compares the sheet's current route with this one, so a route that is no longer
    // the sheet's is left alone.
    const Navigator::RouteId route = navigator ? navigator->pushOverlay(sheet, RouteKind::Sheet) : 0;
    sheet->open();
    QPointer<QDialog> guard(sheet);
    QCoro::Task<int> answering = _scope(dialogFinished(guard));
    const int result = co_await std::move(answering);
    // The sheet stops covering the shell before the chosen page opens, not
    // only once it is deleted.
    if (navigator && route && navigator->routeOf(guard) == route) navigator->popTo(route);
    // Both conditions are needed: a dismissed sheet is not accepted, and an empty value counts as
    // no choice, so each choice must carry a value that is not empty.
    if (result != QDialog::Accepted || answer->isEmpty()) co_return std::nullopt;
    co_return *answer;
}

// The count only fills the label, so with 3 unseen it reads "Ver incidencias (3 sin ver)"; the
// list can be opened with 0 as well.
QCoro::Task<> TripActions::ownTripIncidents(Json trip, int unseen) {
    if (!shown()) co_return;
    QCoro::Task<std::optional<QString>> asking =
        askChoice(QStringLiteral("own-incidents-sheet"), korvelan::tr("Incidencias del viaje"),
                  {{QStringLiteral("own-incidents-report"), korvelan::tr("Comunicar incidencia"), QString(),
                    QStringLiteral("report")},
                   {QStringLiteral("own-incidents-list"),
                    korvelan::tr("Ver incidencias ({0} sin ver)", {QString::number(unseen)}), QString(),
                    QStringLiteral("list")}});
    const std::optional<QString> chosen = co_await std::move(asking);
    if (!chosen || !shown()) co_return;
    // askChoice returns one of the two values given above, so anything other than "report" is
    // "list".
    if (*chosen == QLatin1String("report")) {
        QCoro::Task<> reporting = reportIncident(std::move(trip));
        co_await std::move(reporting);
    } else {
        QCoro::Task<> listing = showTripIncidents(std::move(trip));
        co_await std::move(listing);
    }
}

// Refreshes first, so that the message appears over a board that already has the trip. With the
// reference R7, "Viaje programado: {0}" reads "Viaje programado: R7"; a trip without one gets the
// word "guardado" in that place.
QCoro::Task<> TripActions::confirmSaved(Json saved, QString message) {
    if (_context.refresh) {
        QCoro::Task<> refreshing = _scope(_context.refresh());
        co_await std::move(refreshing);
    }
    if (!shown() || !_context.showError) co_return;
    const std::string reference = readText(saved, "reference");
    _context.showError(korvelan::tr(message, {reference.empty() ? korvelan::tr("guardado") : qText(reference)}));
}

QCoro::Task<> TripActions::createTrip(QString memberId) {
    if (!shown()) co_return;
    QCoro::Task<std::optional<QString>> asking = askTripKind();
    const std::optional<QString> kind = co_await std::move(asking);
    // The shell is checked again because the question may have been open for a long time.
    if (!kind || !shown()) co_return;
    if (*kind == QLatin1String("automatic")) {
        QCoro::Task<> automatic = automaticTrip(memberId);
        co_await std::move(automatic);
        co_return;
    }
    Navigator* navigator = _context.navigator;
    if (!navigator || !_context.api) co_return;
    try {
        TripPlannerArgs args;
        // Only the driver is set and no trip, so the planner starts a new one already assigned to
        // that member.
        args.assignedMemberId = memberId;
        QCoro::Task<std::optional<Json>> planning = _scope(openTripPlanner(*navigator, *_context.api, std::move(args)));
        const std::optional<Json> saved = co_await std::move(planning);
        // Closing the planner without saving ends here, with no refresh and no message.
        if (!saved || !saved->is_object()) co_return;
        QCoro::Task<> confirming = confirmSaved(*saved, QStringLiteral("Viaje programado: {0}"));
        co_await std::move(confirming);
    } catch (const std::exception& error) {
        showFailure(error);
    }
}

// Can be called on its own as well as from createTrip, so it makes its own checks of the shell,
// the navigator and the api.
QCoro::Task<> TripActions::automaticTrip(QString memberId) {
    if (!shown()) co_return;
    Navigator* navigator = _context.navigator;
    if (!navigator || !_context.api) co_return;
    try {
        // A copy, since it is moved into the page; the context keeps its own for the messages that
        // follow.
        std::function<void(const QString&)> notice = _context.showError;
        QCoro::Task<std::optional<Json>> reading =
            _scope(openAutomaticTrip(*navigator, *_context.api, memberId, std::move(notice)));
        const std::optional<Json> saved = co_await std::move(reading);
        if (!saved || !saved->is_object()) co_return;
        QCoro::Task<> confirming = confirmSaved(*saved, QStringLiteral("Viaje confirmado: {0}"));
        co_await std::move(confirming);
    } catch (const std::exception& error) {
        showFailure(error);
    }
}

}  // namespace korvelan
