#pragma once
// A card that is one button as a whole: a click on it or Enter, Return or
// Space while it has the focus runs `onTap`.
#include <QFrame>
#include <QKeyEvent>
#include <QMouseEvent>
#include <functional>

namespace korvelan {

class TapCard : public QFrame {
public:
    explicit TapCard(std::function<void()> onTap, QWidget* parent = nullptr)
        : QFrame(parent), _onTap(std::move(onTap)) {
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) _onTap();
        QFrame::mouseReleaseEvent(event);
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
            _onTap();
            return;
        }
        QFrame::keyPressEvent(event);
    }

private:
    std::function<void()> _onTap;
};

}  // namespace korvelan
