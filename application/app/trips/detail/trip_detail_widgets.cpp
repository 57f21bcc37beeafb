/*
 * Makes the small widgets that the trip pages share: wrapped labels, text buttons, rules and stop
 * badges. The functions return new widgets without a parent, which belong to the caller until a
 * layout takes them. Labels remember their measured heights, because a page with many wrapped
 * texts is measured again and again.
 */
#include "application/app/trips/detail/trip_detail_widgets.h"

#include <QEvent>
#include <QFrame>
#include <QPainter>
#include <utility>
#include <vector>

#include "application/app/trips/trip_icons.h"
#include "application/components/line_icons.h"
#include "application/components/ui_theme.h"
#include "platform/ui/wrap_anywhere_label.h"

namespace korvelan::trip_detail {

namespace {

// The state is fixed when the badge is made; a stop that gets finished needs a new badge.
class StopBadge : public QWidget {
public:
    explicit StopBadge(bool finished) : _finished(finished) {
        setFixedSize(30, 30);
        setObjectName(finished ? QStringLiteral("stop-badge-done") : QStringLiteral("stop-badge-pending"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme::kChosenFill);
        painter.drawEllipse(rect());
        const QIcon icon = _finished ? lineIcon(
                                           [](QPainter& p) {
                                               p.drawLine(QPointF(6, 12.5), QPointF(10, 16.5));
                                               p.drawLine(QPointF(10, 16.5), QPointF(18, 8));
                                           },
                                           theme::kStopReached)
                                     : locationPinIcon(theme::kPrimary);
        // Six pixels off each side of the 30 pixel circle leave an 18 by 18 field for the icon.
        icon.paint(&painter, rect().adjusted(6, 6, -6, -6));
    }

private:
    bool _finished;
};

// Outside text wraps anywhere a word does not fit, so no value widens the
// page. A wrapped, selectable label lays its text out as a whole document for
// every height asked of it, and the page's layouts ask the same few widths
// again on every change anywhere in the column: it remembers its answers.
class WrappedLabel final : public WrapAnywhereLabel {
public:
    int heightForWidth(int width) const override {
        // Text and margins are compared at each question, because QLabel's setText is not virtual
        // and could not be caught in an override.
        if (text() != _text || contentsMargins() != _margins) {
            _heights.clear();
            _text = text();
            _margins = contentsMargins();
        }
        for (const auto& [known, height] : _heights) {
            if (known == width) return height;
        }
        const int height = WrapAnywhereLabel::heightForWidth(width);
        // Holds four widths and drops the one measured first, even if it was just asked for: after
        // 300, 320, 340 and 360, a question for 380 drops 300.
        if (_heights.size() >= 4) _heights.erase(_heights.begin());
        _heights.emplace_back(width, height);
        return height;
    }

protected:
    void changeEvent(QEvent* event) override {
        // Cleared before the base class handles the event, so that a layout pass it sets off
        // measures with the new font or style.
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) _heights.clear();
        WrapAnywhereLabel::changeEvent(event);
    }

private:
    mutable std::vector<std::pair<int, int>> _heights;
    mutable QString _text;
    mutable QMargins _margins;
};

}  // namespace

QLabel* label(const QString& text, qreal pixelSize, QFont::Weight weight, const QColor& colour,
              const QString& objectName) {
    auto* shown = new WrappedLabel;
    // Plain text keeps outside values that look like HTML from being rendered as markup, which
    // QLabel would otherwise detect by itself.
    shown->setTextFormat(Qt::PlainText);
    shown->setText(text);
    shown->setWordWrap(true);
    shown->setFont(theme::font(pixelSize, weight));
    QPalette palette = shown->palette();
    palette.setColor(QPalette::WindowText, colour);
    shown->setPalette(palette);
    shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (!objectName.isEmpty()) shown->setObjectName(objectName);
    return shown;
}

TextButton* textButton(const QString& text, const QString& objectName, std::function<void()> onClick) {
    auto* button = new TextButton;
    button->setLabel(text);
    button->setObjectName(objectName);
    // The button is also the context, so the connection ends with it. An empty callback leaves a
    // button that does nothing.
    QObject::connect(button, &QPushButton::clicked, button, [onClick = std::move(onClick)] {
        if (onClick) onClick();
    });
    return button;
}

QWidget* divider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    QPalette palette = line->palette();
    // A plain QFrame line is painted in the WindowText colour, so the border colour goes there.
    palette.setColor(QPalette::WindowText, theme::kCardBorder);
    line->setPalette(palette);
    return line;
}

QWidget* stopBadge(bool finished) { return new StopBadge(finished); }

}  // namespace korvelan::trip_detail
