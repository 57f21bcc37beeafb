#pragma once
// TripStopsPage: the page of one trip: its header, the recorded GPS route,
// the timeline, one card per stop with the step the driver records next,
// and every action the viewer's role allows. It renders the state of its
// TripStopsController. A rebuild replaces only the parts whose data changed:
// the others, the route map above all, stay the same widgets, and the
// scroll position stays where it was.
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "application/app/fleet/road_map.h"
#include "application/app/fleet/route_snapshot_card.h"
#include "application/app/trips/detail/trip_stops_controller.h"

class QLabel;
class QProgressBar;
class QScrollArea;
class QVBoxLayout;

namespace korvelan {

class KorvelanApi;
class Navigator;
class SoftCard;

class TripStopsPage : public QWidget {
    Q_OBJECT
public:
    static constexpr Duration kSnackTime = std::chrono::seconds(4);

    // `navigator` holds the page (pages it opens are pushed there, and it
    // tells whether the page is on top).
    TripStopsPage(KorvelanApi& api, Navigator* navigator, TripStopsArgs args, TripStopsEnvironment environment = {},
                  QWidget* parent = nullptr);
    ~TripStopsPage() override;

    TripStopsController& controller() const { return *_controller; }
    QScrollArea* scrollArea() const { return _scroll; }
    // The live map of the recorded route, kept across rebuilds.
    fleet::HistoricalRoadMap* routeMap() const { return _routeMap; }
    // The stored image of a finished trip's route, one per trace hash.
    fleet::RouteSnapshotCard* snapshotCard() const { return _snapshot; }
    QWidget* timelineCard() const;
    QLabel* snackBar() const { return _snack; }
    int rebuildCount() const { return _rebuilds; }

    // Copies the stop's times to the clipboard and says so.
    void copyStopSchedule(const Json& stop);
    // Brings the page up to the controller's state.
    void rebuild();
    // Updates only the timeline, whose running durations move.
    void rebuildTimeline();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // One part of the page's column; it is built again only when its key,
    // which names everything it shows, changes.
    struct Section {
        QString id;
        QString key;
        std::function<QWidget*()> build;
    };
    struct Placed {
        QString id;
        QString key;
        QPointer<QWidget> widget;
        bool fresh = false;
    };
    void place(std::vector<Section> sections);

    QWidget* header() const;
    QWidget* routeCard(trip_detail::RouteCard kind);
    void updateRouteMap(trip_detail::RouteCard kind);
    QWidget* stopCard(const Json& stop, std::size_t index);
    QWidget* buildTimeline();
    void fillTimeline(const std::vector<trip_detail::TimelineLine>& lines);
    QCoro::Task<LoadDocumentChoice> askLoadDocument();
    void run(QCoro::Task<> task);
    void showSnack(const QString& text);
    void placeSnack();
    bool isCurrent() const;
    // The role the invoice page needs: what it tells apart is traffic, the
    // carrier and anyone else.
    QString viewerRole() const;

    KorvelanApi& _api;
    QPointer<Navigator> _navigator;
    TimerSource& _timers;
    TripStopsController* _controller;
    QLabel* _title;
    QVBoxLayout* _titleActions;
    QProgressBar* _progress;
    QScrollArea* _scroll;
    QWidget* _content;
    QVBoxLayout* _column;
    std::vector<Placed> _placed;
    QString _titleKey;
    // The trip the deposit card was last given.
    QString _depositTripKey;
    fleet::RouteMapEnvironment _mapEnvironment;
    QPointer<fleet::HistoricalRoadMap> _routeMap;
    int _routeMapRevision = -1;
    QPointer<fleet::RouteSnapshotCard> _snapshot;
    QString _snapshotKey;
    QPointer<SoftCard> _timeline;
    QPointer<QVBoxLayout> _timelineRows;
    std::vector<QPointer<QWidget>> _timelineParts;
    std::vector<QString> _timelineTexts;
    QLabel* _snack;
    std::unique_ptr<Timer> _snackTimer;
    int _rebuilds = 0;
};

}  // namespace korvelan
