/*
 * Shows one incident, read by its id, with the buttons its state and the viewer's role allow.
 * load() fetches the record, draws it and reports it as read; the actions post a change and then
 * call load(), so the page shows the service's new state rather than a guess. render() rebuilds
 * the whole content from _incident, _error and _busy, so a change to one of these becomes visible
 * only after render(). controlsFor() decides which buttons there are and actionControls() builds
 * them. _generation sorts out overlapping loads, while _busy holds back a second action.
 */
#include "application/app/people/incident_detail_page.h"

#include <QCoroSignal>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

#include "application/api/api_path.h"
#include "application/api/korvelan_api.h"
#include "application/app/people/incident_page_parts.h"
#include "application/app/people/incident_records.h"
#include "application/app/people/people_errors.h"
#include "application/app/trailers/move_trailer_page.h"
#include "application/app/trips/changes/change_widgets.h"
#include "application/app/trips/changes/delivery_refusal.h"
#include "application/app/trips/planner/planner_icons.h"
#include "application/components/floating_snack.h"
#include "application/components/form_layout.h"
#include "application/components/incident_pulse_icon.h"
#include "application/components/line_icons.h"
#include "application/components/page_controls.h"
#include "application/components/page_waits.h"
#include "application/components/shown_text.h"
#include "application/components/soft_card.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "application/records/record_values.h"
#include "platform/async/bind_coroutine.h"
#include "platform/async/launch.h"
#include "platform/ui/navigator.h"

namespace korvelan {

using incidents::textLine;

namespace {

bool incidentIsKind(const Json& incident, const char* kind) { return readText(incident, "kind") == kind; }
bool incidentHasStatus(const Json& incident, const char* status) { return readText(incident, "status") == status; }

// Resumes on a later turn of the event loop, once what was just drawn is on
// the screen.
QCoro::Task<> afterNextFrame() {
    // The timer lives in the coroutine's frame and so lasts through the wait. A zero timeout does
    // not fire inside the current call, only after control is back in the event loop.
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(0);
    co_await qCoro(&timer, &QTimer::timeout);
}

}  // namespace

// The title bar and the scroll area stay for the life of the page; only the scroll area's content
// is replaced. Both must exist before the language callback is registered, since it sets the title
// and calls render(). The first load is started here, without waiting for a caller.
IncidentDetailPage::IncidentDetailPage(IncidentPageInputs inputs, QString incidentId, QWidget* parent)
    : QWidget(parent), _in(std::move(inputs)), _incidentId(std::move(incidentId)) {
    theme::setUpPage(this, QStringLiteral("incident-detail-page"));
    setStyleSheet(FormLayout::formStyleSheet());
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    const PageTitleBar titleBar = pageTitleBar(this, _in.navigator, QStringLiteral("incident-detail"));
    _title = titleBar.title;
    titleBar.row->addWidget(pageReloadButton(QStringLiteral("incident-detail-reload"), [this] { launch(load()); }));
    outer->addWidget(titleBar.bar);
    _scroll = new QScrollArea(this);
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(_scroll, 1);
    UiStrings::localized(this, [this] {
        _title->setText(korvelan::tr("Detalle de incidencia"));
        render();
        return 0;
    });
    launch(load());
}

// Turns the incident's flat trip fields into an object with a trip's own keys, for the openers of
// the trip and its documents: trip_id 7 and trip_reference "V-12" become id 7 and reference
// "V-12". A missing field is left out, not set to null.
Json IncidentDetailPage::tripSummary(const Json& incident) {
    Json trip = Json::object();
    const std::pair<const char*, const char*> keys[] = {{"id", "trip_id"},
                                                        {"reference", "trip_reference"},
                                                        {"origin", "origin"},
                                                        {"destination", "destination"},
                                                        {"status", "trip_status"}};
    for (const auto& [to, from] : keys) {
        if (const Json* value = jsonMember(incident, from)) trip[to] = *value;
    }
    return trip;
}

// Depends on the role and the record alone, and the order of the names is the order on the page.
// For traffic, an open "unpaid" incident without a trailer to move or a refusal gives just
// incident-mark-paid; a driver gets nothing for the same record until its status is
// "pending_confirmation". Each name added here needs a branch in actionControls(), or no button
// appears.
QStringList IncidentDetailPage::controlsFor(bool traffic, const Json& incident) {
    QStringList controls;
    const bool done = incidents::resolved(incident);
    const bool unpaid = incidentIsKind(incident, "unpaid");
    const bool cancellation = incidentIsKind(incident, "cargo_cancellation");
    // Does not depend on the incident being unresolved: the record's own flag decides, so the
    // button can stand on a resolved incident too.
    if (traffic && records::isTrue(incident, "can_move_trailer")) controls << QStringLiteral("incident-move-trailer");
    if (traffic && cancellation && !done) {
        controls << QStringLiteral("incident-resume-trip") << QStringLiteral("incident-confirm-cancellation");
    }
    if (records::readObject(incident, "delivery_refusal")) controls << QStringLiteral("incident-refusal");
    // The general button is left out for three kinds. Unpaid and cancelled ones have buttons of
    // their own here, and a refused delivery is dealt with by the refusal control, which stands
    // whenever the record carries a delivery_refusal.
    if (traffic && !done && !unpaid && !cancellation && !incidentIsKind(incident, "delivery_refused")) {
        controls << QStringLiteral("incident-resolve");
    }
    // Payment takes two sides: traffic marks an open incident as paid, and the driver answers once
    // the status is "pending_confirmation". In that second state traffic gets no payment button.
    if (traffic && unpaid && incidentHasStatus(incident, "open")) controls << QStringLiteral("incident-mark-paid");
    if (!traffic && unpaid && incidentHasStatus(incident, "pending_confirmation")) {
        controls << QStringLiteral("incident-payment-received") << QStringLiteral("incident-payment-missing");
    }
    return controls;
}

// Looks only in the content now shown, and gives null when the button is not there. The pointer
// must not be kept, because the next render() replaces the button.
QPushButton* IncidentDetailPage::control(const QString& objectName) const {
    return _scroll->widget() ? _scroll->widget()->findChild<QPushButton*>(objectName) : nullptr;
}

void IncidentDetailPage::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F5) {
        launch(load());
        return;
    }
    QWidget::keyPressEvent(event);
}

QCoro::Task<> IncidentDetailPage::load() {
    // Loads may overlap (a refresh during an action's reload): only the
    // newest started one is shown and reported read.
    const std::uint64_t generation = ++_generation;
    const QString path = QStringLiteral("/incidents/") + pathSegment(_incidentId);
    QPointer<IncidentDetailPage> self(this);
    try {
        QCoro::Task<Json> reading = _scope(_in.api->get(path));
        Json reply = co_await std::move(reading);
        // A newer load has taken over: if load 1 is still waiting when load 2 starts, _generation
        // is 2 and the reply to load 1 is dropped without drawing, so an older answer cannot
        // overwrite a newer one.
        if (!self || generation != _generation) co_return;
        _incident = std::move(reply);
        // Drawn before the incident is reported as read, so that the service is not told so while
        // the viewer still sees the progress bar or the old state.
        render();
        QCoro::Task<> drawn = _scope(afterNextFrame());
        co_await std::move(drawn);
        if (!self) co_return;
        QCoro::Task<Json> reporting = _scope(_in.api->post(path + QStringLiteral("/read"), Json::object()));
        co_await std::move(reporting);
        if (!self || generation != _generation) co_return;
        // An earlier error goes only after both requests have succeeded; until then it stays above
        // the new details. If only the report fails, the incident remains and the error is added
        // to it.
        _error.reset();
    } catch (const std::exception& failure) {
        if (!self || generation != _generation) co_return;
        _error = peopleErrorText(failure);
    }
    // Reached after success and after failure, to show or remove the error card.
    render();
}

// Posts to the incident's path with the name as its last part: "resolve" for incident 12 goes to
// /incidents/12/resolve. _busy covers the reload as well as the post, so the buttons stay disabled
// until the new state is drawn. load() catches its own failures; the catch here is for the post,
// and leaves the incident as it was last read.
QCoro::Task<> IncidentDetailPage::action(QString name, Json body) {
    if (_busy) co_return;
    _busy = true;
    render();
    QPointer<IncidentDetailPage> self(this);
    try {
        QCoro::Task<Json> posting = _scope(_in.api->post(
            QStringLiteral("/incidents/") + pathSegment(_incidentId) + QLatin1Char('/') + name, std::move(body)));
        co_await std::move(posting);
        if (!self) co_return;
        QCoro::Task<> loading = load();
        co_await std::move(loading);
    } catch (const std::exception& failure) {
        if (!self) co_return;
        _error = peopleErrorText(failure);
    }
    if (!self) co_return;
    _busy = false;
    render();
}

QCoro::Task<> IncidentDetailPage::cancellationDecision(bool resume) {
    if (_busy || !_incident) co_return;
    // A copy, because a reload may replace _incident while the dialog is open, and the decision
    // must go to the trip whose text was shown.
    const Json incident = *_incident;
    QPointer<IncidentDetailPage> self(this);
    QCoro::Task<bool> asking = _scope(incidents::ask(
        this, _in.navigator, resume ? korvelan::tr("Reanudar viaje") : korvelan::tr("Confirmar cancelación"),
        incidents::text(incident, "details"), korvelan::tr("Volver"), korvelan::tr("Confirmar"),
        QStringLiteral("incident-cancellation-dialog"), &_dialog));
    const bool yes = co_await std::move(asking);
    // _busy is tested again because it is not set while the question stands, so another action may
    // have started meanwhile. A "no" ends here with nothing changed.
    if (!self || !yes || _busy) co_return;
    _busy = true;
    render();
    try {
        // The decision belongs to the trip, not the incident: for trip 7, resuming posts to
        // /trips/7/cancellation/resume. The incident is then reloaded to show the result.
        const QString path =
            QStringLiteral("/trips/") + pathSegment(incidents::tripIdText(incident)) +
            (resume ? QStringLiteral("/cancellation/resume") : QStringLiteral("/cancellation/confirm"));
        QCoro::Task<Json> posting = _scope(_in.api->post(path, Json::object()));
        co_await std::move(posting);
        if (!self) co_return;
        QCoro::Task<> loading = load();
        co_await std::move(loading);
    } catch (const std::exception& failure) {
        if (!self) co_return;
        _error = peopleErrorText(failure);
    }
    if (!self) co_return;
    _busy = false;
    render();
}

// Opens the page that moves the trailer and waits for it to close. That page makes the change
// itself; here only its reply is picked up, the incident reloaded and a notice shown.
QCoro::Task<> IncidentDetailPage::moveTrailer() {
    if (_busy || !_in.navigator) co_return;
    // Shared between this coroutine and the callback given to the other page, so it stays valid
    // whichever ends first. It is still empty if the page closes without a move, and then there is
    // neither a reload nor a notice.
    auto moved = std::make_shared<std::optional<Json>>();
    MoveTrailerArgs args;
    args.incidentId = _incidentId;
    auto* page = new MoveTrailerPage(
        *_in.api, _in.navigator, std::move(args), [moved](const Json& reply) { *moved = reply; },
        _in.clock ? *_in.clock : systemClock());
    QPointer<IncidentDetailPage> self(this);
    QCoro::Task<> closing = _scope(pushUntilClosed(_in.navigator, page));
    co_await std::move(closing);
    if (!self || !*moved) co_return;
    // The name comes from the reply to the move, so the notice does not depend on whether the
    // reload succeeds.
    const QString parking = qText(readText(**moved, "parking_name"));
    QCoro::Task<> loading = load();
    co_await std::move(loading);
    if (!self) co_return;
    showFloatingSnack(this, korvelan::tr("Remolque movido a {0}.", {parking}));
}

// Replaces everything inside the scroll area. Pointers to widgets in the content end with this
// call, which is why control() searches afresh each time.
void IncidentDetailPage::render() {
    // The old content may hold the button whose click is running this: it
    // goes once the click has been handled, and the reader stays in place.
    const int position = _scroll->verticalScrollBar()->value();
    // Taken out first because setWidget() would delete the old content at once. On the first call
    // there is none.
    if (QWidget* old = _scroll->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    _scroll->setWidget(content());
    // The page shows through (setting the content turns the fill on).
    _scroll->widget()->setAutoFillBackground(false);
    // Set after the new content is in, since the position is limited by the content's height: if
    // the new one is shorter, the page ends up at its bottom.
    _scroll->verticalScrollBar()->setValue(position);
}

namespace {

// The text is escaped so that an ampersand is shown instead of marking a shortcut key. The button
// has no parent yet; the layout it is put in gives it one.
QPushButton* detailFilledButton(const QString& text, const QString& objectName, const QIcon& icon = {}) {
    auto* button = new QPushButton(icon, escapeMnemonics(text));
    button->setObjectName(objectName);
    button->setMinimumHeight(FormLayout::kFilledButtonMinHeight);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QPushButton* detailOutlinedButton(const QString& text, const QString& objectName) {
    QPushButton* button = detailFilledButton(text, objectName);
    // A style sheet reads such a property when the button is first polished, so it is set while
    // the button is being built; changing it later would need the style applied again.
    button->setProperty("outlined", true);
    button->setMinimumHeight(FormLayout::kOutlinedButtonMinHeight);
    return button;
}

// Both sides have stretch 1 and so share the width equally, whatever the length of their texts.
QWidget* detailPair(QWidget* left, QWidget* right) {
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(left, 1);
    row->addWidget(right, 1);
    return box;
}

// The children pass to the new box and are deleted with it, so render() can drop a whole page by
// its outermost widget. The list must not hold null.
QWidget* detailColumn(const QList<QWidget*>& children, int spacing = 6) {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* child : children) layout->addWidget(child);
    return box;
}

// Returns its argument so that it can be used inside a list of children.
QLabel* detailMuted(QLabel* label) {
    incidents::setMuted(label);
    return label;
}

}  // namespace

// Builds the buttons named by controlsFor(). Two of the names, incident-confirm-cancellation and
// incident-payment-missing, have no branch here: each is built together with its partner and
// passed over when the loop reaches it. Clicks only launch a coroutine, and that method checks for
// itself whether it may start.
QWidget* IncidentDetailPage::actionControls(const Json& incident) {
    QList<QWidget*> controls;
    QPointer<IncidentDetailPage> self(this);
    for (const QString& name : controlsFor(_in.traffic, incident)) {
        if (name == QLatin1String("incident-move-trailer")) {
            QPushButton* button = detailFilledButton(korvelan::tr("Mover remolque"), name, truckIcon(theme::kOnAccent));
            connect(button, &QPushButton::clicked, this, [self] {
                if (self) launch(self->moveTrailer());
            });
            controls << button;
        } else if (name == QLatin1String("incident-resume-trip")) {
            QPushButton* resume =
                detailFilledButton(korvelan::tr("Reanudar viaje"), name, changes::playIcon(theme::kOnAccent));
            QPushButton* confirm = detailOutlinedButton(korvelan::tr("Confirmar cancelación"),
                                                        QStringLiteral("incident-confirm-cancellation"));
            connect(resume, &QPushButton::clicked, this, [self] {
                if (self) launch(self->cancellationDecision(true));
            });
            connect(confirm, &QPushButton::clicked, this, [self] {
                if (self) launch(self->cancellationDecision(false));
            });
            controls << detailPair(resume, confirm);
        } else if (name == QLatin1String("incident-refusal")) {
            // Can be dereferenced without a test because controlsFor() lists this name only when
            // the record has the object.
            const Json refusal = *records::readObject(incident, "delivery_refusal");
            // The control gets a way to reload this page. The page pointer is a parameter of that
            // coroutine, not a capture: parameters live in the coroutine's frame, whereas captures
            // end with the lambda object even if the coroutine is still waiting.
            auto* control = new DeliveryRefusalControl(*_in.api, incidents::tripIdText(incident),
                                                       qText(readId(refusal, "stop_id")), _in.traffic, false, refusal,
                                                       bindCoroutine(
                                                           [](QPointer<IncidentDetailPage> page) -> QCoro::Task<> {
                                                               if (!page) co_return;
                                                               QCoro::Task<> loading = page->load();
                                                               co_await std::move(loading);
                                                           },
                                                           self));
            control->setObjectName(name);
            controls << control;
        } else if (name == QLatin1String("incident-resolve")) {
            QPushButton* button =
                detailFilledButton(korvelan::tr("Marcar como resuelta"), name, checkCircleIcon(theme::kOnAccent));
            connect(button, &QPushButton::clicked, this, [self] {
                if (self) launch(self->action(QStringLiteral("resolve")));
            });
            controls << button;
        } else if (name == QLatin1String("incident-mark-paid")) {
            QPushButton* button = detailFilledButton(korvelan::tr("Marcar como pagado"), name);
            connect(button, &QPushButton::clicked, this, [self] {
                if (self) launch(self->action(QStringLiteral("mark-paid")));
            });
            controls << button;
        } else if (name == QLatin1String("incident-payment-received")) {
            QPushButton* yes = detailFilledButton(korvelan::tr("Sí, recibido"), name);
            QPushButton* no =
                detailOutlinedButton(korvelan::tr("No recibido"), QStringLiteral("incident-payment-missing"));
            connect(yes, &QPushButton::clicked, this, [self] {
                // Both answers go to the same path and differ only in the value of "received".
                if (self) launch(self->action(QStringLiteral("confirm-payment"), Json{{"received", true}}));
            });
            connect(no, &QPushButton::clicked, this, [self] {
                if (self) launch(self->action(QStringLiteral("confirm-payment"), Json{{"received", false}}));
            });
            controls << detailPair(yes, no);
        }
    }
    // While an action runs the buttons are disabled. Two steps are needed because findChildren()
    // does not include the widget itself: it reaches the paired buttons in their box, and the cast
    // reaches a button that stands alone. The refusal control is left out, so _busy does not touch
    // it.
    for (QWidget* control : controls) {
        if (control->objectName() == QLatin1String("incident-refusal")) continue;
        for (QPushButton* button : control->findChildren<QPushButton*>()) button->setEnabled(!_busy);
        if (auto* button = qobject_cast<QPushButton*>(control)) button->setEnabled(!_busy);
    }
    return detailColumn(controls, 10);
}

// Builds the content for the present state and returns it without a parent, for render() to place.
// With neither incident nor error it is a progress bar; with an error alone, the error and a retry
// button; with both, the error above the details. A reload of a shown incident therefore keeps the
// details in view.
QWidget* IncidentDetailPage::content() {
    QList<QWidget*> parts;
    if (!_incident && !_error) {
        parts << incidents::busyBar(QStringLiteral("incident-detail-progress"));
    }
    if (_error) {
        QLabel* error = textLine(*_error, 14);
        error->setObjectName(QStringLiteral("incident-detail-error"));
        error->setStyleSheet(theme::withColours(QStringLiteral("color: {error};")));
        QPushButton* retry = detailOutlinedButton(korvelan::tr("Reintentar"), QStringLiteral("incident-detail-retry"));
        QPointer<IncidentDetailPage> self(this);
        connect(retry, &QPushButton::clicked, this, [self] {
            if (self) launch(self->load());
        });
        parts << new SoftCard(detailColumn({error, retry}, 10));
    }
    if (_incident) {
        const Json& incident = *_incident;
        const bool urgent = incidents::urgent(incident);
        // Header block.
        auto* header = new QWidget;
        header->setObjectName(QStringLiteral("incident-detail-header"));
        // Has the style sheet's background and border painted on this plain widget. The rule below
        // names the object, so that the labels inside do not get a border of their own.
        header->setAttribute(Qt::WA_StyledBackground);
        header->setStyleSheet(QStringLiteral("#incident-detail-header { background: %1; border: 1px solid %2;"
                                             " border-radius: 18px; }")
                                  .arg((urgent ? theme::kNoticeFill : theme::kSurface).name(),
                                       (urgent ? theme::kNoticeBorder : theme::kCardBorder).name()));
        auto* headerRow = new QHBoxLayout(header);
        headerRow->setContentsMargins(16, 16, 16, 16);
        headerRow->setSpacing(14);
        headerRow->addWidget(new IncidentPulseIcon(false, 44), 0, Qt::AlignTop);
        QLabel* label = textLine(incidents::incidentLabel(incident), 24, QFont::Bold);
        label->setObjectName(QStringLiteral("incident-detail-label"));
        // Resolved is tested before urgent, so a resolved incident reads as resolved even if it
        // also counts as urgent.
        QLabel* state = textLine(incidents::resolved(incident) ? korvelan::tr("Resuelta")
                                 : urgent                      ? korvelan::tr("Prioridad · Abierta")
                                                               : korvelan::tr("Abierta"),
                                 15, QFont::DemiBold);
        state->setObjectName(QStringLiteral("incident-detail-state"));
        const Json* created = jsonMember(incident, "created_at");
        headerRow->addWidget(
            detailColumn(
                {label, state, detailMuted(textLine(incidents::incidentTime(created ? *created : Json()), 13))}),
            1);
        parts << header;

        // Description.
        QLabel* details = textLine(incidents::text(incident, "details"), 15);
        details->setObjectName(QStringLiteral("incident-detail-details"));
        // Lets the description be selected and copied, with the mouse or the keyboard.
        details->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        parts << new SoftCard(detailColumn({textLine(korvelan::tr("Descripción"), 16, QFont::Bold), details}, 8));

        // Driver.
        const QString driver = incidents::text(incident, "driver_name");
        const QString plate = incidents::text(incident, "plate");
        QList<QWidget*> driverParts{
            textLine(driver.isEmpty() ? korvelan::tr("Conductor") : driver, 18, QFont::Bold),
            detailMuted(textLine(
                korvelan::tr("Matrícula · {0}", {plate.isEmpty() ? korvelan::tr("Sin matrícula") : plate}), 14))};
        // The chat and call functions are optional inputs. Without either, or for a driver, the
        // whole row is left out, so no empty space remains in the card.
        if (_in.traffic && (_in.openChat || _in.call)) {
            auto* buttons = new QWidget;
            auto* row = new QHBoxLayout(buttons);
            row->setContentsMargins(0, 4, 0, 0);
            row->setSpacing(10);
            QPointer<IncidentDetailPage> self(this);
            if (_in.openChat) {
                QPushButton* chat = detailOutlinedButton(korvelan::tr("Chat"), QStringLiteral("incident-detail-chat"));
                chat->setIcon(chatBubbleIcon(theme::kPrimary));
                connect(chat, &QPushButton::clicked, this, [self] {
                    // The record is read at the moment of the click and not captured, so the
                    // button always passes on the incident the page holds then.
                    if (self && self->_incident) launch(self->_in.openChat(*self->_incident));
                });
                row->addWidget(chat);
            }
            if (_in.call) {
                QPushButton* call =
                    detailOutlinedButton(korvelan::tr("Llamar"), QStringLiteral("incident-detail-call"));
                call->setIcon(phoneIcon(theme::kPrimary));
                connect(call, &QPushButton::clicked, this, [self] {
                    if (self && self->_incident) launch(self->_in.call(*self->_incident));
                });
                row->addWidget(call);
            }
            row->addStretch(1);
            driverParts << buttons;
        }
        parts << new SoftCard(detailColumn(driverParts, 6));

        // Trip.
        const Json* scheduled = jsonMember(incident, "scheduled_at");
        QPushButton* documents =
            detailOutlinedButton(korvelan::tr("Ver albarán"), QStringLiteral("incident-detail-documents"));
        QPushButton* route =
            detailOutlinedButton(korvelan::tr("Ver viaje y ruta"), QStringLiteral("incident-detail-trip"));
        documents->setIcon(documentIcon(theme::kPrimary));
        route->setIcon(planner::routeIcon(theme::kPrimary));
        QPointer<IncidentDetailPage> self(this);
        // The trip object is made only on a click, from the record held then. A click does nothing
        // if the page was given no function for it; the route button below follows the same rule.
        connect(documents, &QPushButton::clicked, this, [self] {
            if (self && self->_incident && self->_in.openTripDocuments)
                launch(self->_in.openTripDocuments(tripSummary(*self->_incident)));
        });
        connect(route, &QPushButton::clicked, this, [self] {
            if (self && self->_incident && self->_in.openTrip)
                launch(self->_in.openTrip(tripSummary(*self->_incident)));
        });
        auto* divider = new QFrame;
        divider->setFrameShape(QFrame::HLine);
        divider->setStyleSheet(theme::withColours(QStringLiteral("color: {cardBorder};")));
        parts << new SoftCard(detailColumn(
            {textLine(korvelan::tr("Viaje {0}", {incidents::text(incident, "trip_reference")}), 18, QFont::Bold),
             detailMuted(textLine(incidents::incidentTime(scheduled ? *scheduled : Json()), 13)),
             textLine(korvelan::tr("Carga · {0}", {incidents::text(incident, "origin")}), 14),
             textLine(korvelan::tr("Descarga · {0}", {incidents::text(incident, "destination")}), 14), divider,
             detailPair(documents, route)},
            6));

        // The last relocation of the trip's trailer.
        if (const Json* move = records::readObject(incident, "trailer_move")) {
            QList<QWidget*> moveParts{textLine(korvelan::tr("Ubicación corregida por tráfico"), 16, QFont::Bold),
                                      textLine(incidents::text(*move, "trailer_plate"), 15, QFont::DemiBold),
                                      textLine(incidents::text(*move, "parking_name"), 14)};
            // A dock that is missing and one that is null are treated alike: the line is left out
            // rather than shown without a value.
            if (jsonMember(*move, "dock") && !jsonMember(*move, "dock")->is_null()) {
                QLabel* dock = textLine(korvelan::tr("Muelle {0}", {incidents::text(*move, "dock")}), 14);
                dock->setObjectName(QStringLiteral("incident-move-dock"));
                moveParts << dock;
            }
            moveParts << textLine(korvelan::tr("Corregido por {0}", {incidents::text(*move, "actor_name")}), 14);
            const Json* recorded = jsonMember(*move, "recorded_at");
            moveParts << detailMuted(textLine(incidents::incidentTime(recorded ? *recorded : Json()), 13));
            // Shown in addition to the recorded time above it, and only when traffic declared one;
            // the two may differ.
            if (const Json* declared = jsonMember(*move, "declared_stored_at"); declared && !declared->is_null()) {
                QLabel* line =
                    textLine(korvelan::tr("Hora declarada por tráfico: {0}", {incidents::incidentTime(*declared)}), 14);
                line->setObjectName(QStringLiteral("incident-move-declared"));
                moveParts << line;
            }
            moveParts << textLine(incidents::text(*move, "reason"), 14);
            auto* card = new SoftCard(detailColumn(moveParts, 4));
            card->setObjectName(QStringLiteral("incident-trailer-move"));
            parts << card;
        }
        // Added last, below everything the viewer needs to read before deciding. If no control
        // applies, this is an empty column.
        parts << actionControls(incident);
    }
    auto* layout = new FormLayout(parts, QMargins(16, 8, 16, 24));
    // The page keeps its own scroll area (and its position) across rebuilds:
    // it takes the form's centred content over.
    QWidget* result = layout->takeWidget();
    // takeWidget() has passed the content on to this method, so only the empty form is deleted. In
    // the opposite order the content would be deleted with it.
    delete layout;
    return result;
}

}  // namespace korvelan
