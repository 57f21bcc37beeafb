#pragma once
// AlbaranPage ("Documentos del viaje"): the documents the service keeps
// attached to one trip, such as delivery notes, and the way to the trip's
// consignment note. A download keeps an offline copy of the document in the
// signed-in account's store, records it in the offline library and offers
// to save it; the device's copy can be removed, after which this device
// never fetches it again. The page only reads the trip and its documents.
#include <QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "application/core/json_value.h"
#include "platform/async/page_scope.h"

class QLabel;
class QProgressBar;
class QScrollArea;

namespace korvelan {

class DocumentSnackBar;
class KorvelanApi;
class LocalMedia;
class Navigator;

struct AlbaranPageArgs {
    // The trip's record: its id, reference, origin and destination.
    Json trip = Json::object();
    // Opens the trip's consignment note and resumes when it closes.
    std::function<QCoro::Task<>()> openControlDocument;
    LocalMedia* store = nullptr;  // the program's store when none
};

class AlbaranPage : public QWidget {
    Q_OBJECT
public:
    AlbaranPage(KorvelanApi& api, Navigator* navigator, AlbaranPageArgs args, QWidget* parent = nullptr);

    QCoro::Task<> load();
    QCoro::Task<> download(Json document);
    QCoro::Task<> remove(Json document);

    // The trip path followed by "/documents/" and the document's id: the
    // download's path and the key of its copy and library entry.
    QString documentPath(const Json& document) const;

    const std::vector<Json>& documents() const { return _documents; }
    bool loading() const { return _loading; }
    const std::optional<QString>& error() const { return _error; }
    DocumentSnackBar* snackBar() const { return _snack; }
    // The removal question while it is open.
    QDialog* question() const { return _question; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    QWidget* documentRow(const Json& document, int index);
    QString tripPath() const;

    KorvelanApi& _api;
    QPointer<Navigator> _navigator;
    AlbaranPageArgs _args;
    LocalMedia& _store;
    std::vector<Json> _documents;
    bool _loading = true;
    // Only the newest load applies its reply; an overtaken one stops.
    int _loadGeneration = 0;
    std::optional<QString> _error;
    QProgressBar* _progress;
    QScrollArea* _scroll;
    QLabel* _title;
    DocumentSnackBar* _snack;
    QPointer<QDialog> _question;
    PageScope _scope;
};

// Pushes the page on `navigator` and gives it (the navigator owns it).
QPointer<QWidget> openAlbaranPage(Navigator& navigator, KorvelanApi& api, AlbaranPageArgs args);

}  // namespace korvelan
