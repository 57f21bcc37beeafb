#pragma once
// Small line icons drawn in code, so that they stay sharp at every scale.
#include <QColor>
#include <QIcon>
#include <functional>

#include "application/app/components/ui_theme.h"

class QPainter;

namespace korvelan {

// An icon drawn by `draw` on a 24 × 24 grid with a round 2-pixel pen of
// `colour`, at the sizes the client shows icons in.
QIcon lineIcon(const std::function<void(QPainter&)>& draw, const QColor& colour);

// An arrow into a door: signing in.
QIcon signInIcon(const QColor& colour = theme::kSurface);
// A building: a company.
QIcon businessIcon(const QColor& colour = theme::kSurface);
// An open book: the user guide.
QIcon bookIcon(const QColor& colour = theme::kPrimary);
// An eye, crossed out or not: a secret's visibility.
QIcon eyeIcon(bool crossed);
// A lorry seen from the side: trips, the dock and the fleet header.
QIcon truckIcon(const QColor& colour = theme::kPrimary);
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

}  // namespace korvelan
