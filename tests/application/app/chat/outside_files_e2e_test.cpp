// A file or a page image cut off on its way is never kept as whole. A reply
// that ends with its connection, without a length or chunks, may have been
// cut anywhere: it is refused. So is a file whose record gives a size that
// is no size (negative, a fraction, a text), without asking for it. A file
// without any size, properly framed, is kept: the framing is the check.
#include <gtest/gtest.h>

#include <QApplication>

#include "application/api/korvelan_api.h"
#include "application/app/chat/chat_attachments.h"
#include "application/app/documents/carta_preview.h"
#include "application/app/documents/document_widgets.h"
#include "platform/time/clock.h"
#include "platform/ui/lifecycle.h"
#include "tests/application/app/documents/documents_test_support.h"
#include "tests/fake_service/fake_chat_attachments.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

using Framing = FakeReply::Framing;

// The service client's message of a download that failed; "" when none did.
QString failureOf(QCoro::Task<QByteArray> download) {
    // Only the service client's own exception becomes a text; any other one passes through and
    // fails the test.
    try {
        runTask(std::move(download));
    } catch (const KorvelanApiException& e) {
        return e.message();
    }
    return {};
}

// Opens attachment and consignment note pages over the fixture's service and store. The tests
// compare what the page reports with what stored() finds on the device, so a refusal that still
// left bytes behind would be noticed.
class OutsideTextEverywhere : public ::testing::Test, public DocumentsFixture {
public:
    OutsideTextEverywhere() {
        api = clientOf(QStringLiteral("m-drv1"));
        environment.store = &store;
        environment.timers = &clock;
        environment.lifecycle = &lifecycle;
    }
    // The pages work with the environment, clock and lifecycle held here. They are popped, and the
    // events that popping leaves are run, before those members are destroyed.
    ~OutsideTextEverywhere() override {
        while (navigator.depth() > 0) navigator.pop();
        drainEvents();
    }

    // Reads the local store only, under the same scope the pages save to; an empty result means
    // nothing is kept for this path.
    std::optional<QByteArray> stored(const QString& path) {
        return runTask(store.readLocalMedia(api->localMediaScope(), path));
    }

    std::shared_ptr<KorvelanApi> api;
    ManualClock clock{WallTime(std::chrono::seconds(QDateTime::currentSecsSinceEpoch()))};
    Lifecycle lifecycle;
    ChatFileEnvironment environment;
};

}  // namespace

TEST_F(OutsideTextEverywhere, ADownloadMustSayWhereItEnds) {
    const QString path = QStringLiteral("/chat/attachments/adj-framing/file");
    const QByteArray pdf = "%PDF-1.4\n" + QByteArray(4000, 'x');
    addChatAttachment(service, Json{{"id", "adj-framing"}, {"filename", "a.pdf"}, {"content_type", "application/pdf"}},
                      pdf);
    // Either way of marking the end is enough: a length in the header or a body sent in chunks.
    for (const Framing framing : {Framing::Length, Framing::Chunked}) {
        service.script("GET", path, FakeReply::raw(200, pdf, "application/pdf").withFraming(framing));
        EXPECT_EQ(runTask(api->transfers().getProtectedBytes(path)), pdf) << int(framing);
    }
    // All 4009 bytes are sent here, 9 of header and 4000 of filling, and the download is still
    // refused: without framing, a whole body cannot be told from a cut one.
    service.script("GET", path, FakeReply::raw(200, pdf, "application/pdf").withFraming(Framing::None));
    EXPECT_EQ(failureOf(api->transfers().getProtectedBytes(path)), QStringLiteral("No se pudo descargar el archivo."));
    // Qt was told to leave the body as sent: a length it would drop with
    // a decompression could not be checked.
    EXPECT_EQ(service.lastRequest("GET", path)->header("Accept-Encoding"), QByteArray("identity"));
    // Errors need no framing to be told: their text is read as ever.
    service.script("GET", path, FakeReply::json(Json{{"detail", "No existe."}}, 404).withFraming(Framing::None));
    EXPECT_EQ(failureOf(api->transfers().getProtectedBytes(path)), QStringLiteral("No existe."));
}

// Each row serves a file and its one page image with a given framing, cut or whole, then opens the
// attachment and saves it offline. One expected value, kept, decides both whether the page shows
// an error and what must be in the store.
TEST_F(OutsideTextEverywhere, AFileOrPageCutOrOfAMalformedSizeIsRefusedAndNothingIsStored) {
    QByteArray pdf = "%PDF-1.4\n";
    // Filled up to exactly 3000 bytes, the number the size rows refer to: 3000 matches and is
    // kept, while the text "3000" is refused although it names the right length.
    pdf += QByteArray(3000 - pdf.size(), 'x');
    // The defaults describe a good transfer with a refused result, so a row names only what
    // differs and has to say kept itself.
    struct Case {
        const char* name;
        std::optional<Json> size;
        FakeReply::Framing file = Framing::Length;
        bool fileCut = false;
        FakeReply::Framing page = Framing::Length;
        bool pageCut = false;
        bool kept = false;
    };
    const Case cases[] = {
        {"no size, the file cut with the connection", std::nullopt, Framing::None, true},
        {"no size, the whole file but nothing says so", std::nullopt, Framing::None},
        {"no size, the page image cut with the connection", std::nullopt, Framing::Length, false, Framing::None, true},
        {"a negative size", Json(-5)},
        {"a size as a text", Json("3000")},
        {"a size with a fraction", Json(2999.5)},
        {"no size, framed by its length", std::nullopt, Framing::Length, false, Framing::Length, false, true},
        {"no size, framed in chunks", std::nullopt, Framing::Chunked, false, Framing::Chunked, false, true},
        {"its size, framed in chunks", Json(3000), Framing::Chunked, false, Framing::Chunked, false, true},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new id for each row gives new paths, so nothing stored by an earlier row can pass for
        // this row's result.
        const QString id = QStringLiteral("adj-cut-%1").arg(++number);
        Json record{
            {"id", stdText(id)}, {"filename", "albaran.pdf"}, {"content_type", "application/pdf"}, {"pages", 1}};
        // Without a size the key is left out altogether, which is not the same as a null size.
        if (c.size) record["size"] = *c.size;
        addChatAttachment(service, record, pdf);
        const QString file = chat_attachment::filePath(id);
        const QString page = chat_attachment::pagePath(id, 1);
        // The page image as the service makes it, before any script.
        const QByteArray image = runTask(api->transfers().getProtectedBytes(page));
        ASSERT_FALSE(image.isEmpty());
        // The counting at the end of the row starts here, after the image was fetched.
        service.clearRequests();
        const QByteArray fileSent = c.fileCut ? pdf.left(pdf.size() / 2) : pdf;
        const QByteArray pageSent = c.pageCut ? image.left(image.size() / 2) : image;
        // The replies are scripted for every request, because opening the page and saving it may
        // each ask, and both have to meet the same transfer.
        service.script("GET", file, FakeReply::raw(200, fileSent, "application/pdf").withFraming(c.file),
                       FakeKorvelanService::kAlways);
        service.script("GET", page, FakeReply::raw(200, pageSent, "image/png").withFraming(c.page),
                       FakeKorvelanService::kAlways);

        auto* shown = new ChatFilePage(*api, &navigator, record, environment);
        navigator.push(shown);
        ASSERT_TRUE(spinUntil([&] { return !shown->loading(); }));
        EXPECT_EQ(shown->loadError().has_value(), !c.kept);
        launch(shown->saveOffline());
        ASSERT_TRUE(spinUntil([&] { return !shown->busy(); }));
        if (c.kept) {
            EXPECT_EQ(stored(file), std::optional<QByteArray>(pdf));
            EXPECT_EQ(stored(page), std::optional<QByteArray>(image));
        } else {
            // In the row where only the page image is cut, the file itself arrives whole and
            // framed and may rightly be stored, so nothing is claimed about it. In the other
            // refused rows either the file's framing or the record's size is bad, and the file
            // must not be there.
            if (c.file != Framing::Length || c.size) {
                EXPECT_FALSE(stored(file).has_value());
            }
            EXPECT_FALSE(stored(page).has_value());
        }
        // A malformed size is known from the record alone, so the refusal comes before any request
        // for the file.
        if (c.size && !c.kept) {
            EXPECT_EQ(service.requestCount("GET", file), 0) << "nothing asked for";
        }
        navigator.pop();
        drainEvents();
        service.clearScripts();
    }
}

// The same rule for the consignment note's preview: one bad page among several keeps the whole
// note out of the library.
TEST_F(OutsideTextEverywhere, AConsignmentNotePageCutOnItsWayIsNotSaved) {
    CartaPreviewArgs args;
    args.tripId = QStringLiteral("t-101");
    args.documentId = QStringLiteral("deca-101-p2");
    args.store = &store;
    args.timers = &clock;
    auto* preview = new CartaPreviewPage(*api, &navigator, std::move(args));
    navigator.push(preview);
    ASSERT_TRUE(spinUntil([&] { return preview->shownPage() == 1; }));
    const QString second = preview->pagePath(2);
    // Fetched whole before the script is set. It is both the source of the half that is sent and
    // the measure for what is stored at the end.
    const QByteArray image = runTask(api->transfers().getProtectedBytes(second));
    service.script("GET", second,
                   FakeReply::raw(200, image.left(image.size() / 2), "image/png").withFraming(Framing::None),
                   FakeKorvelanService::kAlways);
    runTask(preview->save());
    EXPECT_EQ(preview->snackBar()->text(), QStringLiteral("No se pudo completar la descarga. Puedes reintentar."));
    EXPECT_FALSE(stored(second).has_value());
    // No library entry either, so the note is not listed as available offline while one of its
    // pages is missing.
    EXPECT_TRUE(runTask(store.readLocalLibrary(api->localMediaScope())).empty());

    // Framed, the same page is saved.
    service.clearScripts();
    // The same preview is saved again without being reopened: the failed attempt must leave it
    // able to try once more.
    runTask(preview->save());
    EXPECT_EQ(preview->snackBar()->text(), QStringLiteral("Disponible sin conexión"));
    EXPECT_EQ(stored(second), std::optional<QByteArray>(image));
}
