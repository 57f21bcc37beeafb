/*
 * Collects the details of a new worker's account, posts them and then shows the access data to
 * hand over. The constructor builds and wires the form; save validates it, sends the request and
 * keeps the reply in _created, whose presence marks the account as made. showSummary then hides
 * the form without destroying it, because the summary and copyAccess still read the user name and
 * password from its fields. _passwordVisible is shared by the eye buttons of form and summary, and
 * a refused address stays in _emailError until it is edited.
 */
#include "application/app/people/create_worker_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "application/account/password_rules.h"
#include "application/api/korvelan_api.h"
#include "application/api/korvelan_api_exception.h"
#include "application/app/people/people_errors.h"
#include "application/components/form_layout.h"
#include "application/components/language_choice.h"
#include "application/components/line_icons.h"
#include "application/components/shown_text.h"
#include "application/components/ui_theme.h"
#include "application/configuration/app_configuration.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/async/launch.h"

namespace korvelan {

namespace {

// Takes Enter in a field to the next one, and keeps it from the dialog,
// whose default button would create the account before the form is done.
class MoveOnEnter : public QObject {
public:
    MoveOnEnter(QLineEdit* next, QObject* parent) : QObject(parent), _next(next) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                if (_next) _next->setFocus(Qt::TabFocusReason);
                // Returning true ends the event here, so neither the field nor the dialog sees the
                // key. This holds even when the next field is gone.
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // Becomes null by itself if the next field is destroyed first, which the filter tests before
    // moving the focus.
    QPointer<QLineEdit> _next;
};

// The label has no parent yet; the caller must add it to a layout of a widget, which then takes
// ownership.
QLabel* workerLine(const QString& text, qreal size, QFont::Weight weight = QFont::Normal) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setFont(theme::font(size, weight));
    return label;
}

QString noteText() {
    return korvelan::tr(
        "Atención: el conductor debe instalar Korvelan y entrar con el código de empresa y su usuario. Para ver el "
        "camión en el mapa, debe tener un camión asignado, iniciar la jornada y permitir la ubicación.");
}

// The service's code for an e-mail address that another account holds.
bool emailTaken(const std::exception& failure) {
    // The pointer form of the cast gives null for other exceptions instead of throwing, so a
    // failure of another kind simply reads as "not taken".
    const auto* api = dynamic_cast<const KorvelanApiException*>(&failure);
    if (!api) return false;
    const std::optional<ServiceErrorDetail>& detail = api->detail();
    return detail && detail->is_object() && readText(*detail, "code") == "email_already_registered";
}

}  // namespace

// Surrounding spaces are cut from the typed fields except the password, where a space may be part
// of what was chosen. A plate typed as " 1234 bcd " is sent as "1234 BCD", and a blank one as null
// rather than as an empty string.
Json workerCreationBody(const QString& username, const QString& fullName, const QString& email, const QString& password,
                        const QString& plate, const QString& role, const QString& language) {
    Json body = Json::object();
    body["username"] = username.trimmed().toStdString();
    body["full_name"] = fullName.trimmed().toStdString();
    body["email"] = email.trimmed().toStdString();
    body["password"] = password.toStdString();
    const QString shownPlate = plate.trimmed().toUpper();
    body["plate"] = shownPlate.isEmpty() ? Json(nullptr) : Json(shownPlate.toStdString());
    body["role"] = role.toStdString();
    body["preferred_language"] = language.toStdString();
    return body;
}

// One labelled item a line, ready to paste into a message. Without a temporary password its line
// is left out altogether, so the reader never meets an empty label.
QString workerAccessText(const QString& webAddress, const QString& companyCode, const QString& username,
                         const std::optional<QString>& temporaryPassword) {
    QStringList lines = {QStringLiteral("Korvelan · ") + webAddress,
                         labelledText(korvelan::tr("Código de empresa"), companyCode),
                         labelledText(korvelan::tr("Usuario"), username.trimmed())};
    if (temporaryPassword) lines << labelledText(korvelan::tr("Contraseña temporal"), *temporaryPassword);
    return lines.join(QLatin1Char('\n'));
}

CreateWorkerDialog::CreateWorkerDialog(KorvelanApi& api, const QString& initialRole, Json company, QWidget* parent)
    : PeopleDialog(
          initialRole == QLatin1String("contractor") ? korvelan::tr("Crear autónomo") : korvelan::tr("Crear conductor"),
          QStringLiteral("create-worker-dialog"), 440, parent),
      _api(api),
      _company(std::move(company)),
      _role(initialRole),
      _language(UiStrings::currentLanguage()) {
    _form = new QWidget(this);
    auto* column = new QVBoxLayout(_form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    _name = new PeopleField(korvelan::tr("Nombre y apellidos"), QStringLiteral("worker-name"), _form);
    _username = new PeopleField(korvelan::tr("Usuario"), QStringLiteral("worker-username"), _form);
    _password = new PeopleField(korvelan::tr("Contraseña temporal"), QStringLiteral("worker-password"), _form);
    _password->input()->setEchoMode(QLineEdit::Password);
    _password->input()->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase |
                                            Qt::ImhSensitiveData);
    _eye = new QToolButton(_password->input());
    _eye->setObjectName(QStringLiteral("worker-password-eye"));
    _eye->setAutoRaise(true);
    _eye->setCursor(Qt::PointingHandCursor);
    connect(_eye, &QToolButton::clicked, this, [this] { setPasswordVisible(!_passwordVisible); });
    // The layout sits on the line edit itself, and its stretch keeps the eye at the right edge
    // whatever the field's width.
    auto* eyeLayout = new QHBoxLayout(_password->input());
    eyeLayout->setContentsMargins(0, 0, 6, 0);
    eyeLayout->addStretch(1);
    eyeLayout->addWidget(_eye);
    _passwordHint = new FieldNote(newPasswordHint(), FieldNote::Kind::Helper, _password);
    _passwordHint->setObjectName(QStringLiteral("worker-password-hint"));
    _password->layout()->addWidget(_passwordHint);
    // A shown error goes as soon as the field reads right again.
    for (PeopleField* checked : {_name, _username, _password}) {
        // textEdited comes from the user's typing and not from setText. Because an error must
        // already be showing, a field is not marked wrong while it is being filled in for the
        // first time.
        connect(checked->input(), &QLineEdit::textEdited, this, [this, checked] {
            if (checked->error()) recheck(checked);
        });
    }
    _email = new PeopleField(korvelan::tr("Correo electrónico"), QStringLiteral("worker-email"), _form);
    _email->input()->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    // Any edit of the address clears the service's refusal of it.
    connect(_email->input(), &QLineEdit::textEdited, this, [this] {
        // The refusal belongs to the address that was sent, so it no longer applies once the text
        // differs. Leaving it set would make validate fail for every later address.
        if (!_emailError) return;
        _emailError.reset();
        _email->setError(std::nullopt);
    });
    _plate = new PeopleField(korvelan::tr("Matrícula"), QStringLiteral("worker-plate"), _form);

    auto* roleCaption = workerLine(korvelan::tr("Tipo de cuenta"), 14, QFont::Medium);
    _roleChoice = new LanguageChoice(_form);
    _roleChoice->setObjectName(QStringLiteral("worker-role"));
    _roleChoice->setMinimumHeight(40);
    _roleChoice->setFont(theme::font(15));
    _roleChoice->addItem(korvelan::tr("Conductor"), QStringLiteral("driver"));
    _roleChoice->addItem(korvelan::tr("Autónomo"), QStringLiteral("contractor"));
    // Chosen before the signal is connected, so the handler below runs only for later changes; the
    // title for the initial role was already given to the base class.
    _roleChoice->setCurrentIndex(_role == QLatin1String("contractor") ? 1 : 0);
    connect(_roleChoice, &QComboBox::currentIndexChanged, this, [this](int index) {
        const QString value = _roleChoice->itemData(index).toString();
        // An index without data, such as -1 for no selection, reads as an empty string and falls
        // back to the driver role.
        _role = value.isEmpty() ? QStringLiteral("driver") : value;
        // The title names the kind of account being made.
        setTitle(_role == QLatin1String("contractor") ? korvelan::tr("Crear autónomo")
                                                      : korvelan::tr("Crear conductor"));
    });
    auto* languageCaption = workerLine(korvelan::tr("Idioma del usuario"), 14, QFont::Medium);
    _languageChoice = new LanguageChoice(_form);
    _languageChoice->setObjectName(QStringLiteral("worker-language"));
    _languageChoice->setMinimumHeight(40);
    _languageChoice->setFont(theme::font(15));
    for (const KorvelanLanguage& language : KorvelanLanguage::all()) {
        _languageChoice->addItem(language.name, language.code);
        // The item just added is the last one, hence count() - 1. As with the role, the connection
        // follows afterwards, so this selection does not run the handler.
        if (language.code == _language) _languageChoice->setCurrentIndex(_languageChoice->count() - 1);
    }
    connect(_languageChoice, &QComboBox::currentIndexChanged, this, [this](int index) {
        const QString value = _languageChoice->itemData(index).toString();
        _language = value.isEmpty() ? UiStrings::currentLanguage() : value;
    });
    auto* temporaryNote =
        workerLine(korvelan::tr("La contraseña es temporal. El conductor podrá cambiarla desde su perfil."), 13);
    auto* installNote = workerLine(noteText(), 13);
    for (QLabel* note : {temporaryNote, installNote}) {
        note->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kInkMuted.name()));
    }
    _progress = new QProgressBar(_form);
    // An equal minimum and maximum of 0 make Qt show a busy indicator instead of a percentage, as
    // the request reports no progress.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(3);
    _progress->hide();
    for (QWidget* widget :
         {static_cast<QWidget*>(_name), static_cast<QWidget*>(_username), static_cast<QWidget*>(_password),
          static_cast<QWidget*>(_email), static_cast<QWidget*>(_plate), static_cast<QWidget*>(roleCaption),
          static_cast<QWidget*>(_roleChoice), static_cast<QWidget*>(languageCaption),
          static_cast<QWidget*>(_languageChoice), static_cast<QWidget*>(temporaryNote),
          static_cast<QWidget*>(installNote)}) {
        column->addWidget(widget);
    }
    content()->addWidget(_form);
    content()->addWidget(_progress);
    // The keyboard's next action moves on through the text fields; only the
    // last one's Enter reaches "Crear".
    const QList<PeopleField*> chain = {_name, _username, _password, _email, _plate};
    for (int i = 0; i + 1 < chain.size(); ++i) {
        QLineEdit* input = chain[i]->input();
        // The filter is a child of the field it watches, so both are destroyed together. The bound
        // i + 1 leaves the plate, the last field, without a filter.
        input->installEventFilter(new MoveOnEnter(chain[i + 1]->input(), input));
    }

    QPushButton* cancel = addAction(korvelan::tr("Cancelar"), QStringLiteral("dialog-cancel"), false);
    _create = addAction(korvelan::tr("Crear"), QStringLiteral("dialog-confirm"), true);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(_create, &QPushButton::clicked, this, [this] { launch(save()); });
    // Gives the eye its first icon and tooltip, so it must come after both the eye and the
    // password field exist.
    setPasswordVisible(false);
    resize(488, 640);
}

// Compares the name of the inner line edit, not that of the PeopleField around it. The two choice
// lists are not searched, and an unknown name gives null.
PeopleField* CreateWorkerDialog::field(const QString& objectName) const {
    for (PeopleField* candidate : {_name, _username, _password, _email, _plate}) {
        if (candidate->input()->objectName() == objectName) return candidate;
    }
    return nullptr;
}

// Keeps form and summary in step. In the form only the echo mode changes and the text stays; the
// summary shows a plain label, so its text is swapped for eight bullets, a fixed number that does
// not depend on the password's length.
void CreateWorkerDialog::setPasswordVisible(bool visible) {
    _passwordVisible = visible;
    const QString tip = visible ? korvelan::tr("Ocultar contraseña") : korvelan::tr("Mostrar contraseña");
    _eye->setIcon(eyeIcon(visible));
    _eye->setToolTip(tip);
    _password->input()->setEchoMode(visible ? QLineEdit::Normal : QLineEdit::Password);
    if (_summaryPassword) {
        _summaryPassword->setText(visible ? _password->text() : QStringLiteral("••••••••"));
        // Found by object name because no member holds it; the name here must match the one set in
        // showSummary.
        if (auto* eye = findChild<QToolButton*>(QStringLiteral("summary-password-eye"))) {
            eye->setIcon(eyeIcon(visible));
            eye->setToolTip(tip);
        }
    }
}

// Sets or clears the error of one field and returns whether its value is acceptable. Lengths are
// counted after trimming, so " ab " is two characters and too short for a user name, though long
// enough for a name.
bool CreateWorkerDialog::recheck(PeopleField* field) {
    if (field == _name) {
        const bool ok = _name->text().trimmed().size() >= 2;
        _name->setError(ok ? std::nullopt : std::optional<QString>(korvelan::tr("Nombre y apellidos obligatorios")));
        return ok;
    }
    if (field == _username) {
        const bool ok = _username->text().trimmed().size() >= 3;
        _username->setError(
            ok ? std::nullopt
               : std::optional<QString>(korvelan::tr("El nombre de usuario debe tener al menos 3 caracteres.")));
        return ok;
    }
    // Any field other than the name and user name is taken for the password here, so the e-mail
    // and plate must not be passed in; validate checks the e-mail itself.
    const bool ok = validNewPassword(_password->text());
    _password->setError(ok ? std::nullopt : std::optional<QString>(newPasswordHint()));
    // The error is the hint itself: it stands in the hint's place, not twice.
    _passwordHint->setVisible(ok);
    return ok;
}

// Each check runs before the results are combined, so all wrong fields are marked at once. Joining
// the calls directly with && would stop at the first failure and leave the others unmarked.
bool CreateWorkerDialog::validate() {
    const bool nameOk = recheck(_name);
    const bool usernameOk = recheck(_username);
    const bool passwordOk = recheck(_password);
    // A well-formed address still fails while the service's refusal of it stands, which prevents
    // sending the same one again.
    const bool emailOk = !_emailError && validEmailAddress(_email->text());
    if (_emailError) _email->setError(_emailError);
    else
        _email->setError(
            emailOk ? std::nullopt
                    : std::optional<QString>(korvelan::tr("Escribe una dirección de correo electrónico válida.")));
    return nameOk && usernameOk && passwordOk && emailOk;
}

QCoro::Task<> CreateWorkerDialog::save() {
    // Blocks a second click while a request is running, and any new request after the account
    // exists, since that would try to create it twice.
    if (busy() || _created) co_return;
    if (!validate()) co_return;
    if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
    setBusy(true);
    _eye->setEnabled(false);
    _create->setText(escapeMnemonics(korvelan::tr("Procesando…")));
    _progress->show();
    setError(std::nullopt);
    // Built before the coroutine first waits, so the request carries the fields as they were
    // validated, whatever happens to them in the meantime.
    const Json body = workerCreationBody(_username->text(), _name->text(), _email->text(), _password->text(),
                                         _plate->text(), _role, _language);
    try {
        QCoro::Task<Json> sending = _api.post(QStringLiteral("/members"), body);
        Json reply = co_await _scope(std::move(sending));
        // A reply that is not an object still means the account was created. The empty object
        // stored for it makes temporaryAccepted false and company fall back to the one given to
        // the constructor.
        _created = reply.is_object() ? std::move(reply) : Json::object();
        _passwordVisible = false;
    } catch (const std::exception& failure) {
        const QString text = peopleErrorText(failure);
        setError(text);
        if (emailTaken(failure)) {
            // Must be set before validate runs, which puts it on the e-mail field; the address
            // itself is well formed and would otherwise show no error there.
            _emailError = text;
            validate();
            _email->input()->setFocus();
        }
    }
    // Success and failure both arrive here, since the handler above does not leave the function,
    // so the controls are restored in either case.
    setBusy(false);
    _eye->setEnabled(true);
    _create->setText(escapeMnemonics(korvelan::tr("Crear")));
    _progress->hide();
    // validate passed only with _emailError empty, so a value here comes from this request. The
    // focus is asked for again now that the busy state is over.
    if (_created) showSummary();
    else if (_emailError) _email->input()->setFocus();
}

// True only when the reply holds the flag as a JSON boolean true. A missing flag, null or the
// string "true" counts as no, and the summary then speaks of the link instead of showing a
// password.
bool CreateWorkerDialog::temporaryAccepted() const {
    if (!_created) return false;
    const Json* set = jsonMember(*_created, "temporary_password_set");
    return set && set->is_boolean() && set->get<bool>();
}

// The company in the service's reply goes before the one given to the constructor, which serves
// when the reply has none or it is not an object.
Json CreateWorkerDialog::company() const {
    if (_created) {
        const Json* replied = jsonMember(*_created, "company");
        if (replied && replied->is_object()) return *replied;
    }
    return _company;
}

// Replaces the form with the access data. _created must be set beforehand, because company and
// temporaryAccepted read it to decide what is shown.
void CreateWorkerDialog::showSummary() {
    setTitle(korvelan::tr("Cuenta creada"));
    setError(std::nullopt);
    _form->hide();
    clearActions();
    auto* summary = new QWidget(this);
    summary->setObjectName(QStringLiteral("worker-summary"));
    auto* column = new QVBoxLayout(summary);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(
        workerLine(korvelan::tr("Entrega estos datos al conductor para que pueda entrar en Korvelan."), 15));
    // Adds a muted caption with a large value under it. The value can be selected by mouse or
    // keyboard, so it can also be copied singly.
    const auto addValue = [summary, column](const QString& caption, const QString& value, const QString& objectName) {
        auto* captionLabel = workerLine(caption, 13);
        captionLabel->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kInkMuted.name()));
        column->addWidget(captionLabel);
        auto* valueLabel = workerLine(value, 22, QFont::Bold);
        valueLabel->setObjectName(objectName);
        valueLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        valueLabel->setParent(summary);
        column->addWidget(valueLabel);
        return valueLabel;
    };
    addValue(korvelan::tr("Código de empresa"), qText(readText(company(), "code")), QStringLiteral("summary-code"));
    addValue(korvelan::tr("Usuario"), _username->text().trimmed(), QStringLiteral("summary-username"));
    // The password row and the link note further down exclude each other, as both depend on the
    // same test.
    if (temporaryAccepted()) {
        auto* caption = workerLine(korvelan::tr("Contraseña temporal"), 13);
        caption->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kInkMuted.name()));
        column->addWidget(caption);
        auto* row = new QHBoxLayout;
        // Starts as bullets. Storing the label in the member is what lets setPasswordVisible reach
        // it from now on.
        _summaryPassword = workerLine(QStringLiteral("••••••••"), 18, QFont::DemiBold);
        _summaryPassword->setObjectName(QStringLiteral("summary-password"));
        _summaryPassword->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        row->addWidget(_summaryPassword, 1);
        auto* eye = new QToolButton(summary);
        eye->setObjectName(QStringLiteral("summary-password-eye"));
        eye->setAutoRaise(true);
        connect(eye, &QToolButton::clicked, this, [this] { setPasswordVisible(!_passwordVisible); });
        row->addWidget(eye);
        column->addLayout(row);
    }
    auto* copy =
        new QPushButton(copyIcon(theme::kPrimary), escapeMnemonics(korvelan::tr("Copiar datos de acceso")), summary);
    copy->setObjectName(QStringLiteral("summary-copy"));
    copy->setProperty("outlined", true);
    copy->setMinimumHeight(44);
    connect(copy, &QPushButton::clicked, this, &CreateWorkerDialog::copyAccess);
    column->addWidget(copy);
    auto* note = workerLine(noteText(), 13);
    note->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kInkMuted.name()));
    column->addWidget(note);
    if (!temporaryAccepted()) {
        auto* link = workerLine(korvelan::tr("El usuario recibirá el código de empresa, su nombre de usuario y un "
                                             "enlace para elegir su contraseña."),
                                13);
        link->setObjectName(QStringLiteral("summary-link-note"));
        column->addWidget(link);
    }
    content()->addWidget(summary);
    // The summary's eye has no icon or tooltip until this call, which works only once the label is
    // stored and the button named. It also hides the password again if it was visible in the form.
    setPasswordVisible(false);
    QPushButton* understood = addAction(korvelan::tr("He entendido"), QStringLiteral("summary-done"), true);
    connect(understood, &QPushButton::clicked, this, &QDialog::accept);
    understood->setFocus();
}

// Takes the password from the hidden form's field, because the summary label may hold only
// bullets. It is included just when the service accepted it, matching what the summary shows.
void CreateWorkerDialog::copyAccess() {
    const std::optional<QString> password =
        temporaryAccepted() ? std::optional<QString>(_password->text()) : std::nullopt;
    QApplication::clipboard()->setText(workerAccessText(
        AppConfiguration::publicWebAddress(), qText(readText(company(), "code")), _username->text(), password));
    // The callback is optional; without one the copy is made with no message.
    if (_notify) _notify(korvelan::tr("Copiado"));
}

}  // namespace korvelan
