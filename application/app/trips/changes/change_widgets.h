#pragma once
// What the trip's change components draw alike: their icons, the outlined
// and filled button looks, the reason field and the dialog frame.
#include <QColor>
#include <QIcon>
#include <QString>

class QDialog;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace korvelan::changes {

QIcon driverChangeIcon(const QColor& colour);
QIcon playIcon(const QColor& colour);
QIcon pauseIcon(const QColor& colour);
QIcon returnIcon(const QColor& colour);

void styleOutlined(QPushButton* button);
void styleFilled(QPushButton* button);

// A multi-line reason field of at most kMaxReasonLength characters, showing
// `lines` lines.
QPlainTextEdit* reasonField(const QString& objectName, int lines);

// A label for a dialog's text, wrapped, plain.
QLabel* dialogText(const QString& text, const QString& objectName = {});
QLabel* errorLine(const QString& objectName);

}  // namespace korvelan::changes
