#pragma once
// TrailerHandoverActions: the driver's two buttons to hand a trailer on.
// "Soltar remolque" leaves the coupled trailer where GPS places the driver
// (a parking, a customer's dock or the roadside); "Llevar remolque" opens the
// pickup page. The driver's situation is read only when a drop starts; the
// only thing kept is the body of a roadside drop that got no final answer,
// so that the next press sends it again unchanged instead of leaving the
// trailer twice.
#include <QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "application/core/json_value.h"
#include "platform/async/page_scope.h"

class QByteArray;
class QLabel;
class QLineEdit;
class QScrollArea;

namespace korvelan {

class GradientButton;
class KorvelanApi;
class Navigator;

namespace handover {

// Readers of the driver's trailer situation (GET /me/trailers).
// A missing `shift_active` counts as a running working day.
bool shiftActive(const Json& record);
// No parking, or a parking outside every known one.
bool roadsideDrop(const Json& record);
QString currentPlate(const Json& record);

// The pickup list's filter: the item's kind, and its plate, lower-cased,
// holding the query as typed (not trimmed).
bool pickupShows(const Json& item, const QString& kind, const QString& query);
// The body of a take; `loadedForRoute` is the driver's answer for an item
// that can start an automatic trip.
Json takeBody(const Json& item, std::optional<bool> loadedForRoute);
// What the drop dialog answers for the typed dock: {"dock": trimmed text}
// when a dock is required, {"dock": null} when not; none when a required
// dock is blank.
std::optional<Json> dockAnswer(bool requiresDock, const QString& typed);
// The full body of a drop at a parking or at the roadside.
Json dropBody(const Json& record, Json answer);
// "±" and the accuracy in whole metres, halves away from zero, and " m";
// empty when the position carries no number.
QString accuracyText(const Json& roadsideDrop);
// Two lowercase hexadecimal digits a byte.
QString hexId(const QByteArray& bytes);
// A new id for a roadside drop: 16 bytes of the secure random source.
QString newRequestId();
// "Desde" time of an item: the short date of the UI language and the hour in
// 24-hour form, local time; "—" when the value is no date and time.
QString storedTime(const Json* value);

}  // namespace handover

// The dialog of a drop at a parking: the plate and the parking, and the
// dock where a customer's site asks for one.
class DropTrailerDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kDockLimit = 80;

    DropTrailerDialog(const QString& trailerPlate, const Json& parking, QWidget* parent = nullptr);

    // What the dialog answered once it was accepted.
    const std::optional<Json>& answer() const { return _answer; }
    QLineEdit* dockField() const { return _dock; }
    QLabel* dockError() const { return _dockError; }
    bool dockMissing() const { return _dockMissing; }
    void confirm();

private:
    bool _requiresDock = false;
    bool _dockMissing = false;
    std::optional<Json> _answer;
    QLineEdit* _dock = nullptr;
    QLabel* _dockError = nullptr;
    QScrollArea* _scroll = nullptr;
};

class TrailerHandoverActions : public QWidget {
    Q_OBJECT
public:
    using ChangeCallback = std::function<QCoro::Task<>()>;
    // Opens the pickup page and answers whether it closed with a take; the
    // pickup page pushed on `navigator` when none is given.
    using PickupOpener = std::function<QCoro::Task<bool>()>;

    TrailerHandoverActions(KorvelanApi& api, ChangeCallback onChanged, QPointer<Navigator> navigator,
                           QWidget* parent = nullptr);

    QCoro::Task<> take();
    QCoro::Task<> drop();

    void setPickupOpener(PickupOpener opener) { _openPickup = std::move(opener); }

    bool busy() const { return _busy; }
    const std::optional<QString>& error() const { return _error; }
    const std::optional<Json>& pendingRoadsideDrop() const { return _pendingRoadside; }
    GradientButton* dropButton() const { return _dropButton; }
    GradientButton* takeButton() const { return _takeButton; }
    QLabel* errorLine() const { return _errorLine; }

private:
    QCoro::Task<bool> openPickup();
    QCoro::Task<std::optional<Json>> askDrop(Json record);
    void refresh();

    KorvelanApi& _api;
    ChangeCallback _onChanged;
    QPointer<Navigator> _navigator;
    PickupOpener _openPickup;
    bool _busy = false;
    std::optional<QString> _error;
    std::optional<Json> _pendingRoadside;
    GradientButton* _dropButton = nullptr;
    GradientButton* _takeButton = nullptr;
    QLabel* _errorLine = nullptr;
    PageScope _scope;
};

// A question of the hand-over pages: `content` under `title`, and one
// button per answer (the last one filled). Answers the index of the pressed
// answer, or none when the dialog was closed otherwise. The dialog is a
// route of `navigator` while it is open.
QCoro::Task<std::optional<int>> askHandover(QWidget* parent, QPointer<Navigator> navigator, QString title,
                                            QWidget* content, QStringList answers, QString objectName);

}  // namespace korvelan
