#pragma once
// The text input of an address: one line that grows to a second one as a
// long address wraps, at most a given number of characters, with a search
// icon before the text. Like a line edit, it tells the user's edits apart
// from the program's (textEdited), and Return does not break the address.
#include <QPlainTextEdit>

class QLabel;

namespace korvelan {

class AddressInput : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int kMaxLines = 2;

    AddressInput(const QString& text, int maxLength, QWidget* parent = nullptr);

    QString text() const { return toPlainText(); }
    // A change made by the program: no textEdited; the cursor goes to the end.
    void setText(const QString& text);
    int cursorPosition() const;
    void setCursorPosition(int position);
    // The lines the text takes at the current width: 1 or 2.
    int shownLines() const { return _lines; }

signals:
    // Every edit of the user, with the whole text.
    void textEdited(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void textChangedHere();
    void fit();
    template <typename Edit>
    void byUser(Edit edit);

    int _maxLength;
    int _lines = 1;
    bool _byUser = false;
    QLabel* _icon;
};

}  // namespace korvelan
