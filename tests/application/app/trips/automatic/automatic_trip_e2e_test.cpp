// A trip from a load order against the fake service: the sample orders of
// tests/fake_service/load_orders picked through the file dialog, what is
// sent and shown, the planner opened on the chosen proposal, the attachment
// of the original, and the page staying usable while a preview is read.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QTest>
#include <QTimer>

#include "application/app/trips/automatic/automatic_trip_page.h"
#include "application/app/trips/planner/trip_planner_page.h"
#include "application/components/gradient_button.h"
#include "application/files/file_dialogs.h"
#include "application/files/file_selection.h"
#include "platform/async/launch.h"
#include "platform/ui/navigator.h"
#include "tests/application/root/root_test_support.h"
#include "tests/support/wait.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// Uses EXPECT because an ASSERT cannot be used in a function that returns a value. If the sample
// cannot be opened, the failure is recorded and the test goes on with empty bytes.
QByteArray sample(const QString& name) {
    QFile file(QStringLiteral(KORVELAN_LOAD_ORDERS_DIR "/") + name);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    return file.readAll();
}

// Answers the file dialog with the next queued file (or a cancel).
class QueuedDialogs final : public FileDialogs {
public:
    // Used from the front, one entry per opened dialog. An entry of nullopt is a cancel, and so is
    // an empty queue, so a dialog the test did not plan for picks no file.
    std::vector<std::optional<DialogFile>> answers;
    int opened = 0;

    QCoro::Task<std::optional<QList<DialogFile>>> openFiles(QStringList extensions, bool) override {
        // Counted before the answer is looked up, so cancelled dialogs count too. A test can
        // therefore tell a dialog that was cancelled from one that never opened.
        ++opened;
        lastExtensions = extensions;
        std::optional<DialogFile> next;
        if (!answers.empty()) {
            next = answers.front();
            answers.erase(answers.begin());
        }
        if (!next) co_return std::nullopt;
        co_return QList<DialogFile>{*next};
    }
    QCoro::Task<std::optional<QString>> saveFile(QString, QString, std::optional<QStringList>, SaveFileType) override {
        co_return std::nullopt;
    }
    QStringList lastExtensions;
};

DialogFile fileOf(const QString& name, QByteArray bytes) {
    DialogFile file;
    file.name = name;
    // The size has to be read before the bytes are moved on the next line; afterwards the
    // parameter no longer reliably holds them.
    file.size = bytes.size();
    file.bytes = std::move(bytes);
    return file;
}

QStringList texts(const QWidget* root) {
    QStringList out;
    for (const QLabel* label : root->findChildren<QLabel*>()) {
        // isVisibleTo asks whether the label would show if the window did. The fixture never shows
        // the page itself, so isVisible() would be false here and the list would come back empty.
        if (label->isVisibleTo(root->window())) out << label->text();
    }
    return out;
}

QStringList pendingTexts(const QWidget* root) {
    QStringList out;
    for (const QLabel* label : root->findChildren<QLabel*>()) {
        // Goes by the property rather than the wording. A label that lacks it yields an invalid
        // variant, which reads as false. Visibility is not checked here, unlike in texts().
        if (label->property("pending").toBool()) out << label->text();
    }
    return out;
}

class AutomaticTripService : public ::testing::Test, public ServiceFixture {
protected:
    void SetUp() override {
        // The session is saved before the API object is made and restored, so the page starts out
        // signed in as m-disp. The dialogs are likewise installed before the page exists.
        saveSession(QStringLiteral("m-disp"));
        api = makeApi();
        runTask(api->restore());
        setFileDialogs(dialogs);
        // The page receives a callback instead of the navigator. It pushes the real planner onto
        // the test's own navigator, which is how planner() can find it on top.
        page = new AutomaticTripPage(*api, QStringLiteral("m-drv1"),
                                     [this](TripPlannerArgs args) { return openTripPlanner(navigator, *api, args); });
        navigator.setRoot(page);
        page->resize(560, 900);
        // The signals are only recorded, and the tests read the results later. The lambdas capture
        // the fixture, and the connections end when the page and its controller are deleted in
        // TearDown.
        QObject::connect(&page->controller(), &AutomaticTripController::finished,
                         [this](const Json& trip) { finished = trip; });
        QObject::connect(&page->controller(), &AutomaticTripController::notice,
                         [this](const QString& text) { notices << text; });
    }
    void TearDown() override {
        // The dialog hook is cleared first, then the page goes while the API and the navigator it
        // refers to are still alive. A test may already have deleted the page; the QPointer is
        // then null and deleting it does nothing.
        setFileDialogs(nullptr);
        delete page.data();
        drainEvents();
    }

    AutomaticTripController& c() { return page->controller(); }
    // Queues the file and runs choose() to its end, so on return the preview has been answered and
    // the controller can be checked at once. A stalled preview needs launch() instead, as this
    // would wait for the answer.
    void pick(const QString& name, QByteArray bytes) {
        dialogs->answers.push_back(fileOf(name, std::move(bytes)));
        runTask(c().choose());
    }
    // Null while the top of the navigator is some other page, which makes it usable as a wait
    // condition after review().
    TripPlannerPage* planner() { return qobject_cast<TripPlannerPage*>(navigator.widgetOf(navigator.top())); }

    std::shared_ptr<KorvelanApi> api;
    std::shared_ptr<QueuedDialogs> dialogs = std::make_shared<QueuedDialogs>();
    Navigator navigator;
    QPointer<AutomaticTripPage> page;
    // Stays empty until the controller reports a trip, so "never finished" can be told from any
    // trip value.
    std::optional<Json> finished;
    QStringList notices;
};

}  // namespace

TEST(AutomaticTripRules, ContentTypesPageLabelsProposalsAndAppointments) {
    UiStrings::setCurrentLanguage(QStringLiteral("es"));
    // The last extension decides, in any case: "orden.PDF" is a PDF, while "orden.pdf.tif" is not.
    // Names with an unknown extension or none fall back to image/jpeg.
    const std::pair<const char*, const char*> types[] = {
        {"orden.PDF", "application/pdf"}, {"foto.png", "image/png"}, {"foto.WebP", "image/webp"},
        {"foto.jpeg", "image/jpeg"},      {"escaneo", "image/jpeg"}, {"orden.pdf.tif", "image/jpeg"},
    };
    for (const auto& [name, type] : types)
        EXPECT_EQ(automaticMimeType(QString::fromUtf8(name)), QString::fromUtf8(type)) << name;

    // A list of several pages wins over the single number, so page 5 with pages 3 and 4 reads
    // "Páginas 3, 4". A list of one keeps the singular form, and a proposal without a page counts
    // as page 1.
    const std::pair<Json, const char*> labels[] = {
        {Json{{"page", 2}}, "Página 2"},
        {Json::object(), "Página 1"},
        {Json{{"page", 5}, {"pages", {3, 4}}}, "Páginas 3, 4"},
        {Json{{"page", 7}, {"pages", {7}}}, "Página 7"},
    };
    for (const auto& [candidate, label] : labels)
        EXPECT_EQ(automaticPageLabel(candidate), QString::fromUtf8(label)) << candidate.dump();

    // A reply without a candidates key is itself the one proposal, whereas an empty list means
    // that there are none.
    EXPECT_EQ(automaticCandidates(Json{{"reference", "R"}}).size(), 1u);
    EXPECT_TRUE(automaticCandidates(Json{{"candidates", Json::array()}}).empty());
    // Entries that are not objects are dropped and the rest keep their order, so page 2 moves from
    // the fourth place to the second.
    const auto kept = automaticCandidates(Json{{"candidates", {Json{{"page", 1}}, "texto", 3, Json{{"page", 2}}}}});
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[1]["page"], 2);

    // Built with QLocale rather than written out, because the short format comes from Qt's locale
    // data and can differ between Qt versions.
    const QString shortDate = QLocale(QStringLiteral("es")).toString(QDate(2026, 3, 31), QLocale::ShortFormat);
    EXPECT_EQ(automaticAppointment(Json{{"appointment_date", "2026-03-31"}}),
              QStringLiteral("Fecha: %1 · hora pendiente").arg(shortDate));
    // Dates that cannot be parsed are treated like missing ones: the text says that day and hour
    // are pending and does not repeat "ayer" or "luego".
    EXPECT_EQ(automaticAppointment(Json{{"appointment_at", "ayer"}, {"appointment_date", "luego"}}),
              QStringLiteral("Fecha y hora pendientes"));
    // Only the day is compared, so the test does not fix how the hour 13:05 UTC is written.
    EXPECT_TRUE(automaticAppointment(Json{{"appointment_at", "2026-03-31T13:05:00Z"}}).contains(shortDate));
}

TEST_F(AutomaticTripService, TwoPagePdfBecomesTheTripOfPageTwoWithTheOriginalAttached) {
    // Kept for the whole test because the same bytes are compared twice, once in the preview and
    // once in the attachment.
    const QByteArray pdf = sample(QStringLiteral("orden-dos-paginas.pdf"));
    pick(QStringLiteral("orden-dos-paginas.pdf"), pdf);
    EXPECT_EQ(dialogs->lastExtensions, QStringList({"pdf", "jpg", "jpeg", "png", "webp"}));

    const RecordedRequest* preview = service.lastRequest("POST", "/trips/automatico/preview");
    ASSERT_NE(preview, nullptr);
    ASSERT_EQ(preview->parts.size(), 1u);
    EXPECT_EQ(preview->parts[0].name, "file");
    EXPECT_EQ(preview->parts[0].filename, "orden-dos-paginas.pdf");
    EXPECT_EQ(preview->parts[0].contentType, "application/pdf");
    EXPECT_EQ(preview->parts[0].body, pdf);

    ASSERT_EQ(c().candidates.size(), 2u);
    ASSERT_NE(page->pageChoice(), nullptr);
    EXPECT_EQ(page->pageChoice()->itemText(0), QStringLiteral("Página 1"));
    EXPECT_EQ(page->pageChoice()->itemText(1), QStringLiteral("Página 2"));
    EXPECT_EQ(page->imagePreview(), nullptr) << "a PDF shows no image";
    EXPECT_TRUE(pendingTexts(page).contains(QStringLiteral(
        "Se creará solo el servicio seleccionado. Las demás páginas no se convierten en viajes automáticamente.")));
    EXPECT_TRUE(texts(page).contains(QStringLiteral("Peso en kg (si se conoce): 18500")));

    page->pageChoice()->setCurrentIndex(1);
    // Changing the index from code does not emit activated, which Qt reserves for a choice by the
    // user. The signal is sent by hand so that the page reacts as it would to a click.
    emit page->pageChoice()->activated(1);
    ASSERT_TRUE(spinUntil([&] { return c().selectedIndex == 1 && texts(page).contains("Referencia: OC-24-1188"); }));

    // Launched rather than run to its end, because the test still has to fill its part in the
    // planner while the review is under way.
    launch(c().review());
    ASSERT_TRUE(spinUntil([&] { return planner() != nullptr; }));
    EXPECT_EQ(planner()->controller().mode(), TripPlannerMode::CandidateReview);
    EXPECT_EQ(planner()->controller().reference, QStringLiteral("OC-24-1188"));
    EXPECT_EQ(planner()->controller().args().assignedMemberId, QStringLiteral("m-drv1"));
    TripPlannerController& form = planner()->controller();
    // Drivers and plan load separately after the planner opens. Submitting waits for both, so the
    // form is complete when it is sent.
    ASSERT_TRUE(spinUntil([&] { return !form.loadingDrivers && !form.loadingPlan; }));
    launch(form.submit());
    // If the trip never arrives, the message prints the form's own error, which is usually the
    // quickest hint to the cause.
    ASSERT_TRUE(spinUntil([&] { return finished.has_value(); })) << form.errorText.value_or("").toStdString();

    const std::string tripId = readId(*finished, "id");
    ASSERT_FALSE(tripId.empty());
    const RecordedRequest* plan = service.lastRequest("POST", "/trips/plan");
    ASSERT_NE(plan, nullptr);
    // The reference belongs to page two, which proves that the choice made in the combo box
    // reached the service and not just the screen.
    EXPECT_EQ((*plan->json)["reference"], "OC-24-1188");
    EXPECT_TRUE(plan->json->contains("import_fields"));
    // The path is built from the id of the finished trip, so finding this request shows that the
    // original went to the trip just created.
    const RecordedRequest* attached = service.lastRequest("POST", "/trips/" + qText(tripId) + "/documents");
    ASSERT_NE(attached, nullptr);
    ASSERT_EQ(attached->parts.size(), 1u);
    EXPECT_EQ(attached->parts[0].filename, "orden-dos-paginas.pdf");
    EXPECT_EQ(attached->parts[0].contentType, "application/pdf");
    EXPECT_EQ(attached->parts[0].body, pdf);
    EXPECT_TRUE(notices.isEmpty());
}

TEST_F(AutomaticTripService, PhotoWithGapsShowsWhatIsMissingAndLeavingThePlannerKeepsTheProposal) {
    pick(QStringLiteral("orden-con-huecos.jpg"), sample(QStringLiteral("orden-con-huecos.jpg")));
    EXPECT_EQ(service.lastRequest("POST", "/trips/automatico/preview")->parts[0].contentType, "image/jpeg");
    ASSERT_EQ(c().candidates.size(), 1u);
    EXPECT_EQ(page->pageChoice(), nullptr) << "one proposal needs no choice";
    ASSERT_NE(page->imagePreview(), nullptr);
    EXPECT_EQ(page->imagePreview()->height(), 200);

    const QStringList pending = pendingTexts(page);
    // The expected day is reckoned from today, four days ahead, so the answer to this sample has
    // to move with the calendar. A fixed date here would fail on the next day.
    const QString shortDate =
        QLocale(QStringLiteral("es")).toString(QDate::currentDate().addDays(4), QLocale::ShortFormat);
    // The two appointments differ: one has its day and lacks the hour, the other lacks both. Each
    // gap has to be marked as pending, not merely printed.
    for (const QString& expected :
         {QStringLiteral("Empresa pendiente de identificar"), QStringLiteral("Dirección pendiente"),
          QStringLiteral("Fecha: %1 · hora pendiente").arg(shortDate), QStringLiteral("Fecha y hora pendientes"),
          QStringLiteral("No se pudo leer la dirección de descarga."), QStringLiteral("Falta la hora de carga.")}) {
        EXPECT_TRUE(pending.contains(expected)) << expected.toStdString();
    }
    // The counterpart to the loop above: a company that was read from the photo must not carry the
    // pending mark.
    EXPECT_FALSE(pending.contains(QStringLiteral("Almacenes Guadalhorce")));
    EXPECT_TRUE(texts(page).contains(QStringLiteral("Referencia: Pendiente de identificar")));

    launch(c().review());
    ASSERT_TRUE(spinUntil([&] { return planner() != nullptr; }));
    navigator.pop();
    ASSERT_TRUE(spinUntil([&] { return navigator.depth() == 1; }));
    // Lets the launched review() take notice that the planner has gone. Only after that does an
    // empty `finished` show that leaving creates no trip.
    drainEvents();
    EXPECT_FALSE(finished.has_value());
    EXPECT_EQ(c().candidates.size(), 1u);
    EXPECT_NE(page->reviewButton(), nullptr);
    // Looks through all recorded requests instead of one path, because without a trip there is no
    // id from which to build the path.
    for (const RecordedRequest& r : service.requests())
        EXPECT_FALSE(r.path.endsWith("/documents")) << r.path.toStdString();
}

TEST_F(AutomaticTripService, FailuresEmptyAnswersAndBoundsLeaveTheRightProposal) {
    // No proposals: nothing shown, nothing said.
    pick(QStringLiteral("orden-sin-servicios.jpg"), sample(QStringLiteral("orden-sin-servicios.jpg")));
    // An answer without proposals is a valid one: it leaves the list empty and sets no error,
    // unlike the refused document at the end of this test.
    EXPECT_TRUE(c().candidates.empty());
    EXPECT_FALSE(c().errorText.has_value());
    EXPECT_EQ(page->proposal(), nullptr);

    // A good proposal, then refusals before anything is sent keep it.
    pick(QStringLiteral("orden-dos-paginas.pdf"), sample(QStringLiteral("orden-dos-paginas.pdf")));
    ASSERT_EQ(c().candidates.size(), 2u);
    // The baseline for the three attempts that follow: a file one byte over the limit, an empty
    // file and a cancelled dialog. The count must be the same afterwards, so none of them reached
    // the service.
    const int previews = service.requestCount("POST", "/trips/automatico/preview");
    // The file dialog's own bounds speak first, in its own words.
    pick(QStringLiteral("enorme.jpg"), QByteArray(AutomaticTripController::kMaxBytes + 1, 'x'));
    EXPECT_EQ(c().errorText, QStringLiteral("Cada archivo debe tener como máximo 10 MB."));
    EXPECT_EQ(c().candidates.size(), 2u);
    pick(QStringLiteral("vacio.pdf"), QByteArray());
    EXPECT_EQ(c().errorText, QStringLiteral("Archivo vacío o superior al tamaño permitido."));
    EXPECT_EQ(c().candidates.size(), 2u);
    EXPECT_TRUE(page->errorLabel()->isVisibleTo(page));
    // An explicit cancel in the queue. It must leave both earlier proposals in place.
    dialogs->answers.push_back(std::nullopt);  // cancelled
    runTask(c().choose());
    EXPECT_EQ(c().candidates.size(), 2u);
    EXPECT_EQ(service.requestCount("POST", "/trips/automatico/preview"), previews);

    // A refused preview: the proposal goes, the service's text shows.
    pick(QStringLiteral("orden-rota.pdf"), sample(QStringLiteral("orden-rota.pdf")));
    // Here the request was sent and refused, so the old proposals are cleared. The failures above
    // happened before sending and kept them.
    EXPECT_TRUE(c().candidates.empty());
    EXPECT_EQ(c().errorText, QStringLiteral("No se pudo leer el documento."));
    EXPECT_TRUE(page->errorLabel()->isVisibleTo(page));
    EXPECT_EQ(page->proposal(), nullptr);
    EXPECT_EQ(c().fileName, QStringLiteral("orden-dos-paginas.pdf")) << "the earlier file stays until a success";
}

TEST_F(AutomaticTripService, ALongPreviewKeepsTheLoopResponsiveAndCanBeLeft) {
    // Has to be scripted before the file is chosen, so that the preview request is already held
    // back when it arrives.
    service.script("POST", "/trips/automatico/preview", FakeReply::stall());
    dialogs->answers.push_back(fileOf(QStringLiteral("orden-lenta.jpg"), sample(QStringLiteral("orden-lenta.jpg"))));
    launch(c().choose());
    // Waits until the request has reached the service and is held there. The busy state checked
    // below is then that of a running preview, not of one about to start.
    ASSERT_TRUE(service.waitForStalled(1));

    EXPECT_TRUE(c().busy);
    EXPECT_FALSE(page->uploadButton()->isEnabled());
    const auto* progress = page->findChild<QLabel*>(QStringLiteral("automatic-progress-text"));
    ASSERT_NE(progress, nullptr);
    EXPECT_TRUE(progress->isVisibleTo(page));
    // The interface keeps running: timers fire, a second upload and a review
    // are ignored while the document is read.
    bool ticked = false;
    // A zero timer fires only when control returns to the event loop, so the tick proves that the
    // wait for the preview does not block it.
    QTimer::singleShot(0, [&] { ticked = true; });
    ASSERT_TRUE(spinUntil([&] { return ticked; }));
    // Both calls have to return by themselves while busy; otherwise runTask would wait for the
    // stalled answer. The dialog count stays at 1 and no planner is pushed.
    runTask(c().choose());
    runTask(c().review());
    EXPECT_EQ(dialogs->opened, 1);
    EXPECT_EQ(navigator.depth(), 1u);

    // The user leaves; the late answer touches nothing.
    delete page.data();
    // Released only after the page has been deleted, so the answer comes back when its receiver no
    // longer exists. The wait and the drained events give the client the chance to handle it
    // before the test ends.
    service.releaseStalled();
    ASSERT_TRUE(spinUntil([&] { return service.stalledCount() == 0; }));
    drainEvents();
    EXPECT_TRUE(page.isNull());
}

TEST_F(AutomaticTripService, AFailedAttachmentSaysSoAndStillClosesWithTheTrip) {
    // Matches by the end of the path because the trip's id is not known until the plan is saved.
    // The other requests, the saving of the trip among them, keep their normal answers.
    service.scriptWhen(
        "POST", [](const RecordedRequest& r) { return r.path.endsWith(QStringLiteral("/documents")); },
        FakeReply::error(500, QStringLiteral("Error interno.")));
    pick(QStringLiteral("orden-dos-paginas.pdf"), sample(QStringLiteral("orden-dos-paginas.pdf")));
    launch(c().review());
    ASSERT_TRUE(spinUntil([&] { return planner() != nullptr; }));
    TripPlannerController& form = planner()->controller();
    ASSERT_TRUE(spinUntil([&] { return !form.loadingDrivers && !form.loadingPlan; }));
    launch(form.submit());
    // The trip is reported although its upload is answered with 500: a failed attachment neither
    // undoes the saved trip nor keeps the flow open.
    ASSERT_TRUE(spinUntil([&] { return finished.has_value(); })) << form.errorText.value_or("").toStdString();
    // Compares the whole list, so a repeated or additional notice would fail as well. The text has
    // to be there as soon as the trip is reported, since nothing waits for it.
    EXPECT_EQ(notices, QStringList({"Viaje guardado. No se pudo adjuntar el original; puedes subirlo desde los "
                                    "documentos del viaje."}));
    EXPECT_FALSE(readId(*finished, "id").empty());
}
