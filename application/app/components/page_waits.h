#pragma once
// Waits for a pushed page or a dialog to go, so that a flow can carry on
// after it (a page's result is handed over by its own callback).
#include <QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QWidget>

namespace korvelan {

class Navigator;

// Resumes once `page` has gone, on a later turn of the event loop.
QCoro::Task<> untilClosed(QPointer<QWidget> page);

// Pushes `page` and resumes once it has gone; without a navigator the page
// is deleted at once. The caller's scope guards what follows.
QCoro::Task<> pushUntilClosed(QPointer<Navigator> navigator, QWidget* page);

// Resumes once `dialog` has finished or gone, on a later turn of the loop.
QCoro::Task<> untilClosedOrFinished(QPointer<QDialog> dialog);

// Resumes once `dialog` has finished or gone; the code it finished with
// (Rejected when it went without finishing). A dialog the navigator holds is
// deleted when it closes, before the caller could ask it for its result.
QCoro::Task<int> dialogOutcome(QPointer<QDialog> dialog);

}  // namespace korvelan
