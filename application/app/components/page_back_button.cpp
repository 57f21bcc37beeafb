/*
 * Makes a button that runs the caller's callback when clicked. It is created without a parent, so
 * the caller has to place it in a layout or own it.
 */
#include "application/app/components/page_back_button.h"

#include "application/app/components/text_button.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"

namespace korvelan {

TextButton* pageBackButton(const QString& objectName, std::function<void()> back) {
    auto* button = new TextButton;
    button->setObjectName(objectName);
    UiStrings::localized(button, [button] { button->setLabel(korvelan::tr("Volver")); });
    QObject::connect(button, &QPushButton::clicked, button, [back = std::move(back)] {
        // An empty callback is accepted; calling it would throw.
        if (back) back();
    });
    return button;
}

}  // namespace korvelan
