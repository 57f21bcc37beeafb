/*
 * Checks that text from outside is shown as its own characters and never as markup, in labels,
 * tooltips and message box headings, and that bidi controls are taken out of it. Most tests use
 * one sample with a bold tag and an image tag. Labels are switched to plain text as they are
 * handed over, while tooltips and headings stay rich text with the value escaped inside. To tell
 * what a user would read, that rich text is loaded into a QTextDocument and its plain text
 * compared with the sample. The bidi tests need no application default and call the two functions
 * directly, on a QString and on UTF-8 bytes.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QScreen>
#include <QTextDocument>
#include <QToolTip>
#include <QVBoxLayout>
#include <functional>

#include "platform/ui/plain_text_default.h"
#include "tests/support/shown_tool_tip.h"

using namespace korvelan;
using korvelan::testing::shownToolTip;

namespace {

// Names no file: a label that took it for rich text would only draw a
// missing image, never read one.
const QString kOutside = QStringLiteral("Ana <b>x</b> <img src=\"/nonexistent/korvelan-test.png\">");

// Puts the default on the application object, which the tests of this program share. It is
// therefore set again for each test, and setting it repeatedly must do no more than setting it
// once.
class HostilePlainTextDefault : public ::testing::Test {
protected:
    void SetUp() override {
        showPlainTextByDefault(*QApplication::instance());
        showPlainTextByDefault(*QApplication::instance());  // once is enough
    }
};

}  // namespace

TEST_F(HostilePlainTextDefault, ALabelIsPlainFromItsFirstHandOverUnlessItOptsIntoRichText) {
    const struct {
        const char* name;
        // The step by which a fresh label is handed over, with or without opting into rich text
        // first.
        std::function<void(QLabel&, QWidget& parent)> make;
        Qt::TextFormat format;
    } cases[] = {
        {"polished", [](QLabel& label, QWidget&) { label.ensurePolished(); }, Qt::PlainText},
        {"given a parent", [](QLabel& label, QWidget& parent) { label.setParent(&parent); }, Qt::PlainText},
        {"given a font", [](QLabel& label, QWidget&) { label.setFont(QFont(QStringLiteral("DejaVu Sans"), 13)); },
         Qt::PlainText},
        {"shown in a layout",
         [](QLabel& label, QWidget& parent) {
             parent.layout()->addWidget(&label);
             parent.show();
         },
         Qt::PlainText},
        {"opted in, then polished",
         [](QLabel& label, QWidget&) {
             label.setTextFormat(Qt::RichText);
             label.ensurePolished();
         },
         Qt::RichText},
        {"opted in, then given a parent and a font",
         [](QLabel& label, QWidget& parent) {
             label.setTextFormat(Qt::RichText);
             label.setParent(&parent);
             label.setFont(QFont(QStringLiteral("DejaVu Sans"), 13));
         },
         Qt::RichText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget parent;
        new QVBoxLayout(&parent);
        auto* label = new QLabel(kOutside);
        // Qt's own default, under which a label guesses from the text whether it is markup; the
        // sample would be taken for rich text.
        EXPECT_EQ(label->textFormat(), Qt::AutoText) << "not yet handed over";
        c.make(*label, parent);
        EXPECT_EQ(label->textFormat(), c.format);
        EXPECT_EQ(label->text(), kOutside);
        // A label that got a parent, directly or through the layout, is deleted with it; only the
        // others are deleted here.
        if (!label->parent()) delete label;
    }
    // A text set after the first hand-over stays plain; an opted-in label
    // keeps its markup through later changes.
    QLabel later;
    later.ensurePolished();
    later.setText(kOutside);
    later.setFont(QFont(QStringLiteral("DejaVu Sans"), 15));
    EXPECT_EQ(later.textFormat(), Qt::PlainText);
    QLabel own;
    own.setTextFormat(Qt::RichText);
    // A label that opts in must escape the outside value itself, as the default no longer protects
    // it.
    own.setText(QStringLiteral("<b>%1</b>").arg(kOutside.toHtmlEscaped()));
    own.ensurePolished();
    own.setStyleSheet(QStringLiteral("color: black;"));
    EXPECT_EQ(own.textFormat(), Qt::RichText);
}

TEST_F(HostilePlainTextDefault, TooltipsOfWidgetsAndItemsShowOutsideTextAsPlainText) {
    EXPECT_EQ(plainToolTip(QStringLiteral("Tom & Jerry · 1234 KLM")), QStringLiteral("Tom & Jerry · 1234 KLM"));
    // Rich text whose text is the value itself, markup and all.
    const QString escaped = plainToolTip(kOutside);
    // Qt has to take the result for rich text, or the tooltip would show the escapes themselves,
    // such as &lt; in place of the bracket.
    EXPECT_TRUE(Qt::mightBeRichText(escaped));
    QTextDocument shown;
    shown.setHtml(escaped);
    EXPECT_EQ(shown.toPlainText(), kOutside);
    // An image that had been parsed would be written out as a tag again; escaped text comes out
    // with &lt; and does not match.
    EXPECT_FALSE(shown.toHtml().contains(QStringLiteral("<img")));

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* named = new QLabel(QStringLiteral("x"));
    named->setToolTip(kOutside);
    auto* plain = new QLabel(QStringLiteral("y"));
    plain->setToolTip(QStringLiteral("Tom & Jerry"));
    auto* list = new QListWidget;
    auto* item = new QListWidgetItem(QStringLiteral("R-1001"), list);
    item->setToolTip(kOutside);
    layout->addWidget(named);
    layout->addWidget(plain);
    layout->addWidget(list);
    window.resize(300, 300);
    window.show();
    // The layout has to be carried out first, since the tooltips are asked for at the centre of
    // each widget and of the list item.
    QApplication::processEvents();

    EXPECT_EQ(shownToolTip(named, named->rect().center()), escaped);
    // A tooltip Qt takes for plain text is shown as it is.
    EXPECT_EQ(shownToolTip(plain, plain->rect().center()), QStringLiteral("Tom & Jerry"));
    // An item is no widget: the list's viewport receives the event and the view looks up the item
    // under the point, a different way to the tooltip than a label's.
    EXPECT_EQ(shownToolTip(list->viewport(), list->visualItemRect(item).center()), escaped);
}

TEST_F(HostilePlainTextDefault, ABoldHeadingShowsAnOutsideNameAsItIsAndLeavesTheInformativeTextPlain) {
    QMessageBox box;
    setBoldHeading(box, kOutside);
    box.setInformativeText(kOutside);
    box.ensurePolished();
    QTextDocument heading;
    heading.setHtml(box.text());
    EXPECT_EQ(heading.toPlainText(), kOutside);
    EXPECT_FALSE(heading.toHtml().contains(QStringLiteral("<img")));
    int plainInformative = 0;
    for (QLabel* label : box.findChildren<QLabel*>()) {
        label->ensurePolished();
        // The heading's label holds the escaped markup, so its text differs from the sample and
        // only the informative label can match.
        if (label->text() == kOutside && label->textFormat() == Qt::PlainText) ++plainInformative;
    }
    EXPECT_EQ(plainInformative, 1);
}

// Every control that reorders what follows it goes, wherever it stands; the
// rest of the text, other scripts and format characters included, stays.
TEST(WithoutBidiControls, DropsEachReorderingControlAndKeepsTheRest) {
    // U+200D, the zero-width joiner, is a format character right before U+200E, the first control
    // of its range, and must stay, as must the Arabic letters.
    const QString kept = QStringLiteral("Albarán نقل") + QChar(0x200D) + QStringLiteral("7.pdf");
    EXPECT_EQ(withoutBidiControls(kept), kept);
    EXPECT_EQ(withoutBidiControls(QString()), QString());
    for (const char16_t control : {u'\u061C', u'\u200E', u'\u200F', u'\u202A', u'\u202B', u'\u202C', u'\u202D',
                                   u'\u202E', u'\u2066', u'\u2067', u'\u2068', u'\u2069'}) {
        SCOPED_TRACE(int(control));
        const QString c(QChar{control});
        // One control at the start, one in the middle and one at the end, so that removing one
        // must not skip the next or miss the last.
        EXPECT_EQ(withoutBidiControls(c + QStringLiteral("dni") + c + QStringLiteral("fdp.exe") + c),
                  QStringLiteral("dnifdp.exe"));
    }
    // Neighbours of the ranges are not controls.
    const QString near = QString(QChar(0x2029)) + QChar(0x202F) + QChar(0x2065) + QChar(0x206A);
    EXPECT_EQ(withoutBidiControls(near), near);
}

// The same rule on the UTF-8 of a reply: the same controls go, every other
// character (of two, three and four bytes, and stray bytes) stays.
TEST(WithoutBidiControls, TheUtf8OfARepliesLosesTheSameControls) {
    const QString kept = QStringLiteral("Albarán نقل") + QChar(0x200D) + QStringLiteral("7 €") +
                         QString::fromUcs4(U"\U0001F69B") + QChar(0x2029) + QChar(0x202F) + QChar(0x2065) +
                         QChar(0x206A) + QChar(0x061B) + QChar(0x200D);
    // E2 80 are also the first two bytes of U+200E (E2 80 8E), so the scan has to cope with a
    // third byte that is not there and keep both.
    std::string utf8 = kept.toStdString() + "\xE2\x80";  // cut short at the end
    const std::string before = utf8;
    // The string is changed in place, and the result tells whether anything was removed.
    EXPECT_FALSE(removeBidiControls(utf8));
    EXPECT_EQ(utf8, before);
    for (const char16_t control : {u'\u061C', u'\u200E', u'\u200F', u'\u202A', u'\u202B', u'\u202C', u'\u202D',
                                   u'\u202E', u'\u2066', u'\u2067', u'\u2068', u'\u2069'}) {
        SCOPED_TRACE(int(control));
        const QString c(QChar{control});
        std::string text = (c + QStringLiteral("dni") + c + kept + c).toStdString();
        EXPECT_TRUE(removeBidiControls(text));
        EXPECT_EQ(QString::fromStdString(text), QStringLiteral("dni") + kept);
    }
}

// A tooltip of any length shows a few lines of the screen: cut, its long
// words broken, without bidi controls; a short plain one stays as it is.
TEST_F(HostilePlainTextDefault, ATooltipOfAnyLengthIsBoundedOnScreen) {
    EXPECT_EQ(plainToolTip(QStringLiteral("Ana Pérez")), QStringLiteral("Ana Pérez"));
    EXPECT_EQ(plainToolTip(QStringLiteral("Ana") + QChar(0x202E) + QStringLiteral("fdp.exe")),
              QStringLiteral("Anafdp.exe"));
    QWidget widget;
    widget.resize(200, 40);
    widget.show();
    const QSize screen = widget.screen()->size();
    // One endless word, the same after a tag that makes Qt take it for rich text, and 48,000
    // characters of ordinary words (12 times 4000) that can wrap but fill far too many lines.
    for (const QString& tip : {QString(50'000, u'W'), QStringLiteral("<b>x</b> ") + QString(50'000, u'W'),
                               QStringLiteral("Calle Mayor ").repeated(4000)}) {
        widget.setToolTip(tip);
        QHelpEvent help(QEvent::ToolTip, QPoint(10, 10), widget.mapToGlobal(QPoint(10, 10)));
        // The event Qt sends when the pointer rests on a widget, sent directly so that no waiting
        // is needed.
        QApplication::sendEvent(&widget, &help);
        ASSERT_TRUE(QToolTip::isVisible());
        QWidget* label = nullptr;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            // Qt's tooltip window is a private class, so it is found by its class name; one that
            // is already hidden does not count.
            if (window->inherits("QTipLabel") && window->isVisible()) label = window;
        }
        ASSERT_NE(label, nullptr);
        EXPECT_LE(label->width(), screen.width());
        EXPECT_LE(label->height(), screen.height() / 2);
        // This is the string handed to Qt, so anything added to break or escape the text counts
        // too; twice the limit leaves room for it.
        EXPECT_LE(QToolTip::text().size(), 2 * kToolTipCharacters);
        // Hidden before the next round, which would otherwise find this tooltip still visible.
        QToolTip::hideText();
    }
}
