// Every page bounded, found by a walk and not by a list. Each role signs in
// to a company whose every text (every string of every reply, but the
// identifiers, codes, states, times and the like the program reads, so that
// the company still works; in a long list, those of its first and last
// items) starts with one long text: a 50,000-character
// word, one letter under 5,000 combining marks, or a 50,000-character word of
// wide characters. From the shell the walk presses whatever can be pressed
// (buttons, cards, a list's first row, menu entries, what a map draws to be
// pressed), and each section,
// page, sheet, dialog or menu that opens is checked and walked in turn. No
// widget may be wider than its window, no label may hold more outside text
// than a label shows, and the event loop may never stall.
//
// What the walk presses may do anything a member can, so it runs where
// nothing it does can last or end it:
// - the service refuses every write the walk sends (sending, deleting,
//   accepting, saving), so the company stays as it was and a refusal's
//   message is walked like any other screen;
// - the walk never answers a dialog: a message box and the buttons of a
//   dialog's button box are left alone, and every dialog, sheet and page it
//   opened is closed after its walk, without an answer;
// - the one entry that ends the session, "Cerrar sesión", is left alone;
// - an address handed to the system is only noted.
// Rows of one kind are pressed once, the first of each; a screen of a kind
// already walked is only checked again.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QMap>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QSet>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <ctime>
#include <functional>
#include <string_view>

#include "application/app/shell/notification_inbox.h"
#include "platform/mapview/map_layer.h"
#include "platform/mapview/map_view.h"
#include "platform/ui/desktop_services.h"
#include "platform/ui/wrap_anywhere_label.h"
#include "tests/application/app/shell/shell_test_support.h"
#include "tests/fake_service/fake_day_board.h"
#include "tests/fake_service/fake_fleet.h"
#include "tests/support/widget_fit.h"

using namespace korvelan;
using namespace korvelan::testing;

namespace {

enum class LongText { Word, Marks, Wide };

QString longText(LongText kind) {
    switch (kind) {
    case LongText::Word:
        return QString(50'000, u'W');
    case LongText::Marks:
        return u'e' + QString(5'000, QChar(0x0301));
    case LongText::Wide:
        return QString(50'000, QChar(0x6F22));
    }
    return {};
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
// A stall a member would see as a freeze. Under the sanitizers, beside the
// other tests, the same work takes up to six times longer (a step of 0.55 s
// took 3.6 s): the freezes looked for there last many seconds, and the
// plain build holds the second.
constexpr qint64 kStallLimitMs = kSanitized ? 6000 : 1000;
// How long the client must send nothing for a screen to count as loaded.
constexpr int kQuietMs = kSanitized ? 300 : 120;
// Routes opened over one another from the shell.
constexpr int kMaxDepth = 5;

// Values the program reads rather than shows: keeping them keeps the
// company working. Every other string of every reply carries the long text.
bool shownText(std::string_view key) {
    for (std::string_view read : {"id",       "ids",    "code",  "at",   "token",  "status", "state",    "kind",
                                  "role",     "type",   "date",  "day",  "time",   "url",    "username", "language",
                                  "currency", "colour", "color", "mime", "action", "mode",   "etag",     "sha256"}) {
        if (key == read || key.ends_with(std::string("_") + std::string(read))) return false;
    }
    return true;
}

// Puts `text` before every text of `value` that a page shows, in the first
// and the last kEndItems items of each list. A list of hundreds of messages
// with three long texts in each is a reply of hundreds of megabytes, which the
// service of the test writes and encrypts on the program's own thread: the
// service's work, counted as the program's. Every key still carries the text.
constexpr std::size_t kEndItems = 20;
void prefixShownText(Json& value, const std::string& text, bool shown = false) {
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) prefixShownText(it.value(), text, shownText(it.key()));
    } else if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (i < kEndItems || i + kEndItems >= value.size()) prefixShownText(value[i], text, shown);
        }
    } else if (shown && value.is_string() && !value.get_ref<const std::string&>().empty()) {
        value = text + value.get<std::string>();
    }
}

// The processor time the program's own thread has used, in milliseconds: a
// freeze is work, and work is counted the same however busy the machine is
// with the tests that run beside.
qint64 threadMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// The most work the event loop did without coming back to its timers, and
// what the walk was doing then; the walk's own checks are left out.
class StallWatch {
public:
    // `elsewhere` is the time the thread spent on what is not the program:
    // the service of the test, which answers on the same thread.
    explicit StallWatch(std::function<qint64()> elsewhere) : _elsewhere(std::move(elsewhere)) {
        _timer.setTimerType(Qt::PreciseTimer);
        _timer.setInterval(20);
        QObject::connect(&_timer, &QTimer::timeout, [this] { tick(); });
        _timer.start();
    }
    void resume(const QString& step) {
        _step = step;
        _last = programMs();
        _running = true;
    }
    void pause() {
        tick();
        _running = false;
    }
    qint64 worst() const { return _worst; }
    const QString& worstStep() const { return _worstStep; }
    // Every step that stalled over the limit, with its longest stall.
    const QMap<QString, qint64>& stalls() const { return _stalls; }

private:
    qint64 programMs() const { return threadMs() - _elsewhere(); }
    void tick() {
        const qint64 now = programMs();
        if (_running && now - _last >= kStallLimitMs) _stalls[_step] = std::max(_stalls.value(_step), now - _last);
        if (_running && now - _last > _worst) {
            _worst = now - _last;
            _worstStep = _step;
        }
        _last = now;
    }

    std::function<qint64()> _elsewhere;
    QTimer _timer;
    qint64 _last = 0;
    bool _running = false;
    qint64 _worst = 0;
    QString _step;
    QString _worstStep;
    QMap<QString, qint64> _stalls;
};

// The kind of a widget, for telling screens and controls apart: its class
// and its name up to the first digit (rows named after their record are one
// kind).
QString kindOf(const QWidget* widget) {
    QString name = widget->objectName();
    const auto digit = std::find_if(name.begin(), name.end(), [](QChar c) { return c.isDigit(); });
    name.truncate(static_cast<int>(digit - name.begin()));
    return QString::fromLatin1(widget->metaObject()->className()) + u'#' + name;
}

QSet<QWidget*> shownWindows() {
    QSet<QWidget*> shown;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible()) shown.insert(widget);
    }
    return shown;
}

class EveryPageBounded : public ::testing::Test, public ShellFixture {
public:
    EveryPageBounded() : ShellFixture(true) {
        addDayBoardDemo(service);
        // The device's clock agrees with the simulated fleet's.
        clock.setWallTime(WallTime(std::chrono::milliseconds(service.fleetSimulation().now().toMSecsSinceEpoch())));
        setUrlOpenerForTesting([this](const QUrl& url) {
            _handedToSystem << url;
            return true;
        });
    }
    ~EveryPageBounded() override { setUrlOpenerForTesting({}); }

    void walk(const QString& member, LongText kind);

private:
    // A screen the walk stands on: a section of the shell (no route) or a
    // route of the navigator.
    struct Screen {
        QString path;
        QString kind;
        QPointer<QWidget> root;
        Navigator::RouteId route = 0;
    };
    struct Before {
        std::size_t depth;
        Navigator::RouteId top;
        QString section;
        QSet<QWidget*> windows;
        int logouts;
    };

    Before before() const {
        return {navigator->depth(), navigator->top(), shell->state().section(), shownWindows(), logouts};
    }
    void settle();
    void check(const Screen& screen);
    QList<QWidget*> controls(const Screen& screen) const;
    QString controlKey(const Screen& screen, QWidget* control) const;
    // Presses what the screen's maps draw to be pressed.
    void walkMaps(const Screen& screen, int depth);
    // Walks `screen`; false when one of its presses closed it first.
    bool walkScreen(const Screen& screen, int depth);
    // Runs `act` (a press) until what it opens was walked whole.
    void pressUntilWalked(const Screen& screen, const QString& key, const std::function<void()>& act, int depth);
    // Checks and walks what `act` opened; false when it opened a screen that
    // closed itself before its walk ended.
    bool walkWhatOpened(const Screen& screen, const Before& was, const QString& step, int depth);
    void walkMenu(const Screen& screen, const QString& key, QMenu* menu, const std::function<QMenu*()>& reopen,
                  int depth);

    QStringList _faults;
    QSet<QString> _pressed;
    QSet<QString> _walked;
    QSet<QString> _faulty;
    QSet<QString> _longLabels;
    QStringList _screens;
    QList<QUrl> _handedToSystem;
    StallWatch* _watch = nullptr;
    bool _signedOut = false;
};

void EveryPageBounded::settle() {
    drainEvents();
    QElapsedTimer quiet;
    quiet.start();
    std::size_t seen = service.requests().size();
    spinUntil([&] {
        if (service.requests().size() != seen) {
            seen = service.requests().size();
            quiet.restart();
        }
        return quiet.elapsed() >= kQuietMs;
    });
    drainEvents();
}

void EveryPageBounded::check(const Screen& screen) {
    if (!screen.root) return;
    drainEvents();
    _watch->pause();
    QWidget* shown = screen.root->window();
    QStringList faults = widthFaults(shown, shown->width());
    if (shown != window.get() && shown->width() > window->width()) {
        faults << QStringLiteral("the window is %1 px wide over %2").arg(shown->width()).arg(window->width());
    }
    if (!faults.isEmpty() && !_faulty.contains(screen.kind)) {
        _faulty.insert(screen.kind);
        // Where the walk came from, and the widget's last names.
        QStringList widget = faults.first().section(u' ', 0, 0).split(u'/');
        _faults << QStringLiteral("%1: %2 %3 (%4 in all)")
                       .arg(screen.path, widget.mid(std::max<qsizetype>(0, widget.size() - 3)).join(u'/'),
                            faults.first().section(u' ', 1))
                       .arg(faults.size());
    }
    // Every measure of a label lays all its text out: a label handed more
    // outside text than one shows stalls each page it is on.
    for (QLabel* label : shown->findChildren<QLabel*>()) {
        if (label->textFormat() != Qt::RichText && label->text().size() > WrapAnywhereLabel::kMostShownCharacters + 1 &&
            !_longLabels.contains(kindOf(label))) {
            _longLabels.insert(kindOf(label));
            _faults << QStringLiteral("%1: %2 holds %3 characters")
                           .arg(screen.path, kindOf(label))
                           .arg(label->text().size());
        }
    }
    _screens << screen.path;
    _watch->resume(screen.path);
}

QList<QWidget*> EveryPageBounded::controls(const Screen& screen) const {
    QList<QWidget*> found;
    if (!screen.root) return found;
    const bool dialog = qobject_cast<QDialog*>(screen.root->window()) != nullptr;
    if (qobject_cast<QMessageBox*>(screen.root->window())) return found;
    for (QWidget* widget : screen.root->findChildren<QWidget*>()) {
        if (!widget->isVisible() || !widget->isEnabled() || widget->window() != screen.root->window()) continue;
        if (dialog && qobject_cast<QDialogButtonBox*>(widget->parentWidget())) continue;
        const bool pressable =
            qobject_cast<QAbstractButton*>(widget) ||
            (widget->testAttribute(Qt::WA_SetCursor) && widget->cursor().shape() == Qt::PointingHandCursor) ||
            qobject_cast<QAbstractItemView*>(widget);
        if (pressable) found << widget;
    }
    return found;
}

QString EveryPageBounded::controlKey(const Screen& screen, QWidget* control) const {
    QString key = kindOf(control);
    for (const QWidget* w = control->parentWidget(); w && w != screen.root; w = w->parentWidget()) {
        if (!w->objectName().isEmpty()) {
            key = kindOf(w) + u'/' + key;
            break;
        }
    }
    if (auto* button = qobject_cast<QAbstractButton*>(control); button && control->objectName().isEmpty()) {
        key += u'"' + button->text().left(24) + u'"';
    }
    // The shell's header and dock are the same in every section.
    const bool shellWide = screen.route == 0 && !shell->sectionPage()->isAncestorOf(control);
    return (shellWide ? QStringLiteral("shell") : screen.kind) + u'|' + key;
}

bool EveryPageBounded::walkScreen(const Screen& screen, int depth) {
    check(screen);
    // A screen of a kind walked or being walked is only checked.
    if (_walked.contains(screen.kind) || depth >= kMaxDepth) return true;
    _walked.insert(screen.kind);
    // Controls come and go as the walk presses them: each round presses the
    // first not yet pressed.
    while (!_signedOut) {
        if (!screen.root || (screen.route && !navigator->widgetOf(screen.route)) ||
            (screen.route == 0 && shell->state().section() != screen.kind.mid(8))) {
            _walked.remove(screen.kind);
            return false;
        }
        QWidget* next = nullptr;
        QString key;
        for (QWidget* control : controls(screen)) {
            key = controlKey(screen, control);
            if (!_pressed.contains(key)) {
                next = control;
                break;
            }
        }
        if (!next) break;
        _pressed.insert(key);
        QPointer<QWidget> control = next;
        const QString step = screen.path + QStringLiteral(" > ") + key.section(u'|', 1);
        if (auto* tool = qobject_cast<QToolButton*>(next); tool && tool->menu()) {
            // Its menu would run an event loop of its own: its entries are
            // run as its menu would run them.
            const auto menuOf = [control]() -> QMenu* {
                auto* button = qobject_cast<QToolButton*>(control.data());
                if (!button || !button->menu()) return nullptr;
                emit button->menu()->aboutToShow();
                return button->menu();
            };
            walkMenu(screen, key, menuOf(), menuOf, depth);
            continue;
        }
        const auto press = [control] {
            if (!control) return;
            if (auto* view = qobject_cast<QAbstractItemView*>(control.data())) {
                const QModelIndex first = view->model() ? view->model()->index(0, 0) : QModelIndex();
                if (!first.isValid()) return;
                view->scrollTo(first);
                QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(first).center());
            } else if (auto* button = qobject_cast<QAbstractButton*>(control.data())) {
                button->click();
            } else {
                QTest::mouseClick(control, Qt::LeftButton, {}, control->rect().center());
            }
        };
        pressUntilWalked(screen, step, press, depth);
    }
    walkMaps(screen, depth);
    return true;
}

void EveryPageBounded::walkMaps(const Screen& screen, int depth) {
    if (!screen.root) return;
    for (MapView* map : screen.root->findChildren<MapView*>()) {
        if (!map->isVisible()) continue;
        // What the map draws to be pressed (trucks, places), found where a
        // press lands on it; one of each name (what its tooltip ends with).
        QMap<QString, QPointF> marks;
        constexpr int kStep = 12;
        for (int y = kStep / 2; y < map->height(); y += kStep) {
            for (int x = kStep / 2; x < map->width(); x += kStep) {
                const std::optional<MapHit> hit = map->hitTest(QPointF(x, y));
                if (hit && hit->onTap && !marks.contains(hit->tooltip.right(40)) && marks.size() < 8) {
                    marks.insert(hit->tooltip.right(40), QPointF(x, y));
                }
            }
        }
        for (auto mark = marks.cbegin(); mark != marks.cend(); ++mark) {
            const QString key = screen.kind + QStringLiteral("|map:") + mark.key();
            if (_pressed.contains(key)) continue;
            _pressed.insert(key);
            QPointer<MapView> view = map;
            const QPointF at = mark.value();
            pressUntilWalked(
                screen, screen.path + QStringLiteral(" > map:") + mark.key(),
                [view, at] {
                    if (!view) return;
                    if (const std::optional<MapHit> hit = view->hitTest(at); hit && hit->onTap) hit->onTap();
                },
                depth);
        }
    }
}

void EveryPageBounded::pressUntilWalked(const Screen& screen, const QString& step, const std::function<void()>& act,
                                        int depth) {
    // A screen that closes itself (its own "back" pressed) is opened again to
    // go on with the rest of it.
    for (int attempt = 0; attempt < 12 && !_signedOut; ++attempt) {
        if (screen.route && !navigator->widgetOf(screen.route)) return;
        const Before was = before();
        _watch->resume(step);
        act();
        settle();
        // A press may open a menu of its own.
        QMenu* menu = nullptr;
        for (QWidget* shown : shownWindows() - was.windows) {
            if (auto* popup = qobject_cast<QMenu*>(shown)) menu = popup;
        }
        if (menu) {
            menu->hide();
            walkMenu(
                screen, step, menu,
                [&]() -> QMenu* {
                    const QSet<QWidget*> windows = shownWindows();
                    act();
                    settle();
                    for (QWidget* shown : shownWindows() - windows) {
                        if (auto* popup = qobject_cast<QMenu*>(shown)) return popup;
                    }
                    return nullptr;
                },
                depth);
            return;
        }
        if (walkWhatOpened(screen, was, step, depth)) return;
    }
}

void EveryPageBounded::walkMenu(const Screen& screen, const QString& key, QMenu* menu,
                                const std::function<QMenu*()>& reopen, int depth) {
    if (!menu) return;
    const Screen shown{screen.path + QStringLiteral(" > menu"), QStringLiteral("menu:") + key, menu, 0};
    // A menu is measured as it would show.
    _watch->pause();
    const int width = menu->sizeHint().width();
    if (width > window->width()) {
        _faults << QStringLiteral("%1: the menu is %2 px wide in %3").arg(shown.path).arg(width).arg(window->width());
    }
    _watch->resume(shown.path);
    QStringList entries;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator() || !action->isVisible() || !action->isEnabled()) continue;
        // Ends the session the walk runs in.
        if (action->objectName() == QLatin1String("own-menu-logout")) continue;
        entries << (action->objectName().isEmpty() ? action->text() : action->objectName());
    }
    menu->hide();
    for (const QString& entry : entries) {
        const QString entryKey = key + QStringLiteral(" > ") + entry;
        if (_pressed.contains(entryKey)) continue;
        _pressed.insert(entryKey);
        const auto run = [&] {
            QMenu* again = reopen();
            if (!again) return;
            for (QAction* action : again->actions()) {
                if ((action->objectName().isEmpty() ? action->text() : action->objectName()) == entry) {
                    again->hide();
                    action->trigger();
                    return;
                }
            }
            again->hide();
        };
        pressUntilWalked(screen, shown.path + QStringLiteral(" > ") + entry, run, depth);
    }
}

bool EveryPageBounded::walkWhatOpened(const Screen& screen, const Before& was, const QString& step, int depth) {
    if (logouts != was.logouts) {
        _signedOut = true;
        _faults << step + QStringLiteral(": signed the member out");
        return true;
    }
    bool whole = true;
    // A press may close its own screen before it opens the next one.
    const bool stays = screen.route == 0 || navigator->widgetOf(screen.route);
    if (navigator->top() != was.top && navigator->depth() >= (stays ? was.depth + 1 : was.depth)) {
        QWidget* top = navigator->widgetOf(navigator->top());
        if (top) {
            const QString kind = (top->isWindow() ? QStringLiteral("window:") : QStringLiteral("page:")) + kindOf(top);
            whole = walkScreen({screen.path + QStringLiteral(" → ") + kind, kind, top, navigator->top()}, depth + 1);
        }
        while (navigator->depth() > (stays ? was.depth : was.depth - 1)) navigator->pop();
        settle();
    } else if (shell->state().section() != was.section && screen.route == 0) {
        const QString kind = QStringLiteral("section:") + shell->state().section();
        whole = walkScreen({screen.path + QStringLiteral(" → ") + kind, kind, shell, 0}, depth);
        if (shell->state().section() != was.section) shell->state().goSection(was.section);
        settle();
    }
    // Windows opened beside the navigator's routes (a file chooser, a
    // message) are checked and closed unanswered.
    for (QWidget* opened : shownWindows() - was.windows) {
        if (opened->inherits("QTipLabel") || !opened->isVisible()) continue;
        if (!qobject_cast<QFileDialog*>(opened)) {
            check({screen.path + QStringLiteral(" → window:") + kindOf(opened),
                   QStringLiteral("window:") + kindOf(opened), opened, 0});
        }
        if (auto* dialog = qobject_cast<QDialog*>(opened)) dialog->reject();
        else opened->close();
        settle();
    }
    return whole;
}

void EveryPageBounded::walk(const QString& member, LongText kind) {
    const std::string text = (longText(kind) + u' ').toStdString();
    service.setReplyRewrite([text](Json& reply) { prefixShownText(reply, text); });
    // The member and company the shell is handed at sign-in.
    prefixShownText(service.company(), text);
    prefixShownText(service.member(member), text);
    open(member, QSize(900, 720));
    ASSERT_TRUE(settled());
    // Nothing the walk does is kept by the service, and its session stays.
    service.scriptWhen(
        {},
        [](const RecordedRequest& request) {
            return request.method != "GET" && request.path != QLatin1String("/auth/refresh") &&
                   request.path != QLatin1String("/auth/login");
        },
        FakeReply::error(403, QStringLiteral("Not in this walk")), FakeKorvelanService::kAlways);

    StallWatch watch([this] { return service.answeringCpuMs(); });
    _watch = &watch;
    const QString first = QStringLiteral("section:") + shell->state().section();
    walkScreen({first, first, shell, 0}, 0);
    _watch = nullptr;

    EXPECT_FALSE(_signedOut);
    EXPECT_TRUE(_faults.isEmpty()) << _faults.size() << " faults:\n" << _faults.join(u'\n').toStdString();
    QStringList stalls;
    for (auto stall = watch.stalls().cbegin(); stall != watch.stalls().cend(); ++stall) {
        stalls << QStringLiteral("%1 ms at %2").arg(stall.value()).arg(stall.key());
    }
    EXPECT_LT(watch.worst(), kStallLimitMs) << "the event loop stalled:\n" << stalls.join(u'\n').toStdString();
    // A walk that found little walked nothing.
    EXPECT_GE(_screens.size(), 10) << _screens.join(u'\n').toStdString();
    if (qEnvironmentVariableIsSet("KORVELAN_WALK_TRACE")) {
        std::printf("%lld screens, %lld presses, worst stall %lld ms at %s\n%s\n",
                    static_cast<long long>(_screens.size()), static_cast<long long>(_pressed.size()),
                    static_cast<long long>(watch.worst()), qPrintable(watch.worstStep()),
                    qPrintable(QStringList(_walked.begin(), _walked.end()).join(u'\n')));
    }
}

}  // namespace

TEST_F(EveryPageBounded, OwnersPagesWithALongWord) { walk(QStringLiteral("m-owner"), LongText::Word); }
TEST_F(EveryPageBounded, OwnersPagesWithCombiningMarks) { walk(QStringLiteral("m-owner"), LongText::Marks); }
TEST_F(EveryPageBounded, OwnersPagesWithWideText) { walk(QStringLiteral("m-owner"), LongText::Wide); }
TEST_F(EveryPageBounded, DispatchersPagesWithALongWord) { walk(QStringLiteral("m-disp"), LongText::Word); }
TEST_F(EveryPageBounded, DispatchersPagesWithCombiningMarks) { walk(QStringLiteral("m-disp"), LongText::Marks); }
TEST_F(EveryPageBounded, DispatchersPagesWithWideText) { walk(QStringLiteral("m-disp"), LongText::Wide); }
TEST_F(EveryPageBounded, DriversPagesWithALongWord) { walk(QStringLiteral("m-drv1"), LongText::Word); }
TEST_F(EveryPageBounded, DriversPagesWithCombiningMarks) { walk(QStringLiteral("m-drv1"), LongText::Marks); }
TEST_F(EveryPageBounded, DriversPagesWithWideText) { walk(QStringLiteral("m-drv1"), LongText::Wide); }
TEST_F(EveryPageBounded, ContractorsPagesWithALongWord) { walk(QStringLiteral("m-ctr"), LongText::Word); }
TEST_F(EveryPageBounded, ContractorsPagesWithCombiningMarks) { walk(QStringLiteral("m-ctr"), LongText::Marks); }
TEST_F(EveryPageBounded, ContractorsPagesWithWideText) { walk(QStringLiteral("m-ctr"), LongText::Wide); }
