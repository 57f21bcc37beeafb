#pragma once
// The page that stands in for the signed-in screens while the membership
// still has the initial password a superior gave it. The user either sets a
// new password, after which the session ends and they sign in again with
// it, or signs out; there is no way past it.
//
// InitialPasswordChangeController holds the page's state without a display;
// InitialPasswordChangePage renders it.
#include <QCoroTask>
#include <QString>
#include <QWidget>
#include <array>
#include <optional>

#include "application/account/secret_visibility.h"
#include "application/auth/root_callbacks.h"
#include "platform/async/page_scope.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace korvelan {

class FieldNote;
class KorvelanApi;

class InitialPasswordChangeController : public QObject {
    Q_OBJECT
public:
    enum class Field { Current, New, Confirm };
    static constexpr std::array kFields{Field::Current, Field::New, Field::Confirm};
    // The inputs' keys (also their object names).
    static QString keyOf(Field field);

    InitialPasswordChangeController(KorvelanApi& api, LogoutCallback onLogout, QObject* parent = nullptr);

    bool busy() const { return _busy; }
    QString text(Field field) const { return _texts[index(field)]; }
    // The user typed: the form is judged again only at the next press.
    void edit(Field field, const QString& text);
    // The message under a field after the last press, or "".
    QString fieldError(Field field) const;
    // The last failure, already in the UI language.
    const std::optional<QString>& error() const { return _error; }
    SecretVisibility& secrets() { return _secrets; }

    // "Cambiar contraseña": sends the change, then ends the session.
    QCoro::Task<> change();
    // "Cerrar sesión".
    QCoro::Task<> signOut();

    // The message every failing field shows.
    static QString formMessage();

signals:
    void changed();

private:
    static int index(Field field) { return static_cast<int>(field); }
    bool validate();
    // The session ends on the device whatever the service or the keyring say.
    void endSessionLocally();

    KorvelanApi& _api;
    LogoutCallback _onLogout;
    std::array<QString, 3> _texts;
    std::array<bool, 3> _failed{};
    bool _busy = false;
    std::optional<QString> _error;
    SecretVisibility _secrets;
    PageScope _scope;  // last: it ends first
};

class InitialPasswordChangePage : public QWidget {
    Q_OBJECT
public:
    InitialPasswordChangePage(KorvelanApi& api, LogoutCallback onLogout, QWidget* parent = nullptr);

    InitialPasswordChangeController& controller() { return _controller; }
    QLineEdit* input(InitialPasswordChangeController::Field field) const;

protected:
    // The page opens with the keyboard on its first field, not on
    // "Cerrar sesión" before it.
    void showEvent(QShowEvent* event) override;

private:
    using Field = InitialPasswordChangeController::Field;
    void retranslate();
    void render();

    InitialPasswordChangeController _controller;
    QLabel* _title = nullptr;
    QPushButton* _signOut = nullptr;
    QLabel* _heading = nullptr;
    QLabel* _line = nullptr;
    std::array<QLabel*, 3> _labels{};
    std::array<QLineEdit*, 3> _inputs{};
    std::array<FieldNote*, 3> _notes{};
    QLabel* _error = nullptr;
    QPushButton* _change = nullptr;
};

}  // namespace korvelan
