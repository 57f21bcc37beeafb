#include "platform/ui/scroll_anchor.h"
#include "platform/ui/row_identity.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <vector>

using namespace korvelan;

namespace {

// A scrolled list: a line above the rows that a change shows or hides, then
// rows of 100 px, each with a button.
struct List {
    QScrollArea area;
    QWidget* content = new QWidget;
    QVBoxLayout* column = new QVBoxLayout(content);
    QLabel* line = new QLabel(QStringLiteral("No se pudo registrar"));
    std::vector<QWidget*> rows;

    explicit List(int count, int height = 400) {
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        line->setFixedHeight(32);
        line->hide();
        column->addWidget(line);
        for (int i = 0; i < count; ++i) addRow(i);
        column->addStretch(1);
        area.setWidgetResizable(true);
        area.setFrameShape(QFrame::NoFrame);
        area.setWidget(content);
        area.setGeometry(100, 100, 300, height);
        area.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&area));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    QWidget* addRow(int i, int at = -1) {
        auto* row = new QWidget;
        row->setFixedHeight(100);
        auto* inside = new QVBoxLayout(row);
        auto* button = new QPushButton(QStringLiteral("Salida carga %1").arg(i));
        button->setObjectName(QStringLiteral("button"));
        inside->addWidget(button);
        if (at < 0) {
            column->addWidget(row);
            rows.push_back(row);
        } else {
            column->insertWidget(at, row);
        }
        return row;
    }
    QPushButton* button(int i) const { return rows[static_cast<std::size_t>(i)]->findChild<QPushButton*>(); }
    int scrolled() const { return area.verticalScrollBar()->value(); }
    void scrollTo(int value) { area.verticalScrollBar()->setValue(value); }
    ScrollAnchor* anchor() { return ScrollAnchor::of(&area); }
};

QPoint onScreen(QWidget* widget) { return widget->mapToGlobal(QPoint(0, 0)); }

void pointAt(QWidget* widget) { QCursor::setPos(widget->mapToGlobal(widget->rect().center())); }
void pointAway() { QCursor::setPos(QPoint(1000, 900)); }

}  // namespace

struct AnchorCase {
    const char* name;
    int scrolledTo;
    // What the reload does above the aimed button.
    enum class Change { ShowLine, RemoveRowAbove, AddRowAbove } change;
    int aimedRow;
};

class ScrollAnchorKeeps : public ::testing::TestWithParam<AnchorCase> {};

// The aimed button stands where the pointer is after a reload changes what
// lies above it, whether the list scrolls by as much or must be lent space.
TEST_P(ScrollAnchorKeeps, TheAimedButtonInPlace) {
    const AnchorCase& c = GetParam();
    List list(12);
    list.scrollTo(c.scrolledTo);
    QPushButton* aimed = list.button(c.aimedRow);
    pointAt(aimed);
    const QPoint before = onScreen(aimed);
    {
        ScrollAnchor::Keep keep(list.content);
        switch (c.change) {
        case AnchorCase::Change::ShowLine:
            list.line->show();
            break;
        case AnchorCase::Change::RemoveRowAbove:
            delete list.rows[0];
            break;
        case AnchorCase::Change::AddRowAbove:
            list.addRow(99, 1);
            break;
        }
    }
    EXPECT_EQ(onScreen(aimed), before) << c.name;
    EXPECT_EQ(QApplication::widgetAt(QCursor::pos()), aimed) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ScrollAnchorKeeps,
    ::testing::Values(AnchorCase{"line above, scrolled", 250, AnchorCase::Change::ShowLine, 4},
                      AnchorCase{"line above, at the top", 0, AnchorCase::Change::ShowLine, 2},
                      AnchorCase{"line above, at the end", 800, AnchorCase::Change::ShowLine, 10},
                      AnchorCase{"row removed, scrolled", 450, AnchorCase::Change::RemoveRowAbove, 6},
                      AnchorCase{"row removed, at the top", 0, AnchorCase::Change::RemoveRowAbove, 2},
                      AnchorCase{"row added, at the end", 800, AnchorCase::Change::AddRowAbove, 10}),
    [](const ::testing::TestParamInfo<AnchorCase>& info) { return std::to_string(info.index); });

// A list that fits its view cannot scroll: it is lent the height below, and
// pays it back when the line goes again; nothing moves either time.
TEST(ScrollAnchor, AListThatFitsIsLentTheHeightAndPaysItBack) {
    List list(2);
    QPushButton* aimed = list.button(1);
    pointAt(aimed);
    const QPoint before = onScreen(aimed);
    ASSERT_EQ(list.area.verticalScrollBar()->maximum(), 0);
    {
        ScrollAnchor::Keep keep(&list.area);
        list.line->show();
    }
    EXPECT_EQ(onScreen(aimed), before);
    EXPECT_TRUE(list.anchor()->lendsBelow());
    EXPECT_EQ(list.scrolled(), 32);
    {
        ScrollAnchor::Keep keep(&list.area);
        list.line->hide();
    }
    EXPECT_EQ(onScreen(aimed), before);
    EXPECT_FALSE(list.anchor()->lendsBelow());
    EXPECT_EQ(list.scrolled(), 0);
    EXPECT_EQ(list.area.verticalScrollBar()->maximum(), 0);
}

// Space lent above (a row above left while the list stood at its top) is
// taken back unseen once the view is below it, and at once when nothing is
// aimed at.
TEST(ScrollAnchor, SpaceLentAboveGoesBack) {
    List list(12);
    QPushButton* aimed = list.button(2);
    pointAt(aimed);
    {
        ScrollAnchor::Keep keep(&list.area);
        delete list.rows[0];
    }
    EXPECT_EQ(list.anchor()->lentAbove(), 100);
    EXPECT_EQ(list.scrolled(), 0);

    // The user scrolls down past the blank; the next change takes it back.
    list.scrollTo(300);
    pointAt(list.button(6));
    const QPoint before = onScreen(list.button(6));
    {
        ScrollAnchor::Keep keep(&list.area);
        list.line->show();
    }
    EXPECT_EQ(onScreen(list.button(6)), before);
    EXPECT_EQ(list.anchor()->lentAbove(), 0);
    EXPECT_EQ(list.scrolled(), 232);

    // Lent again, then a change with the pointer away gives it back.
    list.scrollTo(0);
    pointAt(list.button(2));
    {
        ScrollAnchor::Keep keep(&list.area);
        list.line->hide();
        delete list.rows[1];
    }
    EXPECT_GT(list.anchor()->lentAbove(), 0);
    pointAway();
    {
        ScrollAnchor::Keep keep(&list.area);
        list.line->show();
    }
    EXPECT_EQ(list.anchor()->lentAbove(), 0);
    EXPECT_EQ(list.scrolled(), 0);
}

// With the pointer off the view, the top row in view stays.
TEST(ScrollAnchor, WithThePointerAwayTheTopRowInViewStays) {
    List list(12);
    list.scrollTo(350);
    pointAway();
    QWidget* top = list.rows[3];  // 300…400: the first row reaching into the view
    const QPoint before = onScreen(top);
    {
        ScrollAnchor::Keep keep(&list.area);
        delete list.rows[0];
        list.line->show();
    }
    EXPECT_EQ(onScreen(top), before);
}

// A button made anew by the reload: the row that held it stays.
TEST(ScrollAnchor, AButtonMadeAnewLeavesItsRowInPlace) {
    List list(12);
    list.scrollTo(250);
    QWidget* row = list.rows[5];
    pointAt(list.button(5));
    const QPoint before = onScreen(row);
    {
        ScrollAnchor::Keep keep(&list.area);
        delete list.button(5);
        row->layout()->addWidget(new QPushButton(QStringLiteral("Entrada carga")));
        delete list.rows[1];
    }
    EXPECT_EQ(onScreen(row), before);
}

// A row made anew under its name (a card renumbered by the poll): its
// control of the same name stands where the aimed one stood.
TEST(ScrollAnchor, ARowMadeAnewUnderItsNameStandsInForTheOld) {
    List list(12);
    for (std::size_t i = 0; i < list.rows.size(); ++i) setRowIdentity(list.rows[i], QStringLiteral("trip-%1").arg(i));
    list.scrollTo(250);
    pointAt(list.button(5));
    const QPoint before = onScreen(list.button(5));
    QWidget* again = nullptr;
    {
        ScrollAnchor::Keep keep(&list.area);
        delete list.rows[5];
        again = list.addRow(50, 6);  // the line stands first
        setRowIdentity(again, QStringLiteral("trip-5"));
        again->show();
        delete list.rows[0];
        delete list.rows[1];
    }
    EXPECT_EQ(onScreen(again->findChild<QPushButton*>()), before);
}

// Keeps nest: the inner one (a panel inside the page) acts with the outer;
// outside any scroll area a keep does nothing.
TEST(ScrollAnchor, KeepsNestAndNeedAScrollArea) {
    List list(12);
    list.scrollTo(250);
    QPushButton* aimed = list.button(5);
    pointAt(aimed);
    const QPoint before = onScreen(aimed);
    {
        ScrollAnchor::Keep outer(&list.area);
        {
            ScrollAnchor::Keep inner(list.rows[2]);
            delete list.rows[0];
        }
        list.line->show();
    }
    EXPECT_EQ(onScreen(aimed), before);
    EXPECT_EQ(list.area.findChildren<ScrollAnchor*>().size(), 1);

    QWidget alone;
    { ScrollAnchor::Keep keep(&alone); }
    EXPECT_EQ(ScrollAnchor::areaOf(&alone), nullptr);
}
