#include "application/components/soft_card.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <array>

#include "application/components/ui_theme.h"
#include "application/components/widget_shadow.h"

namespace korvelan {

namespace {

// The card's column remembers its heights for the last few widths until its
// content changes. A long list of cards is asked them at more than one width
// in one layout pass; with one remembered width every card would measure its
// wrapped text anew each time, and a change to one row would cost the list.
class CardColumn final : public QVBoxLayout {
public:
    explicit CardColumn(QWidget* card) : QVBoxLayout(card) {}

    int heightForWidth(int width) const override { return remembered(width).height; }
    int minimumHeightForWidth(int width) const override { return remembered(width).minimum; }
    void invalidate() override {
        _heights.fill(Heights{});
        QVBoxLayout::invalidate();
    }

private:
    struct Heights {
        int width = -1;
        int height = -1;
        int minimum = -1;
    };

    const Heights& remembered(int width) const {
        for (const Heights& heights : _heights) {
            if (heights.width == width) return heights;
        }
        // Both heights are measured together: the box layout works them out
        // in the same pass.
        Heights& slot = _heights[_next];
        _next = (_next + 1) % _heights.size();
        slot.width = width;
        slot.height = QVBoxLayout::heightForWidth(width);
        slot.minimum = QVBoxLayout::minimumHeightForWidth(width);
        return slot;
    }

    mutable std::array<Heights, 3> _heights{};
    mutable std::size_t _next = 0;
};

}  // namespace

SoftCard::SoftCard(QWidget* child, QWidget* parent) : QWidget(parent), _layout(new CardColumn(this)) {
    _layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    _layout->setSpacing(0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    castShadow(this, kCornerRadius, theme::kCardShadow, kShadowBlur);
    setChild(child);
}

void SoftCard::setChild(QWidget* child) {
    if (_child == child) return;
    if (_child) {
        _layout->removeWidget(_child);
        _child->deleteLater();
    }
    _child = child;
    if (child) _layout->addWidget(child);
}

void SoftCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The 1-pixel border lies inside the card so that it stays crisp; the
    // shadow is the parent's to paint (see castShadow).
    const QRectF border = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(border, kCornerRadius - 0.5, kCornerRadius - 0.5);
    painter.setPen(QPen(theme::kCardBorder, 1));
    painter.setBrush(theme::kSurface);
    painter.drawPath(shape);
}

}  // namespace korvelan
