#pragma once
// Company registration: the sign-in page's second mode. It collects the
// company's data, one or two owners, two recovery keys and a recovery
// e-mail address, shows the current legal documents in a chosen language
// and takes the company's acceptance of them, and sends everything in one
// request. A registration signs nobody in: the page goes back to sign-in
// with the new company code filled in and shown for the owner to keep.
//
// CompanyRegistrationController is the mode's state and logic, a part of the
// sign-in page's controller (it shares the user name, the password, the busy
// flag, the problem and the legal documents with it); CompanyRegistrationView
// makes the mode's widgets, which the sign-in page places in its card.
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QWidget>
#include <array>
#include <optional>

#include "application/core/json_value.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace korvelan {

class FieldNote;
class LegalBundleLoader;
class LoginController;
class TextButton;
struct CompanyRegistration;

class CompanyRegistrationController : public QObject {
    Q_OBJECT
public:
    // The registration's own inputs; the user name and the password are the
    // sign-in page's.
    enum class Input {
        CompanyName,
        TaxId,
        Address,
        OwnerName,
        Repeat,
        SecondName,
        SecondUsername,
        SecondPassword,
        SecondRepeat,
        RecoveryOne,
        RecoveryTwo,
        Email,
    };
    static constexpr std::array kInputs{Input::CompanyName,    Input::TaxId,          Input::Address,
                                        Input::OwnerName,      Input::Repeat,         Input::SecondName,
                                        Input::SecondUsername, Input::SecondPassword, Input::SecondRepeat,
                                        Input::RecoveryOne,    Input::RecoveryTwo,    Input::Email};
    static QString keyOf(Input input);
    static bool secret(Input input);

    // Element keys of the mode.
    static inline const QString kLegalSectionKey = QStringLiteral("legal-section");
    static inline const QString kTermsKey = QStringLiteral("accept-company-terms");
    static inline const QString kPrivacyKey = QStringLiteral("acknowledge-company-privacy");
    static inline const QString kSecondOwnerKey = QStringLiteral("add-second-owner");
    static inline const QString kLegalLanguageKey = QStringLiteral("legal-document-language");
    static inline const QString kCompanyCodeKey = QStringLiteral("registered-company-code");

    explicit CompanyRegistrationController(LoginController& page);
    LoginController& page() const { return _page; }

    QString text(Input input) const { return _texts[index(input)]; }
    // The user typed: editing the problem's input clears the problem.
    void edit(Input input, const QString& text);
    // The problem shown under an input, or "".
    QString inputError(Input input) const;

    bool secondOwner() const { return _secondOwner; }
    void setSecondOwner(bool chosen);
    bool termsAccepted() const { return _terms; }
    bool privacyAcknowledged() const { return _privacy; }
    void setTermsAccepted(bool accepted);
    void setPrivacyAcknowledged(bool acknowledged);
    // The boxes can be changed only while a bundle is held and nothing runs.
    bool boxesEnabled() const;

    LegalBundleLoader& legal() const;
    // The user picked a legal language in the section.
    void pickLegalLanguage(const QString& code);
    // The problems shown inside the legal section, or "".
    QString sectionProblem() const;
    QString termsProblem() const;
    QString privacyProblem() const;

    // Set by a successful registration, for the rest of the page's life.
    const std::optional<QString>& registeredCode() const { return _registeredCode; }
    bool registered() const { return _registered; }
    bool emailQueued() const { return _emailQueued; }

    // The page's mode was switched.
    void modeSwitched(bool registrationMode);
    // "Registrar empresa": checks the form, then sends it.
    QCoro::Task<> submit();
    // The request as the form stands.
    CompanyRegistration form() const;

signals:
    void changed();
    void focusRequested(korvelan::CompanyRegistrationController::Input input);

private:
    static int index(Input input) { return static_cast<int>(input); }
    QString problemAt(const QString& target) const;
    // Shows `text` at a registration input and gives it the keyboard.
    void showAt(Input input, const QString& text);
    // The first check that fails, shown; false when all pass.
    bool refused();
    void untickBoxes();

    LoginController& _page;
    std::array<QString, kInputs.size()> _texts;
    bool _secondOwner = false;
    bool _terms = false;
    bool _privacy = false;
    bool _registered = false;
    std::optional<QString> _registeredCode;
    bool _emailQueued = false;
};

// The mode's widgets, made once and kept in step with the controller.
class CompanyRegistrationView : public QObject {
    Q_OBJECT
public:
    using Input = CompanyRegistrationController::Input;

    CompanyRegistrationView(CompanyRegistrationController& controller, QObject* parent);

    // The parts, made by the sign-in page where they go in its card (so that
    // Tab follows the card's order) and then kept in step by
    // retranslate() and render(), which need all three.
    // Under the card's title, in both modes once a company is registered.
    QWidget* makeCodeBlock(QWidget* parent);
    // Before the user name: the company's inputs and the first owner's name.
    QWidget* makeOwnerPart(QWidget* parent);
    // After the password: the rest of the form and the legal section.
    QWidget* makeRestPart(QWidget* parent);
    QLineEdit* input(Input input) const { return _inputs[static_cast<int>(input)]; }
    QCheckBox* secondOwnerBox() const { return _secondOwnerBox; }
    QCheckBox* termsBox() const { return _termsBox; }
    QCheckBox* privacyBox() const { return _privacyBox; }

    void retranslate();
    void render(bool registrationMode);

signals:
    // A "Read …" button: the legal documents at a section key.
    void legalRequested(const QString& section);

private:
    QWidget* makeInput(Input input, QWidget* parent);
    QLabel* makeLabel(const QString& objectName, QWidget* parent, int size = 14, QFont::Weight weight = QFont::Normal);
    QCheckBox* makeCheck(const QString& key, QLabel** text, QWidget* parent, QVBoxLayout* layout);
    void buildLegalSection(QVBoxLayout* layout, QWidget* parent);
    void renderLegal();

    CompanyRegistrationController& _controller;
    QWidget* _codeBlock = nullptr;
    QLabel* _code = nullptr;
    QLabel* _keepCode = nullptr;
    QLabel* _checkMail = nullptr;
    QWidget* _ownerPart = nullptr;
    QWidget* _restPart = nullptr;
    QLabel* _ownerHeading = nullptr;
    std::array<QLineEdit*, CompanyRegistrationController::kInputs.size()> _inputs{};
    std::array<QLabel*, CompanyRegistrationController::kInputs.size()> _labels{};
    std::array<QLabel*, CompanyRegistrationController::kInputs.size()> _errors{};
    FieldNote* _secondHint = nullptr;
    QCheckBox* _secondOwnerBox = nullptr;
    QLabel* _secondOwnerText = nullptr;
    QWidget* _secondPart = nullptr;
    QLabel* _secondHeading = nullptr;
    QLabel* _sameRights = nullptr;
    QLabel* _secondChanges = nullptr;
    QLabel* _recoveryNote = nullptr;
    QLabel* _emailHeading = nullptr;
    QLabel* _emailNote = nullptr;

    QWidget* _legalSection = nullptr;
    QLabel* _legalLanguageLabel = nullptr;
    QComboBox* _legalLanguage = nullptr;
    QProgressBar* _legalProgress = nullptr;
    QLabel* _sectionProblem = nullptr;
    QLabel* _legalFailure = nullptr;
    TextButton* _legalRetry = nullptr;
    QWidget* _bundlePart = nullptr;
    QLabel* _summary = nullptr;
    QLabel* _closed = nullptr;
    std::array<TextButton*, 3> _readButtons{};
    QCheckBox* _termsBox = nullptr;
    QLabel* _termsText = nullptr;
    QLabel* _termsProblem = nullptr;
    QCheckBox* _privacyBox = nullptr;
    QLabel* _privacyText = nullptr;
    QLabel* _privacyProblem = nullptr;
    QLabel* _version = nullptr;
    bool _registrationMode = false;
};

}  // namespace korvelan
