#pragma once
// ActivityBadge: an icon with a red count in its top-right corner: the
// count, or "99+" from 100 on, and no badge at 0 or below. Screen readers
// read the count and what is counted ("3 sin leer") in the UI language.
#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;

namespace korvelan {

class ActivityBadge : public QWidget {
    Q_OBJECT
public:
    // `label` is the source text of what is counted, such as "sin leer".
    ActivityBadge(int count, QWidget* child, const QString& label, QWidget* parent = nullptr);

    int count() const { return _count; }
    void setCount(int count);
    QWidget* child() const { return _child; }
    QString label() const { return _label; }
    void setLabel(const QString& label);

    // What the badge shows: "" when hidden, the count, or "99+".
    static QString badgeText(int count);
    bool isBadgeShown() const;
    QString badgeShownText() const;
    QRect badgeGeometry() const;
    // What screen readers read beyond the icon: "" when there is no count.
    QString spokenCount() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void placeBadge();
    int overhang() const;

    int _count;
    QPointer<QWidget> _child;
    QString _label;
    QLabel* _badge;
};

}  // namespace korvelan
