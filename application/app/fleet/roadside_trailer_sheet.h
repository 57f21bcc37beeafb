#pragma once
// The detail sheet of one roadside trailer: plate, load, who left it and
// when, the position and its GPS accuracy, with directions, a share link of
// the messaging service and a copied link. A failure to open a link or a
// copied link is told in a short notice at the sheet's foot.
#include <QDialog>
#include <QPointer>

#include "application/core/json_value.h"

class QLabel;
class QPushButton;
class QTimer;

namespace korvelan {
class Navigator;
}

namespace korvelan::fleet {

class RoadsideTrailerSheet : public QDialog {
    Q_OBJECT
public:
    explicit RoadsideTrailerSheet(Json record, QWidget* parent = nullptr);

    const Json& record() const { return _record; }
    QPushButton* directionsButton() const { return _directions; }
    QPushButton* shareButton() const { return _share; }
    QPushButton* copyButton() const { return _copy; }
    // The notice shown last (empty while none).
    QString notice() const;

    // Text rows as shown (for tests and the screenshot).
    QStringList lines() const;

private:
    void showNotice(const QString& text);

    Json _record;
    QList<QLabel*> _lines;
    QPushButton* _directions = nullptr;
    QPushButton* _share = nullptr;
    QPushButton* _copy = nullptr;
    QLabel* _notice = nullptr;
    QTimer* _noticeTimer = nullptr;
};

// Opens the sheet of `record` over `parent`'s window as a route of
// `navigator` when one is given; the sheet deletes itself when closed.
RoadsideTrailerSheet* showRoadsideTrailer(QWidget* parent, const Json& record, Navigator* navigator = nullptr);

}  // namespace korvelan::fleet
