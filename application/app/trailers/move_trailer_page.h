#pragma once
// MoveTrailerPage, "Mover remolque": traffic corrects where the trailer of an
// open incident stands. The user picks the saved parking or client dock where
// it is now, gives a reason, may declare when it was left there and confirms
// that it is unhitched there; the move is recorded on the incident in one
// request. It changes neither the recorded GPS positions nor the unloading.
#ifndef Q_MOC_RUN
#include "platform/time/clock.h"
#endif
#include <QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "application/core/json_value.h"
#include "platform/async/page_scope.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace korvelan {

class GradientButton;
class KorvelanApi;
class Navigator;
class StorageLocationPicker;

struct MoveTrailerArgs {
    QString incidentId;
    // The destination and dock already chosen by the opener, if any.
    std::optional<QString> initialChoiceId;
    QString initialDock;
};

class MoveTrailerPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDockLimit = 80;
    static constexpr int kReasonLimit = 2000;

    // `onMoved` gets the service's reply just before the page closes after a
    // move; going back calls nothing. `clock` says what today is.
    MoveTrailerPage(KorvelanApi& api, Navigator* navigator, MoveTrailerArgs args,
                    std::function<void(const Json&)> onMoved, Clock& clock = systemClock(), QWidget* parent = nullptr);

    QCoro::Task<> load();
    QCoro::Task<> save();
    QCoro::Task<> chooseTime();

    // The choice under the chosen id; none when no choice has it.
    std::optional<Json> destination() const;
    // The move's body as it would be sent now.
    Json moveBody() const;
    QString timeLabel() const;
    void choose(const Json& choice);
    void setDeclaredTime(std::optional<QDateTime> local);

    const std::optional<Json>& options() const { return _options; }
    const std::optional<QString>& chosenId() const { return _chosenId; }
    const std::optional<QString>& error() const { return _error; }
    bool loading() const { return _loading; }
    bool busy() const { return _busy; }
    QLineEdit* dockField() const { return _dock; }
    QPlainTextEdit* reasonField() const { return _reason; }
    QCheckBox* parkedBox() const { return _parked; }
    StorageLocationPicker* picker() const { return _picker; }

private:
    void refresh();
    std::vector<Json> choices() const;

    KorvelanApi& _api;
    QPointer<Navigator> _navigator;
    MoveTrailerArgs _args;
    std::function<void(const Json&)> _onMoved;
    Clock& _clock;
    std::optional<Json> _options;
    std::optional<QString> _chosenId;
    std::optional<QString> _error;
    std::optional<QDateTime> _declared;
    bool _loading = true;
    bool _busy = false;

    QLabel* _title = nullptr;
    QProgressBar* _progress = nullptr;
    QWidget* _form = nullptr;
    QLabel* _plate = nullptr;
    QLabel* _rightsNote = nullptr;
    QLabel* _gpsNote = nullptr;
    StorageLocationPicker* _picker = nullptr;
    QWidget* _dockRow = nullptr;
    QLabel* _dockCaption = nullptr;
    QLineEdit* _dock = nullptr;
    QLabel* _reasonCaption = nullptr;
    QPlainTextEdit* _reason = nullptr;
    QPushButton* _time = nullptr;
    QLabel* _timeNote = nullptr;
    QCheckBox* _parked = nullptr;
    QLabel* _parkedText = nullptr;
    QLabel* _errorLabel = nullptr;
    QPushButton* _retry = nullptr;
    GradientButton* _button = nullptr;
    PageScope _scope;
};

// Pushes the page and resumes once it has gone: the move's reply, or none
// when the user went back.
QCoro::Task<std::optional<Json>> openMoveTrailer(Navigator& navigator, KorvelanApi& api, MoveTrailerArgs args);

}  // namespace korvelan
