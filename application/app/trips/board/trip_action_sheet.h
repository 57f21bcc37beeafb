#pragma once
// The trip action sheet: a trip's summary and the entries the signed-in role
// may use on it, for a trip without stops. The sheet only tells which entry
// was chosen and closes; the trip actions run it afterwards, so the action
// outlives the sheet. Only the first entry chosen counts.
#include <QDialog>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "application/core/json_value.h"

class QVBoxLayout;

namespace korvelan {

enum class TripSheetEntry {
    ReportIncident,
    EditTrip,
    CartaDePorte,
    Invoice,
    FinishUnload,
    CloseTrip,
    KeepOpen,
    CancelTrip,
    DeliveryNotes,
};

// The action entries a role sees for a status, in the sheet's order. The
// completion button and the cargo controls are not among them: they decide
// for themselves.
std::vector<TripSheetEntry> tripSheetEntries(const QString& role, bool traffic, const QString& status);
// The object name of an entry's button ("sheet-finish-unload", ...).
QString tripSheetEntryName(TripSheetEntry entry);

class TripActionSheet : public QDialog {
    Q_OBJECT
public:
    // Widgets the sheet hosts between its summary and its entries: the cargo
    // controls and the completion button. Each gets the sheet to close.
    using Part = std::function<QWidget*(TripActionSheet* sheet)>;

    // `trip` as opened; a missing status is taken as "scheduled".
    TripActionSheet(Json trip, QString role, bool traffic, std::vector<Part> parts, QWidget* parent = nullptr);

    const Json& trip() const { return _trip; }
    QString status() const { return _status; }
    // The entry chosen, once one was.
    std::optional<TripSheetEntry> chosen() const { return _chosen; }
    // The entries on the sheet, in order.
    const std::vector<TripSheetEntry>& entries() const { return _entries; }
    QWidget* entryButton(TripSheetEntry entry) const;

    QSize sizeHint() const override;

    // What a click on an entry does: the first choice closes the sheet,
    // later ones do nothing.
    void choose(TripSheetEntry entry);

private:
    // The drag handle, the margins around the content and room for the
    // scroll area's own rounding.
    static constexpr int kHandleAndMargins = 14 + 6 + 12 + 24;

    QWidget* _body = nullptr;
    Json _trip;
    QString _role;
    bool _traffic;
    QString _status;
    std::vector<TripSheetEntry> _entries;
    std::optional<TripSheetEntry> _chosen;
};

}  // namespace korvelan
