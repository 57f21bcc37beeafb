#include "application/app/shell/shell_support.h"

#include <QCoroSignal>
#include <QTimer>

#include "application/api/korvelan_api_exception.h"
#include "application/components/api_error_text.h"
#include "application/components/placeholder_page.h"
#include "application/files/file_selection.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/ui/navigator.h"

namespace korvelan {

QString shellErrorText(const std::exception& error) {
    // The two known exception types bring their own wording. Whatever else arrives has its what()
    // read as UTF-8 and wrapped in the general server error text.
    if (const auto* api = dynamic_cast<const KorvelanApiException*>(&error)) return apiErrorText(*api);
    if (const auto* picked = dynamic_cast<const FileSelectionException*>(&error)) return picked->message();
    return UiStrings::serverError(QString::fromUtf8(error.what()));
}

PlaceholderPage* pushShellPlaceholder(Navigator* navigator, const QString& title, const QString& objectName) {
    if (!navigator) return nullptr;
    auto* page = new PlaceholderPage(title);
    page->setObjectName(objectName);
    // The action may run after the navigator or the page has gone, so it holds guarded pointers.
    // The isOnTop test keeps a late press from popping some other page.
    QPointer<Navigator> guardNavigator(navigator);
    QPointer<PlaceholderPage> guard(page);
    page->addAction(
        korvelan::tr("Volver"),
        [guardNavigator, guard] {
            if (guardNavigator && guard && guardNavigator->isOnTop(guard.data())) guardNavigator->pop();
        },
        QStringLiteral("placeholder-back"));
    navigator->push(page);
    return page;
}

}  // namespace korvelan
