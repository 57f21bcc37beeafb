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
// far more than the icon. While it breathes, the icon is painted over a kept
// picture of its ground and shows each step straight in the window where it
// can (StraightPaint). It breathes only while some of it is in view: scrolled
// out of a list, it waits.
#include <QElapsedTimer>
#include <QImage>
#include <QRegion>
#include <QTimer>
#include <QWidget>
#include <vector>

class QPainter;

namespace korvelan {

class Lifecycle;
class StraightPaint;

class IncidentPulseIcon : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHalfPeriodMs = 850;

    // `lifecycle`: the program's when none.
    IncidentPulseIcon(bool unseen, int size, QWidget* parent = nullptr, Lifecycle* lifecycle = nullptr);
    ~IncidentPulseIcon() override;

    bool unseen() const { return _unseen; }
    void setUnseen(bool unseen);
    int iconSize() const { return _size; }
    void setIconSize(int size);

    // The pulse's position between 0 and 1, and what a frame draws with it.
    double pulseValue() const;
    double opacity() const;
    double scale() const;
    bool pulsing() const { return _ticks.isActive(); }
    // The point of the breath, in ms from faded through full and back.
    int pulseTime() const { return _time; }
    void setPulseTime(int ms);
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
    void tick();
    // Moves the breath to `ms`; whether that reaches another step to draw.
    bool moveTo(int ms);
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
    int _time = 0;
    QTimer _ticks;
    QElapsedTimer _clock;
    // Where in the breath the running clock started.
    int _startedAt = 0;

    // What a step of the breath repaints: the triangle's pixels only.
    QRegion _breathArea;
    std::vector<QImage> _frames;
    StraightPaint* _paint;

    Lifecycle& _lifecycle;
    int _observer = 0;
};

}  // namespace korvelan
