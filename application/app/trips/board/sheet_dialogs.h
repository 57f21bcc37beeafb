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

// Makes `sheet` a sheet of `page`, at most `maxWidth` wide and never taller
// than the page; the window placement stands it on the page's bottom edge.
void placeAsBottomSheet(QDialog* sheet, QWidget* page, int maxWidth = 560);

}  // namespace korvelan
