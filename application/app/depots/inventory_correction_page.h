#pragma once
// InventoryCorrectionPage: traffic corrects a depot's inventory when it no
// longer matches the yard: a loaded trailer was unloaded and stays empty
// here, or is no longer in this depot; an empty trailer is withdrawn from
// the available ones, keeping its history. A reason is required, and an
// assigned pickup must be cancelled knowingly, since its driver is told.
// TrailerDetailsDialog edits an inventory trailer's title and description.
#include <QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "application/core/json_value.h"
#include "platform/async/page_scope.h"
#include "platform/ui/navigator.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;

namespace korvelan {

class GradientButton;
class KorvelanApi;

class InventoryCorrectionPage : public QWidget {
    Q_OBJECT
public:
    // `onApplied` runs just before the page closes after a correction.
    InventoryCorrectionPage(KorvelanApi& api, Navigator* navigator, Json entry, std::function<void()> onApplied,
                            QWidget* parent = nullptr);

    QCoro::Task<> apply();

    bool emptyEntry() const;
    bool busy() const { return _busy; }
    const std::optional<QString>& error() const { return _error; }
    QPlainTextEdit* reasonField() const { return _reason; }
    QCheckBox* cancelPickupBox() const { return _cancelPickup; }
    void setMode(const QString& mode);
    const QString& mode() const { return _mode; }

private:
    void refresh();
    void close();

    KorvelanApi& _api;
    QPointer<Navigator> _navigator;
    Json _entry;
    std::function<void()> _onApplied;
    QString _mode = QStringLiteral("left_depot");
    bool _busy = false;
    std::optional<QString> _error;
    QLabel* _title = nullptr;
    QRadioButton* _emptyHere = nullptr;
    QRadioButton* _leftDepot = nullptr;
    QPlainTextEdit* _reason = nullptr;
    QCheckBox* _cancelPickup = nullptr;
    QLabel* _errorLabel = nullptr;
    GradientButton* _button = nullptr;
    PageScope _scope;
};

class TrailerDetailsDialog : public QDialog {
    Q_OBJECT
public:
    explicit TrailerDetailsDialog(const Json& entry, QWidget* parent = nullptr);

    // {title, description} after "Guardar"; none otherwise.
    const std::optional<Json>& result() const { return _result; }
    QLineEdit* titleField() const { return _title; }
    QPlainTextEdit* descriptionField() const { return _description; }
    QString titleError() const;
    void save();

private:
    QLineEdit* _title = nullptr;
    QPlainTextEdit* _description = nullptr;
    QLabel* _titleError = nullptr;
    std::optional<Json> _result;
};

// The correction's request, decided from the entry and what was entered:
// none, with the one refusal text, when it may not go.
struct CorrectionRequest {
    QString path;
    Json body;
};
std::optional<CorrectionRequest> correctionRequest(const Json& entry, const QString& reason, const QString& mode,
                                                   bool cancelPickup);

}  // namespace korvelan
