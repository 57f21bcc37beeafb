#pragma once
// MoveStockTrailerPage, "Mover remolque": corrects where a trailer of the
// depot and parking stock stands. The user picks the saved parking or client
// dock where it now stands, gives a reason and confirms it is unhitched
// there; the move goes in two steps, a preview and a confirm with a question
// between them. When the service says the trailer can only be moved through
// an incident, the page finds or opens that incident and hands over to the
// relocation page.
#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "application/core/json_value.h"
#include "platform/async/page_scope.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace korvelan {

class GradientButton;
class KorvelanApi;
class Navigator;
class StorageLocationPicker;

struct MoveStockTrailerArgs {
    // The trailer: its `trailer_plate`, and its `dock` when it has one.
    Json trailer = Json::object();
    std::optional<QString> initialChoiceId;
    std::optional<QString> initialDock;
};

class MoveStockTrailerPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDockLimit = 80;
    static constexpr int kReasonLimit = 2000;

    // `onMoved` gets the confirm's reply, or the relocation's, just before
    // the page closes; going back calls nothing.
    MoveStockTrailerPage(KorvelanApi& api, Navigator* navigator, MoveStockTrailerArgs args,
                         std::function<void(const Json&)> onMoved, QWidget* parent = nullptr);

    QCoro::Task<> load();
    QCoro::Task<> save();

    std::optional<Json> target() const;
    Json previewBody() const;
    void choose(const Json& choice);

    const std::vector<Json>& destinations() const { return _destinations; }
    const std::optional<QString>& error() const { return _error; }
    bool loading() const { return _loading; }
    bool busy() const { return _busy; }
    QLineEdit* dockField() const { return _dock; }
    QPlainTextEdit* reasonField() const { return _reason; }
    QCheckBox* unhitchedBox() const { return _unhitched; }

private:
    void refresh();
    void finish(const Json& reply);
    QCoro::Task<> relocate(Json detail, QString refusal);

    KorvelanApi& _api;
    QPointer<Navigator> _navigator;
    MoveStockTrailerArgs _args;
    std::function<void(const Json&)> _onMoved;
    std::vector<Json> _destinations;
    std::optional<QString> _chosenId;
    std::optional<QString> _error;
    bool _loading = true;
    bool _busy = false;

    QLabel* _title = nullptr;
    QLabel* _plate = nullptr;
    StorageLocationPicker* _picker = nullptr;
    QWidget* _dockRow = nullptr;
    QLabel* _dockCaption = nullptr;
    QLineEdit* _dock = nullptr;
    QLabel* _reasonCaption = nullptr;
    QPlainTextEdit* _reason = nullptr;
    QCheckBox* _unhitched = nullptr;
    QLabel* _unhitchedText = nullptr;
    QLabel* _errorLabel = nullptr;
    GradientButton* _button = nullptr;
    PageScope _scope;
};

// Pushes the page and resumes once it has gone: the move's reply, or none
// when the user went back.
QCoro::Task<std::optional<Json>> openMoveStockTrailer(Navigator& navigator, KorvelanApi& api,
                                                      MoveStockTrailerArgs args);

}  // namespace korvelan
