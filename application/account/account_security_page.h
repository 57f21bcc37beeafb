#pragma once
// "Seguridad y recuperación": where a signed-in user prepares the two ways
// back into the account without the password: the recovery e-mail (its own
// panel) and two recovery keys that the user chooses here. The client makes
// no keys and keeps none; it only sends what was typed.
//
// AccountSecurityController holds the page's state without a display;
// AccountSecurityPage renders it.
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QWidget>
#include <array>
#include <optional>

#include "application/account/secret_visibility.h"
#include "platform/async/page_scope.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace korvelan {

class KorvelanApi;
class Navigator;
class RecoveryEmailPanel;

class AccountSecurityController : public QObject {
    Q_OBJECT
public:
    enum class Field { CurrentPassword, RecoveryOne, RecoveryTwo };
    static constexpr std::array kFields{Field::CurrentPassword, Field::RecoveryOne, Field::RecoveryTwo};
    static QString keyOf(Field field);

    explicit AccountSecurityController(KorvelanApi& api, QObject* parent = nullptr);

    QString text(Field field) const { return _texts[index(field)]; }
    void edit(Field field, const QString& text) { _texts[index(field)] = text; }
    // The recovery keys still available, as the service last said.
    const std::optional<qint64>& keyCount() const { return _keyCount; }
    bool busy() const { return _busy; }
    const std::optional<QString>& error() const { return _error; }
    SecretVisibility& secrets() { return _secrets; }

    // Reads how many keys remain (once, when the page opens).
    QCoro::Task<> load();
    // "Guardar claves de recuperación".
    QCoro::Task<> save();

signals:
    void changed();
    void inputsCleared();
    // A save succeeded: the page confirms it in its snack bar.
    void saved();

private:
    static int index(Field field) { return static_cast<int>(field); }

    KorvelanApi& _api;
    std::array<QString, 3> _texts;
    std::optional<qint64> _keyCount;
    bool _busy = false;
    std::optional<QString> _error;
    SecretVisibility _secrets;
    PageScope _scope;  // last: it ends first
};

class AccountSecurityPage : public QWidget {
    Q_OBJECT
public:
    explicit AccountSecurityPage(KorvelanApi& api, Navigator* navigator = nullptr, QWidget* parent = nullptr);

    AccountSecurityController& controller() { return _controller; }
    RecoveryEmailPanel* emailPanel() const { return _panel; }
    QLineEdit* input(AccountSecurityController::Field field) const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    using Field = AccountSecurityController::Field;
    void retranslate();
    void render();
    void showSnackBar(const QString& text);
    void placeSnackBar();

    AccountSecurityController _controller;
    QPushButton* _back = nullptr;
    QLabel* _title = nullptr;
    RecoveryEmailPanel* _panel = nullptr;
    QLabel* _intro = nullptr;
    QLabel* _count = nullptr;
    std::array<QLabel*, 3> _labels{};
    std::array<QLineEdit*, 3> _inputs{};
    QLabel* _error = nullptr;
    QPushButton* _save = nullptr;
    QLabel* _snackBar = nullptr;
};

}  // namespace korvelan
