#pragma once
// SavedBusinessField: a company-name input that suggests the company's saved
// businesses. While it has the focus, 300 ms after an edit that leaves at
// least 2 characters, it searches /businesses; picking a row writes the
// business's name, hands the business to the form (which fills the address,
// tax id and telephone from it) and drops the focus. When the user then
// edits the name away from the picked business, the form is told once, so
// that it can undo what it filled.
#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "application/core/json_value.h"
#include "platform/async/page_scope.h"
#include "platform/time/clock.h"

class QAction;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace korvelan {

class KorvelanApi;
class Navigator;

class SavedBusinessField : public QWidget {
    Q_OBJECT
public:
    static constexpr Duration kDebounce = std::chrono::milliseconds(300);
    static constexpr int kMinimumLength = 2;
    static constexpr int kMaxLength = 160;
    // The suggestion box grows with its rows up to this height, then scrolls.
    static constexpr int kSuggestionsMaxHeight = 230;

    using OnBusiness = std::function<void(const Json& business)>;

    // `label` is a Spanish source text; `tripId` is sent with every search.
    SavedBusinessField(KorvelanApi& api, const QString& text, OnBusiness onSelected, OnBusiness onCleared,
                       std::optional<QString> tripId, const QString& label, TimerSource& timers = systemTimers(),
                       QWidget* parent = nullptr);
    ~SavedBusinessField() override;

    QLineEdit* input() const { return _input; }
    QString text() const;
    void setText(const QString& text);
    const std::vector<Json>& suggestions() const { return _suggestions; }
    std::optional<QString> note() const { return _note; }
    void select(const Json& business);

    // Opens the full list with the current text and resumes with the
    // business chosen there, or nothing. Without one the field offers no
    // list.
    using ListOpener = std::function<QCoro::Task<std::optional<Json>>(QString query, std::optional<QString> tripId)>;
    void setListOpener(ListOpener opener);
    QCoro::Task<> open();
    QPushButton* listButton() const { return _listButton; }
    QAction* pickAction() const { return _pickAction; }
    QWidget* suggestionBox() const { return _box; }
    // Where the rows' menu opens the editor; without one only the list
    // page's rows offer it.
    void setNavigator(Navigator* navigator);
    Navigator* navigator() const;
    // The rows' refresh after a change: searches again at once.
    QCoro::Task<> refreshOptions();
    // Asks whether to remove a business; the dialog when not set.
    std::function<QCoro::Task<bool>()> confirmRemoval;

    // The search path: "/businesses?q=…" and "&trip_id=…" when given.
    static QString businessPath(const QString& text, const std::optional<QString>& tripId);

signals:
    void edited(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void textChanged();
    void changed(const QString& text);
    QCoro::Task<> search(QString text, int generation);
    void redraw();

    KorvelanApi& _api;
    OnBusiness _onSelected;
    OnBusiness _onCleared;
    std::optional<QString> _tripId;
    TimerSource& _timers;
    std::optional<Json> _picked;
    std::unique_ptr<Timer> _debounce;
    int _generation = 0;
    std::vector<Json> _suggestions;
    bool _busy = false;
    bool _selecting = false;
    std::optional<QString> _note;

    ListOpener _openList;
    QPointer<Navigator> _navigator;
    QLineEdit* _input;
    QAction* _pickAction;
    QPushButton* _listButton;
    QProgressBar* _progress;
    QLabel* _noteLabel;
    QWidget* _box;
    QScrollArea* _boxScroll;
    QVBoxLayout* _boxLayout;
    PageScope _scope;
};

}  // namespace korvelan
