#pragma once
// TripStopsPage: the page of one trip: its header, the recorded GPS route,
// the timeline, one card per stop with the step the driver records next,
// and every action the viewer's role allows. It renders the state of its
// TripStopsController; a rebuild keeps the scroll position and the route
// map.
#include <QPointer>
#include <QWidget>
#include <memory>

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
    // The widget that draws the recorded route, kept across rebuilds.
    QWidget* routeMap() const { return _routeMap; }
    QWidget* timelineCard() const;
    QLabel* snackBar() const { return _snack; }
    int rebuildCount() const { return _rebuilds; }

    // Copies the stop's times to the clipboard and says so.
    void copyStopSchedule(const Json& stop);
    // Rebuilds everything from the controller's state.
    void rebuild();
    // Rebuilds only the timeline, whose running durations move.
    void rebuildTimeline();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* header() const;
    QWidget* routeCard();
    QWidget* stopCard(const Json& stop, std::size_t index);
    QWidget* buildTimeline() const;
    QCoro::Task<LoadDocumentChoice> askLoadDocument();
    void openPlaceholder(const QString& title);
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
    QPointer<QWidget> _routeMap;
    QPointer<QWidget> _snapshot;
    QString _snapshotKey;
    QPointer<SoftCard> _timeline;
    QLabel* _snack;
    std::unique_ptr<Timer> _snackTimer;
    int _rebuilds = 0;
};

}  // namespace korvelan
