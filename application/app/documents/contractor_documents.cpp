/*
 * Lets a contractor send in documents with their expiry dates, or lets a reviewer read, decide on
 * and finally activate another member. Both uses share one page, and review() selects the paths,
 * the data loaded and the buttons shown. load() fills _session and _documents, and rebuild() makes
 * the whole scroll content anew from the fields, so an action changes state first and then calls
 * rebuild(). Uploads, downloads and decisions hold _busy so that they do not overlap, and
 * _loadInFlight does the same for loads. A poller repeats the load silently while the page is on
 * top and idle.
 */
#include "application/app/documents/contractor_documents.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QUrl>
#include <QVBoxLayout>

#include "application/api/api_path.h"
#include "application/api/file_transfers.h"
#include "application/api/korvelan_api.h"
#include "application/app/documents/document_widgets.h"
#include "application/app/trips/detail/trip_detail_widgets.h"
#include "application/components/foreground_poller.h"
#include "application/components/form_layout.h"
#include "application/components/shown_text.h"
#include "application/components/soft_card.h"
#include "application/components/text_button.h"
#include "application/components/ui_theme.h"
#include "application/files/file_download.h"
#include "application/files/file_selection.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/async/launch.h"
#include "platform/ui/dialog_answer.h"
#include "platform/ui/lifecycle.h"
#include "platform/ui/navigator.h"
#include "platform/ui/plain_text_default.h"
#include "platform/ui/row_identity.h"
#include "platform/ui/scroll_anchor.h"

namespace korvelan {

namespace contractor_documents {

// The order here is the order of the cards on the page. The first text is the key sent with an
// upload and compared with a document's "kind", so it has to match the service exactly. The last
// value says whether ready() demands the kind: the first four are needed, the fifth is not.
const DocumentKind kKinds[5] = {
    {"transport_authorization", "Autorización de transporte", true},
    {"vehicle_insurance", "Seguro del vehículo", true},
    {"itv", "ITV", true},
    {"cargo_insurance", "Seguro de mercancías", true},
    {"identity_proof", "Identificación (opcional)", false},
};

namespace {

// A missing or null value gives an empty text, and a value that is not a string gives its JSON
// form, so the number 42 becomes "42".
QString textOf(const Json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return {};
    return found->is_string() ? QString::fromStdString(found->get<std::string>())
                              : QString::fromStdString(found->dump());
}

// Tells a real string, even an empty one, from a value that textOf() would turn into text, such as
// a number.
bool hasText(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string();
}

}  // namespace

// Gives the last moment at which the document is valid. An empty result stands for a date that is
// missing, not a string or not readable.
std::optional<QDateTime> validUntil(const Json& document) {
    if (!hasText(document, "valid_until")) return std::nullopt;
    const QString raw = textOf(document, "valid_until").trimmed();
    // A bare date is valid through that whole local day, as the days this
    // page sends are.
    if (const QDate day = QDate::fromString(raw, Qt::ISODate); day.isValid() && raw.size() == 10) {
        return QDateTime(day, QTime(23, 59, 59, 999));
    }
    const QDateTime at = QDateTime::fromString(raw, Qt::ISODateWithMs);
    if (!at.isValid()) return std::nullopt;
    return at;
}

bool expired(const Json& document, const QDateTime& now) {
    const std::optional<QDateTime> until = validUntil(document);
    // The comparison is strict, so a document is still valid at its very last moment. "2025-03-01"
    // runs to 23:59:59.999 local time and is expired from midnight on.
    return until && *until < now;
}

// Each required kind needs at least one document that is approved and not expired. A rejected or
// expired one beside it does no harm, so an old document need not be removed first. An empty list
// is not ready.
bool ready(const std::vector<Json>& documents, const QDateTime& now) {
    for (const DocumentKind& kind : kKinds) {
        if (!kind.required) continue;
        bool found = false;
        for (const Json& document : documents) {
            if (textOf(document, "kind") == QLatin1String(kind.kind) &&
                textOf(document, "status") == QLatin1String("approved") && !expired(document, now)) {
                found = true;
                break;
            }
        }
        if (!found) return false;
    }
    return true;
}

// Turns the end of the chosen local day into UTC. In Madrid, one hour ahead in winter, 1 March
// 2025 gives "&valid_until=2025-03-01T22%3A59%3A59.000Z". It begins with "&", so it has to follow
// a path that already has a query.
QString expirySuffix(const QDate& day) {
    const QDateTime end = QDateTime(day, QTime(23, 59, 59)).toUTC();
    const QString moment = end.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + u'Z';
    return QStringLiteral("&valid_until=") + QString::fromLatin1(QUrl::toPercentEncoding(moment));
}

// The extension is what follows the last dot, in any case: "scan.final.PDF" counts as pdf.
// Everything else is sent as JPEG, which fits because upload() offers pdf, png, jpg and jpeg files
// for choice.
QString mediaTypeOf(const QString& fileName) {
    const QString extension = fileName.section(u'.', -1).toLower();
    if (extension == QLatin1String("pdf")) return QStringLiteral("application/pdf");
    if (extension == QLatin1String("png")) return QStringLiteral("image/png");
    return QStringLiteral("image/jpeg");
}

// Keeps the last part of the name, so "docs/2025/itv.pdf" is offered as "itv.pdf". Backslashes are
// turned into slashes first, so a single cut serves both kinds of path. A document without a name
// is offered as "documento.pdf".
QString savedNameOf(const Json& document) {
    if (!hasText(document, "filename")) return QStringLiteral("documento.pdf");
    QString name = textOf(document, "filename");
    name.replace(u'\\', u'/');
    return name.section(u'/', -1);
}

}  // namespace contractor_documents

using namespace contractor_documents;
using trip_detail::label;

namespace {

// The id may come as a number or as a string, and 42 and "42" give the same text. That text goes
// into request paths, identifies the row and is the key in _reviewed, so all of them have to use
// this function.
QString idText(const Json& document) {
    const auto found = document.find("id");
    if (found == document.end() || found->is_null()) return {};
    return found->is_string() ? QString::fromStdString(found->get<std::string>())
                              : QString::fromStdString(found->dump());
}

// Stricter than textOf(): a value that is not a string gives an empty text, so a status of another
// type matches none of the known ones.
QString keyText(const Json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? QString::fromStdString(found->get<std::string>()) : QString();
}

// Elements that are not objects are left out, so the code that draws and compares documents can
// look up keys without testing each one.
std::vector<Json> objectsOf(const Json& list) {
    std::vector<Json> objects;
    if (!list.is_array()) return objects;
    for (const Json& element : list) {
        if (element.is_object()) objects.push_back(element);
    }
    return objects;
}

}  // namespace

ContractorDocumentsPage::ContractorDocumentsPage(KorvelanApi& api, Navigator* navigator, ContractorDocumentsArgs args,
                                                 QWidget* parent)
    : QWidget(parent), _api(api), _navigator(navigator), _args(std::move(args)) {
    theme::setUpPage(this, QStringLiteral("contractor-documents-page"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    std::function<void()> back;
    // During onboarding `back` stays empty, so the title bar is given no action for leaving. The
    // code that sets the labels therefore tests the back button before using it.
    if (!_args.onboarding) {
        back = [this] {
            if (_navigator && _navigator->isOnTop(this)) _navigator->pop();
        };
    }
    DocumentTitleBar titleBar = documentTitleBar(QStringLiteral("contractor-documents"), back);
    _title = titleBar.title;
    // The button exists just when the caller gave a way to sign out, which is why its other uses
    // test _signOut first.
    if (_args.onLogout) {
        _signOut = trip_detail::textButton(korvelan::tr("Salir"), QStringLiteral("contractor-documents-sign-out"),
                                           [this] { launch(signOut()); });
        titleBar.row->addWidget(_signOut);
    }
    outer->addWidget(titleBar.bar);
    _progress = documentProgressBar(QStringLiteral("contractor-documents-progress"));
    outer->addWidget(_progress);
    _scroll = documentScrollArea();
    outer->addWidget(_scroll, 1);

    TextButton* backButton = titleBar.back;
    // The cards receive their texts when they are built, so a change of language needs a full
    // rebuild and not just new labels in the title bar.
    UiStrings::localized(this, [this, backButton] {
        if (backButton) backButton->setLabel(korvelan::tr("Volver"));
        if (_signOut) _signOut->setLabel(korvelan::tr("Salir"));
        _title->setText(review() ? korvelan::tr("Revisar documentación") : korvelan::tr("Mi documentación"));
        rebuild();
    });

    // Polls are skipped while another page is on top or an action is running. Both callbacks load
    // silently, so a poll that fails leaves the page as it is. A lifecycle or timer source passed
    // in the arguments has to outlive the page.
    _poller = std::make_unique<ForegroundPoller>(
        kReloadPeriod, [this] { return onTop() && !_busy; }, [this] { launch(load(true)); },
        [this] { launch(load(true)); }, _args.lifecycle ? *_args.lifecycle : Lifecycle::instance(),
        _args.timers ? *_args.timers : systemTimers());
    // The first load is not silent, so its failure is shown to the user.
    launch(load());
    _poller->start();
}

ContractorDocumentsPage::~ContractorDocumentsPage() {
    // The poller's callbacks use this page, so it is stopped before the members they read are
    // destroyed.
    if (_poller) _poller->dispose();
}

// A page used without a navigator counts as being on top; otherwise it would never poll.
bool ContractorDocumentsPage::onTop() const { return !_navigator || _navigator->isOnTop(this); }

// The result is in local time, so its date() is the user's own calendar day, which chooseDay()
// relies on.
QDateTime ContractorDocumentsPage::now() const {
    const WallTime at = (_args.clock ? *_args.clock : systemClock()).now();
    return QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count());
}

// The full name is needed because this method hides the free function. The answer depends on the
// clock as well as on the data, so it can turn false without a new load when a document expires.
bool ContractorDocumentsPage::ready() const { return contractor_documents::ready(_documents, now()); }

// For member 12 this gives "/contractors/review/12", the start of each request made in review
// mode. It has no meaning outside that mode, where there is no member to name.
QString ContractorDocumentsPage::memberPath() const {
    return QStringLiteral("/contractors/review/") + pathSegment(_args.memberUnderReview.value_or(QString()));
}

QCoro::Task<> ContractorDocumentsPage::load(bool silent) {
    // A silent load gives way to a running action. An ordinary one does not, because upload() and
    // decide() call load() while they still hold _busy.
    if (_loadInFlight || (silent && _busy)) co_return;
    _loadInFlight = true;
    try {
        std::optional<Json> session;
        std::vector<Json> documents;
        if (review()) {
            QCoro::Task<Json> reading = _scope(_api.get(memberPath()));
            const Json reply = co_await std::move(reading);
            const auto found = reply.is_object() ? reply.find("documents") : reply.end();
            // A reply of the wrong shape is thrown as an error before any field is changed, so the
            // documents already on the page stay.
            if (!reply.is_object() || found == reply.end() || !found->is_array()) {
                throw std::runtime_error("Invalid contractor documents");
            }
            documents = objectsOf(*found);
        } else {
            // Both reads start together; the load fails when either does.
            QCoro::Task<Json> sessionRead = _scope(_api.get(QStringLiteral("/contractors/session")));
            QCoro::Task<Json> listRead = _scope(_api.getList(QStringLiteral("/contractors/documents")));
            // Each read is awaited in its own try block, so a failing session read does not leave
            // the list read unattended. When both fail, the error of the session read is the one
            // passed on.
            std::exception_ptr failure;
            Json sessionReply;
            Json list;
            try {
                sessionReply = co_await std::move(sessionRead);
            } catch (const std::exception&) {
                failure = std::current_exception();
            }
            try {
                list = co_await std::move(listRead);
            } catch (const std::exception&) {
                if (!failure) failure = std::current_exception();
            }
            if (failure) std::rethrow_exception(failure);
            if (!sessionReply.is_object() || !list.is_array()) throw std::runtime_error("Invalid contractor session");
            session = std::move(sessionReply);
            documents = objectsOf(list);
        }
        if (_args.onboarding && session) {
            const Json membership = session->value("membership", Json::object());
            // value() falls back to the default just for a missing key, so a null or a text under
            // "membership" still has to be caught by is_object().
            const auto approved = membership.is_object() ? membership.find("documents_approved") : membership.end();
            const bool isApproved = approved != membership.end() && approved->is_boolean() && approved->get<bool>();
            // The contractor is let in when the membership is active and its documents are
            // approved; one without the other keeps this page open.
            if (keyText(membership, "state") == QLatin1String("active") && isApproved) {
                // The flag is cleared here because the return skips the line at the end. Nothing
                // of the page is touched after onLogin, so the callback is free to close it.
                _loadInFlight = false;
                if (_args.onLogin) _args.onLogin(*session);
                co_return;
            }
        }
        // The fields are set together once both replies have been checked, so a failed load never
        // leaves new documents beside an old session. In review mode there is no session and the
        // field becomes empty.
        _session = std::move(session);
        _documents = std::move(documents);
        _loading = false;
        _error.reset();
    } catch (const std::exception& error) {
        _loading = false;
        // A silent failure leaves the earlier message and documents alone, and the next good load
        // clears the message.
        if (!silent) _error = documentFailureText(error);
    }
    _loadInFlight = false;
    rebuild();
}

// Gives the chosen day, or nothing when the user cancels. The range runs from today to 1 January
// twenty years on, so in 2025 the last day is 1 January 2045. A pickDate function in the arguments
// replaces the dialog and gets the same two limits.
QCoro::Task<std::optional<QDate>> ContractorDocumentsPage::chooseDay() {
    const QDate today = now().date();
    const QDate last(today.year() + 20, 1, 1);
    if (_args.pickDate) {
        QCoro::Task<std::optional<QDate>> picking = _scope(_args.pickDate(today, last));
        co_return co_await std::move(picking);
    }
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("contractor-expiry-calendar"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(korvelan::tr("Caducidad del documento"));
    auto* column = new QVBoxLayout(dialog);
    auto* calendar = new QCalendarWidget;
    calendar->setMinimumDate(today);
    calendar->setMaximumDate(last);
    calendar->setSelectedDate(today);
    column->addWidget(calendar);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    setShownText(buttons->button(QDialogButtonBox::Ok), korvelan::tr("Elegir fecha"));
    setShownText(buttons->button(QDialogButtonBox::Cancel), korvelan::tr("Cancelar"));
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // Enter (or a double click) on a day is taken by the calendar itself.
    connect(calendar, &QCalendarWidget::activated, dialog, &QDialog::accept);
    column->addWidget(buttons);
    dialog->open();
    _question = dialog;
    if (_navigator) _navigator->pushOverlay(dialog);
    // The calendar belongs to the dialog through its layout, so the function that reads the day
    // may use it for as long as the dialog exists.
    QCoro::Task<DialogAnswer<QDate>> answering =
        _scope(dialogAnswer(QPointer<QDialog>(dialog), [calendar] { return calendar->selectedDate(); }));
    const DialogAnswer<QDate> answer = co_await std::move(answering);
    // A cancelled dialog and an invalid day look the same to the caller, which then sends nothing.
    if (!answer.accepted() || !answer.chosen.isValid()) co_return std::nullopt;
    co_return answer.chosen;
}

// Runs through choosing a file, asking for its expiry, sending it and loading the list again.
// Stopping at any of the questions sends nothing and is not an error.
QCoro::Task<> ContractorDocumentsPage::upload(QString kind) {
    if (_busy) co_return;
    _busy = true;
    // Separates waiting for the user from waiting for the service: rebuild() hides the progress
    // bar while this is set, although the buttons are already off.
    _choosing = true;
    _error.reset();
    rebuild();
    try {
        QCoro::Task<std::optional<PickedResult>> picking = _scope(pickBoundedFiles(
            {QStringLiteral("pdf"), QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png")}, false));
        const std::optional<PickedResult> picked = co_await std::move(picking);
        if (picked && !picked->isEmpty()) {
            const PickedFile chosen = picked->first();
            _question = documentQuestion(
                this, QStringLiteral("contractor-expiry-dialog"), korvelan::tr("Caducidad del documento"),
                korvelan::tr("Indica la fecha de caducidad que aparece en el documento, si corresponde."),
                korvelan::tr("Sin fecha"), korvelan::tr("Elegir fecha"), korvelan::tr("Cancelar"));
            if (_navigator) _navigator->pushOverlay(_question);
            QCoro::Task<std::optional<bool>> asking = _scope(documentAnswer(_question));
            const std::optional<bool> answer = co_await std::move(asking);
            // An unset suffix means do not send, while an empty one means send without a date.
            // "Elegir fecha" leads to the calendar and sets it from the day, "Sin fecha" makes it
            // empty, and closing the question or the calendar leaves it unset.
            std::optional<QString> suffix;
            if (answer && *answer) {
                QCoro::Task<std::optional<QDate>> choosing = chooseDay();
                const std::optional<QDate> day = co_await std::move(choosing);
                if (day) suffix = expirySuffix(*day);
            } else if (answer) {
                suffix = QString();
            }
            if (suffix) {
                // The user's part is over, so the progress bar may appear for the transfer.
                _choosing = false;
                rebuild();
                // For "itv" without a date the path is "/contractors/documents?kind=itv"; a date
                // adds its "&valid_until=" part after that.
                const QString path = QStringLiteral("/contractors/documents?kind=") +
                                     QString::fromLatin1(QUrl::toPercentEncoding(kind)) + *suffix;
                QCoro::Task<Json> sending =
                    _scope(_api.transfers().upload(chosen.bytes, path, chosen.name, mediaTypeOf(chosen.name)));
                co_await std::move(sending);
                // This must not be a silent load, which would return at once because _busy is
                // still set. load() handles its own failures, so a problem here is reported by it
                // and not by the handler below.
                QCoro::Task<> reloading = load();
                co_await std::move(reloading);
            }
        }
    } catch (const std::exception& error) {
        _error = documentFailureText(error);
    }
    // The flags are cleared after success, failure and cancelling alike; a path that skipped this
    // would leave the buttons off.
    _busy = false;
    _choosing = false;
    rebuild();
}

// The document is taken by value because the rebuild below replaces the row, and with it the
// button whose handler held the copy.
QCoro::Task<> ContractorDocumentsPage::file(Json document) {
    if (_busy) co_return;
    _busy = true;
    _error.reset();
    rebuild();
    try {
        const QString id = pathSegment(idText(document));
        // For document 5 a reviewer of member 12 reads "/contractors/review/12/documents/5/file",
        // while contractors read their own at "/contractors/documents/5/file".
        const QString path = review() ? memberPath() + QStringLiteral("/documents/") + id + QStringLiteral("/file")
                                      : QStringLiteral("/contractors/documents/") + id + QStringLiteral("/file");
        QCoro::Task<QByteArray> reading = _scope(_api.transfers().getProtectedBytes(path));
        const QByteArray bytes = co_await std::move(reading);
        // The result is not looked at, so closing the save dialog without a choice shows no error.
        QCoro::Task<std::optional<QString>> saving =
            _scope(saveDownload(bytes, korvelan::tr("Descargar para revisar"), savedNameOf(document)));
        co_await std::move(saving);
    } catch (const std::exception& error) {
        _error = documentFailureText(error);
    }
    _busy = false;
    rebuild();
}

// The ticks are kept here by document id and not in the check boxes, because each rebuild makes
// new boxes. This is how a tick survives a poll.
void ContractorDocumentsPage::setReviewed(const QString& documentId, bool reviewed) {
    if (reviewed) _reviewed.insert(documentId);
    else _reviewed.remove(documentId);
    rebuild();
}

QCoro::Task<> ContractorDocumentsPage::decide(Json document, bool accepted) {
    const QString id = idText(document);
    // The buttons are already off without a tick, but the rule is held here too, so a direct call
    // cannot decide on a document that was not marked as reviewed.
    if (_busy || !_reviewed.contains(id)) co_return;
    _busy = true;
    _error.reset();
    rebuild();
    try {
        QCoro::Task<Json> sending = _scope(
            _api.post(memberPath() + QStringLiteral("/documents/") + pathSegment(id), Json{{"accepted", accepted}}));
        co_await std::move(sending);
        // The new status is read back from the service instead of being changed in _documents, so
        // the row shows what was really recorded.
        QCoro::Task<> reloading = load();
        co_await std::move(reloading);
    } catch (const std::exception& error) {
        _error = documentFailureText(error);
    }
    _busy = false;
    rebuild();
}

QCoro::Task<> ContractorDocumentsPage::approve() {
    // ready() is worked out again at this moment, because a document may have expired since the
    // button was last drawn.
    if (_busy || !ready()) co_return;
    _question = documentQuestion(this, QStringLiteral("contractor-activate-dialog"), korvelan::tr("Activar autónomo"),
                                 korvelan::tr("Confirmas que has revisado su documentación y autorizas el acceso a "
                                              "los viajes de tu empresa."),
                                 korvelan::tr("Cancelar"), korvelan::tr("Activar"));
    if (_navigator) _navigator->pushOverlay(_question);
    QCoro::Task<std::optional<bool>> asking = _scope(documentAnswer(_question));
    const std::optional<bool> answer = co_await std::move(asking);
    // Another action may have started while the question was open, hence the second test of _busy.
    if (!answer || !*answer || _busy) co_return;
    _busy = true;
    _error.reset();
    rebuild();
    try {
        QCoro::Task<Json> sending = _scope(_api.post(memberPath() + QStringLiteral("/approve"), Json::object()));
        co_await std::move(sending);
        // The result is recorded before the page closes, so it is already there for whoever reacts
        // to the closing. The early return skips the end of the method, so _busy is cleared by
        // hand as well.
        _activated = true;
        _busy = false;
        close();
        co_return;
    } catch (const std::exception& error) {
        _error = documentFailureText(error);
    }
    _busy = false;
    rebuild();
}

QCoro::Task<> ContractorDocumentsPage::signOut() {
    if (_busy) co_return;
    // A failure only says that the device could not forget everything yet:
    // the client is signed out and its mark keeps the session from coming
    // back, so the contractor leaves all the same.
    try {
        QCoro::Task<> leaving = _scope(_api.logout(true));
        co_await std::move(leaving);
    } catch (const std::exception& error) {
        qWarning("Sign-out: the session on this device could not be fully ended: %s", error.what());
    }
    // This is reached after success and failure alike. It stands last because the callback may
    // take the page away.
    if (_args.onLogout) _args.onLogout();
}

void ContractorDocumentsPage::close() {
    // Route 0 means that the page is not on the navigator, and then there is nothing to close. The
    // page's own route is named because something else may lie on top of it.
    if (_navigator && _navigator->routeOf(this) != 0) {
        _navigator->popTo(_navigator->routeOf(this));
    }
}

QWidget* ContractorDocumentsPage::documentBlock(const Json& document) {
    const QString id = idText(document);
    const bool isExpired = expired(document, now());
    auto* block = new QWidget;
    block->setObjectName(QStringLiteral("contractor-document"));
    block->setProperty("documentId", id);
    // Each rebuild makes a new widget for the same document, so the id is what ties the old row to
    // the new one.
    setRowIdentity(block, id);
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 6, 0, 6);
    column->setSpacing(6);
    // Direction marks inside a file name could change the order in which its letters appear, so
    // the shown name goes without them.
    column->addWidget(label(withoutBidiControls(keyText(document, "filename")), 14, QFont::DemiBold, theme::kInk,
                            QStringLiteral("contractor-document-name")));
    const QString status = keyText(document, "status");
    QString statusText;
    QColor statusColour = theme::kInkMuted;
    // Expiry is tested before the status, so an approved document past its date reads "Caducado",
    // in line with ready(), which no longer counts it. A status that is not known is shown as
    // pending.
    if (isExpired) {
        statusText = korvelan::tr("Caducado");
        statusColour = theme::kError;
    } else if (status == QLatin1String("approved")) {
        statusText = korvelan::tr("Aprobado");
        statusColour = theme::kPrimary;
    } else if (status == QLatin1String("rejected")) {
        statusText = korvelan::tr("Rechazado · sube un documento corregido");
        statusColour = theme::kError;
    } else {
        statusText = korvelan::tr("Pendiente de revisión");
    }
    column->addWidget(label(statusText, 14, QFont::Normal, statusColour, QStringLiteral("contractor-document-status")));
    if (document.contains("valid_until") && !document["valid_until"].is_null()) {
        const std::optional<QDateTime> until = validUntil(document);
        // A readable moment is shown as the local day, so 22:59:59 UTC on 1 March appears in
        // Madrid as 2025-03-01, the day that was chosen. A value that cannot be read is shown as
        // it came.
        const QString shown = until ? until->toLocalTime().date().toString(QStringLiteral("yyyy-MM-dd"))
                                    : QString::fromStdString(document["valid_until"].is_string()
                                                                 ? document["valid_until"].get<std::string>()
                                                                 : document["valid_until"].dump());
        column->addWidget(label(korvelan::tr("Caduca: {0}", {shown}), 13, QFont::Normal, theme::kInkMuted,
                                QStringLiteral("contractor-document-expiry")));
    }
    auto* fetch = documentButton(korvelan::tr("Descargar para revisar"), QStringLiteral("contractor-document-download"),
                                 downloadIcon(theme::kPrimary));
    fetch->setEnabled(!_busy);
    // The handler owns a copy of the document, since the next load replaces _documents and a
    // reference into it would dangle.
    connect(fetch, &QPushButton::clicked, this, [this, document] { launch(file(document)); });
    column->addWidget(fetch, 0, Qt::AlignLeft);
    if (review()) {
        const bool ticked = _reviewed.contains(id);
        auto* tick = new QCheckBox;
        tick->setObjectName(QStringLiteral("contractor-document-reviewed"));
        setShownText(tick, korvelan::tr("He revisado este documento"));
        tick->setFont(theme::font(14));
        // The tick is restored before the signal is connected. The other way round, setting it
        // would call setReviewed() and start a rebuild in the middle of this one.
        tick->setChecked(ticked);
        tick->setEnabled(!_busy);
        connect(tick, &QCheckBox::toggled, this, [this, id](bool on) { setReviewed(id, on); });
        column->addWidget(tick);
        auto* decisions = new QHBoxLayout;
        auto* accept = documentButton(korvelan::tr("Aprobar documento"), QStringLiteral("contractor-document-approve"));
        // A document already approved is not approved again, nor a refused one refused.
        accept->setEnabled(!_busy && ticked && !isExpired && status != QLatin1String("approved"));
        connect(accept, &QPushButton::clicked, this, [this, document] { launch(decide(document, true)); });
        auto* reject = documentButton(korvelan::tr("Rechazar"), QStringLiteral("contractor-document-reject"));
        // Expiry does not matter here: an expired document cannot be approved but can still be
        // refused.
        reject->setEnabled(!_busy && ticked && status != QLatin1String("rejected"));
        connect(reject, &QPushButton::clicked, this, [this, document] { launch(decide(document, false)); });
        decisions->addWidget(accept);
        decisions->addWidget(reject);
        decisions->addStretch(1);
        column->addLayout(decisions);
    }
    return block;
}

// Lists the documents of one kind in the order in which the service sent them, and there may be
// several. A document whose kind is not in kKinds appears on no card.
QWidget* ContractorDocumentsPage::kindCard(const DocumentKind& kind) {
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(label(UiStrings::owned(QString::fromUtf8(kind.label)), 16, QFont::Bold, theme::kInk,
                            QStringLiteral("contractor-kind-label")));
    bool any = false;
    for (const Json& document : _documents) {
        if (keyText(document, "kind") != QLatin1String(kind.kind)) continue;
        any = true;
        column->addWidget(documentBlock(document));
    }
    if (!any) {
        column->addWidget(label(korvelan::tr("Sin documento"), 14, QFont::Normal, theme::kInkMuted,
                                QStringLiteral("contractor-kind-empty")));
    }
    // Sending documents is left to the contractor; a reviewer gets the tick and the decision
    // buttons in each row instead.
    if (!review()) {
        auto* send = documentButton(korvelan::tr("Subir documento"), QStringLiteral("contractor-kind-upload"),
                                    uploadIcon(theme::kPrimary));
        send->setEnabled(!_busy);
        const QString name = QString::fromLatin1(kind.kind);
        connect(send, &QPushButton::clicked, this, [this, name] { launch(upload(name)); });
        column->addWidget(send, 0, Qt::AlignLeft);
    }
    auto* card = new SoftCard(body);
    card->setObjectName(QStringLiteral("contractor-kind-") + QString::fromLatin1(kind.kind));
    return card;
}

void ContractorDocumentsPage::rebuild() {
    // What the data above it changes moves nothing under the pointer.
    ScrollAnchor::Keep keep(this);
    // load() never sets _loading to true, so polls and later reloads do not make the bar flash on
    // their own account.
    _progress->setVisible(_loading || (_busy && !_choosing));
    if (_signOut) _signOut->setEnabled(!_busy);
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(16, 12, 16, 24);
    layout->setSpacing(12);
    if (!_args.fullName.isEmpty()) {
        layout->addWidget(
            label(_args.fullName, 22, QFont::Bold, theme::kInk, QStringLiteral("contractor-documents-name")));
    }
    // Before the first load there is no session. An empty object stands in for it, so the lookups
    // below give empty texts.
    const Json session = _session.value_or(Json::object());
    if (!review()) {
        const QString company = keyText(session.value("company", Json::object()), "name");
        layout->addWidget(label(korvelan::tr("Empresa: {0}", {company}), 14, QFont::Normal, theme::kInk,
                                QStringLiteral("contractor-documents-company")));
        layout->addWidget(label(korvelan::tr("Completa los documentos obligatorios. Tráfico revisará y activará tu "
                                             "cuenta; mientras tanto no puedes aceptar viajes."),
                                14, QFont::Normal, theme::kInkMuted));
        if (keyText(session.value("membership", Json::object()), "state") == QLatin1String("active")) {
            layout->addWidget(label(korvelan::tr("Cuenta activa. Mantén tu documentación actualizada."), 14,
                                    QFont::DemiBold, theme::kPrimary, QStringLiteral("contractor-documents-active")));
        }
    } else {
        layout->addWidget(label(korvelan::tr("Descarga y revisa cada documento antes de aprobarlo."), 14, QFont::Normal,
                                theme::kInkMuted));
    }
    if (_error) {
        layout->addWidget(label(UiStrings::serverError(*_error), 14, QFont::Normal, theme::kError,
                                QStringLiteral("contractor-documents-error")));
    }
    // Each kind gets its card even without a document, so the user can see what is still to be
    // sent.
    for (const DocumentKind& kind : kKinds) layout->addWidget(kindCard(kind));
    if (review()) {
        auto* activate =
            documentButton(korvelan::tr("Aprobar y activar autónomo"), QStringLiteral("contractor-documents-activate"));
        activate->setProperty("outlined", false);
        // The text about missing documents below follows the same ready() test, so the user can
        // see why the button is off.
        activate->setEnabled(!_busy && ready());
        connect(activate, &QPushButton::clicked, this, [this] { launch(approve()); });
        layout->addWidget(activate);
        if (!ready()) {
            layout->addWidget(label(korvelan::tr("Faltan documentos obligatorios aprobados y vigentes."), 14,
                                    QFont::Normal, theme::kError, QStringLiteral("contractor-documents-missing")));
        }
    }
    auto* refresh = documentButton(korvelan::tr("Actualizar estado"), QStringLiteral("contractor-documents-refresh"));
    refresh->setEnabled(!_busy);
    // An ordinary load, unlike a poll, so a failure is shown to the user who asked for it.
    connect(refresh, &QPushButton::clicked, this, [this] { launch(load()); });
    layout->addWidget(refresh);
    layout->addStretch(1);
    content->setStyleSheet(FormLayout::formStyleSheet());
    setScrollContent(_scroll, content);
}

void ContractorDocumentsPage::keyPressEvent(QKeyEvent* event) {
    // F5 works even while the refresh button is off; load() itself refuses to run twice at once.
    if (event->key() == Qt::Key_F5) {
        launch(load());
        return;
    }
    QWidget::keyPressEvent(event);
}

// The returned pointer becomes null once the page is destroyed, so the caller can test whether it
// is still there.
QPointer<QWidget> openContractorDocuments(Navigator& navigator, KorvelanApi& api, ContractorDocumentsArgs args) {
    auto* page = new ContractorDocumentsPage(api, &navigator, std::move(args));
    navigator.push(page);
    return page;
}

}  // namespace korvelan
