/*
 * Builds the sign-in screen and keeps it in step with its LoginController. The constructor lays
 * out the notices, the brand side and the card, connects the controller's signals and only then
 * starts the controller's device reads. Typing and presses go into the controller; its state comes
 * back through changed, on which render() copies it to the widgets, and through separate signals
 * for text, focus and scrolling. Two local widgets, SignInContent and LinkColumns, pick their
 * arrangement from the width they get. The links open further pages over this one through the
 * navigator, and do nothing without one.
 */
#include "application/auth/login_page.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "application/account/account_deletion_page.h"
#include "application/account/legal_documents_page.h"
#include "application/account/password_rules.h"
#include "application/api/korvelan_api.h"
#include "application/auth/company_registration.h"
#include "application/auth/contractor_join_page.h"
#include "application/auth/password_recovery_page.h"
#include "application/components/brand_panel.h"
#include "application/components/gradient_button.h"
#include "application/components/korvelan_brand.h"
#include "application/components/language_choice.h"
#include "application/components/line_icons.h"
#include "application/components/shown_text.h"
#include "application/components/soft_card.h"
#include "application/components/text_button.h"
#include "application/components/ui_theme.h"
#include "application/guide/user_guide_page.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/async/launch.h"
#include "platform/ui/navigator.h"

namespace korvelan {

namespace {

using Field = LoginController::Field;

constexpr int kLoginColumnWidth = 460;
// The order in which the form shows the fields and the keyboard walks them. The search for the
// next empty field compares indexOf() values, so the enum must be declared in this order too, and
// its values serve directly as array indexes.
constexpr Field kFields[] = {Field::CompanyCode, Field::Username, Field::Password};

int indexOf(Field field) { return static_cast<int>(field); }

// The page's content: the notice on top, then the brand with the language
// choice and the card. Side by side when the window is wide enough, one
// above the other otherwise.
class SignInContent : public QWidget {
public:
    static constexpr int kSideWidth = 400;
    // The side, the card, the gap between them and both outer margins: 400 + 460 + 28 + 48 = 936.
    // The gap and margins repeat what the constructor sets on the grid, so a change there has to
    // be made here as well.
    static constexpr int kWideFrom = kSideWidth + kLoginColumnWidth + 28 + 48;

    SignInContent(QWidget* notice, QWidget* side, QWidget* card) : _notice(notice), _side(side), _card(card) {
        _grid = new QGridLayout(this);
        _grid->setContentsMargins(24, 28, 24, 28);
        _grid->setHorizontalSpacing(28);
        _grid->setVerticalSpacing(16);
        for (QWidget* w : {notice, side, card}) w->setParent(this);
        // A starting arrangement only; follow() corrects it as soon as the viewport is known.
        arrange(true);
    }

    void arrange(bool wide) {
        // Resizing calls this all the time, so an unchanged arrangement is left alone. The
        // _arranged flag lets the first call through even if it asks for the narrow form, which is
        // the initial value of _wide.
        if (_arranged && wide == _wide) return;
        _arranged = true;
        _wide = wide;
        for (QWidget* w : {_notice, _side, _card}) _grid->removeWidget(w);
        // Stretches stay in a grid after its widgets have left, so the old arrangement's must be
        // zeroed. Five covers the highest index in use, row 4 of the narrow form.
        for (int i = 0; i < 5; ++i) {
            _grid->setColumnStretch(i, 0);
            _grid->setRowStretch(i, 0);
        }
        // Rows 0 and 3 share the spare height, so the content sits in the
        // middle of a tall window.
        if (wide) {
            // Equal limits fix the side at 400 px, and the card's minimum meets the maximum set at
            // the end, which fixes it at 460. The narrow form drops both minimums to 0, so that
            // the two can shrink with the window.
            _side->setMaximumWidth(kSideWidth);
            _side->setMinimumWidth(kSideWidth);
            _card->setMinimumWidth(kLoginColumnWidth);
            _grid->addWidget(_notice, 1, 1, 1, 2);
            _grid->addWidget(_side, 2, 1);
            // Aligned to the top, the card keeps its own height instead of being stretched to the
            // height of the side.
            _grid->addWidget(_card, 2, 2, Qt::AlignTop);
            _grid->setColumnStretch(0, 1);
            _grid->setColumnStretch(3, 1);
        } else {
            _side->setMinimumWidth(0);
            _side->setMaximumWidth(kLoginColumnWidth);
            _card->setMinimumWidth(0);
            _grid->addWidget(_notice, 1, 1);
            _grid->addWidget(_side, 2, 1);
            _grid->addWidget(_card, 3, 1);
            _grid->setColumnStretch(0, 1);
            _grid->setColumnStretch(2, 1);
        }
        _grid->setRowStretch(0, 1);
        // The spare row below the content is the first one without a widget: row 3 when side and
        // card share row 2, row 4 when the card itself sits in row 3.
        _grid->setRowStretch(wide ? 3 : 4, 1);
        _card->setMaximumWidth(kLoginColumnWidth);
    }

    // As tall as it is at the width it is shown, not at its least width
    // (where the card's links stack and wrap): a short window then scrolls
    // the content from its top instead of adding empty room above it.
    QSize minimumSizeHint() const override {
        // Before follow() there is no viewport and the plain hint is used. After it, the height is
        // taken at the larger of the two widths: with a least width of 500, a viewport of 700 asks
        // for the height at 700, one of 400 for the height at 500.
        QSize size = QWidget::minimumSizeHint();
        if (_viewport && layout())
            size.setHeight(layout()->totalHeightForWidth(std::max(_viewport->width(), size.width())));
        return size;
    }
    QSize sizeHint() const override { return minimumSizeHint(); }

    // The window's width decides, not this widget's, which the scroll area
    // keeps at least as wide as the arrangement needs.
    void follow(QWidget* viewport) {
        _viewport = viewport;
        viewport->installEventFilter(this);
        arrange(viewport->width() >= kWideFrom);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == _viewport && event->type() == QEvent::Resize) {
            arrange(_viewport->width() >= kWideFrom);
            // Needed even when the arrangement stays the same, because the minimum height depends
            // on the viewport's width and the scroll area has to ask for it again.
            updateGeometry();
        }
        return QWidget::eventFilter(watched, event);
    }

private:
    QGridLayout* _grid;
    QWidget* _notice;
    QWidget* _side;
    QWidget* _card;
    // The viewport belongs to the scroll area, so this pointer turns null by itself if the
    // viewport goes first.
    QPointer<QWidget> _viewport;
    bool _arranged = false;
    bool _wide = false;
};

// The lesser links in two columns where they fit side by side, in one
// column where they do not, so that none has to be squeezed.
class LinkColumns : public QWidget {
public:
    LinkColumns(const QList<TextButton*>& links, QWidget* parent) : QWidget(parent), _links(links) {
        _grid = new QGridLayout(this);
        _grid->setContentsMargins(0, 0, 0, 0);
        _grid->setHorizontalSpacing(kSpacing);
        _grid->setVerticalSpacing(0);
        // The width decides the columns, so the grid must not demand the
        // width of two.
        _grid->setSizeConstraint(QLayout::SetNoConstraint);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        arrange(2);
    }

    QSize minimumSizeHint() const override {
        // The least width is that of the widest single link. It is always too narrow for two
        // columns, so the height returned with it is that of all visible links stacked.
        int widest = 0;
        for (TextButton* link : _links) {
            if (!link->isHidden()) widest = std::max(widest, link->minimumSizeHint().width());
        }
        return {widest, heightForWidth(widest)};
    }
    QSize sizeHint() const override { return _grid->sizeHint(); }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        // The height of the arrangement that this width gets.
        int height = 0;
        // Walks the links as arrange() places them, a hidden one keeping its slot but adding no
        // height. Five links of 40 px in two columns close two rows in the loop, 80 px, and the
        // fifth waits in rowHeight until the return adds it: 120 px. A link is measured at no more
        // than its preferred width, since it is centred in its cell and not stretched.
        const int columns = columnsFor(width);
        const int columnWidth = (width - (columns - 1) * kSpacing) / columns;
        int slot = 0;
        int rowHeight = 0;
        for (TextButton* link : _links) {
            if (!link->isHidden()) {
                rowHeight = std::max(rowHeight, link->heightForWidth(std::min(columnWidth, link->sizeHint().width())));
            }
            if (++slot % columns == 0) {
                height += rowHeight;
                rowHeight = 0;
            }
        }
        return height + rowHeight;
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        // Only a change in the number of columns moves the links; updateGeometry() then has the
        // parent layout ask for the new size.
        if (columnsFor(width()) != _columns) {
            arrange(columnsFor(width()));
            updateGeometry();
        }
    }

private:
    static constexpr int kSpacing = 4;

    // Two columns need twice the widest visible link plus the gap: with a widest link of 150 px, a
    // width of 304 gives two columns and 303 gives one. The test is isHidden(), which reports a
    // link's own state, so the links count even before the page is on screen.
    int columnsFor(int width) const {
        int widest = 0;
        for (TextButton* link : _links) {
            if (!link->isHidden()) widest = std::max(widest, link->minimumSizeHint().width());
        }
        return width >= 2 * widest + kSpacing ? 2 : 1;
    }

    void arrange(int columns) {
        _columns = columns;
        for (TextButton* link : _links) _grid->removeWidget(link);
        int slot = 0;
        for (TextButton* link : _links) {
            // Slots fill row by row: with two columns, slot 3 lands in row 1, column 1. Hidden
            // links get a cell as well, so showing or hiding one does not move the others.
            _grid->addWidget(link, slot / columns, slot % columns, Qt::AlignHCenter);
            ++slot;
        }
    }

    QList<TextButton*> _links;
    QGridLayout* _grid;
    int _columns = 0;
};

}  // namespace

QString LoginPage::tagline() { return korvelan::tr("Haulage operations, trip by trip"); }

LoginPage::LoginPage(KorvelanApi& api, LoginCallback onLogin, LanguageCallback onLanguageChanged, bool passwordRequired,
                     Navigator* navigator, QWidget* parent)
    : QWidget(parent),
      _controller(api, std::move(onLogin), std::move(onLanguageChanged), passwordRequired),
      _navigator(navigator) {
    setObjectName(QStringLiteral("login-page"));
    setAutoFillBackground(true);
    setStyleSheet(theme::styleSheet());
    setFont(theme::font(15));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _scroll = new QScrollArea(this);
    _scroll->setObjectName(QStringLiteral("login-scroll"));
    _scroll->setFrameShape(QFrame::NoFrame);
    // Not a tab stop of its own: it scrolls to the control that has the
    // keyboard, and keys a control leaves unused reach it all the same.
    _scroll->setFocusPolicy(Qt::NoFocus);
    // The content follows the viewport's size but never goes below its own minimum size hint,
    // which is why SignInContent computes that hint with care: it decides when the page scrolls.
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(_scroll);

    // 1. The re-login notice.
    _notices = new QWidget;
    _notices->setObjectName(QStringLiteral("login-notices"));
    auto* noticesLayout = new QVBoxLayout(_notices);
    noticesLayout->setContentsMargins(0, 0, 0, 0);
    noticesLayout->setSpacing(12);
    _notice = new QLabel(_notices);
    _notice->setObjectName(LoginController::kSessionExpiredKey);
    _notice->setWordWrap(true);
    _notice->setVisible(passwordRequired);
    noticesLayout->addWidget(_notice);
    // A sign-out that could not forget the session on this device says so:
    // the next start would sign the member in again.
    _keptNotice = new QLabel(_notices);
    _keptNotice->setObjectName(LoginController::kSessionKeptKey);
    _keptNotice->setWordWrap(true);
    _keptNotice->setVisible(api.sessionLeftOnDevice());
    noticesLayout->addWidget(_keptNotice);
    // Asked relative to the container, because isVisible() would be false for both labels as long
    // as the page itself is not on screen. An empty container is hidden so that it takes no room
    // in the grid.
    _notices->setVisible(_notice->isVisibleTo(_notices) || _keptNotice->isVisibleTo(_notices));

    // 2. The brand panel and 3. the language choice.
    auto* side = new QWidget;
    auto* sideLayout = new QVBoxLayout(side);
    sideLayout->setContentsMargins(0, 0, 0, 0);
    sideLayout->setSpacing(14);
    sideLayout->addWidget(new BrandPanel(_tagline, side), 1);
    auto* languageRow = new QWidget(side);
    auto* languageLayout = new QHBoxLayout(languageRow);
    languageLayout->setContentsMargins(4, 0, 0, 0);
    _languageLabel = new QLabel(languageRow);
    _languageLabel->setObjectName(QStringLiteral("language-label"));
    _language = new LanguageChoice(languageRow);
    _language->setObjectName(QStringLiteral("language-choice"));
    _language->setCursor(Qt::PointingHandCursor);
    for (const KorvelanLanguage& language : KorvelanLanguage::all()) _language->addItem(language.name, language.code);
    languageLayout->addWidget(_languageLabel);
    languageLayout->addStretch(1);
    languageLayout->addWidget(_language);
    _languageLabel->setBuddy(_language);
    sideLayout->addWidget(languageRow);
    // The activated signal comes only from the user's choice, so the index that retranslate() sets
    // does not come back here. It also fires when the current entry is picked again, which the
    // comparison filters out.
    connect(_language, &QComboBox::activated, this, [this](int index) {
        const QString code = _language->itemData(index).toString();
        if (code != UiStrings::currentLanguage()) _controller.chooseLanguage(code);
    });

    // 4. The card.
    auto* form = new QWidget;
    auto* card = new QVBoxLayout(form);
    card->setContentsMargins(14, 10, 14, 6);
    card->setSpacing(14);
    _title = new QLabel(form);
    _title->setObjectName(QStringLiteral("login-title"));
    _title->setWordWrap(true);
    _title->setFont(theme::font(24, QFont::Bold));
    card->addWidget(_title);

    // The registration mode's parts go between the sign-in fields.
    _registrationView = new CompanyRegistrationView(_controller.registration(), this);
    card->addWidget(_registrationView->makeCodeBlock(form));
    connect(_registrationView, &CompanyRegistrationView::legalRequested, this,
            [this](const QString& section) { launch(openLegal(section)); });

    // Each field gets a box of its own holding label, input and message, so that hiding the box
    // hides all three. The registration's owner part goes between company code and username, so
    // the order of kFields also decides where it appears.
    for (Field field : kFields) {
        if (field == Field::Username) card->addWidget(_registrationView->makeOwnerPart(form));
        auto* box = new QWidget(form);
        auto* boxLayout = new QVBoxLayout(box);
        boxLayout->setContentsMargins(0, 0, 0, 0);
        boxLayout->setSpacing(6);
        QLabel* label = nullptr;
        QLabel* error = nullptr;
        QLineEdit* input = makeField(field, &label, &error, box);
        boxLayout->addWidget(label);
        boxLayout->addWidget(input);
        boxLayout->addWidget(error);
        box->setObjectName(LoginController::keyOf(field) + QStringLiteral("-box"));
        card->addWidget(box);
    }
    card->addWidget(_registrationView->makeRestPart(form));

    _generalProblem = new QLabel(form);
    _generalProblem->setObjectName(LoginController::kGeneralProblemKey);
    _generalProblem->setWordWrap(true);
    card->addWidget(_generalProblem);

    _submit = new GradientButton(
        QString(), [this] { launch(_controller.submit()); }, signInIcon(), false, form);
    _submit->setObjectName(QStringLiteral("submit"));
    // Takes the place of the submit button during a request: render() shows one or the other. It
    // stays disabled, as it only reports progress.
    _processing = new QPushButton(form);
    _processing->setObjectName(QStringLiteral("processing"));
    _processing->setEnabled(false);
    _processing->setIconSize(QSize(22, 22));
    card->addWidget(_submit);
    card->addWidget(_processing);

    // The ways out: the two that start something, then the smaller ones in
    // two columns, in their order.
    _modeSwitch = makeLink(QStringLiteral("mode-switch"), form);
    _contractorLink = makeLink(QStringLiteral("contractor-join"), form);
    _legalLink = makeLink(QStringLiteral("legal"), form);
    _guideLink = makeLink(QStringLiteral("user-guide"), form);
    _guideLink->setIcon(bookIcon());
    _recoveryLink = makeLink(QStringLiteral("password-recovery"), form);
    _deletionLink = makeLink(QStringLiteral("account-deletion"), form);
    _receiptLink = makeLink(QStringLiteral("deletion-receipt"), form);
    auto* primaryLinks = new QVBoxLayout;
    primaryLinks->setSpacing(0);
    primaryLinks->addWidget(_modeSwitch, 0, Qt::AlignHCenter);
    primaryLinks->addWidget(_contractorLink, 0, Qt::AlignHCenter);
    card->addLayout(primaryLinks);
    auto* divider = new QFrame(form);
    divider->setFixedHeight(1);
    divider->setObjectName(QStringLiteral("card-divider"));
    card->addWidget(divider);
    for (TextButton* link : {_legalLink, _guideLink, _recoveryLink, _deletionLink, _receiptLink}) {
        link->setFont(theme::font(13, QFont::Medium));
    }
    // The list's order is the order of the cells. The receipt link, which is there only when a
    // receipt is saved, comes last so that its absence leaves no hole between the others.
    card->addWidget(new LinkColumns({_legalLink, _guideLink, _recoveryLink, _deletionLink, _receiptLink}, form));
    _legalFailure = new QLabel(form);
    _legalFailure->setObjectName(QStringLiteral("legal-failure"));
    _legalFailure->setWordWrap(true);
    _legalFailure->setAlignment(Qt::AlignHCenter);
    _legalFailure->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kError.name()));
    card->addWidget(_legalFailure);
    connect(_modeSwitch, &QPushButton::clicked, this, [this] { _controller.switchMode(); });
    connect(_contractorLink, &QPushButton::clicked, this, [this] { openLink(QStringLiteral("contractor-join")); });
    connect(_legalLink, &QPushButton::clicked, this, [this] { openLink(QStringLiteral("legal")); });
    connect(_guideLink, &QPushButton::clicked, this, [this] { openLink(QStringLiteral("user-guide")); });
    connect(_recoveryLink, &QPushButton::clicked, this, [this] { openLink(QStringLiteral("password-recovery")); });
    connect(_deletionLink, &QPushButton::clicked, this, [this] { openLink(QStringLiteral("account-deletion")); });
    connect(_receiptLink, &QPushButton::clicked, this, [this] { openLink(QStringLiteral("deletion-receipt")); });

    auto* content = new SignInContent(_notices, side, new SoftCard(form));
    content->setObjectName(QStringLiteral("login-content"));
    _scroll->setWidget(content);
    content->follow(_scroll->viewport());

    connect(&_controller, &LoginController::changed, this, &LoginPage::render);
    connect(&_controller, &LoginController::textSet, this, [this](Field field) {
        QLineEdit* edit = _fields[indexOf(field)];
        // Setting the text from code does not emit textEdited, so this never returns to the
        // controller as typing. The comparison keeps the cursor in place when the text is already
        // the same.
        if (edit->text() != _controller.text(field)) edit->setText(_controller.text(field));
        // A saved value filled the field being typed into: on to the next
        // empty one, so that a returning user lands on the password.
        if (edit->hasFocus() && field != Field::Password && !edit->text().isEmpty()) {
            // With the focus on an empty company code, a saved code arriving first moves it to the
            // username, and the saved username then moves it to the password. If the username
            // arrives first the focus stays, and the code then skips straight to the password.
            for (Field next : kFields) {
                if (indexOf(next) > indexOf(field) && _fields[indexOf(next)]->text().isEmpty()) {
                    _fields[indexOf(next)]->setFocus(Qt::OtherFocusReason);
                    break;
                }
            }
        }
    });
    connect(&_controller, &LoginController::focusRequested, this,
            [this](Field field) { _fields[indexOf(field)]->setFocus(Qt::OtherFocusReason); });
    connect(&_controller, &LoginController::focusCleared, this, [this] {
        if (QWidget* focused = focusWidget()) focused->clearFocus();
    });
    connect(&_controller, &LoginController::scrollRequested, this, &LoginPage::scrollTo);
    connect(UiStrings::notifier(), &UiLanguageNotifier::languageChanged, this,
            [this](const QString& code) { _controller.noteLanguage(code); });

    UiStrings::localized(this, [this] { retranslate(); });
    render();
    // Comes last, so that the connections above are in place when a saved value arrives; a textSet
    // emitted earlier would leave its input empty.
    _controller.start();
}

void LoginPage::keyPressEvent(QKeyEvent* event) {
    // Plain Escape leaves the registration mode. The key is accepted even during a request, when
    // the switch is disabled, so that it does not travel on to a parent widget and act there.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && _controller.registrationMode()) {
        event->accept();
        if (_modeSwitch->isEnabled()) _controller.switchMode();
        return;
    }
    QWidget::keyPressEvent(event);
}

void LoginPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only the first showing picks a field. When the page is shown again later, the focus is left
    // as it is.
    if (_shownOnce) return;
    _shownOnce = true;
    // The first empty field takes the keyboard when the page appears.
    for (Field field : kFields) {
        if (_fields[indexOf(field)]->text().isEmpty()) {
            _fields[indexOf(field)]->setFocus(Qt::OtherFocusReason);
            break;
        }
    }
}

// Creates one field's input, label and message under the given parent, stores them in the arrays
// that render() and retranslate() index by field, and hands label and message back through the
// pointers for the caller to lay out. Texts are left to retranslate().
QLineEdit* LoginPage::makeField(Field field, QLabel** label, QLabel** error, QWidget* parent) {
    const int i = indexOf(field);
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(LoginController::keyOf(field));
    // Qt's clear button is a QToolButton inside the line edit too, and render() finds the
    // password's show/hide toggle by looking for a child of that type.
    edit->setClearButtonEnabled(false);
    edit->setMinimumHeight(50);
    *label = new QLabel(parent);
    (*label)->setObjectName(QStringLiteral("field-label"));
    (*label)->setBuddy(edit);
    *error = new QLabel(parent);
    (*error)->setObjectName(QStringLiteral("field-error"));
    (*error)->setWordWrap(true);
    (*error)->hide();
    _fields[i] = edit;
    _fieldLabels[i] = *label;
    _fieldErrors[i] = *error;
    if (field == Field::Password) {
        // The condition is passed as a function, so it reads the controller's busy state at the
        // time it is called and not the state at construction.
        _controller.secrets().attach(edit, LoginController::kPasswordInput, [this] { return !_controller.busy(); });
    } else {
        edit->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    }
    connect(edit, &QLineEdit::textEdited, this, [this, field](const QString& text) { _controller.edit(field, text); });
    connect(edit, &QLineEdit::returnPressed, this, [this, field] {
        // "Done" only on the password in sign-in mode; elsewhere "next".
        if (field == Field::Password && !_controller.registrationMode()) {
            launch(_controller.submit());
        } else if (field == Field::CompanyCode) {
            // With the Tab reason a line edit selects its whole text, so typing replaces what was
            // there; the focus moves made elsewhere on this page use another reason and select
            // nothing.
            _fields[indexOf(Field::Username)]->setFocus(Qt::TabFocusReason);
        } else if (field == Field::Username) {
            _fields[indexOf(Field::Password)]->setFocus(Qt::TabFocusReason);
        }
    });
    return edit;
}

// The key goes into the linkKey property, while the object name is "link" for all of them. A link
// can therefore not be found by its key through findChild(), as scrollTo() does for other widgets.
TextButton* LoginPage::makeLink(const QString& objectName, QWidget* parent) {
    auto* link = new TextButton(14, QFont::DemiBold, parent);
    link->setObjectName(QStringLiteral("link"));
    link->setProperty("linkKey", objectName);
    link->setIconSize(QSize(18, 18));
    return link;
}

void LoginPage::retranslate() {
    _notice->setText(korvelan::tr("Vuelve a iniciar sesión."));
    _keptNotice->setText(
        korvelan::tr("No se ha podido borrar tu sesión de este equipo: sigue guardada en el llavero del sistema y "
                     "Korvelan podría abrirla de nuevo sin contraseña la próxima vez que se inicie. Cuando el llavero "
                     "vuelva a estar disponible, inicia sesión y ciérrala otra vez, o pide ayuda a quien gestiona "
                     "este equipo."));
    _tagline->setText(tagline());
    setShownText(_languageLabel, korvelan::tr("Idioma"));
    setShownText(_fieldLabels[indexOf(Field::CompanyCode)], korvelan::tr("Código de empresa"));
    setShownText(_fieldLabels[indexOf(Field::Username)], korvelan::tr("Nombre de usuario"));
    setShownText(_fieldLabels[indexOf(Field::Password)], korvelan::tr("Contraseña"));
    _registrationView->retranslate();
    setShownText(_processing, QStringLiteral("  ") + korvelan::tr("Procesando…"));
    _contractorLink->setLabel(korvelan::tr("Soy autónomo · Tengo una invitación"));
    _legalLink->setLabel(korvelan::tr("Términos y privacidad / Terms & privacy"));
    _guideLink->setLabel(korvelan::tr("Guía de uso"));
    _recoveryLink->setLabel(korvelan::tr("Recuperar contraseña"));
    _deletionLink->setLabel(korvelan::tr("Eliminar mi cuenta"));
    _receiptLink->setLabel(korvelan::tr("Ver justificante de eliminación"));
    // The choice always shows the current language.
    const int current = _language->findData(UiStrings::currentLanguage());
    if (current >= 0 && current != _language->currentIndex()) _language->setCurrentIndex(current);
    // The title, the submit button, the mode switch and the field notes depend on the state as
    // well as the language, so their texts are set in render().
    render();
}

// Copies the controller's whole state onto the widgets. It sends nothing back to the controller,
// so it can run after any change, however often, and new state only has to be read here to appear.
void LoginPage::render() {
    const bool busy = _controller.busy();
    const bool registration = _controller.registrationMode();

    _notice->setVisible(_controller.passwordRequired());
    _keptNotice->setVisible(_controller.api().sessionLeftOnDevice());
    _notices->setVisible(_notice->isVisibleTo(_notices) || _keptNotice->isVisibleTo(_notices));
    _language->setEnabled(!busy);
    _title->setText(registration ? korvelan::tr("Registrar mi empresa") : korvelan::tr("Acceder a mi empresa"));
    _registrationView->render(registration);
    // The parent is the box made in the constructor, so the company code goes away with its label
    // and message.
    _fields[indexOf(Field::CompanyCode)]->parentWidget()->setVisible(!registration);

    for (Field field : kFields) {
        const int i = indexOf(field);
        const QString error = _controller.fieldError(field);
        // A new company's password shows the rule until it breaks it.
        const QString note = error.isEmpty() && registration && field == Field::Password ? newPasswordHint() : error;
        _fieldErrors[i]->setText(note);
        _fieldErrors[i]->setVisible(!note.isEmpty());
        // The hint is drawn muted. For an error the label's own sheet is emptied, which lets the
        // page's style sheet decide the colour again.
        const QString noteSheet =
            error.isEmpty() ? QStringLiteral("color: %1;").arg(theme::kInkMuted.name()) : QString();
        if (_fieldErrors[i]->styleSheet() != noteSheet) _fieldErrors[i]->setStyleSheet(noteSheet);
        const bool marked = !error.isEmpty();
        // Style sheet rules that depend on a property are not evaluated again when the property
        // changes, so the input has to be unpolished and polished. That is costly, hence only when
        // the mark really changes.
        if (_fields[i]->property("problem").toBool() != marked) {
            _fields[i]->setProperty("problem", marked);
            _fields[i]->style()->unpolish(_fields[i]);
            _fields[i]->style()->polish(_fields[i]);
        }
    }
    if (auto* toggle = _fields[indexOf(Field::Password)]->findChild<QToolButton*>()) toggle->setEnabled(!busy);

    const QString problem = _controller.generalProblem();
    _generalProblem->setText(problem);
    _generalProblem->setVisible(!problem.isEmpty());

    _submit->setLabel(registration ? korvelan::tr("Registrar empresa") : korvelan::tr("Entrar"));
    _submit->setButtonIcon(registration ? businessIcon() : signInIcon());
    _submit->setVisible(!busy);
    _processing->setIcon(registration ? businessIcon() : signInIcon());
    _processing->setVisible(busy);

    _modeSwitch->setLabel(registration ? korvelan::tr("Ya tengo un código de empresa")
                                       : korvelan::tr("Registrar una nueva empresa"));
    _modeSwitch->setEnabled(!busy);
    // These lead to steps for people who already have an account or an invitation, so registration
    // mode hides them. The guide link below stays in both modes and is only disabled during a
    // request.
    for (TextButton* link : {_contractorLink, _recoveryLink, _deletionLink}) {
        link->setVisible(!registration);
        link->setEnabled(!busy);
    }
    // The legal link waits only for the legal documents, never for a sign-in.
    _legalLink->setVisible(!registration);
    _legalLink->setEnabled(!_controller.legal().loading());
    const QString legalFailure = _controller.legal().failure().value_or(QString());
    _legalFailure->setText(legalFailure);
    _legalFailure->setVisible(!registration && !legalFailure.isEmpty());
    _guideLink->setEnabled(!busy);
    // Without a receipt read from the device there is nothing to open, so the link is not offered.
    _receiptLink->setVisible(!registration && _controller.deletionReceipt().has_value());
    _receiptLink->setEnabled(!busy);
}

QLineEdit* LoginPage::input(Field field) const { return _fields[indexOf(field)]; }

void LoginPage::scrollTo(const QString& key) {
    QPointer<LoginPage> self(this);
    // Waits for the next turn of the event loop, so that the layout can first take in a message
    // that has just appeared; positions read at once could be the old ones. The key is an object
    // name, and a target that is missing or hidden means no scrolling.
    QTimer::singleShot(0, this, [self, key] {
        if (!self) return;
        QWidget* target = self->_scroll->widget()->findChild<QWidget*>(key);
        if (!target || !target->isVisible()) return;
        const int top = target->mapTo(self->_scroll->widget(), QPoint(0, 0)).y();
        QScrollBar* bar = self->_scroll->verticalScrollBar();
        // Leaves 15 % of the viewport's height above the target, within the bar's range: a target
        // at 700 in a viewport 600 high gives 700 - 90 = 610, or the maximum if that is less.
        const int wanted = std::clamp(top - static_cast<int>(0.15 * self->_scroll->viewport()->height()),
                                      bar->minimum(), bar->maximum());
        auto* slide = new QPropertyAnimation(bar, "value", self);
        slide->setDuration(200);
        slide->setEasingCurve(QEasingCurve::InOutCubic);
        // No start value is set, so the slide begins at the bar's current position.
        slide->setEndValue(wanted);
        slide->start(QAbstractAnimation::DeleteWhenStopped);
    });
}

// The keys are those given to makeLink(). The busy check here repeats what render() does by
// disabling the links, so the rule holds for any caller.
void LoginPage::openLink(const QString& which) {
    if (!_navigator) return;
    // The legal documents wait only for their own load, not for a sign-in.
    if (_controller.busy() && which != QLatin1String("legal")) return;
    // Each page opens over this one, and closing it comes back here.
    if (which == QLatin1String("contractor-join")) {
        _navigator->push(new ContractorJoinPage(_controller.api(), _controller.onLogin(), QString(), _navigator));
    } else if (which == QLatin1String("legal")) {
        if (!_controller.legal().loading()) launch(openLegal(QStringLiteral("terms")));
    } else if (which == QLatin1String("user-guide")) {
        openGuide();
    } else if (which == QLatin1String("password-recovery")) {
        _navigator->push(new PasswordRecoveryPage(_controller.api(), _controller.text(Field::CompanyCode),
                                                  _controller.text(Field::Username), _navigator));
    } else if (which == QLatin1String("account-deletion")) {
        _navigator->push(new AccountDeletionPage(_controller.api(), std::nullopt, _controller.text(Field::CompanyCode),
                                                 _controller.text(Field::Username), _navigator));
        // Once that page closes, the saved receipt decides the receipt link.
        QPointer<LoginPage> self(this);
        // Read right after the push, while the top route is still the deletion page; the lambda
        // recognises by it whether that page is open.
        const Navigator::RouteId route = _navigator->top();
        // The lambda has to disconnect itself, but the connection exists only once connect() has
        // returned, so both share it through a pointer.
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = connect(_navigator, &Navigator::changed, this, [self, route, connection] {
            // The navigator's signal also comes for other changes, for instance a page opened over
            // the deletion page. As long as the route still has its widget, the wait goes on.
            if (!self || !self->_navigator || self->_navigator->widgetOf(route)) return;
            disconnect(*connection);
            launch(self->_controller.reloadDeletionReceipt());
        });
    } else if (which == QLatin1String("deletion-receipt")) {
        if (const std::optional<QString>& token = _controller.deletionReceipt())
            _navigator->push(new DeletionReceiptPage(_controller.api(), *token, std::nullopt, _navigator));
    }
}

// The section is taken by value because the coroutine may be suspended while the documents load,
// and a reference could outlive the caller's string. If the bundle is already there, nothing is
// awaited and the page opens at once.
QCoro::Task<> LoginPage::openLegal(QString section) {
    QPointer<LoginPage> self(this);
    if (!_controller.legal().bundle()) {
        QCoro::Task<> loading = _controller.legal().load();
        co_await std::move(loading);
    }
    // A failed load leaves only its text on this page.
    if (!self || !self->_navigator || !self->_controller.legal().bundle()) co_return;
    auto* page = new LegalDocumentsPage(
        *self->_controller.legal().bundle(), section,
        [self] {
            // The documents page can call this later, hence the guarded pointer again in place of
            // this.
            if (self) self->openGuide();
        },
        self->_navigator);
    self->_navigator->push(page);
}

void LoginPage::openGuide() {
    if (!_navigator) return;
    // Before signing in: every role's entries, and no reading to confirm.
    _navigator->push(new UserGuidePage(_controller.api(), QStringLiteral("all"), false, _navigator));
}

}  // namespace korvelan
