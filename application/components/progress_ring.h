#pragma once
// A circular progress indicator turning in the middle of the widget. It
// turns only while shown: a hidden ring left in a page wakes nothing.
#include <QVariantAnimation>
#include <QWidget>

namespace korvelan {

class ProgressRing : public QWidget {
public:
    explicit ProgressRing(QWidget* parent = nullptr);

    bool spinning() const { return _spin.state() == QAbstractAnimation::Running; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QVariantAnimation _spin;
};

}  // namespace korvelan
