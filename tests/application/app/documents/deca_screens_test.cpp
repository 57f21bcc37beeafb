// The consignment note as a user sees it, with the fake service's demo
// documents: shown in real windows on a private Xvfb, read back from the X
// server and saved under build/screenshots/.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include "application/app/documents/carta_preview.h"
#include "application/app/documents/deca_page.h"
#include "tests/application/app/documents/documents_test_support.h"
#include "tests/support/screens_child.h"
#include "tests/support/x11_display.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// Takes the consignment note's page, its QR sheet, its issue form and the carta preview through
// one sequence and writes a picture at each stage. The parent test gives runScreensChild a marker,
// a filter naming the child test and the paths of the expected pictures. The same marker makes the
// parent skip inside the child and the child skip elsewhere. The child works on a single fixture
// and waits for each state before it grabs the screen, because a stage starts from what the
// previous one left open or closed.
constexpr const char* kChildVariable = "KORVELAN_DECA_SCREENS_CHILD";
// The child picks its names by position, so a change of order here must be matched by the indices
// below. The positions are not the order of shooting: index 5 is saved before index 4.
const QStringList kShots = {QStringLiteral("deca_page_two_shipments"), QStringLiteral("deca_qr_sheet"),
                            QStringLiteral("deca_form_errors"),        QStringLiteral("deca_form_revision"),
                            QStringLiteral("carta_preview_saving"),    QStringLiteral("carta_preview_first_page")};

// The directory macro has to be a string literal, since it is joined to "/" at compile time.
// kShots[1] becomes that directory followed by "/deca_qr_sheet.png".
QString shotPath(const QString& name) {
    return QStringLiteral(KORVELAN_SCREENSHOT_DIR "/") + name + QStringLiteral(".png");
}

class Screens : public DocumentsFixture {
public:
    void show(QWidget* page, QSize size) { showOnScreen(page, size); }
    void save(const QRect& rect, const QString& name) {
        // EXPECT rather than ASSERT: a picture that cannot be written is reported by name and the
        // later ones are still taken.
        EXPECT_TRUE(grabScreen(rect).save(shotPath(name))) << name.toStdString();
    }
};

}  // namespace

TEST(DecaScreens, PagesUnderXvfb) {
    if (isScreensChild(kChildVariable)) GTEST_SKIP() << "the child draws";
    QStringList paths;
    for (const QString& shot : kShots) paths << shotPath(shot);
    runScreensChild(kChildVariable, QStringLiteral("DecaScreensChild.*"), paths, QSize(1600, 1200));
}

TEST(DecaScreensChild, SavesTheScreens) {
    if (!isScreensChild(kChildVariable)) GTEST_SKIP() << "runs on the private display only";
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    Screens screens;
    auto driver = screens.clientOf(QStringLiteral("m-drv1"));

    DeCAPageArgs args;
    // The page takes the trip as data in its arguments, so it is read to the end before the page
    // is built.
    args.trip = runTask(driver->get(QStringLiteral("/trips/t-101")));
    args.openUrl = [](const QString&) { return true; };
    auto* page = new DeCAPage(*driver, &screens.navigator, std::move(args));
    screens.navigator.push(page);
    ASSERT_TRUE(spinUntil([&] { return !page->loading(); }));
    page->setHistoryShown(true);
    screens.show(page, QSize(540, 1150));
    screens.save(page->frameGeometry(), kShots[0]);

    Json current = page->currentDocuments().front();
    launch(page->showQR(current));
    ASSERT_TRUE(spinUntil([&] { return page->qrSheet() && page->qrSheet()->isVisible(); }));
    settle();
    QTest::qWait(100);
    // The sheet has a window frame of its own, so the grab covers the smallest rectangle that
    // holds both frames.
    screens.save(page->frameGeometry().united(page->qrSheet()->frameGeometry()), kShots[1]);
    // The sheet is closed and its events are drained before the issue form opens, so that it does
    // not linger into the next stage.
    page->qrSheet()->close();
    drainEvents();

    // A revision of the principal shipment with a too short cargo.
    launch(page->showIssueForm());
    ASSERT_TRUE(spinUntil([&] { return page->issueForm() && page->issueForm()->isVisible(); }));
    DecaIssueForm* form = page->issueForm();
    form->resize(450, 1000);
    // At 600, 20 with a size of 450 by 1000 the form's content ends at 1050, 1020, inside the 1600
    // by 1200 screen asked for above.
    form->move(600, 20);
    form->input(QStringLiteral("cargo_description"))->setText(QStringLiteral("ab"));
    form->reviewBox()->setChecked(true);
    // The click brings up the errors for the picture. The form has to stay open afterwards, since
    // the same one is corrected below.
    form->sendButton()->click();
    settle();
    QTest::qWait(150);
    screens.save(form->frameGeometry(), kShots[2]);
    form->input(QStringLiteral("cargo_description"))->setText(QStringLiteral("Harina de trigo en sacos"));
    form->reasonInput()->setText(QStringLiteral("Cambio de teléfono del conductor"));
    // Correcting the fields is followed by clearing the report, so that the fourth picture shows a
    // filled revision without the earlier errors. The form is then rejected, not sent.
    form->clearReport();
    settle();
    QTest::qWait(100);
    screens.save(form->frameGeometry(), kShots[3]);
    form->reject();
    drainEvents();
    screens.navigator.pop();
    drainEvents();

    CartaPreviewArgs preview;
    preview.tripId = QStringLiteral("t-101");
    preview.documentId = QStringLiteral("deca-101-p2");
    preview.store = &screens.store;
    auto* carta = new CartaPreviewPage(*driver, &screens.navigator, std::move(preview));
    screens.navigator.push(carta);
    // Waiting for page 1 keeps an empty preview out of the picture.
    ASSERT_TRUE(spinUntil([&] { return carta->shownPage() == 1; }));
    screens.show(carta, QSize(540, 900));
    // The first page as the service prints it: the trip's own data.
    settle();
    QTest::qWait(100);
    screens.save(carta->frameGeometry(), kShots[5]);
    // Held on its second page so that the saving line shows.
    screens.service.script("GET", QStringLiteral("/trips/t-101/deca/deca-101-p2/preview/3.png"), FakeReply::stall());
    // The stalled reply is scripted before the save starts; otherwise the save could run through
    // before there is anything to hold it.
    launch(carta->save());
    // Once the service reports the held request, the save is known to be under way and cannot
    // finish until it is released.
    ASSERT_TRUE(screens.service.waitForStalled(1));
    settle();
    QTest::qWait(100);
    screens.save(carta->frameGeometry(), kShots[4]);
    // The save is let go and runs to its end before the page is popped, so that it is not left
    // waiting on a page that is going away.
    screens.service.releaseStalled();
    ASSERT_TRUE(spinUntil([&] { return !carta->busy(); }));
    screens.navigator.pop();
    drainEvents();
}
