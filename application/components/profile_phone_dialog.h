#pragma once
// The telephone number of a profile, shown in a small dialog as selectable
// text so that the user can copy it. The client never dials or messages.
#include <QDialog>
#include <QPointer>
#include <QString>
#include <functional>

class QLabel;
class QPushButton;

namespace korvelan {

class Navigator;

class ProfilePhoneDialog : public QDialog {
    Q_OBJECT
public:
    explicit ProfilePhoneDialog(const QString& phone, QWidget* parent = nullptr);

    QString phone() const { return _phone; }
    QLabel* numberLabel() const { return _number; }
    QLabel* titleLabel() const { return _title; }
    QPushButton* closeButton() const { return _close; }

private:
    QString _phone;
    QLabel* _title;
    QLabel* _number;
    QPushButton* _close;
};

// Shows `phone` (surrounding spaces removed) in a window-modal dialog over
// `page` and returns it; the dialog deletes itself when closed. A blank
// number gives the snack bar text "Este perfil no tiene número de teléfono
// disponible." through `showSnackBar` and no dialog; so does a page that is
// gone (null) give none. With a navigator the dialog is a route while open.
ProfilePhoneDialog* openProfilePhone(QWidget* page, const QString& phone,
                                     const std::function<void(const QString&)>& showSnackBar,
                                     Navigator* navigator = nullptr);

}  // namespace korvelan
