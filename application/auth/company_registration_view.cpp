// The registration mode's widgets, placed by the sign-in page in its card.
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "application/account/legal_bundle.h"
#include "application/account/password_rules.h"
#include "application/auth/company_registration.h"
#include "application/auth/login_page.h"
#include "application/components/form_layout.h"
#include "application/components/language_choice.h"
#include "application/components/shown_text.h"
#include "application/components/text_button.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/async/launch.h"

namespace korvelan {

namespace {

// The wrapping text of a check box: a check box's own text never wraps, and
// the sentences of the legal section are long. A click on it is a click on
// the box.
class CheckText : public QLabel {
public:
    // Box and text are made by makeCheck() as children of the same row, so the row owns both and
    // `_box` is only a pointer to a sibling.
    CheckText(QCheckBox* box, QWidget* parent) : QLabel(parent), _box(box) {
        setWordWrap(true);
        setFont(theme::font(14));
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // The click is made on the release, and only inside the label, so a press that is dragged off
    // the text and let go elsewhere changes nothing. click() toggles the box as a user would, so
    // `toggled` fires and the controller learns of it by the same path as from the box itself.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && _box->isEnabled() && rect().contains(event->position().toPoint())) {
            _box->click();
        }
        QLabel::mouseReleaseEvent(event);
    }

private:
    QCheckBox* _box;
};

// The three "Read …" buttons side by side, wrapping onto more rows when the
// card is too narrow for them.
class ReadRow : public QWidget {
public:
    explicit ReadRow(QWidget* parent) : QWidget(parent) {
        // The row has no QLayout of its own; its height follows from its width, because buttons
        // that don't fit move to a further row. The layout above has to ask heightForWidth() for
        // it.
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    // The list order is the order on screen: arrange() fills the rows from it, left to right. The
    // row owns the buttons as their parent, the list only points at them.
    void add(TextButton* button) {
        button->setParent(this);
        _buttons.append(button);
    }

    bool hasHeightForWidth() const override { return true; }
    // A dry run of the same arithmetic that places the buttons, so the height promised to the
    // layout and the height really used can't differ.
    int heightForWidth(int width) const override { return arrange(width, false); }
    // The preferred size is a single row with everything side by side. Buttons 100, 80 and 120
    // wide give 100 + (80 + 4) + (120 + 4) = 308; the first one adds no spacing because `width` is
    // still 0.
    QSize sizeHint() const override {
        int width = 0;
        int height = 0;
        for (TextButton* button : _buttons) {
            width += button->sizeHint().width() + (width > 0 ? kSpacing : 0);
            height = std::max(height, button->sizeHint().height());
        }
        return {width, height};
    }
    // The row can shrink to the widest of the buttons' minimum widths, and the height is what the
    // buttons need when wrapped at that width. With no buttons both are 0.
    QSize minimumSizeHint() const override {
        int widest = 0;
        for (TextButton* button : _buttons) widest = std::max(widest, button->minimumSizeHint().width());
        return {widest, heightForWidth(widest)};
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        arrange(width(), true);
    }
    // A button's text changed (another language): placed anew at once.
    bool event(QEvent* event) override {
        // With no QLayout on this widget, a child whose size hint changes leads to a LayoutRequest
        // posted here, which nothing else would answer. updateGeometry() tells the layout above
        // that the height may differ, and arrange() is called directly because an unchanged width
        // may bring no resize event.
        if (event->type() == QEvent::LayoutRequest) {
            updateGeometry();
            arrange(width(), true);
        }
        return QWidget::event(event);
    }

private:
    static constexpr int kSpacing = 4;

    // The height the buttons take at `width`; placed there when `place`.
    int arrange(int width, bool place) const {
        int x = 0;
        int y = 0;
        int rowHeight = 0;
        for (TextButton* button : _buttons) {
            // A button wider than the whole row is cut to the row's width and asked for its height
            // at that width, so it never sticks out at the side.
            const int buttonWidth = std::min(button->sizeHint().width(), width);
            const int buttonHeight = button->heightForWidth(buttonWidth);
            // `x` already includes the spacing after the previous button, and an exact fit stays
            // on the row. At width 200, buttons 100, 80 and 120 wide and 20 high go to x = 0 and x
            // = 104 (104 + 80 = 184); the third would end at 188 + 120 = 308, so it starts a row
            // at y = 24 and the result is 24 + 20 = 44. `x > 0` keeps the first button of a row
            // from wrapping and leaving an empty row above it.
            if (x > 0 && x + buttonWidth > width) {
                x = 0;
                y += rowHeight + kSpacing;
                rowHeight = 0;
            }
            if (place) button->setGeometry(x, y, buttonWidth, buttonHeight);
            x += buttonWidth + kSpacing;
            rowHeight = std::max(rowHeight, buttonHeight);
        }
        return y + rowHeight;
    }

    QList<TextButton*> _buttons;
};

// Layout passes after a change of the mode's parts: each settles one level
// of widgets (the mode's texts sit up to four below the card), and a scroll
// bar that appears or goes narrows them all once more.
constexpr int kLayoutPasses = 8;

void markProblem(QLineEdit* input, bool marked) {
    // A property that was never set reads as false, so an input without a problem is left alone
    // from the first call on. render() comes here for every input each time, and repolishing is
    // worth doing only on a real change.
    if (input->property("problem").toBool() == marked) return;
    input->setProperty("problem", marked);
    // Qt does not reapply style sheet rules that select on a dynamic property when the property
    // changes; unpolishing and polishing again makes it match them anew.
    input->style()->unpolish(input);
    input->style()->polish(input);
}

}  // namespace

// No widget exists yet after this: the three make functions fill the pointers. They must all have
// run before the controller asks for focus, because input() returns null until then. The
// controller is held by reference and has to outlive the view.
CompanyRegistrationView::CompanyRegistrationView(CompanyRegistrationController& controller, QObject* parent)
    : QObject(parent), _controller(controller) {
    connect(&_controller, &CompanyRegistrationController::focusRequested, this,
            [this](Input which) { input(which)->setFocus(Qt::OtherFocusReason); });
}

// The labels are made empty. retranslate() fills the two fixed sentences, and render() writes the
// code and decides whether the block is seen at all.
QWidget* CompanyRegistrationView::makeCodeBlock(QWidget* parent) {
    _codeBlock = new QWidget(parent);
    _codeBlock->setObjectName(QStringLiteral("company-code-block"));
    auto* codeLayout = new QVBoxLayout(_codeBlock);
    codeLayout->setContentsMargins(0, 0, 0, 0);
    codeLayout->setSpacing(6);
    _code = makeLabel(CompanyRegistrationController::kCompanyCodeKey, _codeBlock, 17, QFont::Bold);
    // The owner has to keep this code, so it can be selected and copied rather than only read.
    _code->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    _code->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kGradientStart.name()));
    _keepCode = makeLabel(QStringLiteral("company-code-keep"), _codeBlock);
    _checkMail = makeLabel(QStringLiteral("company-code-mail"), _codeBlock);
    for (QLabel* label : {_code, _keepCode, _checkMail}) codeLayout->addWidget(label);
    return _codeBlock;
}

// The first owner's user name and password are missing here on purpose of the split: they are the
// sign-in page's inputs and sit between this part and the rest part. The inputs are created in the
// order they are shown, which is also Qt's default Tab order.
QWidget* CompanyRegistrationView::makeOwnerPart(QWidget* parent) {
    _ownerPart = new QWidget(parent);
    _ownerPart->setObjectName(QStringLiteral("registration-company"));
    auto* ownerLayout = new QVBoxLayout(_ownerPart);
    ownerLayout->setContentsMargins(0, 0, 0, 0);
    ownerLayout->setSpacing(14);
    for (const Input input : {Input::CompanyName, Input::TaxId, Input::Address}) {
        ownerLayout->addWidget(makeInput(input, _ownerPart));
    }
    _ownerHeading = makeLabel(QStringLiteral("owner-heading"), _ownerPart, 16, QFont::Bold);
    ownerLayout->addWidget(_ownerHeading);
    ownerLayout->addWidget(makeInput(Input::OwnerName, _ownerPart));
    return _ownerPart;
}

// Starts with the repetition because the page's password input stands directly above this part.
// Widgets are created from top to bottom; creating one out of turn would move it in the Tab order
// even if the layout placed it correctly.
QWidget* CompanyRegistrationView::makeRestPart(QWidget* parent) {
    _restPart = new QWidget(parent);
    _restPart->setObjectName(QStringLiteral("registration-rest"));
    auto* rest = new QVBoxLayout(_restPart);
    rest->setContentsMargins(0, 0, 0, 0);
    rest->setSpacing(14);
    rest->addWidget(makeInput(Input::Repeat, _restPart));
    _secondOwnerBox = makeCheck(CompanyRegistrationController::kSecondOwnerKey, &_secondOwnerText, _restPart, rest);
    connect(_secondOwnerBox, &QCheckBox::toggled, this, [this](bool on) { _controller.setSecondOwner(on); });

    // The second owner's heading, inputs and notes share one container, so render() shows or hides
    // them all with a single call.
    _secondPart = new QWidget(_restPart);
    auto* second = new QVBoxLayout(_secondPart);
    second->setContentsMargins(0, 0, 0, 0);
    second->setSpacing(14);
    _secondHeading = makeLabel(QStringLiteral("second-owner-heading"), _secondPart, 16, QFont::Bold);
    _sameRights = makeLabel(QStringLiteral("second-owner-rights"), _secondPart);
    second->addWidget(_secondHeading);
    second->addWidget(_sameRights);
    for (const Input input : {Input::SecondName, Input::SecondUsername, Input::SecondPassword, Input::SecondRepeat}) {
        second->addWidget(makeInput(input, _secondPart));
    }
    _secondChanges = makeLabel(QStringLiteral("second-owner-changes"), _secondPart);
    second->addWidget(_secondChanges);
    rest->addWidget(_secondPart);

    _recoveryNote = makeLabel(QStringLiteral("recovery-note"), _restPart);
    rest->addWidget(_recoveryNote);
    rest->addWidget(makeInput(Input::RecoveryOne, _restPart));
    rest->addWidget(makeInput(Input::RecoveryTwo, _restPart));
    _emailHeading = makeLabel(QStringLiteral("email-heading"), _restPart, 16, QFont::Bold);
    _emailNote = makeLabel(QStringLiteral("email-note"), _restPart);
    rest->addWidget(_emailHeading);
    rest->addWidget(_emailNote);
    rest->addWidget(makeInput(Input::Email, _restPart));
    buildLegalSection(rest, _restPart);
    return _restPart;
}

// The label starts without text; retranslate() or render() supplies it. Word wrap makes the
// label's height depend on its width, so a new text or a narrower card changes the layout around
// it.
QLabel* CompanyRegistrationView::makeLabel(const QString& objectName, QWidget* parent, int size, QFont::Weight weight) {
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    label->setFont(theme::font(size, weight));
    return label;
}

// Builds one labelled input with its error line and records the three widgets under the enum's
// value. render() and retranslate() go through those arrays without null checks, so each value of
// Input must pass through here once.
QWidget* CompanyRegistrationView::makeInput(Input which, QWidget* parent) {
    const int i = static_cast<int>(which);
    const QString key = CompanyRegistrationController::keyOf(which);
    auto* box = new QWidget(parent);
    box->setObjectName(key + QStringLiteral("-box"));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* label = new QLabel(box);
    label->setObjectName(QStringLiteral("field-label"));
    label->setWordWrap(true);
    auto* edit = new QLineEdit(box);
    edit->setObjectName(key);
    edit->setMinimumHeight(50);
    // Besides linking the two, the buddy gives the input its accessible name, since no name is set
    // on the input itself.
    label->setBuddy(edit);
    auto* error = new QLabel(box);
    error->setObjectName(QStringLiteral("field-error"));
    error->setWordWrap(true);
    error->hide();
    layout->addWidget(label);
    layout->addWidget(edit);
    if (which == Input::SecondPassword) {
        // The password rule under the second owner's password.
        _secondHint = new FieldNote(QString(), FieldNote::Kind::Helper, box);
        _secondHint->setObjectName(QStringLiteral("second-owner-password-hint"));
        layout->addWidget(_secondHint);
    }
    layout->addWidget(error);
    if (CompanyRegistrationController::secret(which)) {
        // The controller is part of the page's controller, which owns the
        // page's one set of revealed inputs.
        LoginController& page = _controller.page();
        // The condition holds while no request runs, the same state in which render() enables the
        // tool button inside the input. It refers to the page's controller, which therefore has to
        // stay alive as long as it may be asked.
        page.secrets().attach(edit, key, [&page] { return !page.busy(); });
    } else if (which == Input::Email) {
        // Hints for on-screen keyboards, not checks: they don't validate what is typed. An address
        // must not begin with an automatic capital, and in the other plain inputs word suggestions
        // would get in the way of names and tax numbers.
        edit->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    } else {
        edit->setInputMethodHints(Qt::ImhNoPredictiveText);
    }
    // `textEdited` fires for the user's changes and not for setText(). With `textChanged`, every
    // text that render() writes would come back to the controller as if it had been typed.
    connect(edit, &QLineEdit::textEdited, this, [this, which](const QString& text) { _controller.edit(which, text); });
    _inputs[i] = edit;
    _labels[i] = label;
    _errors[i] = error;
    return box;
}

// Returns the box and hands its text label out through `text`, since the caller fills the label
// later. The box itself has no text, so a screen reader has nothing to say for it until the caller
// copies the label's words into the accessible name.
QCheckBox* CompanyRegistrationView::makeCheck(const QString& key, QLabel** text, QWidget* parent, QVBoxLayout* layout) {
    auto* row = new QWidget(parent);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(8);
    auto* box = new QCheckBox(row);
    box->setObjectName(key);
    box->setCursor(Qt::PointingHandCursor);
    *text = new CheckText(box, row);
    (*text)->setObjectName(key + QStringLiteral("-text"));
    // The box stays level with the first line when the sentence wraps, and the stretch on the text
    // gives it the remaining width to wrap in.
    rowLayout->addWidget(box, 0, Qt::AlignTop);
    rowLayout->addWidget(*text, 1);
    layout->addWidget(row);
    return box;
}

// The section has two layers. The language choice, progress, problems and retry button belong to
// the section itself and work without any documents; whatever depends on a loaded bundle goes into
// `_bundlePart`, which renderLegal() hides as a whole.
void CompanyRegistrationView::buildLegalSection(QVBoxLayout* layout, QWidget* parent) {
    _legalSection = new QWidget(parent);
    _legalSection->setObjectName(CompanyRegistrationController::kLegalSectionKey);
    auto* section = new QVBoxLayout(_legalSection);
    section->setContentsMargins(0, 0, 0, 0);
    section->setSpacing(10);

    auto* divider = new QFrame(_legalSection);
    divider->setFixedHeight(1);
    divider->setObjectName(QStringLiteral("card-divider"));
    section->addWidget(divider);

    // The label above the choice: side by side they need more than a
    // narrow card has in the longer languages.
    auto* languageRow = new QWidget(_legalSection);
    auto* languageLayout = new QVBoxLayout(languageRow);
    languageLayout->setContentsMargins(0, 0, 0, 0);
    languageLayout->setSpacing(6);
    _legalLanguageLabel = new QLabel(languageRow);
    _legalLanguageLabel->setObjectName(QStringLiteral("legal-language-label"));
    _legalLanguageLabel->setWordWrap(true);
    _legalLanguageLabel->setFont(theme::font(14, QFont::DemiBold));
    _legalLanguage = new LanguageChoice(languageRow);
    _legalLanguage->setObjectName(CompanyRegistrationController::kLegalLanguageKey);
    _legalLanguage->setCursor(Qt::PointingHandCursor);
    for (const KorvelanLanguage& language : KorvelanLanguage::all()) {
        // The code travels as the item's data. It is what the user's choice passes to the
        // controller and what renderLegal() looks up, so the displayed name can be anything.
        _legalLanguage->addItem(language.name, language.code);
    }
    _legalLanguageLabel->setBuddy(_legalLanguage);
    languageLayout->addWidget(_legalLanguageLabel);
    languageLayout->addWidget(_legalLanguage, 0, Qt::AlignLeft);
    section->addWidget(languageRow);
    // `activated` comes from a choice by the user and not from setCurrentIndex(), so renderLegal()
    // can move the selection without starting another pick.
    connect(_legalLanguage, &QComboBox::activated, this,
            [this](int index) { _controller.pickLegalLanguage(_legalLanguage->itemData(index).toString()); });

    _legalProgress = new QProgressBar(_legalSection);
    _legalProgress->setObjectName(QStringLiteral("legal-progress"));
    // An empty range makes Qt draw a moving busy bar, as the share already loaded is not known.
    _legalProgress->setRange(0, 0);
    _legalProgress->setTextVisible(false);
    _legalProgress->setFixedHeight(3);
    section->addWidget(_legalProgress);
    _sectionProblem = makeLabel(QStringLiteral("legal-section-problem"), _legalSection);
    section->addWidget(_sectionProblem);
    _legalFailure = makeLabel(QStringLiteral("legal-section-failure"), _legalSection);
    section->addWidget(_legalFailure);
    _legalRetry = new TextButton(14, QFont::DemiBold, _legalSection);
    _legalRetry->setObjectName(QStringLiteral("legal-retry"));
    section->addWidget(_legalRetry, 0, Qt::AlignLeft);
    // load() is a coroutine and a click handler can't await it, so the task is handed to launch().
    // The outcome is read from the loader's state in renderLegal().
    connect(_legalRetry, &QPushButton::clicked, this, [this] { launch(_controller.legal().load()); });

    _bundlePart = new QWidget(_legalSection);
    auto* bundle = new QVBoxLayout(_bundlePart);
    bundle->setContentsMargins(0, 0, 0, 0);
    bundle->setSpacing(10);
    _summary = makeLabel(QStringLiteral("legal-summary"), _bundlePart);
    _closed = makeLabel(QStringLiteral("legal-closed"), _bundlePart, 14, QFont::DemiBold);
    bundle->addWidget(_summary);
    bundle->addWidget(_closed);
    auto* reads = new ReadRow(_bundlePart);
    // The order is fixed by two users: these keys go out with legalRequested(), and renderLegal()
    // labels the buttons by index, 0 for the terms, 1 for privacy and 2 for the data processing
    // agreement. Reordering one without the other would open a document other than the one named.
    const QStringList sections{QStringLiteral("terms"), QStringLiteral("privacy"), QStringLiteral("dpa")};
    for (int i = 0; i < 3; ++i) {
        auto* button = new TextButton(13, QFont::DemiBold, reads);
        button->setObjectName(QStringLiteral("legal-read-") + sections[i]);
        reads->add(button);
        // The key is captured by value because `sections` is gone when the button is clicked.
        connect(button, &QPushButton::clicked, this, [this, section = sections[i]] { emit legalRequested(section); });
        _readButtons[static_cast<std::size_t>(i)] = button;
    }
    bundle->addWidget(reads);
    _termsBox = makeCheck(CompanyRegistrationController::kTermsKey, &_termsText, _bundlePart, bundle);
    _termsProblem = makeLabel(QStringLiteral("terms-problem"), _bundlePart);
    bundle->addWidget(_termsProblem);
    _privacyBox = makeCheck(CompanyRegistrationController::kPrivacyKey, &_privacyText, _bundlePart, bundle);
    _privacyProblem = makeLabel(QStringLiteral("privacy-problem"), _bundlePart);
    bundle->addWidget(_privacyProblem);
    _version = makeLabel(QStringLiteral("legal-version"), _bundlePart, 12);
    _version->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kBlueGrey.name()));
    bundle->addWidget(_version);
    section->addWidget(_bundlePart);
    // Both boxes report each toggle to the controller, which holds the answer that counts;
    // render() later brings the boxes back in line with it.
    connect(_termsBox, &QCheckBox::toggled, this, [this](bool on) { _controller.setTermsAccepted(on); });
    connect(_privacyBox, &QCheckBox::toggled, this, [this](bool on) { _controller.setPrivacyAcknowledged(on); });

    const QString error = QStringLiteral("color: %1;").arg(theme::kError.name());
    for (QLabel* label : {_sectionProblem, _legalFailure, _termsProblem, _privacyProblem}) label->setStyleSheet(error);
    layout->addWidget(_legalSection);
}

// Writes the texts that depend on the language alone. All three parts must have been made first,
// as the labels are used unchecked.
void CompanyRegistrationView::retranslate() {
    const auto labelOf = [this](Input which, const char* text) {
        setShownText(_labels[static_cast<int>(which)], korvelan::tr(text));
    };
    labelOf(Input::CompanyName, "Razón social / Empresa");
    labelOf(Input::TaxId, "NIF / CIF");
    labelOf(Input::Address, "Dirección");
    labelOf(Input::OwnerName, "Nombre del propietario");
    labelOf(Input::Repeat, "Repetir contraseña");
    labelOf(Input::SecondName, "Nombre del propietario");
    labelOf(Input::SecondUsername, "Nombre de usuario");
    labelOf(Input::SecondPassword, "Contraseña");
    labelOf(Input::SecondRepeat, "Repetir contraseña");
    labelOf(Input::RecoveryOne, "Clave de recuperación 1");
    labelOf(Input::RecoveryTwo, "Clave de recuperación 2");
    labelOf(Input::Email, "Correo electrónico");
    _ownerHeading->setText(korvelan::tr("Propietario 1 · Líder"));
    _secondOwnerText->setText(korvelan::tr("Añadir un segundo propietario (opcional)"));
    // The box has no text of its own, so the label's words become its accessible name; they have
    // to be copied again whenever the language changes.
    _secondOwnerBox->setAccessibleName(_secondOwnerText->text());
    _secondHeading->setText(korvelan::tr("Propietario 2 · Líder"));
    _sameRights->setText(korvelan::tr("Ambos propietarios tienen los mismos permisos de dirección."));
    _secondChanges->setText(korvelan::tr("El segundo propietario cambiará su contraseña en el primer acceso."));
    _recoveryNote->setText(
        korvelan::tr("Elige dos claves distintas de al menos 8 caracteres, diferentes de tu contraseña. Cada una "
                     "permite recuperar el acceso una vez y caduca al año."));
    _emailHeading->setText(korvelan::tr("Correo de recuperación"));
    _emailNote->setText(korvelan::tr("Te enviaremos el código de empresa y un enlace para confirmar tu correo."));
    _keepCode->setText(korvelan::tr("Guarda este código. Lo utilizarán tus trabajadores."));
    _checkMail->setText(korvelan::tr("Revisa tu correo y confirma la dirección para poder recuperar tu cuenta."));
    _secondHint->setText(newPasswordHint());
    // The code line, the errors and the legal section mix translated words with state, so they are
    // written by render(). It is repeated with the last mode, since a change of language must not
    // switch the mode.
    render(_registrationMode);
}

// Copies the controller's whole state into the widgets and can be repeated at any time, because
// each step sets a value rather than building on the previous one. All three parts must exist.
void CompanyRegistrationView::render(bool registrationMode) {
    const CompanyRegistrationController& c = _controller;
    const bool busy = c.page().busy();
    _registrationMode = registrationMode;

    // Depends on the code and not on the mode, so the code stays visible after the page has gone
    // back to sign-in.
    _codeBlock->setVisible(c.registeredCode().has_value());
    if (c.registeredCode()) _code->setText(korvelan::tr("Código de empresa: {0}", {*c.registeredCode()}));
    _checkMail->setVisible(c.emailQueued());

    _ownerPart->setVisible(registrationMode);
    _restPart->setVisible(registrationMode);
    for (const Input which : CompanyRegistrationController::kInputs) {
        const int i = static_cast<int>(which);
        // setText() moves the cursor to the end and drops the undo history. Writing only on a
        // difference leaves an input alone while the user types in the middle of it, and still
        // lets through a text the controller has changed.
        if (_inputs[i]->text() != c.text(which)) _inputs[i]->setText(c.text(which));
        const QString error = c.inputError(which);
        _errors[i]->setText(error);
        _errors[i]->setVisible(!error.isEmpty());
        markProblem(_inputs[i], !error.isEmpty());
        // Read-only rather than disabled: nothing can be altered while the request runs, but the
        // text can still be selected.
        _inputs[i]->setReadOnly(busy);
        // The tool button is looked for inside the input, and an input that has none gives null
        // and is skipped.
        if (auto* toggle = _inputs[i]->findChild<QToolButton*>()) toggle->setEnabled(!busy);
    }
    _secondOwnerBox->setEnabled(!busy);
    if (_secondOwnerBox->isChecked() != c.secondOwner()) {
        // Without the blocker, setChecked() would emit `toggled` and call setSecondOwner() in the
        // middle of rendering, although the controller is where the value came from.
        const QSignalBlocker quiet(_secondOwnerBox);
        _secondOwnerBox->setChecked(c.secondOwner());
    }
    // The container lies inside `_restPart`, so in sign-in mode it stays unseen even while a
    // second owner is chosen.
    _secondPart->setVisible(c.secondOwner());
    renderLegal();

    // Parts of the form come and go with the documents and the second
    // owner, several widgets deep: the page is laid out again now rather
    // than one level per turn of the event loop, so that it never shows
    // (nor reports) text squeezed into the old geometry.
    for (int pass = 0; pass < kLayoutPasses; ++pass) {
        // Just the waiting layout requests are delivered, for all widgets. Key presses, clicks and
        // timers stay in the queue, so none of them can reach the form halfway through a render.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
}

void CompanyRegistrationView::renderLegal() {
    const CompanyRegistrationController& c = _controller;
    const LegalBundleLoader& legal = c.legal();
    const bool busy = c.page().busy();
    // The section speaks English when its documents are English.
    const bool english = legal.language() == QLatin1String("en");
    // The source text follows the language of the documents, not that of the page. With "en" the
    // retry button is given "Retry", with any other code "Reintentar", and the chosen text then
    // goes through tr().
    const auto text = [english](const char* en, const char* es) { return korvelan::tr(english ? en : es); };

    setShownText(_legalLanguageLabel, korvelan::tr("Idioma legal / Legal language"));
    // findData() gives -1 for a language that is not in the list; the selection then stays where
    // it is instead of being emptied.
    const int chosen = _legalLanguage->findData(legal.language());
    if (chosen >= 0 && chosen != _legalLanguage->currentIndex()) _legalLanguage->setCurrentIndex(chosen);
    _legalLanguage->setEnabled(!busy);
    _legalProgress->setVisible(legal.loading());

    const QString problem = c.sectionProblem();
    _sectionProblem->setText(problem);
    _sectionProblem->setVisible(!problem.isEmpty());
    // An absent failure and an empty one are treated alike: message and retry button are both
    // hidden.
    const QString failure = legal.failure().value_or(QString());
    _legalFailure->setText(failure);
    _legalFailure->setVisible(!failure.isEmpty());
    _legalRetry->setLabel(text("Retry", "Reintentar"));
    _legalRetry->setVisible(!failure.isEmpty());

    const std::optional<Json>& bundle = legal.bundle();
    _bundlePart->setVisible(bundle.has_value());
    // From here on the bundle is dereferenced. Without one the widgets below keep their earlier
    // texts and ticks, which nobody sees because their container has just been hidden.
    if (!bundle) return;
    _summary->setText(legal::summary(*bundle));
    // A hidden widget takes no room in a box layout, so an empty summary leaves neither a blank
    // line nor its spacing.
    _summary->setVisible(!_summary->text().isEmpty());
    const Json* open = jsonMember(*bundle, "registration_available");
    _closed->setText(text("Public registration is not yet available.", "El alta pública todavía no está habilitada."));
    // The notice disappears only when the member is there and true. A bundle that lacks it counts
    // as closed, the same as one that says false.
    _closed->setVisible(!open || *open != true);
    _readButtons[0]->setLabel(text("Read terms", "Leer términos"));
    _readButtons[1]->setLabel(text("Read privacy", "Leer privacidad"));
    _readButtons[2]->setLabel(text("Data processing agreement", "Acuerdo de tratamiento"));
    _termsText->setText(
        text("I accept the terms and data processing agreement on behalf of the company and confirm "
             "my authority to represent it.",
             "Acepto los términos y el acuerdo de tratamiento en nombre de la empresa y confirmo que "
             "puedo representarla."));
    _privacyText->setText(
        text("I have read the privacy information. This is not marketing or employee GPS consent.",
             "He leído la información de privacidad. Esto no es consentimiento para publicidad ni para el GPS de los "
             "empleados."));
    // Set again on each render, because the sentences change with the legal language as well as
    // with the page's.
    _termsBox->setAccessibleName(_termsText->text());
    _privacyBox->setAccessibleName(_privacyText->text());
    for (QCheckBox* box : {_termsBox, _privacyBox}) box->setEnabled(c.boxesEnabled());
    // Brings ticks set or cleared by the controller into the boxes. The signals are blocked so
    // that showing a value is not reported back as the user's own acceptance.
    for (const auto& [box, ticked] :
         {std::pair{_termsBox, c.termsAccepted()}, std::pair{_privacyBox, c.privacyAcknowledged()}}) {
        if (box->isChecked() == ticked) continue;
        const QSignalBlocker quiet(box);
        box->setChecked(ticked);
    }
    _termsProblem->setText(c.termsProblem());
    _termsProblem->setVisible(!c.termsProblem().isEmpty());
    _privacyProblem->setText(c.privacyProblem());
    _privacyProblem->setVisible(!c.privacyProblem().isEmpty());
    _version->setText(text("Version", "Versión") + QLatin1Char(' ') + legal::version(*bundle));
}

}  // namespace korvelan
