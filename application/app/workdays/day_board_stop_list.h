#pragma once
// The stops of a day-board card drawn by one widget: each stop is a dot, its
// time in a fixed column, its title and address; a bar joins one stop to the
// next and a stop's dock stands under it. A board rebuilds dozens of cards at
// once, and a widget tree per stop row made that rebuild far slower than a
// frame. The stops' titles still behave as buttons: Tab and Shift+Tab move
// through them, Enter or Space (or a click on the title) opens the trip, and
// the focused stop is what assistive technology reads.
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <utility>
#include <vector>

namespace korvelan::dayboard {

class DayBoardStopList : public QWidget {
    Q_OBJECT
public:
    struct Row {
        enum class Kind { Stop, Connector, Dock, Note };
        Kind kind = Kind::Stop;
        QString time;
        QString title;      // the stop's title; the dock's or note's text
        QString address;    // under the title; may be empty
        QString key;        // the stop's key
        bool done = false;  // a stop reached; a connector's stop finished
    };

    static constexpr int kSpacing = 8;
    static constexpr int kMarkerSize = 11;
    static constexpr int kTimeWidth = 48;
    static constexpr int kGap = 10;
    static constexpr int kConnectorHeight = 24;
    static constexpr int kDockIndent = 21;
    static constexpr int kDockIcon = 16;

    explicit DayBoardStopList(std::function<void()> onTap, QWidget* parent = nullptr);

    void addStop(const QString& time, const QString& title, const QString& address, const QString& key, bool reached);
    void addConnector(const QString& key, bool finished);
    void addDock(const QString& shown);
    void addNote(const QString& shown, const QString& name);

    const std::vector<Row>& rows() const { return _rows; }
    // The keys of the stop rows, in order.
    QStringList stopKeys() const;
    // Every text the list shows, in order.
    QStringList texts() const;
    // The stop row with the keyboard focus (-1: none).
    int focusedStop() const { return _focused; }
    // Opens the trip as a click on the stop row `index` would.
    void activate(int index);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void changeEvent(QEvent* event) override;

private:
    struct Placed {
        int top = 0;
        int height = 0;
        int titleHeight = 0;
        int addressHeight = 0;
        int timeHeight = 0;
    };
    // Lays the rows out for `width`; kept until the width or rows change.
    const std::vector<Placed>& placed(int width) const;
    QRect textArea(int index) const;
    int stopAt(const QPoint& point) const;
    std::vector<int> stopIndexes() const;
    void setFocused(int index);

    std::function<void()> _onTap;
    std::vector<Row> _rows;
    int _focused = -1;
    // The rows placed for the last few widths asked: a layout asks for the
    // same few widths in turn, and each placing lays out every text.
    mutable std::vector<std::pair<int, std::vector<Placed>>> _placedByWidth;
};

}  // namespace korvelan::dayboard
