/*
 * Builds one member's settings form and runs its three requests: the profile save, the own
 * password change and a superior's password reset. The constructor lays out the controls from the
 * member record and the own flag, so a control that belongs to the other kind of page stays null.
 * Each request first returns if _busy is set, then checks the form, sets _busy, awaits the
 * service, and on failure stores the text in _error. render() turns _busy and _error into what is
 * enabled and shown. Closures in _texts hold the translatable wording, and retranslate() runs them
 * again before render().
 */
#include "application/app/people/profile_settings_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

#include "application/account/account_deletion_page.h"
#include "application/account/account_security_page.h"
#include "application/account/password_rules.h"
#include "application/api/api_path.h"
#include "application/api/korvelan_api.h"
#include "application/app/people/people_dialog.h"
#include "application/app/trailers/driver_trailer_assignment.h"
#include "application/app/trailers/saved_plate_field.h"
#include "application/components/floating_snack.h"
#include "application/components/form_layout.h"
#include "application/components/gradient_button.h"
#include "application/components/line_icons.h"
#include "application/components/page_controls.h"
#include "application/components/page_waits.h"
#include "application/components/profile_colours.h"
#include "application/components/pushed_page.h"
#include "application/components/shown_text.h"
#include "application/components/soft_card.h"
#include "application/components/text_button.h"
#include "application/components/ui_theme.h"
#include "application/guide/user_guide_page.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "application/records/member.h"
#include "platform/async/launch.h"
#include "platform/ui/bring_into_view.h"
#include "platform/ui/dialog_answer.h"
#include "platform/ui/navigator.h"

namespace korvelan {

namespace {

namespace member = records::member;

// The raw value of `key` as text; none when missing or null.
std::optional<QString> rawText(const Json& record, const char* key) {
    // A record that is not an object counts as having no members, so callers can pass the record
    // on without checking its shape.
    const Json* value = record.is_object() ? jsonMember(record, key) : nullptr;
    if (!value || value->is_null()) return std::nullopt;
    return qText(jsonText(*value));
}

// The roles that need an identity number. The constructor shows the identity field by this test
// and save() demands a valid number by the same one, so the two must stay in step: a role checked
// but not shown would be refused with no field to fill in.
bool fieldRole(const std::string& role) { return role == "driver" || role == "contractor"; }

// One access state: value is what the record and the save body carry, label is the Spanish source
// text handed to tr().
struct StateEntry {
    const char* value;
    const char* label;
};
// The state choice adds its items in this order and later sets their labels by the same index, so
// item i must stay entry i.
constexpr StateEntry kStates[] = {
    {"active", "Activo"}, {"paused", "Pausado"}, {"blocked", "Bloqueado"}, {"pending_review", "Pendiente de revisión"}};

}  // namespace

// Trimming comes first, so " 12345678Z " passes with its 9 characters. "1234" is too short, and
// "1234 5678Z" fails because a space inside is not in the allowed set. The expression is static,
// so it is built once.
bool validIdentityNumber(const QString& text) {
    static const QRegularExpression rule(QStringLiteral("^[A-Za-z0-9-]{5,24}$"));
    return rule.match(text.trimmed()).hasMatch();
}

// With a record in "active", choosing "paused" is a change and "active" is not. A record without a
// state counts as changed even for "active", the value the page falls back to, so a superior's
// save then asks for confirmation and sends the state.
bool accessStateChanged(const Json& member, const QString& state) {
    const std::optional<QString> sent = rawText(member, "state");
    return !sent || *sent != state;
}

// Builds the body in two shapes. Both carry the telephone and the identity number, and the name
// only if it changed; the own body may add the plate and ends there, while a superior's body goes
// on to the plate, the two rights and perhaps the state. Nothing is validated here, as save() has
// done that before the call.
Json profileSaveBody(const Json& record, bool own, const ProfileFormValues& values, bool withState) {
    Json body = Json::object();
    const QString phone = values.phone.trimmed();
    // A blank number is sent as null rather than as an empty string: "  " trims to nothing and
    // gives null.
    body["telephone"] = phone.isEmpty() ? Json(nullptr) : Json(phone.toStdString());
    // Sent on every save, in capitals: " x1234567l " becomes "X1234567L". Where the page has no
    // identity field, values() supplies the record's own number, so this sends it back instead of
    // blanking it.
    body["identity_number"] = values.identityNumber.trimmed().toUpper().toStdString();
    const QString name = values.name.trimmed();
    // Only the form's side is trimmed, so a stored "Ana " differs from the field's "Ana" and the
    // trimmed name is sent. A record without a name compares as empty.
    if (name != rawText(record, "full_name").value_or(QString())) body["full_name"] = name.toStdString();
    const QString plate = values.plate.trimmed().toUpper();
    if (own) {
        // Unchanged, the plate is left alone: sending it would ask the
        // service for a truck change that nobody made.
        if (plate != rawText(record, "plate").value_or(QString()).trimmed().toUpper()) {
            // An emptied field is sent as null, which differs from leaving the key out: null
            // reports a change to no plate, a missing key reports no change. Both sides were
            // trimmed and capitalised for the comparison, so a stored "1234 abc" equals a typed
            // "1234 ABC" and is left out.
            body["plate"] = plate.isEmpty() ? Json(nullptr) : Json(plate.toStdString());
        }
        // The rights and the state stay out of an own save altogether, since the own page has no
        // controls for them and values() would report both rights as false.
        return body;
    }
    // A superior's save carries the plate whether or not it changed, and a blank one goes as an
    // empty string.
    body["plate"] = plate.toStdString();
    body["extras_allowed"] = values.extras;
    body["assignments_allowed"] = values.assignments;
    // The caller passes withState only after the change has been confirmed, so a save that leaves
    // the state alone does not mention it.
    if (withState) body["state"] = values.state.toStdString();
    return body;
}

// _inputs is declared before _navigator, so it is already filled when _navigator reads from it.
// The parameter has been moved from by then, which is why the body reads _inputs only.
ProfileSettingsPage::ProfileSettingsPage(ProfileSettingsInputs inputs, QWidget* parent)
    : QWidget(parent), _inputs(std::move(inputs)), _navigator(_inputs.navigator) {
    theme::setUpPage(this, QStringLiteral("profile-settings-page"));
    setStyleSheet(FormLayout::formStyleSheet() + peopleChoiceStyle());
    const Json& record = _inputs.member;
    // The record's own role: a member without one is neither a driver nor a
    // contractor here (no identity number asked, the guide for everyone).
    _role = rawText(record, "role").value_or(QString()).toStdString();
    // The fallback lets the state choice show "Activo" for a record without a state. A value the
    // page does not know is kept as it is.
    _state = rawText(record, "state").value_or(QStringLiteral("active"));
    const bool own = _inputs.own;

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    PageTitleBar bar = pageTitleBar(this, _navigator, QStringLiteral("profile-settings"));
    outer->addWidget(bar.bar);
    QLabel* title = bar.title;
    // Labels are created blank and get their words when the _texts closures run. The closures hold
    // plain widget pointers, so a widget registered here has to live as long as the page does.
    _texts.emplace_back([title, own] {
        title->setText(own ? korvelan::tr("Ajustes de mi perfil") : korvelan::tr("Ajustes del conductor"));
    });

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* holder = new QWidget(scroll);
    auto* centre = new QHBoxLayout(holder);
    centre->setContentsMargins(16, 8, 16, 24);
    auto* columnWidget = new QWidget(holder);
    // The cap keeps the fields from stretching across a wide window; on a narrower one the column
    // follows the holder's width.
    columnWidget->setMaximumWidth(720);
    centre->addWidget(columnWidget, 1, Qt::AlignTop);
    auto* column = new QVBoxLayout(columnWidget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(theme::kFormSpacing);
    scroll->setWidget(holder);
    // The page's shade shows through (the page's sheet would paint the
    // scroll area plain, and setWidget turns the fill on).
    scroll->viewport()->setAutoFillBackground(false);
    holder->setAutoFillBackground(false);
    outer->addWidget(scroll, 1);

    // The profile card.
    auto* profile = new QWidget;
    auto* fields = new QVBoxLayout(profile);
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setSpacing(theme::kFormSpacing);
    // Adds a caption and its input, filled from the record's key, and returns the input so the
    // caller can keep it. A missing or null value gives an empty field. It captures by reference,
    // so it is for use inside the constructor only.
    const auto addField = [&](const char* label, const QString& name, int maxLength, const char* key) {
        fields->addWidget(text(QString::fromUtf8(label), 14, QFont::Medium));
        auto* input = new QLineEdit;
        input->setObjectName(name);
        input->setMaxLength(maxLength);
        input->setMinimumHeight(44);
        input->setText(rawText(record, key).value_or(QString()));
        fields->addWidget(input);
        return input;
    };
    _name = addField("Nombre y apellidos", QStringLiteral("settings-name"), 160, "full_name");
    if (fieldRole(_role)) {
        _identity = addField("DNI / NIE (obligatorio)", QStringLiteral("settings-identity"), 24, "identity_number");
        _identity->setInputMethodHints(Qt::ImhUppercaseOnly);
    }
    _phone = addField("Teléfono", QStringLiteral("settings-phone"), 40, "telephone");
    _phone->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    SavedPlateField::Settings plateSettings;
    plateSettings.kind = QStringLiteral("truck");
    plateSettings.inputName = QStringLiteral("settings-plate");
    // During a working day the plate can be read but not edited, and the note added further down
    // says why.
    plateSettings.readOnly = _inputs.shiftActive;
    plateSettings.timers = _inputs.timers;
    _plate = new SavedPlateField(*_inputs.api, plateSettings);
    _plate->setText(rawText(record, "plate").value_or(QString()));
    fields->addWidget(text(QStringLiteral("Matrícula del camión"), 14, QFont::Medium));
    fields->addWidget(_plate);
    if (fieldRole(_role)) {
        // Shown for the same roles as the identity field. The last argument is true on a
        // superior's page only.
        fields->addWidget(new DriverTrailerAssignmentCard(*_inputs.api, qText(member::id(record)), !own));
    }
    if (_inputs.shiftActive) {
        fields->addWidget(text(QStringLiteral("Finaliza la jornada activa antes de cambiar el camión"), 13));
    }
    // These controls exist on a superior's page only; on the own page the pointers stay null,
    // which render() and values() check for.
    if (!own) {
        _extras = new QCheckBox;
        _extras->setObjectName(QStringLiteral("settings-extras"));
        _extras->setFont(theme::font(15));
        _extras->setChecked(member::extrasAllowed(record));
        _assignments = new QCheckBox;
        _assignments->setObjectName(QStringLiteral("settings-assignments"));
        _assignments->setFont(theme::font(15));
        _assignments->setChecked(member::assignmentsAllowed(record, false));
        QCheckBox* extras = _extras;
        QCheckBox* assignments = _assignments;
        _texts.emplace_back([extras, assignments] {
            setShownText(extras, korvelan::tr("Acceso a viajes extra"));
            setShownText(assignments, korvelan::tr("Permitir nuevas asignaciones"));
        });
        fields->addWidget(_extras);
        fields->addWidget(_assignments);
        // Narrower than fieldRole: a contractor has an identity field but no state choice, so
        // _state stays as the record gave it.
        if (_role == "driver") {
            fields->addWidget(text(QStringLiteral("Estado de acceso"), 14, QFont::Medium));
            _stateChoice = new QComboBox;
            _stateChoice->setObjectName(QStringLiteral("settings-state"));
            _stateChoice->setMinimumHeight(44);
            _stateChoice->setFont(theme::font(15));
            // The state's value is stored as item data and the visible text is left blank, so a
            // language change can replace the text without touching what is saved.
            for (const StateEntry& entry : kStates) _stateChoice->addItem(QString(), QString::fromUtf8(entry.value));
            // Set before the signal is connected, so the initial selection does not run the
            // handler. A state outside kStates, say "archived", gives index -1 and an empty
            // choice; _state still holds "archived", accessStateChanged finds no difference and
            // the save leaves the state out.
            _stateChoice->setCurrentIndex(_stateChoice->findData(_state));
            connect(_stateChoice, &QComboBox::currentIndexChanged, this, [this](int index) {
                // An empty choice keeps the value there was.
                const QString value = index < 0 ? QString() : _stateChoice->itemData(index).toString();
                if (!value.isEmpty()) _state = value;
            });
            QComboBox* choice = _stateChoice;
            _texts.emplace_back([choice] {
                for (int i = 0; i < choice->count(); ++i)
                    choice->setItemText(i, korvelan::tr(QString::fromUtf8(kStates[i].label)));
            });
            fields->addWidget(_stateChoice);
        }
    }
    // This tap action is only the first one: render() sets it again for each state, and clears it
    // while a request runs.
    _save = new GradientButton(QString(), [this] { launch(save()); });
    _save->setObjectName(QStringLiteral("settings-save"));
    fields->addWidget(_save);
    auto* profileCard = new SoftCard(profile);
    profileCard->setObjectName(QStringLiteral("settings-profile-card"));
    column->addWidget(profileCard);

    // Makes a flat, left-aligned button that leads to another page, and registers its wording. The
    // caller adds it to the column and connects the click.
    const auto row = [this](const QString& name, const char* label, const QIcon& icon) {
        auto* button = new QPushButton(icon, QString());
        button->setObjectName(name);
        button->setFlat(true);
        button->setMinimumHeight(48);
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(QStringLiteral("text-align: left; padding: 0 12px;"));
        const QString source = QString::fromUtf8(label);
        _texts.emplace_back([button, source] { setShownText(button, korvelan::tr(source)); });
        return button;
    };

    if (!own) {
        const char* labels[3] = {"Tu contraseña de tráfico", "Nueva contraseña del usuario",
                                 "Repetir nueva contraseña del usuario"};
        // The notes have no parent yet; passwordCard puts them in its layout, which gives them
        // one.
        const std::vector<QLabel*> notes{text(QStringLiteral("Verifica tu contraseña de tráfico. El usuario deberá "
                                                             "volver a iniciar sesión. No se permite durante una "
                                                             "jornada activa ni para cuentas compartidas entre "
                                                             "empresas."),
                                              14)};
        column->addWidget(passwordCard(QStringLiteral("Restablecer acceso"), notes, labels, _resets,
                                       QStringLiteral("settings-reset"), "Restablecer contraseña", _resetButton,
                                       [this] { launch(resetAccess()); }));
    } else {
        // A member without a role gets the guide under "all".
        const QString role = _role.empty() ? QStringLiteral("all") : QString::fromStdString(_role);
        _guide = row(QStringLiteral("settings-guide"), "Guía de uso", bookIcon());
        connect(_guide, &QPushButton::clicked, this, [this, role] {
            // _navigator is a QPointer, so it turns null if the navigator is destroyed before the
            // click. Without one there is nowhere to push the page.
            if (!_navigator) return;
            launch(_scope(
                pushUntilClosed(_navigator, new UserGuidePage(*_inputs.api, role, true, _navigator,
                                                              _inputs.timers ? *_inputs.timers : systemTimers()))));
        });
        column->addWidget(_guide);
        _security =
            row(QStringLiteral("settings-account-security"), "Seguridad y recuperación", signInIcon(theme::kPrimary));
        connect(_security, &QPushButton::clicked, this, [this] {
            if (_navigator)
                launch(_scope(pushUntilClosed(_navigator, new AccountSecurityPage(*_inputs.api, _navigator))));
        });
        column->addWidget(_security);

        // A member who must change the password is signed in with a temporary one. The card then
        // says so in a coloured note and asks for that password in its first field; the request in
        // password() is the same either way.
        const bool temporary = member::passwordChangeRequired(record);
        std::vector<QLabel*> notes;
        if (temporary) {
            QLabel* label = text(QStringLiteral("Contraseña temporal"), 14, QFont::Bold);
            label->setStyleSheet(QStringLiteral("color: %1;").arg(theme::profile::temporaryPassword().name()));
            notes.push_back(label);
        }
        notes.push_back(text(QStringLiteral("Después tendrás que volver a iniciar sesión en tus dispositivos."), 14));
        if (_inputs.shiftActive) {
            notes.push_back(text(QStringLiteral("Finaliza tu jornada antes de cambiar la contraseña."), 14));
        }
        const char* labels[3] = {temporary ? "Contraseña temporal" : "Contraseña actual", "Nueva contraseña",
                                 "Repetir nueva contraseña"};
        column->addWidget(passwordCard(QStringLiteral("Cambiar contraseña"), notes, labels, _passwords,
                                       QStringLiteral("settings-password"), "Cambiar contraseña", _passwordButton,
                                       [this] { launch(password()); }));

        _deletion = row(QStringLiteral("settings-delete-account"), "Eliminar mi cuenta", deleteIcon());
        connect(_deletion, &QPushButton::clicked, this, [this] {
            if (!_navigator) return;
            auto* page = new AccountDeletionPage(*_inputs.api, qText(member::id(_inputs.member)), _inputs.companyCode,
                                                 _inputs.username, _navigator);
            launch(_scope(pushUntilClosed(_navigator, page)));
        });
        column->addWidget(_deletion);
    }

    _progress = new QProgressBar;
    // A range of 0 to 0 makes Qt show a moving bar with no percentage, as the length of a request
    // is not known.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(3);
    column->addWidget(_progress);
    _errorLabel = new QLabel;
    _errorLabel->setObjectName(QStringLiteral("settings-error"));
    _errorLabel->setWordWrap(true);
    _errorLabel->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kError.name()));
    column->addWidget(_errorLabel);
    column->addStretch(1);

    // Comes after all the widgets are made: retranslate() ends in render(), which uses _save,
    // _progress and _errorLabel without a null check.
    UiStrings::localized(this, [this] { retranslate(); });
    render();
}

ProfileSettingsPage::~ProfileSettingsPage() = default;

// Creates a label whose source text doubles as the translation key, kept in the closure so each
// language change starts from the source and not from the words on show. The label has no parent
// until the caller adds it to a layout. Plain text keeps markup characters from being read as
// formatting.
QLabel* ProfileSettingsPage::text(const QString& source, qreal size, QFont::Weight weight) {
    auto* label = new QLabel;
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setFont(theme::font(size, weight));
    _texts.emplace_back([label, source] { label->setText(korvelan::tr(source)); });
    return label;
}

// Serves both the own change and a superior's reset. The three inputs and the button are written
// back through the reference parameters, so the caller's members, _passwords with _passwordButton
// or _resets with _resetButton, are what gets filled; the other set stays null, and its request
// uses that to return early.
SoftCard* ProfileSettingsPage::passwordCard(const QString& title, const std::vector<QLabel*>& notes,
                                            const char* const (&labels)[3], QLineEdit* (&fields)[3],
                                            const QString& name, const char* action, QPushButton*& button,
                                            const std::function<void()>& send) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(text(title, 17, QFont::Bold));
    for (QLabel* note : notes) column->addWidget(note);
    for (int i = 0; i < 3; ++i) {
        column->addWidget(text(QString::fromUtf8(labels[i]), 14, QFont::Medium));
        fields[i] = hiddenField(name + QStringLiteral("-%1").arg(i));
        column->addWidget(fields[i]);
        if (i == 1) {
            // The rule a new password must follow, under the field that takes it.
            auto* hint = new QLabel;
            hint->setWordWrap(true);
            hint->setFont(theme::font(13));
            hint->setObjectName(name + QStringLiteral("-hint"));
            // The hint is asked for again on each run, so it follows the language in use.
            _texts.emplace_back([hint] { hint->setText(newPasswordHint()); });
            column->addWidget(hint);
        }
    }
    button = new QPushButton;
    button->setObjectName(name);
    button->setProperty("outlined", true);
    button->setMinimumHeight(44);
    button->setCursor(Qt::PointingHandCursor);
    QPushButton* shown = button;
    // action is kept as a bare pointer for the life of the page, so callers must pass a string
    // literal or other text that lasts as long. The field labels are copied into strings at once
    // and have no such need.
    _texts.emplace_back([shown, action] { setShownText(shown, korvelan::tr(action)); });
    connect(button, &QPushButton::clicked, this, send);
    column->addWidget(button);
    auto* card = new SoftCard(box);
    card->setObjectName(name + QStringLiteral("-card"));
    return card;
}

QLineEdit* ProfileSettingsPage::hiddenField(const QString& name) {
    auto* input = new QLineEdit;
    input->setObjectName(name);
    input->setEchoMode(QLineEdit::Password);
    input->setMinimumHeight(44);
    // No suggestions, corrections or smart punctuation: a password is typed as it is.
    input->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                               Qt::ImhNoAutoUppercase);
    return input;
}

// The wording closures run first, then render() sets the texts that depend on state: the save
// button's label and the error line.
void ProfileSettingsPage::retranslate() {
    for (const auto& set : _texts) set();
    render();
}

// Brings the controls in line with _busy and _error. It changes neither, so it can be called again
// freely, and code that changes one of them has to call it for the page to follow.
void ProfileSettingsPage::render() {
    _save->setLabel(_busy ? korvelan::tr("Guardando…") : korvelan::tr("Guardar cambios"));
    // While a request runs the button has no action at all, so a second tap starts nothing. save()
    // also checks _busy itself, because it is public and can be called without the button.
    _save->setOnTap(_busy ? std::function<void()>() : [this] { launch(save()); });
    // The casts give the list one element type. Which of these pointers are null depends on the
    // kind of page and the member's role.
    for (QWidget* control :
         {static_cast<QWidget*>(_extras), static_cast<QWidget*>(_assignments), static_cast<QWidget*>(_stateChoice),
          static_cast<QWidget*>(_resetButton), static_cast<QWidget*>(_deletion)}) {
        if (control) control->setEnabled(!_busy);
    }
    // Kept out of the loop because it has a second condition: a running working day disables the
    // password change even when no request is under way.
    if (_passwordButton) _passwordButton->setEnabled(!_busy && !_inputs.shiftActive);
    _progress->setVisible(_busy);
    _errorLabel->setVisible(_error.has_value());
    _errorLabel->setText(_error ? UiStrings::serverError(*_error) : QString());
}

// For refusals found before a request starts, so _busy is left alone. The order matters: render()
// makes the error line visible, and only then can it be brought into view.
void ProfileSettingsPage::setError(std::optional<QString> error) {
    _error = std::move(error);
    render();
    revealError();
}

void ProfileSettingsPage::revealError() {
    if (_error) bringIntoView(_errorLabel);
}

// Takes a copy of the form as it stands, untrimmed; trimming and capitals are left to the check
// and to profileSaveBody.
ProfileFormValues ProfileSettingsPage::values() const {
    ProfileFormValues values;
    values.name = _name->text();
    values.phone = _phone->text();
    values.plate = _plate->text();
    // Without an identity field the record's number stands in, so a save for another role does not
    // wipe it.
    values.identityNumber =
        _identity ? _identity->text() : rawText(_inputs.member, "identity_number").value_or(QString());
    // A missing checkbox reads as false. That happens on the own page, whose body leaves both
    // rights out.
    values.extras = _extras && _extras->isChecked();
    values.assignments = _assignments && _assignments->isChecked();
    values.state = _state;
    return values;
}

void ProfileSettingsPage::close() { closePushedPage(this, _navigator); }

// Asks the superior to confirm a new access state, and gives true only if the answer is yes. The
// dialog is modal to the window and registered with the navigator as an overlay before it opens.
// save() holds _busy meanwhile, so no other request of the page can start behind the question.
QCoro::Task<bool> ProfileSettingsPage::confirmStateChange() {
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("settings-state-confirm"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(korvelan::tr("Cambiar acceso del conductor"));
    dialog->setStyleSheet(theme::styleSheet());
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(20, 18, 20, 16);
    auto* heading = new QLabel(korvelan::tr("Cambiar acceso del conductor"), dialog);
    heading->setFont(theme::font(17, QFont::Bold));
    column->addWidget(heading);
    auto* message =
        new QLabel(korvelan::tr("El conductor tendrá que iniciar sesión de nuevo. ¿Confirmas el cambio?"), dialog);
    message->setWordWrap(true);
    column->addWidget(message);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    auto* no = new QPushButton(escapeMnemonics(korvelan::tr("Cancelar")), dialog);
    no->setObjectName(QStringLiteral("settings-state-cancel"));
    // The page's form look reaches the dialog: the way out outlined, the change filled.
    no->setProperty("outlined", true);
    auto* yes = new QPushButton(escapeMnemonics(korvelan::tr("Confirmar")), dialog);
    yes->setObjectName(QStringLiteral("settings-state-yes"));
    // Enter confirms, as in every question: the default button, focused first
    // (a focused button is the default one while it holds the focus).
    yes->setDefault(true);
    yes->setFocus();
    actions->addWidget(no);
    actions->addWidget(yes);
    column->addLayout(actions);
    connect(no, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(yes, &QPushButton::clicked, dialog, &QDialog::accept);
    // Held in a QPointer, so confirmation() gives null again once the dialog is gone.
    _confirmation = dialog;
    if (_navigator) _navigator->pushOverlay(dialog, RouteKind::Dialog);
    dialog->open();
    QCoro::Task<int> closing = _scope(dialogFinished(QPointer<QDialog>(dialog)));
    const int answer = co_await std::move(closing);
    // Gone now, so the page is on top again when the save closes it.
    delete _confirmation.data();
    // Cancel, or dismissing the dialog with Escape, gives Rejected and so false.
    co_return answer == QDialog::Accepted;
}

// Checks the form, asks about a changed access state, then patches the member. On success the page
// closes; on failure it stays open with the fields as typed, so the user can correct them and save
// again.
QCoro::Task<> ProfileSettingsPage::save() {
    if (_busy) co_return;
    // Read once, before the question. What is checked here is therefore what gets sent, even
    // though the wait for an answer lies between.
    const ProfileFormValues form = values();
    if (fieldRole(_role) && !validIdentityNumber(form.identityNumber)) {
        setError(korvelan::tr("Completa el DNI/NIE del conductor en su perfil."));
        co_return;
    }
    // Only a superior's save checks the name's length: "A " trims to one character and is refused,
    // "Al" passes.
    if (!_inputs.own && form.name.trimmed().size() < 2) {
        setError(korvelan::tr("Introduce nombre y apellidos."));
        co_return;
    }
    // Set before the question and not just before the request, so a second save cannot open a
    // second dialog.
    _busy = true;
    _error.reset();
    render();
    bool withState = false;
    // The own page never asks, because its body does not carry the state.
    if (!_inputs.own && accessStateChanged(_inputs.member, form.state)) {
        QCoro::Task<bool> asking = _scope(confirmStateChange());
        withState = co_await std::move(asking);
        // A refusal cancels the whole save, not just the state: nothing is sent, and the form
        // keeps what was entered, including the chosen state.
        if (!withState) {
            _busy = false;
            render();
            co_return;
        }
    }
    const Json body = profileSaveBody(_inputs.member, _inputs.own, form, withState);
    try {
        // The own profile has a fixed path, while another member is addressed by id, passed
        // through pathSegment to become one piece of the path.
        const QString path = _inputs.own ? QStringLiteral("/me/profile")
                                         : QStringLiteral("/members/") + pathSegment(member::id(_inputs.member));
        QCoro::Task<Json> saving = _scope(_inputs.api->patch(path, body));
        const Json reply = co_await std::move(saving);
        // The opener gets the service's reply, not the form's values, and gets it while the page
        // still exists.
        if (_inputs.onSaved) _inputs.onSaved(reply);
        _busy = false;
        close();
        co_return;
    } catch (const std::exception& error) {
        _error = shownFailure(error);
    }
    // Reached only after a failure, since success has returned above. _busy falls before render()
    // so the controls come back together with the error.
    _busy = false;
    render();
    revealError();
}

// Changes the signed-in member's own password. The null check on the first field makes the call do
// nothing on a superior's page, which has no such card, and the working-day check repeats the
// disabled button's rule for direct calls.
QCoro::Task<> ProfileSettingsPage::password() {
    if (_busy || _inputs.shiftActive || !_passwords[0]) co_return;
    const QString current = _passwords[0]->text();
    const QString fresh = _passwords[1]->text();
    // The repetition must match exactly. Nothing is trimmed, since a space can be part of a
    // password.
    if (!validNewPassword(fresh) || _passwords[2]->text() != fresh || current.isEmpty()) {
        setError(
            korvelan::tr("Comprueba la contraseña actual y repite la nueva (mínimo 8 caracteres, con mayúscula, "
                         "minúscula y número)."));
        co_return;
    }
    _busy = true;
    _error.reset();
    render();
    try {
        QCoro::Task<Json> sending = _scope(_inputs.api->post(
            QStringLiteral("/auth/change-password"),
            Json{{"current_password", current.toStdString()}, {"new_password", fresh.toStdString()}}));
        co_await std::move(sending);
        // The page goes first; what follows (the sign-out) outlives it.
        const std::function<QCoro::Task<>()> after = _inputs.onPasswordChanged;
        _busy = false;
        close();
        if (after) co_await after();
        co_return;
    } catch (const std::exception& error) {
        _error = shownFailure(error);
    }
    _busy = false;
    render();
    revealError();
}

// Sets a new password for another member, with the superior's own password as proof. It returns at
// once on the own page, where the reset fields are null. Unlike save() and password() it leaves
// the page open, so success and failure share the same closing steps.
QCoro::Task<> ProfileSettingsPage::resetAccess() {
    if (_busy || !_resets[0]) co_return;
    const QString proof = _resets[0]->text();
    const QString fresh = _resets[1]->text();
    if (proof.isEmpty() || !validNewPassword(fresh) || _resets[2]->text() != fresh) {
        setError(
            korvelan::tr("Comprueba tu contraseña de tráfico y repite la nueva (mínimo 8 caracteres, con "
                         "mayúscula, minúscula y número)."));
        co_return;
    }
    _busy = true;
    _error.reset();
    render();
    try {
        QCoro::Task<Json> sending = _scope(_inputs.api->post(
            QStringLiteral("/members/") + pathSegment(member::id(_inputs.member)) + QStringLiteral("/reset-password"),
            Json{{"current_password", proof.toStdString()}, {"new_password", fresh.toStdString()}}));
        co_await std::move(sending);
        // Cleared only on success, so neither password stays in the form; after a failure the
        // fields keep their text for another try.
        for (QLineEdit* field : _resets) field->clear();
        showFloatingSnack(this, korvelan::tr("Contraseña restablecida. El usuario debe volver a iniciar sesión y "
                                             "cambiarla desde su perfil."));
    } catch (const std::exception& error) {
        _error = shownFailure(error);
    }
    _busy = false;
    render();
    // Does nothing after a success, as _error was reset before the request.
    revealError();
}

}  // namespace korvelan
