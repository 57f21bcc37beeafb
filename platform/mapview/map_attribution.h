#pragma once
// The credits of a map: a short line over the map (text-only for static maps
// and captures, or a tappable row with an information icon) and a dialog that
// lists the sources with their licences and information pages.
#include <QDialog>
#include <QList>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>

namespace korvelan {

// One block of the sources dialog, its lines shown in order.
struct AttributionSection {
    struct Line {
        enum class Kind { Text, Emphasis, Link } kind = Kind::Text;
        QString text;
        QUrl url;  // for links
    };
    QList<Line> lines;
};

struct AttributionOptions {
    QString text;                // the credit line
    bool textOnly = false;       // bare text on a white background; taps do nothing
    bool showText = true;        // the tappable form may show only its icon
    bool onDarkImagery = false;  // white icon with a dark shadow
    QString tooltip;
    QString dialogTitle = QStringLiteral("Fuentes del mapa");
    QString closeText = QStringLiteral("Cerrar");
    QList<AttributionSection> sections;
};

class MapAttribution : public QWidget {
    Q_OBJECT
public:
    explicit MapAttribution(AttributionOptions options = {}, QWidget* parent = nullptr);

    const AttributionOptions& options() const { return _options; }
    void setOptions(AttributionOptions options);
    // How links of the dialog are opened; the system browser by default.
    // Only http and https addresses are ever opened.
    void setUrlOpener(std::function<void(const QUrl&)> opener);

    // Opens the sources dialog (what a tap does); answers the dialog, owned by this widget.
    QDialog* openSources();

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

signals:
    void sourcesOpened();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QFont textFont() const;
    void openLink(const QUrl& url);

    AttributionOptions _options;
    std::function<void(const QUrl&)> _opener;
};

}  // namespace korvelan
