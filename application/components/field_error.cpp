/*
 * Marks a failing input with a red outline and a note, and scrolls a form to the place that needs
 * attention. The outline is a sibling laid over the input, so the input's own drawing is untouched
 * but the outline has to be moved along with it. An event filter on the input does that by calling
 * place on each move, resize, show, hide or focus change. The inputs, notes and outlines are held
 * through QPointer, since the form may delete them in an order of its own.
 */
#include "application/components/field_error.h"

#include <QEasingCurve>
#include <QEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <limits>

#include "application/components/form_layout.h"
#include "application/components/ui_theme.h"

namespace korvelan {

namespace {

// Inside the ring an input draws while it has the focus, so both show.
constexpr int kFocusInset = 2;

// Drawn over the input, never in the way of the mouse or the keyboard.
class ErrorOutline : public QWidget {
public:
    ErrorOutline(QWidget* parent, int radius) : QWidget(parent), _radius(radius) {
        setObjectName(QStringLiteral("field-error-outline"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

    void setInset(int inset) {
        if (inset == _inset) return;
        _inset = inset;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(theme::kError, 2));
        painter.setBrush(Qt::NoBrush);
        // The pen of 2 is centred on the frame's edge, so 1 pixel inwards keeps the whole stroke
        // inside the widget; with an inset of 2 the frame lies 3 in from each side.
        const QRectF frame = QRectF(rect()).adjusted(1 + _inset, 1 + _inset, -1 - _inset, -1 - _inset);
        // The corner shrinks with the inset to stay parallel to the input's: 12 becomes 10. Half
        // the height is the limit on a low input.
        const qreal radius = std::min<qreal>(_radius - _inset, frame.height() / 2);
        painter.drawRoundedRect(frame, radius, radius);
    }

private:
    int _radius;
    int _inset = 0;
};

}  // namespace

FieldError::FieldError(QWidget* input, FieldNote* note, int radius)
    : QObject(input), _input(input), _note(note), _radius(radius) {
    if (_note) _note->hide();
    input->installEventFilter(this);
}

FieldError::~FieldError() {
    // The outline belongs to the input's parent, not to this object, so it would stay on the page
    // if it were not removed here.
    if (_outline) _outline->deleteLater();
}

QWidget* FieldError::outline() const { return _outline; }

void FieldError::setText(const QString& text) {
    if (text == _text) return;
    _text = text;
    if (_note) {
        _note->setText(text);
        _note->setVisible(!text.isEmpty());
    }
    if (!_input) return;
    // The outline is made at the first error, as it needs the input's parent, which may not be set
    // yet when this object is constructed.
    if (!_outline && !text.isEmpty() && _input->parentWidget()) {
        _outline = new ErrorOutline(_input->parentWidget(), _radius);
    }
    place();
}

// Brings the outline in line with the input's present state. An error set while the page is hidden
// gets its outline later, through the input's Show event.
void FieldError::place() {
    if (!_outline || !_input) return;
    const bool visible = shown() && _input->isVisible();
    if (visible) {
        // Both widgets have the same parent, so the geometry carries over without mapping.
        _outline->setGeometry(_input->geometry());
        static_cast<ErrorOutline*>(_outline.data())->setInset(_input->hasFocus() ? kFocusInset : 0);
        _outline->raise();
    }
    _outline->setVisible(visible);
}

bool FieldError::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _input) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::FocusIn:
        case QEvent::FocusOut:
            place();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

FieldError* FieldError::revealFirst(QScrollArea* scroll, const QList<FieldError*>& errors) {
    FieldError* first = nullptr;
    int firstTop = std::numeric_limits<int>::max();
    QWidget* content = scroll ? scroll->widget() : nullptr;
    for (FieldError* error : errors) {
        // Inputs hidden within the form are passed over, while a form that is itself not on screen
        // yet still counts.
        if (!error || !error->shown() || !error->_input || !error->_input->isVisibleTo(content)) continue;
        // mapTo needs an ancestor, so each input must sit inside the scrolled content. Without a
        // scroll area every top is 0 and the first shown error in the list wins.
        const int top = content ? error->_input->mapTo(content, QPoint(0, 0)).y() : 0;
        if (top < firstTop) {
            firstTop = top;
            first = error;
        }
    }
    if (!first) return nullptr;
    QPointer<QWidget> focus = first->_input;
    if (content) {
        QScrollBar* bar = scroll->verticalScrollBar();
        // An input at 900 in a viewport 600 high gives 900 - 180 = 720; one at 100 gives -80,
        // which is clamped to the bar's minimum.
        const int target =
            std::clamp(firstTop - static_cast<int>(scroll->viewport()->height() * 0.3), bar->minimum(), bar->maximum());
        auto* slide = new QPropertyAnimation(bar, "value", scroll);
        slide->setDuration(250);
        slide->setEasingCurve(QEasingCurve::OutCubic);
        slide->setEndValue(target);
        QObject::connect(slide, &QPropertyAnimation::finished, scroll, [focus] {
            if (focus) focus->setFocus(Qt::OtherFocusReason);
        });
        slide->start(QAbstractAnimation::DeleteWhenStopped);
    }
    if (focus) focus->setFocus(Qt::OtherFocusReason);
    return first;
}

void slideIntoView(QScrollArea* scroll, QWidget* target, int yMargin, int durationMs) {
    if (!scroll || !target) return;
    QScrollBar* bar = scroll->verticalScrollBar();
    const int from = bar->value();
    // Qt works out the position; the bar is put back and slid there.
    scroll->ensureWidgetVisible(target, 0, yMargin);
    const int to = bar->value();
    if (to == from) return;
    // The slide has no start value and begins where the bar stands, so the bar must be back at its
    // old position before the start.
    bar->setValue(from);
    auto* slide = new QPropertyAnimation(bar, "value", scroll);
    slide->setDuration(durationMs);
    slide->setEasingCurve(QEasingCurve::OutCubic);
    slide->setEndValue(to);
    slide->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace korvelan
