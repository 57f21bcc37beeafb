#pragma once
// ProfileSettingsPage: one member's profile settings. The own page (from the
// own menu) also changes the password and leads to the user guide, account
// security and account deletion; a superior's page (from a member's profile)
// also sets the member's rights, a driver's access state, and resets the
// member's password with the superior's own password as proof. A save hands
// the updated member to the opener and closes the page.
#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "application/core/json_value.h"
#include "platform/async/page_scope.h"

class QCheckBox;
class QComboBox;
class QDialog;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace korvelan {

class GradientButton;
class KorvelanApi;
class Navigator;
class SavedPlateField;
class SoftCard;
class TimerSource;

struct ProfileSettingsInputs {
    KorvelanApi* api = nullptr;
    Json member = Json::object();
    bool own = false;
    // A working day is running: the truck and the password stay as they are.
    bool shiftActive = false;
    // After an own password change, once the page has closed.
    std::function<QCoro::Task<>()> onPasswordChanged;
    // The updated member of a save, just before the page closes.
    std::function<void(const Json&)> onSaved;
    Navigator* navigator = nullptr;
    // The own page's account deletion names the account by these.
    QString companyCode;
    QString username;
    TimerSource* timers = nullptr;
};

// What the form holds when "Guardar cambios" is pressed.
struct ProfileFormValues {
    QString name;
    QString phone;
    QString plate;
    QString identityNumber;
    bool extras = false;
    bool assignments = false;
    QString state;
};

// 5 to 24 ASCII letters, digits or "-", after trimming.
bool validIdentityNumber(const QString& text);
// Whether `state` differs from the member's state as sent (none differs).
bool accessStateChanged(const Json& member, const QString& state);
// The save's body; `state` is added only when `withState`.
Json profileSaveBody(const Json& member, bool own, const ProfileFormValues& values, bool withState);

class ProfileSettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit ProfileSettingsPage(ProfileSettingsInputs inputs, QWidget* parent = nullptr);
    ~ProfileSettingsPage() override;

    QCoro::Task<> save();
    QCoro::Task<> password();
    QCoro::Task<> resetAccess();

    bool busy() const { return _busy; }
    const std::optional<QString>& errorText() const { return _error; }
    ProfileFormValues values() const;

    QLineEdit* nameField() const { return _name; }
    QLineEdit* phoneField() const { return _phone; }
    QLineEdit* identityField() const { return _identity; }
    SavedPlateField* plateField() const { return _plate; }
    QCheckBox* extrasSwitch() const { return _extras; }
    QCheckBox* assignmentsSwitch() const { return _assignments; }
    QComboBox* stateChoice() const { return _stateChoice; }
    // Own page: current, new, repeated. Superior's page: own proof, new, repeated.
    QLineEdit* passwordField(int index) const { return _passwords[index]; }
    QLineEdit* resetField(int index) const { return _resets[index]; }
    GradientButton* saveButton() const { return _save; }
    QPushButton* passwordButton() const { return _passwordButton; }
    QPushButton* resetButton() const { return _resetButton; }
    QPushButton* securityRow() const { return _security; }
    QPushButton* guideRow() const { return _guide; }
    QPushButton* deletionRow() const { return _deletion; }
    // The state change's question while it is open.
    QDialog* confirmation() const { return _confirmation; }

private:
    QLabel* text(const QString& source, qreal size, QFont::Weight weight = QFont::Normal);
    QLineEdit* hiddenField(const QString& name);
    // The card of a password change: its title, the notes under it, the
    // three fields (the proof, the new one, its repetition) under their labels,
    // named `name`-0 to -2, and `button`, named `name`, saying `action` and
    // running `send`.
    SoftCard* passwordCard(const QString& title, const std::vector<QLabel*>& notes, const char* const (&labels)[3],
                           QLineEdit* (&fields)[3], const QString& name, const char* action, QPushButton*& button,
                           const std::function<void()>& send);
    void retranslate();
    void render();
    void setError(std::optional<QString> error);
    // Brings the error line at the foot into view once it is laid out.
    void revealError();
    QCoro::Task<bool> confirmStateChange();
    void close();

    ProfileSettingsInputs _inputs;
    QPointer<Navigator> _navigator;
    std::string _role;
    bool _traffic = false;
    bool _busy = false;
    std::optional<QString> _error;
    QString _state;
    // Texts set again on a language change.
    std::vector<std::function<void()>> _texts;

    QLineEdit* _name = nullptr;
    QLineEdit* _identity = nullptr;
    QLineEdit* _phone = nullptr;
    SavedPlateField* _plate = nullptr;
    QCheckBox* _extras = nullptr;
    QCheckBox* _assignments = nullptr;
    QComboBox* _stateChoice = nullptr;
    GradientButton* _save = nullptr;
    QLineEdit* _passwords[3] = {};
    QLineEdit* _resets[3] = {};
    QPushButton* _passwordButton = nullptr;
    QPushButton* _resetButton = nullptr;
    QPushButton* _guide = nullptr;
    QPushButton* _security = nullptr;
    QPushButton* _deletion = nullptr;
    QProgressBar* _progress = nullptr;
    QLabel* _errorLabel = nullptr;
    QPointer<QDialog> _confirmation;
    PageScope _scope;  // last: it ends first
};

}  // namespace korvelan
