// The local development service: the fake Korvelan service with its demo
// company on a fixed loopback port, until the process is ended.
#include <QCommandLineParser>
#include <QDateTime>
#include <QGuiApplication>
#include <algorithm>
#include <cstdio>
#include <exception>

#include "tests/fake_service/fake_day_board.h"
#include "tests/fake_service/fake_deposit_members.h"
#include "tests/fake_service/fake_fleet.h"
#include "tests/fake_service/fake_incidents.h"
#include "tests/fake_service/fake_korvelan_service.h"
#include "tests/fake_service/fake_urgent.h"

using korvelan::testing::FakeKorvelanService;

// Exit code 2 stands for a bad port, 1 for an exception while the service is set up or run;
// otherwise the result of the event loop is returned.
int main(int argc, char** argv) {
    // Some routes draw pictures with text (document pages, attachments), and
    // Qt's fonts need a GUI application; offscreen, since the service has no
    // display of its own.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The platform variable has to be set before this constructor, which loads the platform
    // plug-in.
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("korvelan-fake-service"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local Korvelan development service on 127.0.0.1."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port to listen on (default 8443)."),
                                        QStringLiteral("port"), QStringLiteral("8443"));
    parser.addOption(portOption);
    const QCommandLineOption fleetOption(
        QStringLiteral("fleet"), QStringLiteral("Trucks of the simulated fleet (default 12; 500 for benchmarks)."),
        QStringLiteral("trucks"), QStringLiteral("12"));
    parser.addOption(fleetOption);
    const QCommandLineOption staffOption(
        QStringLiteral("staff"), QStringLiteral("More drivers in the staff directory (default 0; 500 for benchmarks)."),
        QStringLiteral("members"), QStringLiteral("0"));
    parser.addOption(staffOption);
    // Ends the process itself for --help and for options it does not know.
    parser.process(app);

    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    // toUInt reports text that is no number through ok. A number such as 70000 still parses, so
    // the range is checked before the cast to 16 bits below, which would wrap it to 4464.
    if (!ok || port == 0 || port > 65535) {
        std::fprintf(stderr, "korvelan-fake-service: invalid port %s\n", qPrintable(parser.value(portOption)));
        return 2;
    }

    try {
        FakeKorvelanService service(static_cast<quint16>(port));
        // The demo trucks drive on the wall clock here; tests hold it still.
        service.fleetSimulation().setClock([] { return QDateTime::currentDateTimeUtc(); });
        // toInt gives 0 for text that is no number, so a bad value ends as 1 truck, and 900 ends
        // as 500.
        service.fleetSimulation().setTruckCount(std::clamp(parser.value(fleetOption).toInt(), 1, 500));
        // Here a bad value ends as 0, which is also the default.
        service.addStaffDemo(std::clamp(parser.value(staffOption).toInt(), 0, 500));
        addDepotMembers(service);
        addDayBoardDemo(service);
        giveEmptyMovementToFreeDriver(service);
        addIncidentDemo(service);
        addVehicleDemo(service);
        addUrgentDemo(service);
        // Printed once the service exists and the demo data is in, so a script may take this line
        // as the sign to start.
        std::printf("Korvelan development service: %s\n", qPrintable(service.baseUrl()));
        std::printf("Certificate authority: %s\n", qPrintable(FakeKorvelanService::caFile()));
        std::printf(
            "Map data: %s/maps/korvelan_dev.pmtiles, glyphs under %s/maps/fonts, imagery under %s/maps/imagery\n",
            qPrintable(service.baseUrl()), qPrintable(service.baseUrl()), qPrintable(service.baseUrl()));
        std::printf(
            "Demo company code %s; users lider, trafico, conductor1 to conductor5 (conductor3 blocked, "
            "conductor4 paused), autonomo, autonomo2 (documents under review) and nuevo (who must change the "
            "initial password); password %s\n",
            FakeKorvelanService::kDemoCompanyCode, FakeKorvelanService::kDemoPassword);
        // Output to a pipe or file is buffered, and exec does not return while the service runs.
        // Without the flush a waiting script would not see the address.
        std::fflush(stdout);
        return app.exec();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "korvelan-fake-service: %s\n", error.what());
        return 1;
    }
}
