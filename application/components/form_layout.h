#pragma once
// The frame of every form page: FormLayout, a scrollable, top-centred column
// at most 720 wide whose inputs and buttons share one look; FormColumn, a
// plain column; and the spacing rule both follow: 14 between children,
// except next to a FixedBox of positive height, which is a gap already.
#include <QList>
#include <QMargins>
#include <QScrollArea>
#include <QWidget>

class QVBoxLayout;

namespace korvelan {

// A box of fixed height (and, when given, width), empty or around one child.
class FixedBox : public QWidget {
    Q_OBJECT
public:
    explicit FixedBox(int height, QWidget* child = nullptr, QWidget* parent = nullptr);
    FixedBox(int width, int height, QWidget* child = nullptr, QWidget* parent = nullptr);

    int boxHeight() const { return _height; }

private:
    int _height;
};

enum class CrossAxisAlignment { Start, Stretch };

// The spacing rule: for each child, whether a gap of kFormSpacing goes
// before it. Never before the first child, nor next to a FixedBox of
// positive height.
QList<bool> formGapsBefore(const QList<QWidget*>& children);

class FormColumn : public QWidget {
    Q_OBJECT
public:
    explicit FormColumn(const QList<QWidget*>& children,
                        CrossAxisAlignment crossAxisAlignment = CrossAxisAlignment::Start, QWidget* parent = nullptr);

    const QList<QWidget*>& formChildren() const { return _children; }
    CrossAxisAlignment crossAxisAlignment() const { return _alignment; }

private:
    QList<QWidget*> _children;
    CrossAxisAlignment _alignment;
};

// A helper or error text under a form input: wrapped, at most four lines,
// the fourth ending in "…" when the text is longer.
class FieldNote : public QWidget {
    Q_OBJECT
public:
    enum class Kind { Helper, Error };
    static constexpr int kMaxLines = 4;

    explicit FieldNote(const QString& text = {}, Kind kind = Kind::Helper, QWidget* parent = nullptr);

    QString text() const { return _text; }
    void setText(const QString& text);
    Kind kind() const { return _kind; }
    void setKind(Kind kind);
    // The lines shown at the given width.
    int lineCount(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _text;
    Kind _kind;
};

class FormLayout : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int kMaxContentWidth = 720;
    // Inputs and buttons inside the form.
    static constexpr int kInputRadius = 12;
    static constexpr int kInputPaddingHorizontal = 14;
    static constexpr int kInputPaddingVertical = 16;
    static constexpr int kFilledButtonMinHeight = 48;
    static constexpr int kOutlinedButtonMinHeight = 44;

    explicit FormLayout(const QList<QWidget*>& children, const QMargins& padding = {}, QWidget* parent = nullptr);

    const QList<QWidget*>& formChildren() const { return _children; }
    QMargins padding() const { return _padding; }
    // The column that holds the children (at most kMaxContentWidth wide).
    QWidget* column() const { return _column; }

    // How inputs and buttons look inside a form. A QPushButton is filled;
    // one with the property "outlined" set to true is outlined; a flat one is
    // a text button.
    static QString formStyleSheet();

private:
    QList<QWidget*> _children;
    QMargins _padding;
    QWidget* _column;
};

}  // namespace korvelan
