#pragma once
// The user guide page: the guide's sections of short entries (a task, the
// buttons involved, how to do it), filtered by role and searched without
// regard to case or accents. The guide delivered with the program shows at
// once and offline; the service's current version replaces it when the
// service answers. Signed-in users confirm on the service that they have
// read it.
//
// Openers: the sign-in page and the legal documents opened from it (role
// "all", no tracking), the signed-in shell's menus and profile settings
// (the member's role, with tracking). UserGuideController holds the state
// without a display; UserGuidePage renders it.
#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

#include "application/core/json_value.h"
#include "application/guide/user_guide.h"
#include "platform/async/page_scope.h"
#include "platform/time/clock.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace korvelan {

class KorvelanApi;
class Navigator;

class UserGuideController : public QObject {
    Q_OBJECT
public:
    // Every service call of the page gives up after this.
    static constexpr Duration kCallLimit = std::chrono::seconds(12);

    UserGuideController(KorvelanApi& api, const QString& role, bool trackReading, TimerSource& timers = systemTimers(),
                        QObject* parent = nullptr);

    const QString& selectedRole() const { return _role; }
    void selectRole(const QString& role);
    const QString& language() const { return _language; }
    const QString& query() const { return _query; }
    void setQuery(const QString& query);
    bool trackReading() const { return _trackReading; }

    const std::optional<Json>& guide() const { return _guide; }
    const std::optional<Json>& readingRecord() const { return _record; }
    bool firstLoad() const { return _firstLoad; }
    bool loading() const { return _loading; }
    bool saving() const { return _saving; }
    bool readBox() const { return _readBox; }
    void setReadBox(bool ticked);
    bool fromService() const { return _fromService; }
    const std::optional<QString>& message() const { return _message; }

    bool canRefresh() const { return !_loading && !_saving; }
    bool canConfirm() const { return _readBox && _guide && !_saving && _fromService && _trackReading; }
    bool readingConfirmed() const;
    // The sections and entries the role and the query show.
    std::vector<guide::Section> visibleSections() const;
    // Every section of the guide shown, whatever the role and query.
    const std::vector<guide::Section>& sections() const { return _sections; }

    QCoro::Task<> load();
    // "Confirmar lectura".
    QCoro::Task<> confirm();

signals:
    void changed();
    // The shown entries may differ: the guide, the role or the query changed.
    void entriesChanged();

private:
    bool current(qint64 generation) const { return generation == _generation; }
    QCoro::Task<Json> limited(QCoro::Task<Json> call);

    KorvelanApi& _api;
    TimerSource& _timers;
    QString _role;
    QString _language;
    QString _query;
    bool _trackReading;
    std::optional<Json> _guide;
    std::vector<guide::Section> _sections;
    std::optional<Json> _record;
    bool _firstLoad = true;
    bool _loading = false;
    bool _saving = false;
    bool _readBox = false;
    bool _fromService = false;
    std::optional<QString> _message;
    qint64 _generation = 0;
    PageScope _scope;  // last: it ends first
};

class UserGuidePage : public QWidget {
    Q_OBJECT
public:
    // `navigator`, when given, is what "Volver" closes the page in.
    UserGuidePage(KorvelanApi& api, const QString& role, bool trackReading, Navigator* navigator = nullptr,
                  TimerSource& timers = systemTimers(), QWidget* parent = nullptr);

    UserGuideController& controller() { return _controller; }
    QLineEdit* searchField() const { return _search; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void retranslate();
    void render();
    void rebuildEntries();
    // Lays out the next batch of the shown entries, with their sections'
    // titles.
    void placeEntries();
    // Lays out more entries while less than a screen of them lies below the
    // visible part of the page.
    void fillView();
    void fillViewLater();

    UserGuideController _controller;
    QPointer<Navigator> _navigator;
    QPushButton* _back = nullptr;
    QLabel* _title = nullptr;
    QToolButton* _refresh = nullptr;
    QProgressBar* _progress = nullptr;
    QLabel* _heading = nullptr;
    QLabel* _intro = nullptr;
    QLabel* _version = nullptr;
    QLineEdit* _search = nullptr;
    QAction* _clear = nullptr;
    QButtonGroup* _chips = nullptr;
    QWidget* _entries = nullptr;
    QVBoxLayout* _entriesLayout = nullptr;
    QWidget* _readingCard = nullptr;
    QLabel* _readingTitle = nullptr;
    QLabel* _readingLine = nullptr;
    QCheckBox* _readBox = nullptr;
    QPushButton* _confirm = nullptr;
    QLabel* _offlineNote = nullptr;
    QLabel* _readingMessage = nullptr;
    QLabel* _message = nullptr;
    QScrollArea* _scroll = nullptr;
    // The entries' titles and cards made so far, shown or hidden, with what
    // they were made from; see rebuildEntries.
    struct ShownTitle {
        QString text;
        QLabel* label = nullptr;
        bool used = false;
    };
    struct ShownEntry {
        QString id;
        QString title;
        QString body;
        QStringList buttons;
        QWidget* card = nullptr;
        bool used = false;
        bool shows(const guide::Entry& entry) const;
    };
    std::vector<ShownTitle> _sectionTitles;
    std::vector<ShownEntry> _entryCards;
    QWidget* _noResults = nullptr;
    // What the role and the query show, and how far it is laid out: a guide
    // of long texts lays out only what the page can show, and the rest as
    // it is scrolled to.
    std::vector<guide::Section> _shown;
    std::size_t _nextSection = 0;
    std::size_t _nextEntry = 0;
    bool _expanded = false;
    bool _fillQueued = false;
};

}  // namespace korvelan
