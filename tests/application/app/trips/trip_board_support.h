#pragma once
// A signed-in shell against the fake service with the demo trip store as it
// is (the shell's own tests empty every day), in a window of its own, with a
// manual clock for the shell's timers; and a file dialog that answers itself.
#include <QDialog>
#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <memory>

#include "application/app/shell/authenticated_shell.h"
#include "application/app/trips/board/trip_action_sheet.h"
#include "application/app/trips/board/trip_actions.h"
#include "application/app/workdays/driver_journeys.h"
#include "application/files/file_dialogs.h"
#include "application/root/service_adapters.h"
#include "platform/async/launch.h"
#include "platform/ui/navigator.h"
#include "tests/application/root/root_test_support.h"
#include "tests/support/wait.h"

namespace korvelan::testing {

class AnsweringFileDialogs : public FileDialogs {
public:
    std::optional<QList<DialogFile>> answer;
    int opened = 0;

    QCoro::Task<std::optional<QList<DialogFile>>> openFiles(QStringList, bool) override {
        ++opened;
        // A copy: returning the member itself would move it out.
        std::optional<QList<DialogFile>> copy = answer;
        co_return copy;
    }
    QCoro::Task<std::optional<QString>> saveFile(QString, QString, std::optional<QStringList>, SaveFileType) override {
        co_return std::nullopt;
    }
};

class TripBoardFixture : public ServiceFixture {
public:
    ~TripBoardFixture() {
        window.reset();
        drainEvents();
    }

    static QString usernameOf(const QString& memberId) {
        if (memberId == QLatin1String("m-owner")) return QStringLiteral("lider");
        if (memberId == QLatin1String("m-disp")) return QStringLiteral("trafico");
        if (memberId == QLatin1String("m-drv1")) return QStringLiteral("conductor1");
        if (memberId == QLatin1String("m-drv2")) return QStringLiteral("conductor2");
        return QStringLiteral("autonomo");
    }

    // Signs `memberId` in for real and opens the shell at `size`.
    AuthenticatedShell& open(const QString& memberId, QSize size = QSize(1100, 720)) {
        shell = nullptr;
        window.reset();
        drainEvents();
        api = makeApi();
        runTask(api->login(QString::fromLatin1(FakeKorvelanService::kDemoCompanyCode),
                           QString::fromLatin1(FakeKorvelanService::kDemoPassword), usernameOf(memberId)));
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        stack = new QStackedWidget(window.get());
        layout->addWidget(stack);
        navigator = new Navigator(stack, window.get());
        ShellInputs inputs;
        inputs.api = api.get();
        inputs.membership = service.member(memberId);
        inputs.company = service.company();
        ShellEnvironment environment;
        environment.clock = &clock;
        environment.timers = &clock;
        environment.lifecycle = &lifecycle;
        shell = new AuthenticatedShell(std::move(inputs), navigator, std::make_shared<KorvelanPhotoSource>(*api),
                                       environment);
        navigator->setRoot(shell);
        window->resize(size);
        window->show();
        return *shell;
    }

    // Waits until the shell's first day load has ended.
    bool settled() {
        return spinUntil([&] {
            if (!shell || shell->state().refreshing() ||
                service.requestCount("GET", QStringLiteral("/activity-counts")) < 1)
                return false;
            // A driver's home is the day board, which loads the day itself.
            auto* board = shell->findChild<DriverJourneysPage*>();
            return !board || (!board->loading() && !board->reloading());
        });
    }

    TripActions& actions() { return shell->tripActions(); }

    // The store's trip, as the day's list sends it (without stops).
    Json storeTrip(const QString& id) {
        for (const Json& trip : service.trips()) {
            if (trip.value("id", "") == id.toStdString()) {
                Json copy = trip;
                copy.erase("stops");
                return copy;
            }
        }
        return Json();
    }

    // Opens `trip` from the shell and waits for its sheet.
    TripActionSheet* openSheet(const Json& trip) {
        launch(actions().openTrip(trip));
        TripActionSheet* sheet = nullptr;
        spinUntil([&] { return (sheet = actions().sheet()) != nullptr && sheet->isVisible(); }, 10000);
        return sheet;
    }

    // The shown dialog of that name over the shell; closed ones may linger
    // until the outermost event loop deletes them.
    QDialog* shownDialog(const QString& name) const {
        for (QDialog* dialog : shell->findChildren<QDialog*>(name)) {
            if (dialog->isVisible()) return dialog;
        }
        return nullptr;
    }

    // Waits until nothing runs for the trip any more.
    bool idle(const QString& tripId) {
        return spinUntil([&] {
            return !actions().busy(tripId) && !actions().busy(QStringLiteral("open:") + tripId) &&
                   !shell->state().refreshing();
        });
    }

    // Requests about trips since the last clearRequests; the shell's own
    // start-up reads (counts, offers, photos) are left out.
    int tripRequests() const {
        int count = 0;
        for (const RecordedRequest& request : service.requests()) {
            if (request.path.startsWith(QLatin1String("/trips"))) ++count;
        }
        return count;
    }

    QString snackText() const { return shell->snackBar()->isVisible() ? shell->snackBar()->text() : QString(); }

    ManualClock clock;
    Lifecycle lifecycle;
    std::shared_ptr<KorvelanApi> api;
    std::unique_ptr<QWidget> window;
    QStackedWidget* stack = nullptr;
    Navigator* navigator = nullptr;
    AuthenticatedShell* shell = nullptr;
};

}  // namespace korvelan::testing
