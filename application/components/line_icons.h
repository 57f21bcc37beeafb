#pragma once
// Small line icons drawn in code, so that they stay sharp at every scale.
#include <QColor>
#include <QIcon>
#include <QRectF>
#include <functional>

#include "application/components/ui_theme.h"

class QPainter;

namespace korvelan {

// The one painter of line icons: `draw` paints on a 24 × 24 grid, scaled
// into `area` of `painter`, with a round pen of `colour` `penWidth` wide and
// no brush. Every line icon of the client is drawn through it.
void paintLineIcon(QPainter& painter, const QRectF& area, const std::function<void(QPainter&)>& draw,
                   const QColor& colour, qreal penWidth = 2);
// An icon drawn by paintLineIcon with a 2-pixel pen, at the sizes the client
// shows icons in.
QIcon lineIcon(const std::function<void(QPainter&)>& draw, const QColor& colour);

// An arrow into a door: signing in.
QIcon signInIcon(const QColor& colour = theme::kSurface);
// A building: a company.
QIcon businessIcon(const QColor& colour = theme::kSurface);
// An open book: the user guide.
QIcon bookIcon(const QColor& colour = theme::kPrimary);
// An eye, crossed out or not: a secret's visibility.
QIcon eyeIcon(bool crossed);
// The same eye, for lineIcon and paintLineIcon: the fleet panel's layer toggles.
void drawEye(QPainter& p, bool crossed);
// A lorry seen from the side: trips, the dock and the fleet header.
QIcon truckIcon(const QColor& colour = theme::kPrimary);
// The same lorry, for paintLineIcon: the badge of a truck on the map.
void drawTruck(QPainter& p);
// A circular arrow: reload.
QIcon refreshIcon(const QColor& colour = theme::kPrimary);
// Two sheets: copy to the clipboard.
QIcon copyIcon(const QColor& colour = theme::kInkMuted);
// A bin: remove or delete.
QIcon deleteIcon(const QColor& colour = theme::kError);
// A magnifying glass: a search field.
QIcon magnifierIcon(const QColor& colour = theme::kInkMuted);
// A chevron pointing right: a row that opens.
QIcon openChevronIcon(const QColor& colour = theme::kInkFaint);
// A ticked circle: the chosen row.
QIcon checkCircleIcon(const QColor& colour = theme::kPrimary);
// An arrow down onto a tray: download a file.
QIcon fileDownloadIcon(const QColor& colour = theme::kPrimary);
// An arrow into a circle over a line: keep for use without the service.
QIcon offlineIcon(const QColor& colour = theme::kPrimary);
// A chevron to the previous (left) or next page.
QIcon pageTurnIcon(bool previous, const QColor& colour = theme::kInk);
// A picture: a photo attachment; crossed when its file is gone.
QIcon photoIcon(const QColor& colour = theme::kPrimary);
QIcon brokenImageIcon(const QColor& colour = theme::kInkMuted);
// A sheet with a folded corner and "PDF" lines: a PDF attachment.
QIcon pdfFileIcon(const QColor& colour = theme::kError);
// Four corner arrows: open in full.
QIcon openFullIcon(const QColor& colour = theme::kPrimary);
// A speech bubble: chat.
QIcon chatBubbleIcon(const QColor& colour = theme::kPrimary);
// Three heads: a group, the team.
QIcon groupIcon(const QColor& colour = theme::kPrimary);
// A bell: notices.
QIcon bellIcon(const QColor& colour = theme::kPrimary);
// A head and shoulders: a person, the own profile.
QIcon personIcon(const QColor& colour = theme::kPrimary);
// A handset: a call.
QIcon phoneIcon(const QColor& colour = theme::kPrimary);
// A sheet with a folded corner and two lines: a document.
QIcon documentIcon(const QColor& colour = theme::kPrimary);
// A map pin: a place or an address.
QIcon locationPinIcon(const QColor& colour = theme::kPrimary);
// A pencil: edit.
QIcon pencilIcon(const QColor& colour = theme::kPrimary);
// A cross: clear a field or drop what was picked.
QIcon closeIcon(const QColor& colour = theme::kInkMuted);
// A clock face: a time to choose.
QIcon clockIcon(const QColor& colour = theme::kPrimary);
// A sheet with an arrow leaving it to the right: a record moved elsewhere.
QIcon fileMoveIcon(const QColor& colour = theme::kPrimary);
// A globe: the language.
QIcon globeIcon(const QColor& colour);
// An arrow pointing left: back.
QIcon backArrowIcon(const QColor& colour);
// Three dots one above the other: more options.
QIcon moreVerticalIcon(const QColor& colour);
// A camera: a photo to take or change.
QIcon cameraIcon(const QColor& colour);
// A tick: the chosen entry.
QIcon tickIcon(const QColor& colour);
// A triangle with an exclamation mark: a warning.
QIcon warningIcon(const QColor& colour);
// An umbrella: holidays.
QIcon umbrellaIcon(const QColor& colour);
// A paper clip: attach a file.
QIcon paperclipIcon(const QColor& colour);
// An at sign: mention someone.
QIcon atSignIcon(const QColor& colour);
// A paper plane: send.
QIcon sendIcon(const QColor& colour);
// A winding way between two points: a shift's record of its route.
QIcon windingRouteIcon(const QColor& colour);
// A warehouse: a place with zones, a stop's facility.
QIcon warehouseIcon(const QColor& colour);
// An envelope: an e-mail address.
QIcon envelopeIcon(const QColor& colour);
// A key: a recovery key.
QIcon keyIcon(const QColor& colour);

}  // namespace korvelan
