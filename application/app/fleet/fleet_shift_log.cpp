/*
 * Builds a modal sheet about one truck's shift: the plate, the number of recorded points, and a
 * row for each stop with its length and its start and end. Everything is read from the two JSON
 * records while the constructor runs, so an open sheet does not follow later changes. The wording
 * of the times is left to a function of the caller. The rows lie in a scroll area below a fixed
 * handle, which therefore stays in view.
 */
#include "application/app/fleet/fleet_shift_log.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/records/fleet_vehicle.h"
#include "platform/ui/wrap_anywhere_label.h"

namespace korvelan::fleet {

namespace {

// The sheet's handle at its top edge.
class Handle : public QWidget {
public:
    // The bar painted below takes 4 to 9 of these 14 pixels.
    explicit Handle(QWidget* parent) : QWidget(parent) { setFixedHeight(14); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme::kInputBorder);
        // Centred at any width: in a sheet 400 wide the bar runs from 180 to 220. The radius is
        // half its height, which rounds the ends fully.
        painter.drawRoundedRect(QRectF((width() - 40) / 2.0, 4, 40, 5), 2.5, 2.5);
    }
};

// Names, plates and places come from outside and may be one word of any
// length.
QLabel* line(const QString& text, QWidget* parent, int size = 14, bool bold = false) {
    auto* label = new WrapAnywhereLabel(text, parent);
    label->setFont(theme::font(size, bold ? QFont::Bold : QFont::Normal));
    return label;
}

}  // namespace

FleetShiftLogSheet::FleetShiftLogSheet(const Json& target, const Json& shift,
                                       std::function<QString(const Json&)> signalTime, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("fleet-shift-log"));
    setModal(true);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new Handle(this));
    auto* scroll = new QScrollArea(this);
    // The content takes the width of the viewport, so long texts can wrap to it.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(8);

    // A shift that is no object, a missing key and a value that is no array all give an empty
    // list, so the counts below read 0.
    const auto listOf = [&shift](const char* key) {
        if (!shift.is_object()) return Json::array();
        const auto found = shift.find(key);
        return found != shift.end() && found->is_array() ? *found : Json::array();
    };
    const std::size_t pointCount = listOf("points").size();
    const Json stopList = listOf("black_stops");

    const QString plate = QString::fromStdString(records::fleet::plate(target));
    column->addWidget(line(korvelan::tr("Registro · Camión {0}", {plate}), content, 20, true));
    column->addWidget(line(korvelan::tr("Puntos GPS registrados: {0}", {QString::number(pointCount)}), content));
    column->addWidget(
        line(korvelan::tr("Paradas en trayecto >5 min: {0}", {QString::number(stopList.size())}), content));
    for (const Json& stop : stopList) {
        // An entry that is no object gets no row, though the count above includes it.
        if (!stop.is_object()) continue;
        auto* row = new QWidget(content);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 4, 0, 4);
        auto* dot = new QLabel(QStringLiteral("●"), row);
        dot->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kInk.name()));
        rowLayout->addWidget(dot, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout();
        // A string is taken as it stands, since dump would put quotes around it; a number goes
        // through dump, so 12 reads "12". Missing or null leaves the place empty.
        const auto minutes = stop.find("minutes");
        const QString minutesText = minutes != stop.end() && !minutes->is_null()
                                        ? (minutes->is_string() ? QString::fromStdString(minutes->get<std::string>())
                                                                : QString::fromStdString(minutes->dump()))
                                        : QString();
        texts->addWidget(line(korvelan::tr("{0} min parado", {minutesText}), row, 14, true));
        // The key is checked first because operator[] on a const object needs it to exist. A
        // missing time reaches signalTime as a null value, which that function has to accept.
        const Json from = stop.contains("from") ? stop["from"] : Json();
        const Json to = stop.contains("to") ? stop["to"] : Json();
        auto* span = line(korvelan::tr("Desde {0} hasta {1}", {signalTime(from), signalTime(to)}), row, 13);
        span->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kInkMuted.name()));
        texts->addWidget(span);
        rowLayout->addLayout(texts, 1);
        column->addWidget(row);
    }
    if (stopList.empty())
        column->addWidget(line(korvelan::tr("No hay paradas en trayecto verificadas de más de 5 minutos."), content));
    // Keeps the rows together at the top when they do not fill the sheet.
    column->addStretch(1);
    // Handed over only once its layout is in place, as QScrollArea requires; the scroll area then
    // owns it.
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);
}

}  // namespace korvelan::fleet
