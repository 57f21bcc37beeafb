#pragma once
// MessageListView: a scrolling list of rows of different heights of which
// only those in view (and a little around) exist as widgets. Rows a reader
// has not reached count with an estimated height until they are built once;
// their measured heights are kept by the row's key, so that rows put in
// front or behind move nothing that is shown. A conversation opens at its
// end, so unlike LazySectionList the list builds from wherever it stands.
#include <QAbstractScrollArea>
#include <QHash>
#include <QString>
#include <functional>
#include <vector>

namespace korvelan {

class MessageListView : public QAbstractScrollArea {
    Q_OBJECT
public:
    // Builds row `index` for the list (its viewport becomes the parent).
    using RowBuilder = std::function<QWidget*(int index)>;
    using RowKey = std::function<QString(int index)>;

    static constexpr int kEstimatedHeight = 76;
    // How far beyond the visible part rows are built ahead of time.
    static constexpr int kBuildAhead = 200;
    static constexpr int kPadding = 12;

    explicit MessageListView(QWidget* parent = nullptr);

    // New content: every built row is made again from the new builder at
    // the same scroll position.
    void setContent(int rowCount, RowKey key, RowBuilder builder);
    int rowCount() const { return _count; }

    int offset() const;
    // The end of the scrollable extent: the largest offset.
    int extentEnd() const;
    void jumpTo(int offset);
    // Cleared by the list's user (a follow), set by any scrolling the user
    // does with wheel, keys or scroll bar.
    bool userScrolled() const { return _userScrolled; }
    void clearUserScrolled() { _userScrolled = false; }

    // The built widget of row `index`, or nullptr while it is not built.
    QWidget* builtRow(int index) const;
    // The indexes of the built rows, in list order.
    std::vector<int> builtRows() const;
    // Builds and places the rows now in view.
    void layoutRows();

protected:
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    int heightOf(int index) const;
    void recount();
    void updateRange();
    int measure(QWidget* row, int width) const;

    int _count = 0;
    RowKey _key;
    RowBuilder _builder;
    std::vector<int> _tops;  // _tops[i]: top of row i; _tops[_count]: the total height
    QHash<QString, int> _measured;
    std::vector<int> _heights;  // by row: the measured height, or the estimate
    QHash<int, QWidget*> _built;
    int _measuredWidth = -1;
    bool _laying = false;
    bool _userScrolled = false;
};

}  // namespace korvelan
