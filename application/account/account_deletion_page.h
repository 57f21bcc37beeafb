#pragma once
// Account deletion. AccountDeletionPage takes the request, from the signed-in
// profile (with the member's id) or from the sign-in page (with the company
// code and user name); DeletionReceiptPage shows the request's state, the
// receipt token and a retry of the local clean-up.
//
// Every request carries a receipt token made on the device and stored before
// anything is sent, so that the request's state can be read later without a
// session. The device's data of the account are erased only once the service
// has accepted the request: by its reply, or, when that reply did not come,
// by a status read with the same token that the service answers.
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QWidget>
#include <optional>

#include "application/core/json_value.h"
#include "platform/async/page_scope.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace korvelan {

class KorvelanApi;
class Navigator;

// 32 bytes from the system's secure random source, in base64url without "=".
QString makeDeletionReceiptToken();

// How the receipt page names a kind of data kept for the law.
QString retainedCategoryLabel(const QString& category);
// A date of the status as the receipt shows it: a medium date of the UI
// language in local time, or "—" when missing or unreadable.
QString receiptDate(const Json& status, std::string_view key);

class AccountDeletionController : public QObject {
    Q_OBJECT
public:
    enum class Field { CompanyCode, Username, Password };

    AccountDeletionController(KorvelanApi& api, std::optional<QString> memberId, const QString& companyCode,
                              const QString& username, QObject* parent = nullptr);

    bool signedIn() const { return _memberId.has_value(); }
    QString text(Field field) const;
    void edit(Field field, const QString& text);
    bool confirmed() const { return _confirmed; }
    void setConfirmed(bool confirmed);
    bool busy() const { return _busy; }
    const std::optional<QString>& error() const { return _error; }

    // "Solicitar la eliminación". `openReceipt` is called, while the page is
    // still shown, with the token and the status once the request was
    // accepted and the device's data erased.
    QCoro::Task<> request();

signals:
    void changed();
    void passwordCleared();
    void accepted(const QString& token, const korvelan::Json& status);

private:
    KorvelanApi& _api;
    std::optional<QString> _memberId;
    QString _companyCode;
    QString _username;
    QString _password;
    bool _confirmed = false;
    bool _busy = false;
    std::optional<QString> _error;
    PageScope _scope;  // last: it ends first
};

class AccountDeletionPage : public QWidget {
    Q_OBJECT
public:
    AccountDeletionPage(KorvelanApi& api, std::optional<QString> memberId, const QString& companyCode,
                        const QString& username, Navigator* navigator = nullptr, QWidget* parent = nullptr);

    AccountDeletionController& controller() { return _controller; }
    QLineEdit* input(AccountDeletionController::Field field) const;

private:
    using Field = AccountDeletionController::Field;
    void retranslate();
    void render();
    void openReceipt(const QString& token, const Json& status);

    AccountDeletionController _controller;
    KorvelanApi& _api;
    Navigator* _navigator;
    QPushButton* _back = nullptr;
    QLabel* _title = nullptr;
    QLabel* _lines[3] = {};
    QLabel* _labels[3] = {};
    QLineEdit* _inputs[3] = {};
    QWidget* _companyBox = nullptr;
    QWidget* _usernameBox = nullptr;
    QCheckBox* _confirm = nullptr;
    QLabel* _error = nullptr;
    QPushButton* _submit = nullptr;
};

class DeletionReceiptController : public QObject {
    Q_OBJECT
public:
    DeletionReceiptController(KorvelanApi& api, QString receiptToken, std::optional<Json> initialStatus,
                              QObject* parent = nullptr);

    const QString& token() const { return _token; }
    const std::optional<Json>& status() const { return _status; }
    bool busy() const { return _busy; }
    const std::optional<QString>& error() const { return _error; }
    bool cleanupPending() const;

    // "Consultar estado".
    QCoro::Task<> readStatus();
    // "Limpiar archivos de este dispositivo".
    QCoro::Task<> cleanUp();

signals:
    void changed();

private:
    KorvelanApi& _api;
    QString _token;
    std::optional<Json> _status;
    bool _busy = false;
    std::optional<QString> _error;
    PageScope _scope;  // last: it ends first
};

class DeletionReceiptPage : public QWidget {
    Q_OBJECT
public:
    DeletionReceiptPage(KorvelanApi& api, QString receiptToken, std::optional<Json> initialStatus,
                        Navigator* navigator = nullptr, QWidget* parent = nullptr);

    DeletionReceiptController& controller() { return _controller; }

private:
    void retranslate();
    void render();

    DeletionReceiptController _controller;
    QPushButton* _back = nullptr;
    QLabel* _title = nullptr;
    QProgressBar* _progress = nullptr;
    QLabel* _cleanupLine = nullptr;
    QPushButton* _cleanup = nullptr;
    QWidget* _statusBox = nullptr;
    QLabel* _heading = nullptr;
    QLabel* _due = nullptr;
    QLabel* _completed = nullptr;
    QLabel* _retained = nullptr;
    QLabel* _review = nullptr;
    QLabel* _keepLine = nullptr;
    QLabel* _token = nullptr;
    QPushButton* _copy = nullptr;
    QPushButton* _read = nullptr;
    QLabel* _error = nullptr;
};

}  // namespace korvelan
