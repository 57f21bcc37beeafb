/*
 * Checks how files are picked within count and size limits, how a proposed save name is cleaned,
 * and how bytes are written to the chosen place. The fixture installs a scripted dialog as the
 * global one, so a test sets `picked` or `savePath`, runs the coroutine to its end with runTask,
 * then inspects the result and what the dialog was asked. The answer has to be set before the
 * call, because the dialog reads it when asked. The name tests need no dialog and run as tables of
 * input and expected output.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

#include "application/files/file_dialogs.h"
#include "application/files/file_download.h"
#include "application/files/file_selection.h"
#include "application/files/file_thread.h"
#include "application/i18n/ui_strings.h"
#include "tests/support/run_task.h"

using namespace korvelan;
using korvelan::testing::runTask;

namespace {

// The messages speak of MB, but the limits are tested in units of 1,048,576 bytes, so "10 MB"
// means 10,485,760 bytes.
constexpr qint64 MiB = 1024 * 1024;

// Dialogs answered by the test: what they were asked, and what they give.
class ScriptedDialogs : public FileDialogs {
public:
    std::optional<QList<DialogFile>> picked;
    std::optional<QString> savePath;
    QStringList askedExtensions;
    bool askedMultiple = false;
    QString savedTitle;
    QString proposedName;
    std::optional<QStringList> saveExtensions;
    SaveFileType saveType = SaveFileType::Custom;

    // Answers with a copy of the member, so one scripted answer serves repeated calls; nullopt
    // stands for a cancelled dialog.
    QCoro::Task<std::optional<QList<DialogFile>>> openFiles(QStringList extensions, bool allowMultiple) override {
        askedExtensions = extensions;
        askedMultiple = allowMultiple;
        co_return picked;
    }
    // Records its arguments before answering, so they can be checked even if the save is cancelled
    // or the write fails later.
    QCoro::Task<std::optional<QString>> saveFile(QString title, QString name, std::optional<QStringList> extensions,
                                                 SaveFileType type) override {
        savedTitle = title;
        proposedName = name;
        saveExtensions = extensions;
        saveType = type;
        co_return savePath;
    }
};

class FileSelectionTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so the folder starts empty and is removed
    // with its files when the test ends.
    QTemporaryDir dir;
    // Shared with the code under test: the fixture keeps its own pointer so that it can change the
    // answers and read the record after installation.
    std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();

    void SetUp() override {
        setFileDialogs(dialogs);
        // The expected messages are Spanish unless a test switches the language itself, so the
        // language is fixed here rather than taken from the machine.
        UiStrings::setCurrentLanguage(QStringLiteral("es"));
    }
    // Undoes both global settings, so the scripted dialog does not stay installed and the English
    // of one test does not reach the next.
    void TearDown() override {
        setFileDialogs(nullptr);
        UiStrings::setCurrentLanguage(QStringLiteral("es"));
    }

    // A file on disk of `actual` bytes that the dialog reports as `reported`.
    DialogFile onDisk(const QString& name, qint64 actual, std::optional<qint64> reported = std::nullopt) {
        const QString path = dir.filePath(name);
        QFile f(path);
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value. The bytes are flushed when `f` is destroyed on return, before the
        // caller can read the path.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(actual, 'a'));
        return DialogFile{name, reported.value_or(actual), std::nullopt, path};
    }
    // A file whose bytes the dialog hands over itself.
    static DialogFile inMemory(const QString& name, qint64 size, std::optional<qint64> reported = std::nullopt) {
        return DialogFile{name, reported.value_or(size), QByteArray(size, 'm'), QString()};
    }
    // A file that must never be read: the dialog's report alone decides.
    static DialogFile unread(const QString& name, qint64 reported) {
        return DialogFile{name, reported, std::nullopt, QStringLiteral("/nonexistent/") + name};
    }

    // Runs one selection and turns its outcome into text, so that each case is a single
    // comparison. An exception of an unrelated type is not caught and fails the test.
    QString refusal(QList<DialogFile> files) {
        dialogs->picked = std::move(files);
        try {
            runTask(pickBoundedFiles({QStringLiteral("pdf")}, true));
        } catch (const FileSelectionException& e) {
            // what() must carry the same text as toString(), encoded as UTF-8, because the
            // messages contain accented letters.
            EXPECT_EQ(QString::fromUtf8(e.what()), e.toString());
            return e.toString();
        }
        // Matches none of the messages, so a selection that is wrongly accepted shows up as a
        // plain mismatch.
        return QStringLiteral("(accepted)");
    }
};

TEST_F(FileSelectionTest, SelectionsBeyondTheLimitsAreRefusedWithTheirMessages) {
    const QString count = QStringLiteral("Selecciona como máximo 20 archivos.");
    const QString perFile = QStringLiteral("Cada archivo debe tener como máximo 10 MB.");
    const QString total = QStringLiteral("La selección supera 30 MB.");
    const QString grew = QStringLiteral("La selección supera el tamaño permitido.");
    const QString emptyOrLarge = QStringLiteral("Archivo vacío o superior al tamaño permitido.");

    // 21 files fail before any size is looked at (these are far too large).
    QList<DialogFile> many;
    for (int i = 0; i < 21; ++i) many << unread(QStringLiteral("f%1.pdf").arg(i), 100 * MiB);
    EXPECT_EQ(refusal(many), count);

    // The reported sizes are checked before anything is read.
    EXPECT_EQ(refusal({unread("big.pdf", 10 * MiB + 1)}), perFile);
    // Three files of 10 MiB make exactly 30 MiB and each is at its own limit, so the single byte
    // of the fourth breaks only the total.
    EXPECT_EQ(
        refusal({unread("a.pdf", 10 * MiB), unread("b.pdf", 10 * MiB), unread("c.pdf", 10 * MiB), unread("d.pdf", 1)}),
        total);
    // The sum is over 30 MiB here as well, so this fixes which message wins when both limits are
    // broken.
    EXPECT_EQ(refusal({unread("a.pdf", 1), unread("big.pdf", 10 * MiB + 1), unread("c.pdf", 40 * MiB)}), perFile);

    // While reading: a file that grows beyond its reported size, alone or
    // together with the files read before it.
    EXPECT_EQ(refusal({onDisk("grows.pdf", 10 * MiB + 1, 1024)}), grew);
    // The reports add up to 4 bytes and pass. Reading reaches exactly 30 MiB after three files,
    // and the one byte of the fourth goes over.
    EXPECT_EQ(refusal({onDisk("a.pdf", 10 * MiB, 1), onDisk("b.pdf", 10 * MiB, 1), onDisk("c.pdf", 10 * MiB, 1),
                       onDisk("d.pdf", 1)}),
              grew);

    // After reading: an empty file, or handed-over bytes beyond the limits.
    EXPECT_EQ(refusal({onDisk("empty.pdf", 0)}), emptyOrLarge);
    // The report of 10 bytes passes the first check, so the refusal has to come from the length of
    // the bytes themselves.
    EXPECT_EQ(refusal({inMemory("given.pdf", 10 * MiB + 1, 10)}), emptyOrLarge);
    EXPECT_EQ(refusal({inMemory("a.pdf", 10 * MiB, 1), inMemory("b.pdf", 10 * MiB, 1), inMemory("c.pdf", 10 * MiB, 1),
                       inMemory("d.pdf", 1)}),
              emptyOrLarge);
}

TEST_F(FileSelectionTest, TheMessagesAreInTheUiLanguage) {
    // Switched after the fixture has set Spanish, so the texts must be looked up at the time of
    // the refusal and not kept from earlier.
    UiStrings::setCurrentLanguage(QStringLiteral("en"));
    QList<DialogFile> many;
    for (int i = 0; i < 21; ++i) many << unread(QStringLiteral("f%1.pdf").arg(i), 1);
    EXPECT_EQ(refusal(many), QStringLiteral("Select at most 20 files."));
    EXPECT_EQ(refusal({onDisk("empty.pdf", 0)}), QStringLiteral("The file is empty or larger than allowed."));
}

TEST_F(FileSelectionTest, SizesEqualToTheLimitsPassAndFilesComeBackInOrderWithTheBytesRead) {
    // The reports sum to 30 MiB - 9 and the real sizes to 10 + 10 MiB + (10 MiB - 5) + 5 = 30 MiB,
    // both within the limit. The third file outgrows its report by 5 bytes and still passes:
    // growth is refused only once it crosses a limit.
    dialogs->picked = QList<DialogFile>{onDisk("exact.pdf", 10 * MiB), inMemory("b.jpg", 10 * MiB),
                                        onDisk("c.png", 10 * MiB - 5, 10 * MiB - 10), inMemory("d.webp", 5, 1)};
    const auto picked = runTask(pickBoundedFiles({"pdf", "jpg", "png", "webp"}, true));
    EXPECT_EQ(dialogs->askedExtensions, (QStringList{"pdf", "jpg", "png", "webp"}));
    EXPECT_TRUE(dialogs->askedMultiple);
    // Fatal, because the lines below dereference the optional and index four elements.
    ASSERT_TRUE(picked);
    ASSERT_EQ(picked->size(), 4);
    EXPECT_EQ((*picked)[0].name, QStringLiteral("exact.pdf"));
    EXPECT_EQ((*picked)[0].size, 10 * MiB);
    EXPECT_EQ((*picked)[0].bytes, QByteArray(10 * MiB, 'a'));
    EXPECT_EQ((*picked)[1].name, QStringLiteral("b.jpg"));
    EXPECT_EQ((*picked)[2].size, 10 * MiB - 5);  // what was read, not what was reported
    EXPECT_EQ((*picked)[3].size, 5);
    qint64 total = 0;
    for (const PickedFile& f : *picked) total += f.size;
    EXPECT_EQ(total, 30 * MiB);
}

TEST_F(FileSelectionTest, CancellingGivesNoneAndAnUnreadableFileFailsAsItIs) {
    dialogs->picked = std::nullopt;
    EXPECT_EQ(runTask(pickBoundedFiles({"pdf"})), std::nullopt);
    EXPECT_FALSE(dialogs->askedMultiple);

    // The reported 10 bytes pass the size checks, so the missing path is first met when reading.
    // The caller gets the file error and not a selection message.
    dialogs->picked = QList<DialogFile>{unread("gone.pdf", 10)};
    EXPECT_THROW(runTask(pickBoundedFiles({"pdf"})), FileSystemError);
}

TEST(SuggestedSaveName, KeepsOnlyASafeLastPart) {
    // The part after the last slash or backslash is kept, forbidden and control characters become
    // "_", and trailing dots and spaces go. If nothing is left, "documento" is used. A Windows
    // device name is matched without regard to case on the part before the first dot, ignoring
    // spaces before it: "NUL .tar.gz" gives "documento.tar.gz", while "com10.pdf" is no device and
    // stays.
    const std::vector<std::pair<QString, QString>> cases{
        {"factura.pdf", "factura.pdf"},
        {R"(C:\Users\ana\Documentos\albarán 7.pdf)", "albarán 7.pdf"},
        {"C:factura.pdf", "C_factura.pdf"},
        {"carpeta/sub\\ruta/informe.pdf", "informe.pdf"},
        {"../../etc/passwd", "passwd"},
        {R"(a<b>c:d"e|f?g*h.pdf)", "a_b_c_d_e_f_g_h.pdf"},
        {QStringLiteral("línea\nnueva\t\x01.pdf"), "línea_nueva__.pdf"},
        {QString(QChar(0)) + "x.pdf", "_x.pdf"},
        {"  informe.pdf", "  informe.pdf"},  // leading spaces are kept
        {"informe.pdf. . ", "informe.pdf"},
        {"informe...", "informe"},
        {"", "documento"},
        {"   ", "documento"},
        {"carpeta/", "documento"},
        {"carpeta\\", "documento"},
        {".", "documento"},
        {"..", "documento"},
        {"a/..", "documento"},
        {". .", "documento"},
        {"CON", "documento"},
        {"con", "documento"},
        {"nul.txt", "documento.txt"},
        {"NUL .tar.gz", "documento.tar.gz"},
        {"com1", "documento"},
        {"LPT9.pdf", "documento.pdf"},
        {QStringLiteral("COM\u00B9.pdf"), "documento.pdf"},
        {"aux.", "documento"},
        {"CONIN$", "documento"},
        {"console.pdf", "console.pdf"},
        {"com10.pdf", "com10.pdf"},
        {"lpt.pdf", "lpt.pdf"},
        {"..pdf", "..pdf"},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(suggestedSaveName(name), expected) << name.toStdString();
    }
}

// Names from peers: invisible characters, endless names and extensions that
// lie about the bytes.
TEST(SuggestedSaveName, HostileNamesKeepNoInvisibleCharactersAndTakeTheExtensionOfTheirBytes) {
    const QByteArray pdf("%PDF-1.7\n");
    // The length is given because the data contains zero bytes; the constructor without it would
    // stop at the first one.
    const QByteArray jpeg("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10);
    const QByteArray png("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);
    const QByteArray webp("RIFF\x10\0\0\0WEBPVP8 ", 16);
    const QByteArray unknown("MZ\x90\0 an executable", sizeof("MZ\x90\0 an executable") - 1);
    const QString thousand = QString(996, u'a') + QStringLiteral(".pdf");
    struct Case {
        QString name;
        QByteArray bytes;
        QString expected;
    };
    // Format characters and lone surrogates are dropped, while controls and line separators become
    // "_". The extension then follows the bytes: "x.pdf.exe" loses ".exe" and keeps ".pdf" if the
    // bytes are a PDF, but loses both if they are unknown. A matching extension keeps its
    // spelling, as in ".PDF" and ".jpeg", and the ".2" of "informe v1.2" is not taken for one.
    const std::vector<Case> cases{
        {QStringLiteral("factura\u202Efdp.exe"), pdf, "facturafdp.pdf"},
        {QStringLiteral("foto\u202Egnp.exe"), unknown, "fotognp"},
        {QStringLiteral("a\u200Bb\u2066c\uFEFF.pdf"), pdf, "abc.pdf"},
        {QStringLiteral("a\u0085b\u009Bc\u007F.pdf"), pdf, "a_b_c_.pdf"},
        {QStringLiteral("uno\u2028dos.pdf"), pdf, "uno_dos.pdf"},
        {QString(QChar(0xD800)) + QStringLiteral("x.pdf"), pdf, "x.pdf"},
        {"x.pdf.exe", pdf, "x.pdf"},
        {"x.pdf.exe", unknown, "x"},
        {"x.exe", pdf, "x.pdf"},
        {"informe v1.2", pdf, "informe v1.2.pdf"},
        {"F-17.PDF", pdf, "F-17.PDF"},
        {"foto.jpeg", jpeg, "foto.jpeg"},
        {"foto.png", jpeg, "foto.jpg"},
        {"seguro-vehiculo-borroso.jpg", pdf, "seguro-vehiculo-borroso.pdf"},
        {"mapa", png, "mapa.png"},
        {"carga.webp", webp, "carga.webp"},
        {"nul.exe", pdf, "documento.pdf"},
        {"", pdf, "documento.pdf"},
        {"   ", unknown, "documento"},
        {thousand, pdf, QString(116, u'a') + QStringLiteral(".pdf")},
        {QString(300, u'b') + QStringLiteral(".exe"), unknown, QString(120, u'b')},
        // A long name is cut between characters, never inside one.
        {QString(114, u'c') + QStringLiteral("\U0001F69A\U0001F69A.pdf"), pdf,
         QString(114, u'c') + QStringLiteral("\U0001F69A.pdf")},
        {QString(115, u'c') + QStringLiteral("\U0001F69A\U0001F69A.pdf"), pdf,
         QString(115, u'c') + QStringLiteral(".pdf")},
    };
    for (const Case& c : cases) {
        const QString saved = suggestedSaveName(c.name, c.bytes);
        EXPECT_EQ(saved, c.expected) << c.name.toStdString();
        // Counted in UTF-16 units, of which the truck takes two: 114 + 2 + 4 = 120 fits, but after
        // 115 letters only one unit is left, so the whole character is dropped and 119 remain.
        EXPECT_LE(saved.size(), kMaxSaveNameLength);
    }
    // Without bytes the name is cleaned and cut the same way.
    EXPECT_EQ(suggestedSaveName(thousand), QString(116, u'a') + QStringLiteral(".pdf"));
    EXPECT_EQ(suggestedSaveName(QStringLiteral("factura\u202Efdp.exe")), "facturafdp.exe");
}

TEST_F(FileSelectionTest, HostileBytesChooseTheTypeTheSaveDialogOffers) {
    dialogs->savePath = dir.filePath("guardado");
    // No extensions are passed, so the dialog's filter has to come from the bytes. The name loses
    // its invisible character and becomes "x.pdfexe.jpg", and then ".jpg" gives way to ".pdf".
    runTask(saveDownload("%PDF-1.7", "Guardar archivo", QStringLiteral("x.pdf\u202Eexe.jpg")));
    EXPECT_EQ(dialogs->proposedName, QStringLiteral("x.pdfexe.pdf"));
    EXPECT_EQ(dialogs->saveExtensions, std::optional<QStringList>(QStringList{"pdf"}));
    EXPECT_EQ(dialogs->saveType, SaveFileType::Custom);
}

TEST_F(FileSelectionTest, SaveDownloadProposesTheCleanedNameAndWritesWhereTheUserChose) {
    const QString target = dir.filePath("guardado.pdf");
    {
        // The inner block closes the old file before it is replaced. Its text is longer than the 8
        // new bytes, so a write that did not truncate would leave a tail.
        QFile old(target);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an older, longer file that is replaced");
    }
    dialogs->savePath = target;
    const auto chosen = runTask(saveDownload("%PDF-1.7", "Descargar factura", R"(..\docs\fact:ura.pdf)",
                                             QStringList{"pdf"}, SaveFileType::Custom));
    EXPECT_EQ(chosen, std::optional<QString>(target));
    EXPECT_EQ(dialogs->savedTitle, QStringLiteral("Descargar factura"));
    EXPECT_EQ(dialogs->proposedName, QStringLiteral("fact_ura.pdf"));
    EXPECT_EQ(dialogs->saveExtensions, std::optional<QStringList>(QStringList{"pdf"}));
    EXPECT_EQ(dialogs->saveType, SaveFileType::Custom);
    QFile written(target);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArrayLiteral("%PDF-1.7"));
    // One entry only: the save leaves no temporary file next to the target.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"guardado.pdf"});

    // Defaults: any file type, no extensions.
    dialogs->savePath = dir.filePath("otro.bin");
    // The byte "x" matches no known type and the name is blank, so both the name and the filter
    // fall back.
    runTask(saveDownload("x", "Guardar archivo", "  "));
    EXPECT_EQ(dialogs->proposedName, QStringLiteral("documento"));
    EXPECT_EQ(dialogs->saveExtensions, std::nullopt);
    EXPECT_EQ(dialogs->saveType, SaveFileType::Any);
}

TEST_F(FileSelectionTest, ACancelledSaveWritesNothingAndAFailedWritePassesOn) {
    dialogs->savePath = std::nullopt;
    EXPECT_EQ(runTask(saveDownload("x", "Descargar PDF", "horario-7.pdf")), std::nullopt);
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());

    // The parent folder does not exist, so the write cannot succeed and the caller must see the
    // error.
    dialogs->savePath = dir.filePath("no-such-folder/file.pdf");
    EXPECT_THROW(runTask(saveDownload("x", "Descargar PDF", "horario-7.pdf")), FileSystemError);
}

}  // namespace
