// The label for outside text: one unbroken "word" of any length breaks into
// lines and never widens the column it stands in, after a new text and a
// narrower window too; ordinary text keeps its words whole and its selection.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QScrollArea>
#include <QVBoxLayout>

#include "platform/ui/wrap_anywhere_label.h"

using namespace korvelan;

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
    column.label->setText(QString(3000, u'M'));
    check("a new text");
    column.area.resize(280, 600);
    check("a narrower window");
    // What is selected is the text itself: nothing was put into it to break it.
    column.label->setSelection(0, 12);
    EXPECT_EQ(column.label->selectedText(), QString(12, u'M'));
    EXPECT_EQ(column.label->text(), QString(3000, u'M'));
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
}
