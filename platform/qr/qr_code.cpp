/*
 * Encodes text into a grid of dark and light modules when it is set, so that painting only has to
 * scale and centre the stored grid.
 */
#include "platform/qr/qr_code.h"

#include <qrencode.h>

#include <QPainter>
#include <memory>

namespace korvelan {

std::optional<QrModules> encodeQr(const QByteArray& text) {
    if (text.isEmpty()) return std::nullopt;
    // QRcode_free releases the library's code on return, after the modules were copied out.
    // Version 0 lets libqrencode pick the smallest version that holds the data.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.constData()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    if (!code) return std::nullopt;
    QrModules modules;
    modules.size = code->width;
    modules.dark.resize(static_cast<std::size_t>(code->width) * static_cast<std::size_t>(code->width));
    // Only the lowest bit of a module's byte tells dark from light; the higher bits describe its
    // role in the code.
    for (std::size_t i = 0; i < modules.dark.size(); ++i) modules.dark[i] = (code->data[i] & 1) != 0;
    return modules;
}

QrCodeWidget::QrCodeWidget(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void QrCodeWidget::setText(const QByteArray& text) {
    _modules = encodeQr(text);
    update();
}

QSize QrCodeWidget::sizeHint() const { return {240, 240}; }

void QrCodeWidget::paintEvent(QPaintEvent*) {
    if (!_modules) return;
    QPainter painter(this);
    const int side = std::min(width(), height());
    const int total = _modules->size + 2 * kQuietZone;
    // Whole pixels per module keep the edges sharp for a scanner.
    const int unit = std::max(1, side / total);
    const int drawn = unit * total;
    // What the division leaves over is split around the code: a side of 240 with 21 modules makes
    // 29 in total, 8 pixels each, 232 drawn and an origin at 4.
    const QPoint origin((width() - drawn) / 2, (height() - drawn) / 2);
    painter.fillRect(QRect(origin, QSize(drawn, drawn)), Qt::white);
    for (int y = 0; y < _modules->size; ++y) {
        for (int x = 0; x < _modules->size; ++x) {
            if (!_modules->at(x, y)) continue;
            painter.fillRect(
                QRect(origin.x() + (x + kQuietZone) * unit, origin.y() + (y + kQuietZone) * unit, unit, unit),
                Qt::black);
        }
    }
}

}  // namespace korvelan
