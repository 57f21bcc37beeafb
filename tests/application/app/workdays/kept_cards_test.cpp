// The kept column of trip cards: a block drawn from the same inputs stays
// the same widget, a changed one is made anew in its place and shown, blocks
// follow a new order, and the ones no longer placed leave the page.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include "application/app/workdays/kept_cards.h"

using namespace korvelan;
using namespace korvelan::dayboard;

namespace {

struct Block {
    const char* key;
    Json trip;
};

class KeptColumn : public ::testing::Test {
protected:
    KeptColumn() : layout(new QVBoxLayout(&page)), cards(layout) { page.show(); }

    // One pass over `blocks`; returns how many were made.
    int pass(const std::vector<Block>& blocks) {
        for (const Block& block : blocks) {
            CardInputs inputs;
            inputs.trip = block.trip;
            cards.place(QString::fromLatin1(block.key), inputs,
                        [&] { return new QLabel(QString::fromStdString(block.trip.dump())); });
        }
        cards.finish();
        return cards.made();
    }

    // The widgets as the column shows them, top to bottom.
    std::vector<QWidget*> column() const {
        std::vector<QWidget*> out;
        for (int i = 0; i < layout->count(); ++i) out.push_back(layout->itemAt(i)->widget());
        return out;
    }

    QWidget* card(const char* key) const { return cards.card(QString::fromLatin1(key)); }

    QWidget page;
    QVBoxLayout* layout;
    KeptCards cards;
};

const Json a = {{"id", "a"}, {"status", "scheduled"}};
const Json b = {{"id", "b"}, {"status", "scheduled"}};
const Json c = {{"id", "c"}, {"status", "scheduled"}};

TEST_F(KeptColumn, KeepsWhatDidNotChangeAndRemakesWhatDid) {
    EXPECT_EQ(pass({{"a", a}, {"b", b}, {"c", c}}), 3);
    QPointer<QWidget> first = card("a");
    QPointer<QWidget> second = card("b");
    QPointer<QWidget> third = card("c");

    // The same records: nothing is made, nothing moves.
    EXPECT_EQ(pass({{"a", a}, {"b", b}, {"c", c}}), 0);
    EXPECT_EQ(column(), (std::vector<QWidget*>{first, second, third}));

    // The middle one changed: a new widget stands in its place, shown; the
    // old one has left the page at once and goes with the event loop.
    Json changed = b;
    changed["status"] = "in_progress";
    EXPECT_EQ(pass({{"a", a}, {"b", changed}, {"c", c}}), 1);
    QWidget* remade = card("b");
    ASSERT_NE(remade, second.data());
    EXPECT_EQ(column(), (std::vector<QWidget*>{first, remade, third}));
    EXPECT_TRUE(remade->isVisible());
    ASSERT_TRUE(second);
    EXPECT_EQ(second->parentWidget(), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(second.isNull());

    // A new order moves the kept widgets; a block no longer placed goes.
    EXPECT_EQ(pass({{"c", c}, {"a", a}}), 0);
    EXPECT_EQ(column(), (std::vector<QWidget*>{third, first}));
    EXPECT_EQ(cards.keys(), (std::vector<QString>{QStringLiteral("c"), QStringLiteral("a")}));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(page.findChildren<QLabel*>().size(), 2);
}

TEST_F(KeptColumn, BlocksWithoutInputsAndRepeatedKeys) {
    int headings = 0;
    const auto heading = [&] {
        cards.place(QStringLiteral("heading"), std::nullopt, [&] {
            ++headings;
            return new QLabel(QStringLiteral("Viajes programados"));
        });
    };
    // Two records under one key (no id) are two blocks, kept as such.
    const auto twice = [&] {
        heading();
        for (const Json& trip : {a, b}) {
            CardInputs inputs;
            inputs.trip = trip;
            cards.place(QStringLiteral("trip-"), inputs, [] { return new QLabel; });
        }
        cards.finish();
    };
    twice();
    EXPECT_EQ(cards.made(), 3);
    const std::vector<QWidget*> shown = column();
    twice();
    EXPECT_EQ(cards.made(), 0);
    EXPECT_EQ(column(), shown);
    EXPECT_EQ(headings, 1);

    cards.clear();
    EXPECT_EQ(layout->count(), 0);
    twice();
    EXPECT_EQ(cards.made(), 3);
}

}  // namespace

// A block made anew under the focus (its button was just pressed) hands the
// focus to its successor, and the scrolled column stays where it was.
TEST(KeptColumnFocus, ARemadeBlockKeepsTheFocusAndTheScroll) {
    QScrollArea scroll;
    scroll.resize(300, 200);
    auto* inner = new QWidget;
    auto* layout = new QVBoxLayout(inner);
    KeptCards cards(layout);
    const auto pass = [&](const std::vector<Block>& blocks) {
        for (const Block& block : blocks) {
            CardInputs inputs;
            inputs.trip = block.trip;
            cards.place(QString::fromLatin1(block.key), inputs, [] {
                auto* card = new QWidget;
                card->setFixedHeight(150);
                auto* column = new QVBoxLayout(card);
                auto* action = new QPushButton(QStringLiteral("Entrada"));
                action->setObjectName(QStringLiteral("action"));
                column->addWidget(action);
                return card;
            });
        }
        cards.finish();
    };
    const Json d = {{"id", "d"}, {"status", "scheduled"}};
    pass({{"a", a}, {"b", b}, {"c", c}, {"d", d}});
    scroll.setWidget(inner);
    scroll.setWidgetResizable(true);
    scroll.show();
    scroll.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&scroll));
    scroll.verticalScrollBar()->setValue(cards.card(QStringLiteral("b"))->y());
    const int at = scroll.verticalScrollBar()->value();
    ASSERT_GT(at, 0);
    cards.card(QStringLiteral("b"))->findChild<QPushButton*>(QStringLiteral("action"))->setFocus();
    ASSERT_NE(QApplication::focusWidget(), nullptr);

    Json changed = b;
    changed["status"] = "in_progress";
    pass({{"a", a}, {"b", changed}, {"c", c}, {"d", d}});
    EXPECT_EQ(scroll.verticalScrollBar()->value(), at);
    EXPECT_EQ(QApplication::focusWidget(),
              cards.card(QStringLiteral("b"))->findChild<QPushButton*>(QStringLiteral("action")));
}
