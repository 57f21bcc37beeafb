#pragma once
// DepositStartPage: where the driver of a trip under way starts the
// temporary deposit of the loaded trailer: where it goes (a saved parking or
// one typed by name and address), why, and that the goods stay loaded. The
// page closes with the deposit the service returns, or with nothing when
// the driver goes back.
#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "application/core/json_value.h"
#include "platform/async/page_scope.h"
#include "platform/ui/navigator.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace korvelan {

class GradientButton;
class KorvelanApi;
class StorageLocationPicker;
class TextButton;

class DepositStartPage : public QWidget {
    Q_OBJECT
public:
    // `onStarted` gets the new deposit just before the page closes.
    DepositStartPage(KorvelanApi& api, Json trip, std::function<void(const Json&)> onStarted,
                     QWidget* parent = nullptr);

    void setNavigator(Navigator* navigator) { _navigator = navigator; }

    // Reads the saved places; started when the page opens.
    QCoro::Task<> defaults();
    // Checks the form and sends the start.
    QCoro::Task<> save();

    const std::optional<QString>& error() const { return _error; }
    bool saving() const { return _saving; }
    const std::optional<QString>& chosenPlaceId() const { return _placeId; }
    bool placesLoaded() const { return _placesLoaded; }
    StorageLocationPicker* picker() const { return _picker; }
    QLineEdit* nameField() const { return _name; }
    QPlainTextEdit* addressField() const { return _address; }
    QPlainTextEdit* reasonField() const { return _reason; }
    QCheckBox* loadedBox() const { return _loaded; }

    // What choosing a saved parking does.
    void choose(const Json& choice);

private:
    void refresh();
    // A hand edit of the name or the address: no saved parking any more.
    void forgetPlace();
    void close();

    KorvelanApi& _api;
    QPointer<Navigator> _navigator;
    Json _trip;
    std::function<void(const Json&)> _onStarted;
    QString _plate;
    std::optional<QString> _placeId;
    Json _places = Json::array();
    bool _placesLoaded = false;
    bool _saving = false;
    std::optional<QString> _error;

    QLabel* _title = nullptr;
    QLabel* _reference = nullptr;
    QLabel* _subtitle = nullptr;
    QLineEdit* _plateField = nullptr;
    StorageLocationPicker* _picker = nullptr;
    QLineEdit* _name = nullptr;
    QPlainTextEdit* _address = nullptr;
    bool _filling = false;
    QPlainTextEdit* _reason = nullptr;
    QCheckBox* _loaded = nullptr;
    QLabel* _errorLabel = nullptr;
    GradientButton* _button = nullptr;
    TextButton* _back = nullptr;
    PageScope _scope;
};

}  // namespace korvelan
