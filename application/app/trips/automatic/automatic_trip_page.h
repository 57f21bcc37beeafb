#pragma once
// AutomaticTripPage: the page on which a load order becomes a trip. It draws
// AutomaticTripController: the upload button, the reading progress, and the
// proposal read from the document with what is still missing in orange.
#include <QByteArray>
#include <QComboBox>
#include <QCoroTask>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "application/app/trips/automatic/automatic_trip.h"
#include "application/components/gradient_button.h"

class QProgressBar;
class QVBoxLayout;

namespace korvelan {

class Navigator;
class TextButton;

class AutomaticTripPage : public QWidget {
    Q_OBJECT
public:
    AutomaticTripPage(KorvelanApi& api, std::optional<QString> assignedMemberId,
                      AutomaticTripController::PlannerOpener openPlanner, QWidget* parent = nullptr);
    ~AutomaticTripPage() override;

    AutomaticTripController& controller() { return *_controller; }
    GradientButton* uploadButton() const { return _upload; }
    // Present while a proposal is shown.
    QComboBox* pageChoice() const { return _pageChoice; }
    QLabel* imagePreview() const { return _imagePreview; }
    GradientButton* reviewButton() const { return _review; }
    // Leaves the page, as Escape does.
    TextButton* backButton() const { return _back; }
    QLabel* errorLabel() const { return _error; }
    QWidget* proposal() const { return _proposal; }
    // Opens the zoomable view of the picked photo.
    void openImage();

signals:
    // The saved trip, or nothing when the user left the page.
    void closed(const std::optional<korvelan::Json>& trip);

private:
    void refresh();
    QWidget* buildProposal(const Json& candidate);
    const QImage& previewImage();

    AutomaticTripController* _controller;
    TextButton* _back;
    QLabel* _title;
    QLabel* _introTitle;
    QLabel* _introText;
    GradientButton* _upload;
    QWidget* _progress;
    QProgressBar* _progressBar;
    QLabel* _progressText;
    QLabel* _error;
    QVBoxLayout* _proposalLayout;
    QPointer<QWidget> _proposal;
    QPointer<QComboBox> _pageChoice;
    QPointer<QLabel> _imagePreview;
    QPointer<GradientButton> _review;
    // The photo decoded once per picked file.
    QByteArray _decodedBytes;
    QImage _decoded;
};

// Pushes the page for a trip of `assignedMemberId` and resumes with the saved
// trip, or nothing when the user left. `notice` shows a short message after
// the page closed (the attachment failed).
QCoro::Task<std::optional<Json>> openAutomaticTrip(Navigator& navigator, KorvelanApi& api,
                                                   std::optional<QString> assignedMemberId,
                                                   std::function<void(const QString&)> notice);

}  // namespace korvelan
