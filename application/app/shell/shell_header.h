#pragma once
// ShellHeader: the header of drivers and contractors: the way back, the own
// avatar (a button that changes the photo), name and plate, the
// notifications bell and the own menu.
#include <QString>
#include <QWidget>
#include <functional>

#include "application/components/member_avatar.h"

class QLabel;
class QToolButton;

namespace korvelan {

class ActivityBadge;
class OwnMenuButton;

class ShellHeader : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal kAvatarRadius = 26;

    struct Actions {
        std::function<void()> back;
        std::function<void()> choosePhoto;
        std::function<void()> notifications;
        std::function<void(const QString&)> menu;
    };
    struct State {
        QString section;
        QString name;
        QString plate;
        int unreadNotifications = 0;
        MemberAvatar::Fields avatar;
    };

    ShellHeader(Actions actions, QWidget* parent = nullptr);

    void setState(const State& state);
    QToolButton* backButton() const { return _back; }
    QToolButton* photoButton() const { return _photo; }
    MemberAvatar* avatar() const { return _avatar; }
    QToolButton* bell() const { return _bell; }
    ActivityBadge* bellBadge() const { return _bellBadge; }
    OwnMenuButton* ownMenu() const { return _menu; }
    QLabel* nameLabel() const { return _name; }
    QLabel* plateLabel() const { return _plate; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void retranslate();

    Actions _actions;
    QToolButton* _back;
    QToolButton* _photo;
    MemberAvatar* _avatar;
    QLabel* _name;
    QLabel* _plate;
    QToolButton* _bell;
    ActivityBadge* _bellBadge;
    OwnMenuButton* _menu;
};

}  // namespace korvelan
