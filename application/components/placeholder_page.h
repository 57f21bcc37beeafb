#pragma once
// Stand-ins for screens that this build does not have yet. Each says so
// plainly, and offers only the way back or out that the flow around it needs.
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>

class QVBoxLayout;

namespace korvelan {

class Navigator;

class PlaceholderPage : public QWidget {
    Q_OBJECT
public:
    // `title` is shown as given (already in the UI language).
    explicit PlaceholderPage(const QString& title, QWidget* parent = nullptr);

    // A line of data under the notice (a name, a company), shown as given.
    void addDetail(const QString& text);
    // A button under the notice.
    void addAction(const QString& label, std::function<void()> action, const QString& objectName = {});

    // The notice every placeholder shows.
    static QString notice();

private:
    QVBoxLayout* _column;
};

// A placeholder pushed over the page that opened it, with "Volver".
void pushPlaceholder(Navigator& navigator, const QString& title);

}  // namespace korvelan
