/*
 * Draws a card's stops, connectors, docks and notes in one widget and makes the stops act as
 * buttons. The add methods append rows, placed() measures them for a width and keeps the result,
 * and sizing, painting and hit testing read from that same result, so what is drawn and what is
 * clicked agree. Mouse and keyboard both end in activate(), which runs the one callback of the
 * list. The keyboard position is an index into the rows and is kept when the focus leaves. Any
 * change to the rows has to drop the kept placements, or their indexes no longer match.
 */
#include "application/app/workdays/day_board_stop_list.h"

#include <QAccessible>
#include <QEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <climits>

#include "application/components/line_icons.h"
#include "application/components/ui_theme.h"
#include "platform/ui/wrap_anywhere_label.h"

namespace korvelan::dayboard {

namespace {

// The fonts of the rows, made once: a board draws hundreds of rows.
struct StopListFonts {
    QFont time = theme::font(15, QFont::Bold);
    QFont title = theme::font(15, QFont::DemiBold);
    QFont address = theme::font(13);
    QFont dock = theme::font(13, QFont::DemiBold);
    QFont note = theme::font(14, QFont::DemiBold);
};
const StopListFonts& stopListFonts() {
    // Made at first use instead of at program start, because fonts and pixmaps need the
    // application object to exist.
    static const StopListFonts shared;
    return shared;
}

const QPixmap& stopListDockPixmap() {
    static const QPixmap pixmap =
        businessIcon(theme::kInkMuted).pixmap(DayBoardStopList::kDockIcon, DayBoardStopList::kDockIcon);
    return pixmap;
}

// Left edge of titles and addresses: 11 + 10 + 48 + 10 = 79.
constexpr int kStopTextLeft =
    DayBoardStopList::kMarkerSize + DayBoardStopList::kGap + DayBoardStopList::kTimeWidth + DayBoardStopList::kGap;
// Left edge of a dock's text, past its icon: 21 + 16 + 6 = 43.
constexpr int kStopDockTextLeft = DayBoardStopList::kDockIndent + DayBoardStopList::kDockIcon + 6;
constexpr int kStopTitleGap = 1;

// How a row's text breaks: at words, and anywhere in a run longer than its
// line when the text has one longer than anyone writes, as outside-text
// labels break.
int stopListWrap(const QString& text) {
    // Measuring and painting must both use this choice; with different flags the text would take
    // another number of lines than its row has room for.
    return outsideTextWrap(text) == QTextOption::WrapAnywhere ? Qt::TextWrapAnywhere : Qt::TextWordWrap;
}

// An empty text takes no height at all instead of one blank line. The width is kept at 1 or more
// because a narrow widget would make it negative, and the huge height lets the text wrap to as
// many lines as it needs.
int stopListTextHeight(const QFont& font, int width, const QString& text) {
    if (text.isEmpty()) return 0;
    return QFontMetrics(font).boundingRect(QRect(0, 0, std::max(1, width), INT_MAX), stopListWrap(text), text).height();
}

}  // namespace

DayBoardStopList::DayBoardStopList(std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), _onTap(std::move(onTap)) {
    setObjectName(QStringLiteral("stop-list"));
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, move events come only while a button is held, and the cursor would not
    // change over a title.
    setMouseTracking(true);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The height depends on how the texts wrap, so a layout has to ask for it by width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Texts come from outside: each measure and paint lays out all of a text,
// so a row keeps what a label of outside text would show.
void DayBoardStopList::addStop(const QString& time, const QString& title, const QString& address, const QString& key,
                               bool reached) {
    _rows.push_back(
        {Row::Kind::Stop, time, WrapAnywhereLabel::capped(title), WrapAnywhereLabel::capped(address), key, reached});
    // Kept placements hold one entry per row, and paintEvent reads them by row index, so each add
    // method clears them.
    _placedByWidth.clear();
}

void DayBoardStopList::addConnector(const QString& key, bool finished) {
    _rows.push_back({Row::Kind::Connector, {}, {}, {}, key, finished});
    _placedByWidth.clear();
}

void DayBoardStopList::addDock(const QString& shown) {
    _rows.push_back({Row::Kind::Dock, {}, WrapAnywhereLabel::capped(shown), {}, {}, false});
    _placedByWidth.clear();
}

void DayBoardStopList::addNote(const QString& shown, const QString& name) {
    // The note's name is stored as its key; stopKeys still leaves it out because it takes stop
    // rows only.
    _rows.push_back({Row::Kind::Note, {}, WrapAnywhereLabel::capped(shown), {}, name, false});
    _placedByWidth.clear();
}

QStringList DayBoardStopList::stopKeys() const {
    QStringList keys;
    for (const Row& row : _rows) {
        if (row.kind == Row::Kind::Stop) keys << row.key;
    }
    return keys;
}

QStringList DayBoardStopList::texts() const {
    QStringList shown;
    for (const Row& row : _rows) {
        for (const QString* text : {&row.time, &row.title, &row.address}) {
            if (!text->isEmpty()) shown << *text;
        }
    }
    return shown;
}

// Gives positions among all rows, not among the stops: Stop, Connector, Stop, Dock gives 0 and 2.
// `_focused` and activate() use the same numbering.
std::vector<int> DayBoardStopList::stopIndexes() const {
    std::vector<int> indexes;
    for (int i = 0; i < static_cast<int>(_rows.size()); ++i) {
        if (_rows[static_cast<std::size_t>(i)].kind == Row::Kind::Stop) indexes.push_back(i);
    }
    return indexes;
}

// The reference stays good only until the next call with a width not kept, or until a row is
// added, since both change the vector it lives in.
const std::vector<DayBoardStopList::Placed>& DayBoardStopList::placed(int width) const {
    for (const auto& [placedWidth, rows] : _placedByWidth) {
        if (placedWidth == width) return rows;
    }
    // At most four widths are kept, and the one added first goes first.
    if (_placedByWidth.size() >= 4) _placedByWidth.erase(_placedByWidth.begin());
    std::vector<Placed>& placedRows = _placedByWidth.emplace_back(width, std::vector<Placed>()).second;
    const StopListFonts& f = stopListFonts();
    const int timeHeight = QFontMetrics(f.time).height();
    int top = 0;
    for (const Row& row : _rows) {
        Placed p;
        p.top = top;
        switch (row.kind) {
        case Row::Kind::Stop:
            p.titleHeight = stopListTextHeight(f.title, width - kStopTextLeft, row.title);
            p.addressHeight = stopListTextHeight(f.address, width - kStopTextLeft, row.address);
            p.timeHeight = timeHeight;
            // The row is as tall as the taller of its two columns. With a time of 20, a title of
            // 20 and an address of 17 that is max(20, 20 + 1 + 17) = 38; without an address the
            // gap of 1 is left out.
            p.height = std::max(timeHeight, p.titleHeight + (p.addressHeight ? kStopTitleGap + p.addressHeight : 0));
            break;
        case Row::Kind::Connector:
            p.height = kConnectorHeight;
            break;
        case Row::Kind::Dock:
            p.height = std::max(kDockIcon, stopListTextHeight(f.dock, width - kStopDockTextLeft, row.title));
            break;
        case Row::Kind::Note:
            p.height = stopListTextHeight(f.note, width, row.title);
            break;
        }
        // Heights of 38, 24 and 38 put the rows at 0, 46 and 78.
        top += p.height + kSpacing;
        placedRows.push_back(p);
    }
    return placedRows;
}

int DayBoardStopList::heightForWidth(int width) const {
    const std::vector<Placed>& rows = placed(width);
    if (rows.empty()) return 0;
    // Taken from the last row's own end, so the spacing added after it does not count: 78 + 38 =
    // 116 in that case.
    return rows.back().top + rows.back().height;
}

QSize DayBoardStopList::sizeHint() const {
    const int width = 320;
    return {width, heightForWidth(width)};
}

// 79 + 40 = 119 pixels, which leaves a narrow column for the titles beside the time.
QSize DayBoardStopList::minimumSizeHint() const { return {kStopTextLeft + 40, 0}; }

// The active part of a stop: everything right of the time column over the full row height, so a
// click on the address counts and one on the dot or the time does not.
QRect DayBoardStopList::textArea(int index) const {
    const Placed& p = placed(width())[static_cast<std::size_t>(index)];
    return {kStopTextLeft, p.top, std::max(0, width() - kStopTextLeft), p.height};
}

int DayBoardStopList::stopAt(const QPoint& point) const {
    for (int index : stopIndexes()) {
        if (textArea(index).contains(point)) return index;
    }
    return -1;
}

void DayBoardStopList::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const StopListFonts& f = stopListFonts();
    const std::vector<Placed>& rows = placed(width());
    const int textWidth = std::max(1, width() - kStopTextLeft);
    for (std::size_t i = 0; i < _rows.size(); ++i) {
        const Row& row = _rows[i];
        const Placed& p = rows[i];
        switch (row.kind) {
        case Row::Kind::Stop: {
            painter.setPen(Qt::NoPen);
            painter.setBrush(row.done ? theme::kStopReached : theme::kStopMarkerPending);
            // Centres the dot on the row: in a height of 38 it starts 13.5 below the top.
            const qreal markerTop = p.top + (p.height - kMarkerSize) / 2.0;
            painter.drawEllipse(QRectF(0, markerTop, kMarkerSize, kMarkerSize));
            painter.setBrush(Qt::NoBrush);
            painter.setPen(theme::kInk);
            painter.setFont(f.time);
            painter.drawText(QRect(kMarkerSize + kGap, p.top, kTimeWidth, p.timeHeight), Qt::AlignLeft | Qt::AlignTop,
                             row.time);
            painter.setFont(f.title);
            painter.drawText(QRect(kStopTextLeft, p.top, textWidth, p.titleHeight), stopListWrap(row.title), row.title);
            if (!row.address.isEmpty()) {
                painter.setPen(theme::kInkMuted);
                painter.setFont(f.address);
                painter.drawText(
                    QRect(kStopTextLeft, p.top + p.titleHeight + kStopTitleGap, textWidth, p.addressHeight),
                    stopListWrap(row.address), row.address);
            }
            // `_focused` outlives the focus, so both are tested, or the ring would stay after the
            // focus has left. textArea asks for the same width again, which is still kept, so
            // `rows` remains valid.
            if (hasFocus() && _focused == static_cast<int>(i)) {
                painter.setPen(QPen(theme::kPrimary, 2));
                painter.drawRoundedRect(QRectF(textArea(static_cast<int>(i))).adjusted(-4, -2, 0, 2), 6, 6);
            }
            break;
        }
        case Row::Kind::Connector:
            // The bar is 2 wide from 4.5, so its middle is at 5.5, the middle of the 11 wide dot.
            painter.fillRect(QRectF(4.5, p.top + 6, 2, kConnectorHeight - 6),
                             row.done ? theme::kStopReached : theme::kStopConnectorPending);
            break;
        case Row::Kind::Dock:
            painter.drawPixmap(kDockIndent, p.top + (p.height - kDockIcon) / 2, stopListDockPixmap());
            painter.setPen(theme::kInkMuted);
            painter.setFont(f.dock);
            painter.drawText(QRect(kStopDockTextLeft, p.top, std::max(1, width() - kStopDockTextLeft), p.height),
                             stopListWrap(row.title) | Qt::AlignVCenter, row.title);
            break;
        case Row::Kind::Note:
            painter.setPen(theme::kBlueGrey);
            painter.setFont(f.note);
            painter.drawText(QRect(0, p.top, width(), p.height), stopListWrap(row.title), row.title);
            break;
        }
    }
}

void DayBoardStopList::mouseMoveEvent(QMouseEvent* event) {
    setCursor(stopAt(event->position().toPoint()) >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QWidget::mouseMoveEvent(event);
}

void DayBoardStopList::mouseReleaseEvent(QMouseEvent* event) {
    const int index = event->button() == Qt::LeftButton ? stopAt(event->position().toPoint()) : -1;
    if (index < 0) {
        // The base class ignores the event, which lets it travel on to the card around the list.
        QWidget::mouseReleaseEvent(event);
        return;
    }
    activate(index);
}

// Callers outside can pass any index, so one out of range or on another kind of row does nothing.
void DayBoardStopList::activate(int index) {
    if (index < 0 || index >= static_cast<int>(_rows.size()) ||
        _rows[static_cast<std::size_t>(index)].kind != Row::Kind::Stop)
        return;
    // The callback gets no index: whichever stop is chosen, the same action runs.
    if (_onTap) _onTap();
}

void DayBoardStopList::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        // With no stop focused the key goes on to the base class, as any other key does.
        if (_focused >= 0) {
            activate(_focused);
            return;
        }
        break;
    default:
        break;
    }
    QWidget::keyPressEvent(event);
}

// `index` must be -1 or come from stopIndexes, as it is not checked against the rows.
void DayBoardStopList::setFocused(int index) {
    _focused = index;
    if (index >= 0) {
        const Row& row = _rows[static_cast<std::size_t>(index)];
        // Read as the button it stands for: its title and address.
        setAccessibleName(row.address.isEmpty() ? row.title : row.title + QStringLiteral(", ") + row.address);
        // The focus is announced only while the list really has it; otherwise a screen reader
        // would be drawn away from where the user is.
        if (hasFocus()) {
            QAccessibleEvent focused(this, QAccessible::Focus);
            QAccessible::updateAccessibility(&focused);
        }
    }
    update();
}

void DayBoardStopList::focusInEvent(QFocusEvent* event) {
    const std::vector<int> stops = stopIndexes();
    if (stops.empty()) {
        QWidget::focusInEvent(event);
        return;
    }
    // Shift+Tab enters at the last stop and Tab at the first. Any other way in, such as a click or
    // the window becoming active again, goes back to the stop that had it before, if there was
    // one.
    if (event->reason() == Qt::BacktabFocusReason) setFocused(stops.back());
    else if (_focused < 0 || event->reason() == Qt::TabFocusReason) setFocused(stops.front());
    else setFocused(_focused);
    QWidget::focusInEvent(event);
}

void DayBoardStopList::focusOutEvent(QFocusEvent* event) {
    update();
    QWidget::focusOutEvent(event);
}

// Returning true tells Qt the move is done. With stops at rows 0, 2 and 5 and the focus on 2, Tab
// goes to 5 and Shift+Tab to 0; Tab from 5 falls through to the base class and leaves the list.
bool DayBoardStopList::focusNextPrevChild(bool next) {
    // Tab walks the stops before it leaves the list.
    if (hasFocus()) {
        const std::vector<int> stops = stopIndexes();
        const auto at = std::find(stops.begin(), stops.end(), _focused);
        if (at != stops.end()) {
            if (next && at + 1 != stops.end()) {
                setFocused(*(at + 1));
                return true;
            }
            if (!next && at != stops.begin()) {
                setFocused(*(at - 1));
                return true;
            }
        }
    }
    return QWidget::focusNextPrevChild(next);
}

void DayBoardStopList::changeEvent(QEvent* event) {
    // The kept heights were measured under the old font or style, so the next layout has to
    // measure again.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) _placedByWidth.clear();
    QWidget::changeEvent(event);
}

}  // namespace korvelan::dayboard
