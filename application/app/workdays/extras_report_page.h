#pragma once
// ExtrasReportPage: the extra-work offers accepted in a period, with their
// count, the agreed amount and how many were completed, for one person or
// for everybody with a filter by person. Loads may overlap (a new period or
// person while one runs): only the newest load's result, error and end of
// progress apply. Nothing is polled.
#include <QCoroTask>
#include <QDate>
#include <QPointer>
#include <QWidget>
#include <optional>
#include <utility>
#include <vector>

#include "application/app/workdays/assigned_trips.h"
#include "application/core/json_value.h"
#include "platform/async/page_scope.h"
#include "platform/time/clock.h"
#include "platform/ui/bounded_pickers.h"

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace korvelan {

class KorvelanApi;
class Navigator;

// Asks for a period within [first, last]; none when cancelled.
using RangePicker = std::function<QCoro::Task<std::optional<DateRange>>(DateRange initial, QDate first, QDate last)>;

// The month of `today`, first to last day.
DateRange monthOf(QDate today);
// "/extras/report?from_date=…&to_date=…", with "&member_id=…" for one person.
QString extrasReportPath(const DateRange& range, const std::optional<QString>& memberId);
// Cents in euros, two decimals and a point, then " €"; the dash when
// missing or unreadable.
QString extrasMoney(const Json& record, std::string_view key);
// "Completado", "Cancelado / retirado" or "Aceptado", translated.
QString acceptedExtraState(const Json& item);
// The heading of an accepted extra: its title, else its reference, else "Extra".
QString acceptedExtraHeading(const Json& item);

struct ExtrasReportEnvironment {
    RangePicker pickRange;   // the two calendars when none
    Clock* clock = nullptr;  // the system clock when none: the current month
};

class ExtrasReportPage : public QWidget {
    Q_OBJECT
public:
    ExtrasReportPage(KorvelanApi& api, std::optional<QString> memberId, bool showPeopleFilter, TripOpener openTrip,
                     Navigator* navigator, ExtrasReportEnvironment environment = {}, QWidget* parent = nullptr);
    ~ExtrasReportPage() override;

    QCoro::Task<> load();
    QCoro::Task<> choose();
    // "Todos los conductores" is none.
    void selectMember(std::optional<QString> memberId);
    // "Ver detalles" of an item.
    QCoro::Task<> openItemTrip(Json item);

    const DateRange& range() const { return _range; }
    const std::optional<QString>& selectedMemberId() const { return _selectedMemberId; }
    const Json& report() const { return _report; }
    const std::vector<Json>& people() const { return _people; }
    bool loading() const { return _loading; }
    const std::optional<QString>& errorText() const { return _error; }
    QComboBox* peopleFilter() const { return _filter; }
    QWidget* itemList() const { return _items; }
    QLabel* monthTotal() const { return _monthTotal; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void render();
    void renderFilter();
    QWidget* itemCard(const Json& item);
    QCoro::Task<> loadPeople();

    KorvelanApi& _api;
    std::optional<QString> _memberId;
    bool _showPeopleFilter;
    TripOpener _openTrip;
    QPointer<Navigator> _navigator;
    RangePicker _pickRange;

    DateRange _range;
    std::optional<QString> _selectedMemberId;
    Json _report = Json::object();
    std::vector<Json> _people;
    bool _loading = true;
    std::optional<QString> _error;
    int _generation = 0;

    QLabel* _heading = nullptr;
    QPushButton* _pick = nullptr;
    QWidget* _filterBox = nullptr;
    QLabel* _filterCaption = nullptr;
    QComboBox* _filter = nullptr;
    QLabel* _totalExtras = nullptr;
    QLabel* _totalAmount = nullptr;
    QLabel* _completed = nullptr;
    QProgressBar* _progress = nullptr;
    QLabel* _errorLabel = nullptr;
    QLabel* _empty = nullptr;
    QWidget* _items = nullptr;
    QVBoxLayout* _itemRows = nullptr;
    QLabel* _monthCaption = nullptr;
    QLabel* _monthTotal = nullptr;
    PageScope _scope;  // last: it ends first
};

}  // namespace korvelan
