// A price that cannot be read, on every page that shows one: the service
// sends amounts no reader takes (European text with a currency) and each page
// shows the dash where the amount goes, never 0.00, and never as "— €". The
// contractor trips and the extras report read an amount left out as none.
#include <gtest/gtest.h>

#include <QLabel>
#include <QRegularExpression>
#include <functional>
#include <vector>

#include "application/app/shell/shell_state.h"
#include "application/app/trips/autonomous/autonomous_trips_page.h"
#include "application/app/workdays/extras_report_page.h"
#include "tests/application/app/shell/shell_test_support.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// Every amount of every reply, wherever it lies, as no reader takes it.
void spoilAmounts(Json& value) {
    if (value.is_object()) {
        for (auto& [key, member] : value.items()) {
            if (key == "price_cents" || key == "total_cents" || key == "eur_per_km") {
                member = "39.000,00 EUR";
            } else {
                spoilAmounts(member);
            }
        }
    } else if (value.is_array()) {
        for (Json& item : value) spoilAmounts(item);
    }
}

// Every amount of every reply left out.
void dropAmounts(Json& value) {
    if (value.is_object()) {
        for (const char* key : {"price_cents", "total_cents", "eur_per_km"}) value.erase(key);
        for (auto& [key, member] : value.items()) dropAmounts(member);
    } else if (value.is_array()) {
        for (Json& item : value) dropAmounts(item);
    }
}

class OutsideTextEverywhere;

struct Page {
    const char* name;
    const char* member;
    // Opens the page in the signed-in shell and waits until it shows.
    std::function<bool(OutsideTextEverywhere&)> open;
    QStringList shown;
};

class OutsideTextEverywhere : public ::testing::Test, public ShellFixture {
protected:
    QStringList shownTexts() {
        QStringList out;
        for (const QLabel* label : window->findChildren<QLabel*>()) out << label->text();
        return out;
    }

    // Opens each page with every reply rewritten by `rewrite` and checks
    // that it shows its texts and no amount but those.
    void expectShown(const std::vector<Page>& pages, const std::function<void(Json&)>& rewrite,
                     const QStringList& amounts = {}) {
        // Two decimals after a point: how this program writes an amount.
        const QRegularExpression amount(QStringLiteral("\\d\\.\\d\\d"));
        service.setReplyRewrite(rewrite);
        for (const Page& page : pages) {
            SCOPED_TRACE(page.name);
            open(QString::fromLatin1(page.member));
            ASSERT_TRUE(settled());
            ASSERT_TRUE(page.open(*this));
            const QStringList texts = shownTexts();
            for (const QString& text : page.shown) EXPECT_TRUE(texts.contains(text)) << text.toStdString();
            for (const QString& text : texts) {
                if (amounts.contains(text)) continue;
                EXPECT_FALSE(text.contains(amount)) << "an amount was made up: " << text.toStdString();
                EXPECT_FALSE(text.contains(QStringLiteral("€/km"))) << "no price to divide: " << text.toStdString();
                EXPECT_FALSE(text.contains(QStringLiteral("— €"))) << "a dash as a price: " << text.toStdString();
            }
        }
    }
};

class AimedAndCounted : public OutsideTextEverywhere {};

bool openAutonomousBoard(OutsideTextEverywhere& t) {
    auto* board = new AutonomousTripsPage(*t.api, t.navigator, nullptr, &t.lifecycle, t.clock, t.clock);
    t.navigator->push(board);
    return spinUntil([&] { return !board->loading() && !board->inFlight() && !board->cards().isEmpty(); });
}

bool openExtrasReport(OutsideTextEverywhere& t) {
    auto* report = new ExtrasReportPage(
        *t.api, std::nullopt, true, [](Json) -> QCoro::Task<> { co_return; }, t.navigator);
    t.navigator->push(report);
    return spinUntil([&] { return !report->loading() && !report->report().is_null(); });
}

}  // namespace

TEST_F(OutsideTextEverywhere, AnUnreadablePriceShowsTheDashOnEveryPageThatShowsOne) {
    const std::vector<Page> pages = {
        {"offers to the company's drivers, as traffic sees them",
         "m-disp",
         [](OutsideTextEverywhere& t) {
             t.shell->state().goSection(shell_section::kOffers);
             return spinUntil([&] { return t.window->findChild<QLabel*>(QStringLiteral("offer-price")) != nullptr; });
         },
         {QStringLiteral("Precio total: —")}},
        {"a driver's accepted extra",
         "m-drv1",
         [](OutsideTextEverywhere& t) {
             t.shell->state().goSection(shell_section::kOffers);
             return spinUntil(
                 [&] { return t.window->findChild<QWidget*>(QStringLiteral("accepted-heading")) != nullptr; });
         },
         {QStringLiteral("Precio acordado: —"), QStringLiteral("Precio total: —")}},
        {"traffic's contractor trips", "m-disp", openAutonomousBoard, {QStringLiteral("—")}},
        {"the extras report", "m-disp", openExtrasReport, {QStringLiteral("Importe acordado: —"), QStringLiteral("—")}},
    };
    // The driver took one extra; the other two are still offered.
    runTask(clientOf(QStringLiteral("m-drv1"))->post(QStringLiteral("/offers/of-2/accept")));
    expectShown(pages, spoilAmounts);
}

// An amount the record leaves out is none: 0.00 € on the pages that read it
// so, where one that cannot be read stays the dash (above).
TEST_F(AimedAndCounted, AMissingPriceReadsZeroOnTheContractorTripsAndTheExtrasReport) {
    const std::vector<Page> pages = {
        {"traffic's contractor trips", "m-disp", openAutonomousBoard, {QStringLiteral("0.00 €")}},
        {"the extras report", "m-disp", openExtrasReport, {QStringLiteral("Importe acordado: 0.00 €")}},
    };
    runTask(clientOf(QStringLiteral("m-drv1"))->post(QStringLiteral("/offers/of-2/accept")));
    expectShown(pages, dropAmounts, {QStringLiteral("0.00 €"), QStringLiteral("Importe acordado: 0.00 €")});
}
