// What a new user meets on the people pages: an error that goes as soon as
// its cause is mended, a note that never moves the button under the pointer,
// a hint said once, and an incident card without a bare arrow.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "application/app/people/create_worker_dialog.h"
#include "application/app/people/incident_center_page.h"
#include "application/app/people/incident_report_page.h"
#include "application/app/people/invite_contractor_page.h"
#include "application/components/form_layout.h"
#include "platform/async/launch.h"
#include "tests/application/app/people/people_fixture.h"
#include "tests/fake_service/fake_incidents.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// Takes a new user through the invitation page, the worker dialog and the incident report and
// centre, with key and mouse events on real widgets and the fake service behind them. The tests
// sign in, put up a page or dialog, find its parts by object name and compare what is shown before
// and after an input. Visibility is asked relative to that page or dialog.
class FirstUsePeople : public ::testing::Test, public PeopleFixture {};

}  // namespace

TEST_F(FirstUsePeople, TheInvitationErrorGoesWhenTheAddressIsMendedAndNeverMovesTheButton) {
    signIn(QStringLiteral("lider"));
    auto* page = new InviteContractorPage(*api, navigator);
    navigator->push(page);
    drainEvents();
    auto* email = page->findChild<QLineEdit*>(QStringLiteral("invite-email"));
    auto* send = page->findChild<QPushButton*>(QStringLiteral("invite-send"));
    auto* note = page->findChild<QWidget*>(QStringLiteral("invite-email-error"));
    ASSERT_TRUE(email && send && note);
    // Measured in page coordinates before the error is shown, so that the later comparisons see a
    // shift inside the layout and not a move of the window.
    const QPoint before = send->mapTo(page, QPoint(0, 0));

    QTest::keyClicks(email, QStringLiteral("ana@"));
    QTest::mouseClick(send, Qt::LeftButton);
    drainEvents();
    EXPECT_TRUE(note->isVisibleTo(page));
    EXPECT_EQ(send->mapTo(page, QPoint(0, 0)), before) << "the error moved the button";
    // The address was refused on the page itself; nothing reached the service.
    EXPECT_EQ(requests("POST", QStringLiteral("/contractors/invitations")), 0);

    // Still wrong while typing: the error stays; right: it goes at once.
    QTest::keyClicks(email, QStringLiteral("ejemplo"));
    EXPECT_TRUE(note->isVisibleTo(page));
    // ana@ejemplo still has no dot in its domain. With .es the address is complete, and the note
    // goes without a second press of the button.
    QTest::keyClicks(email, QStringLiteral(".es"));
    EXPECT_FALSE(note->isVisibleTo(page));
    EXPECT_EQ(send->mapTo(page, QPoint(0, 0)), before);
}

TEST_F(FirstUsePeople, TheWorkerPasswordHintIsSaidOnceAndEachErrorGoesWhenMended) {
    signIn(QStringLiteral("lider"));
    CreateWorkerDialog dialog(*api, QStringLiteral("driver"), service.company(), window.get());
    dialog.show();
    drainEvents();
    auto* hint = dialog.findChild<FieldNote*>(QStringLiteral("worker-password-hint"));
    ASSERT_NE(hint, nullptr);
    PeopleField* name = dialog.field(QStringLiteral("worker-name"));
    PeopleField* password = dialog.field(QStringLiteral("worker-password"));
    ASSERT_TRUE(name && password);
    EXPECT_TRUE(hint->isVisibleTo(&dialog));

    // Confirming the empty form raises both errors. The password error repeats the hint word for
    // word, so the hint gives way to it and comes back when the password is mended.
    dialog.findChild<QPushButton*>(QStringLiteral("dialog-confirm"))->click();
    drainEvents();
    ASSERT_TRUE(password->error().has_value());
    EXPECT_EQ(*password->error(), hint->text());
    EXPECT_FALSE(hint->isVisibleTo(&dialog)) << "the hint would stand twice";
    ASSERT_TRUE(name->error().has_value());

    QTest::keyClicks(name->input(), QStringLiteral("A"));
    EXPECT_TRUE(name->error().has_value()) << "one letter is still too short";
    QTest::keyClicks(name->input(), QStringLiteral("na"));
    EXPECT_FALSE(name->error().has_value());
    QTest::keyClicks(password->input(), QStringLiteral("Segura2026"));
    EXPECT_FALSE(password->error().has_value());
    EXPECT_TRUE(hint->isVisibleTo(&dialog));
    EXPECT_EQ(requests("POST", QStringLiteral("/members")), 0);
}

TEST_F(FirstUsePeople, ATripWithoutRouteTextShowsNoBareArrow) {
    addIncidentDemo(service);
    signIn(QStringLiteral("conductor1"));
    auto* report = new IncidentReportPage(*api, navigator, Json{{"id", "t-101"}, {"reference", "PED-1001"}}, [] {});
    navigator->push(report);
    drainEvents();
    auto* places = report->findChild<QLabel*>(QStringLiteral("incident-report-places"));
    ASSERT_NE(places, nullptr);
    // The report keeps its label and hides it, while a card without places has no route label at
    // all, hence the two kinds of check.
    EXPECT_FALSE(places->isVisibleTo(report));
    navigator->pop();
    drainEvents();

    // The centre's cards: one incident without origin and destination.
    signIn(QStringLiteral("trafico"));
    Json list = runTask(api->getList(QStringLiteral("/incidents")));
    ASSERT_FALSE(list.empty());
    // Null and an empty string both have to count as no place.
    list[0]["origin"] = nullptr;
    list[0]["destination"] = "";
    list[1]["origin"] = "Zaragoza";
    list[1]["destination"] = nullptr;
    // The answer is scripted for every call, not only the first, since the page loads its list
    // again by itself and would otherwise bring back the unchanged places.
    service.script("GET", QStringLiteral("/incidents"), FakeReply::json(list), FakeKorvelanService::kAlways);
    IncidentPageInputs inputs;
    inputs.api = api.get();
    inputs.navigator = navigator;
    inputs.traffic = true;
    inputs.lifecycle = &lifecycle;
    inputs.timers = &clock;
    inputs.clock = &clock;
    inputs.openTrip = [](Json) { return nothingMore(); };
    auto* centre = new IncidentCenterPage(std::move(inputs), std::nullopt);
    navigator->push(centre);
    ASSERT_TRUE(spinUntil([&] { return !centre->firstLoad(); }));
    // Resolved incidents have cards only under this segment, so both changed rows can be found
    // whatever their state.
    QTest::mouseClick(centre->allSegment(), Qt::LeftButton);
    QWidget* bare = centre->cardOf(QString::fromStdString(readId(list[0], "id")));
    QWidget* half = centre->cardOf(QString::fromStdString(readId(list[1], "id")));
    ASSERT_TRUE(bare && half);
    EXPECT_EQ(bare->findChild<QLabel*>(QStringLiteral("incident-card-route")), nullptr);
    auto* route = half->findChild<QLabel*>(QStringLiteral("incident-card-route"));
    ASSERT_NE(route, nullptr);
    EXPECT_EQ(route->text(), QStringLiteral("Zaragoza → "));
    // Trimming makes an arrow with only blanks around it count as bare; "Zaragoza → " passes since
    // one place is known.
    for (QLabel* label : centre->findChildren<QLabel*>()) {
        EXPECT_NE(label->text().trimmed(), QStringLiteral("→")) << label->objectName().toStdString();
    }
}
