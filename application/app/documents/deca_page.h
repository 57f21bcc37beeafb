#pragma once
// DeCAPage ("Carta de porte"): a trip's consignment notes. The service issues
// every document (a PDF with its QR code and a public address); the page
// shows the current document of each shipment with its actions, keeps the
// older revisions as history and issues a first document or a new revision
// through the issue form. Either part can be left out: without issuing the
// page offers no form, without the QR it shows no code.
#include <QCoroTask>
#include <QDate>
#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "application/app/documents/deca_fields.h"
#include "application/core/json_value.h"
#include "platform/async/page_scope.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QTextEdit;

namespace korvelan {

class KorvelanApi;
class LocalMedia;
class Navigator;

struct DeCAPageArgs {
    Json trip = Json::object();
    bool offerIssuing = true;
    bool offerQr = true;
    // Opens the page preview of one document and resumes when it closes.
    std::function<QCoro::Task<>(QString tripId, QString documentId)> openPreview;
    // Opens an address in the system browser; QDesktopServices when empty.
    std::function<bool(const QString&)> openUrl;
};

// The issue form of one shipment: its fields, checks and the send.
class DecaIssueForm : public QDialog {
    Q_OBJECT
public:
    DecaIssueForm(KorvelanApi& api, const Json& trip, QString shipmentKey, bool revision, Json values,
                  QString storageHistory, bool carrierLocked, QDate transportDate, Navigator* navigator,
                  QWidget* parent = nullptr);

    QString shipmentKey() const { return _shipmentKey; }
    bool revision() const { return _revision; }
    deca::Texts texts() const;
    QLineEdit* input(const QString& key) const;
    QDate transportDate() const { return _date; }
    void setTransportDate(const QDate& date);
    QCheckBox* reviewBox() const { return _review; }
    QCheckBox* guardedBox() const { return _guarded; }
    QLineEdit* reasonInput() const { return _reason; }
    QPushButton* sendButton() const { return _send; }
    QLabel* formError() const { return _error; }
    bool reviewMissing() const { return _reviewMissing; }
    const QStringList& errorFields() const { return _errorFields; }
    bool sending() const { return _sending; }

    void report(const deca::Report& report);
    void flagReviewMissing();
    void setSending(bool sending);
    void clearReport();
    // A saved business picked for the field `key` (ends in "_name").
    void pickBusiness(const QString& key, const Json& business);

signals:
    void sendRequested();

private:
    void restyle();
    QWidget* frameOf(const QString& key) const;

    QString _shipmentKey;
    bool _revision;
    QDate _date;
    std::map<QString, QLineEdit*> _inputs;
    std::map<QString, QWidget*> _frames;
    QPushButton* _dateButton;
    QCheckBox* _guarded = nullptr;
    QLineEdit* _reason = nullptr;
    QWidget* _reviewFrame;
    QCheckBox* _review;
    QLabel* _reviewNote;
    QLabel* _error;
    QPushButton* _send;
    QScrollArea* _scroll;
    bool _reviewMissing = false;
    bool _sending = false;
    QStringList _errorFields;
};

class DeCAPage : public QWidget {
    Q_OBJECT
public:
    DeCAPage(KorvelanApi& api, Navigator* navigator, DeCAPageArgs args, QWidget* parent = nullptr);

    QCoro::Task<> refresh();
    QCoro::Task<> showQR(Json document);
    QCoro::Task<> createShipmentDocument();
    QCoro::Task<> download(Json document);
    QCoro::Task<> showIssueForm(QString shipmentRef = QStringLiteral("principal"));

    // For each shipment key, the first listed document of that key.
    std::vector<Json> currentDocuments() const;
    std::vector<Json> previousDocuments() const;
    const std::vector<Json>& documents() const { return _documents; }
    bool loading() const { return _loading; }
    bool busy() const { return _busy; }
    bool profileDataChanged() const { return _profileChanged; }
    bool historyShown() const { return _historyShown; }
    void setHistoryShown(bool shown);
    const std::optional<QString>& error() const { return _error; }
    // The address whose QR a document shows, when it is a secure one.
    static std::optional<QString> qrAddress(const Json& document);
    // Open dialogs and sheets.
    QDialog* qrSheet() const { return _qrSheet; }
    DecaIssueForm* issueForm() const { return _form; }
    QDialog* shipmentDialog() const { return _shipmentDialog; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void rebuild();
    QString tripPath() const;
    QCoro::Task<> send(QPointer<DecaIssueForm> form);
    QWidget* currentCard(const Json& document);

    KorvelanApi& _api;
    QPointer<Navigator> _navigator;
    DeCAPageArgs _args;
    std::vector<Json> _documents;
    bool _loading = true;
    // Only the newest load applies its reply; an overtaken one stops.
    int _loadGeneration = 0;
    bool _busy = false;
    // The form's reads run: another opening waits for nothing and opens nothing.
    bool _formOpening = false;
    bool _historyShown = false;
    bool _profileChanged = false;
    std::optional<QString> _error;
    QProgressBar* _progress;
    QScrollArea* _scroll;
    QLabel* _title;
    QPointer<QDialog> _qrSheet;
    QPointer<DecaIssueForm> _form;
    QPointer<QDialog> _shipmentDialog;
    PageScope _scope;
};

QPointer<QWidget> openDeCAPage(Navigator& navigator, KorvelanApi& api, DeCAPageArgs args);

}  // namespace korvelan
