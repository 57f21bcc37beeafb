#pragma once
// Waits for a pushed page to go, so that a flow can carry on after it (a
// page's result is handed over by its own callback). Dialogs are awaited
// through dialogFinished and dialogAnswer.
#include <QCoroTask>
#include <QPointer>
#include <QWidget>

namespace korvelan {

class Navigator;

// Resumes once `page` has gone, on a later turn of the event loop.
QCoro::Task<> untilClosed(QPointer<QWidget> page);

// Pushes `page` and resumes once it has gone; without a navigator the page
// is deleted at once. The caller's scope guards what follows.
QCoro::Task<> pushUntilClosed(QPointer<Navigator> navigator, QWidget* page);

}  // namespace korvelan
