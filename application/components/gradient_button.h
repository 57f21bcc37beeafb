#pragma once
// GradientButton: the main action of a page, a rounded button with a blue to
// violet gradient and a soft blue glow. Its label wraps onto more lines when
// the button is narrow. A button without an action looks the same but does
// not react.
#include <QAbstractButton>
#include <QIcon>
#include <functional>

namespace korvelan {

class GradientButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr qreal kCornerRadius = 35;
    static constexpr int kHorizontalPadding = 14;
    static constexpr int kVerticalPadding = 10;
    static constexpr int kMinimumHeight = 56;
    static constexpr int kCompactMinimumHeight = 45;
    static constexpr int kIconGap = 9;
    static constexpr int kIconSize = 22;
    static constexpr int kLabelPixelSize = 16;

    // `label` is shown as given (already in the UI language).
    explicit GradientButton(const QString& label, std::function<void()> onTap = {}, const QIcon& icon = {},
                            bool compact = false, QWidget* parent = nullptr);

    QString label() const { return _label; }
    void setLabel(const QString& label);
    const QIcon& buttonIcon() const { return _icon; }
    void setButtonIcon(const QIcon& icon);
    bool isCompact() const { return _compact; }
    void setCompact(bool compact);
    bool hasAction() const { return static_cast<bool>(_onTap); }
    // An empty action makes the button inert.
    void setOnTap(std::function<void()> onTap);

    int minimumButtonHeight() const { return _compact ? kCompactMinimumHeight : kMinimumHeight; }
    // The lines the label takes at the given button width.
    int labelLineCount(int width) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void updateInteraction();
    QFont labelFont() const;
    int textWidthFor(int width) const;
    QRect labelRectFor(int width, int textHeight) const;

    QString _label;
    std::function<void()> _onTap;
    QIcon _icon;
    bool _compact = false;
    bool _hovered = false;
    bool _keyboardFocus = false;
};

}  // namespace korvelan
