#pragma once
// The dark panel with the product's mark and a tagline. Given room it shows a
// faint route with its stops below.
#include <QFrame>

class QLabel;

namespace korvelan {

class BrandPanel : public QFrame {
public:
    // `tagline` receives the panel's tagline label (object name "tagline"),
    // whose text the page sets.
    explicit BrandPanel(QLabel*& tagline, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace korvelan
