#pragma once
// InviteContractorPage: invites a self-employed carrier by e-mail to this
// company only. The service's reply says whether the invitation went out,
// waits to be sent or must be passed on by hand, with its code and link.
#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

#include "application/core/json_value.h"
#include "platform/async/page_scope.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;

namespace korvelan {

class FieldNote;
class KorvelanApi;
class Navigator;

class InviteContractorPage : public QWidget {
    Q_OBJECT
public:
    InviteContractorPage(KorvelanApi& api, Navigator* navigator, QWidget* parent = nullptr);

    QCoro::Task<> send();

    bool sending() const { return _sending; }
    const std::optional<QString>& errorText() const { return _error; }
    const std::optional<Json>& reply() const { return _reply; }
    QString language() const { return _language; }
    // "Invitación enviada por correo.", "… preparada …" or "… creada …".
    static QString statusText(const Json& reply);

    QLineEdit* emailField() const { return _email; }
    QComboBox* languageChoice() const { return _languageChoice; }
    QPushButton* sendButton() const { return _send; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void render();
    bool check();

    KorvelanApi& _api;
    QPointer<Navigator> _navigator;
    QString _language;
    bool _sending = false;
    std::optional<QString> _error;
    std::optional<Json> _reply;

    QScrollArea* _scroll;
    QLineEdit* _email;
    FieldNote* _emailNote;
    QComboBox* _languageChoice;
    QPushButton* _send;
    QProgressBar* _progress;
    QLabel* _errorLabel;
    QWidget* _result;
    QLabel* _status;
    QLabel* _code;
    QPushButton* _copy;
    QLabel* _link;
    PageScope _scope;  // last: it ends first
};

}  // namespace korvelan
