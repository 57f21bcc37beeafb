#pragma once
// DepositsPage, "Depósitos y parkings": the company's trailer inventory by
// parking. Without a parking key it is the directory, one card per parking
// with its counts and a search over every trailer; with one it is that
// parking's inventory in sections. Drivers see it read-only. It reads the
// inventory when it opens, every 10 s while it is on top and the program in
// the foreground, at once on a return to the foreground, and on "Actualizar".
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

#include "application/app/trailers/deposit_records.h"
#include "application/core/json_value.h"
#include "platform/async/page_scope.h"
#include "platform/ui/navigator.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace korvelan {

class KeptRows;
class KorvelanApi;
struct TripPlannerArgs;
namespace depots {
struct DepositGroup;
}
class Lifecycle;
class MapLayer;
class MemberPhotoSource;
class TextButton;

struct DepositsPageOptions {
    bool driverView = false;
    // Opens a trip and completes when its view closes.
    std::function<QCoro::Task<>(Json)> openTrip;
    std::optional<QString> parkingKey;
    std::optional<QString> title;
};

struct DepositsEnvironment {
    Lifecycle* lifecycle = nullptr;
    TimerSource* timers = nullptr;
    // Makes the base layer of the maps the page opens; none leaves them plain.
    std::function<MapLayer*()> baseMap;
    // Shows members' photos; none shows their initials.
    MemberPhotoSource* photos = nullptr;
};

class DepositsPage : public QWidget {
    Q_OBJECT
public:
    static constexpr Duration kRefreshPeriod = std::chrono::seconds(10);

    DepositsPage(KorvelanApi& api, Navigator* navigator, DepositsPageOptions options,
                 DepositsEnvironment environment = {}, QWidget* parent = nullptr);
    ~DepositsPage() override;

    // One read of the inventory; dropped while one runs.
    QCoro::Task<> load();
    // Shows an inventory read from the service, as a load does.
    void showReply(const Json& reply);
    QCoro::Task<> loadRights();

    const std::vector<Json>& rows() const { return _rows; }
    bool firstLoad() const { return _firstLoad; }
    bool busy() const { return _busy; }
    bool pinRights() const { return _pinRights; }
    const std::optional<QString>& error() const { return _error; }
    DepositSection section() const { return _section; }
    void setSection(DepositSection section);
    void setSearch(const QString& text);
    const DepositsPageOptions& options() const { return _options; }
    QString title() const;

    // The directory's parking card at `index` as a tap opens it.
    void openParking(int index);

    // The actions of traffic users on the page and its rows.
    QCoro::Task<> addTrailer(bool loaded);
    QCoro::Task<> addParking();
    QCoro::Task<> editInventory(Json row);
    QCoro::Task<> editDetails(Json row);
    QCoro::Task<> linkTrailer(Json row);
    QCoro::Task<> moveTrailer(Json row);
    QCoro::Task<> showTrip(Json row);
    QCoro::Task<> assign(Json row);
    QCoro::Task<> correct(Json row);
    // "Deshacer" of a withdrawn empty trailer, offered for kUndoTime.
    QCoro::Task<> undo();
    bool undoOffered() const { return _undoId.has_value(); }
    static constexpr Duration kUndoTime = std::chrono::seconds(8);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The trip planner with `args`; the page is read again once it closes.
    QCoro::Task<> planThenReload(TripPlannerArgs args);
    void render();
    void renderDirectory();
    void renderParking();
    QWidget* groupCard(const depots::DepositGroup& group);
    QWidget* loadedCard(const Json& row);
    QWidget* emptyCard(const Json& row);
    void tick();
    QWidget* rowButtons(const Json& row, bool loaded);
    void showUndo(const QString& id);
    void hideUndo();
    void placeUndo();

    KorvelanApi& _api;
    QPointer<Navigator> _navigator;
    DepositsPageOptions _options;
    DepositsEnvironment _environment;
    std::vector<Json> _rows;
    bool _firstLoad = true;
    bool _busy = false;
    bool _foreground = true;
    bool _pinRights = false;
    DepositSection _section = DepositSection::All;
    QString _search;
    std::optional<QString> _error;
    std::unique_ptr<Timer> _timer;
    int _observer = 0;
    std::optional<QString> _undoId;
    std::unique_ptr<Timer> _undoTimer;

    QLabel* _title = nullptr;
    QToolButton* _refresh = nullptr;
    QProgressBar* _progress = nullptr;
    QLabel* _errorLabel = nullptr;
    QWidget* _addButtons = nullptr;
    QPushButton* _addParking = nullptr;
    QWidget* _undo = nullptr;
    QWidget* _address = nullptr;
    QWidget* _chips = nullptr;
    QLabel* _assignedNote = nullptr;
    QLineEdit* _searchField = nullptr;
    QLabel* _heading = nullptr;
    QLabel* _headingLine = nullptr;
    QWidget* _list = nullptr;
    QVBoxLayout* _column = nullptr;
    std::unique_ptr<KeptRows> _kept;
    std::vector<QPushButton*> _chipButtons;
    std::optional<QString> _shownAddress;
    PageScope _scope;
};

}  // namespace korvelan
