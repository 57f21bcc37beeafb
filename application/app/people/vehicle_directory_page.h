#pragma once
// VehicleDirectoryPage: the company's trucks of the fleet catalogue for
// traffic. Trucks are searched by plate or driver, added, renamed, given or
// relieved of a driver, declared broken down or working, and taken off the
// list. Every change names the version last read, so a change made on a
// stale version is refused by the service; a truck the catalogue knows only
// by its plate is registered first. A tap on a truck closes the page and
// hands the truck to the opener. Reloads every 5 s while on top and in the
// foreground.
#include <QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/core/json_value.h"
#include "platform/async/page_scope.h"
#include "platform/time/clock.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace korvelan {

class KeptRows;
class PolledListHead;
class KorvelanApi;
class Lifecycle;
class Navigator;
class PeopleDialog;

// The plate key by which plates compare: the text in upper case with all
// but A-Z and 0-9 removed (accented letters are dropped, not folded); a
// missing value reads as the text null.
QString vehicleKey(const Json& value);
// Whether a catalogue entry is listed for the search text as typed.
bool vehicleMatches(const Json& entry, const QString& search);
// An ISO time as local "dd/MM/yyyy HH:mm", or empty.
QString vehicleStamp(const Json& value);

struct TruckVersion {
    QString id;
    Json version;
};

struct VehicleDirectoryInputs {
    KorvelanApi* api = nullptr;
    QPointer<Navigator> navigator;
    // The tapped truck, just before the page closes.
    std::function<void(const Json&)> onChosen;
    Lifecycle* lifecycle = nullptr;
    TimerSource* timers = nullptr;
};

class VehicleDirectoryPage : public QWidget {
    Q_OBJECT
public:
    static constexpr Duration kPollPeriod = std::chrono::seconds(5);
    static constexpr int kPlateLimit = 20;

    explicit VehicleDirectoryPage(VehicleDirectoryInputs inputs, QWidget* parent = nullptr);
    ~VehicleDirectoryPage() override;

    QCoro::Task<> load();
    // Shows a catalogue read from the service, as a load does.
    void showEntries(const Json& reply);
    QCoro::Task<> addTruck();
    QCoro::Task<> editTruck(Json entry);
    QCoro::Task<> remove(Json entry, bool unassign);
    QCoro::Task<> assignTruck(Json entry);
    QCoro::Task<> settings(Json entry);
    // The truck's record id and version; registers a truck without one.
    QCoro::Task<TruckVersion> registered(Json entry);
    void choose(const Json& entry);
    void setSearch(const QString& text);

    const std::vector<Json>& entries() const { return _entries; }
    std::vector<int> shownRows() const;
    bool loaded() const { return _loaded; }
    bool busy() const { return _busy; }
    int loadCount() const { return _loadCount; }
    const std::optional<QString>& errorText() const { return _error; }

    QPushButton* addButton() const { return _add; }
    QLineEdit* searchField() const { return _search; }
    QWidget* cardOf(int index) const;
    // The menu of a card as it would open now.
    QMenu* menuFor(int index);
    // The dialog or sheet open over the page, if any.
    QDialog* dialog() const { return _dialog; }

private:
    void retranslate();
    void render();
    void rebuildList();
    QWidget* card(int index);
    void setBusy(bool busy);
    int indexOf(const QString& key) const;
    QCoro::Task<> truckDialog(std::optional<Json> entry);
    QCoro::Task<> saveTruck(QPointer<PeopleDialog> dialog, std::optional<Json> entry, QString plate);
    QCoro::Task<bool> confirm(QString title, QString text, QString yes, QString objectName);
    QCoro::Task<std::optional<Json>> chooseDriver(Json entry, std::vector<Json> members);
    // Runs one change with the busy flag, then reloads.
    QCoro::Task<> change(Json entry, QString action, Json body);

    VehicleDirectoryInputs _in;
    std::vector<Json> _entries;
    QString _searchText;
    bool _inFlight = false;
    bool _loaded = false;
    bool _busy = false;
    int _loadCount = 0;
    std::optional<QString> _error;

    QLabel* _title = nullptr;
    QPushButton* _add = nullptr;
    QLineEdit* _search = nullptr;
    QProgressBar* _progress = nullptr;
    QLabel* _errorLabel = nullptr;
    QLabel* _empty = nullptr;
    QWidget* _listBox = nullptr;
    QVBoxLayout* _list = nullptr;
    QPointer<QDialog> _dialog;
    QPointer<QMenu> _menu;
    bool _menusEnabled = true;
    std::unique_ptr<KeptRows> _kept;
    std::unique_ptr<PolledListHead> _head;
    PageScope _scope;  // last: it ends first
};

}  // namespace korvelan
