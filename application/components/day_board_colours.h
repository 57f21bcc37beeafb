#pragma once
// The theme's colours of the driver's day board: the status chips, the dark
// header and its extras button, and the unsynchronised-GPS note.
#include <QColor>

namespace korvelan::theme::dayboard {

const QColor& paused();
const QColor& scheduled();
const QColor& inProgress();
const QColor& closed();
const QColor& cancelled();
const QColor& otherStatus();
const QColor& header();
const QColor& headerButton();
const QColor& headerCaption();
const QColor& extrasOffered();
const QColor& gpsUnsynced();

}  // namespace korvelan::theme::dayboard
