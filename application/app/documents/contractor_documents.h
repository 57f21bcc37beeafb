#pragma once
// ContractorDocumentsPage: a self-employed carrier's onboarding documents.
// Own mode ("Mi documentación") lists the contractor's documents by kind and
// uploads each with its expiry date; review mode ("Revisar documentación")
// lets traffic download, tick, approve or reject each one and activate the
// contractor; onboarding mode is own mode shown by the root instead of the
// shell, with "Salir" as the only way out, until the service reports the
// account active with its documents approved. A silent reload runs every
// 10 s while the page is on top, in the foreground and not busy.
#include <QCoroTask>
#include <QDate>
#include <QDateTime>
#include <QDialog>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "application/core/json_value.h"
#include "platform/async/page_scope.h"
#include "platform/time/clock.h"

class QLabel;
class QProgressBar;
class QScrollArea;

namespace korvelan {

class ForegroundPoller;
class KorvelanApi;
class Lifecycle;
class Navigator;
class TextButton;

namespace contractor_documents {

// The kinds in the order shown; the first four are required.
struct DocumentKind {
    const char* kind;
    const char* label;
    bool required;
};
extern const DocumentKind kKinds[5];

// The end of validity: a date-time as written, or a bare date as the end of
// that local day; none when it does not parse.
std::optional<QDateTime> validUntil(const Json& document);
bool expired(const Json& document, const QDateTime& now);
// Every required kind has an approved, unexpired document.
bool ready(const std::vector<Json>& documents, const QDateTime& now);
// The query suffix of an upload for the chosen day: the end of that local
// day in UTC, with milliseconds and "Z", encoded as a query value.
QString expirySuffix(const QDate& day);
// The media type of a chosen file by its name's extension.
QString mediaTypeOf(const QString& fileName);
// The name a downloaded document is saved as.
QString savedNameOf(const Json& document);

}  // namespace contractor_documents

struct ContractorDocumentsArgs {
    // Review mode when given.
    std::optional<QString> memberUnderReview;
    QString fullName;
    bool onboarding = false;
    // The root's callbacks in onboarding mode.
    std::function<void(const Json& session)> onLogin;
    std::function<void()> onLogout;
    // The expiry day chosen between `first` and `last`, none when cancelled;
    // a calendar dialog when empty.
    std::function<QCoro::Task<std::optional<QDate>>(QDate first, QDate last)> pickDate;
    Clock* clock = nullptr;
    TimerSource* timers = nullptr;
    Lifecycle* lifecycle = nullptr;
};

class ContractorDocumentsPage : public QWidget {
    Q_OBJECT
public:
    static constexpr Duration kReloadPeriod = std::chrono::seconds(10);

    ContractorDocumentsPage(KorvelanApi& api, Navigator* navigator, ContractorDocumentsArgs args,
                            QWidget* parent = nullptr);
    ~ContractorDocumentsPage() override;

    QCoro::Task<> load(bool silent = false);
    QCoro::Task<> upload(QString kind);
    QCoro::Task<> file(Json document);
    QCoro::Task<> decide(Json document, bool accepted);
    QCoro::Task<> approve();
    QCoro::Task<> signOut();
    void setReviewed(const QString& documentId, bool reviewed);

    bool review() const { return _args.memberUnderReview.has_value(); }
    bool ready() const;
    bool busy() const { return _busy; }
    bool loading() const { return _loading; }
    bool loadRunning() const { return _loadInFlight; }
    const std::vector<Json>& documents() const { return _documents; }
    const std::optional<Json>& session() const { return _session; }
    const std::optional<QString>& error() const { return _error; }
    // The activation succeeded (the page then closes).
    bool activated() const { return _activated; }
    // The expiry or activation question while it is open.
    QDialog* question() const { return _question; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void rebuild();
    QWidget* kindCard(const contractor_documents::DocumentKind& kind);
    QWidget* documentBlock(const Json& document);
    bool onTop() const;
    QDateTime now() const;
    QString memberPath() const;
    QCoro::Task<std::optional<QDate>> chooseDay();
    void close();

    KorvelanApi& _api;
    QPointer<Navigator> _navigator;
    ContractorDocumentsArgs _args;
    std::vector<Json> _documents;
    std::optional<Json> _session;
    bool _loading = true;
    bool _busy = false;
    bool _choosing = false;
    bool _loadInFlight = false;
    bool _activated = false;
    std::optional<QString> _error;
    QSet<QString> _reviewed;
    QProgressBar* _progress;
    QScrollArea* _scroll;
    QLabel* _title;
    TextButton* _signOut = nullptr;
    QPointer<QDialog> _question;
    std::unique_ptr<ForegroundPoller> _poller;
    PageScope _scope;
};

// Pushes the page on `navigator` and gives it (the navigator owns it).
QPointer<QWidget> openContractorDocuments(Navigator& navigator, KorvelanApi& api, ContractorDocumentsArgs args);

}  // namespace korvelan
