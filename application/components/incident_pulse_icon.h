#pragma once
// IncidentPulseIcon: the amber warning triangle that marks incidents. While
// `unseen` holds it breathes (fading and shrinking a little, 850 ms each
// way) so that new incidents catch the eye; otherwise it stands full and
// still. Changing `unseen` restarts or stops the pulse at once; a new size
// only redraws. The breath pauses while nobody can see it: while the icon is
// hidden (a page pushed over its own, say) or the program is in the
// background.
//
// The icon is always on something else (a translucent panel over the map, a
// card): a breath that repainted what lies beneath at every step would cost
// far more than the icon. While it breathes, the icon keeps a picture of its
// ground, read from the window as whatever lies beneath is painted, and
// shows each step over it straight in the window where it can; elsewhere a
// step is an ordinary update (StraightPaint). It breathes only while some of
// it is in view: scrolled
// out of a list, it waits. Its steps come at the frames of the program's one
// frame clock, at the pace of the icon's screen.
#include <QImage>
#include <QRegion>
#include <QWidget>
#include <memory>
#include <vector>

#include "platform/ui/frame_clock.h"

class QPainter;

namespace korvelan {

class Lifecycle;
class StraightPaint;

class IncidentPulseIcon : public QWidget {
    Q_OBJECT

public:
    static constexpr int kHalfPeriodMs = 850;

    // `lifecycle` and `frames`: the program's when none.
    IncidentPulseIcon(bool unseen, int size, QWidget* parent = nullptr, Lifecycle* lifecycle = nullptr,
                      FrameClock* frames = nullptr);
    ~IncidentPulseIcon() override;

    bool unseen() const { return _unseen; }
    void setUnseen(bool unseen);
    int iconSize() const { return _size; }
    void setIconSize(int size);

    // The pulse's position between 0 and 1, and what a frame draws with it.
    double pulseValue() const;
    double opacity() const;
    double scale() const;
    bool pulsing() const { return _breathing; }
    // The point of the breath, in ms from faded through full and back.
    double pulseTime() const { return _time; }
    void setPulseTime(double ms);
    // The breath is drawn at each frame of the display: this many steps each way.
    int stepsPerHalf() const { return _steps; }
    // Steps shown so far (for tests and benchmarks of the breath's pace).
    int stepsShown() const { return _stepsShown; }
    // Whether the next step paints over the kept ground alone.
    bool groundKept() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void sync();
    // Runs or pauses the breath as some of the icon can be seen or not.
    void follow();
    void run();
    void stop();
    // A frame of the display, starting `now` ms on the frame clock.
    void tick(double now);
    // Moves the breath to `ms`; whether that reaches another step to draw.
    bool moveTo(double ms);
    bool seen() const;
    // The icon drawn at a step of the breath (the last step: full), kept
    // for every step once drawn.
    const QImage& frame(int step);
    void retranslate();
    // The step of the breath to draw now.
    int step() const;

    bool _unseen;
    int _size;
    int _steps;
    // The step of the breath last asked to be drawn; -1 for none.
    int _drawnStep = -1;
    int _stepsShown = 0;
    // Kept whole: a frame's step is reached at a fraction of a ms.
    double _time = 0;
    bool _breathing = false;
    // The frame clock's time (ms) at which this breath was faded, set by its frames.
    double _origin = 0;

    // What a step of the breath repaints: the triangle's pixels only.
    QRegion _breathArea;
    std::vector<QImage> _frames;
    StraightPaint* _paint;
    FrameClock& _clock;
    std::unique_ptr<FrameClock::Subscription> _beat;

    Lifecycle& _lifecycle;
    int _observer = 0;
};

}  // namespace korvelan
