// The label for outside text: one unbroken "word" of any length breaks into
// lines and never widens the column it stands in, after a new text and a
// narrower window too; ordinary text keeps its words whole and its selection.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QMouseEvent>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include "platform/ui/wrap_anywhere_label.h"
#include "tests/support/shown_lines.h"

using namespace korvelan;
using korvelan::testing::lineStarts;
using korvelan::testing::shownLines;

namespace {

// Rows of the label's own picture that hold any dark pixel.
int inkedRows(QLabel& label) {
    const QImage picture = label.grab().toImage();
    int rows = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            if (qGray(picture.pixel(x, y)) < 128) {
                ++rows;
                break;
            }
        }
    }
    return rows;
}

struct Column {
    Column() {
        auto* content = new QWidget;
        auto* layout = new QVBoxLayout(content);
        layout->addWidget(label);
        layout->addWidget(neighbour);
        area.setWidgetResizable(true);
        area.setWidget(content);
        area.resize(400, 600);
        area.show();
        QApplication::processEvents();
    }
    QScrollArea area;
    WrapAnywhereLabel* label = new WrapAnywhereLabel(QString(5000, u'W'));
    QWidget* neighbour = new QWidget;
};

}  // namespace

TEST(WrapAnywhereLabel, HostileUnbrokenTextBreaksIntoLinesAndNeverWidensItsColumn) {
    Column column;
    const auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        QApplication::processEvents();
        const int room = column.area.viewport()->width();
        EXPECT_LE(column.area.widget()->width(), room);
        EXPECT_LE(column.neighbour->width(), room);
        EXPECT_LE(column.label->minimumSizeHint().width(), 4 * column.label->fontMetrics().maxWidth());
        const int lines = column.label->height() / column.label->fontMetrics().lineSpacing();
        EXPECT_GT(lines, 20) << "broken into lines";
        // The text is drawn down its whole height, not clipped on one line.
        EXPECT_GT(inkedRows(*column.label), column.label->height() / 3);
    };
    check("shown");
    column.label->setText(QString(900, u'M'));
    check("a new text");
    column.area.resize(280, 600);
    check("a narrower window");
    // What is selected is the text itself: nothing was put into it to break it.
    column.label->setSelection(0, 12);
    EXPECT_EQ(column.label->selectedText(), QString(12, u'M'));
    EXPECT_EQ(column.label->text(), QString(900, u'M'));
}

TEST(WrapAnywhereLabel, WordsThatFitAreKeptWhole) {
    WrapAnywhereLabel label(QStringLiteral("Plataforma logística norte"));
    QLabel reference(label.text());
    reference.setWordWrap(true);
    reference.setTextInteractionFlags(Qt::TextSelectableByMouse);
    const int width = reference.fontMetrics().horizontalAdvance(QStringLiteral("Plataforma logística")) + 4;
    EXPECT_EQ(label.heightForWidth(width), reference.heightForWidth(width));
    EXPECT_EQ(label.sizeHint(), reference.sizeHint());
    EXPECT_EQ(label.textFormat(), Qt::PlainText);

    // A long link breaks where it must; the words around it stay whole.
    const QString link = QStringLiteral("https://example.org/") + QString(140, u'x');
    WrapAnywhereLabel message(QStringLiteral("Llamo a las ocho y pregunta por %1 antes de salir").arg(link));
    const QString& text = message.text();
    const std::vector<int> starts = lineStarts(message, 240);
    ASSERT_GE(starts.size(), 3u);
    const qsizetype linkStart = text.indexOf(link);
    for (const int start : starts) {
        const bool inLink = start > linkStart && start < linkStart + link.size();
        EXPECT_TRUE(start == 0 || inLink || text.at(start - 1).isSpace()) << text.mid(start, 12).toStdString();
    }
}

// On something pressed as a whole, the label's text still wraps anywhere,
// and a click on it reaches what holds it.
TEST(WrapAnywhereLabel, ALabelThatPassesPressesLetsItsHolderHaveThem) {
    struct Holder : QWidget {
        int presses = 0;
        int releases = 0;
        void mousePressEvent(QMouseEvent*) override { ++presses; }
        void mouseReleaseEvent(QMouseEvent*) override { ++releases; }
    } holder;
    auto* layout = new QVBoxLayout(&holder);
    auto* label = new WrapAnywhereLabel(QString(5000, u'W'));
    label->passPresses();
    layout->addWidget(label);
    holder.resize(300, 600);
    holder.show();
    QApplication::processEvents();
    EXPECT_LE(label->minimumSizeHint().width(), 4 * label->fontMetrics().maxWidth());
    QTest::mouseClick(label, Qt::LeftButton, {}, label->rect().center());
    EXPECT_EQ(holder.presses, 1);
    EXPECT_EQ(holder.releases, 1);
    EXPECT_EQ(label->focusPolicy(), Qt::NoFocus);
}

// A widget that draws outside text itself asks for the text's width up to
// some forty characters, however long the text.
TEST(OutsideTextWidth, IsTheTextsWidthUpToABound) {
    const QFontMetrics metrics(QApplication::font());
    EXPECT_EQ(outsideTextWidth(metrics, QStringLiteral("1234 KLM")),
              metrics.horizontalAdvance(QStringLiteral("1234 KLM")));
    const int most = metrics.averageCharWidth() * kOutsideLineCharacters;
    EXPECT_EQ(outsideTextWidth(metrics, QString(50'000, u'W')), most);
    EXPECT_LE(outsideTextWidth(metrics, QString(30, u'i')), most);
}

// A text longer than anyone reads in a label, or with a word longer than
// anyone writes, shows its start and an ellipsis: every measure lays the
// whole text out again.
TEST(WrapAnywhereLabel, ATextLongerThanAnyoneReadsIsCut) {
    const QString ellipsis(QChar(0x2026));
    const QString longRun(WrapAnywhereLabel::kLongestRun, u'W');
    const QString words = QStringLiteral("carga ").repeated(3000);
    const QString runs = (QString(700, u'M') + u' ').repeated(4);
    const struct {
        QString text;
        QString shown;
    } cases[] = {
        {QString(50'000, u'W'), longRun + ellipsis},
        {QStringLiteral("Muelle 4 ") + QString(3000, u'W') + QStringLiteral(" fin"),
         QStringLiteral("Muelle 4 ") + longRun + ellipsis},
        {words, words.left(WrapAnywhereLabel::kMostShownCharacters) + ellipsis},
        {runs, runs},
        {longRun, longRun},
    };
    WrapAnywhereLabel label;
    label.resize(300, 100);
    for (const auto& [text, shown] : cases) {
        label.setText(text);
        label.sizeHint();
        EXPECT_EQ(label.text(), shown) << text.size();
        EXPECT_EQ(WrapAnywhereLabel::capped(text), shown) << text.size();
        // Made with its text, or given it, and never measured (on a page
        // not shown yet).
        EXPECT_EQ(WrapAnywhereLabel(text).text(), shown) << text.size();
        WrapAnywhereLabel given;
        given.setText(text);
        EXPECT_EQ(given.text(), shown) << text.size();
        // A label whose text can't be selected keeps no document.
        WrapAnywhereLabel plain;
        plain.setTextInteractionFlags(Qt::NoTextInteraction);
        plain.setText(text);
        plain.sizeHint();
        EXPECT_EQ(plain.text(), shown) << text.size();
    }
}

// At most so many lines of a text, broken as the label breaks it, however
// long the text; what fits stays whole.
TEST(ElidedToLines, KeepsWhatFitsAndCutsTheRestWithAnEllipsis) {
    const QFont font = QApplication::font();
    EXPECT_EQ(elidedToLines(font, QStringLiteral("Ana Pérez"), 200, 2), QStringLiteral("Ana Pérez"));
    for (const QString& text : {QString(50'000, u'W'), QStringLiteral("Transportes del Norte ").repeated(3000)}) {
        const QString shown = elidedToLines(font, text, 200, 2);
        ASSERT_TRUE(shown.endsWith(QChar(0x2026)));
        EXPECT_TRUE(text.startsWith(shown.chopped(1)));
        EXPECT_GT(shown.size(), 4);
        WrapAnywhereLabel label(shown);
        label.setFont(font);
        label.setContentsMargins(0, 0, 0, 0);
        EXPECT_EQ(shownLines(label, 200), 2) << shown.left(40).toStdString();
    }
}

// Heights are kept by width, and follow whatever changes the text's lines.
TEST(WrapAnywhereLabel, AKeptHeightFollowsTheTextTheFontAndTheFrame) {
    WrapAnywhereLabel label(QStringLiteral("Plataforma logística norte ").repeated(20));
    const int width = 240;
    int before = label.heightForWidth(width);
    EXPECT_EQ(label.heightForWidth(width), before);
    EXPECT_GT(label.heightForWidth(width / 2), before);
    const struct {
        const char* change;
        std::function<void()> apply;
        bool taller;
    } changes[] = {
        {"a larger font", [&] { label.setFont(QFont(label.font().family(), 2 * label.font().pointSize())); }, true},
        {"a shorter text", [&] { label.setText(QStringLiteral("Plataforma")); }, false},
        {"a longer text", [&] { label.setText(QString(600, u'W')); }, true},
        {"a wider margin", [&] { label.setMargin(30); }, true},
        {"a frame from a style", [&] { label.setStyleSheet(QStringLiteral("QLabel { padding: 0 60px; }")); }, true},
    };
    for (const auto& [change, apply, taller] : changes) {
        SCOPED_TRACE(change);
        apply();
        const int after = label.heightForWidth(width);
        if (taller) EXPECT_GT(after, before);
        else EXPECT_LT(after, before);
        before = after;
    }
}
