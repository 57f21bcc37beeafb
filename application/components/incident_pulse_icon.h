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
// ground and paints over it alone; the picture is taken again whenever
// something beneath it repaints. A step over that picture is copied straight
// into the window's pixels when no widget lies over the breath.
#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QRegion>
#include <QTimer>
#include <QWidget>
#include <optional>
#include <vector>

class QPainter;

namespace korvelan {

class Lifecycle;

class IncidentPulseIcon : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHalfPeriodMs = 850;
    // The breath is drawn in this many steps each way, each on a tick of its
    // own that wakes the program: finer ones would hardly show on an icon
    // this small, and cost the same again at rest.
    static constexpr int kStepsPerHalf = 8;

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
    // Whether the next step paints over the kept ground alone.
    bool groundKept() const { return !_ground.isNull() && !_groundStale; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void sync();
    // Runs or pauses the breath as the icon can be seen or not.
    void follow();
    void run();
    void halt();
    void tick();
    // Moves the breath to `ms`; whether that reaches another step to draw.
    bool moveTo(int ms);
    bool seen() const;
    // The icon drawn at a step of the breath (the last step: full), kept
    // for every step once drawn.
    const QImage& frame(int step);
    void retranslate();
    // The widgets whose paint lies beneath the icon, nearest first, up to
    // the first that paints all of its area.
    std::vector<QWidget*> beneath() const;
    // Keeping the ground: watching what lies beneath, and letting it go.
    void keepGround();
    void dropGround();
    void groundChanged();
    void takeGround();
    // Showing a step: over the kept ground, straight into the window's
    // pixels when nothing lies over the breath, or as a repaint.
    void showStep();
    bool paintStepIntoWindow();
    // The breath's pixels in the window that nothing else covers, or none
    // when a widget, an effect or a native window lies in between.
    std::optional<QRegion> uncoveredBreath() const;
    void watchWindow(QWidget* window);
    // The step of the breath to draw now, and drawing one.
    int step() const;
    void drawStep(QPainter& painter, int step);
    // The ground with a step drawn over it, kept for every step while the
    // ground stays.
    const QImage& shownStep(int step);

    bool _unseen;
    int _size;
    // The step of the breath last asked to be drawn; -1 for none.
    int _drawnStep = -1;
    int _time = 0;
    QTimer _ticks;
    QElapsedTimer _clock;
    // Where in the breath the running clock started.
    int _startedAt = 0;

    // What a step of the breath repaints: the triangle's pixels only.
    QRegion _breathArea;
    std::vector<QImage> _frames;
    QImage _ground;
    std::vector<QImage> _shown;
    bool _groundStale = true;
    bool _groundQueued = false;
    bool _takingGround = false;
    std::vector<QPointer<QWidget>> _watched;
    // The breath's bare pixels in the window and the icon's place there,
    // known until the window next updates.
    struct Bare {
        QWidget* window;
        std::optional<QRegion> area;
        QPoint at;
    };
    std::optional<Bare> _bare;
    QPointer<QWidget> _window;

    Lifecycle& _lifecycle;
    int _observer = 0;
};

}  // namespace korvelan
