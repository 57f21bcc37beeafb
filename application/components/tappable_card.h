#pragma once
// A card that does one thing when tapped: a click on it, Enter or Space.
// The second click of a double click is a tap like the first when it lands on
// the same card; when the first one opened a page or dialog over it, the
// application's double-click rule keeps that click off what came under the
// pointer.
#include <functional>

#include "application/components/soft_card.h"

namespace korvelan {

class TappableCard : public SoftCard {
public:
    // Without `onTap` the card is an ordinary one.
    TappableCard(QWidget* child, std::function<void()> onTap, QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::function<void()> _onTap;
    bool _pressed = false;
};

}  // namespace korvelan
