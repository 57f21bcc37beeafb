#pragma once
// ExtraOfferForm: the page on which traffic publishes an extra-work offer to
// the company's drivers, a day's work or a number of runs, optionally through
// a parking with the loaded trailer. Its checks run on publishing only, each
// at its own field, all at once; one publication runs at a time, and the page
// closes with the created offer.
#include <QCoroTask>
#include <QDate>
#include <QPointer>
#include <QTime>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "application/app/workdays/assigned_trips.h"
#include "application/core/json_value.h"
#include "platform/async/page_scope.h"
#include "platform/time/clock.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace korvelan {

class FieldError;
class FormLayout;
class KorvelanApi;
class Navigator;
class SavedBusinessField;
class StorageLocationPicker;
class TextButton;

// What the form holds; the texts as typed.
struct ExtraOfferDraft {
    QString workType = QStringLiteral("jornada");  // or "viajes"
    QDate serviceDate;
    std::optional<QTime> startTime;
    std::optional<QTime> endTime;
    std::optional<QDate> deliveryDate;
    std::optional<QTime> deliveryTime;
    bool throughParking = false;
    std::optional<QString> parkingPinId;
    std::optional<Json> originBusiness;
    std::optional<Json> destinationBusiness;
    QString title;
    QString runCount = QStringLiteral("2");
    QString origin;
    QString destination;
    QString parkingName;
    QString parkingAddress;
    QString price;
    QString description;
};

enum class ExtraOfferField { RunCount, Origin, Destination, ParkingName, Price };

struct ExtraOfferFieldError {
    ExtraOfferField field;
    QString text;
    bool operator==(const ExtraOfferFieldError&) const = default;
};

// The runs typed: a whole number from 1 to 20, else none.
std::optional<int> extraOfferRuns(const QString& typed);
// The price typed, in cents: from 0 to 100000 euros, else none.
std::optional<std::int64_t> extraOfferPriceCents(const QString& typed);
// Every failing field of the draft, in the form's order, translated.
std::vector<ExtraOfferFieldError> extraOfferFieldErrors(const ExtraOfferDraft& draft);
// The refusal of the days and hours as a whole, translated; none when they fit.
std::optional<QString> extraOfferTimeError(const ExtraOfferDraft& draft);
// The request of a draft whose checks pass, keys in the service's order.
Json extraOfferBody(const ExtraOfferDraft& draft);

// Asks for a time of day; none when cancelled.
using TimePicker = std::function<QCoro::Task<std::optional<QTime>>(QTime initial)>;

struct ExtraOfferEnvironment {
    DayPicker pickDay;              // the calendar when none
    TimePicker pickTime;            // the hour picker when none
    Clock* clock = nullptr;         // the system clock when none: "today"
    TimerSource* timers = nullptr;  // the company fields' searches
};

class ExtraOfferForm : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxTitle = 160;
    static constexpr int kMaxParkingName = 180;
    static constexpr int kMaxParkingAddress = 350;
    static constexpr int kMaxDescription = 3000;
    static QDate lastPickableDay() { return {2100, 1, 1}; }

    ExtraOfferForm(KorvelanApi& api, Navigator* navigator, ExtraOfferEnvironment environment = {},
                   QWidget* parent = nullptr);
    ~ExtraOfferForm() override;

    const ExtraOfferDraft& draft() const { return _draft; }
    bool saving() const { return _saving; }
    const std::optional<QString>& errorText() const { return _error; }
    // The created offer, once published.
    const std::optional<Json>& result() const { return _result; }
    const std::vector<Json>& parkings() const { return _parkings; }

    QCoro::Task<> save();
    QCoro::Task<> chooseServiceDate();
    QCoro::Task<> chooseStart();
    QCoro::Task<> chooseEnd();
    QCoro::Task<> chooseDeliveryDate();
    QCoro::Task<> chooseDeliveryTime();
    QCoro::Task<> loadParkings();
    void setWorkType(const QString& workType);
    void setThroughParking(bool on);
    // A saved parking chosen in the picker.
    void pickParking(const Json& choice);

    QLineEdit* titleInput() const { return _title; }
    QLineEdit* runCountInput() const { return _runCount; }
    SavedBusinessField* originField() const { return _origin; }
    SavedBusinessField* destinationField() const { return _destination; }
    QLineEdit* parkingNameInput() const { return _parkingName; }
    QLineEdit* parkingAddressInput() const { return _parkingAddress; }
    QLineEdit* priceInput() const { return _price; }
    QPlainTextEdit* descriptionInput() const { return _description; }
    QPushButton* serviceDateButton() const { return _serviceDateButton; }
    QPushButton* deliveryDateButton() const { return _deliveryDateButton; }
    QPushButton* deliveryTimeButton() const { return _deliveryTimeButton; }
    QPushButton* publishButton() const { return _publish; }
    QCheckBox* parkingSwitch() const { return _switch; }
    StorageLocationPicker* parkingPicker() const { return _picker; }
    QLabel* errorLabel() const { return _errorLabel; }
    FieldError* fieldError(ExtraOfferField field) const;
    FormLayout* form() const { return _form; }

signals:
    // The offer was created; the page closes next.
    void published(const korvelan::Json& offer);

private:
    void render();
    void showFieldErrors(const std::vector<ExtraOfferFieldError>& errors);
    QCoro::Task<std::optional<QDate>> askDay(QDate initial, QDate first);
    QCoro::Task<std::optional<QTime>> askTime(std::optional<QTime> current, QTime fallback);

    KorvelanApi& _api;
    QPointer<Navigator> _navigator;
    DayPicker _pickDay;
    TimePicker _pickTime;
    Clock& _clock;
    TimerSource& _timers;

    ExtraOfferDraft _draft;
    std::vector<Json> _parkings;
    bool _saving = false;
    std::optional<QString> _error;
    std::optional<Json> _result;

    FormLayout* _form = nullptr;
    QLabel* _heading = nullptr;
    QButtonGroup* _kinds = nullptr;
    QLineEdit* _title = nullptr;
    QPushButton* _serviceDateButton = nullptr;
    QPushButton* _startButton = nullptr;
    QPushButton* _endButton = nullptr;
    TextButton* _clearHours = nullptr;
    QWidget* _runCountBox = nullptr;
    QLineEdit* _runCount = nullptr;
    SavedBusinessField* _origin = nullptr;
    SavedBusinessField* _destination = nullptr;
    QPushButton* _deliveryDateButton = nullptr;
    QPushButton* _deliveryTimeButton = nullptr;
    TextButton* _clearDelivery = nullptr;
    QCheckBox* _switch = nullptr;
    QWidget* _parkingBox = nullptr;
    StorageLocationPicker* _picker = nullptr;
    QLineEdit* _parkingName = nullptr;
    QLineEdit* _parkingAddress = nullptr;
    QLineEdit* _price = nullptr;
    QPlainTextEdit* _description = nullptr;
    QLabel* _errorLabel = nullptr;
    QPushButton* _publish = nullptr;
    FieldError* _runCountError = nullptr;
    FieldError* _originError = nullptr;
    FieldError* _destinationError = nullptr;
    FieldError* _parkingNameError = nullptr;
    FieldError* _priceError = nullptr;
    PageScope _scope;  // last: it ends first
};

}  // namespace korvelan
