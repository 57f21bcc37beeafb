/*
 * Builds the controls that pages share: back and reload buttons, title bar, search field, busy and
 * error lines, and segmented buttons. The functions keep no state of their own; what a control
 * needs later is captured in its click or language handler. Texts are set through
 * UiStrings::localized, and object names come from the caller. replaceScrollContent() relies on
 * those names to find the focused control again after a rebuild.
 */
#include "application/components/page_controls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include "application/components/line_icons.h"
#include "application/components/text_button.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/ui/navigator.h"
#include "platform/ui/wrap_anywhere_label.h"

namespace korvelan {

// The button is created without a parent, so the caller has to place it in a layout or widget. An
// empty `back` makes a click do nothing.
TextButton* pageBackButton(const QString& objectName, std::function<void()> back) {
    auto* button = new TextButton;
    button->setObjectName(objectName);
    UiStrings::localized(button, [button] { button->setLabel(korvelan::tr("Volver")); });
    QObject::connect(button, &QPushButton::clicked, button, [back = std::move(back)] {
        if (back) back();
    });
    return button;
}

QToolButton* pageReloadButton(const QString& objectName, std::function<void()> reload) {
    auto* button = new QToolButton;
    button->setObjectName(objectName);
    button->setIcon(refreshIcon());
    button->setIconSize(QSize(22, 22));
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    UiStrings::localized(button, [button] {
        button->setToolTip(korvelan::tr("Actualizar"));
        button->setAccessibleName(korvelan::tr("Actualizar"));
    });
    // The button is also the connection's context, so the handler and everything it captured go
    // away with it.
    QObject::connect(button, &QToolButton::clicked, button, [reload = std::move(reload)] {
        if (reload) reload();
    });
    return button;
}

PageTitleBar pageTitleBar(QWidget* page, QPointer<Navigator> navigator, const QString& name) {
    PageTitleBar parts;
    parts.bar = new QWidget;
    parts.row = new QHBoxLayout(parts.bar);
    parts.row->setContentsMargins(12, 8, 12, 8);
    QPointer<QWidget> shown(page);
    parts.back = pageBackButton(name + QStringLiteral("-back"), [shown, navigator] {
        // Both pointers may be gone by the time of the click. The top check keeps a click on a
        // page that is already covered or closed from popping a different one.
        if (shown && navigator && navigator->isOnTop(shown)) navigator->pop();
    });
    // Titles name places and members: one of any length wraps.
    parts.title = new WrapAnywhereLabel;
    parts.title->setObjectName(name + QStringLiteral("-title"));
    parts.title->setFont(theme::font(18, QFont::Bold));
    parts.row->addWidget(parts.back);
    parts.row->addWidget(parts.title, 1);
    return parts;
}

// Position and focus name are read first, because taking the old content out changes the scroll
// range and the focus. Focus returns only to a control with an object name.
void replaceScrollContent(QScrollArea* scroll, QWidget* content) {
    const int position = scroll->verticalScrollBar()->value();
    QWidget* focused = scroll->focusWidget();
    const QString focusName = focused && scroll->isAncestorOf(focused) ? focused->objectName() : QString();
    // The old content may hold the control whose click asked for this
    // rebuild: it goes once that handler has returned, not under it.
    if (QWidget* old = scroll->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    scroll->setWidget(content);
    // The scroll bar clamps the value: a position of 800 in content that now scrolls only to 500
    // ends at 500.
    scroll->verticalScrollBar()->setValue(position);
    if (!focusName.isEmpty()) {
        if (auto* again = content->findChild<QWidget*>(focusName)) again->setFocus();
    }
}

QLineEdit* pageSearchField(const QString& objectName, QWidget* parent) {
    auto* search = new QLineEdit(parent);
    search->setObjectName(objectName);
    search->setClearButtonEnabled(true);
    search->setMinimumHeight(40);
    search->addAction(magnifierIcon(), QLineEdit::LeadingPosition);
    return search;
}

QProgressBar* pageBusyLine(const QString& objectName, QWidget* parent) {
    auto* progress = new QProgressBar(parent);
    progress->setObjectName(objectName);
    // An equal minimum and maximum of 0 puts a Qt progress bar into its busy state, moving without
    // a percentage.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedHeight(3);
    return progress;
}

QLabel* pageErrorLine(const QString& objectName, QWidget* parent) {
    auto* error = new QLabel(parent);
    error->setObjectName(objectName);
    error->setWordWrap(true);
    error->setContentsMargins(16, 6, 16, 6);
    error->setFont(theme::font(13));
    error->setStyleSheet(theme::withColours(QStringLiteral("color: {error};")));
    error->hide();
    return error;
}

// Auto-exclusive buttons exclude one another among siblings. Adding them to the row makes `box`
// their parent, so every call forms its own group, independent of other buttons on the page.
QWidget* segmentedButtons(const QList<QPushButton*>& segments) {
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (auto* segment : segments) {
        segment->setCheckable(true);
        segment->setAutoExclusive(true);
        segment->setMinimumHeight(40);
        segment->setProperty("outlined", true);
        segment->setCursor(Qt::PointingHandCursor);
        row->addWidget(segment, 1);
    }
    box->setStyleSheet(QStringLiteral("QPushButton:checked { background: %1; color: %2; border-color: %2; }")
                           .arg(theme::kChosenFill.name(), theme::kPrimary.name()));
    // Checked in code so that a choice exists from the start; an empty list gives an empty box.
    if (!segments.isEmpty()) segments.front()->setChecked(true);
    return box;
}

}  // namespace korvelan
