#pragma once
// Small pieces the incident pages and the vehicle directory draw with.
#include <QFont>
#include <QList>
#include <QString>

class QLabel;
class QProgressBar;
class QWidget;

namespace korvelan::incidents {

// A wrapped plain-text line in the theme's font.
QLabel* textLine(const QString& text, qreal size, QFont::Weight weight = QFont::Normal, QWidget* parent = nullptr);
// The same in the theme's error colour; hidden until it has a text.
QLabel* errorLine(const QString& objectName, QWidget* parent = nullptr);
// A thin running bar.
QProgressBar* busyBar(const QString& objectName, QWidget* parent = nullptr);
// One child of a form holding `parts` one under the other: hidden parts
// take no room (a form spaces each of its children).
QWidget* statusBox(const QList<QWidget*>& parts);
// The caption of a wrapped line shown grey.
void setMuted(QLabel* label);

}  // namespace korvelan::incidents

#include <QCoroTask>
#include <QPointer>

namespace korvelan {
class Navigator;
class PageScope;
}  // namespace korvelan

namespace korvelan::incidents {

// A question with a "no" and a "yes" button over `parent`; true only for
// yes. `shown` receives the dialog while it is open.
QCoro::Task<bool> ask(QWidget* parent, QPointer<Navigator> navigator, QString title, QString text, QString no,
                      QString yes, QString objectName, QPointer<QWidget>* shown);

}  // namespace korvelan::incidents
