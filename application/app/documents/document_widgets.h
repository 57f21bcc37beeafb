#pragma once
// What the document pages share: the text of a failure, the title bar with
// its way back, the confirmation dialog they await, a snack bar and the
// document icons.
#include <QCoroTask>
#include <QIcon>
#include <QLabel>
#include <QPointer>
#include <QString>
#include <exception>
#include <functional>
#include <optional>

#include "application/components/line_icons.h"

class QDialog;
class QHBoxLayout;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QWidget;

namespace korvelan {

class Navigator;
class TextButton;

// The line a page shows for a failed step, in the UI language: the service
// client's texts, a refused file choice, a copy no longer on this device, or
// the generic failure text.
QString documentFailureText(const std::exception& error);

// A title bar: the way back (hidden when `back` is empty) and the title.
struct DocumentTitleBar {
    QWidget* bar = nullptr;
    TextButton* back = nullptr;
    QLabel* title = nullptr;
    QHBoxLayout* row = nullptr;
};
DocumentTitleBar documentTitleBar(const QString& objectPrefix, std::function<void()> back);

// The thin bar of a running load, under a page's title bar.
QProgressBar* documentProgressBar(const QString& objectName);
// A page's scrolling body, and the replacement of its content that keeps
// the scroll position.
QScrollArea* documentScrollArea();
void setScrollContent(QScrollArea* scroll, QWidget* content);

// An outlined button of the pages' forms, with its icon when given.
QPushButton* documentButton(const QString& text, const QString& objectName, const QIcon& icon = {});

// A question over `parent`: true for the confirming button, false for the
// other, none when it is closed otherwise or with the `dismiss` button (shown
// first when given). `text` may be empty.
QDialog* documentQuestion(QWidget* parent, const QString& objectName, const QString& title, const QString& text,
                          const QString& no, const QString& yes, const QString& dismiss = {});
QCoro::Task<std::optional<bool>> documentAnswer(QPointer<QDialog> dialog);

// A snack bar at the bottom of a page: shown for four seconds per text.
class DocumentSnackBar : public QLabel {
    Q_OBJECT
public:
    explicit DocumentSnackBar(QWidget* parent = nullptr);
    void showText(const QString& text);
};

QIcon downloadIcon(const QColor& colour);
QIcon uploadIcon(const QColor& colour);
QIcon qrCodeIcon(const QColor& colour);

}  // namespace korvelan
