#pragma once
// A card that does one thing when tapped: a click on it, Enter or Space.
#include <functional>

#include "application/components/soft_card.h"

namespace korvelan {

class TappableCard : public SoftCard {
public:
    // Without `onTap` the card is an ordinary one.
    TappableCard(QWidget* child, std::function<void()> onTap, QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::function<void()> _onTap;
    bool _pressed = false;
};

}  // namespace korvelan
