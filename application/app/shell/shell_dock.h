#pragma once
// ShellDock: the bottom bar of drivers and contractors with "Viajes", "Chat"
// and "Perfil"; the entry of the section on screen is drawn in the accent
// colour.
#include <QString>
#include <QWidget>
#include <array>
#include <functional>

class QToolButton;

namespace korvelan {

class ActivityBadge;

class ShellDock : public QWidget {
    Q_OBJECT
public:
    struct Entry {
        const char* label;  // source text
        const char* section;
    };
    static const std::array<Entry, 3>& entries();

    // `go` gets the section of the tapped entry.
    explicit ShellDock(std::function<void(const QString&)> go, QWidget* parent = nullptr);

    void setState(const QString& section, int unreadChat);
    QToolButton* entry(int index) const { return _buttons[index]; }
    ActivityBadge* badge(int index) const { return _badges[index]; }
    // Whether entry `index` is drawn as the current one.
    bool current(int index) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void restyle();

    std::function<void(const QString&)> _go;
    QString _section;
    std::array<QToolButton*, 3> _buttons{};
    std::array<ActivityBadge*, 3> _badges{};
};

}  // namespace korvelan
