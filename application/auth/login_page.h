#pragma once
// The sign-in page: shown by the application root whenever nobody is signed
// in. It signs a user into an existing company, offers the UI language choice
// and the ways out a signed-out user needs (contractor join, legal documents,
// user guide, password recovery, account deletion and its receipt).
//
// LoginController holds the page's state and logic without a display; the
// widget LoginPage renders it and feeds it the user's edits.
#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

#include "application/account/legal_bundle.h"
#include "application/account/secret_visibility.h"
#include "application/auth/root_callbacks.h"
#include "platform/async/page_scope.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace korvelan {

class CompanyRegistrationController;
class CompanyRegistrationView;
class KorvelanApi;
class Navigator;

class LoginController : public QObject {
    Q_OBJECT
public:
    enum class Field { CompanyCode, Username, Password };

    // Element keys of the page: the fields, the general problem, the notice.
    static QString keyOf(Field field);
    static inline const QString kGeneralProblemKey = QStringLiteral("general-problem");
    static inline const QString kSessionExpiredKey = QStringLiteral("session-expired-notice");
    // Shown after a sign-out that left the session on the device.
    static inline const QString kSessionKeptKey = QStringLiteral("session-kept-notice");

    LoginController(KorvelanApi& api, LoginCallback onLogin, LanguageCallback onLanguageChanged, bool passwordRequired,
                    QObject* parent = nullptr);
    ~LoginController() override;

    // The page start: fills the saved company code and user name and keeps
    // the saved deletion receipt, each read on its own and none awaited.
    void start();

    KorvelanApi& api() const { return _api; }
    const LoginCallback& onLogin() const { return _onLogin; }
    bool passwordRequired() const { return _passwordRequired; }
    bool busy() const { return _busy; }
    bool registrationMode() const { return _registrationMode; }

    QString text(Field field) const;
    // A value put in by the page itself (a saved value).
    void setText(Field field, const QString& text);
    // The user typed: editing the problem's field clears the problem.
    void edit(Field field, const QString& text);

    // The problem: its text (none when cleared), its field and where it shows.
    const std::optional<QString>& problemText() const { return _problemText; }
    std::optional<Field> problemField() const { return _problemField; }
    const QString& problemTarget() const { return _problemTarget; }
    // The general problem as shown (through the text tables), or "".
    QString generalProblem() const;
    // The error text of a field, or "".
    QString fieldError(Field field) const;
    void showProblem(const QString& text, std::optional<Field> field = std::nullopt, const QString& target = {});
    void clearProblem();

    const std::optional<QString>& deletionReceipt() const { return _deletionReceipt; }
    // Reads the saved receipt again (after the deletion page closed).
    QCoro::Task<> reloadDeletionReceipt();

    SecretVisibility& secrets() { return _secrets; }
    // The legal documents behind "Términos y privacidad", in the legal
    // language, which follows the UI language.
    LegalBundleLoader& legal() { return _legal; }
    static inline const QString kPasswordInput = QStringLiteral("password");
    // The registration mode's own inputs, checks and request.
    CompanyRegistrationController& registration() { return *_registration; }

    void switchMode();
    // The user picked a language in the page's choice.
    void chooseLanguage(const QString& code);
    // The UI language changed elsewhere.
    void noteLanguage(const QString& code);
    const QString& seenLanguage() const { return _seenLanguage; }

    // The form's action: signs in with the three fields as typed.
    QCoro::Task<> submit();

signals:
    void changed();
    // A field's text was set by the page, not typed.
    void textSet(korvelan::LoginController::Field field);
    void focusRequested(korvelan::LoginController::Field field);
    void focusCleared();
    void scrollRequested(const QString& key);

private:
    // The registration shares the fields, busy flag, problem and legal documents.
    friend class CompanyRegistrationController;

    KorvelanApi& _api;
    LoginCallback _onLogin;
    LanguageCallback _onLanguageChanged;
    bool _passwordRequired;
    bool _busy = false;
    bool _registrationMode = false;

    // The stored text of a field.
    QString& textOf(Field field);

    QString _companyCode;
    QString _username;
    QString _password;
    std::optional<QString> _problemText;
    std::optional<Field> _problemField;
    QString _problemTarget;
    std::optional<QString> _deletionReceipt;
    QString _seenLanguage;
    SecretVisibility _secrets;
    LegalBundleLoader _legal;
    std::unique_ptr<CompanyRegistrationController> _registration;
    PageScope _scope;  // last: it ends first
};

class GradientButton;
class TextButton;

class LoginPage : public QWidget {
    Q_OBJECT
public:
    // `navigator` opens the pages the links lead to (none: links do nothing).
    LoginPage(KorvelanApi& api, LoginCallback onLogin, LanguageCallback onLanguageChanged, bool passwordRequired,
              Navigator* navigator = nullptr, QWidget* parent = nullptr);

    LoginController& controller() { return _controller; }
    QLineEdit* input(LoginController::Field field) const;

    // The product tagline under the brand.
    static QString tagline();

protected:
    void showEvent(QShowEvent* event) override;
    // Escape leaves registration mode, as its "Ya tengo un código de empresa"
    // link does; in sign-in mode there is nothing to go back to.
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLineEdit* makeField(LoginController::Field field, QLabel** label, QLabel** error, QWidget* parent);
    TextButton* makeLink(const QString& objectName, QWidget* parent);
    void retranslate();
    void render();
    void scrollTo(const QString& key);
    void openLink(const QString& which);
    // Opens the legal documents at `section`, loading them first when none
    // are held.
    QCoro::Task<> openLegal(QString section);
    void openGuide();

    LoginController _controller;
    QPointer<Navigator> _navigator;
    QScrollArea* _scroll = nullptr;
    QWidget* _notices = nullptr;
    QLabel* _notice = nullptr;
    QLabel* _keptNotice = nullptr;
    QLabel* _tagline = nullptr;
    QLabel* _languageLabel = nullptr;
    QComboBox* _language = nullptr;
    QLabel* _title = nullptr;
    QLineEdit* _fields[3] = {};
    QLabel* _fieldLabels[3] = {};
    QLabel* _fieldErrors[3] = {};
    QLabel* _generalProblem = nullptr;
    GradientButton* _submit = nullptr;
    QPushButton* _processing = nullptr;
    TextButton* _modeSwitch = nullptr;
    TextButton* _contractorLink = nullptr;
    TextButton* _legalLink = nullptr;
    TextButton* _guideLink = nullptr;
    TextButton* _recoveryLink = nullptr;
    TextButton* _deletionLink = nullptr;
    TextButton* _receiptLink = nullptr;
    QLabel* _legalFailure = nullptr;
    CompanyRegistrationView* _registrationView = nullptr;
    bool _shownOnce = false;
};

}  // namespace korvelan
