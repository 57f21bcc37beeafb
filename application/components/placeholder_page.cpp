/*
 * Builds a page with one centred card inside a scroll area. The card's column starts with the
 * title and the notice, and addDetail and addAction append to that same column, so the order of
 * calls is the order on screen. pushPlaceholder makes such a page, gives it a way back and hands
 * it to the navigator.
 */
#include "application/components/placeholder_page.h"

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "application/components/shown_text.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/ui/navigator.h"

namespace korvelan {

namespace {

QFrame* card(QWidget* parent) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("placeholder-card"));
    frame->setMaximumWidth(560);
    return frame;
}

QPushButton* textButton(const QString& label, QWidget* parent) {
    auto* button = new QPushButton(parent);
    setShownText(button, label);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}  // namespace

QString PlaceholderPage::notice() {
    return korvelan::tr("Esta pantalla aún no está disponible en esta versión de Korvelan.");
}

PlaceholderPage::PlaceholderPage(const QString& title, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("placeholder-page"));
    // Styled by this property, not the object name: callers rename pages.
    setProperty("placeholderPage", true);
    setAutoFillBackground(true);
    setStyleSheet(theme::styleSheet());
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // A short window scrolls the card rather than cutting it.
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("placeholder-scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    // The content must grow with the viewport for AlignCenter to have room to centre the card in;
    // otherwise it would keep its own size in the top left corner.
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    // Made without a parent because setWidget below takes ownership of it.
    auto* content = new QWidget;
    auto* centred = new QVBoxLayout(content);
    centred->setContentsMargins(24, 24, 24, 24);
    QFrame* box = card(content);
    _column = new QVBoxLayout(box);
    _column->setContentsMargins(28, 24, 28, 24);
    _column->setSpacing(12);
    auto* heading = new QLabel(title, box);
    heading->setObjectName(QStringLiteral("placeholder-title"));
    heading->setWordWrap(true);
    auto* text = new QLabel(box);
    text->setObjectName(QStringLiteral("placeholder-notice"));
    text->setWordWrap(true);
    UiStrings::localized(text, [text] { text->setText(notice()); });
    _column->addWidget(heading);
    _column->addWidget(text);
    centred->addWidget(box, 0, Qt::AlignCenter);
    scroll->setWidget(content);
    outer->addWidget(scroll);
}

// The label starts as a child of the page, and adding it to _column moves it under the card, so it
// is deleted with the page.
void PlaceholderPage::addDetail(const QString& text) {
    auto* label = new QLabel(text, this);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setObjectName(QStringLiteral("placeholder-detail"));
    _column->addWidget(label);
}

// The connection owns the action and ends with the page, so whatever the action captures must live
// as long as the page. An empty action still gives a button, which does nothing when clicked.
void PlaceholderPage::addAction(const QString& label, std::function<void()> action, const QString& objectName) {
    QPushButton* button = textButton(label, this);
    if (!objectName.isEmpty()) button->setObjectName(objectName);
    connect(button, &QPushButton::clicked, this, [action = std::move(action)] {
        if (action) action();
    });
    _column->addWidget(button, 0, Qt::AlignLeft);
}

void pushPlaceholder(Navigator& navigator, const QString& title) {
    auto* page = new PlaceholderPage(title);
    QPointer<PlaceholderPage> guard(page);
    page->addAction(
        korvelan::tr("Volver"),
        [&navigator, guard] {
            // Popping only while this page is on top keeps a second click, made when the page is
            // already covered or popped, from closing some other page. The navigator is held by
            // reference and must outlive the button.
            if (guard && navigator.isOnTop(guard.data())) navigator.pop();
        },
        QStringLiteral("placeholder-back"));
    navigator.push(page);
}

}  // namespace korvelan
