#pragma once
// EmptyTrailerForm, "Añadir remolque" / "Editar datos": registers a trailer in
// the inventory of a parking or of a customer's dock, empty or loaded with
// its loading and unloading companies, or edits the data of one already
// there. Three refusals of the service are answered here: a trailer already
// registered elsewhere (a notice with the offer to move it there), a trailer
// coupled to a driver and a trailer registered empty while a loaded one is
// saved (each confirmed by the user and sent again).
#ifndef Q_MOC_RUN
#include "platform/time/clock.h"
#endif
#include <QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "application/core/json_value.h"
#include "platform/async/page_scope.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace korvelan {

class FormLayout;
class GradientButton;
class KorvelanApi;
class Navigator;
class SavedBusinessField;
class SavedPlateField;
class StorageLocationPicker;

struct InventoryTrailerArgs {
    // The inventory row to edit; none adds a trailer.
    std::optional<Json> entry;
    bool loaded = false;
    // Opened for a customer's dock.
    bool dock = false;
    std::optional<QString> parkingName;
    std::optional<QString> parkingAddress;
    // The parking's place id or key; a "dock:" prefix is dropped.
    std::optional<QString> placeId;
};

// One side of a loaded trailer: where it is loaded or unloaded.
struct InventorySide {
    // The chosen saved business; only the user's own edits forget it.
    std::optional<QString> companyId;
    QString name;
    QString address;
    QString taxId;
    std::optional<QDateTime> appointment;  // local time
};

// What the form holds when it saves.
struct InventoryTrailerValues {
    bool loaded = false;
    bool dockRequired = false;
    // Adding, or the edited trailer is not coupled to a driver.
    bool dockShown = true;
    std::optional<QString> placeId;
    QString plate;
    QString title;
    QString description;
    QString dock;
    QString parkingName;
    QString parkingAddress;
    InventorySide loading;
    InventorySide unloading;
};

// The first check that fails, in the UI language; none when all pass.
std::optional<QString> inventoryTrailerCheck(const InventoryTrailerValues& values);
// The save's body, keys in the order the service reads them.
Json inventoryTrailerBody(const InventoryTrailerValues& values);

struct InventoryRequest {
    QString method;
    QString path;
    Json body;
};
// Where `body` goes: by the loaded flag and the entry edited, if any.
InventoryRequest inventoryTrailerRequest(bool loaded, const std::optional<Json>& entry, Json body);

// The first line of a stock position: where the trailer stands already.
QString registeredPosition(const Json& position, const QString& plate);
// The stock position notice's lines, without its button.
QStringList stockPositionLines(const Json& position, const QString& plate);

class EmptyTrailerForm : public QWidget {
    Q_OBJECT
public:
    enum class Side { Loading, Unloading };
    static constexpr int kTitleLimit = 180;
    static constexpr int kDockLimit = 80;
    static constexpr int kScrollMs = 200;

    // `onSaved` runs just before the form closes after a save or a move;
    // going back calls nothing.
    EmptyTrailerForm(KorvelanApi& api, Navigator* navigator, InventoryTrailerArgs args, std::function<void()> onSaved,
                     Clock& clock = systemClock(), QWidget* parent = nullptr);

    QCoro::Task<> load();
    QCoro::Task<> save();
    QCoro::Task<> moveExistingStock();
    QCoro::Task<> chooseAppointment(Side side);

    InventoryTrailerValues values() const;
    std::optional<QString> choiceId() const;
    void chooseLocation(const Json& choice);
    void showStockPosition(const Json& detail);
    // The "Vacío" and "Cargado" chips of an edited empty trailer.
    void setLoaded(bool loaded);
    void setAppointment(Side side, std::optional<QDateTime> local);

    bool editing() const { return _args.entry.has_value(); }
    bool loaded() const { return _loaded; }
    bool dockRequired() const { return _dockRequired; }
    bool loading() const { return _loading; }
    bool saving() const { return _saving; }
    bool moveOffered() const { return _moveOffer; }
    const std::optional<QString>& placeId() const { return _placeId; }
    const std::optional<QString>& error() const { return _error; }
    const std::optional<Json>& stockPosition() const { return _stockPosition; }
    const std::vector<Json>& destinations() const { return _destinations; }
    const InventorySide& side(Side which) const { return which == Side::Loading ? _loadingSide : _unloadingSide; }

    // The inputs, for the user and for tests.
    QLineEdit* plateInput() const;
    QLineEdit* titleField() const { return _title; }
    QPlainTextEdit* descriptionField() const { return _description; }
    QLineEdit* dockField() const { return _dock; }
    QLineEdit* parkingNameField() const { return _parkingName; }
    QLineEdit* parkingAddressField() const { return _parkingAddress; }
    SavedBusinessField* businessField(Side which) const;
    QLineEdit* addressField(Side which) const;
    QLineEdit* taxIdField(Side which) const;
    QWidget* stockNotice() const { return _notice; }

private:
    struct SideWidgets {
        QWidget* box = nullptr;
        QLabel* heading = nullptr;
        SavedBusinessField* business = nullptr;
        QLabel* addressCaption = nullptr;
        QLineEdit* address = nullptr;
        QLabel* taxCaption = nullptr;
        QLineEdit* taxId = nullptr;
        QPushButton* appointment = nullptr;
        QToolButton* clear = nullptr;
    };

    SideWidgets buildSide(Side which);
    InventorySide& sideState(Side which) { return which == Side::Loading ? _loadingSide : _unloadingSide; }
    const SideWidgets& sideWidgets(Side which) const { return which == Side::Loading ? _loadingRow : _unloadingRow; }
    void refresh();
    void renderNotice();
    void scrollToNotice();
    QCoro::Task<bool> saveInventory(Json body);
    QCoro::Task<bool> confirmCoupled(Json detail);
    QCoro::Task<bool> confirmEmpty(Json detail);
    void finish();

    KorvelanApi& _api;
    QPointer<Navigator> _navigator;
    InventoryTrailerArgs _args;
    std::function<void()> _onSaved;
    Clock& _clock;

    bool _loaded = false;
    bool _dockRequired = false;
    bool _loading = true;
    bool _saving = false;
    bool _moveOffer = false;
    std::optional<QString> _placeId;
    std::optional<QString> _error;
    std::optional<Json> _stockPosition;
    std::vector<Json> _destinations;
    InventorySide _loadingSide;
    InventorySide _unloadingSide;

    QLabel* _pageTitle = nullptr;
    QLabel* _heading = nullptr;
    SavedPlateField* _plateField = nullptr;
    QLineEdit* _plateReadOnly = nullptr;
    QLabel* _plateCaption = nullptr;
    QLabel* _titleCaption = nullptr;
    QLineEdit* _title = nullptr;
    QLabel* _descriptionCaption = nullptr;
    QPlainTextEdit* _description = nullptr;
    QWidget* _loadBox = nullptr;
    QWidget* _chips = nullptr;
    QPushButton* _emptyChip = nullptr;
    QPushButton* _loadedChip = nullptr;
    SideWidgets _loadingRow;
    SideWidgets _unloadingRow;
    StorageLocationPicker* _picker = nullptr;
    QWidget* _dockRow = nullptr;
    QLabel* _dockCaption = nullptr;
    QLineEdit* _dock = nullptr;
    QLabel* _parkingNameCaption = nullptr;
    QLineEdit* _parkingName = nullptr;
    QLabel* _parkingAddressCaption = nullptr;
    QLineEdit* _parkingAddress = nullptr;
    QWidget* _notice = nullptr;
    QVBoxLayout* _noticeLines = nullptr;
    QPushButton* _moveHere = nullptr;
    QPushButton* _moveOfferButton = nullptr;
    QLabel* _errorLabel = nullptr;
    GradientButton* _button = nullptr;
    FormLayout* _scroll = nullptr;
    PageScope _scope;
};

// Pushes the form and resumes once it has gone: true after a save or a move.
QCoro::Task<bool> openInventoryTrailerForm(Navigator& navigator, KorvelanApi& api, InventoryTrailerArgs args,
                                           Clock& clock = systemClock());

}  // namespace korvelan
