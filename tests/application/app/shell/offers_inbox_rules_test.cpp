// The pure rules of the offers, the chat entries and the inbox: typed prices,
// the extra-work labels, conversation ids, and the inbox's seam and days.
#include <gtest/gtest.h>

#include <QTimeZone>

#include "application/app/shell/chat_entries.h"
#include "application/app/shell/notification_inbox.h"
#include "application/app/shell/offers_page.h"
#include "application/app/trips/extra_work_labels.h"
#include "application/i18n/ui_strings.h"
#include "application/records/price_text.h"

using namespace korvelan;

// Each row pairs a typed text with the cents expected of it, and std::nullopt means the text must
// be refused. Refusal differs from zero: "0" reads as 0 cents, while the empty text reads as
// nothing.
TEST(OfferPrices, TypedAmountsAreReadExactlyAndRefusedWhenAbsurd) {
    struct Case {
        const char* typed;
        std::optional<std::int64_t> cents;
    };
    // A comma is read as the decimal mark however many digits follow, so "1,000" is one euro, 100
    // cents. A dot followed by three digits is refused after a whole part such as 1 or 12, but
    // "0.005" is accepted and rounds up to 1 cent. The sign is judged before rounding: "-0" is 0,
    // yet "-0.001" is refused although it would round to zero.
    const Case cases[] = {
        {"150", 15000},
        {"150,5", 15050},
        {" 7 ", 700},
        {"0", 0},
        {"100000", 10000000},
        {"0,125", 13},  // a half cent rounds away from zero, without binary error
        {"19,99", 1999},
        {"1,000", 100},
        {"0.005", 1},
        {"0.0049", 0},
        {"-0", 0},
        {"12.345", std::nullopt},  // a dot and three digits may mean thousands
        {"1.005", std::nullopt},
        {"1.000", std::nullopt},
        {"12.500", std::nullopt},
        {"1e2", std::nullopt},
        {"1000000000000.01", std::nullopt},  // beyond any price of the service
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"-1", std::nullopt},
        {"-0.001", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1,2,3", std::nullopt},
        {"12 €", std::nullopt},
    };
    // The trace names the typed text, since a failure inside the loop would otherwise not tell
    // which row it came from.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(ShellOffers::readPriceCents(QString::fromUtf8(c.typed)), c.cents);
    }
    // The way back from cents uses a dot and pads to two decimals, so 5 cents must read 0.05 and
    // not 0.5.
    EXPECT_EQ(records::euroText(15000), QStringLiteral("150.00"));
    EXPECT_EQ(records::euroText(5), QStringLiteral("0.05"));
}

// The expected labels are Spanish and the current language is shared by the whole program, so it
// is set before any label is built.
TEST(ExtraWorkLabels, RouteCargoDeliveryKindAndHours) {
    UiStrings::setCurrentLanguage(QStringLiteral("es"));
    // Here route_data is a string, not an object, so the route falls back to the top-level origin
    // and destination. Without a nested route there is no cargo or delivery label either.
    const Json plain = parseJson(R"({"origin": "Getafe", "destination": "Valencia", "route_data": "x"})");
    EXPECT_EQ(extraRouteLabel(plain), QStringLiteral("Getafe → Valencia"));
    EXPECT_FALSE(extraCargoLabel(plain));
    EXPECT_FALSE(extraDeliveryLabel(plain));

    // The nested origin wins over the top-level "A". With a parking present the route ends there,
    // and the final destination moves to the cargo label.
    const Json parked = parseJson(R"({"origin": "A", "route_data": {"origin": {"name": "Coslada"},
        "parking": {"name": "Villaverde"}, "destination": {"name": "Toledo"},
        "delivery_date": "2025-03-07", "delivery_time": "07:30"}})");
    EXPECT_EQ(extraRouteLabel(parked), QStringLiteral("Coslada → Villaverde"));
    EXPECT_EQ(extraCargoLabel(parked), QStringLiteral("Cargada para Toledo"));
    // The assertion guards the dereferences below. The checks take just the start and the end of
    // the label, leaving the wording of the date free.
    ASSERT_TRUE(extraDeliveryLabel(parked));
    EXPECT_TRUE(extraDeliveryLabel(parked)->startsWith(QStringLiteral("Fecha de descarga: ")));
    EXPECT_TRUE(extraDeliveryLabel(parked)->endsWith(QStringLiteral(" · 07:30")));

    // An origin without a name leaves its side of the arrow empty. The top-level "D" does not
    // stand in for the missing nested destination, so no cargo label appears.
    const Json nameless = parseJson(R"({"route_data": {"origin": {}, "parking": {"name": "P"},
        "delivery_time": "07:30"}, "destination": "D"})");
    EXPECT_EQ(extraRouteLabel(nameless), QStringLiteral(" → P"));
    EXPECT_FALSE(extraCargoLabel(nameless)) << "a parking without a destination";
    EXPECT_FALSE(extraDeliveryLabel(nameless)) << "a time without a day";

    // A missing run_count counts as one run and takes the singular, as 1 does.
    EXPECT_EQ(extraDescription(parseJson(R"({"work_type": "viajes", "run_count": 3})")), QStringLiteral("3 viajes"));
    EXPECT_EQ(extraDescription(parseJson(R"({"work_type": "viajes", "run_count": 1})")), QStringLiteral("1 viaje"));
    EXPECT_EQ(extraDescription(parseJson(R"({"work_type": "viajes"})")), QStringLiteral("1 viaje"));
    EXPECT_EQ(extraDescription(parseJson(R"({"work_type": "jornada"})")), QStringLiteral("Jornada extra"));
    EXPECT_EQ(extraDescription(parseJson(R"({})")), QStringLiteral("Viaje extra"));
    // One missing end is enough to drop the whole range: the known 14:00 is not shown alone.
    EXPECT_EQ(extraHours(parseJson(R"({"start_time": null, "end_time": "14:00"})")),
              QStringLiteral("Horario por confirmar"));
    EXPECT_EQ(extraHours(parseJson(R"({"start_time": "06:00", "end_time": "14:00"})")),
              QStringLiteral("06:00 – 14:00"));
}

// Normalizing adds "private-" to a bare member id and leaves an id that already has it unchanged,
// so applying it twice does no harm. Team and traffic ids pass through as they are.
TEST(ChatEntries, ConversationIdsAndTrafficSenderMode) {
    const struct {
        const char* id;
        const char* normalized;
        bool trafficSender;
    } cases[] = {
        {"m-drv1", "private-m-drv1", true},        {"private-m-drv1", "private-m-drv1", true},
        {"team-norte", "team-norte", true},        {"traffic", "traffic", true},
        {"traffic-staff", "traffic-staff", false}, {"company-traffic", "company-traffic", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const QString normalized = ShellChat::normalizedConversation(QString::fromLatin1(c.id));
        EXPECT_EQ(normalized, QString::fromLatin1(c.normalized));
        // The mode is decided on the normalized id, and both conditions must hold: a true first
        // argument and a conversation that allows it.
        EXPECT_EQ(ShellChat::trafficSender(true, normalized), c.trafficSender);
        EXPECT_FALSE(ShellChat::trafficSender(false, normalized)) << "drivers and contractors never get the mode";
    }
}

TEST(NotificationInboxRules, SeamDaysAndHeadings) {
    UiStrings::setCurrentLanguage(QStringLiteral("es"));
    const std::vector<Json> head{parseJson(R"({"id": "n-5", "created_at": "2025-03-07T10:00:00Z"})")};
    // Same moment at the seam: the kept item stays when its id sorts after.
    EXPECT_TRUE(
        NotificationInbox::olderThanHead(parseJson(R"({"id": "n-6", "created_at": "2025-03-07T10:00:00Z"})"), head));
    // At the same moment the id decides: "n-4" sorts before the head's "n-5", so it is not kept
    // below it.
    EXPECT_FALSE(
        NotificationInbox::olderThanHead(parseJson(R"({"id": "n-4", "created_at": "2025-03-07T10:00:00Z"})"), head));
    EXPECT_TRUE(
        NotificationInbox::olderThanHead(parseJson(R"({"id": "x", "created_at": "2025-03-07T09:00:00Z"})"), head));
    EXPECT_FALSE(
        NotificationInbox::olderThanHead(parseJson(R"({"id": "x", "created_at": "2025-03-07T11:00:00Z"})"), head));
    // An item without a moment cannot be compared with the head, so it counts as older and stays
    // in the list.
    EXPECT_TRUE(NotificationInbox::olderThanHead(parseJson(R"({"id": "x"})"), head)) << "no moment";
    EXPECT_TRUE(NotificationInbox::olderThanHead(parseJson(R"({"id": "x"})"), {}));
    EXPECT_FALSE(NotificationInbox::moment(parseJson(R"({"created_at": "ayer"})")));

    // The day before 1 March 2025 is 28 February, so "yesterday" has to cross a month. The title
    // goes by calendar days, not by hours elapsed.
    const QDate firstOfMarch(2025, 3, 1);
    const QDateTime lastOfFebruary(QDate(2025, 2, 28), QTime(22, 0));
    EXPECT_TRUE(NotificationInbox::dayTitle(lastOfFebruary, firstOfMarch).startsWith(QStringLiteral("Ayer · ")));
    EXPECT_TRUE(NotificationInbox::dayTitle(QDateTime(firstOfMarch, QTime(8, 0)), firstOfMarch)
                    .startsWith(QStringLiteral("Hoy · ")));
    // Two calendar days back there is no prefix left, and the title is just the full date.
    const QString older = NotificationInbox::dayTitle(QDateTime(QDate(2025, 2, 27), QTime(8, 0)), firstOfMarch);
    EXPECT_FALSE(older.startsWith(QStringLiteral("Ayer")));
    EXPECT_EQ(older, UiStrings::fullDate(QDateTime(QDate(2025, 2, 27), QTime(8, 0))));
}
