#pragma once
// The chat's bottom sheets: a heading over a column of entries, one of which
// the member picks, or none when the sheet is closed. The attachment choice,
// the mention list and a message's actions are such sheets.
#include <QCoroTask>
#include <QDialog>
#include <QIcon>
#include <QPointer>
#include <QString>
#include <optional>
#include <vector>

class QVBoxLayout;
class QPushButton;

namespace korvelan {

class Navigator;

class ChatSheet : public QDialog {
    Q_OBJECT
public:
    ChatSheet(const QString& objectName, const QString& heading, QWidget* parent = nullptr);

    // An entry: `leading` (an avatar) or `icon` before the title, and an
    // optional second line.
    QPushButton* addEntry(const QString& name, const QString& title, const QString& subtitle = {},
                          const QIcon& icon = {}, QWidget* leading = nullptr);
    // The entries scroll within this share of the window's height.
    void setHeightShare(qreal share) { _heightShare = share; }
    std::optional<int> chosen() const { return _chosen; }
    QPushButton* entry(int index) const;
    int entryCount() const { return static_cast<int>(_entries.size()); }

    // Opens over the bottom of `page` (a route of `navigator` while open)
    // and gives the entry chosen, none when closed without a choice.
    QCoro::Task<std::optional<int>> choose(QWidget* page, Navigator* navigator);

private:
    QVBoxLayout* _column;
    std::vector<QPushButton*> _entries;
    std::optional<int> _chosen;
    qreal _heightShare = 0;
};

}  // namespace korvelan
