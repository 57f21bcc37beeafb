/*
 * Builds a form that takes an e-mail address and a language, posts them as an invitation and shows
 * the status, code and link of the reply under the form. The constructor makes the widgets once;
 * from then on render() brings them in line with _sending, _error and _reply. send() is what
 * changes those three, and it calls render() before the request and again after it. The note under
 * the address goes its own way: check() shows or hides it, both for send() and while the user
 * corrects the address.
 */
#include "application/app/people/invite_contractor_page.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "application/account/password_rules.h"
#include "application/api/korvelan_api.h"
#include "application/app/people/people_dialog.h"
#include "application/app/people/people_errors.h"
#include "application/components/form_layout.h"
#include "application/components/language_choice.h"
#include "application/components/line_icons.h"
#include "application/components/shown_text.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/async/launch.h"
#include "platform/ui/navigator.h"

namespace korvelan {

namespace {

// Plain text keeps Qt from reading markup in what the service sent, since the code and the link
// are shown through these labels too. The label starts without a parent and gets one from the
// layout it is added to.
QLabel* inviteLine(const QString& text, qreal size, QFont::Weight weight = QFont::Normal) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setFont(theme::font(size, weight));
    return label;
}

}  // namespace

// Any status text other than "sent" and "queued" ends at the last line, which asks the user to
// pass the code on himself. A status the app does not know therefore still leaves him with
// something to do.
QString InviteContractorPage::statusText(const Json& reply) {
    const std::string status = readText(reply, "status");
    if (status == "sent") return korvelan::tr("Invitación enviada por correo.");
    if (status == "queued") return korvelan::tr("Invitación preparada para enviar por correo.");
    return korvelan::tr("Invitación creada. Comparte el código de forma privada.");
}

// The language starts as the one of the interface, so an untouched form still posts one. The
// widget pointers have no initial value in the header, so the first render() must stay at the end,
// after the last of them is made.
InviteContractorPage::InviteContractorPage(KorvelanApi& api, Navigator* navigator, QWidget* parent)
    : QWidget(parent), _api(api), _navigator(navigator), _language(UiStrings::currentLanguage()) {
    theme::setUpPage(this, QStringLiteral("invite-contractor-page"));
    setStyleSheet(FormLayout::formStyleSheet() + peopleChoiceStyle());
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* bar = new QWidget(this);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(16, 12, 16, 4);
    auto* back = new QPushButton(escapeMnemonics(korvelan::tr("Volver")), bar);
    back->setObjectName(QStringLiteral("invite-back"));
    back->setFlat(true);
    back->setCursor(Qt::PointingHandCursor);
    back->setFont(theme::font(15, QFont::DemiBold));
    // Both tests are needed: the navigator may be gone, and a press that arrives while another
    // page lies on top must not pop that page.
    connect(back, &QPushButton::clicked, this, [this] {
        if (_navigator && _navigator->isOnTop(this)) _navigator->pop();
    });
    auto* title = inviteLine(korvelan::tr("Invitar autónomo"), 22, QFont::Bold);
    title->setObjectName(QStringLiteral("page-title"));
    barLayout->addWidget(back);
    barLayout->addWidget(title, 1);
    outer->addWidget(bar);

    _scroll = new QScrollArea(this);
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    _scroll->viewport()->setAutoFillBackground(false);
    auto* holder = new QWidget(_scroll);
    holder->setAutoFillBackground(false);
    auto* centre = new QHBoxLayout(holder);
    centre->setContentsMargins(16, 8, 16, 24);
    auto* columnWidget = new QWidget(holder);
    // On a wide window the form stops growing at 560 pixels and Qt centres it in the room left;
    // AlignTop keeps it at its own height instead of stretching it down the page.
    columnWidget->setMaximumWidth(560);
    centre->addWidget(columnWidget, 1, Qt::AlignTop);
    auto* column = new QVBoxLayout(columnWidget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(theme::kFormSpacing);
    column->addWidget(inviteLine(korvelan::tr("La invitación incorpora al autónomo únicamente a tu empresa. Caduca "
                                              "en 72 horas y se puede utilizar una sola vez."),
                                 15));
    auto* emailCaption = inviteLine(korvelan::tr("Correo del autónomo"), 14, QFont::Medium);
    _email = new QLineEdit(columnWidget);
    _email->setObjectName(QStringLiteral("invite-email"));
    _email->setMinimumHeight(44);
    _email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    emailCaption->setBuddy(_email);
    _emailNote =
        new FieldNote(korvelan::tr("Introduce un correo electrónico válido."), FieldNote::Kind::Error, columnWidget);
    _emailNote->setObjectName(QStringLiteral("invite-email-error"));
    // The note keeps its room while hidden, so that showing it never moves
    // the button under the pointer.
    QSizePolicy notePolicy = _emailNote->sizePolicy();
    notePolicy.setRetainSizeWhenHidden(true);
    _emailNote->setSizePolicy(notePolicy);
    _emailNote->hide();
    // Return in the field does the same as the button. Neither has to look whether a request is
    // running, since send() does that itself.
    connect(_email, &QLineEdit::returnPressed, this, [this] { launch(send()); });
    // A shown error goes as soon as the address reads right.
    connect(_email, &QLineEdit::textEdited, this, [this] {
        // The address is judged again only while the note is showing, so a half-typed address is
        // not marked wrong before the first try to send. textEdited comes from the user's typing
        // alone, not from setText().
        if (!_emailNote->isHidden()) check();
    });
    connect(_email, &QLineEdit::textChanged, this, [this] { render(); });
    auto* languageCaption = inviteLine(korvelan::tr("Idioma del usuario"), 14, QFont::Medium);
    _languageChoice = new LanguageChoice(columnWidget);
    _languageChoice->setObjectName(QStringLiteral("invite-language"));
    _languageChoice->setMinimumHeight(44);
    _languageChoice->setFont(theme::font(15));
    // The row shows the name and carries the code as its data. The row just added is the last one,
    // so the third language is chosen as index 3 - 1 = 2. The signal is connected after this loop:
    // connected earlier, it would call render() while _send is not made yet.
    for (const KorvelanLanguage& language : KorvelanLanguage::all()) {
        _languageChoice->addItem(language.name, language.code);
        if (language.code == _language) _languageChoice->setCurrentIndex(_languageChoice->count() - 1);
    }
    connect(_languageChoice, &QComboBox::currentIndexChanged, this, [this](int index) {
        // An index of -1, when nothing is chosen, has no data and so gives an empty code; the
        // interface language then stands in for it.
        const QString code = _languageChoice->itemData(index).toString();
        _language = code.isEmpty() ? UiStrings::currentLanguage() : code;
        render();
    });
    _send = new QPushButton(escapeMnemonics(korvelan::tr("Crear invitación")), columnWidget);
    _send->setObjectName(QStringLiteral("invite-send"));
    _send->setFixedHeight(50);
    _send->setCursor(Qt::PointingHandCursor);
    connect(_send, &QPushButton::clicked, this, [this] { launch(send()); });
    _progress = new QProgressBar(columnWidget);
    // A range from 0 to 0 makes Qt show a busy bar without a share done, as nobody knows how long
    // the reply will take.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(3);
    _errorLabel = inviteLine(QString(), 14);
    _errorLabel->setObjectName(QStringLiteral("invite-error"));
    _errorLabel->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kError.name()));

    _result = new QWidget(columnWidget);
    _result->setObjectName(QStringLiteral("invite-result"));
    auto* result = new QVBoxLayout(_result);
    result->setContentsMargins(0, 8, 0, 0);
    result->setSpacing(10);
    _status = inviteLine(QString(), 16, QFont::DemiBold);
    _status->setObjectName(QStringLiteral("invite-status"));
    auto* codeRow = new QHBoxLayout;
    _code = inviteLine(QString(), 22, QFont::Bold);
    _code->setObjectName(QStringLiteral("invite-code"));
    _code->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    _copy = new QPushButton(copyIcon(theme::kPrimary), escapeMnemonics(korvelan::tr("Copiar código")), _result);
    _copy->setObjectName(QStringLiteral("invite-copy"));
    _copy->setProperty("outlined", true);
    _copy->setCursor(Qt::PointingHandCursor);
    // The text is read from the label at the press, so it is the code on screen. render() hides
    // the button when the reply has no code.
    connect(_copy, &QPushButton::clicked, this, [this] { QApplication::clipboard()->setText(_code->text()); });
    codeRow->addWidget(_code, 1);
    codeRow->addWidget(_copy);
    _link = inviteLine(QString(), 14);
    _link->setObjectName(QStringLiteral("invite-link"));
    // The link has no copy button of its own, so selecting its text is how it is copied from here.
    _link->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    auto* howTo = inviteLine(korvelan::tr("En la pantalla de acceso: «Soy autónomo · Tengo una invitación». Después "
                                          "deberá subir sus documentos para revisión."),
                             14);
    howTo->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kInkMuted.name()));
    result->addWidget(_status);
    result->addLayout(codeRow);
    result->addWidget(_link);
    result->addWidget(howTo);

    // The order of this list is the order on the page. The result comes last, so that it opens
    // below the form without moving the fields. The casts give the list the one element type it
    // needs.
    for (QWidget* widget :
         {static_cast<QWidget*>(emailCaption), static_cast<QWidget*>(_email), static_cast<QWidget*>(_emailNote),
          static_cast<QWidget*>(languageCaption), static_cast<QWidget*>(_languageChoice), static_cast<QWidget*>(_send),
          static_cast<QWidget*>(_progress), static_cast<QWidget*>(_errorLabel), _result}) {
        column->addWidget(widget);
    }
    column->addStretch(1);
    _scroll->setWidget(holder);
    outer->addWidget(_scroll, 1);
    render();
}

// Escape goes back only while this page is on top. Other keys, and Escape at other times, go on to
// QWidget, which leaves them to the parent.
void InviteContractorPage::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && _navigator && _navigator->isOnTop(this)) {
        _navigator->pop();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Judges the address and sets the note in one step, so what send() decides and what the user reads
// cannot differ.
bool InviteContractorPage::check() {
    const bool valid = validEmailAddress(_email->text());
    _emailNote->setVisible(!valid);
    return valid;
}

// Sets the whole state each time instead of the difference, so it may be called in any order and
// as often as needed once the widgets exist.
void InviteContractorPage::render() {
    _email->setEnabled(!_sending);
    _languageChoice->setEnabled(!_sending);
    _send->setEnabled(!_sending);
    _progress->setVisible(_sending);
    _errorLabel->setVisible(_error.has_value());
    _errorLabel->setText(_error.value_or(QString()));
    _result->setVisible(_reply.has_value());
    // Without a reply the block is hidden, and its labels keep their old texts until the next
    // reply writes over them.
    if (!_reply) return;
    _status->setText(statusText(*_reply));
    // A code that is missing and one that is null count the same: its label and the copy button
    // both go. The link below follows the same rule.
    const Json* code = jsonMember(*_reply, "invitation_code");
    const bool hasCode = code && !code->is_null();
    _code->setText(hasCode ? qText(jsonText(*code)) : QString());
    _code->setVisible(hasCode);
    _copy->setVisible(hasCode);
    const Json* link = jsonMember(*_reply, "invitation_url");
    const bool hasLink = link && !link->is_null();
    _link->setText(hasLink ? qText(jsonText(*link)) : QString());
    _link->setVisible(hasLink);
}

QCoro::Task<> InviteContractorPage::send() {
    // The disabled button is not enough of a guard, as this method is public and may be called
    // directly; a second call during a request ends here without posting.
    if (_sending) co_return;
    if (!check()) {
        // The field comes into view with its message, and takes the keyboard.
        _scroll->ensureWidgetVisible(_email, 0, _scroll->viewport()->height() / 5);
        _email->setFocus();
        co_return;
    }
    // The focus is dropped before render() disables the fields, since Qt would otherwise pass it
    // from the disabled one to the next widget in line.
    if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
    _sending = true;
    // The old error and the old reply go before the request starts, so an earlier code is not
    // taken for the one of this invitation.
    _error.reset();
    _reply.reset();
    render();
    Json body = Json::object();
    body["email"] = _email->text().trimmed().toStdString();
    body["language"] = _language.toStdString();
    try {
        // The request runs through _scope, the last member in the header, which is therefore
        // destroyed before the fields this coroutine would write to.
        QCoro::Task<Json> sending = _api.post(QStringLiteral("/contractors/invitations"), std::move(body));
        Json reply = co_await _scope(std::move(sending));
        // A reply that is no object still means the request went through, so an empty object
        // stands for it and the result block shows. Only an exception leads to the error label.
        _reply = reply.is_object() ? std::move(reply) : Json::object();
    } catch (const std::exception& failure) {
        _error = peopleErrorText(failure);
    }
    // Success and failure meet here, so the form is usable again after either one.
    _sending = false;
    render();
}

}  // namespace korvelan
