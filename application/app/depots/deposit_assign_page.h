#pragma once
// DepositAssignPage, "Asignar a conductor": a traffic user chooses who
// collects a loaded trailer stored in a depot and carries on with its
// pending unloadings. Drivers and self-employed carriers are listed with
// their availability; an available one is assigned after a confirmation.
#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "application/core/json_value.h"
#include "platform/async/page_scope.h"
#include "platform/ui/navigator.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QToolButton;
class QVBoxLayout;

namespace korvelan {

class KorvelanApi;
class MemberPhotoSource;

// Whether the person may receive the trailer now.
bool assignmentEligible(const Json& person);
// "Puede recibir viaje", "Ausente hoy" or "No disponible".
QString assignmentAvailability(const Json& person);

class DepositAssignPage : public QWidget {
    Q_OBJECT
public:
    // `onAssigned` runs just before the page closes after an assignment;
    // `photos` (may be none) shows the people's photos.
    DepositAssignPage(KorvelanApi& api, MemberPhotoSource* photos, Navigator* navigator, Json deposit,
                      std::function<void()> onAssigned = {}, QWidget* parent = nullptr);

    QCoro::Task<> load();
    QCoro::Task<> choose(Json person);

    const Json& deposit() const { return _deposit; }
    const std::vector<Json>& people() const { return _people; }
    bool loading() const { return _loading; }
    bool busy() const { return _busy; }
    const std::optional<QString>& error() const { return _error; }
    void setQuery(const QString& query);

private:
    void render();
    void close();

    KorvelanApi& _api;
    MemberPhotoSource* _photos = nullptr;
    QPointer<Navigator> _navigator;
    Json _deposit;
    std::function<void()> _onAssigned;
    std::vector<Json> _people;
    QString _query;
    bool _loading = true;
    bool _busy = false;
    std::optional<QString> _error;
    QLabel* _title = nullptr;
    QToolButton* _refresh = nullptr;
    QLabel* _plate = nullptr;
    QLabel* _parking = nullptr;
    QLabel* _trip = nullptr;
    QLabel* _hint = nullptr;
    QLineEdit* _search = nullptr;
    QProgressBar* _progress = nullptr;
    QLabel* _errorLabel = nullptr;
    QLabel* _empty = nullptr;
    QVBoxLayout* _list = nullptr;
    PageScope _scope;
};

}  // namespace korvelan
