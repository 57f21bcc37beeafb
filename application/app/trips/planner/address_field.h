#pragma once
// AddressField: a street address typed by hand or picked from the service's
// geocoder. 600 ms after the last keystroke, with at least 3 characters, it
// asks /addresses/search and lists what comes back; only the reply of the
// latest search is shown. Picking one puts its address into the input and
// hands the whole suggestion (with its coordinates) to the caller. A typed
// address never needs a pick.
#include <QPointer>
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
class QVBoxLayout;

namespace korvelan {

class AddressInput;
class KorvelanApi;

class AddressField : public QWidget {
    Q_OBJECT
public:
    static constexpr Duration kDebounce = std::chrono::milliseconds(600);
    static constexpr int kMinimumLength = 3;
    static constexpr int kMaxLength = 320;
    static inline const QString kCartoCiudad = QStringLiteral("CartoCiudad · IGN");

    using OnSelected = std::function<void(const Json& suggestion)>;

    AddressField(KorvelanApi& api, const QString& text, OnSelected onSelected, TimerSource& timers = systemTimers(),
                 QWidget* parent = nullptr);
    ~AddressField() override;

    AddressInput* input() const { return _input; }
    QString text() const;
    // A change made by the program: no search.
    void setText(const QString& text);

    const std::vector<Json>& suggestions() const { return _suggestions; }
    std::optional<QString> message() const { return _message; }
    bool searching() const { return _searching; }
    // The attribution line shown under the suggestions; empty without them.
    QString attribution() const;
    void pick(std::size_t index);

signals:
    // Every edit of the user, with the whole text.
    void edited(const QString& text);

private:
    void changed(const QString& text);
    QCoro::Task<> search(QString text, int generation);
    void redraw();

    KorvelanApi& _api;
    OnSelected _onSelected;
    TimerSource& _timers;
    std::unique_ptr<Timer> _debounce;
    int _generation = 0;
    std::vector<Json> _suggestions;
    std::optional<QString> _message;
    bool _searching = false;

    AddressInput* _input;
    QProgressBar* _progress;
    QLabel* _messageLabel;
    QWidget* _list;
    QVBoxLayout* _listLayout;
    QLabel* _attribution;
    PageScope _scope;
};

}  // namespace korvelan
