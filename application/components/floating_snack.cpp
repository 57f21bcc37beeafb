/*
 * Shows a short message as a label laid over the bottom of a window, and turns an exception into
 * text for a page. The label is a direct child of the window under a fixed object name, by which
 * the next call finds and removes it. A single-shot timer removes it otherwise.
 */
#include "application/components/floating_snack.h"

#include <QLabel>
#include <QPointer>
#include <QTimer>

#include "application/api/korvelan_api_exception.h"
#include "application/components/api_error_text.h"
#include "application/components/ui_theme.h"
#include "application/i18n/ui_strings.h"

namespace korvelan {

void showFloatingSnack(QWidget* from, const QString& text, int ms) {
    if (!from) return;
    QWidget* window = from->window();
    const QString name = QStringLiteral("floating-snack");
    for (QLabel* old : window->findChildren<QLabel*>(name, Qt::FindDirectChildrenOnly)) old->deleteLater();
    auto* snack = new QLabel(text, window);
    snack->setObjectName(name);
    snack->setWordWrap(true);
    snack->setFont(theme::font(14));
    snack->setStyleSheet(QStringLiteral("background: %1; color: white; border-radius: 8px; padding: 10px 16px;")
                             .arg(theme::kShiftBar.name()));
    // A window 400 wide allows 368, leaving 16 at each side; the limit does not go below 200.
    snack->setMaximumWidth(std::max(200, window->width() - 32));
    snack->adjustSize();
    snack->move((window->width() - snack->width()) / 2, window->height() - snack->height() - 24);
    snack->show();
    snack->raise();
    // The label is the timer's context, so a message replaced early takes its timer with it.
    QTimer::singleShot(ms, snack, [snack = QPointer<QLabel>(snack)] {
        if (snack) snack->deleteLater();
    });
}

QString shownFailure(const std::exception& error) {
    if (const auto* api = dynamic_cast<const KorvelanApiException*>(&error)) return apiErrorText(*api);
    return UiStrings::serverError(QString::fromUtf8(error.what()));
}

}  // namespace korvelan
