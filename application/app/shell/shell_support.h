#pragma once
// Small pieces the shell's pages share: the text a failure shows, and waits
// for a pushed page or a dialog to go.
#include <QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <exception>

namespace korvelan {

class Navigator;
class PlaceholderPage;

// What a failure says to the member, in the UI language.
QString shellErrorText(const std::exception& error);

// Resumes once `page` has gone, on a later turn of the event loop.
QCoro::Task<> untilClosed(QPointer<QWidget> page);

// Pushes `page` and resumes once it has gone; without a navigator the page
// is deleted at once. The caller's scope guards what follows.
QCoro::Task<> pushUntilClosed(QPointer<Navigator> navigator, QWidget* page);

// Resumes once `dialog` has finished or gone, on a later turn of the loop.
QCoro::Task<> untilClosedOrFinished(QPointer<QDialog> dialog);

// Pushes a stand-in for a page of a later release, with "Volver"; null
// without a navigator.
PlaceholderPage* pushShellPlaceholder(Navigator* navigator, const QString& title, const QString& objectName);

}  // namespace korvelan
