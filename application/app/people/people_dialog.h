#pragma once
// The frame of the people pages' dialogs: a title, a scrolling column of at
// most a given width, a red error line, and the actions at the foot. While
// busy the actions and inputs are disabled and neither Escape nor the
// window's close ends the dialog, so a running request keeps its dialog.
#include <QDialog>
#include <QLineEdit>
#include <QString>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;
class QHBoxLayout;

namespace korvelan {

class FieldNote;

// How the people pages' drop-down choices look (added to a page's or a
// dialog's style sheet).
QString peopleChoiceStyle();

// A labelled text input with its error note below.
class PeopleField : public QWidget {
    Q_OBJECT
public:
    PeopleField(const QString& label, const QString& objectName, QWidget* parent = nullptr);
    QLineEdit* input() const { return _input; }
    QString text() const { return _input->text(); }
    void setError(const std::optional<QString>& error);
    std::optional<QString> error() const;

private:
    QLineEdit* _input;
    FieldNote* _note;
};

class PeopleDialog : public QDialog {
    Q_OBJECT
public:
    PeopleDialog(const QString& title, const QString& objectName, int maxWidth, QWidget* parent = nullptr);

    QVBoxLayout* content() const { return _content; }
    QPushButton* addAction(const QString& label, const QString& objectName, bool main);
    // Replaces the actions (a dialog that moves on to a second state).
    void clearActions();
    void setTitle(const QString& title);

    bool busy() const { return _busy; }
    void setBusy(bool busy);
    // The red line at the foot of the content; none hides it.
    void setError(const std::optional<QString>& error);
    std::optional<QString> error() const;

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QLabel* _title;
    QVBoxLayout* _content;
    QLabel* _error;
    QHBoxLayout* _actions;
    bool _busy = false;
};

}  // namespace korvelan
