#pragma once
// Picking the delivery notes (photos or PDFs) that a contractor attaches when
// closing an open trip; the closing itself uploads them.
#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>

#include "application/files/file_selection.h"

class QWidget;

namespace korvelan {

// One chosen delivery note.
struct TripAlbaran {
    QString name;
    QString contentType;  // "application/pdf", "image/png" or "image/jpeg"
    QByteArray bytes;
};

// "application/pdf" when the name after its last dot is "pdf" (any case),
// "image/png" for "png", else "image/jpeg".
QString albaranContentType(const QString& name);

// The picked files as delivery notes; a file without content fails the whole
// selection with "No se pudo leer el documento." (KorvelanApiException).
QList<TripAlbaran> albaransFromPicked(const PickedResult& picked);

// A sheet over `page` offering "Adjuntar foto o PDF" (the desktop has no
// camera choice), then the file dialog for several pdf, jpg, jpeg and png
// files. Empty when the sheet is dismissed or the dialog cancelled. Fails with
// the file selection's own refusals, or "No se pudo leer el documento." for a
// file that cannot be read.
QCoro::Task<QList<TripAlbaran>> selectTripAlbarans(QWidget* page);

}  // namespace korvelan
