// The chat's attachments as the service keeps them: the file, PDF pages
// rendered as images, the deletion state and the download receipts.
#include "tests/fake_service/fake_chat_attachments.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <map>
#include <memory>
#include <set>

#include "tests/fake_service/fake_korvelan_service.h"
#include "tests/fake_service/fake_records.h"

namespace korvelan::testing {

namespace {

// An attachment with the two flags that close it. Either flag makes the file, page and download
// routes answer 410, but the state route reports only `deleted`, so a `gone` attachment still
// reads as not deleted there.
struct StoredAttachment {
    Json record;
    // Empty for the two demo pictures until their file is first asked for.
    QByteArray bytes;
    bool deleted = false;
    bool gone = false;  // 410 while the message stands
};

// Kept as a child of the service, so that the test hooks find it.
class AttachmentStore : public QObject {
public:
    // The name is what storeOf searches by, so this literal and the one there must stay equal;
    // otherwise each call would make a new, empty store.
    explicit AttachmentStore(QObject* parent) : QObject(parent) {
        setObjectName(QStringLiteral("fake-chat-attachments"));
    }
    std::map<std::string, StoredAttachment> attachments;
    // PNGs by attachment id and page number, counted from 1, filled as pages are asked for.
    std::map<std::pair<std::string, int>, QByteArray> pageImages;
    // A set, so a member who reports the same download twice leaves one entry.
    std::set<std::pair<std::string, std::string>> receipts;  // (member, attachment)
};

// Makes the store on first use, so attachments can be added before or after the routes are
// installed. The class has no Q_OBJECT, so it is found by object name and not by type; the cast
// holds as long as no other direct child of the service carries that name.
AttachmentStore& storeOf(FakeKorvelanService& service) {
    auto* store = service.findChild<QObject*>(QStringLiteral("fake-chat-attachments"), Qt::FindDirectChildrenOnly);
    if (!store) store = new AttachmentStore(&service);
    return *static_cast<AttachmentStore*>(store);
}

// A quality of -1 leaves the choice to Qt's default for the format.
QByteArray encoded(const QImage& image, const char* format, int quality = -1) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

// Only a PDF header, a comment line and the end marker, with no page objects: for 3 pages of
// "adj-albaran-3p" the comment reads "% adj-albaran-3p · 3 pages". What a page looks like comes
// from pageImage instead.
QByteArray pdfBytes(const std::string& id, int pages) {
    return "%PDF-1.4\n% " + QByteArray::fromStdString(id) + " · " + QByteArray::number(pages) + " pages\n%%EOF\n";
}

// Draws a framed sheet in about A4 proportions (877 / 620 ≈ 1.41) with the page number large in
// the middle and a footer such as "adj-albaran-3p · 2 / 3", so that a wrong page or document shows
// at once.
QByteArray pageImage(const std::string& id, int page, int pages) {
    QImage image(620, 877, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(QPen(QColor(0x1A, 0x23, 0x33), 3));
    painter.drawRect(QRect(30, 30, 560, 817));
    QFont font = painter.font();
    font.setPixelSize(150);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(QRect(30, 250, 560, 300), Qt::AlignCenter, QString::number(page));
    font.setPixelSize(22);
    font.setBold(false);
    painter.setFont(font);
    painter.drawText(QRect(30, 760, 560, 40), Qt::AlignCenter,
                     QStringLiteral("%1 · %2 / %3").arg(QString::fromStdString(id)).arg(page).arg(pages));
    // The painter must be finished with the image before it is encoded.
    painter.end();
    return encoded(image, "PNG");
}

// A large photo: a sky-to-road gradient with coarse grain, at the quality
// of a phone's camera, so that it compresses to about 10 MB. The grain is
// seeded, so every run serves the same bytes. Made once per process:
// drawing and encoding it takes about half a second.
const QByteArray& largePhoto() {
    // The static is filled on the first call and later calls return the same object. QByteArray
    // shares its data between copies, so keeping it in an attachment does not duplicate the
    // megabytes.
    static const QByteArray bytes = [] {
        QImage image(4000, 3000, QImage::Format_RGB32);
        QRandomGenerator noise(68);
        for (int y = 0; y < image.height(); ++y) {
            // Writing a row as QRgb values relies on the 32 bits per pixel of Format_RGB32;
            // another format would need another access.
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            // Brightness grows downwards from 60 in the top row to 209 in the last: 2999 * 150 /
            // 3000 is 149 in whole numbers. Multiplying before dividing keeps the gradient; the
            // other way round it would be 0 everywhere.
            const int base = 60 + y * 150 / image.height();
            for (int x = 0; x < image.width(); ++x) {
                // bounded(68) gives 0 to 67, so the grain runs from -34 to 33. One draw serves all
                // three channels of a pixel, and changing the number or order of draws changes the
                // served bytes.
                const int grain = int(noise.bounded(68)) - 34;
                // The clamp is needed at the bright end: in the bottom right corner red can reach
                // 209 + 33 + 39 = 281, and qRgb keeps only the low 8 bits of a channel.
                const int r = std::clamp(base + grain + x * 40 / image.width(), 0, 255);
                const int g = std::clamp(base + 20 + grain, 0, 255);
                const int b = std::clamp(200 - y * 120 / image.height() + grain, 0, 255);
                line[x] = qRgb(r, g, b);
            }
        }
        // Fine grain compresses badly and a high quality keeps it, which is where the file's size
        // comes from; lowering either one shrinks the photo.
        return encoded(image, "JPEG", 98);
    }();
    return bytes;
}

// A frame with a line across its middle (y 210, half of 60 to 360) and a label in the upper half.
// The text needs the application's fonts, so this must not run while the routes are being
// installed.
QByteArray smallPng() {
    QImage image(640, 420, QImage::Format_RGB32);
    image.fill(QColor(0xF3, 0xF5, 0xF9));
    QPainter painter(&image);
    painter.setPen(QPen(QColor(0x28, 0x7A, 0xEF), 6));
    painter.drawRect(QRect(60, 60, 520, 300));
    painter.drawLine(QPoint(60, 210), QPoint(580, 210));
    QFont font = painter.font();
    font.setPixelSize(28);
    painter.setFont(font);
    painter.drawText(QRect(60, 90, 520, 100), Qt::AlignCenter, QStringLiteral("Muelle 4"));
    painter.end();
    return encoded(image, "PNG");
}

// Without `pages` the key is left out of the record altogether, not set to null.
Json record(const char* id, const char* filename, const char* contentType, std::optional<int> pages = {}) {
    Json r{{"id", id}, {"filename", filename}, {"content_type", contentType}};
    if (pages) r["pages"] = *pages;
    return r;
}

}  // namespace

// The page counts given here are also the limits of the pages route, and the PDFs' placeholder
// bytes are made from them.
std::vector<Json> demoChatAttachments() {
    return {record(kDemoChatPdf, "Albarán firmado.pdf", "application/pdf", 3),
            record(kDemoChatPhoto, "Foto de la carga.jpg", "image/jpeg"),
            record(kDemoChatPng, "Croquis del muelle.png", "image/png"),
            record(kDemoChatLongPdf, "Manual del remolque.pdf", "application/pdf", 150),
            record(kDemoChatGone, "Parte de entrega.pdf", "application/pdf", 1)};
}

// Answers a copy, and does so for deleted and expired attachments too, since their records stay in
// the store.
Json chatAttachmentRecord(FakeKorvelanService& service, const QString& id) {
    const AttachmentStore& store = storeOf(service);
    const auto found = store.attachments.find(id.toStdString());
    return found == store.attachments.end() ? Json() : found->second.record;
}

// An id already in the store is replaced whole: the new entry starts with both flags false, so
// adding a deleted attachment again makes it readable.
void addChatAttachment(FakeKorvelanService& service, const Json& record, const QByteArray& bytes) {
    StoredAttachment stored;
    stored.record = record;
    stored.bytes = bytes;
    storeOf(service).attachments[memberText(record, "id")] = std::move(stored);
}

// Sets only the flag; the record and the bytes stay. An unknown id is ignored. The message that
// carries the attachment is not touched here.
void deleteChatAttachment(FakeKorvelanService& service, const QString& id) {
    const auto found = storeOf(service).attachments.find(id.toStdString());
    if (found != storeOf(service).attachments.end()) found->second.deleted = true;
}

// The route handlers keep a plain pointer to the store, which holds because the store is a child
// of the service that runs them.
void installChatAttachmentRoutes(FakeKorvelanService& service) {
    AttachmentStore* store = &storeOf(service);
    for (const Json& demo : demoChatAttachments()) {
        const std::string id = memberText(demo, "id");
        StoredAttachment stored;
        stored.record = demo;
        // The pictures are drawn on their first read: drawing needs the
        // application's fonts, which a service without a GUI lacks.
        if (memberText(demo, "content_type") == "application/pdf") stored.bytes = pdfBytes(id, demo.value("pages", 1));
        // `id` is a std::string, so this compares the text and not two addresses.
        stored.gone = id == kDemoChatGone;
        store->attachments[id] = std::move(stored);
    }

    const auto notFound = [] { return FakeReply::error(404, QStringLiteral("Adjunto no encontrado.")); };
    const auto goneReply = [] {
        return FakeReply::error(
            410, QStringLiteral("Archivo no disponible en este dispositivo. Pide al remitente que lo envíe de nuevo."));
    };
    // Looks in the store at each request, so attachments added after the installation are found as
    // well.
    const auto find = [store](const RouteCaptures& captures) -> StoredAttachment* {
        const auto found = store->attachments.find(captures.value(QStringLiteral("id")).toStdString());
        return found == store->attachments.end() ? nullptr : &found->second;
    };

    // The handler captures by value: it runs long after this function has returned, so it needs
    // its own copies of the helpers.
    service.addSessionRoute("GET", "/chat/attachments/{id}/file",
                            [=](const RecordedRequest&, const RouteCaptures& captures, const QString&) {
                                StoredAttachment* attachment = find(captures);
                                if (!attachment) return notFound();
                                // An unknown id is 404 and a known but closed one 410, so the
                                // lookup has to come first.
                                if (attachment->deleted || attachment->gone) return goneReply();
                                const std::string type = memberText(attachment->record, "content_type");
                                const std::string id = memberText(attachment->record, "id");
                                // Empty bytes mean "not drawn yet" for the two demo pictures only;
                                // any other attachment without bytes is served as an empty file.
                                if (id == kDemoChatPhoto && attachment->bytes.isEmpty())
                                    attachment->bytes = largePhoto();
                                if (id == kDemoChatPng && attachment->bytes.isEmpty()) {
                                    attachment->bytes = smallPng();
                                }
                                return FakeReply::raw(200, attachment->bytes, QByteArray::fromStdString(type));
                            });
    service.addSessionRoute("GET", "/chat/attachments/{id}/pages/{n}",
                            [=](const RecordedRequest&, const RouteCaptures& captures, const QString&) {
                                StoredAttachment* attachment = find(captures);
                                // Only PDFs have pages. The type is checked before the flags, so a
                                // deleted picture answers 404 here, while its file answers 410.
                                if (!attachment || memberText(attachment->record, "content_type") != "application/pdf")
                                    return notFound();
                                if (attachment->deleted || attachment->gone) return goneReply();
                                bool number = false;
                                const int page = captures.value(QStringLiteral("n")).toInt(&number);
                                const int pages = attachment->record.value("pages", 1);
                                // Text that is not a number is refused together with numbers
                                // outside 1 to `pages`: for the note of 3 pages, "0", "4" and "x"
                                // all answer 404.
                                if (!number || page < 1 || page > pages) return notFound();
                                const std::string id = memberText(attachment->record, "id");
                                // The index creates an empty entry for a new page, which the next
                                // line fills through the reference; later requests find the image
                                // there. The range check above keeps entries for pages that don't
                                // exist out of the map.
                                QByteArray& image = store->pageImages[{id, page}];
                                if (image.isEmpty()) image = pageImage(id, page, pages);
                                return FakeReply::raw(200, image, "image/png");
                            });
    service.addSessionRoute("GET", "/chat/attachments/{id}/state",
                            [=](const RecordedRequest&, const RouteCaptures& captures, const QString&) {
                                StoredAttachment* attachment = find(captures);
                                if (!attachment) return notFound();
                                // Reads 200 with false for the expired demo attachment, although
                                // its file answers 410.
                                return FakeReply::json(Json{{"deleted", attachment->deleted}});
                            });
    service.addSessionRoute("POST", "/chat/attachments/{id}/downloaded",
                            [=](const RecordedRequest&, const RouteCaptures& captures, const QString& memberId) {
                                StoredAttachment* attachment = find(captures);
                                if (!attachment) return notFound();
                                if (attachment->deleted || attachment->gone) return goneReply();
                                // Reached only for an attachment that can still be read, so a
                                // closed one leaves no receipt.
                                store->receipts.insert({memberId.toStdString(), memberText(attachment->record, "id")});
                                return FakeReply::json(Json::object());
                            });
}

}  // namespace korvelan::testing
