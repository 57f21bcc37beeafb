// The offline files of the device: listed by the account's index, opened
// without the service and removed with their stored files; and the start
// page shown when the service cannot be reached.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QPushButton>

#include "application/app/chat/chat_attachments.h"
#include "application/app/documents/carta_preview.h"
#include "application/app/documents/local_library_page.h"
#include "application/files/local_library.h"
#include "application/i18n/ui_strings.h"
#include "tests/application/app/documents/documents_test_support.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// Checks the device's file list from both ends: what the store and its index hold, and what the
// page shows and does with it. The helpers write files and index entries separately, so a test can
// list a file that does not exist or leave one behind on purpose. The page reads the index when
// opened, and its work runs as coroutines, so tests launch an action, answer its dialog and wait
// for a signal or a message before checking the store. The last two tests begin at the start page
// instead, one of them after stopping the service.
const QString kUnavailable =
    QStringLiteral("Archivo no disponible en este dispositivo. Pide al remitente que lo envíe de nuevo.");

// DocumentsFixture is no gtest class, which lets the screen tests create it as a plain object;
// here the gtest base is added so that TEST_F can use it.
class Library : public ::testing::Test, public DocumentsFixture {
public:
    Library() {
        api = clientOf(QStringLiteral("m-drv1"));
        // Files and index entries are kept under the account's scope. The helpers use the same one
        // as the page's client, or the page would not see what they write.
        scope = api->localMediaScope();
        environment.store = &store;
    }

    // Stores `path` on the device with a few bytes.
    // A small PDF of its own per path: saved names take their type from it.
    void put(const QString& path) {
        // The path is captured by value, and the lambda is a temporary that lives until the end of
        // this statement. runTask completes the coroutine within it, so the capture is still there
        // when the bytes are made.
        runTask(store.downloadLocalMedia(
            scope, path, [path]() -> QCoro::Task<QByteArray> { co_return "%PDF-1.4 " + path.toUtf8(); }));
    }
    // Asks for the stored bytes and not for the index entry, so a file can be checked apart from
    // its listing.
    bool kept(const QString& path) { return runTask(store.readLocalMedia(scope, path)).has_value(); }
    // Writes an index entry and no file; a test that needs the file too calls put with the same
    // path.
    void list(const QString& original, const Json& entry) { runTask(store.updateLocalLibrary(scope, original, entry)); }
    std::vector<Json> index() { return runTask(store.readLocalLibrary(scope)); }

    LocalLibraryPage* openLibrary() {
        auto* page = new LocalLibraryPage(*api, &navigator, environment);
        navigator.push(page);
        // EXPECT, because ASSERT cannot be used in a function that returns a value. After a
        // timeout the page is still returned and the test has already failed.
        EXPECT_TRUE(spinUntil([&] { return !page->reading(); }));
        return page;
    }
    QString snack(QWidget* page) {
        const QStringList texts = shownTexts(page, QStringLiteral("floating-snack"));
        // The last label found counts when several are shown. With none the result is a null
        // string, which compares equal to an empty one.
        return texts.isEmpty() ? QString() : texts.back();
    }
    void removeConfirmed(LocalLibraryPage* page, const Json& entry) {
        bool ended = false;
        // Connected before the removal starts, so that the end of the reading that follows it
        // cannot be missed.
        QObject::connect(page, &LocalLibraryPage::readEnded, page, [&] { ended = true; });
        launch(page->remove(entry));
        // The removal is suspended at its confirmation dialog, so it has to be launched and not
        // run to its end: the click that lets it continue comes from here.
        ASSERT_TRUE(answer(QStringLiteral("local-library-remove-dialog"), QStringLiteral("-yes")));
        ASSERT_TRUE(spinUntil([&] { return ended; }));
        // The lambda refers to the local `ended`, so it is taken off before this function returns.
        // The next call then connects a flag of its own.
        QObject::disconnect(page, &LocalLibraryPage::readEnded, page, nullptr);
    }

    std::shared_ptr<KorvelanApi> api;
    QString scope;
    ChatFileEnvironment environment;
};

}  // namespace

TEST_F(Library, RemovalDeletesTheFilesOfEachKind) {
    const QString carta = QStringLiteral("/trips/t-1/deca/d-1");
    const QString image = QStringLiteral("/chat/attachments/a-img/file");
    const QString pdf = QStringLiteral("/chat/attachments/a-pdf/file");
    const QString exported = QStringLiteral("/trips/t-1/documents/doc-1");
    // One kind of entry with the stored paths its removal must take and nearby ones it must leave,
    // which shows that the paths are worked out from the entry and not from everything under a
    // prefix.
    struct Case {
        QString original;
        Json entry;
        QStringList deleted;
        QStringList untouched;
    };
    Json cartaWithoutPages = local_library::cartaEntry(QStringLiteral("t-1"), QStringLiteral("d-1"), 1);
    // Without a page count one page is assumed: preview/1.png goes and preview/2.png stays.
    cartaWithoutPages.erase("pages");
    const std::vector<Case> cases = {
        {carta,
         cartaWithoutPages,
         {carta, carta + "/preview-info", carta + "/preview/1.png"},
         {carta + "/preview/2.png"}},
        {image,
         local_library::chatEntry(Json{{"id", "a-img"}, {"content_type", "image/png"}}),
         {image},
         {QStringLiteral("/chat/attachments/a-img/pages/1")}},
        {pdf,
         local_library::chatEntry(Json{{"id", "a-pdf"}, {"content_type", "application/pdf"}, {"pages", 2}}),
         {pdf, QStringLiteral("/chat/attachments/a-pdf/pages/1"), QStringLiteral("/chat/attachments/a-pdf/pages/2")},
         {QStringLiteral("/chat/attachments/a-pdf/pages/3")}},
        {exported, local_library::exportEntry(QStringLiteral("albaran.pdf")), {exported}, {}},
    };
    for (const Case& c : cases) {
        // All files and entries are in place before the first removal, so each round also runs
        // beside the entries of the cases still to come.
        for (const QString& path : c.deleted + c.untouched) put(path);
        list(c.original, c.entry);
    }
    LocalLibraryPage* page = openLibrary();
    ASSERT_EQ(page->model()->rowCount(), 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.original.toStdString());
        Json listed = c.entry;
        // An entry read back from the index carries the path it was listed under. The ones built
        // above lack it, so it is added to give the page what it would take from its own list.
        listed["original"] = c.original.toStdString();
        removeConfirmed(page, listed);
        for (const QString& path : c.deleted) EXPECT_FALSE(kept(path)) << path.toStdString();
        for (const QString& path : c.untouched) EXPECT_TRUE(kept(path)) << path.toStdString();
        for (const Json& left : index()) EXPECT_NE(local_library::original(left), c.original);
        // No message after a removal means that it did not fail.
        EXPECT_EQ(snack(page), QString());
    }
    // The same page, never reopened, has read the index again after each removal and ends on its
    // empty text.
    EXPECT_EQ(shownTexts(page, QStringLiteral("local-library-state")),
              QStringList{QStringLiteral("No hay archivos guardados en este dispositivo.")});
}

TEST_F(Library, TitlesAndEntriesThatCannotOpenOrGo) {
    const QString gone = QStringLiteral("/trips/t-1/documents/doc-gone");
    // No put for this path: the entry is listed while its file is missing.
    list(gone, local_library::exportEntry(std::nullopt));
    list(QStringLiteral("/chat/attachments/a-1/file"), Json{{"kind", "chat"}});
    Json badPages = local_library::cartaEntry(QStringLiteral("t-1"), QStringLiteral("d-2"), 2);
    badPages["pages"] = "dos";
    // This title must not show: the row of a consignment note is named by its kind, as the
    // expected titles below prove.
    badPages["title"] = "Otra cosa";
    list(QStringLiteral("/trips/t-1/deca/d-2"), badPages);
    LocalLibraryPage* page = openLibrary();
    QStringList titles;
    for (int row = 0; row < page->model()->rowCount(); ++row) {
        titles << page->model()->index(row).data().toString();
    }
    // The newest entry comes first, so row 0 is the consignment note, row 1 the chat entry without
    // a title and row 2 the export made without a name.
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Carta de porte"), QStringLiteral("Documento"),
                                   QStringLiteral("document.pdf")}));
    // A consignment note carries its trip and document below the title, so
    // that two of them tell apart; other entries carry nothing.
    EXPECT_EQ(page->model()->index(0).data(Qt::ToolTipRole).toString(), QStringLiteral("Viaje t-1 · d-2"));
    EXPECT_EQ(page->model()->index(0).data(Qt::AccessibleTextRole).toString(),
              QStringLiteral("Carta de porte · Viaje t-1 · d-2"));
    EXPECT_TRUE(page->model()->index(1).data(Qt::ToolTipRole).toString().isEmpty());
    UiStrings::setCurrentLanguage(QStringLiteral("en"));
    // The page was not reopened, so the title is worked out when the model is asked and not when
    // the index is read.
    EXPECT_EQ(page->model()->index(0).data().toString(), QStringLiteral("Consignment note"));
    // The language is set for the whole process, so it is put back for the Spanish texts expected
    // below.
    UiStrings::setCurrentLanguage(QStringLiteral("es"));

    // An export whose file is gone, and a chat entry without its attachment,
    // fail to open and stay listed.
    for (int row : {2, 1}) {
        launch(page->open(page->model()->entries()[row]));
        ASSERT_TRUE(spinUntil([&] { return snack(page) == kUnavailable; }));
        // The depth is still 1: the failed opening put no page above the list.
        EXPECT_EQ(navigator.depth(), 1u);
        // The message of the first round is deleted, or the wait of the second would be met by it
        // at once. findChildren returns a list of its own, so deleting the labels while going
        // through it does not disturb the loop.
        for (QLabel* label : page->findChildren<QLabel*>(QStringLiteral("floating-snack"))) delete label;
    }
    EXPECT_EQ(index().size(), 3u);
    EXPECT_EQ(dialogs->saves, 0);

    // A page count that is not a number cannot be removed.
    launch(page->remove(page->model()->entries()[0]));
    ASSERT_TRUE(answer(QStringLiteral("local-library-remove-dialog"), QStringLiteral("-yes")));
    ASSERT_TRUE(spinUntil(
        [&] { return snack(page) == QStringLiteral("No se pudo completar la descarga. Puedes reintentar."); }));
    EXPECT_EQ(index().size(), 3u);

    // Declined: nothing goes.
    launch(page->remove(page->model()->entries()[2]));
    ASSERT_TRUE(answer(QStringLiteral("local-library-remove-dialog"), QStringLiteral("-no")));
    // Lets the declined removal run to its end before the index is counted, so that a late change
    // would be noticed.
    drainEvents();
    EXPECT_EQ(index().size(), 3u);
}

TEST_F(Library, AnExportIsOfferedUnderItsNameOrAsDocumentPdf) {
    const QString path = QStringLiteral("/trips/t-1/documents/doc-1");
    put(path);
    list(path, local_library::exportEntry(std::nullopt));
    Json untitled = local_library::exportEntry(std::nullopt);
    untitled.erase("title");
    // Listing the same path again replaces its entry, so the one without any title is what the
    // page reads.
    list(path, untitled);
    LocalLibraryPage* page = openLibrary();
    // The dialog answers with a file in the temporary folder, so the export goes through as far as
    // saving.
    dialogs->savePath = folder.filePath(QStringLiteral("saved.pdf"));
    bool ended = false;
    QObject::connect(page, &LocalLibraryPage::readEnded, page, [&] { ended = true; });
    launch(page->open(page->model()->entries()[0]));
    ASSERT_TRUE(spinUntil([&] { return ended; }));
    EXPECT_EQ(dialogs->saves, 1);
    EXPECT_EQ(dialogs->proposedName, QStringLiteral("document.pdf"));
    // The two fallbacks differ: the save dialog is offered "document.pdf", while the row of the
    // same entry reads "Documento".
    EXPECT_EQ(page->model()->index(0).data().toString(), QStringLiteral("Documento"));
}

TEST_F(Library, WithoutTheServiceTheStartPageLeadsToACartaSavedEarlier) {
    CartaPreviewArgs args;
    args.tripId = QStringLiteral("t-101");
    args.documentId = QStringLiteral("deca-101-p2");
    args.store = &store;
    auto* preview = new CartaPreviewPage(*api, &navigator, args);
    navigator.push(preview);
    ASSERT_TRUE(spinUntil([&] { return !preview->loadingPage(); }));
    // Saving runs to its end while the service still answers; what is opened after the stop has to
    // come from this copy.
    runTask(preview->save());
    navigator.pop();
    service.stop();

    int retries = 0;
    OfflineStartupPage start(
        *api, &navigator, QStringLiteral("No se pudo conectar con Korvelan. Tu sesión se conserva."),
        [&] { ++retries; }, environment);
    // The button runs the callback within the click, so the count can be checked right after it.
    start.findChild<QPushButton*>(QStringLiteral("offline-retry"))->click();
    EXPECT_EQ(retries, 1);
    auto* files = start.findChild<QPushButton*>(QStringLiteral("offline-files"));
    ASSERT_NE(files, nullptr);
    files->click();
    // The library is looked up directly after the click, without a wait, so the button has to push
    // it at once.
    auto* page = qobject_cast<LocalLibraryPage*>(navigator.widgetOf(navigator.top()));
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(spinUntil([&] { return !page->reading(); }));
    ASSERT_EQ(page->model()->rowCount(), 1);
    launch(page->open(page->model()->entries()[0]));
    CartaPreviewPage* reopened = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        // While the library is still on top the cast gives null and the wait goes on. It ends when
        // a preview lies above it and has finished loading its page.
        reopened = qobject_cast<CartaPreviewPage*>(navigator.widgetOf(navigator.top()));
        return reopened && !reopened->loadingPage();
    }));
    EXPECT_EQ(reopened->shownPage(), 1);
    EXPECT_FALSE(reopened->pageError().has_value());
}

TEST_F(Library, TheStartPageWithoutASessionOffersOnlyRetry) {
    // A client without a signed-in member, unlike the fixture's own, which belongs to m-drv1.
    auto signedOut = makeApi();
    OfflineStartupPage start(*signedOut, &navigator,
                             QStringLiteral("No se pudo conectar con Korvelan. Tu sesión se conserva."), [] {});
    EXPECT_EQ(start.findChild<QPushButton*>(QStringLiteral("offline-files")), nullptr);
    EXPECT_NE(start.findChild<QPushButton*>(QStringLiteral("offline-retry")), nullptr);
    EXPECT_EQ(shownTexts(&start, QStringLiteral("offline-message")),
              QStringList{QStringLiteral("No se pudo conectar con Korvelan. Tu sesión se conserva.")});
}
