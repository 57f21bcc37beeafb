#pragma once
// The small dark panel of the fleet map with its display switches: a slot for
// the satellite switch on top, and the button that shows or hides the
// company's places.
#include <QWidget>
#include <functional>

class QToolButton;
class QVBoxLayout;

namespace korvelan::fleet {

class FleetDisplayControls : public QWidget {
    Q_OBJECT
public:
    static constexpr int kButtonSize = 40;

    FleetDisplayControls(bool showCompanies, std::function<void()> toggle, QWidget* parent = nullptr);

    void setShowCompanies(bool show);
    bool showCompanies() const { return _showCompanies; }
    QToolButton* companiesButton() const { return _companies; }
    // The satellite switch, placed above the places button.
    void setSatelliteSwitch(QWidget* control);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    bool _showCompanies;
    std::function<void()> _toggle;
    QVBoxLayout* _column;
    QToolButton* _companies;
};

}  // namespace korvelan::fleet
