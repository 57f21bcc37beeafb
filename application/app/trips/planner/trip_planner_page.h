#pragma once
// TripPlannerPage: the form through which traffic plans a trip, changes the
// plan of an assigned one (also while it runs), dispatches a loaded trailer
// waiting at a dock, publishes a trip to the self-employed carriers, or
// confirms a trip read from a load order. It draws TripPlannerController and
// closes with the service's reply of a successful save.
#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "application/app/trips/planner/trip_planner_controller.h"
#include "platform/async/page_scope.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace korvelan {

class AddressField;
class FieldError;
class FieldNote;
class FormLayout;
class GradientButton;
class Navigator;
class SavedBusinessField;
class StopCard;
class TextButton;

class TripPlannerPage : public QWidget {
    Q_OBJECT
public:
    // `timers` schedules the address and company searches.
    TripPlannerPage(KorvelanApi& api, TripPlannerArgs args, Clock& clock = systemClock(),
                    TimerSource& timers = systemTimers(), QWidget* parent = nullptr);
    ~TripPlannerPage() override;

    TripPlannerController& controller() { return *_controller; }
    // The reply of the save that closed the page.
    const std::optional<Json>& result() const { return _result; }
    QLineEdit* weightInput() const { return _weight; }
    GradientButton* mainButton() const { return _main; }
    // Leaves the page without saving, as Escape does.
    TextButton* backButton() const { return _back; }
    StopCard* cardOf(const StopDraft* draft) const;
    QScrollArea* scrollArea() const;
    // Where the saved-business list opens over the form; without one the
    // company fields offer no list.
    void setNavigator(Navigator* navigator);

    // The stop picker's bounds: a loaded date outside them is kept as it is.
    static QDate firstPickableDay() { return QDate(2024, 1, 1); }
    static QDate lastPickableDay() { return QDate(2036, 1, 1); }

signals:
    // A save succeeded (the reply) or the user left (nothing).
    void closed(const std::optional<korvelan::Json>& reply);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend class StopCard;
    QWidget* buildTripCard();
    QWidget* buildAutonomousCard();
    void refresh();
    void syncReferences();
    void syncDrivers();
    void syncStops();
    void refreshErrors();
    void revealErrors();
    QCoro::Task<> chooseAppointment(StopDraftPtr draft);
    QCoro::Task<> choosePublication();
    QCoro::Task<bool> askRemoval(QString label);

    KorvelanApi& _api;
    Clock& _clock;
    TimerSource& _timers;
    TripPlannerController* _controller;
    std::optional<Json> _result;

    TextButton* _back;
    QLabel* _title;
    FormLayout* _form;
    QLabel* _notice;
    QLineEdit* _reference;
    QWidget* _references;
    QVBoxLayout* _referencesLayout;
    QPushButton* _addReference;
    QLineEdit* _plate;
    QWidget* _weightBox;
    QLineEdit* _weight;
    FieldNote* _weightError;
    FieldError* _weightMark = nullptr;
    FieldError* _referenceMark = nullptr;
    std::vector<FieldError*> _extraReferenceMarks;
    FieldError* _driverMark = nullptr;
    FieldError* _loadedMark = nullptr;
    FieldError* _priceMark = nullptr;
    FieldError* _distanceMark = nullptr;
    FieldError* _publicationMark = nullptr;
    std::optional<QString> _shownError;
    QProgressBar* _driversLoading;
    QComboBox* _drivers;
    QLabel* _driverHint;
    QWidget* _stopsBox;
    QVBoxLayout* _stopsLayout;
    std::map<const StopDraft*, QPointer<StopCard>> _cards;
    quint64 _stopCardsMade = 0;
    QPushButton* _addStop;
    QCheckBox* _loaded;
    QWidget* _autonomousCard = nullptr;
    QLineEdit* _price = nullptr;
    QLineEdit* _distance = nullptr;
    QPushButton* _calculate = nullptr;
    QLabel* _estimateNote = nullptr;
    QLabel* _perKm = nullptr;
    QCheckBox* _schedule = nullptr;
    QPushButton* _publication = nullptr;
    QLabel* _error;
    QPushButton* _retry;
    GradientButton* _main;
    QPointer<Navigator> _navigator;
    int _shownDriverState = -1;
    QString _shownDriverLanguage;
    PageScope _scope;
};

// One stop of the form, bound to its own draft.
class StopCard : public QWidget {
    Q_OBJECT
public:
    StopCard(TripPlannerPage& page, StopDraftPtr draft);
    const StopDraftPtr& draft() const { return _draft; }
    void refresh();
    // Lets the company field open the saved-business list.
    void offerSavedList();
    QPushButton* removeButton() const { return _remove; }
    QPushButton* appointmentButton() const { return _appointment; }
    AddressField* addressField() const { return _address; }
    SavedBusinessField* businessField() const { return _business; }
    QComboBox* kindChoice() const { return _kind; }
    // Marks this stop's inputs with the errors that concern it.
    void showErrors(const std::vector<PlannerFieldError>& errors, int position);
    QList<FieldError*> marks() const;

private:
    QLineEdit* textField(const char* label, QString StopDraft::*field, int maxLength = 0);

    TripPlannerPage& _page;
    StopDraftPtr _draft;
    QLabel* _heading;
    QPushButton* _remove;
    QComboBox* _kind;
    SavedBusinessField* _business;
    QLineEdit* _taxId;
    AddressField* _address;
    QPushButton* _appointment;
    QLineEdit* _phone;
    QVBoxLayout* _layout;
    FieldError* _kindMark = nullptr;
    FieldError* _businessMark = nullptr;
    FieldError* _addressMark = nullptr;
    FieldError* _appointmentMark = nullptr;
};

// Pushes the planner in the mode that `args` give and resumes with the
// reply of its save, or nothing when the user left it.
QCoro::Task<std::optional<Json>> openTripPlanner(Navigator& navigator, KorvelanApi& api, TripPlannerArgs args);

}  // namespace korvelan
