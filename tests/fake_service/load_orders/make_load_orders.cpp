// Draws the sample load orders of this folder: a two-page PDF with one
// service per page and small JPEG photos of single orders. The fake service
// answers by file name (see fake_automatic.cpp); the contents only have to
// look like an order when a user picks them in the development service.
//
//   g++ -std=c++20 -fPIC make_load_orders.cpp $(pkg-config --cflags --libs Qt6Gui) -o /tmp/make_load_orders
//   QT_QPA_PLATFORM=offscreen /tmp/make_load_orders <this folder>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QStringList>

namespace {

void drawOrder(QPainter& p, const QRect& area, const QString& reference, const QStringList& lines) {
    p.fillRect(area, Qt::white);
    QFont title = p.font();
    title.setPixelSize(area.height() / 22);
    title.setBold(true);
    p.setFont(title);
    const int margin = area.width() / 14;
    int y = area.top() + margin + title.pixelSize();
    p.drawText(area.left() + margin, y, QStringLiteral("ORDEN DE CARGA ") + reference);
    QFont body = title;
    body.setBold(false);
    body.setPixelSize(area.height() / 40);
    p.setFont(body);
    y += body.pixelSize() * 2;
    for (const QString& line : lines) {
        p.drawText(area.left() + margin, y, line);
        y += body.pixelSize() * 3 / 2;
    }
    p.drawRect(area.adjusted(margin / 2, margin / 2, -margin / 2, -margin / 2));
}

void photo(const QString& path, const QString& reference, const QStringList& lines) {
    QImage image(480, 640, QImage::Format_RGB32);
    QPainter p(&image);
    drawOrder(p, image.rect(), reference, lines);
    p.end();
    image.save(path, "JPG", 80);
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QDir dir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));

    QPdfWriter pdf(dir.filePath(QStringLiteral("orden-dos-paginas.pdf")));
    pdf.setPageSize(QPageSize(QPageSize::A4));
    pdf.setResolution(72);
    pdf.setCreator(QStringLiteral("Korvelan samples"));
    {
        QPainter p(&pdf);
        const QRect page(0, 0, pdf.width(), pdf.height());
        drawOrder(p, page, QStringLiteral("OC-24-1187"),
                  {QStringLiteral("Cargador: Conservas del Ebro SL (B50111222)"),
                   QStringLiteral("Carga: Plataforma Logística PLAZA, Zaragoza · 08:00"),
                   QStringLiteral("Descarga: Mercamadrid, Madrid · 15:00"), QStringLiteral("Peso bruto: 18.500 kg"),
                   QStringLiteral("Página 1 de 2")});
        pdf.newPage();
        drawOrder(p, page, QStringLiteral("OC-24-1188"),
                  {QStringLiteral("Carga: Plataforma Logística PLAZA, Zaragoza · 07:00"),
                   QStringLiteral("Descarga: Zona Franca, Barcelona · 14:00"), QStringLiteral("Peso bruto: 9.200 kg"),
                   QStringLiteral("Página 2 de 2")});
    }

    photo(dir.filePath(QStringLiteral("orden-con-huecos.jpg")), QString(),
          {QStringLiteral("Carga: Almacenes Guadalhorce, Málaga"), QStringLiteral("Descarga: ········"),
           QStringLiteral("Fecha: ········")});
    photo(dir.filePath(QStringLiteral("orden-sin-servicios.jpg")), QString(),
          {QStringLiteral("Albarán de entrega"), QStringLiteral("Sin servicios de transporte")});
    photo(dir.filePath(QStringLiteral("orden-lenta.jpg")), QStringLiteral("OC-24-1187"),
          {QStringLiteral("Carga: Plataforma Logística PLAZA, Zaragoza · 08:00"),
           QStringLiteral("Descarga: Mercamadrid, Madrid · 15:00")});

    // A file that only claims to be a PDF.
    QFile broken(dir.filePath(QStringLiteral("orden-rota.pdf")));
    if (broken.open(QIODevice::WriteOnly)) broken.write("%PDF-1.4\n%\xE2\xE3 truncated order, no pages\n");
    return 0;
}
