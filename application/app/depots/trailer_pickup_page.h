#pragma once
// TrailerPickupPage ("Llevar remolque"): the trailers the driver may see at
// the parking where GPS places them, loaded or empty, searched by plate. A
// tap asks for confirmation (and, for a trailer that can start an automatic
// trip, whether it is loaded for it) and takes the trailer; the page then
// closes. It reloads every 15 s while it is the top route, and never during
// a take, so a reply cannot replace the list the driver is answering about.
// moc cannot read <coroutine>, which the clock header brings in.
#ifndef Q_MOC_RUN
#include "platform/time/clock.h"
#endif
#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "application/core/json_value.h"
#include "platform/async/page_scope.h"

class QButtonGroup;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace korvelan {

class KorvelanApi;
class Navigator;
class Timer;

struct TrailerPickupEnvironment {
    TimerSource* timers = nullptr;  // systemTimers() when none
};

class TrailerPickupPage : public QWidget {
    Q_OBJECT
public:
    static constexpr Duration kReloadPeriod = std::chrono::seconds(15);

    // `onTaken` runs once a take succeeded, just before the page closes.
    TrailerPickupPage(KorvelanApi& api, QPointer<Navigator> navigator, TrailerPickupEnvironment environment = {},
                      std::function<void()> onTaken = {}, QWidget* parent = nullptr);
    ~TrailerPickupPage() override;

    QCoro::Task<> load(bool preserveError = false);
    QCoro::Task<> take(Json item);
    void setKind(const QString& kind);
    void setQuery(const QString& query);

    const std::optional<Json>& record() const { return _record; }
    std::vector<Json> shownItems() const;
    const QString& kind() const { return _kind; }
    const std::optional<QString>& error() const { return _error; }
    bool loading() const { return _loading; }
    bool taking() const { return _taking; }
    bool asking() const { return _asking; }
    // Whether a tap on the item's card takes it.
    bool canTap(const Json& item) const;
    int loads() const { return _loads; }

    QLabel* parkingLabel() const { return _parking; }
    QLabel* errorLine() const { return _errorLine; }
    QLineEdit* searchField() const { return _search; }
    QProgressBar* progressBar() const { return _progress; }
    QToolButton* mapButton() const { return _mapButton; }
    QToolButton* refreshButton() const { return _refresh; }
    QPushButton* kindButton(const QString& kind) const;
    // The cards shown, in order; the empty note is not one of them.
    std::vector<QWidget*> cards() const;
    QWidget* emptyNote() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QCoro::Task<std::optional<bool>> askRoute(const Json& item);
    void openRoadsideMap();
    void render();
    void renderList();
    QWidget* card(const Json& item);

    KorvelanApi& _api;
    QPointer<Navigator> _navigator;
    std::function<void()> _onTaken;
    std::optional<Json> _record;
    QString _kind = QStringLiteral("loaded");
    QString _query;
    std::optional<QString> _error;
    bool _loading = false;
    bool _taking = false;
    bool _asking = false;
    bool _closed = false;
    int _loads = 0;

    QLabel* _title = nullptr;
    QToolButton* _mapButton = nullptr;
    QToolButton* _refresh = nullptr;
    QLabel* _parking = nullptr;
    QPushButton* _loaded = nullptr;
    QPushButton* _empty = nullptr;
    QLineEdit* _search = nullptr;
    QLabel* _errorLine = nullptr;
    QProgressBar* _progress = nullptr;
    QScrollArea* _list = nullptr;
    std::unique_ptr<Timer> _timer;
    PageScope _scope;
};

}  // namespace korvelan
