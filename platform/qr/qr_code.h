#pragma once
// QR codes: the modules of a text's code (libqrencode, error correction
// level M) and a widget that draws them with their quiet zone.
#include <QByteArray>
#include <QWidget>
#include <optional>
#include <vector>

namespace korvelan {

struct QrModules {
    int size = 0;  // modules per side
    std::vector<bool> dark;
    bool at(int x, int y) const { return dark[static_cast<std::size_t>(y * size + x)]; }
};

// The code of `text` as 8-bit data; none when it cannot be encoded (empty
// or too long).
std::optional<QrModules> encodeQr(const QByteArray& text);

// Draws the code of its text, square, dark on white with a quiet zone of
// four modules; draws nothing without a code.
class QrCodeWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kQuietZone = 4;

    explicit QrCodeWidget(QWidget* parent = nullptr);
    void setText(const QByteArray& text);
    const std::optional<QrModules>& modules() const { return _modules; }

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return width; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QrModules> _modules;
};

}  // namespace korvelan
