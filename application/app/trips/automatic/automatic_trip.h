#pragma once
// Creating a trip from a customer's load order: the user picks the PDF or a
// photo of the order, the service reads it and proposes one or more trips,
// the user chooses one and completes it in the planner, and the picked file
// is attached to the saved trip. AutomaticTripController holds the page's
// state and runs the steps; tests drive it without a display.
#include <QByteArray>
#include <QCoroTask>
#include <QImage>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "application/app/trips/planner/trip_planner_controller.h"
#include "application/core/json_value.h"
#include "platform/async/page_scope.h"

namespace korvelan {

class KorvelanApi;

// The proposals of a preview reply: the objects under "candidates" when the
// reply has that list, else the reply itself.
std::vector<Json> automaticCandidates(const Json& reply);
// The content type sent for a picked file, from its extension.
QString automaticMimeType(const QString& fileName);
// "Página 2", or "Páginas 3, 4" for a proposal read from several pages.
QString automaticPageLabel(const Json& candidate);
// A stop's appointment as read from the document, or what is still missing.
QString automaticAppointment(const Json& stop);

// A picked photo decoded for its preview, refusing images whose stated size
// is beyond what a photo of one page needs. Null when it cannot be shown.
QImage decodeOrderImage(const QByteArray& bytes);

class AutomaticTripController : public QObject {
    Q_OBJECT
public:
    // The largest order the service reads.
    static constexpr qint64 kMaxBytes = 10'485'760;
    // Opens the planner and resumes with the saved trip, or nothing.
    using PlannerOpener = std::function<QCoro::Task<std::optional<Json>>(TripPlannerArgs)>;

    AutomaticTripController(KorvelanApi& api, std::optional<QString> assignedMemberId, PlannerOpener openPlanner,
                            QObject* parent = nullptr);
    ~AutomaticTripController() override;

    bool busy = false;
    std::optional<QString> errorText;
    std::optional<QString> fileName;
    std::optional<QString> mimeType;
    std::optional<QByteArray> fileBytes;
    std::vector<Json> candidates;
    int selectedIndex = 0;

    // The proposal shown and converted; nullptr when there is none.
    const Json* selected() const;
    void select(int index);

    // Picks a file through the file dialog and has the service read it.
    QCoro::Task<> choose();
    // Completes the selected proposal in the planner; once it is saved,
    // attaches the file and finishes with the saved trip.
    QCoro::Task<> review();

signals:
    void changed();
    // A short notice for the user (the attachment failed).
    void notice(const QString& text);
    void finished(const korvelan::Json& trip);

private:
    QString failureText(const std::exception& error) const;

    KorvelanApi& _api;
    std::optional<QString> _assignedMemberId;
    PlannerOpener _openPlanner;
    PageScope _scope;  // last: it ends first
};

}  // namespace korvelan
