// The consignment note against the fake service: the documents by shipment
// with their history and QR codes, the download, the issue form's checks and
// request bodies, and the page preview with its offline copy.
#include <gtest/gtest.h>

#include <zbar.h>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>

#include "application/app/documents/carta_preview.h"
#include "application/app/documents/deca_page.h"
#include "application/app/documents/document_widgets.h"
#include "application/components/text_button.h"
#include "application/files/local_library.h"
#include "platform/qr/qr_code.h"
#include "tests/application/app/documents/documents_test_support.h"
#include "tests/support/answer_dialog.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// Opens a trip's page for a driver and keeps what the page would hand to the outside: previews as
// "trip/document" and web addresses as they are. Both start empty with each test, so a comparison
// covers everything opened in it.
class Deca : public ::testing::Test, public DocumentsFixture {
protected:
    void TearDown() override {
        while (navigator.depth() > 0) navigator.pop();
        drainEvents();
    }

    DeCAPage* open(const QString& tripId, const QString& memberId = QStringLiteral("m-drv1")) {
        api = clientOf(memberId);
        DeCAPageArgs args;
        // The page takes the trip as the service describes it, so the trip is read through the
        // same client before the page is built.
        args.trip = runTask(api->get(QStringLiteral("/trips/") + tripId));
        args.openPreview = [this](QString trip, QString document) -> QCoro::Task<> {
            previews << trip + u'/' + document;
            co_return;
        };
        args.openUrl = [this](const QString& address) {
            opened << address;
            return true;
        };
        auto* page = new DeCAPage(*api, &navigator, std::move(args));
        navigator.push(page);
        // A fatal assertion may stand only in a function that returns nothing, so the helpers with
        // a result use EXPECT and return the page in any case.
        EXPECT_TRUE(spinUntil([&] { return !page->loading(); }));
        return page;
    }

    QStringList ids(const std::vector<Json>& documents) {
        QStringList list;
        for (const Json& d : documents) list << QString::fromStdString(d.value("id", ""));
        return list;
    }

    Json documentOf(DeCAPage* page, const char* id) {
        for (const Json& d : page->documents()) {
            if (d.value("id", "") == id) return d;
        }
        // An unknown id gives an empty object without a failure of its own, so a wrong id shows up
        // later, in what the page does with it.
        return Json::object();
    }

    DecaIssueForm* openForm(DeCAPage* page, const QString& shipment = QStringLiteral("principal")) {
        // showIssueForm() is launched because its reads of the service need the event loop to turn
        // before the form appears.
        launch(page->showIssueForm(shipment));
        EXPECT_TRUE(spinUntil([&] { return page->issueForm() != nullptr; }));
        return page->issueForm();
    }

    int posts(const QString& tripId) {
        return service.requestCount("POST", QStringLiteral("/trips/") + tripId + "/deca");
    }

    std::shared_ptr<KorvelanApi> api;
    QStringList previews;
    QStringList opened;
};

TEST_F(Deca, CurrentDocumentsFollowTheListOrderByShipment) {
    DeCAPage* page = open(QStringLiteral("t-101"));
    // In each shipment the first revision listed is the current one, and the shipments keep the
    // order of the list: p2 for the principal shipment, b2 for ENV-2.
    EXPECT_EQ(ids(page->currentDocuments()), (QStringList{"deca-101-p2", "deca-101-b2"}));
    EXPECT_EQ(ids(page->previousDocuments()), (QStringList{"deca-101-p1", "deca-101-b1"}));
    EXPECT_EQ(shownTexts(page, QStringLiteral("deca-current-shipment")),
              (QStringList{QStringLiteral("Envío: principal"), QStringLiteral("Envío: ENV-2")}));
    auto* toggle = shownWidget<TextButton>(page, QStringLiteral("deca-history-toggle"));
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->label(), QStringLiteral("Historial · 2 versiones antiguas"));
    page->setHistoryShown(true);
    QStringList history;
    for (auto* row : page->findChildren<QPushButton*>(QStringLiteral("deca-history-card"))) {
        // A history card holds several lines of text, and only its first, with shipment and
        // version, is compared.
        if (row->isVisibleTo(page)) history << row->text().section(u'\n', 0, 0);
    }
    // The older principal revision shows its shipment as received: none.
    EXPECT_EQ(history, (QStringList{QStringLiteral("Envío  · Versión 1"), QStringLiteral("Envío ENV-2 · Versión 1")}));
    // The driver's telephone changed since the current document.
    EXPECT_TRUE(page->profileDataChanged());
}

TEST_F(Deca, TheListOrderDecidesWhichRevisionIsCurrent) {
    // Neither entry names a shipment, so both belong to the same one. Revision 1 is listed first
    // and has to win over revision 2, which rules out a choice by the highest number.
    service.script("GET", QStringLiteral("/trips/t-101/deca"),
                   FakeReply::json(Json::array({{{"id", "old"}, {"revision", 1}}, {{"id", "new"}, {"revision", 2}}})));
    DeCAPage* page = open(QStringLiteral("t-101"));
    EXPECT_EQ(ids(page->currentDocuments()), QStringList{QStringLiteral("old")});
    EXPECT_EQ(ids(page->previousDocuments()), QStringList{QStringLiteral("new")});
}

TEST_F(Deca, AnEmptyListAsksForNothingMore) {
    DeCAPage* page = open(QStringLiteral("t-102"));
    EXPECT_TRUE(page->documents().empty());
    // A trip without documents has nothing to compare with a draft, so opening the page must not
    // read one.
    EXPECT_EQ(service.requestCount("GET", QStringLiteral("/trips/t-102/deca/draft")), 0);
    EXPECT_FALSE(shownTexts(page, QStringLiteral("deca-none")).isEmpty());
    EXPECT_NE(shownWidget<QWidget>(page, QStringLiteral("deca-create")), nullptr);
}

namespace {

// What a QR reader makes of a picture: the texts of every code found in it.
QStringList decodedQr(const QImage& picture) {
    // One byte for each pixel is the layout that the "Y800" format below announces to the reader.
    const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
    QByteArray pixels;
    // QImage pads each row to a multiple of four bytes, while the reader expects rows without
    // gaps. A picture 1241 pixels wide has rows of 1244 bytes, so the rows are copied one by one
    // with just their pixels.
    for (int y = 0; y < grey.height(); ++y)
        pixels.append(reinterpret_cast<const char*>(grey.constScanLine(y)), grey.width());
    zbar::ImageScanner scanner;
    // The first setting switches off every kind of code and the second switches QR back on. In the
    // other order QR would end up off as well.
    scanner.set_config(zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
    scanner.set_config(zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
    // The image refers to these bytes and makes no copy, so pixels has to live until the scan is
    // over.
    zbar::Image image(grey.width(), grey.height(), "Y800", pixels.constData(), pixels.size());
    scanner.scan(image);
    QStringList texts;
    for (auto symbol = image.symbol_begin(); symbol != image.symbol_end(); ++symbol)
        texts << QString::fromStdString(symbol->get_data());
    return texts;
}

}  // namespace

TEST_F(Deca, QrCodesOnlyForSecureAddressesAndPublicFirst) {
    // An address that is missing in a case means that no code may be offered for that document.
    struct Case {
        Json document;
        std::optional<QString> address;
    };
    // A public address that is present decides alone: if it is not secure, a secure download
    // address does not replace it. Only a public address that is absent or null lets the download
    // address through.
    const Case cases[] = {
        {{{"public_url", "https://a.example/d/1"}, {"download_url", "https://b.example/d/1"}},
         QStringLiteral("https://a.example/d/1")},
        {{{"public_url", "http://a.example/d/1"}, {"download_url", "https://b.example/d/1"}}, std::nullopt},
        {{{"download_url", "https://b.example/d/1"}}, QStringLiteral("https://b.example/d/1")},
        {{{"public_url", nullptr}, {"download_url", "https://b.example/d/1"}}, QStringLiteral("https://b.example/d/1")},
        {{{"public_url", "ftp://a.example/d/1"}}, std::nullopt},
        {Json::object(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document.dump());
        EXPECT_EQ(DeCAPage::qrAddress(c.document), c.address);
    }

    DeCAPage* page = open(QStringLiteral("t-101"));
    // The second shipment's public address is not secure: no sheet.
    runTask(page->showQR(documentOf(page, "deca-101-b2")));
    // For a refused address showQR() ends by itself without a sheet. The next call is launched
    // because it has a sheet to show.
    EXPECT_EQ(page->qrSheet(), nullptr);
    launch(page->showQR(documentOf(page, "deca-101-p2")));
    ASSERT_TRUE(spinUntil([&] { return page->qrSheet() != nullptr; }));
    auto* code = page->qrSheet()->findChild<QrCodeWidget*>(QStringLiteral("deca-qr-code"));
    ASSERT_NE(code, nullptr);
    const QString address = service.baseUrl() + QStringLiteral("/public/deca/deca-101-p2");
    ASSERT_TRUE(code->modules().has_value());
    // What is drawn is the code of the address, module by module.
    const QrModules expected = *encodeQr(address.toUtf8());
    EXPECT_EQ(code->modules()->dark, expected.dark);
    code->resize(300, 300);
    const QImage drawn = code->grab().toImage();
    // This repeats the layout of the widget: whole pixels for each module and the rest split
    // around the code. With 33 modules and a quiet zone of 4, total is 41, unit is 300 / 41 = 7
    // and offset is (300 - 287) / 2 = 6.
    const int total = expected.size + 2 * QrCodeWidget::kQuietZone;
    const int unit = 300 / total;
    const int offset = (300 - unit * total) / 2;
    // Wrong modules are counted and reported once, so a shifted code gives one number and not
    // hundreds of failures.
    int wrong = 0;
    for (int y = 0; y < expected.size; ++y) {
        for (int x = 0; x < expected.size; ++x) {
            // The sample is taken in the middle of a module, away from its edges. With a unit of
            // 7, an offset of 6 and a quiet zone of 4, module 0 is read at 6 + 28 + 3 = 37.
            const QPoint centre(offset + (x + QrCodeWidget::kQuietZone) * unit + unit / 2,
                                offset + (y + QrCodeWidget::kQuietZone) * unit + unit / 2);
            // grab() returns device pixels, so on a scaled display the position has to be
            // multiplied by the ratio before the pixel is read.
            const bool dark = qGray(drawn.pixel(centre * drawn.devicePixelRatio())) < 128;
            if (dark != expected.at(x, y)) ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0);
    // And a reader makes the address out of the drawn picture.
    EXPECT_EQ(decodedQr(drawn), QStringList{address});
    // The button passes the address to the openUrl of the fixture, which records it, so no browser
    // is started.
    page->qrSheet()->findChild<QPushButton*>(QStringLiteral("deca-qr-open"))->click();
    EXPECT_EQ(opened, QStringList{address});
}

namespace {

// The images a PDF holds, as pictures: each image object's dictionary and
// its deflated stream, of grey or RGB samples of 1 or 8 bits.
std::vector<QImage> pdfImages(const QByteArray& pdf) {
    std::vector<QImage> images;
    static const QRegularExpression number(QStringLiteral("/(Width|Height|BitsPerComponent) (\\d+)"));
    // The search resumes one byte after the last hit, so an object that is skipped by a continue
    // cannot hold the loop up.
    for (qsizetype at = pdf.indexOf("/Subtype /Image"); at >= 0; at = pdf.indexOf("/Subtype /Image", at + 1)) {
        // The marker stands inside the dictionary of the image. The dictionary starts at the
        // nearest "<<" before it and the data begins after the next "stream".
        const qsizetype open = pdf.lastIndexOf("<<", at);
        const qsizetype body = pdf.indexOf("stream", at);
        const qsizetype end = pdf.indexOf("endstream", body);
        if (open < 0 || body < 0 || end < 0) continue;
        const QString dictionary = QString::fromLatin1(pdf.mid(open, body - open));
        // Eight bits for each sample is assumed where the dictionary does not say; a width or
        // height left at zero makes the object be skipped below.
        int width = 0, height = 0, bits = 8;
        for (auto match = number.globalMatch(dictionary); match.hasNext();) {
            const auto found = match.next();
            const int value = found.captured(2).toInt();
            if (found.captured(1) == QLatin1String("Width")) width = value;
            else if (found.captured(1) == QLatin1String("Height")) height = value;
            else bits = value;
        }
        const int channels = dictionary.contains(QLatin1String("/DeviceRGB")) ? 3 : 1;
        if (width <= 0 || height <= 0 || !dictionary.contains(QLatin1String("/FlateDecode"))) continue;
        // Six is the length of the word "stream". The data starts after the line end that follows
        // it, which may be a line feed alone or a carriage return with one.
        qsizetype start = body + 6;
        if (pdf[start] == '\r') ++start;
        if (pdf[start] == '\n') ++start;
        // Rows are filled up to whole bytes. A grey image 33 pixels wide with 1 bit for each takes
        // (33 + 7) / 8 = 5 bytes a row.
        const qsizetype rowBytes = (qsizetype(width) * channels * bits + 7) / 8;
        QByteArray sized(4, '\0');
        const quint32 expected = quint32(rowBytes * height);
        // qUncompress wants the length of the result in four bytes, highest first, in front of the
        // deflated data, and a PDF stream has no such prefix. For 33 rows of 5 bytes the length is
        // 165, written as 0, 0, 0, 0xA5.
        for (int k = 0; k < 4; ++k) sized[k] = char((expected >> (24 - 8 * k)) & 0xFF);
        const QByteArray samples = qUncompress(sized + pdf.mid(start, end - start));
        // Data that cannot be inflated comes back empty, and data that is too short would let the
        // loops below read past its end. Both are skipped here.
        if (samples.size() < rowBytes * height) continue;
        QImage image(width, height, QImage::Format_Grayscale8);
        for (int y = 0; y < height; ++y) {
            const auto* row = reinterpret_cast<const uchar*>(samples.constData() + y * rowBytes);
            for (int x = 0; x < width; ++x) {
                int grey = 0;
                // With 1 bit for each pixel the highest bit is the leftmost one: x = 10 is bit 5
                // of byte 1. For RGB the first channel alone is read, which is enough to tell
                // black from white.
                if (bits == 1) grey = (row[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
                else grey = row[x * channels];
                image.setPixel(x, y, qRgb(grey, grey, grey));
            }
        }
        images.push_back(image);
    }
    return images;
}

}  // namespace

TEST_F(Deca, TheNotesPdfCarriesItsPublicAddressAsAQrCodeOnEveryPage) {
    api = clientOf(QStringLiteral("m-drv1"));
    const QString address = service.baseUrl() + QStringLiteral("/public/deca/deca-101-p2");
    const QByteArray pdf = runTask(api->transfers().getProtectedBytes(QStringLiteral("/trips/t-101/deca/deca-101-p2")));
    ASSERT_TRUE(pdf.startsWith("%PDF"));
    const int pages = runTask(api->get(QStringLiteral("/trips/t-101/deca/deca-101-p2/preview-info"))).value("pages", 0);
    // Without a lower limit, a count of zero would make the comparisons below pass with nothing
    // read at all.
    ASSERT_GE(pages, 3);
    // A reader makes the address out of the code each page of the PDF
    // holds, enlarged as a printer would.
    QStringList read;
    // Each module grows eight times in both directions. The default scaling repeats pixels without
    // smoothing, so the edges stay sharp for the reader.
    for (const QImage& image : pdfImages(pdf)) read << decodedQr(image.scaled(image.size() * 8));
    // The expected list holds the address once for each page. With three pages, a page without a
    // code, a second code or another address would all make the lists differ.
    EXPECT_EQ(read, QStringList(pages, address));
    // And out of each page as its preview draws it.
    for (int page = 1; page <= pages; ++page) {
        const QByteArray png = runTask(api->transfers().getProtectedBytes(
            QStringLiteral("/trips/t-101/deca/deca-101-p2/preview/%1.png").arg(page)));
        EXPECT_EQ(decodedQr(QImage::fromData(png)), QStringList{address}) << page;
    }
}

TEST_F(Deca, TheDownloadProposesTheVersionsFileName) {
    DeCAPage* page = open(QStringLiteral("t-101"));
    // The substitute dialog answers with this path, while the name that the page proposed to it is
    // kept apart and compared below.
    dialogs->savePath = folder.filePath(QStringLiteral("carta.pdf"));
    runTask(page->download(documentOf(page, "deca-101-p2")));
    EXPECT_EQ(dialogs->proposedName, QStringLiteral("Carta-de-porte-v2.pdf"));
    EXPECT_EQ(service.requestCount("GET", QStringLiteral("/trips/t-101/deca/deca-101-p2")), 1);
    EXPECT_FALSE(page->error());
    // No offline copy is kept of it.
    EXPECT_FALSE(runTask(
        store.wasLocalMediaDownloaded(api->localMediaScope(), QStringLiteral("/trips/t-101/deca/deca-101-p2"))));
}

TEST_F(Deca, ANewShipmentMustNotRepeatAListedReference) {
    // Answered through "Continuar" and by Enter in the field; the dialog is
    // deleted on close, so the reference is read before it goes.
    for (const bool byEnter : {false, true}) {
        SCOPED_TRACE(byEnter ? "by Enter" : "through Continuar");
        DeCAPage* page = open(QStringLiteral("t-101"));
        // ENV-2 is already in the list and is refused as a new shipment. "principal" is in the
        // list too, yet it leads to the form of its current revision.
        for (const auto& [typed, refused] : {std::pair{"ENV-2", true}, std::pair{"principal", false}}) {
            SCOPED_TRACE(typed);
            // The call waits for the reference to be typed, so it is launched and the dialog is
            // looked for afterwards.
            launch(page->createShipmentDocument());
            ASSERT_TRUE(spinUntil([&] { return page->shipmentDialog() != nullptr; }));
            QWidget* dialog = page->shipmentDialog();
            dialog->findChild<QLineEdit*>(QStringLiteral("deca-shipment-field"))->setText(QString::fromLatin1(typed));
            // answerDialog has fatal assertions of its own, which end only that helper. This
            // wrapper ends the test too, before it would wait for a dialog that was never
            // answered.
            ASSERT_NO_FATAL_FAILURE(
                answerDialog(dialog->findChild<QLineEdit*>(QStringLiteral("deca-shipment-field")), byEnter,
                             dialog->findChild<QPushButton*>(QStringLiteral("deca-shipment-continue"))));
            if (refused) {
                ASSERT_TRUE(spinUntil([&] { return page->error().has_value(); }));
                EXPECT_EQ(page->error(), QStringLiteral("Ese envío ya existe. Edita su versión actual."));
                EXPECT_EQ(page->issueForm(), nullptr);
            } else {
                // "principal" edits the principal shipment's current revision.
                ASSERT_TRUE(spinUntil([&] { return page->issueForm() != nullptr; }));
                EXPECT_TRUE(page->issueForm()->revision());
                // The form is closed so that the next round starts without one, since a page opens
                // just one form at a time.
                page->issueForm()->reject();
            }
        }
    }
}

TEST(DecaChecks, LocalChecksAsTheFormReadsThem) {
    // This set passes the check as it stands. Each case below copies it and changes a few fields,
    // so what is reported can come only from those changes.
    deca::Texts valid{
        {"contractual_shipper_name", "Harinas"},
        {"contractual_shipper_tax_id", "A500"},
        {"contractual_shipper_address", "Calle 1"},
        {"actual_carrier_name", "Demo"},
        {"actual_carrier_tax_id", "B500"},
        {"origin", "Zaragoza"},
        {"destination", "Valencia"},
        {"cargo_description", "Harina"},
        {"tractor_plate", "1234 KLM"},
        {"driver_identity_number", "33333333P"},
        {"cargo_weight_kg", "12500"},
    };
    // An empty result means that the form has no objection and may be sent.
    EXPECT_FALSE(deca::check(valid, false, {}));
    struct Case {
        const char* name;
        QMap<QString, QString> changes;
        QStringList keys;
        QString messageStart;
    };
    const QString general = QStringLiteral("Revisa los datos del formulario.");
    const QString quantity = QStringLiteral("Indica el peso o una magnitud alternativa de la mercancía.");
    // The keys are expected in the order of the form: the case "long" lists the telephone before
    // the identity number, although a map sorted by key holds them the other way round. The limits
    // are tried from both sides, as with 1000000 packages, which pass, and 1000001, which do not.
    const Case cases[] = {
        {"short, DNI wins",
         {{"driver_identity_number", " "}, {"origin", "Z"}},
         {"origin", "driver_identity_number"},
         QStringLiteral("Completa el DNI/NIE del conductor en su perfil.")},
        {"short cargo", {{"cargo_description", " ab "}}, {"cargo_description"}, general},
        {"long",
         {{"driver_identity_number", QString(25, u'9')}, {"driver_telephone", QString(41, u'6')}},
         {"driver_telephone", "driver_identity_number"},
         general},
        {"count 0",
         {{"cargo_package_count", "0"}, {"cargo_package_unit", "palés"}},
         {"cargo_package_count"},
         QStringLiteral("Indica un número de palés válido.")},
        {"count too many",
         {{"cargo_package_count", "1000001"}, {"cargo_package_unit", "palés"}},
         {"cargo_package_count"},
         QStringLiteral("Indica un número de palés válido.")},
        {"count without unit",
         {{"cargo_package_count", "1000000"}},
         {"cargo_package_unit"},
         QStringLiteral("Indica la unidad de los palés o bultos.")},
        {"point thousands", {{"cargo_weight_kg", "1.234,5"}}, {"cargo_weight_kg"}, quantity},
        {"weight too big", {{"cargo_weight_kg", "1000000.5"}}, {"cargo_weight_kg"}, quantity},
        {"no quantity", {{"cargo_weight_kg", ""}}, {"cargo_weight_kg"}, quantity},
        {"alternative without unit",
         {{"cargo_weight_kg", ""}, {"cargo_alternative_quantity", "3"}},
         {"cargo_alternative_unit"},
         quantity},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        deca::Texts texts = valid;
        // A changed field overwrites the one in the copy, and a new key is added to it.
        for (auto it = c.changes.begin(); it != c.changes.end(); ++it) texts[it.key()] = it.value();
        const std::optional<deca::Report> report = deca::check(texts, false, {});
        ASSERT_TRUE(report);
        EXPECT_EQ(report->keys, c.keys);
        EXPECT_TRUE(report->message.startsWith(c.messageStart)) << report->message.toStdString();
    }
    // The labels of short fields follow the message; long ones name their limit.
    deca::Texts shortTexts = valid;
    shortTexts["driver_identity_number"] = "";
    shortTexts["origin"] = "Z";
    // The labels stand on the second line, joined by a middle dot. The identity number comes first
    // here, although the keys of the same report begin with the origin.
    EXPECT_EQ(
        deca::check(shortTexts, false, {})->message,
        QStringLiteral("Completa el DNI/NIE del conductor en su perfil.\nDNI / NIE (obligatorio) · Lugar de carga / "
                       "origen"));
    deca::Texts alternative = valid;
    alternative["cargo_weight_kg"] = "";
    alternative["cargo_alternative_quantity"] = "3";
    alternative["cargo_alternative_unit"] = "palés";
    // A quantity with its unit takes the place of the weight; without the unit the case above is
    // refused.
    EXPECT_FALSE(deca::check(alternative, false, {}));
    // The same texts pass for a first document. For a revision the reason is required as well, and
    // a reason of spaces counts as none.
    EXPECT_EQ(deca::check(valid, true, QStringLiteral("  "))->keys, QStringList{QStringLiteral("revision_reason")});
    // Spaces may separate the thousands and a comma starts the decimals, so "12 500,5" is read as
    // 12500.5.
    for (const auto& [typed, read] : {std::pair{"12 500,5", 12500.5}, std::pair{"1000000", 1000000.0}}) {
        EXPECT_EQ(deca::number(QString::fromUtf8(typed)), read);
    }
    // A point for the thousands together with a decimal comma is refused rather than guessed at.
    EXPECT_FALSE(deca::number(QStringLiteral("1.234,5")));
}

TEST(DecaChecks, TheRequestBody) {
    deca::Texts texts{{"cargo_weight_kg", "12 500,5"}, {"cargo_package_count", " 26 "}, {"origin", " Zaragoza "}};
    // The last argument is the reason for a revision; without one the body must not carry the key
    // at all.
    const Json first = deca::issueBody(texts, QDate(2025, 3, 7), true, QStringLiteral("principal"), std::nullopt);
    EXPECT_EQ(first["shipment_ref"], "principal");
    EXPECT_FALSE(first.contains("revision_reason"));
    EXPECT_EQ(first["fields"]["transport_date"], "2025-03-07");
    // Numbers travel as JSON numbers and not as the text that was typed, and spaces around a text
    // or a count are cut off.
    EXPECT_EQ(first["fields"]["cargo_weight_kg"], 12500.5);
    EXPECT_EQ(first["fields"]["cargo_package_count"], 26);
    EXPECT_EQ(first["fields"]["origin"], "Zaragoza");
    // A field nobody filled in is sent as null, so that the body has the same keys each time.
    EXPECT_TRUE(first["fields"]["destination"].is_null());
    EXPECT_TRUE(first["fields"]["cargo_alternative_quantity"].is_null());
    EXPECT_EQ(first["fields"]["parking_guarded_confirmed"], true);
    // The two beyond the text fields are the transport date and the answer about guarded parking.
    EXPECT_EQ(first["fields"].size(), std::size_t(deca::kFieldCount + 2));
    const Json revision =
        deca::issueBody(texts, QDate(2025, 3, 7), false, QStringLiteral("ENV-2"), QStringLiteral(" Peso "));
    EXPECT_EQ(revision["revision_reason"], "Peso");
    EXPECT_EQ(revision["shipment_ref"], "ENV-2");
}

TEST_F(Deca, TheFormSendsOnceAndMapsTheServicesRefusal) {
    DeCAPage* page = open(QStringLiteral("t-101"));
    // ENV-2 already has a document, so the form opens as a revision, with a reason to fill in and
    // the title for an update.
    DecaIssueForm* form = openForm(page, QStringLiteral("ENV-2"));
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->revision());
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Actualizar carta de porte · DeCA"));
    // The driver comes from the draft, the carrier is locked by it.
    EXPECT_EQ(form->input(QStringLiteral("driver_telephone"))->text(), QStringLiteral("+34 600 100 202"));
    EXPECT_TRUE(form->input(QStringLiteral("actual_carrier_tax_id"))->isReadOnly());
    ASSERT_NE(form->guardedBox(), nullptr);

    // Without the review tick only the box is flagged. Enter in a field asks
    // for the send as the button does, and opens no calendar.
    QLineEdit* phone = form->input(QStringLiteral("driver_telephone"));
    // The focus helper has fatal assertions as well, and a key sent to a field without focus would
    // prove nothing about Enter.
    ASSERT_NO_FATAL_FAILURE(focusInDialog(phone));
    QTest::keyClick(phone, Qt::Key_Return);
    drainEvents();
    // Return in a dialog clicks its default button, a part that other push buttons of the form,
    // such as the one for the date, could take over.
    EXPECT_EQ(form->findChild<QDialog*>(QStringLiteral("deca-form-calendar")), nullptr);
    EXPECT_TRUE(form->reviewMissing());
    EXPECT_TRUE(form->formError()->text().isEmpty());
    EXPECT_EQ(posts(QStringLiteral("t-101")), 0);

    form->reviewBox()->setChecked(true);
    // Ticking the box takes its flag away at once, without another attempt to send.
    EXPECT_FALSE(form->reviewMissing());
    form->sendButton()->click();
    drainEvents();
    // With the review ticked the check goes on to the fields and finds the reason missing. This is
    // still a local answer and nothing has been posted.
    EXPECT_EQ(form->errorFields(), QStringList{QStringLiteral("revision_reason")});
    form->reasonInput()->setText(QStringLiteral("Cambio de teléfono"));
    form->input(QStringLiteral("cargo_description"))->setText(QStringLiteral("   "));
    // The text is long enough for the local check, so the refusal that follows has to come from
    // the service.
    form->input(QStringLiteral("cargo_description"))->setText(QStringLiteral("xy z"));

    // The service refuses: a validation list in its shape flags the field.
    service.script(
        "POST", QStringLiteral("/trips/t-101/deca"),
        FakeReply::json(Json{{"detail", Json::array({{{"loc", Json::array({"body", "fields", "cargo_description"})},
                                                      {"msg", "Indica la naturaleza de la mercancía."},
                                                      {"type", "string_too_short"}}})}},
                        422)
            .withDelay(100));
    auto* scroll = form->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // The form is scrolled to its end first, so that the flagged field has a way to travel when it
    // is brought into view.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    form->sendButton()->click();
    // The reply is held back for 100 ms, so the second click arrives while the first request is
    // still running and must not send another.
    form->sendButton()->click();
    EXPECT_TRUE(page->busy());
    ASSERT_TRUE(spinUntil([&] { return !form->sending(); }));
    EXPECT_EQ(posts(QStringLiteral("t-101")), 1);
    EXPECT_EQ(form->errorFields(), QStringList{QStringLiteral("cargo_description")});
    // The flagged field slides into view rather than jumping there.
    ASSERT_TRUE(spinUntil([&] { return scroll->findChild<QPropertyAnimation*>() != nullptr; }));
    // The animation goes away when it ends, and only then has the scroll position settled enough
    // for the check below.
    ASSERT_TRUE(spinUntil([&] { return scroll->findChild<QPropertyAnimation*>() == nullptr; }));
    QWidget* flagged = form->input(QStringLiteral("cargo_description"));
    // The field is measured in the coordinates of the viewport, and its whole rectangle has to lie
    // inside the visible part.
    EXPECT_TRUE(
        scroll->viewport()->rect().contains(QRect(flagged->mapTo(scroll->viewport(), QPoint(0, 0)), flagged->size())));
    EXPECT_TRUE(form->formError()->text().endsWith(QStringLiteral("\nNaturaleza de la mercancía")));
    // This is the body of the refused request, which already carried the shipment and the reason.
    const Json body = *service.lastRequest("POST")->json;
    EXPECT_EQ(body["shipment_ref"], "ENV-2");
    EXPECT_EQ(body["revision_reason"], "Cambio de teléfono");

    // A success closes the form and brings the new revision.
    QPointer<DecaIssueForm> watched(form);
    form->sendButton()->click();
    // A successful send deletes the form, which the QPointer notices, and starts a load of the
    // list that has to end before it is read.
    ASSERT_TRUE(spinUntil([&] { return !watched && !page->loading(); }));
    EXPECT_EQ(posts(QStringLiteral("t-101")), 2);
    // The new revision is listed first and is the shipment's current one.
    EXPECT_EQ(page->currentDocuments().size(), 2u);
    EXPECT_EQ(page->currentDocuments()[0].value("shipment_ref", ""), "ENV-2");
    // The list began with revision 2 of ENV-2, so the new one is revision 3.
    EXPECT_EQ(page->currentDocuments()[0].value("revision", 0), 3);
    // Revision 2 of ENV-2 joins the two older documents that were there before, which makes three.
    EXPECT_EQ(page->previousDocuments().size(), 3u);
}

TEST_F(Deca, AFirstDocumentFromTheDraftAndAMissingIdentityNumber) {
    DeCAPage* page = open(QStringLiteral("t-102"));
    // No shipment is named, so the helper asks for "principal". The trip has no document yet, so
    // the form opens as a first issue and has neither a reason nor the title of a revision.
    DecaIssueForm* form = openForm(page);
    ASSERT_NE(form, nullptr);
    EXPECT_FALSE(form->revision());
    EXPECT_EQ(form->reasonInput(), nullptr);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Crear carta de porte · DeCA"));
    EXPECT_EQ(form->guardedBox(), nullptr);
    form->reviewBox()->setChecked(true);
    form->sendButton()->click();
    drainEvents();
    // The draft of this trip comes without the driver's identity number, and everything else in it
    // passes the check.
    EXPECT_EQ(form->errorFields(), QStringList{QStringLiteral("driver_identity_number")});
    EXPECT_EQ(form->formError()->text(),
              QStringLiteral("Completa el DNI/NIE del conductor en su perfil.\nDNI / NIE (obligatorio)"));
    EXPECT_EQ(posts(QStringLiteral("t-102")), 0);
    // A picked business fills its three fields and unticks the review.
    form->pickBusiness(QStringLiteral("contractual_shipper_name"),
                       Json{{"name", "Frutas"}, {"tax_id", "B1234"}, {"fiscal_address", "Calle Mayor 1"}});
    // The fiscal address of the business lands in the shipper's address field. The earlier tick
    // covered the old contents, so the review has to be confirmed again.
    EXPECT_EQ(form->input(QStringLiteral("contractual_shipper_address"))->text(), QStringLiteral("Calle Mayor 1"));
    EXPECT_FALSE(form->reviewBox()->isChecked());
    form->reject();
}

TEST_F(Deca, AnEndlessTextFromTheServiceShowsItsStartAndIsStillRefusedAsTooLong) {
    api = clientOf(QStringLiteral("m-drv1"));
    // The draft is taken from the service and altered, so that the fields not under test stay
    // acceptable.
    Json draft = runTask(api->get(QStringLiteral("/trips/t-102/deca/draft")));
    const QString endless(50'000, u'W');
    // The draft of this trip lacks the number, which would otherwise add a third flagged field to
    // the two expected.
    draft["fields"]["driver_identity_number"] = "12345678Z";
    draft["fields"]["cargo_description"] = stdText(endless);
    draft["fields"]["additional_notes"] = stdText(endless);
    // The altered draft is scripted for two reads, the number that opening the form makes, as the
    // count in the next test shows. With one, the second read would bring the short texts back.
    service.script("GET", QStringLiteral("/trips/t-102/deca/draft"), FakeReply::json(draft), 2);
    DeCAPage* page = open(QStringLiteral("t-102"));
    DecaIssueForm* form = openForm(page);
    ASSERT_NE(form, nullptr);
    for (const char* key : {"cargo_description", "additional_notes"}) {
        SCOPED_TRACE(key);
        const QString shown = form->input(QLatin1String(key))->text();
        // The field holds an unchanged beginning of the text, longer than its limit and still
        // under 5,000 characters. Cutting at the limit itself would let a too long text pass as a
        // valid one.
        EXPECT_TRUE(endless.startsWith(shown));
        // Longer than the field allows, so that the check still sees it.
        EXPECT_GT(shown.size(), deca::field(QLatin1String(key))->max);
        EXPECT_LT(shown.size(), 5'000);
    }
    form->reviewBox()->setChecked(true);
    form->sendButton()->click();
    drainEvents();
    // Both texts are refused by the form's own check, so nothing is posted.
    EXPECT_EQ(form->errorFields(),
              (QStringList{QStringLiteral("cargo_description"), QStringLiteral("additional_notes")}));
    EXPECT_EQ(posts(QStringLiteral("t-102")), 0);
    form->reject();
}

TEST_F(Deca, OneFormAtATimeWhileItsReadsRun) {
    DeCAPage* page = open(QStringLiteral("t-102"));
    const QString draft = QStringLiteral("/trips/t-102/deca/draft");
    // The first read of the draft is held back, which keeps the first opening unfinished while the
    // others are tried.
    service.script("GET", draft, FakeReply::stall());
    auto* create = shownWidget<QWidget>(page, QStringLiteral("deca-create"));
    ASSERT_NE(create, nullptr);
    // A double click while the draft is read, then the profile notice's way in.
    launch(page->showIssueForm());
    ASSERT_TRUE(service.waitForStalled(1));
    launch(page->showIssueForm());
    // This opening asks for another shipment and is dropped as well; it does not wait for its turn
    // or replace the first.
    launch(page->showIssueForm(QStringLiteral("ENV-9")));
    drainEvents();
    EXPECT_EQ(service.requestCount("GET", draft), 1);
    service.releaseStalled();
    ASSERT_TRUE(spinUntil([&] { return page->issueForm() != nullptr; }));
    drainEvents();
    EXPECT_EQ(page->findChildren<DecaIssueForm*>().size(), 1);
    // The form that appears belongs to the first opening, not to ENV-9, which was asked for last.
    EXPECT_EQ(page->issueForm()->shipmentKey(), QStringLiteral("principal"));
    // The one opening that went through made both reads, and the two that were dropped added none.
    EXPECT_EQ(service.requestCount("GET", draft), 2);
    page->issueForm()->reject();
    drainEvents();  // the closed dialog's deferred deletion
    ASSERT_TRUE(spinUntil([&] { return page->issueForm() == nullptr; }));
    // Once it is closed, the next opening works again.
    EXPECT_NE(openForm(page), nullptr);
}

TEST_F(Deca, OnlyTheNewestListIsShown) {
    DeCAPage* page = open(QStringLiteral("t-101"));
    ASSERT_EQ(page->documents().size(), 4u);
    const QString list = QStringLiteral("/trips/t-101/deca");
    // The next list is held back, so the load started by the reload button stays open while a
    // newer one overtakes it.
    service.script("GET", list, FakeReply::stall());
    auto* reload = shownWidget<QAbstractButton>(page, QStringLiteral("deca-reload"));
    ASSERT_NE(reload, nullptr);
    reload->click();
    ASSERT_TRUE(service.waitForStalled(1));
    // An issue ends while the first load waits (after a write the next load
    // is a read of its own); F5 then starts a newer load that ends first.
    service.script("POST", QStringLiteral("/trips/t-101/deca"), FakeReply::json(Json::object(), 201));
    runTask(api->post(QStringLiteral("/trips/t-101/deca"), Json::object()));
    // The key goes straight to the page, so the test does not depend on which widget has the
    // focus.
    QKeyEvent f5(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier);
    QApplication::sendEvent(page, &f5);
    // The page counts as loaded although the older request still waits, because only the newest
    // load decides.
    ASSERT_TRUE(spinUntil([&] { return !page->loading(); }));
    // The late reply holds a single document, so had it been shown, the four in the list would
    // have turned into one.
    service.releaseStalled(FakeReply::json(Json::array({{{"id", "stale"}, {"revision", 1}}})));
    // The wait is expected to time out: for half a second the late reply has its chance to change
    // the list or the loading state.
    EXPECT_FALSE(spinUntil([&] { return page->documents().size() != 4u || page->loading(); }, 500));
    EXPECT_EQ(ids(page->currentDocuments()), (QStringList{"deca-101-p2", "deca-101-b2"}));
}

TEST_F(Deca, RefusalsFlagTheFieldsTheyName) {
    DeCAPage* page = open(QStringLiteral("t-101"));
    DecaIssueForm* form = openForm(page);
    ASSERT_NE(form, nullptr);
    // The principal shipment already has a document, so the form is a revision. Without a reason
    // and the tick its own check would stop each send before the service could answer.
    form->reasonInput()->setText(QStringLiteral("Corrección"));
    form->reviewBox()->setChecked(true);
    // Builds a 422 in the shape of a validation list, with a location and a message for each
    // entry. The cases use it to vary where a field is named: in the location, in the words or
    // nowhere.
    const auto validation = [](std::initializer_list<std::pair<Json, const char*>> entries) {
        Json detail = Json::array();
        for (const auto& [location, message] : entries)
            detail.push_back({{"loc", location}, {"msg", message}, {"type", "value_error"}});
        return FakeReply::json(Json{{"detail", detail}}, 422);
    };
    struct Case {
        const char* name;
        FakeReply reply;
        QStringList flagged;
        const char* message;
    };
    // The field in the location comes first, then the words of the message, and weight wins over
    // pallets when both are mentioned. A flagged text field adds its label on a second line, while
    // the date refusal flags transport_date and adds none.
    const Case cases[] = {
        {"a date refusal without a list",
         FakeReply::error(422, QStringLiteral("La fecha no es válida.")),
         {QStringLiteral("transport_date")},
         "Operación no completada. Vuelve a intentarlo."},
        {"an identity refusal without a list",
         FakeReply::error(422, QStringLiteral("Falta el DNI/NIE.")),
         {QStringLiteral("driver_identity_number")},
         "Operación no completada. Vuelve a intentarlo.\nDNI / NIE (obligatorio)"},
        {"weight named only in the message",
         validation(
             {{Json::array({"body", "fields"}), "El peso no es válido"}, {Json::array({"body"}), "Faltan los palés"}}),
         {QStringLiteral("cargo_weight_kg")},
         "Revisa los datos del formulario.\nPeso en kg (si se conoce)"},
        {"pallets named only in the message",
         validation({{Json::array({"body"}), "Faltan los palés"}}),
         {QStringLiteral("cargo_package_unit")},
         "Revisa los datos del formulario.\nUnidad de embalaje"},
        {"a located field wins over the words",
         validation({{Json::array({"body", "fields", "origin"}), "El peso de origen"}}),
         {QStringLiteral("origin")},
         "Revisa los datos del formulario.\nLugar de carga / origen"},
        {"a list that names nothing",
         validation({{Json::array({"body"}), "Otro problema"}}),
         {},
         "Revisa los datos del formulario."},
    };
    int sent = posts(QStringLiteral("t-101"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.script("POST", QStringLiteral("/trips/t-101/deca"), c.reply);
        form->sendButton()->click();
        // Both conditions are needed: the count shows that this round's request went out, and
        // sending() that its refusal has been dealt with.
        ASSERT_TRUE(spinUntil([&] { return posts(QStringLiteral("t-101")) == sent + 1 && !form->sending(); }));
        ++sent;
        // The same form serves all the cases, so each refusal has to replace the flags of the one
        // before; the last case names nothing and must leave none.
        EXPECT_EQ(form->errorFields(), c.flagged);
        EXPECT_EQ(form->formError()->text(), QString::fromUtf8(c.message));
    }
    form->reject();
}

TEST_F(Deca, TheDraftsDateIsShownAndSentBackAndAClosedFormStillRefreshes) {
    api = clientOf(QStringLiteral("m-drv1"));
    Json draft = runTask(api->get(QStringLiteral("/trips/t-102/deca/draft")));
    draft["fields"]["driver_identity_number"] = "12345678Z";
    // The draft gives a full time stamp. The form is to take the day from it, show it without
    // leading zeros and send it back as a bare date.
    draft["fields"]["transport_date"] = "2025-03-07T10:00:00Z";
    // Two replies are scripted, since opening the form reads the draft twice and both reads must
    // bring the altered date.
    service.script("GET", QStringLiteral("/trips/t-102/deca/draft"), FakeReply::json(draft), 2);
    DeCAPage* page = open(QStringLiteral("t-102"));
    DecaIssueForm* form = openForm(page);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->transportDate(), QDate(2025, 3, 7));
    auto* date = form->findChild<QPushButton*>(QStringLiteral("deca-form-date"));
    ASSERT_NE(date, nullptr);
    EXPECT_EQ(date->text(), QStringLiteral("Fecha: 7/3/2025"));
    form->reviewBox()->setChecked(true);
    // The issue runs on after the dialog is closed, and its success still
    // brings the new document.
    service.script("POST", QStringLiteral("/trips/t-102/deca"), FakeReply::stall());
    // The count is taken before the issue, so the refresh after it can be recognised as exactly
    // one more request.
    const int lists = service.requestCount("GET", QStringLiteral("/trips/t-102/deca"));
    form->sendButton()->click();
    ASSERT_TRUE(service.waitForStalled(1));
    EXPECT_TRUE(page->busy());
    // Closing the dialog deletes it while its request is still open, so from here on the form is
    // watched only through the QPointer.
    QPointer<DecaIssueForm> watched(form);
    form->reject();
    drainEvents();  // the closed dialog's deferred deletion
    ASSERT_TRUE(spinUntil([&] { return !watched; }));
    service.releaseStalled();
    // The list is read again by the page, since the form that sent the request no longer exists.
    ASSERT_TRUE(spinUntil([&] {
        return service.requestCount("GET", QStringLiteral("/trips/t-102/deca")) == lists + 1 && !page->loading();
    }));
    EXPECT_FALSE(page->busy());
    EXPECT_EQ(page->documents().size(), 1u);
    const Json body = *service.lastRequest("POST", QStringLiteral("/trips/t-102/deca"))->json;
    EXPECT_EQ(body["fields"]["transport_date"], "2025-03-07");
    EXPECT_EQ(body["shipment_ref"], "principal");
}

// --- The page preview --------------------------------------------------------

class Preview : public Deca {
protected:
    // Unlike open(), this returns while the first page is still loading, so that a test can look
    // at that state or hold it back.
    CartaPreviewPage* openPreview(const QString& tripId, const QString& documentId) {
        // A client that a test has made itself is kept; otherwise the driver's client is created
        // on the first call.
        if (!api) api = clientOf(QStringLiteral("m-drv1"));
        CartaPreviewArgs args;
        args.tripId = tripId;
        args.documentId = documentId;
        // Previews opened one after another share this store, so a later one finds what an earlier
        // one kept or removed.
        args.store = &store;
        args.timers = &clock;
        auto* page = new CartaPreviewPage(*api, &navigator, std::move(args));
        navigator.push(page);
        return page;
    }
    int fetches(const QString& path) { return service.requestCount("GET", path); }
    ManualClock clock{WallTime(std::chrono::seconds(QDateTime::currentSecsSinceEpoch()))};
};

TEST_F(Preview, PagesTurnAndOnlyTheNewestLoadShows) {
    CartaPreviewPage* page = openPreview(QStringLiteral("t-101"), QStringLiteral("deca-101-p2"));
    // Until the service has told the number of pages the preview counts one, and the real count
    // arrives with the first load.
    EXPECT_EQ(page->pageCount(), 1);
    ASSERT_TRUE(spinUntil([&] { return page->shownPage() == 1; }));
    EXPECT_EQ(page->pageCount(), 3);
    EXPECT_EQ(page->view()->image().size(), QSize(1240, 1754));
    page->setPage(2);
    // The second turn comes before the first has loaded, so the load of page 2 is out of date when
    // it ends and must not be shown.
    page->setPage(3);
    ASSERT_TRUE(spinUntil([&] { return !page->loadingPage(); }));
    EXPECT_EQ(page->shownPage(), 3);
    // There are three pages, so a turn to a fourth is ignored and page 3 stays.
    page->setPage(4);
    EXPECT_EQ(page->page(), 3);
}

TEST_F(Preview, ASaveCountsThePagesAndKeepsOneEntry) {
    CartaPreviewPage* page = openPreview(QStringLiteral("t-101"), QStringLiteral("deca-101-p2"));
    ASSERT_TRUE(spinUntil([&] { return page->shownPage() == 1; }));
    // The document is saved twice, so that the second round shows the entry being replaced and not
    // added again.
    for (int round = 0; round < 2; ++round) {
        QStringList shown;
        QObject::connect(page, &CartaPreviewPage::saveProgressed, page, [&](int, int) {
            shown << page->findChild<QLabel*>(QStringLiteral("carta-preview-progress"))->text();
        });
        runTask(page->save());
        // The connected function holds a reference to this round's list, so it must be
        // disconnected before the list goes out of scope.
        QObject::disconnect(page, &CartaPreviewPage::saveProgressed, page, nullptr);
        EXPECT_EQ(shown,
                  (QStringList{QStringLiteral("Guardando páginas: 1/3"), QStringLiteral("Guardando páginas: 2/3"),
                               QStringLiteral("Guardando páginas: 3/3")}));
        EXPECT_EQ(page->snackBar()->text(), QStringLiteral("Disponible sin conexión"));
        const std::vector<Json> entries = runTask(store.readLocalLibrary(api->localMediaScope()));
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0], (Json{{"kind", "carta"},
                                    {"title", "Carta de porte"},
                                    {"pages", 3},
                                    {"tripId", "t-101"},
                                    {"documentId", "deca-101-p2"},
                                    {"original", "/trips/t-101/deca/deca-101-p2"}}));
    }
    // Every page was fetched once.
    for (int n = 1; n <= 3; ++n) {
        // Page 1 was fetched for the view, pages 2 and 3 by the first save. The second save finds
        // all three in the store and asks the service for nothing.
        EXPECT_EQ(fetches(QStringLiteral("/trips/t-101/deca/deca-101-p2/preview/%1.png").arg(n)), 1);
    }
}

TEST_F(Preview, ARemovedDocumentIsNotFetchedAgain) {
    CartaPreviewPage* page = openPreview(QStringLiteral("t-101"), QStringLiteral("deca-101-p2"));
    ASSERT_TRUE(spinUntil([&] { return page->shownPage() == 1; }));
    runTask(page->save());
    QPointer<CartaPreviewPage> watched(page);
    // remove() waits for its question to be answered, so it is launched; the page then closes
    // itself, which the QPointer shows.
    launch(page->remove());
    ASSERT_TRUE(answer(QStringLiteral("carta-remove-dialog"), QStringLiteral("-yes")));
    ASSERT_TRUE(spinUntil([&] { return !watched; }));
    EXPECT_TRUE(runTask(store.readLocalLibrary(api->localMediaScope())).empty());
    // The record is emptied here, so the zero at the end covers everything the second preview and
    // its save might have asked for.
    service.clearRequests();
    CartaPreviewPage* again = openPreview(QStringLiteral("t-101"), QStringLiteral("deca-101-p2"));
    ASSERT_TRUE(spinUntil([&] { return again->pageError().has_value(); }));
    EXPECT_EQ(again->pageError(),
              QStringLiteral("Archivo no disponible en este dispositivo. Pide al remitente que lo envíe de nuevo."));
    // Saving fails in the same way as viewing: the removal is remembered in the store and a save
    // does not lift it.
    runTask(again->save());
    EXPECT_EQ(again->snackBar()->text(), QStringLiteral("No se pudo completar la descarga. Puedes reintentar."));
    // Not even the number of pages is asked for once the document has been removed from this
    // device.
    EXPECT_EQ(service.requests().size(), 0u);
}

TEST_F(Preview, ARemovalWaitsForTheRunningPageLoad) {
    const QString image = QStringLiteral("/trips/t-101/deca/deca-101-p1/preview/1.png");
    // The picture of the first page is held back, so the removal meets a load that could still
    // write to the store afterwards.
    service.script("GET", image, FakeReply::stall());
    CartaPreviewPage* page = openPreview(QStringLiteral("t-101"), QStringLiteral("deca-101-p1"));
    ASSERT_TRUE(service.waitForStalled(1));
    ASSERT_TRUE(page->loadingPage());
    QPointer<CartaPreviewPage> watched(page);
    launch(page->remove());
    ASSERT_TRUE(answer(QStringLiteral("carta-remove-dialog"), QStringLiteral("-yes")));
    // The removal waits: the page stays, busy, until its load has ended.
    EXPECT_FALSE(spinUntil([&] { return !watched; }, 300));
    // The question is answered and the removal has begun, yet it must hold the page until the load
    // has ended.
    EXPECT_TRUE(page->busy());
    service.releaseStalled();
    ASSERT_TRUE(spinUntil([&] { return !watched; }));
    // What the load kept went with the rest: nothing of it is read again.
    service.clearRequests();
    CartaPreviewPage* again = openPreview(QStringLiteral("t-101"), QStringLiteral("deca-101-p1"));
    ASSERT_TRUE(spinUntil([&] { return again->pageError().has_value(); }));
    EXPECT_EQ(again->pageError(),
              QStringLiteral("Archivo no disponible en este dispositivo. Pide al remitente que lo envíe de nuevo."));
    // Had the late picture been kept, or the removal forgotten, the new preview would show the
    // page or fetch it again.
    EXPECT_EQ(service.requestCount("GET", image), 0);
}

TEST_F(Preview, PageCountsOutsideTheRangeFail) {
    // A count has to be a whole number in range: 0 and 101 lie outside, 2.5 is not whole, and 2
    // opens normally.
    for (const auto& [count, fails] : {std::pair{Json(0), true}, std::pair{Json(101), true}, std::pair{Json(2.5), true},
                                       std::pair{Json(2), false}}) {
        SCOPED_TRACE(count.dump());
        const QString document = QStringLiteral("deca-t-104");
        service.script("GET", QStringLiteral("/trips/t-104/deca/") + document + QStringLiteral("/preview-info"),
                       FakeReply::json(Json{{"pages", count}}));
        // A fresh store each time: the count is read once per device.
        LocalMedia fresh(folder.filePath(QString::fromStdString(count.dump())));
        if (!api) api = clientOf(QStringLiteral("m-drv1"));
        CartaPreviewArgs args;
        args.tripId = QStringLiteral("t-104");
        args.documentId = document;
        // This store lives for one round only, so the page that points to it has to be gone before
        // the round ends.
        args.store = &fresh;
        auto* page = new CartaPreviewPage(*api, &navigator, std::move(args));
        navigator.push(page);
        ASSERT_TRUE(spinUntil([&] { return !page->loadingPage(); }));
        EXPECT_EQ(page->pageError().has_value(), fails);
        if (fails) {
            EXPECT_EQ(page->pageError(), QStringLiteral("No se pudo abrir esta página."));
        }
        // Popping the page and handling the queued events here gets rid of it while fresh still
        // exists.
        navigator.pop();
        drainEvents();
    }
}

TEST_F(Preview, AThrottledPageIsFetchedAgainAfterItsPause) {
    // The client keeps the service's pause on the same manual clock.
    auto device = std::make_shared<MemorySecureStorage>();
    const TokenPair tokens = service.issueTokens(QStringLiteral("m-drv1"));
    // The tokens are put into the storage first and restore() reads them from there, so the client
    // is signed in without a login request.
    runTask(device->write(KorvelanApi::kAccessTokenKey, tokens.accessToken));
    runTask(device->write(KorvelanApi::kRefreshTokenKey, tokens.refreshToken));
    // The same manual clock is passed twice, so the time the client reads and the waits it starts
    // move together.
    api = std::make_shared<KorvelanApi>(device, clock, clock);
    runTask(api->restore());
    clients.push_back(api);
    CartaPreviewPage* page = openPreview(QStringLiteral("t-101"), QStringLiteral("deca-101-p2"));
    // Page 1 is loaded before the refusal is scripted, so the save has only pages 2 and 3 left to
    // fetch.
    ASSERT_TRUE(spinUntil([&] { return page->shownPage() == 1; }));
    const QString second = QStringLiteral("/trips/t-101/deca/deca-101-p2/preview/2.png");
    service.script("GET", second,
                   FakeReply::error(429, QStringLiteral("Demasiadas solicitudes")).withHeader("Retry-After", "7"));
    launch(page->save());
    ASSERT_TRUE(spinUntil([&] { return fetches(second) == 1; }));
    // The refusal reaches the client and its pause starts.
    spinUntil([] { return false; }, 300);
    // Six of the seven seconds pass, which must not be enough for a second request.
    clock.advance(std::chrono::seconds(6));
    drainEvents();
    EXPECT_EQ(fetches(second), 1);
    clock.advance(std::chrono::seconds(1));
    // The seventh second ends the pause. The save then goes on by itself and completes, without
    // the user asking again.
    ASSERT_TRUE(spinUntil([&] { return !page->busy(); }));
    // One refused request and one that brought the page make two, so the pause led to a single
    // repeat.
    EXPECT_EQ(fetches(second), 2);
    EXPECT_EQ(page->snackBar()->text(), QStringLiteral("Disponible sin conexión"));
}

}  // namespace
