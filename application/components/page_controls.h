#pragma once
// The visible controls a pushed page offers beside its keys: the way back
// ("Volver", beside Escape) and, where the page can be pulled to refresh,
// the reload ("Actualizar", beside F5). Texts follow the UI language.
#include <QList>
#include <QPointer>
#include <functional>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QString;
class QToolButton;
class QWidget;

namespace korvelan {

class Navigator;
class TextButton;

TextButton* pageBackButton(const QString& objectName, std::function<void()> back);
QToolButton* pageReloadButton(const QString& objectName, std::function<void()> reload);

// The title bar of a pushed page: the way back (it closes the page while the
// page is the top route), the title in bold, then whatever the page adds at
// the end of `row`. `name` prefixes "-back" and "-title" for object names.
struct PageTitleBar {
    QWidget* bar = nullptr;
    QHBoxLayout* row = nullptr;
    TextButton* back = nullptr;
    QLabel* title = nullptr;
};
PageTitleBar pageTitleBar(QWidget* page, QPointer<Navigator> navigator, const QString& name);

// Puts a rebuilt `content` into `scroll` where the reader was: the same
// scroll position, and the focus back on the control of the same name when
// it was inside.
void replaceScrollContent(QScrollArea* scroll, QWidget* content);

// A list page's search field: the magnifier in front, a clear button, a
// finger's height.
QLineEdit* pageSearchField(const QString& objectName, QWidget* parent = nullptr);

// A list page's thin busy line under its bar, and its error line in the
// error colour, hidden until there is something to say.
QProgressBar* pageBusyLine(const QString& objectName, QWidget* parent);
QLabel* pageErrorLine(const QString& objectName, QWidget* parent);

// `segments` side by side as one control, one of them chosen at a time (the
// first to begin with).
QWidget* segmentedButtons(const QList<QPushButton*>& segments);

}  // namespace korvelan
