#pragma once
// StopAddressLink: makes a stop's address open driving directions in the
// system browser, at the web map service that the configuration names.
#include <QUrl>
#include <QWidget>
#include <functional>

namespace korvelan {

// The directions address: "/maps/dir/" with api=1, the trimmed address as
// the destination, and travelmode=driving.
QUrl googleMapsDirections(const QString& address);

class StopAddressLink : public QWidget {
    Q_OBJECT
public:
    // Shows `child`; a click, Enter or Space opens the directions. A blank
    // address makes it inert. A browser that cannot be opened shows "No se
    // pudo abrir Google Maps. Inténtalo de nuevo." through `showSnackBar`.
    StopAddressLink(const QString& address, QWidget* child, std::function<void(const QString&)> showSnackBar,
                    QWidget* parent = nullptr);

    bool isActive() const { return _active; }
    // What a tap does; true when the browser took the address.
    bool open();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString _address;
    bool _active;
    std::function<void(const QString&)> _showSnackBar;
};

}  // namespace korvelan
