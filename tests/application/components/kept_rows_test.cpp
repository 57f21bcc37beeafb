// The kept column of list rows: a row drawn from the same inputs stays the
// same widget (and keeps the focus), a changed one is made anew in its
// place and shown, rows follow a new order, rows a search leaves out are
// hidden and shown again unmade, and the ones no longer known leave the page.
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
#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "application/components/kept_rows.h"
#include "application/core/json_value.h"

using namespace korvelan;

namespace {

struct Row {
    const char* key;
    Json record;
};

class KeptColumn : public ::testing::Test {
protected:
    KeptColumn() : layout(new QVBoxLayout(&page)), rows(layout) { page.show(); }

    // One pass over `shown`; returns how many rows were made.
    int pass(const std::vector<Row>& shown, const KeptRows::Keep& keep = {}) {
        for (const Row& row : shown) {
            rows.place(QString::fromLatin1(row.key), row.record, [&] {
                auto* label = new QLabel(QString::fromStdString(row.record.dump()));
                label->setFocusPolicy(Qt::StrongFocus);
                return label;
            });
        }
        rows.finish(keep);
        return rows.made();
    }

    // The widgets the column shows, top to bottom.
    std::vector<QWidget*> column() const {
        std::vector<QWidget*> out;
        for (int i = 0; i < layout->count(); ++i) {
            QWidget* widget = layout->itemAt(i)->widget();
            if (!widget->isHidden()) out.push_back(widget);
        }
        return out;
    }

    QWidget* row(const char* key) const { return rows.row(QString::fromLatin1(key)); }

    QWidget page;
    QVBoxLayout* layout;
    KeptRows rows;
};

const Json a = {{"id", "a"}, {"status", "scheduled"}};
const Json b = {{"id", "b"}, {"status", "scheduled"}};
const Json c = {{"id", "c"}, {"status", "scheduled"}};

TEST_F(KeptColumn, KeepsWhatDidNotChangeAndRemakesWhatDid) {
    EXPECT_EQ(pass({{"a", a}, {"b", b}, {"c", c}}), 3);
    QPointer<QWidget> first = row("a");
    QPointer<QWidget> second = row("b");
    QPointer<QWidget> third = row("c");
    QApplication::setActiveWindow(&page);
    third->setFocus();

    // The same records: nothing is made, nothing moves, the focus stays.
    EXPECT_EQ(pass({{"a", a}, {"b", b}, {"c", c}}), 0);
    EXPECT_EQ(column(), (std::vector<QWidget*>{first, second, third}));
    EXPECT_EQ(QApplication::focusWidget(), third.data());

    // The middle one changed: a new widget stands in its place, shown; the
    // old one has left the page at once and goes with the event loop.
    Json changed = b;
    changed["status"] = "in_progress";
    EXPECT_EQ(pass({{"a", a}, {"b", changed}, {"c", c}}), 1);
    QWidget* remade = row("b");
    ASSERT_NE(remade, second.data());
    EXPECT_EQ(column(), (std::vector<QWidget*>{first, remade, third}));
    EXPECT_TRUE(remade->isVisible());
    ASSERT_TRUE(second);
    EXPECT_EQ(second->parentWidget(), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(second.isNull());
    EXPECT_EQ(QApplication::focusWidget(), third.data());

    // A new order moves the kept widgets; a row no longer placed goes.
    EXPECT_EQ(pass({{"c", c}, {"a", a}}), 0);
    EXPECT_EQ(column(), (std::vector<QWidget*>{third, first}));
    EXPECT_EQ(rows.keys(), (std::vector<QString>{QStringLiteral("c"), QStringLiteral("a")}));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(page.findChildren<QLabel*>().size(), 2);
}

TEST_F(KeptColumn, ASearchHidesAndShowsKeptRows) {
    const auto known = [](const QString&) { return true; };
    pass({{"a", a}, {"b", b}, {"c", c}}, known);
    QPointer<QWidget> first = row("a");
    QPointer<QWidget> second = row("b");
    QPointer<QWidget> third = row("c");

    // Narrowed: the others are hidden, not deleted.
    EXPECT_EQ(pass({{"b", b}}, known), 0);
    EXPECT_EQ(column(), (std::vector<QWidget*>{second}));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(first && third);
    EXPECT_TRUE(first->isHidden());

    // Widened again: the same widgets, in order.
    EXPECT_EQ(pass({{"a", a}, {"b", b}, {"c", c}}, known), 0);
    EXPECT_EQ(column(), (std::vector<QWidget*>{first, second, third}));

    // A row hidden while its record changed is made anew when it shows.
    pass({{"a", a}}, known);
    Json changed = c;
    changed["status"] = "closed";
    EXPECT_EQ(pass({{"a", a}, {"c", changed}}, known), 1);
    EXPECT_NE(row("c"), third.data());

    // A row no longer known goes even when a search hid it.
    pass({{"a", a}}, [](const QString& key) { return key == QLatin1String("c"); });
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(second.isNull());
    EXPECT_NE(row("c"), nullptr);
}

TEST_F(KeptColumn, RowsWithoutInputsAndRepeatedKeys) {
    int headings = 0;
    const auto heading = [&] {
        rows.place(QStringLiteral("heading"), std::nullopt, [&] {
            ++headings;
            return new QLabel(QStringLiteral("Viajes programados"));
        });
    };
    // Two records under one key (no id) are two rows, kept as such.
    const auto twice = [&] {
        heading();
        for (const Json& record : {a, b}) rows.place(QStringLiteral("trip-"), record, [] { return new QLabel; });
        rows.finish();
    };
    twice();
    EXPECT_EQ(rows.made(), 3);
    const std::vector<QWidget*> shown = column();
    twice();
    EXPECT_EQ(rows.made(), 0);
    EXPECT_EQ(column(), shown);
    EXPECT_EQ(headings, 1);

    rows.clear();
    EXPECT_EQ(layout->count(), 0);
    twice();
    EXPECT_EQ(rows.made(), 3);
}

// A poll changes nothing when the records it brings (those the page takes)
// are the ones shown, in the same order.
TEST(SameRecords, ComparesTheTakenRecordsInOrder) {
    const auto objects = [](const Json& record) { return record.is_object(); };
    const std::vector<Json> shown{a, b};
    struct Case {
        const char* what;
        Json reply;
        bool same;
    };
    const Case cases[] = {
        {"the same", Json::array({a, b}), true},
        {"with items not taken", Json::array({1, a, "x", b, nullptr}), true},
        {"another order", Json::array({b, a}), false},
        {"one more", Json::array({a, b, c}), false},
        {"one fewer", Json::array({a}), false},
        {"one changed", Json::array({a, c}), false},
        {"empty", Json::array(), false},
    };
    for (const Case& row : cases) {
        EXPECT_EQ(sameRecords(row.reply, shown, objects), row.same) << row.what;
    }
    EXPECT_TRUE(sameRecords(Json::array(), std::vector<Json>{}, objects));
}

// A row made anew under the focus (its button was just pressed) hands the
// focus to its successor, and the scrolled column stays where it was.
TEST(KeptColumnFocus, ARemadeRowKeepsTheFocusAndTheScroll) {
    QScrollArea scroll;
    scroll.resize(300, 200);
    auto* inner = new QWidget;
    auto* layout = new QVBoxLayout(inner);
    KeptRows rows(layout);
    const auto pass = [&](const std::vector<Row>& shown) {
        for (const Row& row : shown) {
            rows.place(QString::fromLatin1(row.key), row.record, [] {
                auto* card = new QWidget;
                card->setFixedHeight(150);
                auto* column = new QVBoxLayout(card);
                auto* action = new QPushButton(QStringLiteral("Entrada"));
                action->setObjectName(QStringLiteral("action"));
                column->addWidget(action);
                return card;
            });
        }
        rows.finish();
    };
    const Json d = {{"id", "d"}, {"status", "scheduled"}};
    pass({{"a", a}, {"b", b}, {"c", c}, {"d", d}});
    scroll.setWidget(inner);
    scroll.setWidgetResizable(true);
    scroll.show();
    scroll.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&scroll));
    scroll.verticalScrollBar()->setValue(rows.row(QStringLiteral("b"))->y());
    const int at = scroll.verticalScrollBar()->value();
    ASSERT_GT(at, 0);
    rows.row(QStringLiteral("b"))->findChild<QPushButton*>(QStringLiteral("action"))->setFocus();
    ASSERT_NE(QApplication::focusWidget(), nullptr);

    Json changed = b;
    changed["status"] = "in_progress";
    pass({{"a", a}, {"b", changed}, {"c", c}, {"d", d}});
    EXPECT_EQ(scroll.verticalScrollBar()->value(), at);
    EXPECT_EQ(QApplication::focusWidget(),
              rows.row(QStringLiteral("b"))->findChild<QPushButton*>(QStringLiteral("action")));
}

// A long column in a scroll area shows only the rows in and near the view;
// the others stand hidden (or, made in view, are not made yet) while the
// column keeps the height of them all, and scrolling, a changed row and a
// narrowed search show what comes into view, in its place.
TEST(KeptColumnView, ShowsTheRowsNearTheViewAndKeepsTheWholeHeight) {
    constexpr int kRows = 300;
    constexpr int kHeight = 50;
    constexpr int kSpacing = 10;
    for (const KeptRows::Making making : {KeptRows::Making::AtOnce, KeptRows::Making::InView}) {
        const bool atOnce = making == KeptRows::Making::AtOnce;
        SCOPED_TRACE(atOnce ? "made at once" : "made in view");
        QScrollArea scroll;
        scroll.resize(300, 400);
        auto* inner = new QWidget;
        auto* layout = new QVBoxLayout(inner);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(kSpacing);
        scroll.setWidget(inner);
        scroll.setWidgetResizable(true);
        KeptRows rows(layout, making);
        int made = 0;
        const auto key = [](int i) { return QStringLiteral("r%1").arg(i); };
        const auto settle = [] {
            for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        };
        const auto pass = [&](const std::function<bool(int)>& shown, int changed = -1) {
            for (int i = 0; i < kRows; ++i) {
                if (!shown(i)) continue;
                const Json record = {{"id", i}, {"changed", i == changed}};
                rows.place(key(i), record, [&made, i, key] {
                    ++made;
                    auto* row = new QLabel(key(i));
                    row->setFixedHeight(kHeight);
                    return row;
                });
            }
            rows.finish([](const QString&) { return true; });
            settle();
        };
        const auto all = [](int) { return true; };
        pass(all);
        scroll.show();
        settle();
        // The rows standing shown, and whether each stands where the whole
        // column would put it.
        const auto onScreen = [&] {
            std::vector<int> out;
            for (int i = 0; i < kRows; ++i) {
                const QWidget* row = rows.row(key(i));
                if (row && !row->isHidden()) out.push_back(i);
            }
            return out;
        };
        const auto placedRight = [&](const std::vector<int>& shown, int step) {
            return std::all_of(shown.begin(), shown.end(),
                               [&](int i) { return rows.row(key(i))->y() == (i / step) * (kHeight + kSpacing); });
        };

        std::vector<int> shown = onScreen();
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.front(), 0);
        EXPECT_LT(shown.size(), 40U);
        if (atOnce) EXPECT_EQ(made, kRows);
        else EXPECT_LT(made, 40);
        EXPECT_TRUE(placedRight(shown, 1));
        EXPECT_TRUE(rows.shows(key(kRows - 1)));
        EXPECT_EQ(inner->height(), kRows * kHeight + (kRows - 1) * kSpacing);

        // Scrolled to the end: the last rows show in their place, the first hide.
        scroll.verticalScrollBar()->setValue(scroll.verticalScrollBar()->maximum());
        settle();
        shown = onScreen();
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.back(), kRows - 1);
        EXPECT_GT(shown.front(), 200);
        EXPECT_TRUE(placedRight(shown, 1));
        const QPoint last = rows.row(key(kRows - 1))->mapTo(scroll.viewport(), QPoint(0, 0));
        EXPECT_TRUE(scroll.viewport()->rect().contains(last));

        // A row in view changed: made anew alone, shown in its place.
        made = 0;
        pass(all, kRows - 2);
        EXPECT_EQ(made, 1);
        EXPECT_EQ(rows.made(), 1);
        EXPECT_FALSE(rows.row(key(kRows - 2))->isHidden());
        EXPECT_TRUE(placedRight(onScreen(), 1));

        // A search keeps every tenth row: the column shrinks to them and the
        // view shows the ones it now meets; only rows never made are made.
        made = 0;
        const auto tenth = [](int i) { return i % 10 == 0; };
        pass(tenth);
        if (atOnce) {
            EXPECT_EQ(made, 0);
        }
        EXPECT_FALSE(rows.shows(key(1)));
        EXPECT_EQ(inner->height(), std::max(scroll.viewport()->height(), 30 * kHeight + 29 * kSpacing));
        shown = onScreen();
        ASSERT_FALSE(shown.empty());
        for (int i : shown) EXPECT_EQ(i % 10, 0);
        EXPECT_LE(made, static_cast<int>(shown.size()));
        EXPECT_TRUE(placedRight(shown, 10));
    }
}

// A first load of a long list made in view: the pass shows the rows meeting
// the view at once and leaves the rest near it to the next turns of the
// event loop (each row here takes a while to make, so the pass's turn runs
// out of time); a poll that arrives meanwhile is what the column ends with.
TEST(KeptColumnView, MakesTheFirstScreenAtOnceAndTheRestOnLaterTurns) {
    constexpr int kRows = 2000;
    constexpr int kHeight = 50;
    QScrollArea scroll;
    scroll.resize(300, 400);
    auto* inner = new QWidget;
    auto* layout = new QVBoxLayout(inner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    scroll.setWidget(inner);
    scroll.setWidgetResizable(true);
    scroll.show();
    QCoreApplication::processEvents();
    KeptRows rows(layout, KeptRows::Making::InView);
    const auto key = [](int i) { return QStringLiteral("r%1").arg(i); };
    // One pass over `order` (row numbers) with the given version of each.
    const auto pass = [&](const std::vector<int>& order, int version) {
        for (int i : order) {
            const Json record = {{"id", i}, {"version", version}};
            rows.place(key(i), record, [i, version, key] {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                auto* row = new QLabel(QStringLiteral("%1 v%2").arg(key(i)).arg(version));
                row->setFixedHeight(kHeight);
                return row;
            });
        }
        rows.finish();
    };
    const auto shownRows = [&] {
        std::vector<int> out;
        for (int i = 0; i < kRows; ++i) {
            const QWidget* row = rows.row(key(i));
            if (row && !row->isHidden()) out.push_back(i);
        }
        return out;
    };
    const auto settle = [&] {
        for (int turn = 0; turn < 200 && rows.making(); ++turn) QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    };
    const int inView = scroll.viewport()->height() / kHeight;
    std::vector<int> all(kRows);
    for (int i = 0; i < kRows; ++i) all[static_cast<std::size_t>(i)] = i;

    pass(all, 1);
    // The first screen stands made and shown before the loop turns; the rows
    // near it wait.
    const std::vector<int> first = shownRows();
    ASSERT_GE(static_cast<int>(first.size()), inView);
    for (int i = 0; i < inView; ++i) EXPECT_EQ(first[static_cast<std::size_t>(i)], i);
    EXPECT_TRUE(rows.making());
    EXPECT_TRUE(KeptRows::anyMaking());
    EXPECT_EQ(rows.row(key(3 * inView)), nullptr);

    // The next turns make and show the rows near the view, and then stop.
    settle();
    EXPECT_FALSE(rows.making());
    EXPECT_FALSE(KeptRows::anyMaking());
    const std::vector<int> later = shownRows();
    ASSERT_GE(later.size(), first.size() + static_cast<std::size_t>(inView));
    for (std::size_t i = 0; i < later.size(); ++i) EXPECT_EQ(later[i], static_cast<int>(i));
    EXPECT_EQ(rows.row(key(100)), nullptr);
    EXPECT_EQ(inner->height(), kRows * kHeight);

    // A load, then a poll before its rows near the view are made: every
    // other row left, the order turned round and row 1994 changed. The
    // column ends with that poll's rows, drawn from its records, in place.
    rows.clear();
    pass(all, 1);
    ASSERT_TRUE(rows.making());
    std::vector<int> polled;
    for (int i = kRows - 1; i >= 0; i -= 2) polled.push_back(i == 1995 ? 1994 : i);
    for (int i : polled) {
        const int version = i == 1994 ? 2 : 1;
        const Json record = {{"id", i}, {"version", version}};
        rows.place(key(i), record, [i, version, key] {
            auto* row = new QLabel(QStringLiteral("%1 v%2").arg(key(i)).arg(version));
            row->setFixedHeight(kHeight);
            return row;
        });
    }
    rows.finish();
    settle();
    EXPECT_FALSE(rows.making());
    std::vector<QString> keys;
    for (int i : polled) keys.push_back(key(i));
    EXPECT_EQ(rows.keys(), keys);
    for (int i : {0, 2, 1998}) EXPECT_EQ(rows.row(key(i)), nullptr) << i;
    int y = 0;
    int seen = 0;
    for (int i : polled) {
        const auto* row = qobject_cast<const QLabel*>(rows.row(key(i)));
        if (row && !row->isHidden()) {
            ++seen;
            EXPECT_EQ(row->text(), QStringLiteral("%1 v%2").arg(key(i)).arg(i == 1994 ? 2 : 1));
            EXPECT_EQ(row->y(), y) << i;
        }
        y += kHeight;
    }
    EXPECT_GE(seen, inView);
    EXPECT_EQ(inner->height(), static_cast<int>(polled.size()) * kHeight);
}

}  // namespace
