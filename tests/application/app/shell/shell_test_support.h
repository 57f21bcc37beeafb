#pragma once
// A signed-in shell in a window of its own, against the fake service, with a
// manual clock for its timers and a lifecycle of its own.
#include <QStackedWidget>
#include <QVBoxLayout>
#include <memory>

#include "application/app/shell/authenticated_shell.h"
#include "application/app/shell/members.h"
#include "application/root/service_adapters.h"
#include "platform/ui/navigator.h"
#include "tests/application/root/root_test_support.h"
#include "tests/support/wait.h"

namespace korvelan::testing {

class ShellFixture : public ServiceFixture {
public:
    ShellFixture() : ShellFixture(false) {}
    // With `demoTrips` the demo's trips stay, for tests of what one member's
    // trips show on the other's pages.
    explicit ShellFixture(bool demoTrips) {
        if (demoTrips) return;
        // The day's trips belong to the trips pages; here every day is empty.
        service.addSessionRoute("GET", "/trips", [](const RecordedRequest&, const RouteCaptures&, const QString&) {
            return FakeReply::json(Json::array());
        });
    }
    ~ShellFixture() {
        // Pages left open go before the window takes the stack down.
        if (navigator) navigator->popToFirst();
        drainEvents();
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
    AuthenticatedShell& open(const QString& memberId, QSize size = QSize(1280, 720), qreal textScale = 1.0) {
        // A shell before this one goes first: it refers to its client.
        shell = nullptr;
        if (navigator) navigator->popToFirst();
        drainEvents();
        navigator = nullptr;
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
        inputs.onLogout = [this] { ++logouts; };
        inputs.onLanguageChanged = [this](const QString& code) {
            languages << code;
            UiStrings::setCurrentLanguage(code);
        };
        ShellEnvironment environment;
        environment.clock = &clock;
        environment.timers = &clock;
        environment.lifecycle = &lifecycle;
        environment.textScale = textScale;
        environment.automaticQuickStart = automaticQuickStart;
        environment.urgentInbox = urgentInbox;
        shell = new AuthenticatedShell(std::move(inputs), navigator, std::make_shared<KorvelanPhotoSource>(*api),
                                       environment);
        navigator->setRoot(shell);
        window->resize(size);
        window->show();
        return *shell;
    }

    int requests(const QByteArray& method, const QString& path) { return service.requestCount(method, path); }
    // Waits until the fake has seen `count` requests of `method` to `path`.
    bool seen(const QByteArray& method, const QString& path, int count) {
        return spinUntil([&] { return service.requestCount(method, path) >= count; });
    }
    // Waits until the shell's first loads have ended.
    bool settled() {
        return spinUntil([&] {
            // The truck check of drivers and contractors after the first
            // frame has ended too.
            return shell && !shell->state().refreshing() && requests("GET", QStringLiteral("/activity-counts")) >= 1 &&
                   requests("GET", QStringLiteral("/offers")) >= 1 && shell->firstFrameShown() &&
                   !shell->members().assignmentCheckLoading();
        });
    }

    ManualClock clock;
    Lifecycle lifecycle;
    std::shared_ptr<KorvelanApi> api;
    std::unique_ptr<QWidget> window;
    QStackedWidget* stack = nullptr;
    Navigator* navigator = nullptr;
    AuthenticatedShell* shell = nullptr;
    int logouts = 0;
    // The tour starts by itself only in the tests about it.
    bool automaticQuickStart = false;
    // The urgent staff messages are polled only in the tests about them.
    bool urgentInbox = false;
    QStringList languages;
};

}  // namespace korvelan::testing
