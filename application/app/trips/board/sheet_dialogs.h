#pragma once
// What the trip actions share to show their sheets and dialogs: the sheet's
// drag handle, and placing a sheet at the bottom of the page that opened it.
#include <QWidget>

#include "application/app/trailers/guarded_dialog.h"

class QDialog;

namespace korvelan {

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
