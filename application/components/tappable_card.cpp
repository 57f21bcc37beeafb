/*
 * Makes a card act as one button when it was given a callback: a left press arms it, a left
 * release inside its bounds runs the callback, and the keyboard runs it at once. Without a
 * callback, events pass on to SoftCard.
 */
#include "application/components/tappable_card.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <utility>

namespace korvelan {

TappableCard::TappableCard(QWidget* child, std::function<void()> onTap, QWidget* parent)
    : SoftCard(child, parent), _onTap(std::move(onTap)) {
    if (_onTap) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }
}

void TappableCard::mousePressEvent(QMouseEvent* event) {
    if (_onTap && event->button() == Qt::LeftButton) {
        _pressed = true;
        event->accept();
        return;
    }
    SoftCard::mousePressEvent(event);
}

void TappableCard::mouseReleaseEvent(QMouseEvent* event) {
    // Disarms before the callback runs, so a release outside the card also ends the press.
    const bool pressed = std::exchange(_pressed, false);
    if (_onTap && pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        _onTap();
        return;
    }
    SoftCard::mouseReleaseEvent(event);
}

void TappableCard::keyPressEvent(QKeyEvent* event) {
    if (_onTap && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)) {
        _onTap();
        return;
    }
    SoftCard::keyPressEvent(event);
}

}  // namespace korvelan
