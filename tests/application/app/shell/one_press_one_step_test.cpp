// One press, one step, on a driver's signed-in shell against the fake
// service: a double click whose first click the quick service answers before
// the second (the card rebuilt, the form closed) records one stop step and
// sends one incident, and its second click opens nothing else; a refused step
// is read where it was pressed, a second later still; and the save dialog
// that a double click opens takes the keyboard, on a real X server with a
// window manager, clicked as a user clicks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include "application/app/people/incident_report_page.h"
#include "application/app/workdays/driver_journey_cards.h"
#include "application/app/workdays/driver_journeys.h"
#include "application/app/workdays/journey_schedule_page.h"
#include "application/components/gradient_button.h"
#include "application/i18n/ui_strings.h"
#include "tests/application/app/shell/shell_test_support.h"
#include "tests/fake_service/fake_day_board.h"
#include "tests/support/double_press.h"
#include "tests/support/screens_child.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

constexpr const char* kChildVariable = "KORVELAN_ONE_PRESS_CHILD";

// The demo day of conductor1: his trip under way and the one assigned after it.
const QString kUnderWay = QStringLiteral("t-101");

class OnePressOneStep : public ::testing::Test, public ShellFixture {
protected:
    OnePressOneStep() : ShellFixture(true) {
        addDayBoardDemo(service);
        // The demo's day is today.
        clock.setWallTime(WallTime(std::chrono::milliseconds(QDateTime::currentMSecsSinceEpoch())));
    }

    // The driver's day board, loaded, in a window of `size`.
    DriverJourneysPage* board(QSize size = QSize(900, 900)) {
        open(QStringLiteral("m-drv1"), size);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        EXPECT_TRUE(settled());
        DriverJourneysPage* page = nullptr;
        spinUntil([&] {
            page = qobject_cast<DriverJourneysPage*>(shell->sectionPage());
            return page && !page->loading() && !page->reloading();
        });
        drainEvents();
        return page;
    }
    static bool idle(DriverJourneysPage* page) { return !page->progressBusy() && !page->reloading(); }

    // The progress button of the card `key`, in the list's view.
    static GradientButton* stepButton(DriverJourneysPage* page, const QString& key) {
        QWidget* card = page->shownCard(key);
        auto* button = card ? card->findChild<GradientButton*>(QStringLiteral("stop-progress")) : nullptr;
        if (button) {
            page->scrollArea()->ensureWidgetVisible(button, 0, 40);
            drainEvents();
        }
        return button;
    }

    static bool set(const Json& record, const char* key) { return record.contains(key) && !record.at(key).is_null(); }
    // The service's stop of `tripId` that the board offers a step for.
    Json currentStop(const QString& tripId) {
        for (const Json& t : service.trips()) {
            if (t.value("id", "") != tripId.toStdString() || !t.contains("stops")) continue;
            for (const Json& stop : t.at("stops")) {
                if (!set(stop, "finished_at")) return stop;
            }
        }
        return Json::object();
    }

    int progressWrites(const QString& tripId) {
        int count = 0;
        for (const RecordedRequest& r : service.requests()) {
            if (r.method == "POST" && r.path.startsWith(QStringLiteral("/trips/") + tripId + QStringLiteral("/stops/")))
                ++count;
        }
        return count;
    }
};

}  // namespace

TEST_F(OnePressOneStep, ADoublePressOnAStopStepRecordsOneStep) {
    DriverJourneysPage* page = board();
    ASSERT_NE(page, nullptr);
    const QString key = QStringLiteral("ordered-trip-") + kUnderWay;
    GradientButton* button = stepButton(page, key);
    ASSERT_NE(button, nullptr);
    ASSERT_EQ(button->label(), QStringLiteral("Entrada descarga"));
    const std::string stopId = currentStop(kUnderWay).value("id", "");

    doublePress(button, [&] {
        // The service answers and the board shows the next step before the second click.
        ASSERT_TRUE(spinUntil([&] { return progressWrites(kUnderWay) == 1 && idle(page); }));
        drainEvents();
        GradientButton* next = page->shownCard(key)->findChild<GradientButton*>(QStringLiteral("stop-progress"));
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(next->label(), QStringLiteral("Salida descarga"));
    });
    drainEvents();
    ASSERT_TRUE(spinUntil([&] { return idle(page); }));
    EXPECT_EQ(progressWrites(kUnderWay), 1);
    const Json stop = currentStop(kUnderWay);
    ASSERT_FALSE(stopId.empty());
    EXPECT_EQ(stop.value("id", ""), stopId) << "the unload was finished by the second click";
    EXPECT_TRUE(set(stop, "started_at"));
}

TEST_F(OnePressOneStep, ADoublePressOnEnviarIncidenciaSendsOneIncidentAndOpensNothingElse) {
    DriverJourneysPage* page = board();
    ASSERT_NE(page, nullptr);
    QWidget* card = page->shownCard(QStringLiteral("ordered-trip-") + kUnderWay);
    ASSERT_NE(card, nullptr);
    card->findChild<QAbstractButton*>(QStringLiteral("trip-incidents"))->click();
    QDialog* sheet = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        sheet = window->findChild<QDialog*>(QStringLiteral("own-incidents-sheet"));
        return sheet && sheet->isVisible();
    }));
    QAbstractButton* report = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        report = sheet->findChild<QAbstractButton*>(QStringLiteral("own-incidents-report"));
        return report && report->isVisible() && report->isEnabled();
    }));
    report->click();
    IncidentReportPage* form = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        form = qobject_cast<IncidentReportPage*>(navigator->widgetOf(navigator->top()));
        return form && form->isVisible();
    }));
    const int depth = navigator->depth();
    QTest::keyClicks(form->findChild<QPlainTextEdit*>(QStringLiteral("incident-report-details")),
                     QStringLiteral("Atasco en la A-3: llego con 30 minutos de retraso."));
    auto* send = form->findChild<QAbstractButton*>(QStringLiteral("incident-report-send"));
    ASSERT_NE(send, nullptr);
    const int before = requests("POST", QStringLiteral("/incidents"));
    QPointer<IncidentReportPage> guard(form);
    drainEvents();
    // The board below was left with one of its buttons that open a page
    // ("Carta de porte", "Ver horario") where the form has its own.
    const QPoint at = send->mapToGlobal(send->rect().center());
    QScrollBar* bar = page->scrollArea()->verticalScrollBar();
    QAbstractButton* below = nullptr;
    for (const char* name : {"trip-deca", "trip-schedule"}) {
        for (QAbstractButton* candidate : page->findChildren<QAbstractButton*>(QLatin1String(name))) {
            if (!candidate->isVisibleTo(page)) continue;
            const int by = candidate->mapToGlobal(candidate->rect().center()).y() - at.y();
            if (by < 0 || bar->value() + by > bar->maximum()) continue;
            bar->setValue(bar->value() + by);
            below = candidate;
            break;
        }
        if (below) break;
    }
    ASSERT_NE(below, nullptr);
    drainEvents();
    ASSERT_TRUE(QRect(below->mapToGlobal(QPoint(0, 0)), below->size()).contains(at));

    doublePress(send, [&] {
        // Sent, the form closes before the second click, on the page below it.
        ASSERT_TRUE(spinUntil([&] { return !guard || !guard->isVisible(); }));
        drainEvents();
    });
    drainEvents();
    EXPECT_EQ(requests("POST", QStringLiteral("/incidents")), before + 1);
    EXPECT_EQ(navigator->depth(), depth - 1) << "the second click opened a page";
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the second click opened a dialog";
}

TEST_F(OnePressOneStep, ARefusedStepIsStillReadASecondLaterWhereItWasPressed) {
    // A short window: the pressed card lies far below the board's error line.
    DriverJourneysPage* page = board(QSize(900, 560));
    ASSERT_NE(page, nullptr);
    // The day's next trip may not start while the one under way runs.
    GradientButton* button = nullptr;
    for (const QString& shown : page->shownKeys()) {
        if (!shown.startsWith(QStringLiteral("ordered-trip-")) || shown.endsWith(kUnderWay)) continue;
        auto* card = qobject_cast<dayboard::DayBoardCard*>(page->shownCard(shown));
        if (!card || card->inputs().trip.value("status", "") != "scheduled") continue;
        if ((button = stepButton(page, shown))) break;
    }
    ASSERT_NE(button, nullptr) << page->shownKeys().join(u' ').toStdString();
    // The board's poll is due in half a second.
    clock.advance(std::chrono::milliseconds(4500));
    ASSERT_TRUE(spinUntil([&] { return idle(page); }));
    drainEvents();

    doublePress(button, [&] { ASSERT_TRUE(spinUntil([&] { return page->error().has_value() && idle(page); })); });
    drainEvents();
    const QString refusal = UiStrings::serverError(*page->error());
    EXPECT_TRUE(refusal.startsWith(QStringLiteral("Termina antes el viaje"))) << refusal.toStdString();

    // A second later the driver still reads it, where he pressed.
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(spinUntil([&] { return idle(page); }));
    drainEvents();
    QWidget* viewport = page->scrollArea()->viewport();
    const auto readable = [&] {
        for (const QLabel* label : page->scrollArea()->widget()->findChildren<QLabel*>()) {
            if (!label->isVisible() || label->text() != refusal) continue;
            const QRect shown(label->mapTo(viewport, QPoint(0, 0)), label->size());
            if (viewport->rect().contains(shown)) return true;
        }
        return false;
    };
    EXPECT_TRUE(readable());
    EXPECT_TRUE(page->errorLine()->isVisible());

    // The next poll, a whole period after the refusal, clears it.
    clock.advance(std::chrono::seconds(5));
    ASSERT_TRUE(spinUntil([&] { return !page->error().has_value() && idle(page); }));
    drainEvents();
    EXPECT_FALSE(readable());
}

// The save dialog of "Descargar PDF" opens on the first click of a double
// click; the second lands on the window the dialog blocks, which the window
// system then activates. Enter, typed next, saves.
TEST(OnePressOneStepOnScreen, ASaveDialogOpenedByADoublePressHasTheKeyboard) {
    if (isScreensChild(kChildVariable)) GTEST_SKIP() << "the child clicks";
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) GTEST_SKIP() << "needs xdotool";
    // A home of its own: the dialog lists and saves into it while other tests
    // write into theirs.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QByteArray before = qgetenv("HOME");
    qputenv("HOME", home.path().toLocal8Bit());
    runScreensChild(kChildVariable, QStringLiteral("OnePressOneStepChild.*"), {}, QSize(1600, 1000), 180000, true);
    qputenv("HOME", before);
}

namespace {

class OnePressOneStepChild : public ::testing::Test, public ShellFixture {
protected:
    OnePressOneStepChild() : ShellFixture(true) {
        addDayBoardDemo(service);
        clock.setWallTime(WallTime(std::chrono::milliseconds(QDateTime::currentMSecsSinceEpoch())));
    }
};

// xdotool on this process's display.
void xdotool(const QStringList& arguments) {
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    ASSERT_TRUE(tool.waitForFinished(10000));
}

}  // namespace

TEST_F(OnePressOneStepChild, ASaveDialogOpenedByADoublePressHasTheKeyboard) {
    if (!isScreensChild(kChildVariable)) GTEST_SKIP() << "runs on the private display only";
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    open(QStringLiteral("m-drv1"), QSize(1000, 800));
    window->move(60, 40);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(settled());
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    DriverJourneysPage* page = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        page = qobject_cast<DriverJourneysPage*>(shell->sectionPage());
        return page && !page->loading() && !page->reloading();
    }));
    QWidget* card = page->shownCard(QStringLiteral("ordered-trip-") + kUnderWay);
    ASSERT_NE(card, nullptr);
    card->findChild<QAbstractButton*>(QStringLiteral("trip-schedule"))->click();
    JourneySchedulePage* schedule = nullptr;
    GradientButton* download = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        schedule = qobject_cast<JourneySchedulePage*>(navigator->widgetOf(navigator->top()));
        download = schedule ? schedule->findChild<GradientButton*>(QStringLiteral("schedule-download")) : nullptr;
        return download && download->isVisible() && download->isEnabled();
    }));
    settle();
    const QPoint at = download->mapToGlobal(download->rect().center());
    xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())});
    settle();

    // The first click: the PDF is made and the save dialog opens.
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
    // Guarded: the dialog deletes itself once it is closed.
    QPointer<QFileDialog> dialog;
    ASSERT_TRUE(spinUntil([&] {
        dialog = window->findChild<QFileDialog*>();
        return dialog && dialog->isVisible();
    }));
    ASSERT_FALSE(dialog->geometry().contains(at)) << "the second click would land on the dialog";
    // Shown and given the keyboard by the window system, as it comes up.
    ASSERT_TRUE(spinUntil([&] { return QApplication::activeWindow() == dialog.data(); }));
    const QString saved = dialog->selectedFiles().value(0);
    QFile::remove(saved);
    bool blockedActivated = false;
    const QMetaObject::Connection watching =
        QObject::connect(qApp, &QGuiApplication::focusWindowChanged, window.get(),
                         [&](QWindow* now) { blockedActivated = blockedActivated || now == window->windowHandle(); });
    // The second click, on the window the dialog blocks.
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
    ASSERT_TRUE(spinUntil([&] { return blockedActivated; }, 5000)) << "the window system activated nothing";
    ASSERT_TRUE(spinUntil([&] { return QApplication::activeWindow() == dialog.data(); }, 5000));
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    EXPECT_TRUE(spinUntil([&] { return dialog.isNull() || !dialog->isVisible(); }, 5000));
    EXPECT_TRUE(spinUntil([&] { return QFile::exists(saved); }, 5000)) << saved.toStdString();
    QObject::disconnect(watching);
    QFile::remove(saved);
}
