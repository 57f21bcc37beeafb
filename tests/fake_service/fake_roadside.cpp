// Trailers the demo company's drivers left at the roadside: one loaded, one
// empty and one from an unknown source, each with the GPS point of the drop.
#include <QDateTime>

#include "tests/fake_service/fake_korvelan_service.h"

namespace korvelan::testing {

namespace {

Json demoRoadsideTrailers() {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    auto at = [&](int hoursAgo) { return now.addSecs(-3600LL * hoursAgo).toString(Qt::ISODate).toStdString(); };
    return Json::array({
        {{"id", 501},
         {"lat", 40.4012},
         {"lng", -3.6410},
         {"trailer_plate", "R-4821-BCD"},
         {"source", "loaded"},
         {"driver_name", "Lucía Romero"},
         {"dropped_at", at(3)},
         {"accuracy_m", 7.6}},
        {{"id", 502},
         {"lat", 40.3321},
         {"lng", -3.7702},
         {"trailer_plate", "R-1093-KLM"},
         {"source", "empty"},
         {"driver_name", "Andrés Gil"},
         {"dropped_at", at(26)},
         {"accuracy_m", 12}},
        {{"id", "rt-503"},
         {"lat", 40.4702},
         {"lng", -3.5731},
         {"trailer_plate", "R-7750-FGH"},
         {"driver_name", "Marta Sanz"},
         {"dropped_at", at(50)},
         {"accuracy_m", 4.2}},
    });
}

}  // namespace

void FakeKorvelanService::installRoadsideRoutes() {
    auto trailers = std::make_shared<Json>(demoRoadsideTrailers());
    _roadsideTrailers = trailers;
    addSessionRoute("GET", "/roadside-trailers",
                    [trailers](const RecordedRequest&, const RouteCaptures&, const QString&) {
                        return FakeReply::json(*trailers);
                    });
}

}  // namespace korvelan::testing
