#pragma once
// SavedPlateField: the text field in which a truck or trailer plate is typed.
// While the user types it suggests the company's saved plates of that kind,
// saves the typed plate, and opens SavedPlatePicker to browse them all. The
// saved plates live on the service only.
#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

#include "application/core/json_value.h"
#include "platform/async/page_scope.h"
#include "platform/time/clock.h"

class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace korvelan {

class KorvelanApi;
class ProgressRing;

class SavedPlateField : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSearchDelayMs = 200;
    static constexpr int kMaxSuggestions = 5;
    static constexpr int kSuggestionsHeight = 180;

    struct Settings {
        QString label;
        QString kind = QStringLiteral("trailer");  // "truck" or any other text for a trailer
        QString inputName;                         // object name of the inner input
        bool readOnly = false;
        bool autofocus = false;
        std::function<void(const QString&)> onSubmitted;  // the keyboard's done action
        TimerSource* timers = nullptr;                    // systemTimers() when none
    };

    SavedPlateField(KorvelanApi& api, Settings settings, QWidget* parent = nullptr);
    ~SavedPlateField() override;

    QLineEdit* input() const { return _input; }
    QString text() const;
    void setText(const QString& text);
    // A new read-only flag drops a search on its way and searches again when
    // the input has the focus.
    void setReadOnly(bool readOnly);
    bool readOnly() const { return _settings.readOnly; }

    QStringList suggestions() const { return _suggestions; }
    bool loading() const { return _loading; }
    QPushButton* saveButton() const { return _save; }
    QPushButton* browseButton() const { return _browse; }

    // Puts `plate` in the input with the caret at its end; starts no search.
    void selectPlate(const QString& plate);
    QCoro::Task<> savePlate();
    QCoro::Task<> browse();

    static QString plateQueryPath(const QString& kind, const QString& query);
    // At most five distinct non-empty plates of a reply, in reply order.
    static QStringList suggestionsOf(const Json& rows);

signals:
    void suggestionsChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void changed();
    QCoro::Task<> search(int generation, QString query);
    void showSuggestions();
    void setLoading(bool loading);

    KorvelanApi& _api;
    Settings _settings;
    TimerSource& _timers;
    QLineEdit* _input = nullptr;
    ProgressRing* _spinner = nullptr;
    QScrollArea* _list = nullptr;
    QVBoxLayout* _rows = nullptr;
    QWidget* _buttons = nullptr;
    QPushButton* _save = nullptr;
    QPushButton* _browse = nullptr;
    std::unique_ptr<Timer> _debounce;
    int _generation = 0;
    QStringList _suggestions;
    bool _programmatic = false;
    bool _loading = false;
    PageScope _scope;  // last: it ends first
};

// The sheet of all saved plates of a kind; answers the chosen plate.
class SavedPlatePicker : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSearchDelayMs = 250;

    SavedPlatePicker(KorvelanApi& api, QString kind, TimerSource* timers = nullptr, QWidget* parent = nullptr);
    ~SavedPlatePicker() override;

    QLineEdit* search() const { return _search; }
    QStringList rows() const;
    QString errorText() const;
    QCoro::Task<> load();
    // Opens the sheet over `over` and answers the chosen plate, or an empty
    // optional when it closed without one.
    static QCoro::Task<std::optional<QString>> choose(QWidget* over, KorvelanApi& api, QString kind,
                                                      TimerSource* timers = nullptr);

signals:
    void chosen(const QString& plate);
    void loaded();

private:
    void showRows();

    KorvelanApi& _api;
    QString _kind;
    TimerSource& _timers;
    QLineEdit* _search = nullptr;
    QLabel* _error = nullptr;
    QVBoxLayout* _list = nullptr;
    Json _rows = Json::array();
    QString _query;
    std::unique_ptr<Timer> _debounce;
    int _generation = 0;
    PageScope _scope;  // last: it ends first
};

// The truck-plate dialog of a member profile; answers the updated member, or
// nothing when cancelled. `ownProfile` writes the signed-in user's profile.
QCoro::Task<std::optional<Json>> editProfileTruckPlate(QWidget* over, KorvelanApi& api, Json member, bool ownProfile);

}  // namespace korvelan
