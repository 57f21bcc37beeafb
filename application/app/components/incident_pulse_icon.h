#pragma once
// IncidentPulseIcon: the amber warning triangle that marks incidents. While
// `unseen` holds it breathes (fading and shrinking a little, 850 ms each
// way) so that new incidents catch the eye; otherwise it stands full and
// still. Changing `unseen` restarts or stops the pulse at once; a new size
// only redraws. The breath pauses while nobody can see it: while the icon is
// hidden (a page pushed over its own, say) or the program is in the
// background.
#include <QVariantAnimation>
#include <QWidget>

namespace korvelan {

class Lifecycle;

class IncidentPulseIcon : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHalfPeriodMs = 850;
    // The breath is drawn in this many steps each way: finer ones would not
    // show on an icon this small, and each repaint also repaints whatever
    // lies beneath the icon (a map, a translucent panel).
    static constexpr int kStepsPerHalf = 24;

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
    bool pulsing() const { return _pulse.state() == QAbstractAnimation::Running; }
    QVariantAnimation& pulse() { return _pulse; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void sync();
    // Runs or pauses the breath as the icon can be seen or not.
    void follow();
    bool seen() const;
    void retranslate();

    bool _unseen;
    int _size;
    // The step of the breath last asked to be drawn; -1 for none.
    int _drawnStep = -1;
    QVariantAnimation _pulse;
    Lifecycle& _lifecycle;
    int _observer = 0;
};

}  // namespace korvelan
