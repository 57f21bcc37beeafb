#pragma once
// CreateWorkerDialog: creates a driver or a contractor with a temporary
// password, an e-mail address, an optional plate and the user's language,
// then shows the access data to hand over, which it copies as text. It
// closes with the created member after "He entendido", with nothing after
// "Cancelar" or a dismissal; while the request runs it cannot be closed.
#include <QCoroTask>
#include <QString>
#include <functional>
#include <optional>

#include "application/app/people/people_dialog.h"
#include "application/core/json_value.h"
#include "platform/async/page_scope.h"

class QComboBox;
class QLabel;
class QProgressBar;
class QToolButton;

namespace korvelan {

class KorvelanApi;
class FieldNote;

// The request body of a worker creation, keys in the service's order.
Json workerCreationBody(const QString& username, const QString& fullName, const QString& email, const QString& password,
                        const QString& plate, const QString& role, const QString& language);
// The text "Copiar datos de acceso" copies: the web address, the company
// code, the user name and, when the service set it, the temporary password.
QString workerAccessText(const QString& webAddress, const QString& companyCode, const QString& username,
                         const std::optional<QString>& temporaryPassword);

class CreateWorkerDialog : public PeopleDialog {
    Q_OBJECT
public:
    CreateWorkerDialog(KorvelanApi& api, const QString& initialRole, Json company, QWidget* parent = nullptr);

    QCoro::Task<> save();
    void copyAccess();
    // Shows a short notice over the page (the shell's snack bar).
    void setNotify(std::function<void(const QString&)> notify) { _notify = std::move(notify); }

    const std::optional<Json>& created() const { return _created; }
    bool temporaryAccepted() const;
    // The reply's company when it is an object, else the opener's.
    Json company() const;
    QString role() const { return _role; }
    QString language() const { return _language; }
    bool passwordVisible() const { return _passwordVisible; }
    void setPasswordVisible(bool visible);

    PeopleField* field(const QString& objectName) const;
    QComboBox* roleChoice() const { return _roleChoice; }
    QComboBox* languageChoice() const { return _languageChoice; }

private:
    void showSummary();
    bool validate();
    // Checks one of the name, user name and password fields and shows the
    // result at it.
    bool recheck(PeopleField* field);

    KorvelanApi& _api;
    Json _company;
    QString _role;
    QString _language;
    bool _passwordVisible = false;
    std::optional<Json> _created;
    std::optional<QString> _emailError;
    std::function<void(const QString&)> _notify;

    QWidget* _form = nullptr;
    PeopleField* _username = nullptr;
    PeopleField* _name = nullptr;
    PeopleField* _email = nullptr;
    PeopleField* _password = nullptr;
    PeopleField* _plate = nullptr;
    FieldNote* _passwordHint = nullptr;
    QToolButton* _eye = nullptr;
    QComboBox* _roleChoice = nullptr;
    QComboBox* _languageChoice = nullptr;
    QProgressBar* _progress = nullptr;
    QPushButton* _create = nullptr;
    QLabel* _summaryPassword = nullptr;
    PageScope _scope;  // last: it ends first
};

}  // namespace korvelan
