// What the scroll anchor lends and how it finds the aimed control again: the
// blank lent above goes when the user scrolls or the pointer leaves, holds
// one aim and never widens; a control among look-alikes of its row, content
// made anew and a line shown above the area all leave the aimed control under
// the pointer.
#include "platform/ui/row_identity.h"
#include "platform/ui/scroll_anchor.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <functional>
#include <vector>

using namespace korvelan;

namespace {

// A page: a line above its scroll area that a change shows or hides, and in
// the area rows of 100 px, each with a button.
struct AimPage {
    QWidget page;
    QLabel* line = new QLabel(QStringLiteral("No se pudo actualizar"));
    QScrollArea* area = new QScrollArea;
    QWidget* content = nullptr;
    std::vector<QWidget*> rows;

    explicit AimPage(int count, int height = 400) {
        auto* column = new QVBoxLayout(&page);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        line->setFixedHeight(40);
        line->hide();
        column->addWidget(line);
        column->addWidget(area, 1);
        area->setWidgetResizable(true);
        area->setFrameShape(QFrame::NoFrame);
        std::vector<QString> keys;
        keys.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) keys.push_back(QStringLiteral("row-%1").arg(i));
        makeAnew(keys);
        page.setGeometry(100, 100, 300, height);
        page.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&page));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    // A row of `buttons` buttons, all named "step", under `key`.
    static QWidget* makeRow(const QString& key, int buttons = 1) {
        auto* row = new QWidget;
        row->setFixedHeight(100 * buttons);
        setRowIdentity(row, key);
        auto* inside = new QVBoxLayout(row);
        for (int i = 0; i < buttons; ++i) {
            auto* button = new QPushButton(key);
            button->setObjectName(QStringLiteral("step"));
            inside->addWidget(button);
        }
        return row;
    }
    // The content built anew for `keys`, as a page rebuilt from its data.
    void makeAnew(const std::vector<QString>& keys) {
        auto* made = new QWidget;
        auto* column = new QVBoxLayout(made);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        rows.clear();
        for (const QString& key : keys) {
            rows.push_back(makeRow(key));
            column->addWidget(rows.back());
        }
        column->addStretch(1);
        if (QWidget* old = area->takeWidget()) {
            old->hide();
            old->deleteLater();
        }
        area->setWidget(made);
        content = made;
    }
    // The rows made anew for `keys` inside the shown content, as a list that
    // keeps its content and rebuilds its rows: Qt shows them on its next turn.
    void remakeRows(const std::vector<QString>& keys) {
        for (QWidget* row : rows) delete row;
        rows.clear();
        auto* column = static_cast<QVBoxLayout*>(content->layout());
        for (const QString& key : keys) {
            rows.push_back(makeRow(key));
            column->insertWidget(column->count() - 1, rows.back());
        }
    }
    QPushButton* button(int i) const { return rows[static_cast<std::size_t>(i)]->findChild<QPushButton*>(); }
    QWidget* view() const { return area->viewport(); }
    QScrollBar* bar() const { return area->verticalScrollBar(); }
    ScrollAnchor* anchor() const { return ScrollAnchor::of(area); }
    // The top of the first row in the view: above 0 a blank shows there.
    int firstRowTop() const { return rows.front()->mapTo(view(), QPoint(0, 0)).y(); }
};

QPoint screenTopOf(const QWidget* widget) { return widget->mapToGlobal(QPoint(0, 0)); }

void leaveAll() {
    QCursor::setPos(QPoint(1200, 950));
    QCoreApplication::processEvents();
}

// The pointer on `widget`, as the window system delivers the move: from off
// the window, for a move to where it already stood is no move.
void aimAt(const QWidget* widget) {
    leaveAll();
    QCursor::setPos(widget->mapToGlobal(widget->rect().center()));
    QCoreApplication::processEvents();
}

}  // namespace

// A row above left while the list stood at its top: the blank lent to keep
// the aimed button goes at the user's first scroll of any kind, or when the
// pointer leaves the view, and no blank is left in view.
TEST(AimedAndCounted, SpaceLentAboveGoesAtTheUsersScrollOrWhenThePointerLeaves) {
    const auto wheel = [](AimPage& list, int delta) {
        const QPoint at = list.view()->rect().center();
        QWheelEvent event(at, list.view()->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(list.view(), &event);
    };
    const struct Case {
        const char* what;
        std::function<void(AimPage&)> act;
    } cases[] = {
        {"wheel down", [&](AimPage& list) { wheel(list, -120); }},
        {"wheel up at the top", [&](AimPage& list) { wheel(list, 120); }},
        {"key down", [](AimPage& list) { QTest::keyClick(list.area, Qt::Key_Down); }},
        {"the bar's lower arrow",
         [](AimPage& list) {
             QScrollBar* bar = list.bar();
             QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, bar->height() - 4));
         }},
        {"the pointer leaves", [](AimPage&) { leaveAll(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AimPage list(12);
        aimAt(list.button(2));
        const QPoint before = screenTopOf(list.button(2));
        {
            ScrollAnchor::Keep keep(list.area);
            delete list.rows[0];
            list.rows.erase(list.rows.begin());
        }
        ASSERT_EQ(screenTopOf(list.button(1)), before);
        ASSERT_EQ(list.anchor()->lentAbove(), 100);
        c.act(list);
        QCoreApplication::processEvents();
        EXPECT_EQ(list.anchor()->lentAbove(), 0);
        EXPECT_EQ(list.content->contentsMargins().top(), 0);
        EXPECT_LE(list.firstRowTop(), 0) << "a blank stays above the rows";
    }
}

// In a small window the blank holds the aim it was lent for: a further row
// above leaving does not widen it, a change while the pointer rests there
// moves nothing, and once the pointer has moved on the next change takes it
// back.
TEST(AimedAndCounted, SpaceLentAboveHoldsOneAimAndNeverWidens) {
    AimPage list(12, 300);
    QPushButton* aimed = list.button(2);
    aimAt(aimed);
    const QPoint before = screenTopOf(aimed);
    {
        ScrollAnchor::Keep keep(list.area);
        delete list.rows[0];
    }
    EXPECT_EQ(screenTopOf(aimed), before);
    EXPECT_EQ(list.anchor()->lentAbove(), 100);
    {
        ScrollAnchor::Keep keep(list.area);
        delete list.rows[1];
    }
    EXPECT_EQ(list.anchor()->lentAbove(), 100) << "the blank grew";

    // A poll that changes nothing, the pointer still at rest: nothing moves.
    const QPoint resting = screenTopOf(aimed);
    { ScrollAnchor::Keep keep(list.area); }
    EXPECT_EQ(screenTopOf(aimed), resting);
    EXPECT_EQ(list.anchor()->lentAbove(), 100);

    // The pointer moves on within the view: the next poll gives it back.
    QCursor::setPos(QCursor::pos() - QPoint(0, 60));
    QCoreApplication::processEvents();
    ASSERT_GT(list.anchor()->lentAbove(), 0) << "the pointer left the view";
    { ScrollAnchor::Keep keep(list.area); }
    EXPECT_EQ(list.anchor()->lentAbove(), 0);
    EXPECT_EQ(list.content->contentsMargins().top(), 0);
}

// A row made anew for the same record, with three buttons of one name: the
// third is followed to the third, not to the first of its name.
TEST(AimedAndCounted, AControlAmongLookAlikesIsFoundByItsPlaceInItsRow) {
    AimPage list(12);
    auto* column = static_cast<QVBoxLayout*>(list.content->layout());
    QWidget* stops = AimPage::makeRow(QStringLiteral("trip-7"), 3);
    column->insertWidget(3, stops);
    stops->show();
    list.bar()->setValue(250);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QWidget* third = stops->findChildren<QPushButton*>().at(2);
    aimAt(third);
    const QPoint before = screenTopOf(third);
    QWidget* again = nullptr;
    {
        ScrollAnchor::Keep keep(list.area);
        delete stops;
        again = AimPage::makeRow(QStringLiteral("trip-7"), 3);
        column->insertWidget(2, again);
        again->show();
        delete list.rows[0];
    }
    EXPECT_EQ(screenTopOf(again->findChildren<QPushButton*>().at(2)), before);
}

// A page that builds its content anew, or its rows in the shown content: a
// row above that left, a line shown above the scroll area, or both, leave the
// aimed button in place.
TEST(AimedAndCounted, ContentMadeAnewKeepsTheAimedButton) {
    const struct Case {
        const char* what;
        bool dropAbove;
        bool showLine;
        int scrolled;
        bool rowsOnly = false;
    } cases[] = {
        {"a row above left, scrolled", true, false, 250},
        {"a row above left, at the top", true, false, 0},
        {"a line above the area", false, true, 250},
        {"both, at the top", true, true, 0},
        {"the rows made anew in the shown content", true, false, 250, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AimPage list(12);
        list.bar()->setValue(c.scrolled);
        const int aimedRow = c.scrolled / 100 + 2;
        aimAt(list.button(aimedRow));
        const QPoint before = screenTopOf(list.button(aimedRow));
        std::vector<QString> keys;
        for (int i = c.dropAbove ? 1 : 0; i < 12; ++i) keys.push_back(QStringLiteral("row-%1").arg(i));
        {
            ScrollAnchor::Keep keep(&list.page);
            if (c.showLine) list.line->show();
            if (c.rowsOnly) {
                list.remakeRows(keys);
            } else {
                list.makeAnew(keys);
            }
        }
        QPushButton* now = list.button(aimedRow - (c.dropAbove ? 1 : 0));
        EXPECT_EQ(screenTopOf(now), before);
        EXPECT_EQ(QApplication::widgetAt(QCursor::pos()), now);
    }
}
