/*
 * Builds the widgets and failure texts that several account pages share. The label helpers build
 * on one another: textLine makes the plain label, errorLine restyles and hides one, and showLine
 * later fills and reveals it. pageStyleSheet selects by the object name and the dynamic property
 * set here, so those strings must stay the same on both sides.
 */
#include "application/account/account_security_parts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "application/api/korvelan_api_exception.h"
#include "application/components/api_error_text.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/ui/navigator.h"

namespace korvelan::account_parts {

TitleBar makeTitleBar(QWidget* page, Navigator* navigator, const QString& backName) {
    TitleBar parts;
    parts.bar = new QWidget(page);
    parts.bar->setObjectName(QStringLiteral("title-bar"));
    auto* layout = new QHBoxLayout(parts.bar);
    layout->setContentsMargins(16, 12, 16, 4);
    parts.back = new QPushButton(parts.bar);
    parts.back->setObjectName(backName);
    parts.back->setFlat(true);
    parts.back->setCursor(Qt::PointingHandCursor);
    parts.back->setFont(theme::font(15, QFont::DemiBold));
    // Without a navigator the button is hidden rather than left out, so callers can use `back`
    // unconditionally.
    parts.back->setVisible(navigator != nullptr);
    parts.title = new QLabel(parts.bar);
    parts.title->setObjectName(QStringLiteral("page-title"));
    parts.title->setFont(theme::font(22, QFont::Bold));
    layout->addWidget(parts.back);
    layout->addWidget(parts.title, 1);
    // The guard turns null if the navigator dies first, and closePage then does nothing. With
    // `page` as the context, the connection ends when the page does, so the raw pointer is never
    // used after it.
    QPointer<Navigator> guard(navigator);
    QObject::connect(parts.back, &QPushButton::clicked, page, [guard, page] { closePage(guard, page); });
    return parts;
}

void closePage(Navigator* navigator, QWidget* page) {
    // A page that is covered or already popped must not pop another route in its place, as a
    // second click could.
    if (navigator && navigator->isOnTop(page)) navigator->pop();
}

QLabel* textLine(QWidget* parent, const QString& objectName, int pixelSize) {
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    // Markup in the text is shown as typed instead of being rendered.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setFont(theme::font(pixelSize));
    if (!objectName.isEmpty()) label->setObjectName(objectName);
    return label;
}

QLabel* errorLine(QWidget* parent, const QString& objectName) {
    QLabel* label = textLine(parent, objectName, 14);
    label->setFont(theme::font(14, QFont::DemiBold));
    label->setProperty("errorLine", true);
    label->hide();
    return label;
}

void showLine(QLabel* label, const QString& text) {
    label->setText(text);
    label->setVisible(!text.isEmpty());
}

QWidget* labelledInput(QWidget* parent, QLabel* label, QLineEdit* input, QWidget* note) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    label->setParent(box);
    label->setFont(theme::font(14, QFont::Medium));
    label->setBuddy(input);
    input->setParent(box);
    layout->addWidget(label);
    layout->addWidget(input);
    if (note) {
        note->setParent(box);
        layout->addWidget(note);
    }
    return box;
}

// Rethrows to recover the exception's type, so `failure` must not be null. An exception that
// neither handler matches passes on to the caller.
QString failureText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const KorvelanApiException& e) {
        return apiErrorText(e);
    } catch (const std::exception& e) {
        return UiStrings::serverError(QString::fromUtf8(e.what()));
    }
}

QString pageStyleSheet(const QString& pageName) {
    // `pageName` must equal the page's object name: "x" gives rules that start with #x and so
    // apply only inside that widget.
    return QStringLiteral(
               "#%1 QLabel#page-title { color: %2; }"
               "#%1 QLabel[errorLine=\"true\"] { color: %3; }"
               "#%1 QPushButton:flat:focus { border: 1px solid %4; border-radius: 8px; }"
               "#%1 QPushButton:!flat:focus { border: 2px solid %2; }")
        .arg(pageName, theme::kInk.name(), theme::kError.name(), theme::kPrimary.name());
}

}  // namespace korvelan::account_parts
