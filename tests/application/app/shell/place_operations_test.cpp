// The shell's company places against the fake service: the rights, the place
// sheet per role, distribution to a driver, archive with its undo, a
// parking's zone saved from the editor, and the places taken into the fleet
// map's list with their photos.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QUrlQuery>

#include "application/api/file_transfers.h"
#include "application/app/fleet/fleet_state.h"
#include "application/app/place_pages/facility_areas_page.h"
#include "application/app/place_pages/shared_locations_page.h"
#include "application/app/place_pages/warehouse_pin_dialog.h"
#include "application/app/place_pages/zone_editor_page.h"
#include "application/app/place_pages/zone_events_page.h"
#include "application/app/places/place_record.h"
#include "application/app/shell/place_operations.h"
#include "platform/async/launch.h"
#include "platform/ui/wrap_anywhere_label.h"
#include "tests/application/app/shell/shell_test_support.h"
#include "tests/support/answer_dialog.h"
#include "tests/support/shown_lines.h"
#include "tests/support/widget_fit.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// Both tables hand plain JSON records to the rights functions, so no service or shell is needed.
// The first shows how role and keys combine: with no keys a dispatcher may create but not edit,
// and a driver may do neither. An explicit can_create_pins overrides the role, even for an owner,
// and can_edit_pins brings creation with it. A key given as the text "true" grants nothing; it
// must be a JSON boolean.
TEST(PlaceRights, ProfilesAndPlaces) {
    const Json traffic{{"role", "dispatcher"}};
    const Json driver{{"role", "driver"}};
    const struct {
        const char* what;
        Json profile;
        bool create;
        bool edit;
    } profiles[] = {
        {"a dispatcher without keys", traffic, true, false},
        {"a dispatcher refused creation", {{"role", "owner"}, {"can_create_pins", false}}, false, false},
        {"a driver without keys", driver, false, false},
        {"a driver who edits places", {{"role", "driver"}, {"can_edit_pins", true}}, true, true},
        {"a driver allowed creation only", {{"role", "driver"}, {"can_create_pins", true}}, true, false},
        {"edit given as text", {{"role", "driver"}, {"can_edit_pins", "true"}}, false, false},
    };
    for (const auto& c : profiles) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(canCreatePins(c.profile), c.create);
        EXPECT_EQ(canEditPins(c.profile), c.edit);
    }
    // The second table weighs the profile against the place's own keys. For a dispatcher without
    // the edit right, can_edit alone is not enough, but can_edit with can_automate is, and so is
    // can_edit_details even where can_edit is false. An empty record is refused even to a member
    // who has the right.
    const Json editor{{"role", "dispatcher"}, {"can_edit_pins", true}};
    const struct {
        const char* what;
        Json profile;
        Json place;
        bool may;
    } places[] = {
        {"details allowed, place not", traffic, {{"can_edit", false}, {"can_edit_details", true}}, true},
        {"editable place, no right", traffic, {{"can_edit", true}}, false},
        {"editable place, the right", editor, {{"can_edit", true}}, true},
        {"editable place it automates", traffic, {{"can_edit", true}, {"can_automate", true}}, true},
        {"no key at all", editor, Json::object(), false},
    };
    for (const auto& c : places) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(mayEditPin(c.profile, c.place), c.may);
    }
}

TEST(PlaceLinks, OnlyNumbersAndTheTitleOrItsStandIn) {
    EXPECT_FALSE(pinDirectionsLink(Json{{"lat", "40.4"}, {"lng", -3.7}}).has_value());
    EXPECT_FALSE(pinShareLink(Json{{"lat", 40.4}}).has_value());
    const std::optional<QUrl> directions = pinDirectionsLink(Json{{"lat", 40.4168}, {"lng", -3.7038}});
    ASSERT_TRUE(directions.has_value());
    EXPECT_EQ(directions->path(), QStringLiteral("/maps/dir/"));
    // Compared fully decoded, so the check does not depend on whether the comma between the
    // coordinates is percent-encoded in the URL.
    EXPECT_EQ(directions->query(QUrl::FullyDecoded), QStringLiteral("api=1&destination=40.4168,-3.7038"));
    const std::optional<QUrl> share = pinShareLink(Json{{"lat", 40.4168}, {"lng", -3.7038}});
    ASSERT_TRUE(share.has_value());
    const QString text = QUrlQuery(*share).queryItemValue(QStringLiteral("text"), QUrl::FullyDecoded);
    EXPECT_TRUE(text.startsWith(QStringLiteral("Ubicación\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("/maps/search/"))) << text.toStdString();
    const QString id = newPinShareId();
    // 36 characters are the 4 of "pin_" and 32 lowercase hexadecimal digits. A second call must
    // give another id, because the id tells one distribution from the next.
    EXPECT_EQ(id.size(), 36);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^pin_[0-9a-f]{32}$")).match(id).hasMatch());
    EXPECT_NE(id, newPinShareId());
}

// Runs the real shell against the fake service. A test opens a member's session, waits until it
// has settled, starts an operation and then acts on the sheet or page that appears. Operations
// that wait for the user are started with launch(), so that the test can go on and answer them;
// runTask() is for tasks that can finish without such an answer, and it hands back their result.
class PlaceOperationsTest : public ::testing::Test, public ShellFixture {
protected:
    QWidget* topPage() { return navigator->widgetOf(navigator->top()); }
    // Reads the record as the service holds it at that moment, so a change made earlier in the
    // test is included. This is a GET on the record's own path and does not disturb the request
    // counts below, which look at other paths or methods.
    Json pin(const char* id) { return runTask(api->get(QStringLiteral("/pins/") + QLatin1String(id))); }
    // Gathers the sheet's actions by object name and sorts them, so that expected lists do not
    // depend on the layout. Buttons without the "place-" prefix are left out. Hidden buttons would
    // be listed too, since findChildren() does not look at visibility.
    static QStringList actions(QDialog* sheet) {
        QStringList names;
        for (QAbstractButton* button : sheet->findChildren<QAbstractButton*>()) {
            if (button->objectName().startsWith(QLatin1String("place-"))) names << button->objectName();
        }
        names.sort();
        return names;
    }
};

// Opens the sheet for a dispatcher, for the same dispatcher with the right to edit places, and for
// a driver. Each sheet is closed and the events drained before the next one is asked for, because
// the waits look only for a placeSheet() that is not null.
TEST_F(PlaceOperationsTest, TheSheetOffersWhatEachRoleMay) {
    open(QStringLiteral("m-disp"));
    ASSERT_TRUE(settled());
    // The customer's site: its data may be edited, the place not removed.
    launch(shell->places().showWarehousePin(pin("pin-5")));
    ASSERT_TRUE(spinUntil([&] { return shell->places().placeSheet() != nullptr; }));
    // The whole list is compared, so an action too many fails as well as one missing: neither
    // place-remove nor place-facility-areas may appear here. The names stand in alphabetical order
    // because actions() sorts them.
    EXPECT_EQ(actions(shell->places().placeSheet()),
              QStringList({QStringLiteral("place-directions"), QStringLiteral("place-edit"),
                           QStringLiteral("place-edit-details"), QStringLiteral("place-share"),
                           QStringLiteral("place-trailers"), QStringLiteral("place-whatsapp")}));
    shell->places().placeSheet()->close();
    drainEvents();
    // A warehouse with other names: also its areas and its removal.
    launch(shell->places().showWarehousePin(pin("pin-2")));
    ASSERT_TRUE(spinUntil([&] { return shell->places().placeSheet() != nullptr; }));
    QDialog* sheet = shell->places().placeSheet();
    EXPECT_TRUE(actions(sheet).contains(QStringLiteral("place-facility-areas")));
    EXPECT_FALSE(actions(sheet).contains(QStringLiteral("place-zone-events")));  // no zone
    EXPECT_TRUE(actions(sheet).contains(QStringLiteral("place-remove")));
    auto* aliases = sheet->findChild<QLabel*>(QStringLiteral("place-sheet-aliases"));
    ASSERT_NE(aliases, nullptr);
    EXPECT_EQ(aliases->text(), QStringLiteral("También conocido como: Mercamadrid Nave 4 · MERCAMADRID S.A."));
    sheet->close();
    drainEvents();

    // A parking with its zone, for one who edits places: its zone events open
    // over the sheet, which comes back when they are left.
    service.member(QStringLiteral("m-disp"))["can_edit_pins"] = true;
    // Opened again after the member has changed, so that this shell starts out with the right to
    // edit places.
    open(QStringLiteral("m-disp"));
    ASSERT_TRUE(settled());
    launch(shell->places().showWarehousePin(pin("pin-3")));
    ASSERT_TRUE(spinUntil([&] { return shell->places().placeSheet() != nullptr; }));
    sheet = shell->places().placeSheet();
    sheet->findChild<QPushButton*>(QStringLiteral("place-zone-events"))->click();
    ASSERT_TRUE(spinUntil([&] { return qobject_cast<places::ZoneEventsPage*>(topPage()) != nullptr; }));
    // Hidden, not deleted: the same pointer is used after the pop to see that this very sheet
    // comes back, not a new one.
    EXPECT_FALSE(sheet->isVisible());
    // The page must name its place. The expected heading is the fixed lead plus the title of the
    // record, and it has to be the full text of one label, not a part of it.
    const QString eventsTitle = QStringLiteral("Llegadas y salidas · ") + places::pin::title(pin("pin-3"));
    QStringList shownTexts;
    for (const QLabel* label : topPage()->findChildren<QLabel*>()) shownTexts << label->text();
    EXPECT_TRUE(shownTexts.contains(eventsTitle)) << shownTexts.join(u'|').toStdString();
    navigator->pop();
    ASSERT_TRUE(spinUntil([&] { return sheet->isVisible(); }));
    sheet->close();
    drainEvents();

    open(QStringLiteral("m-drv1"));
    ASSERT_TRUE(settled());
    launch(shell->places().showWarehousePin(pin("pin-2")));
    ASSERT_TRUE(spinUntil([&] { return shell->places().placeSheet() != nullptr; }));
    // The same place that offered the dispatcher its areas and its removal leaves a driver with
    // directions and WhatsApp alone.
    EXPECT_EQ(actions(shell->places().placeSheet()),
              QStringList({QStringLiteral("place-directions"), QStringLiteral("place-whatsapp")}));
    EXPECT_FALSE(shell->places().canCreatePins());
    shell->places().placeSheet()->close();
    drainEvents();
}

// The first distribution is made to fail so that the sheet stays open for a second try. Two things
// are held apart: a double tap must not send twice, while a deliberate retry sends again under the
// client_id of the failed attempt, so that both requests name the same distribution.
TEST_F(PlaceOperationsTest, TwoQuickTapsSendOneDistributionAndARetryTheSameId) {
    open(QStringLiteral("m-disp"));
    ASSERT_TRUE(settled());
    // The sheet lists members, so they must have arrived before it opens, or there might be no row
    // to click.
    ASSERT_TRUE(spinUntil([&] { return !shell->state().members().empty(); }));
    const QString path = QStringLiteral("/pins/pin-2/distribute");
    // The scripted answer serves one request: the first POST gets the 422 and the retry gets the
    // fake service's usual answer.
    service.script("POST", path, FakeReply::error(422, QStringLiteral("x")));
    launch(shell->places().shareWarehousePin(pin("pin-2")));
    ASSERT_TRUE(spinUntil([&] { return shell->places().shareSheet() != nullptr; }));
    // A QPointer turns null when the sheet is deleted. That is how the test tells "still open
    // after the failure" from "closed after the success" without touching a dead widget.
    QPointer<QDialog> sheet = shell->places().shareSheet();
    const QList<QPushButton*> rows = sheet->findChildren<QPushButton*>(QStringLiteral("place-share-member"));
    ASSERT_FALSE(rows.isEmpty());
    // Only active drivers and contractors are listed.
    for (QPushButton* row : rows)
        EXPECT_FALSE(row->text().contains(QStringLiteral("Lucía"))) << row->text().toStdString();
    // Hidden first, so that a visible snack bar afterwards comes from the failed distribution and
    // not from an earlier message.
    shell->snackBar()->hide();
    // Both clicks happen before the test returns to the event loop, so the second meets the first
    // distribution still under way. The count is checked again after draining the events, when a
    // late second request would show up.
    rows[0]->click();
    rows[0]->click();
    ASSERT_TRUE(spinUntil([&] { return service.requestCount("POST", path) == 1 && shell->snackBar()->isVisible(); }));
    drainEvents();
    EXPECT_EQ(service.requestCount("POST", path), 1);
    ASSERT_TRUE(sheet);  // open after the failure
    const std::string first = service.lastRequest("POST", path)->json->value("client_id", "");
    rows[0]->click();
    ASSERT_TRUE(spinUntil([&] { return !sheet; }));
    // Two in all: the one that failed and the retry.
    ASSERT_EQ(service.requestCount("POST", path), 2);
    EXPECT_EQ(service.lastRequest("POST", path)->json->value("client_id", ""), first);
    // value() gives an empty string when the key is absent, and two empty strings would pass the
    // comparison above. The prefix shows that an id was really sent.
    EXPECT_TRUE(QString::fromStdString(first).startsWith(QStringLiteral("pin_")));
}

TEST_F(PlaceOperationsTest, ArchiveThenUndo) {
    open(QStringLiteral("m-disp"));
    ASSERT_TRUE(settled());
    // Puts a ready "yes" in place of the question, so that the removal can run to its end inside
    // runTask() with no dialog to answer.
    shell->places().confirmRemoval = [](Json) -> QCoro::Task<bool> { co_return true; };
    runTask(shell->places().removeWarehousePin(pin("pin-4")));
    EXPECT_EQ(service.requestCount("POST", QStringLiteral("/pins/pin-4/archive")), 1);
    QPointer<QWidget> notice = shell->places().undoNotice();
    ASSERT_TRUE(notice);
    // No timer takes it away.
    clock.advance(std::chrono::minutes(2));
    drainEvents();
    ASSERT_TRUE(notice && notice->isVisible());
    notice->findChild<QPushButton*>(QStringLiteral("place-undo"))->click();
    ASSERT_TRUE(spinUntil([&] { return service.requestCount("POST", QStringLiteral("/pins/pin-4/restore")) == 1; }));
    EXPECT_FALSE(runTask(api->getList(QStringLiteral("/pins"))).empty());
}

// A name of 50,000 letters without a space offers no word boundary to break at, so the question
// fits the window only if it also breaks inside words.
TEST_F(PlaceOperationsTest, TheRemovalQuestionOfAPlaceWithALongNameFitsItsWindow) {
    open(QStringLiteral("m-disp"));
    ASSERT_TRUE(settled());
    // Only this local copy gets the long name; the service's record stays as it was. The question
    // therefore has to take its text from the record it is handed.
    Json place = pin("pin-4");
    const QString name(50'000, u'N');
    place["title"] = name.toStdString();
    launch(shell->places().removeWarehousePin(place));
    QMessageBox* ask = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        ask = window->findChild<QMessageBox*>(QStringLiteral("place-remove-confirm"));
        return ask && ask->isVisible();
    }));
    drainEvents();
    EXPECT_LE(ask->width(), window->width());
    // Compared with an empty list rather than tested for emptiness, so that a failure prints the
    // faults found.
    EXPECT_EQ(widthFaults(ask, ask->width()), QStringList());
    // The name shows, wrapped, in the question.
    bool named = false;
    // Only the first 1,000 characters are looked for, so the check still holds if the question
    // shortens the name beyond that. The label must also be visible, as a message box may carry
    // labels that it does not show.
    for (const QLabel* label : ask->findChildren<QLabel*>())
        named = named || (label->isVisible() && label->text().contains(name.left(1'000)));
    EXPECT_TRUE(named);
    // Answers no, which lets the launched removal end before the fixture is taken down.
    ask->reject();
    drainEvents();
}

TEST_F(PlaceOperationsTest, TheRemovalQuestionAnswersYesThroughItsButtonAndByEnter) {
    open(QStringLiteral("m-disp"));
    ASSERT_TRUE(settled());
    const QString archive = QStringLiteral("/pins/pin-4/archive");
    const QString restore = QStringLiteral("/pins/pin-4/restore");
    // Searches all the application's widgets, so it finds the question whether it is a window of
    // its own or a child of another. Visibility counts because the question of the previous round
    // may still exist, already closed.
    const auto question = []() -> QMessageBox* {
        for (QWidget* widget : QApplication::allWidgets()) {
            if (widget->objectName() == QLatin1String("place-remove-confirm") && widget->isVisible())
                return qobject_cast<QMessageBox*>(widget);
        }
        return nullptr;
    };
    for (const bool byEnter : {false, true}) {
        SCOPED_TRACE(byEnter ? "by Enter" : "through Eliminar");
        // Request counts run on through the whole test, so each round compares with the count at
        // its start: the first goes from 0 to 1 and the second from 1 to 2.
        const int archived = service.requestCount("POST", archive);
        launch(shell->places().removeWarehousePin(pin("pin-4")));
        QMessageBox* ask = nullptr;
        ASSERT_TRUE(spinUntil([&] { return (ask = question()) != nullptr; }));
        // A failed ASSERT inside a helper only returns from that helper. This wrapper ends the
        // test too, instead of leaving it to wait for a request that will not come.
        ASSERT_NO_FATAL_FAILURE(
            answerDialog(ask, byEnter, ask->findChild<QPushButton*>(QStringLiteral("place-remove-yes"))));
        ASSERT_TRUE(spinUntil([&] { return service.requestCount("POST", archive) == archived + 1; }));
        // Undone, so that the next round removes it again.
        QPointer<QWidget> notice;
        // Waits for a notice that is on screen, not merely one that exists, since its button is
        // clicked next.
        ASSERT_TRUE(spinUntil([&] { return (notice = shell->places().undoNotice()) && notice->isVisible(); }));
        const int restored = service.requestCount("POST", restore);
        notice->findChild<QPushButton*>(QStringLiteral("place-undo"))->click();
        ASSERT_TRUE(spinUntil([&] { return service.requestCount("POST", restore) == restored + 1; }));
        drainEvents();
    }
}

// Goes from the place sheet through "share" to a member's row, once by mouse and once by keyboard,
// with each sheet made the active window before its entry is chosen.
TEST_F(PlaceOperationsTest, ThePlaceAndDistributionSheetsChooseByClickAndByEnter) {
    open(QStringLiteral("m-disp"));
    ASSERT_TRUE(settled());
    ASSERT_TRUE(spinUntil([&] { return !shell->state().members().empty(); }));
    const QString path = QStringLiteral("/pins/pin-2/distribute");
    // Chooses the entry of that name in `sheet`, holding the focus as Tab
    // leaves it.
    const auto choose = [](QDialog* sheet, const QString& name, bool byEnter) {
        ASSERT_NE(sheet, nullptr);
        // Key presses go to the focused widget of the active window. Without this step Enter could
        // reach the shell's window, or the sheet's default button, instead of the entry.
        QApplication::setActiveWindow(sheet);
        ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
        auto* entry = sheet->findChild<QPushButton*>(name);
        ASSERT_NE(entry, nullptr) << name.toStdString();
        entry->setFocus(Qt::TabFocusReason);
        ASSERT_NO_FATAL_FAILURE(answerDialog(sheet, byEnter, entry));
    };
    for (const bool byEnter : {false, true}) {
        SCOPED_TRACE(byEnter ? "by Enter" : "by a click");
        launch(shell->places().showWarehousePin(pin("pin-2")));
        QPointer<QDialog> sheet;
        ASSERT_TRUE(spinUntil([&] { return (sheet = shell->places().placeSheet()) != nullptr; }));
        ASSERT_NO_FATAL_FAILURE(choose(sheet, QStringLiteral("place-share"), byEnter));
        QPointer<QDialog> share;
        // The place sheet must be gone before the distribution sheet is taken: while `sheet` still
        // lives, the condition stops there and `share` stays null.
        ASSERT_TRUE(spinUntil([&] { return !sheet && (share = shell->places().shareSheet()) != nullptr; }));
        const int sent = service.requestCount("POST", path);
        // Every member's row bears this object name and findChild() returns one of them. Any will
        // do, as only the number of distributions is checked.
        ASSERT_NO_FATAL_FAILURE(choose(share, QStringLiteral("place-share-member"), byEnter));
        ASSERT_TRUE(spinUntil([&] { return !share; }));
        EXPECT_EQ(service.requestCount("POST", path), sent + 1);
        drainEvents();
    }
}

// Holds the first save open at the service while a second save is started and another page is
// pushed on top. The second save must send nothing, and the answer must remove the editor itself
// rather than whatever page happens to be uppermost.
TEST_F(PlaceOperationsTest, ADoubleSaveOfAParkingZoneSendsOnePatchAndClosesOnlyTheEditor) {
    open(QStringLiteral("m-owner"));
    ASSERT_TRUE(settled());
    service.member(QStringLiteral("m-owner"))["can_edit_pins"] = true;
    ASSERT_TRUE(shell->places().canEditPins());
    launch(shell->places().editWarehousePin(pin("pin-3")));
    places::ZoneEditorPage* editor = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (editor = qobject_cast<places::ZoneEditorPage*>(topPage())) != nullptr; }));
    QPointer<places::ZoneEditorPage> guard(editor);
    service.script("PATCH", QStringLiteral("/pins/pin-3"), FakeReply::stall());
    launch(editor->save());
    // Makes sure that the first PATCH has reached the service and is waiting there. Only then does
    // the second save truly overlap with it.
    ASSERT_TRUE(service.waitForStalled(1));
    launch(editor->save());
    drainEvents();
    // Another page over the editor meanwhile.
    auto* over = new QWidget;
    navigator->push(over);
    // The answer arrives while `over` is the top page. An editor that simply popped the navigator
    // would take that page away and stay open itself.
    service.releaseStalled();
    ASSERT_TRUE(spinUntil([&] { return !guard; }));
    EXPECT_EQ(service.requestCount("PATCH", QStringLiteral("/pins/pin-3")), 1);
    EXPECT_EQ(topPage(), over);
    const Json body = *service.lastRequest("PATCH", QStringLiteral("/pins/pin-3"))->json;
    EXPECT_EQ(body["kind"], "parking");
    EXPECT_TRUE(body["zone"].is_array());
    // The zone editor does not edit the other names, so the body must leave the key out instead of
    // sending a value that could overwrite them.
    EXPECT_FALSE(body.contains("alternate_names"));
}

TEST_F(PlaceOperationsTest, ASavedPlaceComesFirstAndAFailedPhotoIsAskedAgain) {
    open(QStringLiteral("m-disp"));
    ASSERT_TRUE(settled());
    fleet::FleetState& fleet = shell->state().fleet();
    // The last entry is a string on purpose: an entry that is not a record must neither break the
    // list nor be dropped from it.
    const Json list = Json::array({pin("pin-2"), pin("pin-4"), "not a record"});
    fleet.acceptPins(list);
    shell->places().savedWarehousePin(Json{{"id", "pin-4"}, {"title", "Nueva"}, {"lat", 40.4}, {"lng", -3.7}});
    // pin-4 was second and is replaced, not added twice: the list goes from pin-2, pin-4, string
    // to the new pin-4, pin-2, string, and keeps its size of three.
    ASSERT_EQ(fleet.pins().size(), 3u);
    EXPECT_EQ(fleet.pins()[0]["title"], "Nueva");
    EXPECT_EQ(fleet.pins()[1]["id"], "pin-2");
    EXPECT_EQ(fleet.pins()[2], "not a record");

    // A thumbnail that fails once is read again after the next equal list.
    const QString thumbnail = QStringLiteral("/pins/pin-2/photo");
    service.script("GET", thumbnail + QStringLiteral("?thumbnail=true"), FakeReply::error(500, QStringLiteral("x")));
    fleet.acceptPins(list);
    // Nothing can be shown yet, so the answer is empty. Once the scripted 500 has come back, the
    // failure shows as pinPhotoRetry().
    EXPECT_FALSE(fleet.pinPhoto(pin("pin-2")).has_value());
    ASSERT_TRUE(spinUntil([&] { return fleet.pinPhotoRetry(); }));
    // Handing back the very same list clears the retry mark and lets the photo be read once more.
    // A list that counted as "unchanged" and was skipped would leave the marker without its photo.
    fleet.acceptPins(fleet.pins());
    EXPECT_FALSE(fleet.pinPhotoRetry());
    EXPECT_FALSE(fleet.pinPhoto(pin("pin-2")).has_value());
    ASSERT_TRUE(spinUntil([&] { return fleet.pinPhoto(pin("pin-2")).has_value(); }));
    // One failed read and one good one. The wait above asks for the photo again and again, and
    // that must not start further reads.
    EXPECT_EQ(service.requestCount("GET", thumbnail), 2);
}

// A photo uploaded for a place is what the fleet map's marker then draws,
// not the service's stand-in picture.
TEST_F(PlaceOperationsTest, TheFleetMapShowsThePhotoUploadedForAPlace) {
    open(QStringLiteral("m-disp"));
    ASSERT_TRUE(settled());
    fleet::FleetState& fleet = shell->state().fleet();
    // One plain strong colour, so that a single pixel is enough to tell this photo from another
    // picture.
    QImage red(640, 480, QImage::Format_RGB32);
    red.fill(QColor(220, 20, 20));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(red.save(&buffer, "PNG"));
    runTask(api->transfers().upload(png, QStringLiteral("/pins/pin-2/photo"), QStringLiteral("nave.png"),
                                    QStringLiteral("image/png")));
    // As the place dialog hands on the saved place.
    fleet.placeSaved(pin("pin-2"));
    std::optional<QImage> shown;
    ASSERT_TRUE(spinUntil([&] { return (shown = fleet.pinPhoto(pin("pin-2"))).has_value(); }));
    ASSERT_FALSE(shown->isNull());
    // Bounds instead of the exact 220, 20, 20 leave room for small shifts from scaling or
    // encoding. No grey can pass, since its three channels are equal and cannot be above 180 and
    // below 60 at once.
    const QColor centre = shown->pixelColor(shown->rect().center());
    EXPECT_GT(centre.red(), 180);
    EXPECT_LT(centre.green(), 60);
    EXPECT_LT(centre.blue(), 60);
}

// The first driver has received nothing and gets the sentence for an empty list; the second has
// three places and must not see that sentence at all.
TEST_F(PlaceOperationsTest, ReceivedPlacesListWhatTrafficSentAndOpenTheSheet) {
    open(QStringLiteral("m-drv2"));
    ASSERT_TRUE(settled());
    launch(shell->places().showReceivedPins());
    ASSERT_TRUE(spinUntil([&] { return shell->places().receivedSheet() != nullptr; }));
    QPointer<QDialog> sheet = shell->places().receivedSheet();
    auto* empty = sheet->findChild<QLabel*>(QStringLiteral("received-pins-empty"));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->text(), QStringLiteral("Tráfico todavía no te ha enviado direcciones."));
    EXPECT_TRUE(sheet->findChildren<QPushButton*>(QStringLiteral("received-pin")).isEmpty());
    sheet->close();
    drainEvents();

    open(QStringLiteral("m-drv1"));
    ASSERT_TRUE(settled());
    launch(shell->places().showReceivedPins());
    ASSERT_TRUE(spinUntil([&] { return shell->places().receivedSheet() != nullptr; }));
    sheet = shell->places().receivedSheet();
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("received-pins-empty")), nullptr);
    QStringList titles;
    for (QLabel* title : sheet->findChildren<QLabel*>(QStringLiteral("received-pin-title"))) titles << title->text();
    EXPECT_EQ(titles, (QStringList{"Muelle Mercamadrid", "Parking Legazpi", "Parking Ventas"}));
    // Index 1 is the second row, so the place sheet must carry the second title of the list above.
    // A row wired to the wrong record would show up here.
    sheet->findChildren<QPushButton*>(QStringLiteral("received-pin")).at(1)->click();
    ASSERT_TRUE(spinUntil([&] { return shell->places().placeSheet() != nullptr; }));
    // The list may already be deleted or only hidden, and either is fine. The null check comes
    // first because a deleted sheet can no longer be asked whether it is visible.
    EXPECT_TRUE(!sheet || !sheet->isVisible());
    auto* title = shell->places().placeSheet()->findChild<QLabel*>(QStringLiteral("place-sheet-title"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("Parking Legazpi"));
    shell->places().placeSheet()->close();
    drainEvents();
}

// A place whose names run to tens of thousands of characters shows a few
// lines of each in its row, and its row fits the sheet and the window.
TEST_F(PlaceOperationsTest, AReceivedPlaceWithEndlessNamesShowsAFewLinesOfThem) {
    open(QStringLiteral("m-drv1"));
    ASSERT_TRUE(settled());
    // Starts from the real list and changes two fields of its first record, so that everything
    // else the sheet reads stays valid.
    Json list = runTask(api->getList(QStringLiteral("/pins")));
    ASSERT_FALSE(list.empty());
    // A Chinese character repeated without spaces. Each one takes three bytes in UTF-8, so the
    // string holds 150,000 bytes for 50,000 characters, and shortening it has to count characters,
    // not bytes.
    const std::string endless = QString(50'000, QChar(0x6F22)).toStdString();
    list[0]["title"] = endless;
    list[0]["address"] = endless;
    service.script("GET", QStringLiteral("/pins"), FakeReply::json(list));
    launch(shell->places().showReceivedPins());
    ASSERT_TRUE(spinUntil([&] { return shell->places().receivedSheet() != nullptr; }));
    QDialog* sheet = shell->places().receivedSheet();
    ASSERT_TRUE(spinUntil([&] { return sheet->isVisible(); }));
    drainEvents();
    for (const char* name : {"received-pin-title", "received-pin-address"}) {
        SCOPED_TRACE(name);
        auto* label = sheet->findChild<WrapAnywhereLabel*>(QLatin1String(name));
        ASSERT_NE(label, nullptr);
        EXPECT_TRUE(label->text().startsWith(QChar(0x6F22)));
        // U+2026 is the ellipsis: the label holds a shortened text and shows that something was
        // left out.
        EXPECT_TRUE(label->text().endsWith(QChar(0x2026)));
        EXPECT_LE(shownLines(*label, label->width()), 4);
        EXPECT_TRUE(label->isVisible());
        // The label must be at least as high as its text needs at its present width, or the layout
        // would hide the lower lines even though the text itself is short enough.
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "the row cuts its own text";
    }
    EXPECT_TRUE(widthFaults(sheet, window->width()).isEmpty())
        << widthFaults(sheet, window->width()).join(u'\n').toStdString();
    EXPECT_LE(sheet->width(), window->width());
    EXPECT_LE(sheet->height(), window->height());
    sheet->close();
    drainEvents();
}

// create() waits for the dialog, so it is launched; the dialog's own save() is then run to its
// end. What matters comes after that: the fleet map, covered by the shared map's page, must have
// moved to the new place.
TEST_F(PlaceOperationsTest, APlaceCreatedOnTheSharedMapMovesTheFleetMapBeneath) {
    open(QStringLiteral("m-disp"));
    ASSERT_TRUE(settled());
    launch(shell->places().openSharedLocations());
    ASSERT_TRUE(spinUntil([&] { return qobject_cast<places::SharedLocationsPage*>(topPage()) != nullptr; }));
    auto* page = qobject_cast<places::SharedLocationsPage*>(topPage());
    EXPECT_FALSE(page->readOnly());
    const LatLng point{40.4012, -3.6904};
    launch(page->create(point));
    places::WarehousePinDialog* dialog = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (dialog = window->findChild<places::WarehousePinDialog*>()) != nullptr; }));
    dialog->nameInput()->setText(QStringLiteral("Nave Atocha"));
    runTask(dialog->save());
    ASSERT_TRUE(spinUntil([&] { return shell->state().fleet().cameraZoom() == 17; }));
    // A billionth of a degree of latitude is about a tenth of a millimetre, so this allows for
    // rounding on the way through JSON and nothing more.
    EXPECT_NEAR(shell->state().fleet().cameraCenter().latitude, point.latitude, 1e-9);
    EXPECT_NEAR(shell->state().fleet().cameraCenter().longitude, point.longitude, 1e-9);
    EXPECT_EQ(service.requestCount("POST", QStringLiteral("/pins")), 1);
}

}  // namespace

// The place dialog's areas step comes back to the dialog as soon as the areas
// page closes: the shell's refresh waits until the dialog itself has closed.
TEST_F(PlaceOperationsTest, TheDialogComesBackFromTheAreasWithoutARefreshOfTheShell) {
    open(QStringLiteral("m-owner"));
    ASSERT_TRUE(settled());
    service.member(QStringLiteral("m-owner"))["can_edit_pins"] = true;
    launch(shell->places().editWarehousePinDetails(pin("pin-1")));
    places::WarehousePinDialog* dialog = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        // The dialog is a window of its own here, so it is looked for among the top-level widgets.
        // One that exists but is not shown does not count.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* found = qobject_cast<places::WarehousePinDialog*>(top); found && found->isVisible())
                dialog = found;
        }
        return dialog != nullptr;
    }));
    QPointer<places::WarehousePinDialog> guard(dialog);
    // Read once the dialog is up, so that refreshes made while it was opening are not put down to
    // the areas step.
    const qint64 refreshes = shell->state().refreshGeneration();
    launch(dialog->editZone());
    ASSERT_TRUE(spinUntil([&] { return qobject_cast<places::FacilityAreasPage*>(topPage()) != nullptr; }));
    EXPECT_FALSE(dialog->isVisible());
    navigator->pop();
    ASSERT_TRUE(spinUntil([&] { return guard && guard->isVisible(); }));
    // Gives a refresh that was wrongly queued the chance to run before the two generations are
    // compared.
    drainEvents();
    EXPECT_EQ(shell->state().refreshGeneration(), refreshes) << "the whole shell was read again for the areas";
    // Even a dialog that is cancelled must lead to the refresh, because the areas may have been
    // changed on their page before that.
    guard->reject();
    ASSERT_TRUE(spinUntil([&] { return !guard || !guard->isVisible(); }));
    ASSERT_TRUE(spinUntil([&] { return shell->state().refreshGeneration() > refreshes; }))
        << "the refresh after the dialog";
}

// From the place sheet the areas page is all that is open: the shell reads
// again once it closes.
TEST_F(PlaceOperationsTest, TheSheetsAreasRefreshTheShellOnceTheyClose) {
    service.member(QStringLiteral("m-owner"))["can_edit_pins"] = true;
    open(QStringLiteral("m-owner"));
    ASSERT_TRUE(settled());
    launch(shell->places().showWarehousePin(pin("pin-2")));
    ASSERT_TRUE(spinUntil([&] { return shell->places().placeSheet() != nullptr; }));
    auto* areas = shell->places().placeSheet()->findChild<QPushButton*>(QStringLiteral("place-facility-areas"));
    ASSERT_NE(areas, nullptr);
    areas->click();
    ASSERT_TRUE(spinUntil([&] { return qobject_cast<places::FacilityAreasPage*>(topPage()) != nullptr; }));
    drainEvents();
    // Taken after the events have been drained with the areas page already open, so that a higher
    // number later can only come from what happens after the pop.
    const qint64 refreshes = shell->state().refreshGeneration();
    navigator->pop();
    EXPECT_TRUE(spinUntil([&] { return shell->state().refreshGeneration() > refreshes; }))
        << "no refresh after the areas page closed";
}
