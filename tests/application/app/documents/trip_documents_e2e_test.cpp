// The trip documents page against the fake service: a download fetched once
// and then read from the device, its library entry, the removal that keeps
// the document from being fetched again, and a full library.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "application/app/documents/albaran_page.h"
#include "application/app/documents/document_widgets.h"
#include "application/files/local_library.h"
#include "application/records/trip.h"
#include "tests/application/app/documents/documents_test_support.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// Follows a trip document from the service to the device and out through the save dialog. A test
// opens the page for a member and a trip, runs downloads to their end or launches a removal and
// answers its dialog, and then compares four things: the requests the service counted, the library
// index, the dialogs opened and the page's own error. Together they tell a fetch from a read of
// the stored copy, and a refused fetch from a failed save. The last test holds back a reply to set
// two loads against each other.
constexpr const char* kNotHere = "Archivo no disponible en este dispositivo. Pide al remitente que lo envíe de nuevo.";

class TripDocuments : public ::testing::Test, public DocumentsFixture {
protected:
    AlbaranPage* open(const QString& memberId, const QString& tripId) {
        // The client is kept in the fixture because library() later needs its media scope; opening
        // for another member changes which library is read.
        api = clientOf(memberId);
        AlbaranPageArgs args;
        args.trip = runTask(api->get(QStringLiteral("/trips/") + tripId));
        // The page gets a coroutine that counts its calls, so a test can tell that the link was
        // followed without opening the other page.
        args.openControlDocument = [this]() -> QCoro::Task<> {
            ++controlDocumentOpened;
            co_return;
        };
        args.store = &store;
        auto* page = new AlbaranPage(*api, &navigator, std::move(args));
        navigator.push(page);
        // A timeout is recorded as a failure but the page is still returned, since ASSERT does not
        // fit a function with a result.
        EXPECT_TRUE(spinUntil([&] { return !page->loading(); }));
        return page;
    }

    Json document(AlbaranPage* page, const char* id) {
        for (const Json& d : page->documents()) {
            if (d.value("id", "") == id) return d;
        }
        // An unknown id fails the test here with its name and yields an empty object, so the
        // caller has something to go on with.
        ADD_FAILURE() << "no document " << id;
        return Json::object();
    }

    std::vector<Json> library() { return runTask(store.readLocalLibrary(api->localMediaScope())); }

    int fetches(const char* id) {
        // Counts what reached the service, so a download served from the device leaves the number
        // as it was. The path is fixed to trip t-101.
        return service.requestCount("GET", QStringLiteral("/trips/t-101/documents/") + QString::fromLatin1(id));
    }

    // Runs a download to its end.
    void download(AlbaranPage* page, const Json& d) { runTask(page->download(d)); }

    std::shared_ptr<KorvelanApi> api;
    int controlDocumentOpened = 0;
};

TEST_F(TripDocuments, ListsTheTripsDocumentsAndLeadsToTheConsignmentNote) {
    AlbaranPage* page = open(QStringLiteral("m-drv1"), QStringLiteral("t-101"));
    ASSERT_EQ(page->documents().size(), 3u);
    EXPECT_EQ(shownTexts(page, QStringLiteral("albaran-trip-title")), QStringList{QStringLiteral("Viaje PED-1001")});
    EXPECT_EQ(shownTexts(page, QStringLiteral("albaran-trip-route")),
              QStringList{QStringLiteral("Zaragoza → Valencia")});
    EXPECT_TRUE(shownTexts(page, QStringLiteral("albaran-empty")).isEmpty());
    // Rows are numbered from 0, so this is the third document, doc-101-3, which shows "Documento"
    // for want of a file name.
    auto* row = shownWidget<QAbstractButton>(page, QStringLiteral("albaran-document-open-2"));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->text(), QStringLiteral("Documento"));
    auto* control = shownWidget<QAbstractButton>(page, QStringLiteral("albaran-control-document"));
    ASSERT_NE(control, nullptr);
    control->click();
    // The page may start the coroutine after the click has returned, so the count is awaited.
    EXPECT_TRUE(spinUntil([&] { return controlDocumentOpened == 1; }));
}

TEST_F(TripDocuments, ATripWithoutDocumentsSaysSo) {
    AlbaranPage* page = open(QStringLiteral("m-disp"), QStringLiteral("t-102"));
    EXPECT_TRUE(page->documents().empty());
    EXPECT_EQ(shownTexts(page, QStringLiteral("albaran-empty")),
              QStringList{QStringLiteral("Todavía no hay documentos adjuntos.")});
}

TEST_F(TripDocuments, ADocumentIsFetchedOnceAndItsEntryMovesUp) {
    AlbaranPage* page = open(QStringLiteral("m-drv1"), QStringLiteral("t-101"));
    const QString saved = folder.filePath(QStringLiteral("saved.pdf"));
    // With a path as the answer the bytes are written to a real file, which is read back below.
    dialogs->savePath = saved;

    download(page, document(page, "doc-101-1"));
    EXPECT_EQ(fetches("doc-101-1"), 1);
    EXPECT_EQ(dialogs->proposedName, QStringLiteral("albaran-PED-1001.pdf"));
    EXPECT_EQ(dialogs->saveTitle, QStringLiteral("Descargar documento"));
    QFile written(saved);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.readAll().startsWith("%PDF"));
    ASSERT_EQ(library().size(), 1u);
    // The whole entry is compared, so an additional field would fail the test as well as a wrong
    // one.
    EXPECT_EQ(library()[0], (Json{{"kind", "export"},
                                  {"title", "albaran-PED-1001.pdf"},
                                  {"original", "/trips/t-101/documents/doc-101-1"}}));

    download(page, document(page, "doc-101-2"));
    // The newer download stands first, which puts doc-101-1 in second place until it is downloaded
    // again.
    EXPECT_EQ(local_library::original(library()[0]), QStringLiteral("/trips/t-101/documents/doc-101-2"));
    // The second download of the first comes from the device.
    download(page, document(page, "doc-101-1"));
    EXPECT_EQ(fetches("doc-101-1"), 1);
    // Each of the three downloads opened a save dialog, including the one that needed no request.
    EXPECT_EQ(dialogs->saves, 3);
    // Still two entries after three downloads: the repeated one moved to the front and was not
    // listed twice.
    ASSERT_EQ(library().size(), 2u);
    EXPECT_EQ(local_library::original(library()[0]), QStringLiteral("/trips/t-101/documents/doc-101-1"));
    EXPECT_FALSE(page->error()) << page->error().value_or(QString()).toStdString();
}

TEST_F(TripDocuments, NamesWithAndWithoutAFileName) {
    AlbaranPage* page = open(QStringLiteral("m-drv1"), QStringLiteral("t-101"));
    // One document's name in three places: the row on the page, the title in the library and the
    // name offered in the save dialog. For doc-101-3 all three differ: "Documento", "document.pdf"
    // and "documento.pdf".
    struct Case {
        const char* id;
        const char* row;
        const char* title;
        const char* proposed;
    };
    const Case cases[] = {
        {"doc-101-1", "albaran-PED-1001.pdf", "albaran-PED-1001.pdf", "albaran-PED-1001.pdf"},
        {"doc-101-2", "foto-carga.png", "foto-carga.png", "foto-carga.png"},
        {"doc-101-3", "Documento", "document.pdf", "documento.pdf"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // The cases stand in the order of the page's rows, because the row number is counted up
        // along with them.
        auto* row = shownWidget<QAbstractButton>(page, QStringLiteral("albaran-document-open-%1").arg(index++));
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->text(), QString::fromUtf8(c.row));
        download(page, document(page, c.id));
        // The entry just written is at the front, so index 0 belongs to the case being run.
        EXPECT_EQ(local_library::title(library()[0]), QString::fromUtf8(c.title));
        EXPECT_EQ(dialogs->proposedName, QString::fromUtf8(c.proposed));
    }
}

TEST_F(TripDocuments, ARemovedCopyIsNeverFetchedAgain) {
    AlbaranPage* page = open(QStringLiteral("m-drv1"), QStringLiteral("t-101"));
    // No save path is set, so the dialog answers as if cancelled. The entry is made all the same:
    // it stands for the copy on the device and not for the exported file.
    download(page, document(page, "doc-101-1"));
    ASSERT_EQ(library().size(), 1u);

    // Declined: nothing changes.
    launch(page->remove(document(page, "doc-101-1")));
    ASSERT_TRUE(answer(QStringLiteral("albaran-remove-dialog"), QStringLiteral("-no")));
    // Gives the declined removal the chance to finish, so that an entry wrongly taken out would be
    // seen.
    drainEvents();
    EXPECT_EQ(library().size(), 1u);

    launch(page->remove(document(page, "doc-101-1")));
    ASSERT_TRUE(answer(QStringLiteral("albaran-remove-dialog"), QStringLiteral("-yes")));
    // The message is awaited as the end of the removal, and the library is read after it.
    ASSERT_TRUE(spinUntil([&] { return page->snackBar()->isVisibleTo(page); }));
    EXPECT_EQ(page->snackBar()->text(), QStringLiteral("Archivo eliminado del dispositivo"));
    EXPECT_TRUE(library().empty());

    // A copy removed, or one never downloaded, is not fetched any more.
    for (const char* id : {"doc-101-1", "doc-101-2"}) {
        SCOPED_TRACE(id);
        // This one was never downloaded, so it is removed here first; doc-101-1 was already
        // removed above.
        if (std::string_view(id) == "doc-101-2") {
            launch(page->remove(document(page, id)));
            ASSERT_TRUE(answer(QStringLiteral("albaran-remove-dialog"), QStringLiteral("-yes")));
            // The message of the first removal may still be showing, so the wait asks the store
            // itself. Removing marks the path as downloaded even though no copy was ever there,
            // and that mark is what later stops the fetch.
            ASSERT_TRUE(spinUntil([&] {
                return runTask(
                    store.wasLocalMediaDownloaded(api->localMediaScope(), page->documentPath(document(page, id))));
            }));
        }
        // Counts are compared with their values just before: doc-101-1 has one earlier fetch and
        // one earlier dialog, so zero would be the wrong expectation.
        const int before = fetches(id);
        const int saves = dialogs->saves;
        download(page, document(page, id));
        EXPECT_EQ(fetches(id), before);
        EXPECT_EQ(dialogs->saves, saves);
        EXPECT_EQ(page->error(), QString::fromUtf8(kNotHere));
        EXPECT_EQ(shownTexts(page, QStringLiteral("albaran-error")), QStringList{QString::fromUtf8(kNotHere)});
    }
}

TEST_F(TripDocuments, AFullLibraryKeepsTheCopyButOpensNoSaveDialog) {
    AlbaranPage* page = open(QStringLiteral("m-drv1"), QStringLiteral("t-101"));
    const QString scope = api->localMediaScope();
    QJsonArray entries;
    // Exactly as many entries as the limit allows, all under other paths, so the download needs a
    // place that is not there instead of replacing an entry of its own.
    for (int i = 0; i < LocalMedia::kLibraryLimit; ++i) {
        entries.append(QJsonObject{{QStringLiteral("kind"), QStringLiteral("export")},
                                   {QStringLiteral("original"), QStringLiteral("/other/%1").arg(i)}});
    }
    // The full index is written in one go under its storage key, which avoids a separate update
    // for each entry. It has to be a JSON array like the one the store reads.
    store.io().writeNow(LocalMedia::mediaKey(scope, LocalMedia::kLibraryPath),
                        QJsonDocument(entries).toJson(QJsonDocument::Compact));

    download(page, document(page, "doc-101-1"));
    EXPECT_EQ(fetches("doc-101-1"), 1);
    // The copy is stored before the index refuses the entry, and the refusal ends the download
    // before the dialog.
    EXPECT_TRUE(runTask(store.readLocalMedia(scope, QStringLiteral("/trips/t-101/documents/doc-101-1"))).has_value());
    EXPECT_EQ(dialogs->saves, 0);
    EXPECT_EQ(page->error(), QStringLiteral("Operación no completada. Vuelve a intentarlo."));
    // The size stays at the limit: no older entry was pushed out to make room.
    EXPECT_EQ(library().size(), std::size_t(LocalMedia::kLibraryLimit));
}

TEST_F(TripDocuments, TheServiceListsAClosedTripsDeliveryNotesWithTheirNames) {
    auto carrier = clientOf(QStringLiteral("m-ctr"));
    // The bytes are uploaded by the member who then lists and fetches them, so that the name and
    // the content can both be compared with what was sent.
    runTask(carrier->transfers().upload("%PDF-1.4 nota", QStringLiteral("/trips/t-301/documents"),
                                        QStringLiteral("albaran-3001.pdf"), QStringLiteral("application/pdf")));
    const Json list = runTask(carrier->getList(QStringLiteral("/trips/t-301/documents")));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].value("filename", ""), "albaran-3001.pdf");
    // The id is taken from the listing, since the service gives it out at the upload.
    const QByteArray bytes = runTask(carrier->transfers().getProtectedBytes(
        QStringLiteral("/trips/t-301/documents/") + QString::fromStdString(list[0].value("id", ""))));
    EXPECT_EQ(bytes, QByteArray("%PDF-1.4 nota"));
    // Another driver's trip is not theirs to read.
    auto other = clientOf(QStringLiteral("m-drv2"));
    // The refusal has to arrive as the client's own exception type; an empty list would not pass.
    EXPECT_THROW(runTask(other->getList(QStringLiteral("/trips/t-101/documents"))), KorvelanApiException);
}

}  // namespace

namespace {

// A load overtaken by a newer one (after a write, the two are separate
// reads): the older reply arrives last and must not replace the newer list.
// The visible reload control runs the same load.
TEST_F(TripDocuments, OnlyTheNewestLoadIsShown) {
    AlbaranPage* page = open(QStringLiteral("m-drv1"), QStringLiteral("t-101"));
    ASSERT_EQ(page->documents().size(), 3u);
    const QString list = QStringLiteral("/trips/t-101/documents");
    // The stall is scripted after the page's first load has ended, so that it catches the request
    // of the reload.
    service.script("GET", list, FakeReply::stall());
    auto* reload = shownWidget<QAbstractButton>(page, QStringLiteral("albaran-reload"));
    ASSERT_NE(reload, nullptr);
    EXPECT_EQ(reload->toolTip(), QStringLiteral("Actualizar"));
    reload->click();
    // The older load must have reached the service before the newer one starts, or the order that
    // the test is about would not be certain.
    ASSERT_TRUE(service.waitForStalled(1));
    // A write ends meanwhile, so that the next load is a read of its own.
    service.script("POST", QStringLiteral("/noop"), FakeReply::json(Json::object()));
    runTask(api->post(QStringLiteral("/noop"), Json::object()));
    // Taken after the held request was counted, so one more means that the second load sent a
    // request of its own and did not join the first.
    const int before = service.requestCount("GET", list);
    launch(page->load());
    ASSERT_TRUE(spinUntil([&] { return service.requestCount("GET", list) == before + 1; }));
    drainEvents();
    ASSERT_EQ(page->documents().size(), 3u);
    // The overtaken load's reply, a failure or an older list, changes nothing.
    service.releaseStalled(FakeReply::json(Json::array({{{"id", "old"}}})));
    // A wait that is expected to fail: it uses up its limit of 500 while the list stays at three,
    // which gives a wrong replacement time to show.
    EXPECT_FALSE(spinUntil([&] { return page->documents().size() != 3u; }, 500));
    EXPECT_FALSE(page->error());
}

}  // namespace
