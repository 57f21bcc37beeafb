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

// The same, giving the result code `dialog` finished with (rejected when it
// went first). Kept as it finishes: by the time this resumes, a dialog
// deleted on close (every route's overlay is) has gone.
QCoro::Task<int> finishedResult(QPointer<QDialog> dialog);

}  // namespace korvelan
