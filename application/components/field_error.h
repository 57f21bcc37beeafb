#pragma once
// The error of one form input, shown at the input: a red outline round it
// and the message in the note under it. A form marks every failing input at
// once, then brings the first one into view with the keyboard on it, so
// nothing the user must mend sits unseen below the fold.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QScrollArea;
class QWidget;

namespace korvelan {

class FieldNote;

class FieldError : public QObject {
    Q_OBJECT
public:
    // `radius` follows the input's corners.
    FieldError(QWidget* input, FieldNote* note, int radius = 12);
    ~FieldError() override;

    // An empty text clears the error.
    void setText(const QString& text);
    QString text() const { return _text; }
    bool shown() const { return !_text.isEmpty(); }
    QWidget* input() const { return _input; }
    QWidget* outline() const;

    // Scrolls `scroll` so that the highest of the shown errors sits at 0.3 of
    // the visible height (250 ms, easing out), then gives its input the
    // keyboard. Returns that error, or null when none is shown.
    static FieldError* revealFirst(QScrollArea* scroll, const QList<FieldError*>& errors);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();

    QPointer<QWidget> _input;
    QPointer<FieldNote> _note;
    QPointer<QWidget> _outline;
    int _radius;
    QString _text;
};

// Scrolls `scroll` as `QScrollArea::ensureWidgetVisible` would, but slides
// there in `durationMs` (easing out) so the eye follows to the flagged place.
void slideIntoView(QScrollArea* scroll, QWidget* target, int yMargin, int durationMs = 200);

}  // namespace korvelan
