/*
 * Lets the user pick one vehicle from a list filled once from a copy of the catalogue. List rows
 * and catalogue entries share their index, so an activated row leads straight back to its record,
 * which is stored before the dialog accepts. Until a row is activated there is no choice.
 */
#include "application/app/fleet/fleet_directory.h"

#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

#include "application/app/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/records/fleet_vehicle.h"

namespace korvelan::fleet {

FleetDirectoryDialog::FleetDirectoryDialog(const Json& catalog, QWidget* parent)
    : QDialog(parent), _catalog(catalog.is_array() ? catalog : Json::array()) {
    setObjectName(QStringLiteral("fleet-vehicle-directory"));
    setWindowTitle(korvelan::tr("Camión"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    auto* title = new QLabel(korvelan::tr("Camión"), this);
    title->setFont(theme::font(18, QFont::Bold));
    column->addWidget(title);
    _list = new QListWidget(this);
    for (const Json& entry : _catalog) {
        if (!entry.is_object()) {
            // An entry that is no object still takes a hidden row. With such an entry at index 1,
            // the third entry keeps row 2 and still matches its catalogue index.
            _list->addItem(QString());
            _list->item(_list->count() - 1)->setHidden(true);
            continue;
        }
        const QString plate = QString::fromStdString(records::fleet::plate(entry));
        const QString driver =
            QString::fromStdString(records::fleet::driverName(entry, korvelan::tr("Sin conductor").toStdString()));
        const QString state =
            records::fleet::running(entry) ? korvelan::tr("En jornada") : korvelan::tr("Jornada finalizada");
        _list->addItem(plate + QStringLiteral(" · ") + driver + QStringLiteral(" · ") + state);
    }
    column->addWidget(_list, 1);
    connect(_list, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        const int row = _list->row(item);
        if (row < 0 || row >= int(_catalog.size())) return;
        _chosen = _catalog[std::size_t(row)];
        accept();
    });
    // A single click chooses as well, not just the platform's own way of activating a row.
    connect(_list, &QListWidget::itemClicked, _list, &QListWidget::itemActivated);
    resize(420, 480);
}

}  // namespace korvelan::fleet
