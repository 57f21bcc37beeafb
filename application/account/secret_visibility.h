#pragma once
// The show/hide button of password fields. A page keeps one SecretVisibility:
// the set of its secret inputs currently shown in clear (none at the start).
// Pages hide every input again when they start sending a secret and when
// they switch modes, so no password stays readable while a request runs.
#include <QIcon>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>

class QLineEdit;
class QToolButton;

namespace korvelan {

class SecretVisibility : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Inputs are named by a key unique within the page.
    bool secretHidden(const QString& input) const { return !_revealed.contains(input); }
    // What the toggle does when pressed; nothing unless `enabled`.
    void toggle(const QString& input, bool enabled);
    void hideSecrets();
    bool anyRevealed() const { return !_revealed.isEmpty(); }
    // The page's busy state changed: the toggles follow it.
    void refresh() { emit changed(); }

    // The toggle's tooltip for an input in its present state.
    QString tooltip(const QString& input) const;

    // Binds `field` to the set: its echo mode follows the set, and an eye
    // button at its end toggles it while `enabled()` answers true.
    QToolButton* attach(QLineEdit* field, const QString& input, std::function<bool()> enabled);

signals:
    void changed();

private:
    QSet<QString> _revealed;
};

// The open and the crossed-out eye of the toggle.
QIcon secretShownIcon();
QIcon secretHiddenIcon();

}  // namespace korvelan
