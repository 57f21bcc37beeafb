#pragma once
// SoftCard: the white, rounded, softly shadowed card that groups the content
// of a page. It takes the full width it is given.
#include <QPointer>
#include <QWidget>

class QVBoxLayout;

namespace korvelan {

class SoftCard : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPadding = 15;
    static constexpr qreal kCornerRadius = 22;
    static constexpr qreal kShadowBlur = 9;

    explicit SoftCard(QWidget* child = nullptr, QWidget* parent = nullptr);

    QWidget* child() const { return _child; }
    // Replaces the child; the previous one is deleted.
    void setChild(QWidget* child);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* _layout;
    QPointer<QWidget> _child;
};

}  // namespace korvelan
