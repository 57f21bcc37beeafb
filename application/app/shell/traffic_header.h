#pragma once
// TrafficHeader: the bar of owners and dispatchers: the way back, the brand
// with the member's name and role, and six round buttons to the sections.
// Below 860 logical pixels of window width, or with text scaled beyond 1.3,
// it takes its compact layout, whose sizes follow the window width.
#include <QPointer>
#include <QString>
#include <QWidget>
#include <array>
#include <functional>

class QLabel;
class QToolButton;

namespace korvelan {

class ActivityBadge;
class KorvelanBrand;

class TrafficHeader : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 56;
    static constexpr int kCompactBelow = 860;
    static constexpr qreal kCompactTextScale = 1.3;
    static constexpr int kPadding = 8;
    static constexpr int kBackSize = 40;

    enum Button { Chat, Map, Journeys, Drivers, Notifications, Profile, ButtonCount };

    struct Actions {
        std::function<void()> back;
        std::array<std::function<void()>, ButtonCount> buttons;
    };

    struct State {
        QString section;
        QString name;
        QString roleLabel;
        int unreadChat = 0;
        int unreadNotifications = 0;
        bool operator==(const State&) const = default;
    };

    // The sizes of one layout. `window` is the window width, `bar` the width
    // available to the bar.
    struct Geometry {
        bool compact = false;
        qreal blockWidth = 0;
        qreal brandWidth = 0;
        qreal buttonWidth = 0;
        qreal buttonHeight = 0;
        qreal buttonMargin = 0;  // on either side of each button
        qreal iconSize = 0;
    };
    static bool compactFor(qreal windowWidth, qreal textScale);
    static Geometry geometryFor(qreal windowWidth, qreal barWidth, qreal textScale);

    TrafficHeader(Actions actions, qreal textScale, QWidget* parent = nullptr);

    void setState(const State& state);
    const State& state() const { return _state; }
    const Geometry& geometry() const { return _geometry; }
    bool compact() const { return _geometry.compact; }
    QToolButton* button(Button which) const { return _buttons[which]; }
    ActivityBadge* badge(Button which) const { return _badges[which]; }
    QToolButton* backButton() const { return _back; }
    KorvelanBrand* brand() const { return _brand; }
    // Whether `which` is drawn as the section on screen.
    bool highlighted(Button which) const;

    static QString tooltipOf(Button which);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyState();
    void relayout();
    void retranslate();

    Actions _actions;
    qreal _textScale;
    State _state;
    Geometry _geometry;
    QToolButton* _back;
    KorvelanBrand* _brand = nullptr;
    QWidget* _block;
    QLabel* _name;
    QLabel* _role;
    std::array<QToolButton*, ButtonCount> _buttons{};
    std::array<ActivityBadge*, ButtonCount> _badges{};
    QPointer<QWidget> _watchedWindow;
};

}  // namespace korvelan
