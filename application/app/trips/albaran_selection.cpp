/*
 * Asks through a sheet at the bottom of the page where a document should come from, lets the user
 * pick files and turns them into TripAlbaran values. selectTripAlbarans runs the sequence as a
 * coroutine: it opens the sheet, waits for it to finish, reads the shared choice, then awaits the
 * picker and converts its result. Backing out of the sheet or the picker gives an empty list,
 * while a file that cannot be read raises KorvelanApiException.
 */
#include "application/app/trips/albaran_selection.h"

#include <QDialog>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "application/api/korvelan_api_exception.h"
#include "application/components/page_waits.h"
#include "application/components/ui_theme.h"
#include "application/configuration/app_configuration.h"
#include "application/files/file_thread.h"
#include "application/i18n/tr.h"
#include "platform/ui/dialog_answer.h"

namespace korvelan {

namespace {

// Shared by both failures: a picker that throws and a picked file without bytes.
constexpr const char* kUnreadable = "No se pudo leer el documento.";

// The small bar at the top of a sheet.
class DragHandle : public QWidget {
public:
    DragHandle() { setFixedHeight(14); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme::kInputBorder);
        painter.drawRoundedRect(QRectF((width() - 40) / 2.0, 4, 40, 5), 2.5, 2.5);
    }
};

// None is the starting value and remains when the sheet closes without a button being pressed.
enum class Choice { None, Files, Camera };

// The choice is kept apart from the sheet: it outlives it.
QDialog* makeSheet(QWidget* page, std::shared_ptr<Choice> choice) {
    auto* sheet = new QDialog(page);
    sheet->setObjectName(QStringLiteral("albaran-sheet"));
    // The sheet deletes itself on closing, so nobody may hold a plain pointer to it beyond that;
    // the caller uses a QPointer.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setFont(theme::font(15));
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(16, 6, 16, 16);
    layout->addWidget(new DragHandle);
    const auto addChoice = [&](const char* source, const char* name, Choice value) {
        // A single & in a button's text marks a shortcut key and would vanish, so it is doubled to
        // show as itself.
        auto* button = new QPushButton(tr(source).replace(u'&', QStringLiteral("&&")));
        button->setObjectName(QString::fromUtf8(name));
        button->setFlat(true);
        // Captures by value, because the click comes after makeSheet and its locals are gone.
        QObject::connect(button, &QPushButton::clicked, sheet, [sheet, choice, value] {
            *choice = value;
            // Comes after the choice is stored, since accepting finishes the dialog the coroutine
            // is waiting for.
            sheet->accept();
        });
        layout->addWidget(button);
    };
    addChoice("Adjuntar foto o PDF", "albaran-files", Choice::Files);
    // The camera is a phone's; the desktop offers files only.
    if (PlatformCapabilities::isMobile()) addChoice("Hacer foto", "albaran-camera", Choice::Camera);
    if (page) {
        sheet->setMinimumWidth(std::min(page->width(), 480));
        const QPoint bottom = page->mapToGlobal(QPoint(page->width() / 2, page->height()));
        // The size must be settled before the move, which subtracts it. With the page's bottom
        // centre at (700, 900), a sheet of 480 by 150 goes to (460, 750).
        sheet->adjustSize();
        sheet->move(bottom.x() - sheet->width() / 2, bottom.y() - sheet->height());
    }
    return sheet;
}

}  // namespace

// Goes by the text after the last dot, in any letter case: "scan.PDF" gives application/pdf.
// Everything else, including a name without a dot, counts as JPEG, which covers both jpg and jpeg.
QString albaranContentType(const QString& name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString extension = dot < 0 ? QString() : name.mid(dot + 1).toLower();
    if (extension == QLatin1String("pdf")) return QStringLiteral("application/pdf");
    if (extension == QLatin1String("png")) return QStringLiteral("image/png");
    return QStringLiteral("image/jpeg");
}

QList<TripAlbaran> albaransFromPicked(const PickedResult& picked) {
    QList<TripAlbaran> notes;
    for (const PickedFile& file : picked) {
        // One empty file fails the whole selection; no partial list is returned.
        if (file.bytes.isEmpty()) throw KorvelanApiException(QString::fromUtf8(kUnreadable));
        notes.append({file.name, albaranContentType(file.name), file.bytes});
    }
    return notes;
}

QCoro::Task<QList<TripAlbaran>> selectTripAlbarans(QWidget* page) {
    auto choice = std::make_shared<Choice>(Choice::None);
    QPointer<QDialog> sheet = makeSheet(page, choice);
    sheet->open();
    // Resumes once the sheet is answered or gone (with its page).
    QCoro::Task<int> closing = dialogFinished(sheet);
    co_await std::move(closing);
    // The page may be gone by now, so only the shared choice is read from here on and the page is
    // not touched again.
    if (*choice != Choice::Files) co_return QList<TripAlbaran>{};

    std::optional<PickedResult> picked;
    try {
        QCoro::Task<std::optional<PickedResult>> picking = pickBoundedFiles(
            {QStringLiteral("pdf"), QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png")}, true);
        picked = co_await std::move(picking);
    } catch (const FileSystemError&) {
        throw KorvelanApiException(QString::fromUtf8(kUnreadable));
    }
    // No value means the picker gave no selection, which is not an error.
    if (!picked) co_return QList<TripAlbaran>{};
    co_return albaransFromPicked(*picked);
}

}  // namespace korvelan
