#pragma once
// TextButton: a flat, link-coloured button for the lesser actions of a page.
// It sizes to its label and, when it is given less room than the label
// needs on one line, wraps it between words onto further lines instead of
// cutting it off; it draws a ring while it has the keyboard focus.
#include <QColor>
#include <QPushButton>

namespace korvelan {

class TextButton : public QPushButton {
    Q_OBJECT
public:
    static constexpr int kHorizontalPadding = 12;
    static constexpr int kVerticalPadding = 7;
    static constexpr int kIconGap = 6;
    static constexpr qreal kCornerRadius = 10;

    explicit TextButton(qreal pixelSize = 14, QFont::Weight weight = QFont::DemiBold, QWidget* parent = nullptr);

    // The label, shown exactly as written ("&" included).
    void setLabel(const QString& label);
    QString label() const { return _label; }
    // The colour of the label and the focus ring, for a button on a dark bar.
    void setInk(const QColor& ink);

    QSize sizeHint() const override;
    // As narrow as the widest word allows.
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    // The lines the label takes at the given button width.
    int labelLineCount(int width) const;
    // The width the label's text may take at the given button width.
    int textWidthFor(int width) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int iconPart() const;
    QRect textBounds(int textWidth) const;

    QString _label;
    QColor _ink;
};

}  // namespace korvelan
