#pragma once
// LazySectionList: a scrolling list of fixed rows before and after a run of
// items that are built only as they come into view (and a little ahead, so
// that scrolling finds them ready). Items are built in order; once built an
// item stays until the list is given new content.
#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <functional>

class QVBoxLayout;

namespace korvelan {

class LazySectionList : public QScrollArea {
    Q_OBJECT
public:
    // Builds item `index` for the list (`context`); may return nullptr for
    // an empty row. The list takes ownership.
    using ItemBuilder = std::function<QWidget*(QWidget* context, int index)>;

    static constexpr int kPadding = 16;
    // How far below the visible part items are built ahead of time.
    static constexpr int kBuildAhead = 250;

    LazySectionList(const QList<QWidget*>& leading, int itemCount, ItemBuilder itemBuilder,
                    const QList<QWidget*>& trailing, QWidget* parent = nullptr);

    // New content, as from a rebuild of the page: the items built so far
    // are built again from the new builder (so the scroll position holds),
    // and rows no longer given are deleted.
    void setContent(const QList<QWidget*>& leading, int itemCount, ItemBuilder itemBuilder,
                    const QList<QWidget*>& trailing);

    int rowCount() const { return static_cast<int>(_leading.size()) + _itemCount + static_cast<int>(_trailing.size()); }
    int itemCount() const { return _itemCount; }
    int builtItemCount() const { return static_cast<int>(_items.size()); }
    // The widget of item `index`, or nullptr while it is not built.
    QWidget* itemWidget(int index) const;
    // The widget of row `row` in order (leading, items, trailing), or
    // nullptr while that row is not built.
    QWidget* rowWidget(int row) const;

    // Builds the items that are now in view (or about to be).
    void ensureVisibleItemsBuilt();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildItem();
    void placeTrailing();
    int rowHeight(QWidget* row, int width) const;
    int builtExtent(int width) const;
    void dropRow(QWidget* row);

    QWidget* _content;
    QVBoxLayout* _rows;
    QList<QPointer<QWidget>> _leading;
    QList<QPointer<QWidget>> _items;  // built items, in order; a null entry is an empty row
    QList<QPointer<QWidget>> _trailing;
    int _itemCount = 0;
    ItemBuilder _builder;
    bool _building = false;
};

}  // namespace korvelan
