// The depots page's actions of traffic users against the fake service over
// HTTPS: the bodies of its buttons, the withdrawal with its undo by the
// manual clock, the correction's checks, an assignment refused as stale and
// sent again after a refresh, a dock trailer linked through the planner, and
// pin rights withdrawn meanwhile.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

#include "application/app/components/gradient_button.h"
#include "application/app/components/placeholder_page.h"
#include "application/app/depots/deposit_assign_page.h"
#include "application/app/depots/deposits_page.h"
#include "application/app/depots/inventory_correction_page.h"
#include "application/app/depots/parking_position.h"
#include "application/app/places/zones/pin_position_page.h"
#include "application/app/trips/planner/trip_planner_page.h"
#include "platform/async/launch.h"
#include "platform/ui/lifecycle.h"
#include "platform/ui/navigator.h"
#include "tests/application/root/root_test_support.h"
#include "tests/support/wait.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

class DepotActions : public ::testing::Test, public ServiceFixture {
protected:
    void SetUp() override { service.addDepotMembers(); }
    void TearDown() override {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<QDialog*>(widget)) widget->deleteLater();
        }
        while (navigator.depth() > 0) navigator.pop();
        drainEvents();
    }

    std::shared_ptr<KorvelanApi> traffic() {
        auto device = std::make_shared<MemorySecureStorage>();
        const TokenPair tokens = service.issueTokens(QStringLiteral("m-disp"));
        runTask(device->write(KorvelanApi::kAccessTokenKey, tokens.accessToken));
        runTask(device->write(KorvelanApi::kRefreshTokenKey, tokens.refreshToken));
        auto client = std::make_shared<KorvelanApi>(device);
        runTask(client->restore());
        clients.push_back(client);
        return client;
    }

    DepositsPage* parking(KorvelanApi& api, const QString& key) {
        DepositsPageOptions options;
        options.parkingKey = key;
        options.openTrip = [this](Json trip) -> QCoro::Task<> {
            openedTrips.push_back(std::move(trip));
            co_return;
        };
        auto* page = new DepositsPage(api, &navigator, std::move(options), {&lifecycle, &clock});
        page->resize(520, 900);
        navigator.push(page);
        EXPECT_TRUE(spinUntil([&] { return !page->firstLoad() && !page->busy(); }));
        return page;
    }

    Json row(DepositsPage* page, const char* plate) {
        for (const Json& r : page->rows()) {
            if (r.value("trailer_plate", "") == plate) return r;
        }
        ADD_FAILURE() << "no row " << plate;
        return {};
    }

    template <typename W>
    W* top() {
        W* found = nullptr;
        spinUntil([&] {
            found = qobject_cast<W*>(navigator.widgetOf(navigator.top()));
            return found != nullptr;
        });
        return found;
    }

    QDialog* shownDialog(const QString& name) {
        QDialog* found = nullptr;
        spinUntil([&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* d = qobject_cast<QDialog*>(widget);
                if (d && d->objectName() == name && d->isVisible()) found = d;
            }
            return found != nullptr;
        });
        return found;
    }

    void chooseMember(const QString& memberId) {
        QDialog* sheet = shownDialog(QStringLiteral("coupling-driver-sheet"));
        ASSERT_NE(sheet, nullptr);
        auto* list = sheet->findChild<QListWidget*>(QStringLiteral("coupling-members"));
        for (int i = 0; i < list->count(); ++i) {
            if (list->item(i)->data(Qt::UserRole).toString() == memberId) {
                emit list->itemClicked(list->item(i));
                return;
            }
        }
        FAIL() << "no member " << memberId.toStdString();
    }

    int posts(const QString& path) { return service.requestCount("POST", path); }

    ManualClock clock;
    Lifecycle lifecycle;
    Navigator navigator;
    std::vector<Json> openedTrips;
    std::vector<std::shared_ptr<KorvelanApi>> clients;
};

}  // namespace

TEST_F(DepotActions, WithdrawingAnEmptyTrailerOffersUndoForEightSeconds) {
    auto api = traffic();
    DepositsPage* page = parking(*api, QStringLiteral("pin-7"));
    const Json trailer = row(page, "R-4111-VAC");
    const QString id = QString::fromStdString(trailer["id"].get<std::string>());
    launch(page->correct(trailer));
    auto* correction = top<InventoryCorrectionPage>();
    ASSERT_NE(correction, nullptr);
    EXPECT_TRUE(correction->emptyEntry());
    correction->reasonField()->setPlainText(QStringLiteral("  Vendido a otra empresa "));
    launch(correction->apply());
    ASSERT_TRUE(spinUntil([&] { return page->undoOffered() && !page->busy(); }));
    EXPECT_EQ(*service.lastRequest("POST", QStringLiteral("/empty-trailers/") + id + "/remove")->json,
              (Json{{"reason", "Vendido a otra empresa"}}));
    bool listed = false;
    for (const Json& r : page->rows()) listed = listed || r["id"] == trailer["id"];
    EXPECT_FALSE(listed);

    clock.advance(DepositsPage::kUndoTime - std::chrono::seconds(1));
    ASSERT_TRUE(page->undoOffered());
    const int reads = service.requestCount("GET", QStringLiteral("/deposits"));
    launch(page->undo());
    ASSERT_TRUE(spinUntil(
        [&] { return service.requestCount("GET", QStringLiteral("/deposits")) == reads + 1 && !page->busy(); }));
    EXPECT_EQ(*service.lastRequest("POST", QStringLiteral("/empty-trailers/") + id + "/restore")->json, Json::object());
    EXPECT_EQ(row(page, "R-4111-VAC")["state"], "available");

    // Withdrawn again and left alone: the offer goes after 8 s.
    launch(page->correct(row(page, "R-4111-VAC")));
    correction = top<InventoryCorrectionPage>();
    correction->reasonField()->setPlainText(QStringLiteral("Vendido"));
    launch(correction->apply());
    ASSERT_TRUE(spinUntil([&] { return page->undoOffered(); }));
    clock.advance(DepositsPage::kUndoTime);
    EXPECT_FALSE(page->undoOffered());
}

TEST_F(DepotActions, CorrectionOfAnAssignedTrailerNeedsTheTick) {
    auto api = traffic();
    DepositsPage* page = parking(*api, QStringLiteral("pin-7"));
    const Json trailer = row(page, "R-4102-LGZ");
    launch(page->correct(trailer));
    auto* correction = top<InventoryCorrectionPage>();
    ASSERT_NE(correction, nullptr);
    ASSERT_NE(correction->cancelPickupBox(), nullptr);
    const QString refusal =
        QStringLiteral("Explica el motivo y confirma la cancelación de recogida si estaba asignada.");
    correction->reasonField()->setPlainText(QStringLiteral(" ab "));
    launch(correction->apply());
    EXPECT_EQ(correction->error(), refusal);
    correction->reasonField()->setPlainText(QStringLiteral("Se descargó en el parking"));
    launch(correction->apply());
    EXPECT_EQ(correction->error(), refusal);
    const QString path = QStringLiteral("/deposits/") + QString::fromStdString(trailer["id"].get<std::string>()) +
                         "/inventory-correction";
    EXPECT_EQ(posts(path), 0);
    correction->setMode(QStringLiteral("empty_here"));
    correction->cancelPickupBox()->setChecked(true);
    launch(correction->apply());
    ASSERT_TRUE(spinUntil([&] { return posts(path) == 1 && !page->busy(); }));
    EXPECT_EQ(*service.lastRequest("POST", path)->json, (Json{{"reason", "Se descargó en el parking"},
                                                              {"mode", "empty_here"},
                                                              {"cancel_pickup", true},
                                                              {"expected_assignment_version", 3}}));
    ASSERT_TRUE(spinUntil([&] { return row(page, "R-4102-LGZ")["load_state"] == "empty"; }));
    EXPECT_FALSE(page->undoOffered());  // a loaded trailer's correction has no undo
}

TEST_F(DepotActions, StaleAssignmentIsRefusedThenSentWithTheNewVersion) {
    auto api = traffic();
    DepositsPage* page = parking(*api, QStringLiteral("pin-16"));
    const Json trailer = row(page, "R-4202-VTS");
    const QString path =
        QStringLiteral("/deposits/") + QString::fromStdString(trailer["id"].get<std::string>()) + "/assign";
    launch(page->assign(trailer));
    auto* assign = top<DepositAssignPage>();
    ASSERT_NE(assign, nullptr);
    ASSERT_TRUE(spinUntil([&] { return !assign->loading(); }));
    QStringList lines;
    for (QLabel* label : assign->findChildren<QLabel*>(QStringLiteral("assign-person-line"))) lines << label->text();
    EXPECT_TRUE(lines.contains(QStringLiteral("3456 DFG · Ausente hoy")));
    EXPECT_TRUE(lines.contains(QStringLiteral("7890 HJK · No disponible")));
    EXPECT_TRUE(lines.contains(QStringLiteral("2468 LMN · No disponible")));
    EXPECT_TRUE(lines.contains(QStringLiteral("1234 KLM · Puede recibir viaje")));

    // Someone else changes the driver meanwhile.
    runTask(api->post(path, Json{{"member_id", "m-ctr"}, {"expected_version", 2}}));
    const Json driver = service.member(QStringLiteral("m-drv1"));
    launch(assign->choose(driver));
    QDialog* question = shownDialog(QStringLiteral("assign-confirmation"));
    ASSERT_NE(question, nullptr);
    question->findChild<QPushButton*>(QStringLiteral("dialog-yes"))->click();
    ASSERT_TRUE(spinUntil([&] { return assign->error().has_value() && !assign->busy(); }));
    EXPECT_EQ(*assign->error(), QStringLiteral("La asignación ha cambiado. Actualiza e inténtalo de nuevo."));
    EXPECT_EQ(service.lastRequest("POST", path)->json->at("expected_version"), 2);

    launch(assign->load());
    ASSERT_TRUE(spinUntil([&] { return assign->deposit()["assignment_version"] == 3; }));
    launch(assign->choose(driver));
    question = shownDialog(QStringLiteral("assign-confirmation"));
    question->findChild<QPushButton*>(QStringLiteral("dialog-yes"))->click();
    ASSERT_TRUE(spinUntil([&] { return navigator.widgetOf(navigator.top()) == page && !page->busy(); }));
    EXPECT_EQ(*service.lastRequest("POST", path)->json, (Json{{"member_id", "m-drv1"}, {"expected_version", 3}}));
    EXPECT_TRUE(spinUntil([&] { return row(page, "R-4202-VTS")["assigned_member_id"] == "m-drv1"; }));
}

TEST_F(DepotActions, LinkingAndUnlinkingEmptyTrailers) {
    auto api = traffic();
    DepositsPage* page = parking(*api, QStringLiteral("pin-7"));
    // A coupled trailer is left in the parking with an empty body.
    const Json coupled = row(page, "R-4113-VAC");
    launch(page->linkTrailer(coupled));
    const QString base = QStringLiteral("/empty-trailers/") + QString::fromStdString(coupled["id"].get<std::string>());
    ASSERT_TRUE(spinUntil([&] { return posts(base + "/uncouple") == 1 && !page->busy(); }));
    EXPECT_EQ(*service.lastRequest("POST", base + "/uncouple")->json, Json::object());

    // Linking asks who has it, then confirms.
    const Json loose = row(page, "R-4111-VAC");
    const QString path =
        QStringLiteral("/empty-trailers/") + QString::fromStdString(loose["id"].get<std::string>()) + "/couple";
    launch(page->linkTrailer(loose));
    QDialog* sheet = shownDialog(QStringLiteral("coupling-driver-sheet"));
    ASSERT_NE(sheet, nullptr);
    QStringList listed;
    auto* list = sheet->findChild<QListWidget*>(QStringLiteral("coupling-members"));
    for (int i = 0; i < list->count(); ++i) listed << list->item(i)->data(Qt::UserRole).toString();
    EXPECT_EQ(listed, (QStringList{"m-drv1", "m-drv2", "m-ctr", "m-nuevo", "m-dpt1", "m-dpt2", "m-dpt3"}));
    chooseMember(QStringLiteral("m-drv2"));
    QDialog* confirm = shownDialog(QStringLiteral("coupling-confirmation"));
    ASSERT_NE(confirm, nullptr);
    confirm->findChild<QPushButton*>(QStringLiteral("dialog-no"))->click();
    drainEvents();
    EXPECT_EQ(posts(path), 0);
    launch(page->linkTrailer(loose));
    chooseMember(QStringLiteral("m-drv2"));
    shownDialog(QStringLiteral("coupling-confirmation"))
        ->findChild<QPushButton*>(QStringLiteral("dialog-yes"))
        ->click();
    ASSERT_TRUE(spinUntil([&] { return posts(path) == 1 && !page->busy(); }));
    EXPECT_EQ(*service.lastRequest("POST", path)->json, (Json{{"member_id", "m-drv2"}}));
}

TEST_F(DepotActions, DockTrailerOpensThePlannerAndNeverCouples) {
    auto api = traffic();
    DepositsPage* page = parking(*api, QStringLiteral("dock:pin-8"));
    const Json dock = row(page, "R-4511-MUE");
    launch(page->linkTrailer(dock));
    QDialog* sheet = shownDialog(QStringLiteral("coupling-driver-sheet"));
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("coupling-line"))->text(),
              QStringLiteral("Completa el viaje para asignar este remolque de muelle."));
    chooseMember(QStringLiteral("m-drv1"));
    auto* planner = top<TripPlannerPage>();
    ASSERT_NE(planner, nullptr);
    EXPECT_EQ(service.requestCount("POST", QStringLiteral("/empty-trailers/") +
                                               QString::fromStdString(dock["id"].get<std::string>()) + "/couple"),
              0);
}

TEST_F(DepotActions, TripsDetailsAndPinRights) {
    auto api = traffic();
    DepositsPage* ventas = parking(*api, QStringLiteral("pin-16"));
    // "Ver viaje" hands the pickup trip to the opener.
    launch(ventas->showTrip(row(ventas, "R-4201-VTS")));
    ASSERT_TRUE(spinUntil([&] { return openedTrips.size() == 1; }));
    EXPECT_EQ(openedTrips[0], (Json{{"id", "t-101"}, {"reference", "PED-4201"}}));

    // Not editable, its trip runs: the details dialog, then the PATCH.
    launch(ventas->editInventory(row(ventas, "R-4201-VTS")));
    QDialog* details = shownDialog(QStringLiteral("trailer-details-dialog"));
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(service.requestCount("GET", QStringLiteral("/trips/t-101")), 1);
    details->findChild<QLineEdit*>(QStringLiteral("details-title"))->setText(QStringLiteral(" Lona 13,6 "));
    details->findChild<QPushButton*>(QStringLiteral("details-save"))->click();
    const Json edited = row(ventas, "R-4201-VTS");
    const QString metadata = QStringLiteral("/trailer-inventory/loaded/") +
                             QString::fromStdString(edited["id"].get<std::string>()) + "/metadata";
    ASSERT_TRUE(spinUntil([&] { return service.requestCount("PATCH", metadata) == 1 && !ventas->busy(); }));
    EXPECT_EQ(*service.lastRequest("PATCH", metadata)->json, (Json{{"title", "Lona 13,6"}, {"description", ""}}));

    // A row that names no trip skips the trip read.
    DepositsPageOptions options;
    options.parkingKey = QStringLiteral("nave sur coslada|avenida de la industria 4, coslada");
    auto* nave = new DepositsPage(*api, &navigator, std::move(options), {&lifecycle, &clock});
    navigator.push(nave);
    ASSERT_TRUE(spinUntil([&] { return !nave->firstLoad(); }));
    const auto tripReads = [&] {
        int reads = 0;
        for (const RecordedRequest& request : service.requests())
            reads += request.method == "GET" && request.path.startsWith(QStringLiteral("/trips/")) ? 1 : 0;
        return reads;
    };
    const int readsBefore = tripReads();
    launch(nave->editInventory(row(nave, "R-4601-NAV")));
    details = shownDialog(QStringLiteral("trailer-details-dialog"));
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(tripReads(), readsBefore);
    details->findChild<QPushButton*>(QStringLiteral("details-cancel"))->click();
    drainEvents();

    // Pin rights withdrawn meanwhile: nothing opens and the button goes.
    EXPECT_TRUE(nave->pinRights());
    service.member(QStringLiteral("m-disp"))["can_edit_pins"] = false;
    const std::size_t depth = navigator.depth();
    launch(nave->addParking());
    ASSERT_TRUE(spinUntil([&] { return !nave->pinRights(); }));
    EXPECT_EQ(navigator.depth(), depth);
}

TEST_F(DepotActions, AddParkingTakesTheFirstTapThenOpensThePlaceDialog) {
    auto api = traffic();
    DepositsPage* page = parking(*api, QStringLiteral("pin-7"));
    ASSERT_TRUE(spinUntil([&] { return page->pinRights(); }));
    const auto reads = [&] { return service.requestCount("GET", QStringLiteral("/deposits")); };

    // Back from the map: nothing more, no reload.
    launch(page->addParking());
    auto* map = top<places::PinPositionPage>();
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->position(), (LatLng{kNewParkingLat, kNewParkingLng}));
    int before = reads();
    navigator.pop();
    drainEvents();
    EXPECT_EQ(navigator.widgetOf(navigator.top()), page);
    EXPECT_EQ(reads(), before);

    launch(page->addParking());
    map = top<places::PinPositionPage>();
    ASSERT_NE(map, nullptr);
    map->addressPicked(Json{{"lat", 40.4}, {"lng", -3.7}, {"address", "Calle Mayor 5, Madrid"}});
    const QPointer<QWidget> shownMap(map);
    map->tapAt(LatLng{40.40001, -3.70001});
    auto* dialog = top<PlaceholderPage>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->objectName(), QStringLiteral("parking-place-stand-in"));
    EXPECT_TRUE(spinUntil([&] { return !shownMap; }));  // gone on the first tap
    QStringList texts;
    for (QLabel* label : dialog->findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("Calle Mayor 5, Madrid"))) << texts.join(" | ").toStdString();
    before = reads();
    navigator.pop();
    ASSERT_TRUE(spinUntil([&] { return reads() == before + 1 && !page->busy(); }));
}

TEST_F(DepotActions, DetailsOfARowOfNoKnownKindSendNothing) {
    auto api = traffic();
    DepositsPageOptions options;
    options.parkingKey = QStringLiteral("nave sur coslada|avenida de la industria 4, coslada");
    auto* nave = new DepositsPage(*api, &navigator, std::move(options), {&lifecycle, &clock});
    navigator.push(nave);
    ASSERT_TRUE(spinUntil([&] { return !nave->firstLoad(); }));
    Json unknown = row(nave, "R-4601-NAV");
    unknown.erase("source");
    launch(nave->editInventory(unknown));
    QDialog* details = shownDialog(QStringLiteral("trailer-details-dialog"));
    ASSERT_NE(details, nullptr);
    details->findChild<QPushButton*>(QStringLiteral("details-save"))->click();
    QLabel* snack = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        snack = nave->window()->findChild<QLabel*>(QStringLiteral("floating-snack"));
        return snack != nullptr;
    }));
    EXPECT_EQ(snack->text(), QStringLiteral("Operación no completada. Vuelve a intentarlo."));
    for (const RecordedRequest& request : service.requests())
        EXPECT_NE(request.method, "PATCH") << request.path.toStdString();
}
