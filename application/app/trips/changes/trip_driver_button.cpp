/*
 * Lets a user hand a trip to another driver. A click launches change, which opens a DriverDialog
 * and waits for its answer; the dialog loads the members, offers the candidates and posts the
 * choice. The service's reply travels back through a shared Json that the dialog fills before it
 * accepts. After that change awaits the caller's reload and then, if the reply asks for it, shows
 * a notice about the documents. Since the reload can delete the button, the coroutine works from
 * local copies and guarded pointers once it has waited.
 */
#include "application/app/trips/changes/trip_driver_button.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "application/api/api_path.h"
#include "application/api/korvelan_api.h"
#include "application/app/trailers/guarded_dialog.h"
#include "application/app/trips/changes/change_rules.h"
#include "application/app/trips/changes/change_widgets.h"
#include "application/components/floating_snack.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "application/records/member.h"
#include "application/records/trip.h"
#include "platform/async/launch.h"
#include "platform/ui/dialog_answer.h"

namespace korvelan {

namespace {

// The dialog's state: it lives as long as the dialog.
class DriverDialog : public GuardedDialog {
public:
    // Builds the widgets in their loading state: the progress bar shows, the choice and its label
    // are hidden, and saving is off until candidates arrive.
    DriverDialog(QWidget* parent, KorvelanApi& api, Json trip, std::shared_ptr<Json> reply)
        : GuardedDialog(parent), _api(api), _trip(std::move(trip)), _reply(std::move(reply)) {
        setObjectName(QStringLiteral("driver-change-dialog"));
        setWindowTitle(korvelan::tr("Cambiar conductor"));
        setMinimumWidth(380);
        locked = [this] { return _busy; };
        auto* column = new QVBoxLayout(this);
        column->setSpacing(12);
        auto* title = new QLabel(korvelan::tr("Cambiar conductor"));
        title->setFont(theme::font(18, QFont::DemiBold));
        column->addWidget(title);
        column->addWidget(changes::dialogText(korvelan::tr("Viaje {0}", {qText(readText(_trip, "reference"))}),
                                              QStringLiteral("driver-change-trip")));
        _progress = new QProgressBar;
        _progress->setObjectName(QStringLiteral("driver-change-progress"));
        _progress->setRange(0, 0);
        _progress->setTextVisible(false);
        _progress->setFixedHeight(4);
        column->addWidget(_progress);
        _none = changes::dialogText(korvelan::tr("Conductor no disponible"), QStringLiteral("driver-change-none"));
        _none->hide();
        column->addWidget(_none);
        _fieldLabel = new QLabel(korvelan::tr("Conductor"));
        _fieldLabel->setFont(theme::font(13, QFont::DemiBold));
        _fieldLabel->hide();
        column->addWidget(_fieldLabel);
        _choice = new QComboBox;
        _choice->setObjectName(QStringLiteral("driver-change-choice"));
        _choice->setPlaceholderText(korvelan::tr("Conductor"));
        // The width follows the 24 characters set below rather than the longest entry, so a long
        // name with its plate does not stretch the dialog.
        _choice->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        _choice->setMinimumContentsLength(24);
        _choice->hide();
        _fieldLabel->setBuddy(_choice);
        column->addWidget(_choice);
        _error = changes::errorLine(QStringLiteral("driver-change-error"));
        column->addWidget(_error);
        auto* actions = new QHBoxLayout;
        actions->addStretch(1);
        _cancel = new QPushButton(korvelan::tr("Cancelar"));
        _cancel->setObjectName(QStringLiteral("driver-change-cancel"));
        _save = new QPushButton(korvelan::tr("Guardar"));
        _save->setObjectName(QStringLiteral("driver-change-save"));
        _save->setDefault(true);
        _save->setEnabled(false);
        actions->addWidget(_cancel);
        actions->addWidget(_save);
        column->addLayout(actions);
        connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
        connect(_save, &QPushButton::clicked, this, [this] { launch(save()); });
        // Comes last because load can run at once up to its first wait and uses the widgets
        // created above.
        launch(load());
    }

private:
    // Fills the choice from the member list. Success and failure share the lines after the catch,
    // so the progress bar goes away in both cases; after a failure the error stays, the choice
    // remains hidden and saving stays off.
    QCoro::Task<> load() {
        try {
            QCoro::Task<Json> reading = _scope(_api.getList(QStringLiteral("/members")));
            const Json members = co_await std::move(reading);
            _members = changes::driverCandidates(members, _trip);
            _loaded = true;
            for (const Json& member : _members)
                _choice->addItem(changes::candidateLabel(member), qText(records::member::id(member)));
            // A combo box selects its first entry when items are added. Clearing that shows the
            // placeholder and makes the user pick a driver, which save checks through the index.
            _choice->setCurrentIndex(-1);
        } catch (const std::exception& error) {
            showError(shownFailure(error));
        }
        _progress->hide();
        // _loaded tells an empty result from a failed request: the "no driver" text shows just
        // when the list did arrive and held no candidate.
        _none->setVisible(_loaded && _members.empty());
        _fieldLabel->setVisible(!_members.empty());
        _choice->setVisible(!_members.empty());
        refresh();
        adjustSize();
    }

    // Posts the chosen member and accepts the dialog when the reply is in. Without a choice it
    // shows a message and sends nothing; after a failure the dialog unlocks and keeps the
    // selection.
    QCoro::Task<> save() {
        if (_choice->currentIndex() < 0) {
            showError(korvelan::tr("Selecciona un conductor."));
            co_return;
        }
        if (_busy) co_return;
        _busy = true;
        _error->hide();
        refresh();
        const Json* current = jsonMember(_trip, "assigned_member_id");
        // Sends along the driver named by the trip this dialog was opened with, or JSON null when
        // it had none, so the request states which assignment it sets out to replace.
        const Json expected = current && !current->is_null() ? Json(jsonId(*current)) : Json(nullptr);
        try {
            const QString path =
                QStringLiteral("/trips/") + pathSegment(records::trip::id(_trip)) + QStringLiteral("/reassign-driver");
            QCoro::Task<Json> sending =
                _scope(_api.post(path, Json{{"member_id", stdText(_choice->currentData().toString())},
                                            {"expected_member_id", expected}}));
            // The reply is stored before accept, because change reads it once the dialog has
            // finished. A reply that is not an object is stored as an empty one.
            const Json reply = co_await std::move(sending);
            *_reply = reply.is_object() ? reply : Json::object();
            // Cleared before accept so that `locked` does not answer true during closing.
            _busy = false;
            accept();
            co_return;
        } catch (const std::exception& error) {
            showError(shownFailure(error));
        }
        _busy = false;
        refresh();
    }

    void showError(const QString& text) {
        _error->setText(text);
        _error->show();
    }

    // Derives the enabled states from _busy and _members, so it has to be called after either
    // changes. Cancelling stays possible while the members load, since load does not set _busy.
    void refresh() {
        _choice->setEnabled(!_busy);
        _cancel->setEnabled(!_busy);
        _save->setEnabled(!_busy && !_members.empty());
    }

    KorvelanApi& _api;
    Json _trip;
    std::shared_ptr<Json> _reply;
    std::vector<Json> _members;
    bool _loaded = false;
    bool _busy = false;
    QProgressBar* _progress = nullptr;
    QLabel* _none = nullptr;
    QLabel* _fieldLabel = nullptr;
    QComboBox* _choice = nullptr;
    QLabel* _error = nullptr;
    QPushButton* _cancel = nullptr;
    QPushButton* _save = nullptr;
    // Declared last, so it is destroyed first, while the members used by the requests it wraps
    // still exist.
    PageScope _scope;
};

}  // namespace

// Keeps its own copy of the trip, so the dialog works with the driver known when the button was
// built.
TripDriverButton::TripDriverButton(KorvelanApi& api, Json trip, AsyncAction onChanged, QWidget* parent)
    : QToolButton(parent), _api(api), _trip(std::move(trip)), _onChanged(std::move(onChanged)) {
    setObjectName(QStringLiteral("trip-driver-button"));
    setAutoRaise(true);
    // Drawn once: trip lists show this button on many cards at a time.
    static const QIcon icon = changes::driverChangeIcon(theme::kInk);
    setIcon(icon);
    setIconSize(QSize(22, 22));
    UiStrings::localized(this, [this] {
        setToolTip(korvelan::tr("Cambiar conductor"));
        setAccessibleName(korvelan::tr("Cambiar conductor"));
        return 0;
    });
    connect(this, &QToolButton::clicked, this, [this] { launch(change()); });
}

TripDriverButton::~TripDriverButton() = default;

void TripDriverButton::setBusy(bool busy) {
    _busy = busy;
    setEnabled(!busy);
}

// Runs one change of driver from click to notice. The button stays disabled throughout, including
// the wait for the caller's reload.
QCoro::Task<> TripDriverButton::change() {
    if (_busy) co_return;
    setBusy(true);
    // The caller rebuilds this button when it reloads: what follows the
    // reload must not need it.
    const QPointer<TripDriverButton> self(this);
    // The notice needs a window after the reload, when the button may be gone. The guarded pointer
    // turns null if the window has closed, and the notice is then skipped.
    const QPointer<QWidget> host(window());
    const AsyncAction onChanged = _onChanged;
    // Shared with the dialog, so the reply can still be read here if the dialog has been deleted
    // by the time the wait ends.
    auto reply = std::make_shared<Json>();
    auto* dialog = new DriverDialog(window(), _api, _trip, reply);
    _dialog = dialog;
    dialog->open();
    QCoro::Task<int> answering = dialogFinished(QPointer<QDialog>(dialog));
    const int answer = co_await std::move(answering);
    // The change is done even when the page rebuilt this button meanwhile:
    // the caller still reloads.
    if (answer == QDialog::Accepted) {
        if (onChanged) {
            QCoro::Task<> following = onChanged();
            co_await std::move(following);
        }
        // Stands after the reload, so the notice appears over the refreshed page. It does not
        // depend on onChanged being set.
        if (readBool(*reply, "document_revision_required") && host)
            showFloatingSnack(host, korvelan::tr("Carta de porte emitida: revisión documental requerida"));
    }
    if (self) self->setBusy(false);
}

}  // namespace korvelan
