#pragma once
// StorageLocationPicker: the field with which a user chooses where a trailer
// is stored or goes, a saved parking or a client's docks. It keeps no state:
// the form holds the choices and the chosen id and rebuilds it. A tap opens
// a chooser with an accent-insensitive search that lists the places the
// company uses first.
#include <QCoroTask>
#include <QDialog>
#include <QFrame>
#include <QPointer>
#include <functional>
#include <optional>

#include "application/core/json_value.h"

class QLabel;
class QLineEdit;
class QListWidget;

namespace korvelan {

class ProgressRing;

// One place offered (a JSON object): `choice_id`, `title`, `address`,
// `requires_dock`, `familiar`, `pin_id`; other keys go back with the choice.
using StorageChoice = Json;

// The company places of kind "parking", in order, as choices.
std::vector<StorageChoice> storageParkingChoices(const Json& pins);
// The chooser's list for `query`: matching choices, familiar ones first,
// each group by the key of its shown title.
std::vector<StorageChoice> storageChoices(const std::vector<StorageChoice>& choices, const QString& query);
// Lower-cased, the accented letters of the eight languages folded, blanks
// and punctuation removed.
QString storageSearchKey(const QString& text);
QString storageChoiceTitle(const StorageChoice& choice);

class StorageLocationPicker : public QFrame {
    Q_OBJECT
public:
    StorageLocationPicker(std::vector<StorageChoice> choices, std::optional<QString> selectedId, bool enabled,
                          bool loading, std::function<void(const StorageChoice&)> onSelected,
                          QWidget* parent = nullptr);

    // The caller rebuilds the field with what it holds now.
    void setChoices(std::vector<StorageChoice> choices);
    void setSelectedId(std::optional<QString> selectedId);
    void setState(bool enabled, bool loading);

    QString shownText() const;
    bool isLoading() const { return _loading; }
    // The chooser while it is open.
    QDialog* chooser() const { return _chooser; }
    // Opens the chooser and hands the picked choice on; a cancelled chooser
    // calls nothing. Does nothing while disabled or loading.
    QCoro::Task<> choose();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refresh();

    std::vector<StorageChoice> _choices;
    std::optional<QString> _selectedId;
    bool _enabled;
    bool _loading;
    std::function<void(const StorageChoice&)> _onSelected;
    QLabel* _caption = nullptr;
    QLabel* _value = nullptr;
    QLabel* _searchIcon = nullptr;
    ProgressRing* _ring = nullptr;
    QPointer<QDialog> _chooser;
};

}  // namespace korvelan
