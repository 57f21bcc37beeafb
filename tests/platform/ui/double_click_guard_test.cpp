// The rest of a double click: kept from a control that has just appeared,
// moved or changed under the pointer; let through to one that stayed put,
// or was rebuilt alike in its place.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QStyleOption>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>
#include <functional>
#include <memory>

#include "platform/ui/double_click_guard.h"
#include "platform/ui/row_identity.h"
#include "tests/support/double_press.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// A page with one button under a band of 100 pixels, shown.
class Page {
public:
    Page() {
        DoubleClickGuard::install();
        DoubleClickGuard::install();  // once is enough
        window.resize(300, 300);
        window.move(40, 40);
        column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        auto* band = new QWidget;
        band->setFixedHeight(100);
        column->addWidget(band);
        column->addStretch(1);
        button = add(QStringLiteral("first"));
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    QPushButton* add(const QString& name, int at = -1) {
        auto* made = new QPushButton(name);
        made->setObjectName(name);
        made->setFixedHeight(40);
        QObject::connect(made, &QPushButton::clicked, made, [this, made] { clicks << made->objectName(); });
        column->insertWidget(at < 0 ? column->count() - 1 : at, made);
        made->show();
        return made;
    }
    // Lets the layout place what changed.
    void settle() const {
        QCoreApplication::processEvents();
        window.layout()->activate();
        QCoreApplication::processEvents();
    }
    QPoint centre() const { return button->mapToGlobal(button->rect().center()); }
    // The button made again in its place, as a page rebuilt after a click makes it.
    QPushButton* rebuild() {
        const int at = column->indexOf(button);
        const QString name = button->objectName();
        delete button;
        button = add(name, at);
        return button;
    }

    QWidget window;
    QVBoxLayout* column = nullptr;
    QPushButton* button = nullptr;
    QStringList clicks;
};

// Three presses at `at`, 200 ms apart: each within a double click of the one before.
void pressThreeTimes(const Page& page, QPoint at) {
    const int first = QTest::lastMouseTimestamp + 2 * QTest::mouseDoubleClickInterval;
    for (int press = 0; press < 3; ++press) {
        sendMouse(at, QEvent::MouseButtonPress, first + 200 * press);
        sendMouse(at, QEvent::MouseButtonRelease, first + 200 * press + 40);
        page.settle();
    }
    QTest::lastMouseTimestamp = first + 400 + 2 * QTest::mouseDoubleClickInterval;
}

}  // namespace

TEST(DoubleClickGuard, TheSecondClickOnAnUnchangedButtonGoesThroughAndOnAChangedOneIsSwallowed) {
    const struct Case {
        const char* what;
        // What the first click's answer does to the page before the second.
        std::function<void(Page&)> answer;
        QStringList clicks;
    } cases[] = {
        {"nothing changes: a true double click", [](Page&) {}, {"first", "first"}},
        {"the button is rebuilt in its place",
         [](Page& page) {
             delete page.button;
             page.button = page.add(QStringLiteral("rebuilt"), 1);
         },
         {"first"}},
        {"a button above pushes it away and comes under the pointer",
         [](Page& page) { page.add(QStringLiteral("next"), 1); },
         {"first"}},
        {"the button is rebuilt alike in its place", [](Page& page) { page.rebuild(); }, {"first", "first"}},
        {"the button is rebuilt alike a few pixels lower",
         [](Page& page) {
             page.rebuild();
             auto* line = new QWidget;
             line->setFixedHeight(6);
             page.column->insertWidget(1, line);
         },
         {"first", "first"}},
        {"the button moves a little, still under the pointer",
         [](Page& page) {
             auto* line = new QWidget;
             line->setFixedHeight(4);
             page.column->insertWidget(1, line);
         },
         {"first", "first"}},
        {"the button moves further, still under the pointer",
         [](Page& page) {
             auto* line = new QWidget;
             line->setFixedHeight(10);
             page.column->insertWidget(1, line);
         },
         {"first"}},
        {"one alike is put above and pushes it away",
         [](Page& page) { page.add(QStringLiteral("first"), 1); },
         {"first"}},
        {"the button is rebuilt alike, as another row's",
         [](Page& page) { setRowIdentity(page.rebuild(), QStringLiteral("reference-2")); },
         {"first"}},
        {"the button is rebuilt with another icon",
         [](Page& page) {
             QPixmap dot(12, 12);
             dot.fill(Qt::red);
             page.rebuild()->setIcon(QIcon(dot));
         },
         {"first"}},
        {"the button is busy and free again",
         [](Page& page) {
             page.button->setEnabled(false);
             page.button->setEnabled(true);
         },
         {"first"}},
        {"the button is hidden and shown again",
         [](Page& page) {
             page.button->hide();
             page.button->show();
         },
         {"first"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Page page;
        const QPoint at = page.centre();
        doublePress(at, [&] {
            c.answer(page);
            page.settle();
        });
        EXPECT_EQ(page.clicks, c.clicks);
        // Nothing is left held: the next click, alone, presses what is there.
        page.clicks.clear();
        QWidget* there = page.window.childAt(page.window.mapFromGlobal(at));
        ASSERT_NE(qobject_cast<QPushButton*>(there), nullptr);
        singlePress(at);
        EXPECT_EQ(page.clicks, QStringList{there->objectName()});
    }
}

TEST(DoubleClickGuard, OnlyTheRestOfADoubleClickIsKeptAway) {
    Page page;
    QPushButton* other = page.add(QStringLiteral("other"));
    page.settle();
    const QPoint at = page.centre();
    // Far from the first press, the second one is a click of its own.
    const QPoint away = other->mapToGlobal(other->rect().center());
    const int first = QTest::lastMouseTimestamp + 2 * QTest::mouseDoubleClickInterval;
    sendMouse(at, QEvent::MouseButtonPress, first);
    sendMouse(at, QEvent::MouseButtonRelease, first + 40);
    sendMouse(away, QEvent::MouseButtonPress, first + 160);
    sendMouse(away, QEvent::MouseButtonRelease, first + 200);
    EXPECT_EQ(page.clicks, QStringList({"first", "other"}));

    // Later than the double-click time, a press where the page changed is a
    // new click too.
    page.clicks.clear();
    const int later = first + 2000;
    sendMouse(at, QEvent::MouseButtonPress, later);
    sendMouse(at, QEvent::MouseButtonRelease, later + 40);
    delete page.button;
    page.button = page.add(QStringLiteral("rebuilt"), 1);
    page.settle();
    const int after = later + QApplication::doubleClickInterval() + 50;
    sendMouse(at, QEvent::MouseButtonPress, after);
    sendMouse(at, QEvent::MouseButtonRelease, after + 40);
    EXPECT_EQ(page.clicks, QStringList({"first", "rebuilt"}));
    QTest::lastMouseTimestamp = after + 2 * QTest::mouseDoubleClickInterval;
}

// A swallowed press gives nothing the focus and no button is left down.
TEST(DoubleClickGuard, ASwallowedPressMovesNoFocusAndLeavesNothingDown) {
    Page page;
    auto* field = new QLineEdit;
    field->setObjectName(QStringLiteral("field"));
    page.column->insertWidget(0, field);
    page.button->setFocusPolicy(Qt::NoFocus);
    page.settle();
    field->setFocus();
    ASSERT_TRUE(field->hasFocus());
    QPushButton* next = nullptr;
    doublePress(page.centre(), [&] {
        delete page.button;
        next = page.add(QStringLiteral("next"), 2);
        page.settle();
    });
    ASSERT_NE(next, nullptr);
    EXPECT_FALSE(next->isDown());
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(page.clicks, QStringList{"first"});
}

// A double click that selects a word or opens a list entry works as before.
TEST(DoubleClickGuard, DoubleClicksOnControlsThatStayPutWork) {
    Page page;
    auto* field = new QLineEdit(QStringLiteral("Descarga Getafe"));
    field->setFixedWidth(260);
    auto* list = new QListWidget;
    list->setFixedHeight(80);
    list->addItems({QStringLiteral("Viaje 1"), QStringLiteral("Viaje 2")});
    page.column->insertWidget(0, field);
    page.column->insertWidget(1, list);
    page.settle();
    const QRect word = field->rect().adjusted(field->width() / 2, 0, 0, 0);
    doublePress(field->mapToGlobal(word.center()));
    EXPECT_EQ(field->selectedText(), QStringLiteral("Getafe"));

    QStringList opened;
    QObject::connect(list, &QListWidget::itemDoubleClicked, list,
                     [&](QListWidgetItem* item) { opened << item->text(); });
    const QRect second = list->visualItemRect(list->item(1));
    doublePress(list->viewport()->mapToGlobal(second.center()));
    EXPECT_EQ(opened, QStringList{"Viaje 2"});
}

// A dialog that the first click opens under the pointer does not take the
// second click on its buttons.
TEST(DoubleClickGuard, ADialogOpenedByTheFirstClickDoesNotTakeTheSecond) {
    Page page;
    QDialog dialog(&page.window);
    auto* layout = new QVBoxLayout(&dialog);
    auto* ok = new QPushButton(QStringLiteral("Guardar"));
    layout->addWidget(ok);
    int saved = 0;
    QObject::connect(ok, &QPushButton::clicked, &dialog, [&] { ++saved; });
    QObject::connect(page.button, &QPushButton::clicked, &dialog, [&] {
        dialog.setWindowModality(Qt::WindowModal);
        dialog.resize(200, 100);
        dialog.show();
        // Its button right under the pointer.
        dialog.move(dialog.pos() + page.centre() - ok->mapToGlobal(ok->rect().center()));
    });
    doublePress(page.centre(), [&] { ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog)); });
    EXPECT_TRUE(ok->rect().contains(ok->mapFromGlobal(page.centre())));
    EXPECT_EQ(saved, 0);
    EXPECT_TRUE(dialog.isVisible());
}

// Only the press that makes a double click with the one before it is judged,
// against that one: a press after a swallowed one is not swallowed for it.
TEST(DoubleClickGuard, EachPressIsJudgedAgainstTheOneBeforeItAlone) {
    Page page;
    QObject::connect(page.button, &QPushButton::clicked, &page.window, [&page] {
        // The first click brings another button under the pointer.
        page.button->hide();
        page.add(QStringLiteral("next"), 1);
    });
    page.settle();
    const QPoint at = page.centre();
    pressThreeTimes(page, at);
    // The second, on what came under the pointer, is swallowed; the third,
    // on what the second found there, is a click.
    EXPECT_EQ(page.clicks, QStringList({"first", "next"}));
}

// In a list or table the entry under the pointer is the control: a double
// click opens it even when the first click's answer moves the view.
TEST(DoubleClickGuard, InAViewTheEntryUnderThePointerIsTheControl) {
    const struct Case {
        const char* what;
        int shift;     // how far the view moves after the first click
        bool replace;  // the entries are made anew, as a reload makes them
        QStringList seen;
    } cases[] = {
        {"the view stays", 0, false, {"press Viaje 2", "open Viaje 2"}},
        {"the view moves by a line", 14, false, {"press Viaje 2", "open Viaje 2"}},
        // The view itself takes the second press as a press of its own then.
        {"the entries are made anew alike", 0, true, {"press Viaje 2", "press Viaje 2"}},
        {"the view moves by an entry: another one is under the pointer", 30, false, {"press Viaje 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Page page;
        QStandardItemModel model;
        for (const char* name : {"Viaje 1", "Viaje 2", "Viaje 3", "Viaje 4"})
            model.appendRow(new QStandardItem(QString::fromLatin1(name)));
        auto* view = new QTableView;
        view->setModel(&model);
        view->verticalHeader()->setDefaultSectionSize(30);
        view->setFixedHeight(150);
        auto* line = new QWidget;
        line->setFixedHeight(1);
        page.column->insertWidget(0, line);
        page.column->insertWidget(1, view);
        page.settle();
        QStringList seen;
        QObject::connect(view, &QAbstractItemView::pressed, view,
                         [&](const QModelIndex& index) { seen << QStringLiteral("press ") + index.data().toString(); });
        QObject::connect(view, &QAbstractItemView::doubleClicked, view,
                         [&](const QModelIndex& index) { seen << QStringLiteral("open ") + index.data().toString(); });
        const QRect second = view->visualRect(model.index(1, 0));
        doublePress(view->viewport()->mapToGlobal(second.center()), [&] {
            if (c.replace) {
                model.clear();
                for (const char* name : {"Viaje 1", "Viaje 2", "Viaje 3", "Viaje 4"})
                    model.appendRow(new QStandardItem(QString::fromLatin1(name)));
            }
            line->setFixedHeight(1 + c.shift);
            page.settle();
        });
        EXPECT_EQ(seen, c.seen);
    }
}

// A control that steps through values or pages counts every press of a quick
// series, whatever it shows after each and though it was busy in between.
TEST(DoubleClickGuard, EveryPressOnAStepperCounts) {
    const struct Case {
        const char* what;
        // Makes the stepper on the page; gives where it is pressed and what
        // it counted.
        std::function<std::pair<QPoint, std::function<int()>>(Page&)> make;
    } cases[] = {
        {"a spin box's up arrow",
         [](Page& page) {
             auto* spin = new QSpinBox;
             spin->setRange(0, 99);
             spin->setFixedSize(120, 40);
             page.column->insertWidget(0, spin);
             page.settle();
             QStyleOptionSpinBox option;
             option.initFrom(spin);
             option.subControls = QStyle::SC_SpinBoxUp;
             option.stepEnabled = QAbstractSpinBox::StepUpEnabled;
             option.frame = spin->hasFrame();
             const QRect up = spin->style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxUp, spin);
             return std::pair{spin->mapToGlobal(up.center()), std::function<int()>([spin] { return spin->value(); })};
         }},
        {"a marked button that is busy while it steps and names the next step",
         [](Page& page) {
             QPushButton* next = page.button;
             markStepper(next);
             auto steps = std::make_shared<int>(0);
             QObject::connect(next, &QPushButton::clicked, next, [next, steps] {
                 next->setEnabled(false);
                 next->setText(QStringLiteral("Paso %1").arg(++*steps + 1));
                 next->setEnabled(true);
             });
             return std::pair{page.centre(), std::function<int()>([steps] { return *steps; })};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Page page;
        const auto [at, counted] = c.make(page);
        pressThreeTimes(page, at);
        EXPECT_EQ(counted(), 3);
    }
}
