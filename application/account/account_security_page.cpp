/*
 * Lets a signed-in user set two recovery keys and shows how many are still available. The
 * controller holds the typed texts, the count and the error, and talks to the service; the page
 * sends edits to it and redraws on its change signal. The count is read once when the page is
 * built, and set directly after a successful save. A save also empties the inputs and raises a
 * short notice, which floats over the form and is placed by hand.
 */
#include "application/account/account_security_page.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "application/account/account_security_parts.h"
#include "application/account/recovery_email_panel.h"
#include "application/api/korvelan_api.h"
#include "application/components/form_layout.h"
#include "application/components/shown_text.h"
#include "application/components/soft_card.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/async/launch.h"

namespace korvelan {

namespace {

constexpr int kSnackBarMs = 4000;

}  // namespace

// The same string names the input widget and identifies it to the show/hide handling of secrets,
// so the three must stay distinct.
QString AccountSecurityController::keyOf(Field field) {
    switch (field) {
    case Field::CurrentPassword:
        return QStringLiteral("security-current-password");
    case Field::RecoveryOne:
        return QStringLiteral("security-recovery-one");
    case Field::RecoveryTwo:
        return QStringLiteral("security-recovery-two");
    }
    return QString();
}

AccountSecurityController::AccountSecurityController(KorvelanApi& api, QObject* parent) : QObject(parent), _api(api) {
    // Showing or hiding a secret counts as a change of this controller, so the page needs to
    // listen to one signal only.
    connect(&_secrets, &SecretVisibility::changed, this, &AccountSecurityController::changed);
}

QCoro::Task<> AccountSecurityController::load() {
    try {
        QCoro::Task<Json> reading = _scope(_api.get(QStringLiteral("/auth/recovery/status")));
        const Json status = co_await std::move(reading);
        const Json* remaining = jsonMember(status, "remaining");
        // Without a number the count is unknown, which is not the same as zero: the page then
        // shows no count, whereas 0 gives "Claves disponibles: 0".
        if (!remaining || remaining->is_null()) {
            _keyCount.reset();
        } else if (remaining->is_number_integer() || remaining->is_number_unsigned()) {
            _keyCount = remaining->get<qint64>();
        } else {
            // Thrown for a value of another type, such as a string, and caught just below, so a
            // malformed reply reaches the user in the same way as a failed call. The count held
            // before stays as it was.
            throw KorvelanApiException(KorvelanApiException::Kind::BadReply,
                                       QStringLiteral("Respuesta inesperada del servidor."));
        }
    } catch (const std::exception&) {
        _error = account_parts::failureText(std::current_exception());
    }
    emit changed();
}

// Sends the current password with both keys. On failure the typed texts stay, so the user can
// correct them and save again.
QCoro::Task<> AccountSecurityController::save() {
    if (_busy) co_return;
    _busy = true;
    _error.reset();
    // The secrets are covered before the request goes out, so they are not left readable while it
    // runs or after it fails.
    _secrets.hideSecrets();
    emit changed();
    // Nothing is judged here: the service decides what keys it accepts.
    Json body = Json::object();
    body["current_password"] = stdText(text(Field::CurrentPassword));
    body["recovery_one"] = stdText(text(Field::RecoveryOne));
    body["recovery_two"] = stdText(text(Field::RecoveryTwo));
    try {
        QCoro::Task<Json> saving = _scope(_api.post(QStringLiteral("/auth/recovery/setup"), std::move(body)));
        co_await std::move(saving);
        for (QString& text : _texts) text.clear();
        // The inputs do not follow the controller's texts by themselves, so they need this signal
        // to be emptied too.
        emit inputsCleared();
        // The two keys just accepted are the new count, which saves reading the status again; the
        // change signal at the end brings it to the page.
        _keyCount = 2;
        emit saved();
    } catch (const std::exception&) {
        _error = account_parts::failureText(std::current_exception());
    }
    _busy = false;
    emit changed();
}

AccountSecurityPage::AccountSecurityPage(KorvelanApi& api, Navigator* navigator, QWidget* parent)
    : QWidget(parent), _controller(api) {
    const QString pageName = QStringLiteral("account-security-page");
    theme::setUpPage(this, pageName);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    const account_parts::TitleBar bar = account_parts::makeTitleBar(this, navigator, QStringLiteral("security-back"));
    _back = bar.back;
    _title = bar.title;
    outer->addWidget(bar.bar);

    _panel = new RecoveryEmailPanel(api);

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(4, 4, 4, 4);
    column->setSpacing(theme::kFormSpacing);
    _intro = account_parts::textLine(body, QStringLiteral("security-intro"));
    _count = account_parts::textLine(body, QStringLiteral("security-key-count"));
    _count->setFont(theme::font(15, QFont::DemiBold));
    column->addWidget(_intro);
    column->addWidget(_count);
    // The enum value is the index of the label and the input, and input() and the label texts
    // depend on the same order.
    for (const Field field : AccountSecurityController::kFields) {
        const int i = static_cast<int>(field);
        _labels[i] = new QLabel;
        _inputs[i] = new QLineEdit;
        _inputs[i]->setObjectName(AccountSecurityController::keyOf(field));
        // The condition is asked of the controller each time it is needed, so it follows the busy
        // state instead of keeping the value from construction.
        _controller.secrets().attach(_inputs[i], AccountSecurityController::keyOf(field),
                                     [this] { return !_controller.busy(); });
        column->addWidget(account_parts::labelledInput(body, _labels[i], _inputs[i]));
        connect(_inputs[i], &QLineEdit::textEdited, this,
                [this, field](const QString& text) { _controller.edit(field, text); });
    }
    _error = account_parts::errorLine(body, QStringLiteral("security-error"));
    _save = new QPushButton(body);
    _save->setObjectName(QStringLiteral("security-save"));
    _save->setCursor(Qt::PointingHandCursor);
    column->addWidget(_error);
    column->addWidget(_save);

    auto* form = new FormLayout({_panel, new SoftCard(body)}, QMargins(16, 8, 16, 24), this);
    form->setObjectName(QStringLiteral("security-form"));
    outer->addWidget(form, 1);
    setStyleSheet(account_parts::pageStyleSheet(pageName) +
                  QStringLiteral("#%1 QLabel#security-snack-bar { background: %2; color: %3; border-radius: 8px;"
                                 " padding: 12px 16px; }")
                      .arg(pageName, theme::kInk.name(), theme::kSurface.name()));

    // A child of the page but in no layout, so it can lie over the form without moving it. Its
    // size and place therefore come from placeSnackBar().
    _snackBar = new QLabel(this);
    _snackBar->setObjectName(QStringLiteral("security-snack-bar"));
    _snackBar->setWordWrap(true);
    _snackBar->setFont(theme::font(14));
    _snackBar->hide();

    connect(_save, &QPushButton::clicked, this, [this] { launch(_controller.save()); });
    connect(&_controller, &AccountSecurityController::changed, this, &AccountSecurityPage::render);
    connect(&_controller, &AccountSecurityController::inputsCleared, this, [this] {
        for (QLineEdit* input : _inputs) input->clear();
    });
    connect(&_controller, &AccountSecurityController::saved, this, [this] {
        showSnackBar(korvelan::tr("Claves de recuperación guardadas. Consérvalas fuera de este teléfono."));
    });
    UiStrings::localized(this, [this] { retranslate(); });
    // Started after the connections, so that the change signal at its end finds render()
    // listening.
    launch(_controller.load());
}

QLineEdit* AccountSecurityPage::input(Field field) const { return _inputs[static_cast<int>(field)]; }

void AccountSecurityPage::retranslate() {
    setShownText(_back, korvelan::tr("Volver"));
    _title->setText(korvelan::tr("Seguridad y recuperación"));
    _intro->setText(
        korvelan::tr("Elige dos claves distintas de al menos 8 caracteres, diferentes de tu contraseña. "
                     "Cada una permite recuperar el acceso una vez y caduca al año."));
    setShownText(_labels[0], korvelan::tr("Contraseña actual"));
    setShownText(_labels[1], korvelan::tr("Clave de recuperación 1"));
    setShownText(_labels[2], korvelan::tr("Clave de recuperación 2"));
    setShownText(_save, korvelan::tr("Guardar claves de recuperación"));
    render();
}

void AccountSecurityPage::render() {
    const bool busy = _controller.busy();
    const std::optional<qint64>& count = _controller.keyCount();
    account_parts::showLine(_count,
                            count ? korvelan::tr("Claves disponibles: {0}", {QString::number(*count)}) : QString());
    // The inputs stay editable while the keys are sent; only the toggles wait.
    for (QLineEdit* input : _inputs) {
        // The show/hide button is looked up as a child of the input; an input without one is
        // passed over.
        if (auto* toggle = input->findChild<QToolButton*>()) toggle->setEnabled(!busy);
    }
    account_parts::showLine(_error, _controller.error().value_or(QString()));
    _save->setEnabled(!busy);
}

// The text is set before placing because the height depends on how it wraps, and raise() puts the
// notice above the form.
void AccountSecurityPage::showSnackBar(const QString& text) {
    _snackBar->setText(text);
    placeSnackBar();
    _snackBar->show();
    _snackBar->raise();
    QPointer<QLabel> bar(_snackBar);
    // With the label as its context, the timer does not fire once the label has been destroyed.
    QTimer::singleShot(kSnackBarMs, _snackBar, [bar] {
        if (bar) bar->hide();
    });
}

void AccountSecurityPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The notice is in no layout, so each change of the page's size must centre it again.
    placeSnackBar();
}

void AccountSecurityPage::placeSnackBar() {
    // Leaves 16 pixels at each side, within 200 to 560. A page 400 wide gives 368 at x 16; one
    // 1000 wide gives 560 at x 220; one 210 wide would give 178 and is raised to 200.
    const int width = std::min(560, std::max(200, this->width() - 32));
    // The width is fixed first so that adjustSize() works out the height of the wrapped text for
    // it; the bottom position needs that height.
    _snackBar->setFixedWidth(width);
    _snackBar->adjustSize();
    _snackBar->move((this->width() - width) / 2, this->height() - _snackBar->height() - 16);
}

}  // namespace korvelan
