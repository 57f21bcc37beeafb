#pragma once
// The member's own menu "Más opciones": a button with vertical dots whose
// pop-up lists the member's own pages and the sign-out. The chosen entry's
// value goes to the owner; a dismissed menu does nothing.
#include <QString>
#include <QToolButton>
#include <functional>
#include <vector>

class QMenu;

namespace korvelan {

struct OwnMenuEntry {
    QString text;   // source text, shown through tr
    QString value;  // empty: a divider
};

// The entries in order; "Resumen personal" only for non-traffic roles.
std::vector<OwnMenuEntry> ownMenuEntries(bool traffic);

class OwnMenuButton : public QToolButton {
    Q_OBJECT
public:
    static constexpr int kEntryHeight = 48;

    OwnMenuButton(bool traffic, std::function<void(const QString&)> chosen, QColor iconColour,
                  QWidget* parent = nullptr);

    QMenu* entries() const { return _menu; }
    // The value of each entry of the pop-up, dividers left out.
    QStringList values() const;
    // Runs the entry of `value` as a choice in the pop-up would.
    void choose(const QString& value);

private:
    void rebuild();

    bool _traffic;
    std::function<void(const QString&)> _chosen;
    QMenu* _menu;
};

}  // namespace korvelan
