#pragma once
// What the trip actions share to show their sheets and dialogs: waiting for
// a dialog's answer, the sheet's drag handle, and placing a sheet at the
// bottom of the page that opened it.
#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include "application/app/trailers/guarded_dialog.h"

class QDialog;

namespace korvelan {

// Resumes, on a later turn of the event loop, once `dialog` has finished
// (its result) or gone (rejected).
QCoro::Task<int> dialogResult(QPointer<QDialog> dialog);

// The small bar at the top of a bottom sheet.
class SheetHandle : public QWidget {
public:
    explicit SheetHandle(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Places `sheet` at the bottom centre of `page`, at most `maxWidth` wide.
void placeAsBottomSheet(QDialog* sheet, QWidget* page, int maxWidth = 560);

}  // namespace korvelan
