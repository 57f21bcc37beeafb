// The new pages in every language at a wide and a narrow window: no control
// or text sticks out of the page, so nothing is cut off.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>

#include "application/account/legal_documents_page.h"
#include "application/auth/initial_password_change_page.h"
#include "application/guide/user_guide_page.h"
#include "tests/application/root/root_test_support.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

// One round may not be enough: laying out an outer widget resizes inner ones, which can post
// layout requests of their own for the next round.
void settle() {
    for (int i = 0; i < 3; ++i) {
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
}

// The visible labels and buttons whose right edge lies beyond the page's.
QStringList outside(QWidget& page) {
    QStringList found;
    for (QWidget* widget : page.findChildren<QWidget*>()) {
        if (!widget->isVisible() || (!qobject_cast<QLabel*>(widget) && !qobject_cast<QAbstractButton*>(widget))) {
            continue;
        }
        // Inside a scroll area the viewport is what can be seen.
        QWidget* frame = &page;
        // Walks up to the nearest scroll area and measures against its viewport; without one on
        // the way, the page itself stays the frame.
        for (QWidget* p = widget->parentWidget(); p && p != &page; p = p->parentWidget()) {
            if (auto* scroll = qobject_cast<QScrollArea*>(p)) {
                frame = scroll->viewport();
                break;
            }
        }
        // Mapping the point at x = width gives the first column past the widget, so a widget flush
        // with the frame yields exactly the frame's width. One pixel more is let through: in a
        // frame of 400, 401 passes and 402 is reported.
        const int right = widget->mapTo(frame, QPoint(widget->width(), 0)).x();
        if (right > frame->width() + 1)
            found << widget->objectName() + QStringLiteral(" ") + widget->metaObject()->className();
    }
    return found;
}

class PagesInEveryLanguage : public ::testing::Test, public ServiceFixture {
protected:
    // The language belongs to the whole process and `check` leaves it at the last one tried, so it
    // goes back to Spanish for the next test.
    void TearDown() override { UiStrings::setCurrentLanguage(QStringLiteral("es")); }

    void check(QWidget& page) {
        // The page has to be shown first, because `outside` passes over invisible widgets and
        // would find nothing on a hidden page.
        page.show();
        for (const int width : {1100, 420}) {
            page.resize(width, 760);
            for (const QString& language : UiStrings::languageCodes()) {
                UiStrings::setCurrentLanguage(language);
                settle();
                const QStringList found = outside(page);
                EXPECT_TRUE(found.isEmpty()) << language.toStdString() << " at " << width << ": "
                                             << found.join(QStringLiteral(", ")).toStdString();
            }
        }
    }
};

TEST_F(PagesInEveryLanguage, FirstPasswordPage) {
    auto api = makeApi();
    InitialPasswordChangePage page(*api, [] {});
    // Pressing the button with empty fields comes before the check, so that what the page answers
    // is measured along with the rest.
    page.findChild<QAbstractButton*>(QStringLiteral("initial-password-change"))->click();
    check(page);
}

TEST_F(PagesInEveryLanguage, LegalDocumentsPage) {
    auto api = makeApi();
    Json bundle = runTask(api->legalDocuments(QStringLiteral("es")));
    bundle["status"] = "pending";
    LegalDocumentsPage page(bundle, QStringLiteral("privacy"), [] {});
    check(page);
}

TEST_F(PagesInEveryLanguage, UserGuidePage) {
    auto api = makeApi();
    UserGuidePage page(*api, QStringLiteral("driver"), false);
    ASSERT_TRUE(spinUntil([&] { return page.controller().guide().has_value() && !page.controller().loading(); }));
    // The search is typed once the guide has loaded, so the widths are measured on the page as it
    // looks while searching.
    page.searchField()->setText(QStringLiteral("a"));
    check(page);
}

}  // namespace
