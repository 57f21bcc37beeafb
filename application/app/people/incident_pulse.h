#pragma once
// The incidents icon of a trip card, pulsing while incidents are unseen.
class QWidget;

namespace korvelan {

QWidget* incidentPulseIcon(int size, bool unseen, QWidget* parent = nullptr);

}  // namespace korvelan
