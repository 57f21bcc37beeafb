/*
 * Drives the shared widgets one at a time, with no service behind them, and checks what a user or
 * a screen reader gets: texts, positions in pixels, painted colours and answers. Qt lays widgets
 * out through queued events, so a test runs the event loop or activates the layout before it reads
 * positions. Widgets that the tested code closes or replaces are deleted later, so flushDeletes
 * has to come before a QPointer is expected to be null. The UI language belongs to the whole
 * process, and the tests that change it hold a LanguageGuard.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>
#include <optional>

#include "application/components/activity_badge.h"
#include "application/components/form_layout.h"
#include "application/components/gradient_button.h"
#include "application/components/korvelan_brand.h"
#include "application/components/lazy_section_list.h"
#include "application/components/profile_phone_dialog.h"
#include "application/components/progress_ring.h"
#include "application/components/soft_card.h"
#include "application/components/ui_theme.h"
#include "application/components/widget_shadow.h"
#include "application/i18n/ui_strings.h"
#include "platform/async/launch.h"
#include "platform/ui/dialog_answer.h"
#include "platform/ui/navigator.h"
#include "platform/ui/wrap_anywhere_label.h"
#include "tests/support/answer_dialog.h"
#include "tests/support/shown_lines.h"
#include "tests/support/wait.h"

using namespace korvelan;

namespace {

// Restores the UI language a test changed.
struct LanguageGuard {
    // A destructor also runs when a failed ASSERT leaves the test early, so the changed language
    // never reaches the next test.
    ~LanguageGuard() { UiStrings::setCurrentLanguage("es"); }
};

// The widget has no parent yet; the container it is handed to takes it over. The fixed height
// makes the positions in the tests plain sums.
QWidget* block(int height) {
    auto* widget = new QWidget;
    widget->setFixedHeight(height);
    return widget;
}

// processEvents() leaves deferred deletions alone when called outside a running event loop, so
// they are sent by name here. The null receiver means the widgets of the whole thread.
void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// Both arguments are taken by value and live in the coroutine's frame, so they stay valid after
// the caller has gone on. The shared pointer lets the test read the answer, and an empty optional
// means that none has come yet.
QCoro::Task<> recordOutcome(QPointer<QDialog> dialog, std::shared_ptr<std::optional<int>> outcome) {
    QCoro::Task<int> waiting = dialogFinished(std::move(dialog));
    *outcome = co_await std::move(waiting);
}

}  // namespace

// ------------------------------------------------------------ ActivityBadge

TEST(ActivityBadge, ShowsTheCountUpTo99AndNothingAtZero) {
    // Zero and negative counts hide the badge alike. 99 is the last number written out; from 100
    // on the text stays "99+".
    const std::pair<int, QString> cases[] = {{0, ""}, {-4, ""}, {1, "1"}, {99, "99"}, {100, "99+"}, {4321, "99+"}};
    for (const auto& [count, text] : cases) {
        ActivityBadge badge(count, new QToolButton, "sin leer");
        badge.resize(badge.sizeHint());
        EXPECT_EQ(badge.isBadgeShown(), !text.isEmpty()) << count;
        EXPECT_EQ(badge.badgeShownText(), text) << count;
    }
    ActivityBadge badge(0, new QToolButton, "sin leer");
    badge.setCount(7);
    EXPECT_EQ(badge.badgeShownText(), "7");
    badge.setCount(0);
    EXPECT_FALSE(badge.isBadgeShown());
}

TEST(ActivityBadge, ScreenReadersHearTheCountAndLabelInTheUiLanguage) {
    LanguageGuard guard;
    ActivityBadge badge(120, new QToolButton, "sin leer");
    // The full number is spoken even though the badge itself would show "99+" for 120.
    EXPECT_EQ(badge.spokenCount(), "120 sin leer");
    EXPECT_EQ(badge.accessibleName(), "120 sin leer");
    UiStrings::setCurrentLanguage("en");
    // The name follows the language without a new setCount call, so the badge has to react to the
    // change by itself.
    EXPECT_EQ(badge.accessibleName(), "120 unread");
    badge.setCount(0);
    EXPECT_EQ(badge.accessibleName(), "");
}

TEST(ActivityBadge, BadgeSitsOnTheIconsTopRightCorner) {
    auto* icon = new QToolButton;
    icon->setFixedSize(40, 40);
    ActivityBadge badge(3, icon, "sin leer");
    badge.resize(badge.sizeHint());
    badge.show();
    const QRect mark = badge.badgeGeometry();
    EXPECT_EQ(mark.top(), 0);
    EXPECT_EQ(mark.right(), badge.width() - 1);
    // The mark hangs over the corner: it starts left of the icon's right edge and ends beyond it.
    // Its top is at 0 while the icon starts lower, so the badge keeps room above and beside the
    // icon and the mark is not clipped.
    EXPECT_GT(mark.right(), icon->geometry().right());
    EXPECT_LT(mark.left(), icon->geometry().right());
    EXPECT_GT(icon->geometry().top(), 0);
}

// ----------------------------------------------------------- GradientButton

TEST(ProgressRing, TurnsOnlyWhileShown) {
    // A ring left hidden in a page would wake the program every frame.
    QWidget page;
    auto* ring = new ProgressRing(&page);
    // The ring is a child of a page not yet shown, so it isn't on the screen although nobody has
    // hidden it.
    EXPECT_FALSE(ring->spinning());
    page.show();
    EXPECT_TRUE(ring->spinning());
    ring->hide();
    EXPECT_FALSE(ring->spinning());
    ring->show();
    EXPECT_TRUE(ring->spinning());
    // Hiding the page sends the ring a hide event too, with no call on the ring itself. The
    // animation must follow these events rather than explicit calls on the ring.
    page.hide();
    EXPECT_FALSE(ring->spinning());
}

TEST(GradientButton, TapRunsTheActionAndWithoutOneNothingReacts) {
    int taps = 0;
    GradientButton button("Guardar", [&] { ++taps; });
    // The height depends on the width through label wrapping, so it is asked for at the width the
    // button is given.
    button.resize(200, button.heightForWidth(200));
    button.show();
    QTest::mouseClick(&button, Qt::LeftButton, {}, button.rect().center());
    EXPECT_EQ(taps, 1);
    button.setFocus(Qt::TabFocusReason);
    QTest::keyClick(&button, Qt::Key_Space);
    EXPECT_EQ(taps, 2);

    // Taking the action away disables the button, so the click that follows leaves the count at 2.
    // The name for screen readers stays.
    button.setOnTap({});
    QTest::mouseClick(&button, Qt::LeftButton, {}, button.rect().center());
    EXPECT_EQ(taps, 2);
    EXPECT_FALSE(button.isEnabled());
    EXPECT_EQ(button.focusPolicy() != Qt::NoFocus, true);  // kept, but a disabled button takes no focus
    EXPECT_EQ(button.accessibleName(), "Guardar");
}

TEST(GradientButton, HeightFollowsCompactnessAndWrappedLabel) {
    GradientButton regular("Guardar");
    GradientButton compact("Guardar", {}, {}, true);
    EXPECT_EQ(regular.heightForWidth(300), GradientButton::kMinimumHeight);
    EXPECT_EQ(compact.heightForWidth(300), GradientButton::kCompactMinimumHeight);
    EXPECT_EQ(regular.labelLineCount(300), 1);

    GradientButton longLabel("Confirmar la recogida del remolque en el depósito");
    // The size hint is wide enough for the whole label on one line; at 180 px the same label needs
    // three or more, and the button grows past its minimum height.
    EXPECT_EQ(longLabel.labelLineCount(longLabel.sizeHint().width()), 1);
    EXPECT_GE(longLabel.labelLineCount(180), 3);
    EXPECT_GT(longLabel.heightForWidth(180), GradientButton::kMinimumHeight);
    // The minimum hint has to stay below 180, or a layout would refuse to make the button narrow
    // enough for the label to wrap.
    EXPECT_LT(longLabel.minimumSizeHint().width(), 180);
    // The icon takes its room beside the label.
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::black);
    GradientButton withIcon("Guardar", {}, QIcon(pixmap));
    EXPECT_EQ(withIcon.sizeHint().width(),
              regular.sizeHint().width() + GradientButton::kIconSize + GradientButton::kIconGap);
}

// ------------------------------------------------------------ KorvelanBrand

TEST(KorvelanBrand, RowIsScaledDownNeverUp) {
    ASSERT_FALSE(KorvelanBrand::wordmark().isNull());
    EXPECT_NEAR(qreal(KorvelanBrand::wordmark().width()) / KorvelanBrand::wordmark().height(), 5.51, 0.01);

    KorvelanBrand roomy(600, 40);
    const auto g = roomy.geometry();
    EXPECT_EQ(roomy.size(), QSize(600, 40));
    EXPECT_DOUBLE_EQ(g.scale, 1.0);
    // With a height of 40 the mark is 36 high and 2.16 times as wide, 77.76. The gap is a quarter
    // of the height, 10, so the name starts at 87.76.
    EXPECT_NEAR(g.markClip.width(), 2.16 * 36, 1e-9);
    EXPECT_NEAR(g.wordmarkBox.width(), 5.51 * 36, 0.5);
    EXPECT_NEAR(g.name.left(), 2.16 * 36 + 0.25 * 40, 1e-9);
    EXPECT_NEAR(g.rowHeight, 36, 1e-9);

    KorvelanBrand narrow(120, 40);
    const auto n = narrow.geometry();
    EXPECT_LT(n.scale, 1.0);
    // The row width is the one before scaling, so dividing the 120 px available by it gives the
    // factor that makes the row just fit. Given 600 px, the factor stops at 1.
    EXPECT_NEAR(n.scale, 120 / n.rowWidth, 1e-9);
    EXPECT_EQ(narrow.accessibleName(), "Korvelan");
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&narrow);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Graphic);
}

// ------------------------------------------------- FormLayout and FormColumn

TEST(FormSpacing, GapsGoBetweenChildrenButNotNextToAFixedBox) {
    QWidget a, b, c;
    // Three kinds of box: one with height, one without, and one that holds a widget. The first and
    // the last replace the usual gap on both sides; the flat one is treated like any other child.
    FixedBox tall(20), flat(0);
    FixedBox wrapping(48, new QWidget);
    struct Case {
        QList<QWidget*> children;
        QList<bool> gaps;
    };
    const Case cases[] = {
        {{}, {}},
        {{&a}, {false}},
        {{&a, &b, &c}, {false, true, true}},
        {{&a, &tall, &b}, {false, false, false}},
        {{&tall, &a}, {false, false}},
        {{&a, &flat, &b}, {false, true, true}},  // a zero-height box is no gap
        {{&a, &wrapping, &b}, {false, false, false}},
    };
    // The answer has one entry per child, telling whether a gap goes before it. The first is
    // always false, as there is nothing above it, and an empty column gives an empty list.
    for (const Case& c : cases) EXPECT_EQ(formGapsBefore(c.children), c.gaps);
}

TEST(FormColumn, LaysOutChildrenByTheSpacingRule) {
    QWidget* first = block(30);
    QWidget* second = block(30);
    QWidget* third = block(30);
    auto* box = new FixedBox(8);
    FormColumn column({first, second, box, third}, CrossAxisAlignment::Stretch);
    column.resize(300, 400);
    column.layout()->activate();
    EXPECT_EQ(first->y(), 0);
    // The second block starts after 30 px and a gap of 14, at 44, and ends at 74. The box follows
    // there directly, and its 8 px put the third block at 82.
    EXPECT_EQ(second->y(), 30 + 14);
    EXPECT_EQ(box->y(), 74);
    EXPECT_EQ(third->y(), 74 + 8);
    EXPECT_EQ(first->width(), 300);

    // A hidden child takes its gap with it, and brings it back when shown.
    const struct {
        bool hidden;
        // With the middle block hidden, one block and one gap lie above the last: 44. Shown again
        // it adds another 30 and 14, which makes 88.
        int thirdAt;
    } hiding[] = {{true, 30 + 14}, {false, 30 + 14 + 30 + 14}};
    for (const auto& h : hiding) {
        QWidget* top = block(30);
        QWidget* middle = block(30);
        QWidget* bottom = block(30);
        FormColumn shown({top, middle, bottom}, CrossAxisAlignment::Stretch);
        shown.resize(300, 400);
        shown.show();
        // Hidden first in both cases, so the second case really goes from hidden back to shown
        // instead of never having been hidden.
        middle->setHidden(true);
        middle->setHidden(h.hidden);
        shown.layout()->activate();
        EXPECT_EQ(bottom->y(), h.thirdAt) << (h.hidden ? "hidden" : "shown again");
    }

    auto* label = new QLabel("Hola");
    FormColumn start({label}, CrossAxisAlignment::Start);
    start.resize(300, 100);
    start.layout()->activate();
    EXPECT_EQ(label->x(), 0);
    // With Start the label keeps its own width at the left edge, where Stretch would pull it to
    // 300.
    EXPECT_LT(label->width(), 300);
}

TEST(FormLayout, CentredColumnAtMost720WideWithTheFormLook) {
    auto* input = new QLineEdit;
    auto* filled = new QPushButton("Entrar");
    auto* outlined = new QPushButton("Cancelar");
    // The property marks the button as outlined and is set before the form takes it in, since the
    // form gives outlined and filled buttons different minimum heights.
    outlined->setProperty("outlined", true);
    FormLayout form({input, filled, outlined}, QMargins(24, 20, 24, 20));
    form.resize(1000, 600);
    form.show();
    QApplication::processEvents();
    QWidget* column = form.column();
    EXPECT_EQ(column->width(), 720);
    // 1000 less 720 leaves 280, half of it on each side, so the column starts at 140. Inside it
    // the margins of 24 leave 672 for a field.
    EXPECT_EQ(column->x(), (1000 - 720) / 2);
    EXPECT_EQ(input->x(), 24);
    EXPECT_EQ(input->y(), 20);
    EXPECT_EQ(input->width(), 720 - 48);
    // QRect::bottom() is the last row inside the field, so 1 is added before the gap of 14.
    EXPECT_EQ(filled->y(), input->geometry().bottom() + 1 + 14);
    EXPECT_GE(filled->height(), FormLayout::kFilledButtonMinHeight);
    EXPECT_GE(outlined->height(), FormLayout::kOutlinedButtonMinHeight);
    EXPECT_LT(outlined->height(), FormLayout::kFilledButtonMinHeight);
    // Content padding 16 above and below the text inside the 1-pixel border.
    EXPECT_GE(input->height(), 2 * 16 + input->fontMetrics().height());

    form.resize(500, 600);
    QApplication::processEvents();
    // Below 720 the column takes the whole width and the space at the sides is gone.
    EXPECT_EQ(column->width(), 500);
    EXPECT_EQ(column->x(), 0);
}

TEST(FieldNote, WrapsUpToFourLines) {
    FieldNote shortNote("Usa entre 8 y 256 caracteres.");
    EXPECT_EQ(shortNote.lineCount(400), 1);
    const QString longText = QString("La contraseña no cumple las reglas de seguridad. ").repeated(8);
    FieldNote longNote(longText, FieldNote::Kind::Error);
    EXPECT_EQ(longNote.lineCount(200), FieldNote::kMaxLines);
    const int lineSpacing = longNote.fontMetrics().lineSpacing();
    // More than three line heights and at most four, with 4 px to spare: the note is cut at its
    // fourth line, however long the text.
    EXPECT_GT(longNote.heightForWidth(200), 3 * lineSpacing);
    EXPECT_LE(longNote.heightForWidth(200), 4 * lineSpacing + 4);
    FieldNote empty("");
    // An empty note takes no height, so it can stay in a form without leaving a blank line.
    EXPECT_EQ(empty.heightForWidth(200), 0);
}

// ---------------------------------------------------------- LazySectionList

namespace {

// Keeps the indices in the order the builder was called with them, so a test can tell both how
// many rows were made and whether one was made twice. The builder holds a reference to it, so it
// must outlive the list.
struct BuiltLog {
    QList<int> indices;
};

LazySectionList::ItemBuilder rowsOf(int height, BuiltLog& log, const QString& tag = "item") {
    // The log is captured by reference and the height and tag by value, because the list calls the
    // builder long after rowsOf has returned.
    return [height, &log, tag](QWidget* context, int index) -> QWidget* {
        EXPECT_NE(context, nullptr);
        log.indices.append(index);
        auto* row = block(height);
        row->setObjectName(tag + QString::number(index));
        return row;
    };
}

}  // namespace

TEST(LazySectionList, BuildsItemsOnlyAsTheyComeIntoView) {
    BuiltLog log;
    QWidget* header = block(60);
    QWidget* subheader = block(40);
    QWidget* footer = block(50);
    LazySectionList list({header, subheader}, 1000, rowsOf(40, log), {footer});
    list.resize(400, 400);
    list.show();
    QApplication::processEvents();

    // Two rows before the items, 1000 items and one after them. Rows count them all, so row 2 is
    // item 0 and the footer is row 1002.
    EXPECT_EQ(list.rowCount(), 1003);
    EXPECT_EQ(list.rowWidget(0), header);
    EXPECT_EQ(list.rowWidget(1), subheader);
    EXPECT_EQ(list.rowWidget(1002), footer);
    EXPECT_EQ(header->geometry().topLeft(), QPoint(LazySectionList::kPadding, LazySectionList::kPadding));
    // The view (400) and the build-ahead (250) need about 15 rows of 40.
    const int initially = list.builtItemCount();
    // With a build-ahead of 250, the lower bound takes 16 and the 100 px of the two header rows
    // off 650, and 534 / 40 gives 13. The upper bound ignores them: 650 / 40 is 16, plus one row
    // begun, 17.
    EXPECT_GE(initially, (400 + LazySectionList::kBuildAhead - 16 - 100) / 40);
    EXPECT_LE(initially, (400 + LazySectionList::kBuildAhead) / 40 + 1);
    // Index i at position i proves that the items were built from the top down, with none left out
    // or built twice.
    for (int i = 0; i < log.indices.size(); ++i) EXPECT_EQ(log.indices[i], i);
    EXPECT_EQ(list.rowWidget(2), list.itemWidget(0));
    // The index just past the built items gives null: asking for an item does not build it.
    EXPECT_EQ(list.itemWidget(initially), nullptr);

    // Scrolling to the end of what exists builds further.
    list.verticalScrollBar()->setValue(list.verticalScrollBar()->maximum());
    QApplication::processEvents();
    EXPECT_GT(list.builtItemCount(), initially);
    // One scroll builds another stretch, not the whole list.
    EXPECT_LT(list.builtItemCount(), 1000);
    // The trailing row stays below everything built.
    QApplication::processEvents();
    EXPECT_GT(footer->y(), list.itemWidget(list.builtItemCount() - 1)->y());

    // Newly built rows move the end further down, so the scroll bar's maximum is read afresh in
    // every round. The limit of 500 rounds makes the test fail instead of hanging if building
    // stops short.
    for (int guard = 0; guard < 500 && list.builtItemCount() < 1000; ++guard) {
        list.verticalScrollBar()->setValue(list.verticalScrollBar()->maximum());
        QApplication::processEvents();
    }
    EXPECT_EQ(list.builtItemCount(), 1000);
    // Still 1000 calls after all the scrolling: rows that went out of view were kept, not built
    // again.
    EXPECT_EQ(log.indices.size(), 1000);
    EXPECT_EQ(footer->y(), list.itemWidget(999)->geometry().bottom() + 1);
}

TEST(LazySectionList, NewContentRebuildsTheBuiltItemsAndDropsOldRows) {
    BuiltLog first, second;
    // QPointers turn null when their widget is deleted, which tells kept rows from dropped ones
    // after the content changes.
    QPointer<QWidget> header = block(30);
    QPointer<QWidget> oldFooter = block(30);
    LazySectionList list({header}, 50, rowsOf(40, first), {oldFooter});
    list.resize(300, 300);
    list.show();
    QApplication::processEvents();
    const int built = list.builtItemCount();
    QPointer<QWidget> oldItem = list.itemWidget(0);

    QWidget* newFooter = block(30);
    list.setContent({header}, 50, rowsOf(40, second, "new"), {newFooter});
    flushDeletes();
    // The header is in the old and the new content and must survive. The footer and the items are
    // not handed over again and must go, once the pending deletions have run.
    EXPECT_TRUE(header);
    EXPECT_FALSE(oldFooter);
    EXPECT_FALSE(oldItem);
    // As many items are built as before, so a reader who had scrolled down does not find the list
    // cut short under them.
    EXPECT_EQ(list.builtItemCount(), built);
    EXPECT_EQ(list.itemWidget(0)->objectName(), "new0");
    // One header and 50 items come before it, so the footer is row 51.
    EXPECT_EQ(list.rowWidget(51), newFooter);

    // Fewer items: what is built never passes the count.
    list.setContent({}, 3, rowsOf(40, second), {});
    EXPECT_EQ(list.builtItemCount(), 3);
    EXPECT_EQ(list.rowCount(), 3);
    // With no items the builder is never called and may be empty. The single row left is the
    // header.
    list.setContent({block(20)}, 0, {}, {});
    EXPECT_EQ(list.builtItemCount(), 0);
    EXPECT_EQ(list.rowCount(), 1);
}

TEST(LazySectionList, ARowMayAskForNewContentFromItsOwnSignal) {
    // The builder needs the list and the list needs the builder. The pointer starts as null and is
    // filled in after construction, before a click can use it.
    LazySectionList* list = nullptr;
    BuiltLog log;
    auto builder = [&](QWidget*, int index) -> QWidget* {
        auto* button = new QPushButton(QString::number(index));
        // The click replaces the content that holds the clicked button, while that button is still
        // emitting its signal. Deleting it at once would return into a dead object; it has to go
        // later.
        QObject::connect(button, &QPushButton::clicked, [&] { list->setContent({}, 2, rowsOf(30, log), {}); });
        return button;
    };
    LazySectionList owner({}, 2, builder, {});
    list = &owner;
    owner.resize(300, 300);
    owner.show();
    QApplication::processEvents();
    auto* button = qobject_cast<QPushButton*>(owner.itemWidget(0));
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    // Runs the pending deletion of the clicked button, so a mistake in its timing would come to
    // light inside this test.
    flushDeletes();
    EXPECT_EQ(owner.builtItemCount(), 2);
    // The buttons had no object name, so "item0" shows that the new builder made this row.
    EXPECT_EQ(owner.itemWidget(0)->objectName(), "item0");
}

// ------------------------------------------------------ openProfilePhone

TEST(ProfilePhone, BlankNumberGivesTheSnackBarAndNoDialog) {
    QWidget page;
    page.show();
    // A null string, an empty one and one of spaces and a tab all count as no number.
    for (const QString& phone : {QString(), QString(""), QString("   \t ")}) {
        QStringList snacks;
        ProfilePhoneDialog* dialog = openProfilePhone(&page, phone, [&](const QString& text) { snacks.append(text); });
        EXPECT_EQ(dialog, nullptr);
        EXPECT_EQ(snacks, QStringList{"Este perfil no tiene número de teléfono disponible."});
    }
    QStringList snacks;
    // Without a page there is nowhere to show anything, so even a good number gives neither a
    // dialog nor a message.
    EXPECT_EQ(openProfilePhone(nullptr, "600 000 000", [&](const QString& t) { snacks.append(t); }), nullptr);
    EXPECT_TRUE(snacks.isEmpty());
}

TEST(ProfilePhone, DialogShowsTheNumberAsSelectableTextWithOneCloseButton) {
    LanguageGuard guard;
    QWidget page;
    page.show();
    Navigator navigator;
    const auto pageRoute = navigator.setRoot(&page);
    QStringList snacks;
    QPointer<ProfilePhoneDialog> dialog = openProfilePhone(
        &page, "  +40 721 000 111 ", [&](const QString& t) { snacks.append(t); }, &navigator);
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(snacks.isEmpty());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    // While the dialog is open the page is no longer the top route, which shows that the dialog
    // was entered with the navigator.
    EXPECT_FALSE(navigator.isOnTop(pageRoute));
    // The number comes with spaces at both ends and is shown trimmed; the spaces inside it stay.
    EXPECT_EQ(dialog->numberLabel()->text(), "+40 721 000 111");
    EXPECT_EQ(dialog->numberLabel()->font().pixelSize(), 24);
    EXPECT_TRUE(dialog->numberLabel()->font().bold());
    EXPECT_TRUE(dialog->numberLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(dialog->titleLabel()->text(), "Número de teléfono");
    EXPECT_EQ(dialog->findChildren<QPushButton*>().size(), 1);
    EXPECT_EQ(dialog->closeButton()->text(), "Cerrar");

    UiStrings::setCurrentLanguage("de");
    // The dialog is already open when the language changes, so its texts have to follow without it
    // being built again.
    EXPECT_EQ(dialog->titleLabel()->text(), "Telefonnummer");
    EXPECT_EQ(dialog->closeButton()->text(), "Schließen");

    QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
    // Closing leaves the deletion to the event loop; after this the dialog is gone and the page is
    // the top route again.
    flushDeletes();
    EXPECT_FALSE(dialog);
    EXPECT_TRUE(navigator.isOnTop(pageRoute));
    navigator.setRoot(new QWidget);  // the page is the test's, not the navigator's
}

TEST(ProfilePhone, EnterClosesTheDialogAsCerrarDoes) {
    QWidget page;
    page.show();
    QPointer<ProfilePhoneDialog> dialog = openProfilePhone(&page, "600 000 000", [](const QString&) {});
    ASSERT_TRUE(dialog);
    // A fatal failure inside a helper ends just the helper. This macro passes it on and stops the
    // test as well.
    ASSERT_NO_FATAL_FAILURE(korvelan::testing::answerDialog(dialog, true));
    flushDeletes();
    EXPECT_FALSE(dialog);
}

// ------------------------------------------------------------------ shadows

TEST(WidgetShadow, GlowFallsOutsideTheButtonsAndFollowsThem) {
    QWidget page;
    // A white page under the buttons makes the glow measurable: whatever is not white beside a
    // button comes from it.
    page.setAutoFillBackground(true);
    QPalette palette = page.palette();
    palette.setColor(QPalette::Window, Qt::white);
    page.setPalette(palette);
    page.resize(400, 300);
    auto* first = new GradientButton(
        "Uno", [] {}, {}, false, &page);
    auto* second = new GradientButton(
        "Dos", [] {}, {}, false, &page);
    first->setGeometry(40, 40, 200, 56);
    second->setGeometry(40, 180, 200, 56);
    page.show();
    QApplication::processEvents();

    auto glowBelow = [&](QWidget* button) {
        const QImage image = page.grab().toImage();
        // Reads the pixel 4 px below the middle of the lower edge, outside the button itself,
        // where a shadow clipped to the button would leave the page white.
        return image.pixelColor(button->geometry().center().x(), button->geometry().bottom() + 4);
    };
    // Blue light on white: red drops, blue stays.
    const QColor underFirst = glowBelow(first);
    EXPECT_LT(underFirst.red(), 250);
    EXPECT_GT(underFirst.blue(), 250);
    EXPECT_LT(glowBelow(second).red(), 250);
    // Taken before the move, as it is worked out from the button's present place: column 139, row
    // 99. From its new place at (160, 110) the button does not cover that point.
    const QPoint oldSpot(first->geometry().center().x(), first->geometry().bottom() + 4);

    first->move(160, 110);
    QApplication::processEvents();
    // White again means that the page repainted the area the glow had left, not just the area of
    // the button.
    EXPECT_EQ(page.grab().toImage().pixelColor(oldSpot), QColor(Qt::white));
    EXPECT_LT(glowBelow(first).red(), 250);

    first->hide();
    QApplication::processEvents();
    EXPECT_EQ(page.grab().toImage().pixelColor(first->geometry().center().x(), first->geometry().bottom() + 4),
              QColor(Qt::white));
}

TEST(WidgetShadow, PlainContainersDoNotClipItButScrollViewportsDo) {
    QWidget page;
    page.setAutoFillBackground(true);
    QPalette palette = page.palette();
    palette.setColor(QPalette::Window, Qt::white);
    page.setPalette(palette);
    page.resize(400, 300);
    // A button flush with the left edge of a plain column.
    auto* button = new GradientButton(
        "Uno", [] {}, {}, true);
    auto* column = new FormColumn({button}, CrossAxisAlignment::Stretch, &page);
    column->setGeometry(60, 60, 200, 100);
    page.show();
    QApplication::processEvents();
    EXPECT_EQ(shadowCanvasOf(button), &page);
    const QImage image = page.grab().toImage();
    // The button starts at column 60 together with its container, so column 56 lies outside both.
    // Glow there shows that it is painted on the page behind the container.
    EXPECT_LT(image.pixelColor(60 - 4, 60 + button->height() / 2).red(), 250);

    auto* card = new SoftCard(new QLabel("Fila"));
    auto* row = new QWidget;
    auto* rowLayout = new QVBoxLayout(row);
    rowLayout->addWidget(card);
    // The row goes in as a leading row with no items behind it, which is enough to put the card
    // inside a scrolling viewport.
    LazySectionList list({row}, 0, {}, {});
    list.resize(300, 200);
    list.show();
    QApplication::processEvents();
    // The viewport is the canvas here, so the glow scrolls with the rows and is cut off at the
    // edge of the list.
    EXPECT_EQ(shadowCanvasOf(card), list.viewport());
    // Inside a card, the card itself is the canvas.
    auto* inCard = new GradientButton("Dos", [] {});
    SoftCard holder(inCard);
    holder.show();
    QApplication::processEvents();
    EXPECT_EQ(shadowCanvasOf(inCard), &holder);
}

// ----------------------------------------------------------------- SoftCard

TEST(SoftCard, TakesTheFullWidthAndPadsItsChild) {
    auto* content = new QLabel("Contenido");
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* card = new SoftCard(content);
    layout->addWidget(card);
    // The stretch takes up the height left over, so the card keeps the height it asks for.
    layout->addStretch(1);
    host.resize(500, 300);
    host.show();
    QApplication::processEvents();
    EXPECT_EQ(card->width(), 500);
    const QRectF face = card->rect();
    EXPECT_EQ(content->x(), face.left() + SoftCard::kPadding);
    EXPECT_EQ(content->y(), face.top() + SoftCard::kPadding);
    // QRect::right() is the last column inside, while QRectF::right() is the edge after it. The 1
    // brings the two to the same measure.
    EXPECT_EQ(content->geometry().right() + 1, face.right() - SoftCard::kPadding);
    // White face, grey border.
    const QImage image = card->grab().toImage();
    EXPECT_EQ(image.pixelColor(int(face.center().x()), int(face.top()) + 3), QColor(Qt::white));
    // The topmost row of the card is its border; the line above reads 3 px lower, already on the
    // white face.
    EXPECT_EQ(image.pixelColor(int(face.center().x()), int(face.top())), QColor(0xE4, 0xE8, 0xEF));
}

// A card remembers its heights for a few widths; a text that wraps to more
// lines, or a wider card, must still be measured anew.
TEST(SoftCard, HeightFollowsItsTextAtEveryWidthAsked) {
    auto* text = new QLabel(QStringLiteral("Descarga"));
    text->setWordWrap(true);
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    auto* card = new SoftCard(text);
    layout->addWidget(card);
    layout->addStretch(1);
    host.resize(320, 600);
    host.show();
    QApplication::processEvents();
    const int narrow = card->layout()->totalHeightForWidth(200);
    const int wide = card->layout()->totalHeightForWidth(300);
    // One short word fits on a line at both widths, so the heights agree. Asking also makes the
    // card remember them, which the next part relies on.
    EXPECT_EQ(narrow, wide);

    text->setText(QStringLiteral("Descarga en el muelle norte, con cita previa y albarán firmado por el receptor"));
    // The card, then its host, lay themselves out again.
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(card->height(), card->layout()->totalHeightForWidth(card->width()));
    const int longNarrow = card->layout()->totalHeightForWidth(200);
    const int longWide = card->layout()->totalHeightForWidth(300);
    // The same width was asked for before the text changed, so a remembered height would give the
    // old, lower value.
    EXPECT_GT(longNarrow, narrow);
    EXPECT_GT(longNarrow, longWide);
    // The label gets 200 less the padding on both sides, and the card adds the padding above and
    // below to the height the label needs there.
    EXPECT_EQ(longNarrow, text->heightForWidth(200 - 2 * SoftCard::kPadding) + 2 * SoftCard::kPadding);
}

// ------------------------------------------------------------ dialogFinished

TEST(DialogOutcome, TheAnswerOutlivesTheDialogTheNavigatorDeletesOnClose) {
    // Both answers are tried, so a fixed or default value cannot pass for the real one.
    for (const int answer : {int(QDialog::Accepted), int(QDialog::Rejected)}) {
        Navigator navigator;
        auto* dialog = new QDialog;
        navigator.pushOverlay(dialog, RouteKind::Dialog);
        dialog->open();
        auto outcome = std::make_shared<std::optional<int>>();
        // The waiting flow is started before the dialog is closed, so that it is there to hear the
        // answer.
        launch(recordOutcome(dialog, outcome));
        QPointer<QDialog> guard(dialog);
        dialog->done(answer);
        // The program's loop deletes the closed overlay before the waiting
        // flow resumes: the answer must not be read from the dialog.
        flushDeletes();
        EXPECT_TRUE(guard.isNull());
        ASSERT_TRUE(korvelan::testing::spinUntil([&] { return outcome->has_value(); }));
        // The first star goes through the shared pointer and the second takes the number out of
        // the optional, which the wait above has shown to be filled.
        EXPECT_EQ(**outcome, answer);
    }
}

// A text cut to so many lines shows that many in the label, at every size and
// weight of the theme's font: a line's box is a pixel taller than the line
// spacing at some of them, so a count made from heights gives one line less.
TEST(AimedAndCounted, ElidedToLinesGivesTheLinesAskedAtEverySizeOfTheTheme) {
    // Two texts that break differently: one between its words, the other a single word of 2000
    // letters that has to be split within itself. Both are far longer than three lines of 220 px.
    const QString words = QStringLiteral("Transportes Hermanos García del Norte ").repeated(30);
    const QString word(2'000, u'W');
    for (int size = 10; size <= 26; ++size) {
        for (const QFont::Weight weight : {QFont::Normal, QFont::DemiBold}) {
            const QFont font = theme::font(size, weight);
            for (const QString* text : {&words, &word}) {
                for (int lines = 1; lines <= 3; ++lines) {
                    // The text is cut for 220 px in this font, and the label is then given the
                    // same font and counted at the same width. Were one of them different, the
                    // lines would break elsewhere and the counts could not be compared.
                    WrapAnywhereLabel label(elidedToLines(font, *text, 220, lines));
                    label.setFont(font);
                    EXPECT_EQ(korvelan::testing::shownLines(label, 220), lines)
                        << size << " px, weight " << weight << ", " << text->left(12).toStdString();
                }
            }
        }
    }
}
