#pragma once
// WarehousePinDialog: a company place created or edited in a modal dialog:
// its kind, name, other names, address and position, description, photo, zone
// and automation stage. Three modes, fixed when it opens: full (zone
// automation), a plain new place, and an existing place's name and
// description only. Each mode sends only its own keys.
#ifndef Q_MOC_RUN
#include "platform/time/clock.h"
#endif
#include <QByteArray>
#include <QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "application/app/place_pages/zone_geometry.h"
#include "application/core/json_value.h"
#include "platform/async/page_scope.h"
#include "platform/mapview/geo.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace korvelan {
class AddressField;
class KorvelanApi;
class MapLayer;
class Navigator;
}  // namespace korvelan

namespace korvelan::places {

struct WarehousePinDialogOptions {
    // Full editing: kind, other names, photo, zone and stage.
    bool zoneAutomation = false;
    // Told of every successful save, also after the dialog has closed.
    std::function<void(const Json& saved)> onSaved;
    QString initialAddress;
    // The kind of a new place; an existing place keeps its own.
    std::string kind = "warehouse";
    LatLng position;
    // The place to edit; none for a new one.
    std::optional<Json> pin;
    // Makes the base layer of the maps the dialog opens.
    std::function<MapLayer*()> baseMap;
    // Opens the facility areas of the place and resumes when they are left.
    std::function<QCoro::Task<>(Json pin)> openFacilityAreas;
    TimerSource* timers = nullptr;
};

class WarehousePinDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr qint64 kPhotoLimit = 10'485'760;
    static constexpr int kMinNameLength = 2;
    static constexpr int kLeastWidth = 420;

    WarehousePinDialog(KorvelanApi& api, Navigator* navigator, WarehousePinDialogOptions options,
                       QWidget* parent = nullptr);
    ~WarehousePinDialog() override;

    // An existing place edited without zone automation: name and description.
    bool detailsOnly() const { return _pin.has_value() && !_zoneAutomation; }
    bool zoneAutomation() const { return _zoneAutomation; }

    QCoro::Task<> loadFacilities();
    QCoro::Task<> loadPhoto();
    QCoro::Task<> pickPhoto();
    QCoro::Task<> save();
    // The zone button: the facility areas of an existing warehouse, else the
    // zone editor.
    QCoro::Task<> editZone();
    // "Cambiar posición del pin".
    QCoro::Task<> choosePosition();
    // "Quitar foto" and "Quitar zona".
    void removePhoto();
    void removeZone();
    void chooseKind(const std::string& kind);
    // "simple" (none) or a stage of the list.
    void chooseStage(const QString& stage);
    void chooseFacility(const QString& id);

    // The dialog's state, for the opener and tests.
    const std::optional<std::string>& placeId() const { return _placeId; }
    const std::string& kind() const { return _kind; }
    const std::optional<QString>& stage() const { return _stage; }
    const std::optional<QString>& facilityId() const { return _facilityId; }
    const Json& facilityChoices() const { return _facilities; }
    const ZonePoints& zone() const { return _zone; }
    LatLng position() const { return _position; }
    std::optional<LatLng> savedPosition() const { return _savedPosition; }
    const std::optional<QByteArray>& photo() const { return _photo; }
    const QString& photoName() const { return _photoName; }
    const QString& photoType() const { return _photoType; }
    bool photoChanged() const { return _photoChanged; }
    bool busy() const { return _busy; }
    bool saved() const { return _saved; }
    const std::optional<QString>& errorText() const { return _errorText; }
    // How the dialog closed: the position after a save, else none.
    std::optional<LatLng> result() const { return _result; }

    QLineEdit* nameInput() const { return _name; }
    QPlainTextEdit* aliasInput() const { return _aliases; }
    AddressField* addressField() const { return _address; }
    QPlainTextEdit* notesInput() const { return _notes; }
    QComboBox* kindChoice() const { return _kindChoice; }
    QComboBox* stageChoice() const { return _stageChoice; }
    QComboBox* facilityChoice() const { return _facilityChoice; }
    QPushButton* zoneButton() const { return _zoneButton; }
    QPushButton* photoButton() const { return _photoButton; }
    QPushButton* saveButton() const { return _saveButton; }
    QPushButton* cancelButton() const { return _cancelButton; }

    // The body a save sends now, keys in order, for this mode.
    Json body() const;
    // "GPS: lat, lng" with six decimals, in the UI language.
    static QString gpsAddress(LatLng position);

signals:
    void closedWith(std::optional<korvelan::LatLng> position);

protected:
    void done(int result) override;

private:
    void build();
    void redraw();
    void setError(std::optional<QString> text);
    // Scrolls the form to its error, when there is one.
    void revealError();
    void closeWith(std::optional<LatLng> position);
    // The pages the dialog opens lie in the window beneath it: while one is
    // shown the dialog steps aside, as it would cover the page and block its
    // window, and comes back with its state once the page has gone.
    // The dialog as wide as its widest row, never below kLeastWidth.
    void fitWidth();
    void stepAside();
    void comeBack();

    KorvelanApi& _api;
    QPointer<Navigator> _navigator;
    bool _zoneAutomation;
    std::function<void(const Json&)> _onSaved;
    std::optional<Json> _pin;
    std::function<MapLayer*()> _baseMap;
    std::function<QCoro::Task<>(Json)> _openFacilityAreas;
    TimerSource& _timers;

    std::optional<std::string> _placeId;
    std::string _kind;
    std::optional<QString> _stage;
    std::optional<QString> _facilityId;
    Json _facilities = Json::array();
    ZonePoints _zone;
    LatLng _position;
    std::optional<LatLng> _savedPosition;
    std::optional<QByteArray> _photo;
    QString _photoName = QStringLiteral("foto.jpg");
    QString _photoType = QStringLiteral("image/jpeg");
    bool _busy = false;
    bool _saved = false;
    bool _photoChanged = false;
    std::optional<QString> _errorText;
    Json _lastSaved = Json::object();
    std::optional<LatLng> _result;
    bool _closing = false;
    bool _redrawing = false;
    int _asideDepth = 0;

    QLabel* _title = nullptr;
    QComboBox* _kindChoice = nullptr;
    QLabel* _nameLabel = nullptr;
    QLineEdit* _name = nullptr;
    QPlainTextEdit* _aliases = nullptr;
    AddressField* _address = nullptr;
    QPlainTextEdit* _notes = nullptr;
    QPushButton* _positionButton = nullptr;
    QLabel* _photoPreview = nullptr;
    QPushButton* _photoButton = nullptr;
    QToolButton* _photoRemove = nullptr;
    QWidget* _zoneSection = nullptr;
    QPushButton* _zoneButton = nullptr;
    QLabel* _stageLabel = nullptr;
    QComboBox* _stageChoice = nullptr;
    QLabel* _facilityLabel = nullptr;
    QComboBox* _facilityChoice = nullptr;
    QLabel* _stageNote = nullptr;
    QWidget* _zoneLine = nullptr;
    QLabel* _zoneCount = nullptr;
    QLabel* _error = nullptr;
    QScrollArea* _scroll = nullptr;
    QProgressBar* _progress = nullptr;
    QPushButton* _cancelButton = nullptr;
    QPushButton* _saveButton = nullptr;
    PageScope _scope;
};

// Opens the dialog over the navigator's top route and resumes when it has
// closed: with the place's position after a save, else none.
QCoro::Task<std::optional<LatLng>> openWarehousePinDialog(KorvelanApi& api, Navigator* navigator,
                                                          WarehousePinDialogOptions options, QWidget* parent);

}  // namespace korvelan::places
