#pragma once
// Pieces the password recovery, account security, recovery e-mail and
// account deletion pages share: their title bar, their icons, their text
// lines and the failure text of a request.
#include <QIcon>
#include <QString>
#include <exception>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace korvelan {

class Navigator;

namespace account_parts {

// The bar above a pushed page: a back button (`backName`) that closes the
// page and the page's title. The back button is left out without a navigator.
struct TitleBar {
    QWidget* bar = nullptr;
    QPushButton* back = nullptr;
    QLabel* title = nullptr;
};
TitleBar makeTitleBar(QWidget* page, Navigator* navigator, const QString& backName);

// Closes `page` when it is the top route of `navigator`.
void closePage(Navigator* navigator, QWidget* page);

// A wrapped, selectable line of plain text.
QLabel* textLine(QWidget* parent, const QString& objectName = {}, int pixelSize = 15);
// The red failure line.
QLabel* errorLine(QWidget* parent, const QString& objectName);
// Sets `label`'s text and shows it only when there is one.
void showLine(QLabel* label, const QString& text);

// A labelled input in a small column: the label above, the input, and the
// note below.
QWidget* labelledInput(QWidget* parent, QLabel* label, QLineEdit* input, QWidget* note = nullptr);

// The failure text a page shows for a failed request, in the UI language.
QString failureText(const std::exception_ptr& failure);

// The style rules the pages share: the title's ink, the red error line, the
// back button.
QString pageStyleSheet(const QString& pageName);

}  // namespace account_parts

}  // namespace korvelan
