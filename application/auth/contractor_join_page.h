#pragma once
// The contractor join page: a self-employed carrier invited by a haulage
// company checks the invitation (a code or the whole link), fills in a short
// form and is signed in at once. The new account still has to send its
// documents; the application root chooses that screen after the sign-in.
//
// ContractorJoinController holds the page's state without a display;
// ContractorJoinPage renders it.
#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>

#include "application/account/secret_visibility.h"
#include "application/auth/root_callbacks.h"
#include "application/core/json_value.h"
#include "platform/async/page_scope.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace korvelan {

class FieldNote;
class FormLayout;
class KorvelanApi;
class Navigator;

class ContractorJoinController : public QObject {
    Q_OBJECT
public:
    enum class Field { Invitation, Name, Username, Password, Telephone, Plate };
    static constexpr std::array kFields{Field::Invitation, Field::Name,      Field::Username,
                                        Field::Password,   Field::Telephone, Field::Plate};
    // The inputs' keys (also their object names).
    static QString keyOf(Field field);

    // The invitation code inside what the user typed or pasted: the "codigo"
    // of a link's query or of its fragment's query, else the trimmed text.
    static QString invitationCode(const QString& text);

    // `closeAboveFirst` takes every page above the first away once signed in.
    ContractorJoinController(KorvelanApi& api, LoginCallback onLogin, QString initialCode,
                             std::function<void()> closeAboveFirst = {}, QObject* parent = nullptr);

    QString text(Field field) const { return _texts[index(field)]; }
    void edit(Field field, const QString& text) { _texts[index(field)] = text; }

    bool busy() const { return _busy; }
    const std::optional<Json>& preview() const { return _preview; }
    // The last error or refusal, as the text tables show it; none when clear.
    const std::optional<QString>& message() const { return _message; }
    // Set once the account exists: from then on only the sign-in is repeated.
    const std::optional<QString>& companyCode() const { return _companyCode; }
    bool accountCreated() const { return _companyCode.has_value(); }
    // A session is open on the client and no account was created here.
    bool otherSessionOpen() const;
    bool fieldEnabled(Field field) const;
    SecretVisibility& secrets() { return _secrets; }

    // "Comprobar invitación".
    QCoro::Task<> check();
    // "Registrarme y completar documentación": joins once, then signs in.
    QCoro::Task<> join();

    // The join request's body as the form stands.
    Json joinBody() const;

signals:
    void changed();

private:
    static int index(Field field) { return static_cast<int>(field); }
    void setMessage(std::optional<QString> message);

    KorvelanApi& _api;
    LoginCallback _onLogin;
    std::function<void()> _closeAboveFirst;
    std::array<QString, kFields.size()> _texts;
    bool _busy = false;
    std::optional<Json> _preview;
    std::optional<QString> _message;
    std::optional<QString> _companyCode;
    SecretVisibility _secrets;
    PageScope _scope;  // last: it ends first
};

class ContractorJoinPage : public QWidget {
    Q_OBJECT
public:
    using Field = ContractorJoinController::Field;

    // With a non-empty `initialCode` the invitation is checked right after
    // the page's first frame.
    ContractorJoinPage(KorvelanApi& api, LoginCallback onLogin, const QString& initialCode,
                       Navigator* navigator = nullptr, QWidget* parent = nullptr);

    ContractorJoinController& controller() { return _controller; }
    QLineEdit* input(Field field) const { return _inputs[static_cast<int>(field)]; }

private:
    void retranslate();
    void render();

    QPointer<Navigator> _navigator;
    ContractorJoinController _controller;
    QPushButton* _back = nullptr;
    QLabel* _title = nullptr;
    QLabel* _sessionNotice = nullptr;
    QLabel* _intro = nullptr;
    std::array<QLabel*, ContractorJoinController::kFields.size()> _labels{};
    std::array<QLineEdit*, ContractorJoinController::kFields.size()> _inputs{};
    FieldNote* _passwordHint = nullptr;
    QPushButton* _check = nullptr;
    QWidget* _previewPart = nullptr;
    QLabel* _company = nullptr;
    QLabel* _email = nullptr;
    QPushButton* _join = nullptr;
    QLabel* _created = nullptr;
    QProgressBar* _progress = nullptr;
    QLabel* _message = nullptr;
    FormLayout* _form = nullptr;
};

}  // namespace korvelan
