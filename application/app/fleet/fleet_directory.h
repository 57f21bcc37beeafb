#pragma once
// A stand-in for the vehicle directory until it lands: the company's trucks
// of the catalogue, one row each, and the one the dispatcher chose.
#include <QDialog>
#include <optional>

#include "application/core/json_value.h"

class QListWidget;

namespace korvelan::fleet {

class FleetDirectoryDialog : public QDialog {
    Q_OBJECT
public:
    FleetDirectoryDialog(const Json& catalog, QWidget* parent = nullptr);
    const std::optional<Json>& chosen() const { return _chosen; }
    QListWidget* list() const { return _list; }

private:
    Json _catalog;
    std::optional<Json> _chosen;
    QListWidget* _list;
};

}  // namespace korvelan::fleet
