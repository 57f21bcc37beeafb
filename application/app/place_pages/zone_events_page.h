#pragma once
// ZoneEventsPage: the automatic arrivals and exits the service recorded from
// the trucks' GPS positions, for the list its opener names (a place, a
// truck's shift, a trip or a driver's day). It reads the list when it opens,
// every 5 s while it is the top-most page in the foreground, and on its reload
// control (or F5); one read at a time. A failed read shows its text above the
// events of the last good read.
// moc cannot read <coroutine>, which the clock header brings in.
#ifndef Q_MOC_RUN
#include "platform/time/clock.h"
#endif
#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

#include "application/core/json_value.h"
#include "platform/async/page_scope.h"

class QLabel;
class QProgressBar;
class QToolButton;
class QVBoxLayout;

namespace korvelan {
class KeptRows;
class KorvelanApi;
class Lifecycle;
class Navigator;
class TextButton;
}  // namespace korvelan

namespace korvelan::places {

// One event as a row shows it.
bool zoneEventIsEntry(const Json& event);
QString zoneEventTitle(const Json& event);
// The plate, " · " and the local time as "dd/MM/yyyy HH:mm" (nothing after
// the separator when the time cannot be read).
QString zoneEventDetail(const Json& event);

// The paths of the four lists.
QString placeZoneEventsPath(const QString& pinId);
QString shiftZoneEventsPath(const QString& shiftId);
QString tripZoneEventsPath(const QString& tripId);
QString memberZoneEventsPath(const QString& memberId, const QString& dayKey);

struct ZoneEventsEnvironment {
    Lifecycle* lifecycle = nullptr;
    TimerSource* timers = nullptr;
};

class ZoneEventsPage : public QWidget {
    Q_OBJECT
public:
    static constexpr Duration kRefreshPeriod{5'000};

    // `title` is already in the UI language; `path` is read as given.
    ZoneEventsPage(KorvelanApi& api, QString path, QString title, bool allZonesNote, Navigator* navigator,
                   ZoneEventsEnvironment environment = {}, QWidget* parent = nullptr);
    ~ZoneEventsPage() override;

    // One read, skipped while one runs (a pull then ends at once).
    QCoro::Task<> load();

    const Json& events() const { return _events; }
    bool loading() const { return _loading; }
    bool busy() const { return _busy; }
    const std::optional<QString>& error() const { return _error; }
    // The texts shown, top to bottom, for tests: note, error, empty text and
    // one "title\ndetail" per row.
    QStringList shownTexts() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void render();
    QWidget* eventRow(const Json& event);
    void tick();

    KorvelanApi& _api;
    QString _path;
    QString _title;
    bool _allZonesNote;
    QPointer<Navigator> _navigator;
    Lifecycle* _lifecycle;
    std::unique_ptr<Timer> _timer;

    Json _events = Json::array();
    bool _loading = true;
    bool _busy = false;
    std::optional<QString> _error;

    QLabel* _titleLabel = nullptr;
    QToolButton* _refresh = nullptr;
    QLabel* _note = nullptr;
    QProgressBar* _progress = nullptr;
    QLabel* _errorLabel = nullptr;
    QLabel* _empty = nullptr;
    QWidget* _rows = nullptr;
    QVBoxLayout* _rowsLayout = nullptr;
    std::unique_ptr<KeptRows> _kept;
    PageScope _scope;
};

}  // namespace korvelan::places
