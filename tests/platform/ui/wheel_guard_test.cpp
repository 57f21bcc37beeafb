/*
 * Sends one wheel notch to a combo box, a spin box and a time edit inside a scroll area, first
 * without focus and then with it. Without focus the value must hold and the area scroll; with
 * focus the value must change and the area stay. A line edit holds the focus between the cases.
 */
#include <gtest/gtest.h>

#include <QtTest/qtestspontaneevent.h>
#include <QApplication>
#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "platform/ui/wheel_guard.h"

using namespace korvelan;

namespace {

// One notch of the wheel down over `target`, delivered as the window system
// delivers it (so it travels on to the parents when left unaccepted).
void wheelDown(QWidget* target) {
    const QPointF local = target->rect().center();
    QWheelEvent event(local, target->mapToGlobal(local), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&event);
    QApplication::sendEvent(target, &event);
}

}  // namespace

TEST(WheelGuard, ChoicesInAScrolledFormTakeTheWheelOnlyWithFocus) {
    guardWheelOnUnfocusedChoices(*QApplication::instance());
    guardWheelOnUnfocusedChoices(*QApplication::instance());  // once is enough

    QScrollArea area;
    auto* form = new QWidget;
    auto* layout = new QVBoxLayout(form);
    auto* combo = new QComboBox;
    combo->addItems({QStringLiteral("Carga"), QStringLiteral("Descarga"), QStringLiteral("Otra parada")});
    // The middle entry leaves room to move: a notch down goes from index 1 to 2, while from the
    // last entry it could change nothing.
    combo->setCurrentIndex(1);
    auto* spin = new QSpinBox;
    spin->setValue(5);
    auto* time = new QTimeEdit(QTime(10, 0));
    auto* other = new QLineEdit;
    layout->addWidget(other);
    layout->addWidget(combo);
    layout->addWidget(spin);
    layout->addWidget(time);
    // Makes the form far taller than the 300 px view, so the bar has a range to scroll through.
    layout->addSpacing(2000);
    area.setWidget(form);
    area.resize(300, 300);
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    other->setFocus();

    const struct {
        QWidget* control;
        std::function<QString()> value;
    } cases[] = {{combo, [&] { return combo->currentText(); }},
                 {spin, [&] { return QString::number(spin->value()); }},
                 {time, [&] { return time->time().toString(); }}};
    for (const auto& c : cases) {
        const QString before = c.value();
        // Starting from 0, a bar value above it can only come from this notch.
        area.verticalScrollBar()->setValue(0);
        wheelDown(c.control);
        EXPECT_EQ(c.value(), before) << c.control->metaObject()->className();
        EXPECT_GT(area.verticalScrollBar()->value(), 0) << "the form scrolls instead";
        EXPECT_NE(c.control->focusPolicy(), Qt::WheelFocus) << "the wheel gives no focus";

        c.control->setFocus();
        area.verticalScrollBar()->setValue(0);
        wheelDown(c.control);
        EXPECT_NE(c.value(), before) << "a focused control takes the wheel";
        // A wheel event the control accepts does not travel on to its parents, so the bar stays at
        // 0.
        EXPECT_EQ(area.verticalScrollBar()->value(), 0);
        other->setFocus();
    }
}
