/*
 * Turns a chat message into a card widget, or into nothing when the parser in chat_composer finds
 * no shared place in it. The parsed name, address and details become labels stacked in one column,
 * with a pin beside the name and a line inviting the reader to open directions below. That column
 * is then wrapped in a StopAddressLink, which receives the address and the snack bar callback and
 * is the widget the caller gets.
 */
#include "application/app/chat/shared_address_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "application/app/chat/chat_icons.h"
#include "application/components/stop_address_link.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"

namespace korvelan {

namespace {

// Plain text is set explicitly because QLabel otherwise guesses the format: a received name such
// as "<b>Depot</b>" must show its tags as typed.
QLabel* cardLine(const QString& text, const QString& name, int size, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(theme::font(size));
    return label;
}

}  // namespace

std::optional<SharedAddress> sharedAddress(const Json& message) {
    return chat_composer::sharedAddress(qText(readText(message, "body")), readBool(message, "deleted"));
}

QWidget* sharedAddressCard(const Json& message, std::function<void(const QString&)> showSnackBar, QWidget* parent) {
    const std::optional<SharedAddress> shared = sharedAddress(message);
    if (!shared) return nullptr;
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    auto* head = new QHBoxLayout;
    head->setSpacing(6);
    auto* icon = new QLabel(content);
    icon->setPixmap(locationPinIcon(theme::kPrimary).pixmap(18, 18));
    head->addWidget(icon, 0, Qt::AlignTop);
    QLabel* name = cardLine(shared->name, QStringLiteral("shared-address-name"), 14, content);
    name->setFont(theme::font(14, QFont::Bold));
    head->addWidget(name, 1);
    column->addLayout(head);
    QLabel* address = cardLine(shared->address, QStringLiteral("shared-address-line"), 14, content);
    // Starting from the label's own font keeps the size chosen in cardLine and adds just the
    // underline.
    QFont underlined = address->font();
    underlined.setUnderline(true);
    address->setFont(underlined);
    address->setStyleSheet(theme::withColours(QStringLiteral("color: {primary};")));
    column->addWidget(address);
    // An empty label would still take a row and its spacing in the column.
    if (!shared->details.isEmpty()) {
        column->addWidget(
            cardLine(shared->details.join(QLatin1Char('\n')), QStringLiteral("shared-address-details"), 13, content));
    }
    // The conversation builds its rows anew when the language changes.
    QLabel* directions = cardLine(korvelan::tr("Abrir dirección en Google Maps"),
                                  QStringLiteral("shared-address-directions"), 12, content);
    directions->setStyleSheet(theme::withColours(QStringLiteral("color: {primary};")));
    column->addWidget(directions);
    auto* link = new StopAddressLink(shared->address, content, std::move(showSnackBar), parent);
    link->setObjectName(QStringLiteral("shared-address"));
    return link;
}

}  // namespace korvelan
