// The trip components as a page shows them (offscreen): the schedule card's
// stage lines, the empty-movement card in its statuses, the order button's
// menu and "Posición" dialog, the tappable stop address and the heading of
// an upcoming trip.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QCoroSignal>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <ctime>

#include "application/api/korvelan_api_exception.h"
#include "application/app/trips/albaran_selection.h"
#include "application/app/trips/empty_movement_card.h"
#include "application/app/trips/scheduled_trip_label.h"
#include "application/app/trips/stop_progress.h"
#include "application/app/trips/transport_schedule_card.h"
#include "application/app/trips/trip_order_button.h"
#include "application/components/stop_address_link.h"
#include "application/configuration/app_configuration.h"
#include "application/files/file_dialogs.h"
#include "application/i18n/ui_strings.h"
#include "platform/async/launch.h"
#include "platform/ui/desktop_services.h"
#include "tests/support/answer_dialog.h"
#include "tests/support/wait.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

Json parseCard(const char* text) { return parseJson(text); }

// An empty `name` matches every label below `root`, at any depth. Labels with no text are skipped,
// so a blank label and a missing one look the same to the caller. Texts come back in the order of
// the widget tree, which the list comparisons below depend on.
QStringList labelTexts(const QWidget* root, const QString& name = {}) {
    QStringList texts;
    for (const QLabel* label : root->findChildren<QLabel*>(name)) {
        if (!label->text().isEmpty()) texts << label->text();
    }
    return texts;
}

QString labelText(const QWidget* root, const QString& name) {
    const QLabel* label = root->findChild<QLabel*>(name);
    return label ? label->text() : QStringLiteral("<none>");
}

// Time zone and language belong to the whole process, so each test gets them set here and put back
// afterwards. Madrid is one hour ahead of UTC on the early March dates used below, which lets a
// test tell a converted time from a raw one: 13:07 UTC must read 14:07.
class TripCards : public ::testing::Test {
protected:
    void SetUp() override {
        _previous = qgetenv("TZ");
        qputenv("TZ", "Europe/Madrid");
        // The C library keeps the zone it has already read; without this call a change of TZ in
        // the environment may go unnoticed. The same holds for the call in TearDown.
        tzset();
        UiStrings::setCurrentLanguage(QStringLiteral("es"));
    }
    void TearDown() override {
        qputenv("TZ", _previous);
        tzset();
        // A test may leave another language behind, as the header test does with English, and the
        // next one expects Spanish texts.
        UiStrings::setCurrentLanguage(QStringLiteral("es"));
    }

private:
    QByteArray _previous;
};

// Cuts the hour and minute straight out of the ISO text: in "2024-03-05T08:20:00Z" the five
// characters from index 11 are "08:20". No zone is applied, so the schedule cases expect the UTC
// hours as written. A null or missing time is not a string and gives the dash.
const TransportScheduleCard::TimeText kTime = [](const Json& value) {
    return value.is_string() ? QString::fromStdString(value.get<std::string>()).mid(11, 5) : QStringLiteral("—");
};

}  // namespace

TEST_F(TripCards, ScheduleStagesShowTheirLines) {
    // Which lines appear depends on which times are known. The total needs an arrival, the wait
    // needs a start, and the duration needs both a start and a finish. For the complete unload,
    // 08:00, 08:30 and 10:05 give a total of 2 h 5 min, a wait of 30 min and an unloading of 1 h
    // 35 min. With an arrival but no finish, `active` decides between "En curso" and "Sin
    // registro".
    const struct {
        const char* what;
        const char* stage;
        bool active;
        QStringList lines;
    } cases[] = {
        {"a load without times: three dashes and nothing else",
         R"({"stage_kind":"load"})",
         true,
         {"Llegada: —", "Entrada: —", "Salida: —"}},
        {"declared only",
         R"({"stage_kind":"origin","declared_only":true,"arrived_at":"2024-03-05T08:00:00Z"})",
         true,
         {"Origen declarado · sin horarios de carga registrados."}},
        {"a load under way on a live report",
         R"({"stage_kind":"load","driver_name":"Ana","arrived_at":"2024-03-05T08:00:00Z","started_at":"2024-03-05T08:20:00Z"})",
         true,
         {"Conductor: Ana", "Llegada: 08:00", "Entrada: 08:20", "Salida: —", "Tiempo total en parada: En curso",
          "Espera: 0 h 20 min"}},
        {"the same on a finished report",
         R"({"stage_kind":"load","arrived_at":"2024-03-05T08:00:00Z"})",
         false,
         {"Llegada: 08:00", "Entrada: —", "Salida: —", "Tiempo total en parada: Sin registro"}},
        {"a complete unload",
         R"({"stage_kind":"unload","plate":"1234 KLM","arrived_at":"2024-03-05T08:00:00Z",
             "started_at":"2024-03-05T08:30:00Z","finished_at":"2024-03-05T10:05:00Z"})",
         true,
         {"Camión: 1234 KLM", "Llegada: 08:00", "Entrada: 08:30", "Salida: 10:05", "Tiempo total en parada: 2 h 5 min",
          "Espera: 0 h 30 min", "Duración de la descarga: 1 h 35 min"}},
        {"an unknown stage kind takes its duration label from the stop kind",
         R"({"stage_kind":"transfer","kind":"load","started_at":"2024-03-05T08:00:00Z","finished_at":"2024-03-05T09:00:00Z"})",
         true,
         {"Llegada: —", "Entrada: 08:00", "Salida: 09:00", "Espera: —", "Duración de la carga: 1 h 0 min"}},
        {"neither a named stage nor a stop kind",
         R"({"stage_kind":"x","started_at":"2024-03-05T08:00:00Z","finished_at":"2024-03-05T08:10:00Z"})",
         true,
         {"Llegada: —", "Entrada: 08:00", "Salida: 08:10", "Espera: —", "Duración de la operación: 0 h 10 min"}},
        {"a stored trailer not yet collected",
         R"({"stage_kind":"storage","stored_at":"2024-03-05T12:00:00Z"})",
         true,
         {"Entrada: 12:00", "Salida: —"}},
        {"a stored trailer collected from a dock",
         R"({"stage_kind":"storage","stored_at":"2024-03-05T12:00:00Z","collected_at":"2024-03-05T18:30:00Z","dock":7})",
         true,
         {"Entrada: 12:00", "Salida: 18:30", "Duración: 6 h 30 min", "Muelle 7"}},
        {"a trailer pickup",
         R"({"stage_kind":"pickup","driver_name":"Irina","collected_at":null})",
         true,
         {"Conductor: Irina", "Salida: —"}},
    };
    for (const auto& c : cases) {
        // The transport holds this one stage only, so every "stage-line" label found in the card
        // belongs to the case under test.
        const Json transport = {{"reference", "PED-1"}, {"stages", Json::array({parseCard(c.stage)})}};
        TransportScheduleCard card(transport, c.active, kTime);
        // The lines are checked twice: as the card computes them, and as the labels it really
        // built. A line that is computed but never shown fails the second check.
        EXPECT_EQ(card.stageLines(parseCard(c.stage)), c.lines) << c.what;
        EXPECT_EQ(labelTexts(&card, QStringLiteral("stage-line")), c.lines) << c.what;
    }
}

TEST_F(TripCards, ScheduleCardHeaderTitlesAndPlaces) {
    // The null plate must leave no truck line in the header, and the last entry, a string instead
    // of an object, must be skipped: four entries give three titles. The destination has no name,
    // so its title is the bare stage text with no separator.
    const Json transport = parseCard(R"({"reference":"PED-7","driver_name":"Ana","trailer_plate":"R-1","plate":null,
        "stages":[{"stage_kind":"storage","parking_name":"Parking Norte","place":"Calle A 1"},
                  {"stage_kind":"pickup","business_name":"Harinas","place":"Harinas"},
                  {"stage_kind":"destination"},
                  "not a stage"]})");
    TransportScheduleCard card(transport, false, kTime);
    EXPECT_EQ(labelText(&card, QStringLiteral("schedule-title")), QStringLiteral("Viaje PED-7"));
    EXPECT_EQ(labelTexts(&card, QStringLiteral("schedule-header-line")),
              QStringList({QStringLiteral("Conductor: Ana"), QStringLiteral("Remolque: R-1")}));
    EXPECT_EQ(labelTexts(&card, QStringLiteral("stage-title")),
              QStringList({QStringLiteral("Almacenada · Parking Norte"),
                           QStringLiteral("Recogida de remolque · Harinas"), QStringLiteral("Destino de descarga")}));
    // The place shows under the title only when it is not the name shown.
    EXPECT_EQ(labelTexts(&card, QStringLiteral("stage-place")), QStringList({QStringLiteral("Calle A 1")}));

    UiStrings::setCurrentLanguage(QStringLiteral("en"));
    // Replaced labels stay children of the card until their deferred deletion is delivered, and no
    // event loop runs here to do it. As labelText takes the first match, the old Spanish title
    // could otherwise be the one read.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the texts built before
    EXPECT_EQ(labelText(&card, QStringLiteral("schedule-title")), QStringLiteral("Trip PED-7"));
}

TEST_F(TripCards, EmptyMovementCardStatusesPlacesAndSchedule) {
    // The pickup is named by its stop's business, then by the stop's place, then by the trip's
    // origin. For the arrival an EMPTY_AT_LOAD stop wins, and of the two in the first case the
    // later, Harinas, is expected. Without one, the last stop's business goes before the trip's
    // destination, and a destination of spaces counts as none.
    const struct {
        const char* what;
        const char* trip;
        const char* stops;
        const char* status;
        const char* pickup;
        const char* arrival;  // "<none>" when absent
    } cases[] = {
        {"closed, reached the loading point",
         R"({"status":"closed","origin":"Zaragoza","destination":"Valencia","trailer_plate":"R-1"})",
         R"([{"reference":"RECOGIDA_REMOLQUE","business_name":"Parking Norte","finished_at":"2024-03-05T05:10:00Z"},
             {"reference":"EMPTY_AT_LOAD","place":"Pol. Malpica","arrived_at":"2024-03-05T05:50:00Z"},
             {"reference":"EMPTY_AT_LOAD","business_name":"Harinas","arrived_at":"2024-03-05T06:50:00Z"}])",
         "Registrado en la jornada", "Recogida de remolque · Parking Norte", "Llegada al punto de carga · Harinas"},
        {"cancelled, no stops, a destination",
         R"({"status":"cancelled","origin":"Zaragoza","destination":"Huesca","cancellation_reason":"Remolque averiado."})",
         "[]", "Cancelado", "Recogida de remolque · Zaragoza", "Destino del traslado · Huesca"},
        {"under way, destination named by the last stop's business",
         R"({"status":"in_progress","origin":"Zaragoza","destination":"Huesca"})",
         R"([{"reference":"RECOGIDA_REMOLQUE","place":"Calle B"},{"reference":"X","business_name":"Depósito Sur"}])",
         "En curso", "Recogida de remolque · Calle B", "Destino del traslado · Depósito Sur"},
        {"no loading point and a blank destination: no arrival",
         R"({"status":"open","origin":"Zaragoza","destination":"  "})", R"([{"reference":"RECOGIDA_REMOLQUE"}])",
         "Registrado en la jornada", "Recogida de remolque · Zaragoza", "<none>"},
        {"no status reads as under way", R"({"origin":"Teruel"})", "[]", "En curso", "Recogida de remolque · Teruel",
         "<none>"},
    };
    for (const auto& c : cases) {
        // No callback is passed in these cases, which is why the schedule button must be missing
        // in each of them.
        EmptyMovementCard card(nullptr, parseCard(c.trip), parseCard(c.stops));
        EXPECT_EQ(labelText(&card, QStringLiteral("empty-movement-title")),
                  QStringLiteral("Traslado de remolque vacío"));
        EXPECT_EQ(labelText(&card, QStringLiteral("empty-movement-status")), QString::fromUtf8(c.status)) << c.what;
        EXPECT_EQ(labelText(&card, QStringLiteral("empty-movement-pickup")), QString::fromUtf8(c.pickup)) << c.what;
        EXPECT_EQ(labelText(&card, QStringLiteral("empty-movement-arrival")), QString::fromUtf8(c.arrival)) << c.what;
        EXPECT_EQ(card.findChild<QPushButton*>(QStringLiteral("empty-movement-schedule")), nullptr) << c.what;
    }

    // Times, the plate fallback, the reason and the schedule button.
    int opened = 0;
    // With no stops to take a time from, the pickup time comes from `scheduled_at`, turned into
    // Madrid time: 13:07 UTC shows as 14:07. The trip also has no trailer plate, which must give
    // the fallback text and not an empty value.
    EmptyMovementCard card(
        [&] { ++opened; },
        parseCard(R"({"status":"cancelled","scheduled_at":"2024-03-05T13:07:00Z","cancellation_reason":"Sin carga"})"),
        parseCard("[]"));
    EXPECT_EQ(labelText(&card, QStringLiteral("empty-movement-trailer")), QStringLiteral("Remolque: Sin matrícula"));
    EXPECT_EQ(labelText(&card, QStringLiteral("empty-movement-pickup-time")), QStringLiteral("05/03 14:07"));
    EXPECT_EQ(labelText(&card, QStringLiteral("empty-movement-reason")), QStringLiteral("Sin carga"));
    auto* schedule = card.findChild<QPushButton*>(QStringLiteral("empty-movement-schedule"));
    ASSERT_NE(schedule, nullptr);
    EXPECT_EQ(schedule->text(), QStringLiteral("Ver horario"));
    schedule->click();
    EXPECT_EQ(opened, 1);

    // Here the pickup stop has its own finish, 05:10 UTC, shown as 06:10. An arrival time that
    // cannot be parsed must still leave its label in place, with a dash.
    EmptyMovementCard reached(nullptr, parseCard(R"({"status":"closed"})"),
                              parseCard(R"([{"reference":"RECOGIDA_REMOLQUE","finished_at":"2024-03-05T05:10:00Z"},
                                        {"reference":"EMPTY_AT_LOAD","arrived_at":"bad"}])"));
    EXPECT_EQ(labelText(&reached, QStringLiteral("empty-movement-pickup-time")), QStringLiteral("05/03 06:10"));
    EXPECT_EQ(labelText(&reached, QStringLiteral("empty-movement-arrival-time")), QStringLiteral("—"));
}

TEST_F(TripCards, OrderButtonMenuAndMoves) {
    std::vector<int> moves;
    // This callback ends without suspending, so a move is already recorded when the triggering
    // call returns and the checks need no event loop.
    const auto record = [&](int place) -> QCoro::Task<> {
        moves.push_back(place);
        co_return;
    };
    // Positions count from 1. Up needs a place before and down a place after, so 1 of 3 can only
    // go down and 3 of 3 only up. The button opens when it is enabled and there is more than one
    // trip. The last case shows that disabling the button leaves the two menu entries' own state
    // untouched.
    const struct {
        int position;
        int count;
        bool enabled;
        bool opens;
        bool up;
        bool down;
    } cases[] = {
        {1, 1, true, false, false, false}, {1, 3, true, true, false, true},  {3, 3, true, true, true, false},
        {2, 3, true, true, true, true},    {2, 3, false, false, true, true},
    };
    for (const auto& c : cases) {
        TripOrderButton button(c.position, c.count, c.enabled, record);
        EXPECT_EQ(button.canOpen(), c.opens) << c.position << "/" << c.count;
        EXPECT_EQ(button.isEnabled(), c.opens);
        EXPECT_EQ(button.toolTip(), QStringLiteral("Mover viaje"));
        const QList<QAction*> actions = button.menu()->actions();
        // Fatal on purpose: the checks below index the list, and a shorter one would be read past
        // its end.
        ASSERT_EQ(actions.size(), 3);
        EXPECT_EQ(actions[0]->text(), QStringLiteral("Subir viaje"));
        EXPECT_EQ(actions[1]->text(), QStringLiteral("Bajar viaje"));
        EXPECT_EQ(actions[2]->text(), QStringLiteral("Posición"));
        EXPECT_EQ(actions[0]->isEnabled(), c.up);
        EXPECT_EQ(actions[1]->isEnabled(), c.down);
    }

    // The callback gets the wanted place, not a step: from 2, up asks for 1. Down then asks for 3,
    // not 2, because the button keeps the position it was built with even after a successful move.
    TripOrderButton button(2, 4, true, record);
    button.menu()->actions()[0]->trigger();
    button.menu()->actions()[1]->trigger();
    EXPECT_EQ(moves, std::vector<int>({1, 3}));
}

TEST_F(TripCards, PositionDialogCallsOnlyForAnotherPlace) {
    QWidget window;
    std::vector<int> moves;
    auto* button = new TripOrderButton(
        2, 4, true,
        [&](int place) -> QCoro::Task<> {
            moves.push_back(place);
            co_return;
        },
        &window);
    window.show();

    // Entries count from 0 and places from 1, so index 1 is the button's own place 2 and index 3
    // is place 4. Each opening must start again at the current place, whatever was picked the time
    // before.
    const auto choose = [&](int index, const char* buttonName) {
        button->openPositionDialog();
        TripPositionDialog* dialog = button->positionDialog();
        if (!dialog) return;
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Mover viaje"));
        QComboBox* choice = dialog->choice();
        EXPECT_EQ(choice->count(), 4);
        EXPECT_EQ(choice->itemText(3), QStringLiteral("Viaje 4"));
        EXPECT_EQ(choice->currentIndex(), 1);
        choice->setCurrentIndex(index);
        dialog->findChild<QPushButton*>(QString::fromLatin1(buttonName))->click();
        // The button must have let go of this dialog before the next call opens another one, and
        // that may take some turns of the event loop.
        spinUntil([&] { return !button->positionDialog(); }, 5000);
    };
    choose(1, "trip-position-save");    // its own place
    choose(3, "trip-position-cancel");  // cancelled
    EXPECT_TRUE(moves.empty());
    // The list was still empty just before, so the single 4 can only come from this save.
    choose(3, "trip-position-save");
    EXPECT_EQ(moves, std::vector<int>({4}));
}

// Guardar is tested in the test above; Enter in the choice saves too.
TEST_F(TripCards, ThePositionIsSavedByEnterInItsChoice) {
    QWidget window;
    std::vector<int> moves;
    auto* button = new TripOrderButton(
        2, 4, true,
        [&](int place) -> QCoro::Task<> {
            moves.push_back(place);
            co_return;
        },
        &window);
    window.show();
    button->openPositionDialog();
    // The dialog may be deleted while the waits below run events; the guarded pointer then turns
    // null instead of dangling.
    QPointer<TripPositionDialog> dialog = button->positionDialog();
    ASSERT_NE(dialog, nullptr);
    // Key presses reach the choice only if it has the focus, and focus takes effect only in the
    // active window, hence activation first and setFocus after it.
    QApplication::setActiveWindow(dialog);
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    dialog->choice()->setFocus(Qt::TabFocusReason);
    dialog->choice()->setCurrentIndex(3);
    // A fatal failure inside a helper only leaves that helper; this wrapper makes it end the test
    // too.
    ASSERT_NO_FATAL_FAILURE(answerDialog(dialog, true));
    ASSERT_TRUE(spinUntil([&] { return !button->positionDialog() && !moves.empty(); }));
    EXPECT_EQ(moves, std::vector<int>({4}));
}

TEST_F(TripCards, AFailedMoveLeavesTheButtonAsItWas) {
    // The timer and the counter are declared before the button because its callback refers to
    // both, so they have to outlive it.
    QTimer answer;  // the service's refusal, once the loop runs
    answer.setSingleShot(true);
    int calls = 0;
    TripOrderButton button(2, 3, true, [&](int) -> QCoro::Task<> {
        ++calls;
        // The timeout can only arrive once the event loop runs. The trigger therefore returns with
        // the move still pending, and the exception is thrown later, from the resumed coroutine.
        answer.start(0);
        auto refused = qCoro(&answer, &QTimer::timeout);
        co_await std::move(refused);
        throw std::runtime_error("refused");
    });
    button.menu()->actions()[0]->trigger();
    // No event has been processed since the trigger, so this sees the button in the middle of its
    // move: marked as moving and disabled.
    EXPECT_TRUE(button.moving());
    EXPECT_FALSE(button.isEnabled());
    button.menu()->actions()[1]->trigger();  // ignored while the first runs
    EXPECT_TRUE(spinUntil([&] { return !button.moving(); }, 5000));
    // One call proves that the second trigger was dropped, not queued. After the refusal the
    // button is usable again and still at its old place.
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(button.isEnabled());
    EXPECT_EQ(button.position(), 2);
}

TEST_F(TripCards, StopAddressOpensTrimmedDirectionsOrSaysItCouldNot) {
    // The maps address and the opener are settings of the whole process. The opener also refers to
    // this test's locals, so both are reset at the end, before those locals go.
    AppConfiguration::setDirectionsServiceForTesting(QUrl(QStringLiteral("https://maps.example.test")));
    std::vector<QUrl> opened;
    bool browserWorks = true;
    setUrlOpenerForTesting([&](const QUrl& url) {
        // The address is noted before the failure is thrown, so a failed attempt counts in
        // `opened` as well.
        opened.push_back(url);
        if (!browserWorks) throw std::runtime_error("no browser");
        return true;
    });
    std::vector<QString> snacks;
    const auto snack = [&](const QString& text) { snacks.push_back(text); };

    // An address made only of spaces counts as no address: the link takes no focus and a click on
    // it opens nothing.
    StopAddressLink blank(QStringLiteral("   "), new QLabel(QStringLiteral("—")), snack);
    EXPECT_FALSE(blank.isActive());
    EXPECT_EQ(blank.focusPolicy(), Qt::NoFocus);
    QTest::mouseClick(&blank, Qt::LeftButton);
    EXPECT_TRUE(opened.empty());

    StopAddressLink link(QStringLiteral("  Calle Mayor 5, Zaragoza "), new QLabel(QStringLiteral("Calle Mayor 5")),
                         snack);
    EXPECT_EQ(link.accessibleName(), QStringLiteral("Abrir dirección en Google Maps"));
    // The link is never shown, so no layout gives it a size. A fixed one makes the simulated
    // click, which aims at the centre, land on a known spot.
    link.resize(200, 30);
    QTest::mouseClick(&link, Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1u);
    // The encoded form is compared because the readable form of a URL may show %20 as a space. The
    // destination starts and ends without %20, which proves that the outer spaces were cut.
    EXPECT_EQ(QString::fromLatin1(opened[0].toEncoded()),
              QStringLiteral("https://maps.example.test/maps/dir/"
                             "?api=1&destination=Calle%20Mayor%205%2C%20Zaragoza&travelmode=driving"));
    EXPECT_TRUE(snacks.empty());

    browserWorks = false;
    // Return must take the same path as a click. The opener's exception must not escape from the
    // key handler but become the message to the user.
    QTest::keyClick(&link, Qt::Key_Return);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(snacks, std::vector<QString>({QStringLiteral("No se pudo abrir Google Maps. Inténtalo de nuevo.")}));

    setUrlOpenerForTesting({});
    AppConfiguration::setDirectionsServiceForTesting(std::nullopt);
}

TEST_F(TripCards, UpcomingTripHeadingAndStopMarks) {
    ScheduledTripLabel label(parseCard(R"({"scheduled_at":"2024-03-05T23:30:00Z"})"));
    EXPECT_EQ(labelText(&label, QStringLiteral("scheduled-heading")), QStringLiteral("Viaje programado"));
    EXPECT_EQ(label.dateText(), UiStrings::fullDate(QDate(2024, 3, 6)));  // already the 6th in Madrid
    // Keeps the comparison above from passing with two empty texts.
    EXPECT_FALSE(label.dateText().isEmpty());

    StopMarker reached(true, QStringLiteral("s1"));
    EXPECT_EQ(reached.objectName(), QStringLiteral("stop-marker-s1"));
    EXPECT_EQ(reached.size(), QSize(11, 11));
    // Only `finished_at` counts: an arrival alone leaves the connector pending, and a null finish
    // is the same as none. The "x" below is no date, so a value being present is enough.
    StopConnector pending(parseCard(R"({"arrived_at":"x","finished_at":null})"), QStringLiteral("s1"));
    EXPECT_EQ(pending.objectName(), QStringLiteral("stop-connector-s1"));
    EXPECT_FALSE(pending.finished());
    EXPECT_TRUE(StopConnector(parseCard(R"({"finished_at":"x"})"), QStringLiteral("s2")).finished());
}

namespace {

// Answers the open dialog with the files it is given (none: cancelled) and
// notes what it was asked for.
class AnsweringDialogs final : public FileDialogs {
public:
    std::optional<QList<DialogFile>> answer;
    QStringList extensions;
    bool multiple = false;
    int opened = 0;

    QCoro::Task<std::optional<QList<DialogFile>>> openFiles(QStringList asked, bool allowMultiple) override {
        ++opened;
        extensions = asked;
        multiple = allowMultiple;
        co_return answer;
    }
    QCoro::Task<std::optional<QString>> saveFile(QString, QString, std::optional<QStringList>, SaveFileType) override {
        co_return std::nullopt;
    }
};

// `done` is set last, after either the notes or the failure text, so a test that has waited for it
// can read the other two.
struct Selection {
    bool done = false;
    QList<TripAlbaran> notes;
    QString failure;
};

// The coroutine holds its own share of the result, which therefore stays valid even if the caller
// returns before the selection ends. An exception of any other type is not caught, so `done` stays
// false and the waiting test fails.
QCoro::Task<> select(QWidget* page, std::shared_ptr<Selection> selection) {
    try {
        QCoro::Task<QList<TripAlbaran>> picking = selectTripAlbarans(page);
        selection->notes = co_await std::move(picking);
    } catch (const KorvelanApiException& error) {
        selection->failure = error.message();
    } catch (const FileSelectionException& error) {
        selection->failure = error.message();
    }
    selection->done = true;
}

}  // namespace

TEST_F(TripCards, DeliveryNotesAreChosenFromTheSheetOnly) {
    auto dialogs = std::make_shared<AnsweringDialogs>();
    // The test keeps its own pointer to the fake so that it can change the answer between runs and
    // read what was asked. The fake is installed for the whole process and has to be removed at
    // the end.
    setFileDialogs(dialogs);
    QWidget page;
    page.resize(600, 400);
    page.show();

    // Runs one selection from start to end. A null `choice` closes the sheet; any other value
    // presses the files button. The selection is launched without being awaited, since the sheet
    // must be answered from here while it waits.
    const auto run = [&](const char* choice) {
        auto selection = std::make_shared<Selection>();
        launch(select(&page, selection));
        QDialog* sheet = nullptr;
        EXPECT_TRUE(
            spinUntil([&] { return (sheet = page.findChild<QDialog*>(QStringLiteral("albaran-sheet"))); }, 5000));
        if (!sheet) return selection;
        // The desktop offers no camera.
        EXPECT_EQ(sheet->findChild<QPushButton*>(QStringLiteral("albaran-camera")), nullptr);
        auto* files = sheet->findChild<QPushButton*>(QStringLiteral("albaran-files"));
        EXPECT_EQ(files->text(), QStringLiteral("Adjuntar foto o PDF"));
        if (choice) files->click();
        else sheet->reject();
        EXPECT_TRUE(spinUntil([&] { return selection->done; }, 5000));
        // A closed sheet may remain a child of the page until its deferred deletion is delivered.
        // The next run looks the sheet up by name and could otherwise find this old one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return selection;
    };

    // Closing the sheet gives nothing and opens no file dialog.
    auto dismissed = run(nullptr);
    EXPECT_TRUE(dismissed->notes.isEmpty());
    EXPECT_TRUE(dismissed->failure.isEmpty());
    EXPECT_EQ(dialogs->opened, 0);

    // A cancelled file dialog gives nothing either.
    dialogs->answer = std::nullopt;
    EXPECT_TRUE(run("files")->notes.isEmpty());
    EXPECT_EQ(dialogs->opened, 1);
    EXPECT_EQ(dialogs->extensions, QStringList({"pdf", "jpg", "jpeg", "png"}));
    EXPECT_TRUE(dialogs->multiple);

    // The content type comes from the name's extension whatever its case, so ".PDF" is a PDF,
    // while a name without an extension is taken as a JPEG.
    dialogs->answer = QList<DialogFile>{{QStringLiteral("albarán.PDF"), 3, QByteArray("pdf"), {}},
                                        {QStringLiteral("foto"), 2, QByteArray("jp"), {}}};
    auto chosen = run("files");
    ASSERT_EQ(chosen->notes.size(), 2);
    EXPECT_EQ(chosen->notes[0].name, QStringLiteral("albarán.PDF"));
    EXPECT_EQ(chosen->notes[0].contentType, QStringLiteral("application/pdf"));
    EXPECT_EQ(chosen->notes[1].contentType, QStringLiteral("image/jpeg"));
    EXPECT_EQ(chosen->notes[1].bytes, QByteArray("jp"));

    // A file that cannot be read fails the whole selection; the selection's
    // own refusals (an empty file) pass through as they are.
    dialogs->answer =
        QList<DialogFile>{{QStringLiteral("gone.pdf"), 10, std::nullopt, QStringLiteral("/nonexistent/gone.pdf")}};
    EXPECT_EQ(run("files")->failure, QStringLiteral("No se pudo leer el documento."));
    // An empty file is turned down even though its bytes were delivered. Only the presence of a
    // message is checked, because its wording belongs to the selection.
    dialogs->answer = QList<DialogFile>{{QStringLiteral("vacío.png"), 0, QByteArray(), {}}};
    EXPECT_FALSE(run("files")->failure.isEmpty());

    // The sheet going with its page, unanswered, ends the selection empty.
    auto gone = std::make_shared<Selection>();
    launch(select(&page, gone));
    QDialog* sheet = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (sheet = page.findChild<QDialog*>(QStringLiteral("albaran-sheet"))); }));
    // Deleting the sheet means that neither of its ways of answering is used. The waiting
    // coroutine must still resume; if it did not, `done` would never be set and the wait below
    // would run out.
    delete sheet;
    EXPECT_TRUE(spinUntil([&] { return gone->done; }, 5000));
    EXPECT_TRUE(gone->notes.isEmpty());

    setFileDialogs(nullptr);
}
