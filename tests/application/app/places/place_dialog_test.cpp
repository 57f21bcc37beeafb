// The place dialog against the fake service: what each mode sends, the
// checks before sending, the photo step with its retry, and the choices of
// kind, stage and linked facility.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTest>

#include "application/app/place_pages/pin_position_page.h"
#include "application/app/place_pages/warehouse_pin_dialog.h"
#include "application/app/place_pages/zone_editor_page.h"
#include "application/app/places/pin_alias_names.h"
#include "application/app/trips/planner/address_field.h"
#include "application/files/file_dialogs.h"
#include "platform/async/launch.h"
#include "platform/mapview/map_view.h"
#include "platform/ui/navigator.h"
#include "tests/application/root/root_test_support.h"
#include "tests/support/answer_dialog.h"
#include "tests/support/run_task.h"
#include "tests/support/wait.h"

namespace korvelan::places {
namespace {

using namespace korvelan::testing;

// Answers the file dialog with one file, or a cancel.
class OneFileDialogs final : public FileDialogs {
public:
    // Left empty it plays the user's cancel. A value stays in force for later picks until a test
    // replaces it, so each step sets the answer it needs before calling pickPhoto().
    std::optional<DialogFile> answer;
    // Both arguments are ignored, so a file of whatever name or size reaches the dialog, and it is
    // the dialog's own checks that accept or refuse it.
    QCoro::Task<std::optional<QList<DialogFile>>> openFiles(QStringList, bool) override {
        if (!answer) co_return std::nullopt;
        co_return QList<DialogFile>{*answer};
    }
    QCoro::Task<std::optional<QString>> saveFile(QString, QString, std::optional<QStringList>, SaveFileType) override {
        co_return std::nullopt;
    }
};

// Encodes a real 8 by 8 image, so the content is a PNG as well as the name. QBuffer writes
// straight into `bytes`, which therefore holds the whole picture once save() returns.
QByteArray pngBytes() {
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The position handed to the dialogs and expected back when they close. It also decides literals
// in the expected bodies: "lat":40.4168, and "GPS: 40.416800, -3.703800" with six decimals where
// no address was given.
const LatLng kSol{40.4168, -3.7038};

// Opens the dialog as its openers do and keeps how it closed.
QCoro::Task<> openAndKeep(KorvelanApi* api, Navigator* navigator, WarehousePinDialogOptions options, QWidget* parent,
                          std::optional<std::optional<LatLng>>* closed) {
    // The options are a by-value parameter and live in the coroutine's frame, but `closed` and the
    // other pointers must stay valid until the dialog closes. The outer optional is filled at that
    // moment; the inner one is the position, empty after a cancel.
    QCoro::Task<std::optional<LatLng>> opening = openWarehousePinDialog(*api, navigator, std::move(options), parent);
    *closed = co_await std::move(opening);
}

// Shares one signed-in client, one window and one navigator among the dialogs a test opens in
// turn. open() resets `closed` for each dialog, while `saves` keeps growing through the whole
// test.
class PlaceDialogTest : public ::testing::Test, public ServiceFixture {
protected:
    // The session is set before a test can send its first request, and the file dialogs are
    // replaced before a dialog can ask for a file.
    PlaceDialogTest() {
        api = makeApi();
        const TokenPair tokens = service.issueTokens(QStringLiteral("m-disp"));
        api->setSession(tokens.accessToken, tokens.refreshToken);
        setFileDialogs(dialogs);
        window.resize(900, 760);
        // A plain bottom page, so that popToFirst() in the destructor has something to return to
        // after overlays and pages are gone.
        navigator.setRoot(new QWidget);
        window.show();
    }
    ~PlaceDialogTest() override {
        // The replacement is set through a free function and would outlive this fixture, so it is
        // withdrawn here, or the next test would inherit it.
        setFileDialogs(nullptr);
        // A failed ASSERT leaves a test before its own `delete dialog`, so whatever is still on
        // the navigator is taken off here, while the client and the window exist.
        navigator.popToFirst();
        window.hide();
        // Runs what the closing left in the event queue now; after this body the members that such
        // events may use are destroyed.
        drainEvents();
    }

    // Goes through the client like the dialog does, so the read is counted by the fake service. A
    // test that counts GET requests on the same path has to include this one.
    Json demoPin(const char* id) { return runTask(api->get(QStringLiteral("/pins/") + QLatin1String(id))); }

    // The navigator deletes the dialog once it has closed.
    QPointer<WarehousePinDialog> open(WarehousePinDialogOptions options) {
        // Overwrites an onSaved set by the caller. A test that needs its own has to open the
        // dialog another way, as those using openAndKeep() do.
        options.onSaved = [this](const Json& record) { saves.push_back(record); };
        auto* dialog = new WarehousePinDialog(*api, &navigator, std::move(options), &window);
        // Without this the result of an earlier dialog in the same test could satisfy the check on
        // the next one.
        closed.reset();
        // Assigning an empty position still fills the outer optional. "Closed without a position"
        // and "not closed yet" therefore stay distinct, which the cancel test depends on.
        QObject::connect(dialog, &WarehousePinDialog::closedWith,
                         [this](std::optional<LatLng> position) { closed = position; });
        navigator.pushOverlay(dialog);
        dialog->show();
        return dialog;
    }

    // The body of the latest request of `method` to `path`, as sent.
    std::string sentBody(const QByteArray& method, const QString& path) const {
        const RecordedRequest* request = service.lastRequest(method, path);
        // A request that was never sent and one without a JSON body both give "(none)", so the
        // comparison fails with readable text instead of following a null pointer.
        return request && request->json ? request->json->dump() : std::string("(none)");
    }

    std::shared_ptr<KorvelanApi> api;
    // Shared with the installed replacement, so a test can change `answer` between two picks
    // without installing it again.
    std::shared_ptr<OneFileDialogs> dialogs = std::make_shared<OneFileDialogs>();
    std::vector<Json> saves;
    // How the last dialog closed: the position it gave, if any.
    std::optional<std::optional<LatLng>> closed;
    // Declared before the navigator, which is built on its address, so it is destroyed after it.
    // It is also the parent of the dialogs.
    QStackedWidget window;
    Navigator navigator{&window};
};

// Compares the whole body as text, so a key that is absent, extra or in another place fails the
// case. Sending a key the mode does not show would overwrite a value the user never saw.
TEST_F(PlaceDialogTest, EachModeSendsOnlyItsKeys) {
    const Json parking = demoPin("pin-3");
    const Json customer = demoPin("pin-2");
    const struct {
        const char* mode;
        bool zoneAutomation;
        std::optional<Json> pin;
        // The address the dialog starts with. Blanks around it are cut, as " Calle Mayor 1 "
        // shows, and in the first case an empty one gives way to the position written as text.
        QString address;
        // Typed into the box of other names, one to a line. The first case has four lines: the
        // blank one and the repeated "Nave N" are dropped, and "  Almacén   Norte " loses its
        // outer blanks and has the inner run cut to one, which leaves two names.
        QString aliases;
        QByteArray method;
        QString path;
        std::string body;
    } cases[] = {
        {"full, new, no address", true, std::nullopt, QString(),
         QStringLiteral("Nave N\r\n\r\nNave N\n  Almacén   Norte "), "POST", QStringLiteral("/pins"),
         R"({"kind":"warehouse","title":"ab","address":"GPS: 40.416800, -3.703800","automation_role":null,)"
         R"("facility_pin_id":null,"notes":"Puerta 2","lat":40.4168,"lng":-3.7038,"zone":null,)"
         R"("alternate_names":["Nave N","Almacén Norte"]})"},
        {"plain new place", false, std::nullopt, QStringLiteral(" Calle Mayor 1 "), QString(), "POST",
         QStringLiteral("/pins"),
         R"({"kind":"warehouse","title":"ab","address":"Calle Mayor 1","notes":"Puerta 2","lat":40.4168,)"
         R"("lng":-3.7038})"},
        {"details only", false, customer, QString(), QString(), "PATCH", QStringLiteral("/pins/pin-2"),
         R"({"title":"ab","notes":"Puerta 2"})"},
        {"full, a parking with its zone", true, parking, QString(), QString(), "PATCH", QStringLiteral("/pins/pin-3"),
         R"({"kind":"parking","title":"ab","address":"Calle del Puerto de Canfranc 4, Madrid",)"
         R"("automation_role":null,"facility_pin_id":null,"notes":"Puerta 2","lat":40.4168,"lng":-3.7038,)"
         R"("zone":)" +
             parking["zone"].dump() + R"(,"alternate_names":[]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        WarehousePinDialogOptions options;
        options.zoneAutomation = c.zoneAutomation;
        options.position = kSol;
        options.pin = c.pin;
        options.initialAddress = c.address;
        QPointer<WarehousePinDialog> dialog = open(std::move(options));
        // A pin alone is not enough: the parking in the last case has one too, but zone automation
        // keeps it in the full form.
        EXPECT_EQ(dialog->detailsOnly(), c.pin && !c.zoneAutomation);
        EXPECT_EQ(dialog->addressField() == nullptr, dialog->detailsOnly());
        // Two letters once the blanks are cut, which is enough to pass the name check that refuses
        // a single letter in the next test.
        dialog->nameInput()->setText(QStringLiteral(" ab "));
        dialog->notesInput()->setPlainText(QStringLiteral(" Puerta 2\n"));
        // The box can be absent: without zone automation the expected bodies carry no
        // "alternate_names" key at all, not even an empty list.
        if (dialog->aliasInput()) dialog->aliasInput()->setPlainText(c.aliases);
        runTask(dialog->save());
        EXPECT_FALSE(dialog->errorText().has_value()) << dialog->errorText().value_or(QString()).toStdString();
        EXPECT_EQ(sentBody(c.method, c.path), c.body);
        // Closed with the position; the opener told once.
        EXPECT_EQ(closed, std::optional<std::optional<LatLng>>(kSol));
        ASSERT_FALSE(saves.empty());
        // The default keeps a record without an id from throwing, so that it shows up as a failed
        // expectation instead.
        EXPECT_FALSE(saves.back().value("id", Json()).is_null());
        // If the navigator has already deleted the dialog, the QPointer is null and this does
        // nothing. Otherwise the dialog goes now, before the next case opens its own.
        delete dialog;
    }
}

// Each case breaks one rule and keeps the others valid, so the message it expects can come from
// one check alone.
TEST_F(PlaceDialogTest, RefusedChecksSendNothing) {
    QStringList twentyOne;
    // The names differ from each other because repeated ones are dropped, and a list of equal
    // names could fall back under the limit.
    for (int i = 0; i < 21; ++i) twentyOne << QStringLiteral("Nombre %1").arg(i);
    const struct {
        const char* what;
        std::string kind;
        QString name;
        QString aliases;
        QString error;
    } cases[] = {
        {"a parking without zone", "parking", QStringLiteral("Parking Sur"), QString(),
         QStringLiteral("Marca la zona del parking antes de guardar.")},
        {"one letter between blanks", "warehouse", QStringLiteral("  x  "), QString(),
         QStringLiteral("Escribe el nombre de la empresa o almacén.")},
        {"a 21st other name", "warehouse", QStringLiteral("Nave"), twentyOne.join(u'\n'),
         pinAliasLabel(PinAliasText::InvalidNames)},
        {"an other name of 181 characters", "warehouse", QStringLiteral("Nave"), QString(181, u'n'),
         pinAliasLabel(PinAliasText::InvalidNames)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WarehousePinDialogOptions options;
        options.zoneAutomation = true;
        options.kind = c.kind;
        options.position = kSol;
        QPointer<WarehousePinDialog> dialog = open(std::move(options));
        dialog->nameInput()->setText(c.name);
        dialog->aliasInput()->setPlainText(c.aliases);
        runTask(dialog->save());
        EXPECT_EQ(dialog->errorText(), std::optional<QString>(c.error));
        // A refusal has to leave the dialog free again, or the user could not correct the field
        // and save once more.
        EXPECT_FALSE(dialog->busy());
        delete dialog;
    }
    // Checked after the loop, so it covers the four cases together: none of them may have reached
    // the service.
    EXPECT_EQ(service.requestCount("POST", QStringLiteral("/pins")), 0);
    EXPECT_TRUE(saves.empty());
}

// Runs three saves on one dialog. The first creates the place but its photo fails, the second has
// its data refused, the third succeeds in both steps. A second POST would leave the user with two
// places, so the later saves have to go to the id that the first one returned.
TEST_F(PlaceDialogTest, AFailedUploadIsRetriedWithPatchNeverASecondPost) {
    WarehousePinDialogOptions options;
    options.zoneAutomation = true;
    options.position = kSol;
    QPointer<WarehousePinDialog> dialog = open(std::move(options));
    dialog->nameInput()->setText(QStringLiteral("Nave Norte"));

    // A picked photo larger than 10 MB is refused and nothing changes.
    DialogFile large;
    large.name = QStringLiteral("grande.jpg");
    // Both the stated size and the real bytes are one over the limit, so the refusal does not
    // depend on which of them the check reads.
    large.size = WarehousePinDialog::kPhotoLimit + 1;
    large.bytes = QByteArray(int(WarehousePinDialog::kPhotoLimit + 1), 'x');
    dialogs->answer = large;
    runTask(dialog->pickPhoto());
    EXPECT_FALSE(dialog->photoChanged());

    DialogFile file;
    // Upper case on purpose: the type still has to come out as image/png, and the upload further
    // down has to carry the name as picked.
    file.name = QStringLiteral("FOTO.PNG");
    file.bytes = pngBytes();
    file.size = file.bytes->size();
    dialogs->answer = file;
    runTask(dialog->pickPhoto());
    EXPECT_TRUE(dialog->photoChanged());
    EXPECT_EQ(dialog->photoType(), QStringLiteral("image/png"));
    EXPECT_FALSE(dialog->errorText().has_value());
    EXPECT_EQ(dialog->photoButton()->text(), QStringLiteral("Cambiar foto"));

    // The new place's id is unknown until the first save has been answered, so the upload is
    // recognised by the end of its path instead of the full path.
    auto upload = [](const RecordedRequest& request) {
        return request.method == "POST" && request.path.endsWith(QLatin1String("/photo"));
    };
    // Answers one matching request with the error; the upload of the third save gets the service's
    // normal reply.
    service.scriptWhen("POST", upload, FakeReply::error(500, QStringLiteral("Error interno.")));
    runTask(dialog->save());
    ASSERT_TRUE(dialog->errorText().has_value());
    EXPECT_TRUE(dialog->errorText()->startsWith(
        QStringLiteral("Ubicación guardada. Falta subir la foto: pulsa Guardar para reintentarlo.\n")));
    EXPECT_TRUE(dialog->saved());
    EXPECT_EQ(dialog->cancelButton()->text(), QStringLiteral("Cerrar"));
    // The dialog stays open although the place exists, since closing would lose the photo the user
    // still has to send.
    EXPECT_FALSE(closed.has_value());
    // The opener hears of the data write even though the photo failed, because the place is
    // already stored.
    ASSERT_EQ(saves.size(), 1u);
    const std::string id = saves[0]["id"].get<std::string>();
    const QString path = QStringLiteral("/pins/") + QString::fromStdString(id);

    // A data write refused after that save shows its own text.
    service.script("PATCH", path, FakeReply::error(422, QStringLiteral("Revisa los datos de la ubicación.")));
    // The refused write must not repeat "Ubicación guardada": this time the new data were not
    // stored, and the text has to say why.
    runTask(dialog->save());
    ASSERT_TRUE(dialog->errorText().has_value());
    EXPECT_FALSE(dialog->errorText()->isEmpty());
    EXPECT_FALSE(dialog->errorText()->startsWith(QStringLiteral("Ubicación guardada")));

    // Nothing is scripted any more, so the PATCH goes through and the photo picked before the
    // first save is sent without being picked again.
    runTask(dialog->save());
    EXPECT_EQ(service.requestCount("POST", QStringLiteral("/pins")), 1);
    // One refused and one accepted write. Together with the single POST this accounts for the data
    // step of the three saves.
    EXPECT_EQ(service.requestCount("PATCH", path), 2);
    const RecordedRequest* sent = service.lastRequest("POST", path + QStringLiteral("/photo"));
    ASSERT_NE(sent, nullptr);
    const MultipartPart* part = sent->part("file");
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->filename, QByteArray("FOTO.PNG"));
    EXPECT_EQ(part->contentType, QByteArray("image/png"));
    EXPECT_EQ(closed, std::optional<std::optional<LatLng>>(kSol));
    // Told after each data write, and once more with the photo.
    ASSERT_EQ(saves.size(), 3u);
    // saves[0] comes from the POST, saves[1] from the accepted PATCH and saves[2] from the upload;
    // the refused PATCH adds none. The last record has to show the photo, or the opener would go
    // on drawing the place without it.
    EXPECT_EQ(saves[2]["has_photo"], true);
    EXPECT_EQ(saves[2]["id"], id);
    EXPECT_EQ(runTask(api->get(path))["has_photo"], true);
    delete dialog;
}

TEST_F(PlaceDialogTest, CancelAfterASaveClosesWithTheSavedPosition) {
    WarehousePinDialogOptions options;
    options.position = kSol;
    QPointer<WarehousePinDialog> dialog = open(std::move(options));
    // Nothing was saved, so the position given in the options must not come back: an opener would
    // take it for a stored place.
    dialog->cancelButton()->click();
    EXPECT_EQ(closed, std::make_optional(std::optional<LatLng>()));
    delete dialog;

    // The photo removal of an existing place fails after its data were saved.
    WarehousePinDialogOptions full;
    full.zoneAutomation = true;
    full.position = kSol;
    full.pin = demoPin("pin-2");
    dialog = open(std::move(full));
    dialog->removePhoto();
    // Scripted for the removal alone, so the PATCH before it succeeds and the save stops halfway,
    // with the data stored and the photo still there.
    service.script("POST", QStringLiteral("/pins/pin-2/photo/remove"), FakeReply::error(503, QStringLiteral("x")));
    runTask(dialog->save());
    ASSERT_TRUE(dialog->saved());
    // The same button as in the first half, but now the data are stored, so the opener has to
    // receive the position.
    dialog->cancelButton()->click();
    EXPECT_EQ(closed, std::optional<std::optional<LatLng>>(kSol));
    delete dialog;
}

TEST_F(PlaceDialogTest, TheExistingPhotoNeverReplacesTheUsersChoice) {
    const Json withPhoto = demoPin("pin-2");
    const QString photoPath = QStringLiteral("/pins/pin-2/photo");
    WarehousePinDialogOptions options;
    options.zoneAutomation = true;
    options.pin = withPhoto;
    // Passes a copy, since the same options open the second dialog below.
    QPointer<WarehousePinDialog> shown = open(options);
    ASSERT_TRUE(spinUntil([&] { return shown->photo().has_value(); }));
    // A photo that was merely loaded is not a change; counting it as one would mark the photo for
    // sending on the next save.
    EXPECT_FALSE(shown->photoChanged());
    delete shown;

    // The first dialog has read the photo already, so the second one's read is recognised by the
    // count rising above this.
    const int reads = service.requestCount("GET", photoPath);
    QPointer<WarehousePinDialog> removed = open(options);
    // Called before the test lets the event loop turn, so the answer to the photo read comes after
    // the user's choice and has the chance to overwrite it.
    removed->removePhoto();
    // Waiting for the request and then draining the queue gives the late answer time to arrive;
    // without that the checks below would pass too early to prove anything.
    ASSERT_TRUE(spinUntil([&] { return service.requestCount("GET", photoPath) > reads; }));
    drainEvents();
    EXPECT_FALSE(removed->photo().has_value());
    EXPECT_TRUE(removed->photoChanged());
    EXPECT_EQ(removed->photoButton()->text(), QStringLiteral("Añadir foto"));
    delete removed;
}

// Follows the choices through body(), which shows what a save would send without sending it. A
// choice that no longer applies has to become null, not keep its former value.
TEST_F(PlaceDialogTest, KindStageAndLinkedFacility) {
    WarehousePinDialogOptions options;
    options.zoneAutomation = true;
    options.pin = demoPin("pin-3");  // a parking with its yard drawn
    QPointer<WarehousePinDialog> dialog = open(std::move(options));
    // The facilities come from the service after the dialog has opened, and one can be linked only
    // once they are there.
    ASSERT_TRUE(spinUntil([&] { return !dialog->facilityChoices().empty(); }));
    // Only facilities are offered: the central warehouse.
    ASSERT_EQ(dialog->facilityChoices().size(), 1u);
    EXPECT_EQ(dialog->facilityChoices()[0]["id"], "pin-1");

    dialog->chooseKind("warehouse");
    dialog->chooseStage(QStringLiteral("dock"));
    dialog->chooseFacility(QStringLiteral("pin-1"));
    EXPECT_EQ(dialog->body()["automation_role"], "dock");
    EXPECT_EQ(dialog->body()["facility_pin_id"], "pin-1");
    // The link was made for the dock stage. Going to "waiting" drops it, so the user has to choose
    // the facility again for the new stage.
    dialog->chooseStage(QStringLiteral("waiting"));
    EXPECT_TRUE(dialog->body()["facility_pin_id"].is_null());
    dialog->chooseFacility(QStringLiteral("pin-1"));
    // A parking has neither a stage nor a linked facility, so the values set while the place was a
    // warehouse must not be sent with it.
    dialog->chooseKind("parking");
    EXPECT_TRUE(dialog->body()["automation_role"].is_null());
    EXPECT_TRUE(dialog->body()["facility_pin_id"].is_null());
    dialog->chooseKind("warehouse");
    // "simple" is a choice in the dialog but not a value for the service: it is sent as null, the
    // same as having no stage.
    dialog->chooseStage(QStringLiteral("simple"));
    EXPECT_TRUE(dialog->body()["automation_role"].is_null());
    dialog->chooseStage(QStringLiteral("facility"));
    // A stage describes a zone, so removing the zone takes the "facility" stage just chosen with
    // it.
    dialog->removeZone();
    EXPECT_TRUE(dialog->zone().isEmpty());
    EXPECT_TRUE(dialog->body()["zone"].is_null());
    EXPECT_TRUE(dialog->body()["automation_role"].is_null());
    delete dialog;
}

// Rows shown after a zone was drawn (its stage and the linked company) widen
// the dialog, and a column that scrolls downwards leaves room for its bar:
// nothing is cut on the right.
TEST_F(PlaceDialogTest, TheStagesShownAfterAZoneWidenTheDialogInsteadOfBeingCut) {
    WarehousePinDialogOptions options;
    options.zoneAutomation = true;
    options.pin = demoPin("pin-3");
    QPointer<WarehousePinDialog> dialog = open(std::move(options));
    // The widths compared below need a dialog that has been laid out, hence the wait for it to be
    // visible as well as for the choices.
    ASSERT_TRUE(spinUntil([&] { return dialog->isVisible() && !dialog->facilityChoices().empty(); }));
    dialog->chooseKind("warehouse");
    dialog->chooseStage(QStringLiteral("dock"));
    dialog->chooseFacility(QStringLiteral("pin-1"));
    // Shorter than its rows, as in a low window: the column scrolls downwards.
    dialog->resize(dialog->width(), 320);
    drainEvents();
    auto* scroll = dialog->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // The viewport is what remains beside the vertical bar, so content that fits the dialog but
    // not the viewport is caught here.
    EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width()) << "the content is cut on the right";
    EXPECT_TRUE(dialog->stageChoice()->isVisible());
    // The stage row lies in nested widgets, so its rectangle is moved into the dialog's
    // coordinates before its right edge is compared with the dialog's width.
    const QRect shown = dialog->stageChoice()->rect().translated(dialog->stageChoice()->mapTo(dialog, QPoint()));
    EXPECT_LE(shown.right(), dialog->width()) << "the stage choice runs past the dialog";
    delete dialog;
}

// An existing facility leads to its areas, a new place to the editor that draws one zone. Both go
// through editZone(), which ends when the page it opened has been left.
TEST_F(PlaceDialogTest, TheZoneButtonOpensTheFacilityAreasOrTheEditor) {
    int areasOpened = 0;
    WarehousePinDialogOptions existing;
    existing.zoneAutomation = true;
    existing.pin = demoPin("pin-4");
    // Stands for the areas page and returns at once, which the dialog sees as the user having left
    // it.
    existing.openFacilityAreas = [&areasOpened](Json) -> QCoro::Task<> {
        ++areasOpened;
        co_return;
    };
    QPointer<WarehousePinDialog> dialog = open(std::move(existing));
    runTask(dialog->editZone());
    EXPECT_EQ(areasOpened, 1);
    // Read once by the test, once more after the areas were left.
    EXPECT_EQ(service.requestCount("GET", QStringLiteral("/pins/pin-4")), 2);
    delete dialog;

    WarehousePinDialogOptions fresh;
    fresh.zoneAutomation = true;
    fresh.position = kSol;
    dialog = open(std::move(fresh));
    bool done = false;
    // Takes its pointers as parameters because parameters are copied into the coroutine's frame,
    // whereas captures stay in the lambda object.
    auto editing = [](WarehousePinDialog* d, bool* finished) -> QCoro::Task<> {
        co_await d->editZone();
        *finished = true;
    };
    // Not given to runTask(), which would wait for the editor to close while the test is the one
    // that has to close it.
    QCoro::Task<> running = editing(dialog.data(), &done);
    ASSERT_TRUE(spinUntil([&] { return qobject_cast<ZoneEditorPage*>(navigator.widgetOf(navigator.top())); }));
    EXPECT_EQ(areasOpened, 1);
    // Leaves the editor without saving. The zone then stays empty, and no stage may appear for a
    // zone that was never drawn.
    navigator.pop();
    ASSERT_TRUE(spinUntil([&] { return done; }));
    EXPECT_TRUE(dialog->zone().isEmpty());
    EXPECT_FALSE(dialog->stage().has_value());
    delete dialog;
}

TEST_F(PlaceDialogTest, SavesThroughItsButtonAndByEnterInTheName) {
    for (const bool byEnter : {false, true}) {
        SCOPED_TRACE(byEnter ? "by Enter" : "through Guardar");
        WarehousePinDialogOptions options;
        options.position = kSol;
        options.pin = demoPin("pin-2");
        std::optional<std::optional<LatLng>> result;
        // `result` belongs to this pass of the loop and the coroutine writes to it later, so the
        // pass has to wait until the dialog has closed.
        launch(openAndKeep(api.get(), &navigator, std::move(options), &window, &result));
        QPointer<WarehousePinDialog> dialog;
        // The dialog is created inside openWarehousePinDialog(), so it is looked up among the
        // window's children.
        ASSERT_TRUE(spinUntil([&] {
            dialog = window.findChild<WarehousePinDialog*>();
            return dialog && dialog->isVisible();
        }));
        // Key presses are of use only in an active window with the focus on the field, so both are
        // secured before typing.
        QApplication::setActiveWindow(dialog);
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
        QLineEdit* name = dialog->nameInput();
        name->setFocus(Qt::TabFocusReason);
        // The field already holds the place's name; selecting it makes the typed text replace the
        // old name instead of joining it.
        name->selectAll();
        // A different name for each way, so the PATCH of the first pass cannot satisfy the check
        // of the second.
        const QString typed = byEnter ? QStringLiteral("Nave Enter") : QStringLiteral("Nave Boton");
        QTest::keyClicks(name, typed);
        // A fatal failure inside the helper would end only the helper; the macro makes it end the
        // test as well.
        ASSERT_NO_FATAL_FAILURE(
            answerDialog(dialog, byEnter, dialog->findChild<QPushButton*>(QStringLiteral("pin-dialog-save"))));
        // Waits for the deletion too: the QPointer turns null when the navigator has removed the
        // closed dialog.
        ASSERT_TRUE(spinUntil([&] { return result.has_value() && !dialog; }));
        EXPECT_TRUE(result->has_value());
        const RecordedRequest* patch = service.lastRequest("PATCH", QStringLiteral("/pins/pin-2"));
        ASSERT_TRUE(patch && patch->json);
        EXPECT_EQ(patch->json->value("title", ""), typed.toStdString());
    }
}

// The pages the dialog opens lie in its window: the dialog steps aside while
// one is shown, so that the page takes the clicks, and comes back with what
// the page gave it; the drawn zone is in the saved place.
TEST_F(PlaceDialogTest, ThePagesItOpensTakeInputAndTheirResultIsSaved) {
    WarehousePinDialogOptions options;
    options.zoneAutomation = true;
    options.kind = "parking";
    options.position = kSol;
    // This test does not use the fixture's open(), so it fills `saves` itself.
    options.onSaved = [this](const Json& record) { saves.push_back(record); };
    std::optional<std::optional<LatLng>> result;
    launch(openAndKeep(api.get(), &navigator, std::move(options), &window, &result));
    QPointer<WarehousePinDialog> dialog;
    ASSERT_TRUE(spinUntil([&] {
        dialog = window.findChild<WarehousePinDialog*>();
        return dialog && dialog->isVisible();
    }));
    dialog->nameInput()->setText(QStringLiteral("Parking Sur"));
    // The page type is deduced from the pointer passed in. While another page is on top the cast
    // gives null, so the wait goes on until the right one is there and visible.
    auto onTop = [this]<typename Page>(Page** page) {
        *page = qobject_cast<Page*>(navigator.widgetOf(navigator.top()));
        return *page && (*page)->isVisible();
    };

    // The position page: a click on its map moves the pin, "Guardar" hands it back.
    dialog->findChild<QPushButton*>(QStringLiteral("pin-position"))->click();
    PinPositionPage* positionPage = nullptr;
    ASSERT_TRUE(spinUntil([&] { return onTop(&positionPage); }));
    EXPECT_FALSE(dialog->isVisible());
    // A dialog that stayed modal would block the clicks meant for the page, even while the page is
    // on top.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    MapView* positionMap = positionPage->map();
    // Off the centre in both directions, so latitude and longitude both change; the wait below
    // looks at the latitude.
    QTest::mouseClick(positionMap, Qt::LeftButton, {}, positionMap->rect().center() + QPoint(60, 40));
    ASSERT_TRUE(spinUntil([&] { return positionPage->position().latitude != kSol.latitude; }));
    // Copied now, because the next click leaves the page.
    const LatLng moved = positionPage->position();
    positionPage->actionButton()->click();
    ASSERT_TRUE(spinUntil([&] { return dialog && dialog->isVisible(); }));
    EXPECT_EQ(dialog->position().latitude, moved.latitude);
    EXPECT_EQ(dialog->position().longitude, moved.longitude);

    // The zone editor: three clicks in "Líneas", closed and confirmed.
    dialog->zoneButton()->click();
    ZoneEditorPage* editor = nullptr;
    ASSERT_TRUE(spinUntil([&] { return onTop(&editor); }));
    EXPECT_FALSE(dialog->isVisible());
    editor->modeChip(ZoneDrawingMode::Lines)->click();
    MapView* zoneMap = editor->map();
    const QPoint middle = zoneMap->rect().center();
    // Corners of a triangle around the middle of the map, well apart so that each click makes its
    // own point. Qt counts y downwards, so the last one lies below the other two.
    for (const QPoint& corner : {QPoint(-70, -60), QPoint(70, -60), QPoint(0, 80)}) {
        QTest::mouseClick(zoneMap, Qt::LeftButton, {}, middle + corner);
    }
    EXPECT_EQ(editor->points().size(), 3);
    editor->closeOutlineButton()->click();
    editor->saveButton()->click();
    QMessageBox* ask = nullptr;
    // The question is created only after the click on save has been handled, so it is looked up by
    // its object name until it exists.
    ASSERT_TRUE(spinUntil([&] {
        ask = editor->findChild<QMessageBox*>(QStringLiteral("zone-editor-confirm"));
        return ask != nullptr;
    }));
    ask->findChild<QPushButton*>(QStringLiteral("zone-editor-confirm-yes"))->click();
    ASSERT_TRUE(spinUntil([&] { return dialog && dialog->isVisible(); }));
    EXPECT_EQ(dialog->zone().size(), 3);

    // A parking is refused without a zone, so this save can succeed only if the drawn zone came
    // back to the dialog.
    dialog->saveButton()->click();
    ASSERT_TRUE(spinUntil([&] { return result.has_value(); }));
    ASSERT_TRUE(result->has_value());
    ASSERT_FALSE(saves.empty());
    const QString path = QStringLiteral("/pins/") + QString::fromStdString(saves.front()["id"].get<std::string>());
    // Read back from the service, which proves that both pages' results were stored and not merely
    // shown in the dialog.
    const Json saved = runTask(api->get(path));
    ASSERT_TRUE(saved["zone"].is_array());
    EXPECT_EQ(saved["zone"].size(), 3u);
    EXPECT_EQ(saved["lat"], moved.latitude);
}

}  // namespace
}  // namespace korvelan::places
