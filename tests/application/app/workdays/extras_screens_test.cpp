// The extra-offer form, filled and with its checks failed, and the extras
// report for everybody and for one member, with the fake service's demo
// data: real windows on a private Xvfb, saved under build/screenshots/.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "application/app/trailers/storage_location_picker.h"
#include "application/app/trips/planner/saved_business_field.h"
#include "application/app/workdays/extra_offer_form.h"
#include "application/app/workdays/extras_report_page.h"
#include "application/components/field_error.h"
#include "application/components/form_layout.h"
#include "platform/ui/navigator.h"
#include "tests/application/root/root_test_support.h"
#include "tests/support/screens_child.h"
#include "tests/support/wait.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// Draws the form and the report as real windows and saves four pictures of them, checking on the
// way that no text is cut. The first test only has the second one run through runScreensChild and
// passes it the expected picture paths; each skips itself where isScreensChild says it does not
// belong. The second test fills the form, shoots it, spoils several fields, saves and shoots
// again, then opens the report twice. All pages share the one signed-in api held by Screens.
constexpr const char* kChildVariable = "KORVELAN_EXTRAS_SCREENS_CHILD";
// The child picks its names by index, so the order matters: form filled, form with errors, report
// for all, report for one member. Both tests build their paths from this list and so agree on the
// files.
const QStringList kShots = {
    QStringLiteral("extra_offer_form_filled"),
    QStringLiteral("extra_offer_form_errors"),
    QStringLiteral("extras_report_all"),
    QStringLiteral("extras_report_member"),
};

QString shotPath(const QString& name) {
    // The directory macro has to expand to a string literal, since it is joined with the slash at
    // compile time.
    return QStringLiteral(KORVELAN_SCREENSHOT_DIR "/") + name + QStringLiteral(".png");
}

// No label is cut: each gets at least the height its text needs at its width.
void expectNothingClipped(QWidget* page) {
    for (QLabel* label : page->findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty() || label->width() < 2) continue;
        // A wrapped label's height depends on the width the layout gave it, so its size hint alone
        // would not tell whether the last line fits.
        const int needed = label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height();
        // One pixel of slack: a label that needs 40 passes at 39.
        EXPECT_GE(label->height() + 1, needed) << label->text().toStdString();
        // Only unwrapped text must fit in one line; wrapped text may be wider than its label.
        if (!label->wordWrap()) {
            EXPECT_GE(label->width() + 1, label->fontMetrics().horizontalAdvance(label->text()))
                << label->text().toStdString();
        }
    }
    for (QPushButton* button : page->findChildren<QPushButton*>()) {
        if (!button->isVisible() || button->text().isEmpty()) continue;
        EXPECT_GE(button->width() + 1, button->fontMetrics().horizontalAdvance(button->text()))
            << button->text().toStdString();
    }
}

// Used as a plain object inside the child test rather than through TEST_F, so its setup, done in
// the constructor, runs only after that test's skip check.
class Screens : public ServiceFixture {
public:
    Screens() {
        // The session is saved before the api is made and restored, so that restore() finds it.
        saveSession(QStringLiteral("m-disp"));
        api = makeApi();
        runTask(api->restore());
    }

    // The picture is taken from the screen, window frame included, so the window must be exposed
    // and its layout settled first. A failed ASSERT here leaves only this function; the calling
    // test goes on.
    void shoot(QWidget* page, const QString& name) {
        page->move(20, 20);
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page));
        settle();
        QTest::qWait(200);
        settle();
        expectNothingClipped(page);
        EXPECT_TRUE(grabScreen(page->frameGeometry()).save(shotPath(name))) << name.toStdString();
    }

    // Each report gets its own navigator. An empty member id asks for everybody.
    void report(std::optional<QString> memberId, const QString& name) {
        Navigator navigator;
        const TripOpener none = [](Json) -> QCoro::Task<> { co_return; };
        auto* page = new ExtrasReportPage(*api, std::move(memberId), true, none, &navigator);
        navigator.setRoot(page);
        page->resize(480, 1000);
        // Shooting earlier would catch the page before its data had arrived.
        ASSERT_TRUE(spinUntil([&] { return !page->loading(); }));
        EXPECT_FALSE(page->errorText());
        shoot(page, name);
        // The page is popped and pending events are run while the navigator and the api still
        // exist.
        navigator.pop();
        drainEvents();
    }

    std::shared_ptr<KorvelanApi> api;
};

}  // namespace

TEST(ExtrasScreens, PagesUnderXvfb) {
    // Without this skip the child could start a child of its own.
    if (isScreensChild(kChildVariable)) GTEST_SKIP() << "the child draws";
    QStringList paths;
    for (const QString& shot : kShots) paths << shotPath(shot);
    runScreensChild(kChildVariable, QStringLiteral("ExtrasScreensChild.*"), paths, QSize(1400, 1200), 180000);
}

TEST(ExtrasScreensChild, SavesTheScreens) {
    if (!isScreensChild(kChildVariable)) GTEST_SKIP() << "runs on the private display only";
    // Another platform plugin, such as offscreen, would not put real windows on the private
    // display.
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    Screens screens;
    {
        Navigator navigator;
        auto* form = new ExtraOfferForm(*screens.api, &navigator);
        navigator.setRoot(form);
        form->resize(520, 1150);
        // The run count is checked only for this work type, so the later failure of 25 depends on
        // it.
        form->setWorkType(QStringLiteral("viajes"));
        form->titleInput()->setText(QStringLiteral("Extra de sábado"));
        form->originField()->select(parseJson(R"({"id": "b-1", "name": "Frutas Getafe"})"));
        form->destinationField()->select(parseJson(R"({"id": "b-2", "name": "Almacén Toledo"})"));
        form->setThroughParking(true);
        // The parkings arrive asynchronously, and front() below needs a list that is not empty.
        ASSERT_TRUE(spinUntil([&] { return !form->parkings().empty(); }));
        // A picked parking carries its id under "pin_id", whereas the loaded list has it under
        // "id".
        form->pickParking(Json{{"pin_id", readId(form->parkings().front(), "id")},
                               {"title", readText(form->parkings().front(), "title")},
                               {"address", readText(form->parkings().front(), "address")}});
        form->priceInput()->setText(QStringLiteral("250,50"));
        form->descriptionInput()->setPlainText(QStringLiteral("Recogida a las 6:00 en el muelle 3."));
        screens.shoot(form, kShots[0]);
        EXPECT_TRUE(form->findChild<QPushButton*>(QStringLiteral("extra-kind-viajes"))->isChecked());
        EXPECT_TRUE(form->publishButton()->isEnabled());
        EXPECT_TRUE(form->parkingPicker()->isVisible());

        // Every check failed at once, the first brought into view.
        form->originField()->input()->setFocus();
        // With everything selected, the typed letter replaces the chosen name, leaving "F", which
        // is too short.
        form->originField()->input()->selectAll();
        QTest::keyClicks(form->originField()->input(), QStringLiteral("F"));
        // Above the limit of 20; the price below fails too, because of its dot and three digits.
        form->runCountInput()->setText(QStringLiteral("25"));
        form->parkingNameInput()->clear();
        form->priceInput()->setText(QStringLiteral("1.000"));
        runTask(form->save());
        settle();
        QTest::qWait(400);
        EXPECT_TRUE(form->fieldError(ExtraOfferField::RunCount)->shown());
        EXPECT_TRUE(form->fieldError(ExtraOfferField::Price)->shown());
        screens.shoot(form, kShots[1]);
        navigator.pop();
        drainEvents();
    }
    screens.report(std::nullopt, kShots[2]);
    screens.report(QStringLiteral("m-drv1"), kShots[3]);
}
