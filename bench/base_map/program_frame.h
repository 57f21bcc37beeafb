#pragma once
// The program's own frame (the root, its sign-in page and the shell) in this
// process, against the development service in a process of its own, so that
// this process's processor time and memory are the program's alone. Its maps
// are drawn from the development map data. Needs the korvelan-fake-service
// and korvelan_map_data_files targets built.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QProcess>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <memory>

#include "application/api/korvelan_api.h"
#include "application/app/fleet/base_map_layer.h"
#include "application/app/shell/authenticated_shell.h"
#include "application/app/shell/tour.h"
#include "application/auth/login_page.h"
#include "application/configuration/app_configuration.h"
#include "application/root/korvelan_production_app.h"
#include "bench/base_map/dev_map_data.h"
#include "platform/storage/secure_storage.h"
#include "tests/support/wait.h"

namespace korvelan::bench {

// Runs the event loop for `ms` of real time, sleeping while it has nothing
// to do, as the program's own loop does.
inline void runFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    testing::drainEvents();
}

class ProgramFrame {
public:
    // Empty when the service or the map data could not be had.
    QString problem;
    std::unique_ptr<KorvelanProductionApp> root;

    explicit ProgramFrame(DevMapData& map) {
        if (map.styleUrl.empty()) {
            problem = QStringLiteral("no map data (build korvelan_map_data_files)");
            return;
        }
        BaseMapSource source;
        source.styleAddress = map.styleUrl;
        BaseMapSource::setDefaultSource(source);
        _service.setProgram(QStringLiteral(KORVELAN_DEV_SERVICE));
        _service.setArguments({QStringLiteral("--port"), QString::number(freePort())});
        _service.setProcessChannelMode(QProcess::SeparateChannels);
        _service.start();
        QString address, authority;
        QElapsedTimer clock;
        clock.start();
        while ((address.isEmpty() || authority.isEmpty()) && clock.elapsed() < 20000) {
            if (!_service.waitForReadyRead(200) && _service.state() == QProcess::NotRunning) break;
            while (_service.canReadLine()) {
                const QString line = QString::fromUtf8(_service.readLine()).trimmed();
                if (line.startsWith(QLatin1String("Korvelan development service: "))) address = line.section(' ', 3);
                if (line.startsWith(QLatin1String("Certificate authority: "))) authority = line.section(' ', 2);
            }
        }
        if (address.isEmpty() || authority.isEmpty()) {
            problem = QStringLiteral("the development service did not start (build korvelan-fake-service)");
            return;
        }
        AppConfiguration::setCompiledAddressForTesting(address);
        AppConfiguration::setExtraAuthorityFileForTesting(authority);
    }

    ~ProgramFrame() {
        root.reset();
        testing::drainEvents();
        AppConfiguration::setCompiledAddressForTesting(std::nullopt);
        AppConfiguration::setExtraAuthorityFileForTesting(std::nullopt);
        if (_service.state() != QProcess::NotRunning) {
            _service.terminate();
            if (!_service.waitForFinished(5000)) _service.kill();
            _service.waitForFinished(5000);
        }
    }

    // The frame at 1920 × 1080 on its sign-in page.
    bool open() {
        // The welcome tour is for people; it is taken as done.
        for (const char* member : {"m-disp", "m-drv1"})
            QuickStartProgress::processRun().insert(
                QuickStartProgress::key(QStringLiteral("c-1"), QString::fromLatin1(member)));
        root = std::make_unique<KorvelanProductionApp>(std::make_shared<KorvelanApi>(_storage));
        root->resize(1920, 1080);
        root->show();
        return showing(RootScreen::SignIn);
    }

    // Why the frame could not open on its sign-in page; empty once it has.
    QString openedOrWhy() {
        if (!problem.isEmpty()) return problem;
        return open() ? QString() : QStringLiteral("the sign-in page did not come");
    }

    bool showing(RootScreen screen) {
        return testing::spinUntil([&] { return root->shownScreen() == screen && root->state().screen() == screen; },
                                  30000);
    }

    AuthenticatedShell* shell() const { return qobject_cast<AuthenticatedShell*>(root->firstPage()); }

    // Signs a demo member (the dispatcher unless told) in with the keyboard, as a user does.
    bool signIn(const QString& username = QStringLiteral("trafico")) {
        auto* page = qobject_cast<LoginPage*>(root->firstPage());
        if (!page) return false;
        using Field = LoginController::Field;
        // After a sign-out the page may keep what the last member typed.
        for (Field field : {Field::CompanyCode, Field::Username, Field::Password}) page->input(field)->clear();
        QTest::keyClicks(page->input(Field::CompanyCode), QStringLiteral("DEMO"));
        QTest::keyClicks(page->input(Field::Username), username);
        QTest::keyClicks(page->input(Field::Password), QStringLiteral("Demo1234"));
        QTest::keyClick(page->input(Field::Password), Qt::Key_Return);
        return showing(RootScreen::Shell) && shell();
    }

private:
    static quint16 freePort() {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }

    QProcess _service;
    std::shared_ptr<MemorySecureStorage> _storage = std::make_shared<MemorySecureStorage>();
};

}  // namespace korvelan::bench
