#pragma once
// A circular progress indicator turning in the middle of the widget.
#include <QVariantAnimation>
#include <QWidget>

namespace korvelan {

class ProgressRing : public QWidget {
public:
    explicit ProgressRing(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVariantAnimation _spin;
};

}  // namespace korvelan
