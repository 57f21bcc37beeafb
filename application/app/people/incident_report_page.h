#pragma once
// IncidentReportPage: a driver tells traffic what went wrong on one of his
// trips. The page sends exactly the trip, the kind and the trimmed
// description, once per press, and closes after the service accepted it.
#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "application/core/json_value.h"
#include "platform/async/page_scope.h"

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace korvelan {

class KorvelanApi;
class Navigator;

class IncidentReportPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxDetails = 3000;
    static constexpr int kMinDetails = 3;

    // `onSent` runs once the service accepted the report, just before the
    // page closes; going back calls nothing.
    IncidentReportPage(KorvelanApi& api, Navigator* navigator, Json trip, std::function<void()> onSent,
                       QWidget* parent = nullptr);

    QCoro::Task<> submit();

    QString kind() const { return _kind; }
    void setKind(const QString& kind);
    bool sending() const { return _sending; }
    const std::optional<QString>& errorText() const { return _error; }

    QComboBox* kindChoice() const { return _kindChoice; }
    QPlainTextEdit* detailsField() const { return _details; }
    QPushButton* sendButton() const { return _send; }
    QLabel* priorityNote() const { return _priorityNote; }
    QLabel* errorLabel() const { return _errorLabel; }

private:
    void retranslate();
    void render();

    KorvelanApi& _api;
    QPointer<Navigator> _navigator;
    Json _trip;
    std::function<void()> _onSent;
    QString _kind = QStringLiteral("unloading");
    bool _sending = false;
    std::optional<QString> _error;
    // The error shown is the description's length: it goes once the
    // description is long enough.
    bool _tooShort = false;

    QLabel* _title = nullptr;
    QLabel* _tripLine = nullptr;
    QLabel* _placesLine = nullptr;
    QLabel* _heading = nullptr;
    QLabel* _kindCaption = nullptr;
    QComboBox* _kindChoice = nullptr;
    QLabel* _detailsCaption = nullptr;
    QPlainTextEdit* _details = nullptr;
    QLabel* _counter = nullptr;
    QLabel* _priorityNote = nullptr;
    QLabel* _errorLabel = nullptr;
    QPushButton* _send = nullptr;
    PageScope _scope;  // last: it ends first
};

}  // namespace korvelan
