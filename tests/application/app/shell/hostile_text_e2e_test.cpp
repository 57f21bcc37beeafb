// Text from outside that looks like markup, end to end: a company whose every
// free-text field (member names, plates, place titles, addresses, file
// names, notification texts, the invitation's company) reads
// `Ana <b>x</b> <img src="…">`, the image a pipe made for the test. Each
// screen a dispatcher opens is walked, labels, message boxes and tooltips
// (of widgets, of list items and of the map's markers) alike: none may take
// the value for rich text. A screen that did would also open the pipe; a
// watcher on the other end sees that, and lets the reader go on rather than
// freeze the test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QSet>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "application/app/chat/chat_attachments.h"
#include "application/app/chat/chat_inbox_page.h"
#include "application/app/chat/conversation_page.h"
#include "application/app/fleet/fleet_state.h"
#include "application/app/people/staff_directory.h"
#include "application/app/place_pages/zone_fleet_layer.h"
#include "application/app/shell/members.h"
#include "application/app/shell/members_model.h"
#include "application/app/shell/notification_inbox.h"
#include "application/auth/contractor_join_page.h"
#include "application/root/korvelan_production_app.h"
#include "platform/async/launch.h"
#include "platform/mapview/map_view.h"
#include "tests/application/app/shell/shell_test_support.h"
#include "tests/fake_service/fake_chat_attachments.h"
#include "tests/fake_service/fake_fleet.h"
#include "tests/support/free_text.h"
#include "tests/support/shown_tool_tip.h"

using namespace korvelan;
using namespace korvelan::testing;
using korvelan::fleet::FleetState;
using korvelan::places::ZoneFleetEnvironment;
using korvelan::places::ZoneFleetLayer;

namespace {

// What every outside value carries, unescaped: a label that took it for rich
// text would draw it bold.
const QString kMarkup = QStringLiteral("Ana <b>x</b>");
// The same, escaped: shown as text by a label that opted into rich text.
const QString kEscapedMarkup = kMarkup.toHtmlEscaped();

// The keys whose text values come from people: names, plates, titles,
// addresses, file names, reasons and notes. Identifiers, codes and times
// stay as they are, so that the company still works.
bool freeText(std::string_view key) {
    for (std::string_view kept : {"_id", "_ids", "_code", "_at", "username"}) {
        if (key.ends_with(kept)) return false;
    }
    for (std::string_view part : {"name", "plate", "title", "address", "reason", "notes", "description", "body",
                                  "company", "last_message", "subject"}) {
        if (key.find(part) != std::string_view::npos) return true;
    }
    return false;
}

// Puts `hostile` before every non-empty free-text value of `value`; the old
// value stays after it, so that values told apart by the client still are.
void makeHostile(Json& value, const std::string& hostile) { prefixFreeText(value, hostile + ' ', freeText); }

// A pipe, and a watcher that opens its writing end whenever someone reads it:
// a reader is let go at once (end of file) and `opened` tells it happened.
class WatchedPipe {
public:
    explicit WatchedPipe(const QString& path) : _path(path.toStdString()) {
        if (::mkfifo(_path.c_str(), 0600) != 0) throw std::runtime_error("no pipe");
        _watcher = std::thread([this] {
            while (!_stop) {
                // Without a reader this fails at once (ENXIO).
                const int fd = ::open(_path.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    _opened = true;
                    ::close(fd);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    ~WatchedPipe() {
        _stop = true;
        _watcher.join();
    }
    bool opened() const { return _opened; }

private:
    std::string _path;
    std::atomic<bool> _stop{false};
    std::atomic<bool> _opened{false};
    std::thread _watcher;
};

// Whether `label` would draw its text as rich text.
bool drawsRichText(QLabel* label) {
    // Qt polishes every label before it is first measured for the screen.
    label->ensurePolished();
    switch (label->textFormat()) {
    case Qt::PlainText:
        return false;
    case Qt::AutoText:
        return Qt::mightBeRichText(label->text());
    default:
        return true;
    }
}

// Where a widget sits, for the failure messages.
QString where(const QWidget* widget) {
    QStringList path;
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        path.prepend(w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName());
    }
    return path.join(u'/');
}

// What a walk of the screen found.
struct Walk {
    QStringList faults;   // rich text with the value unescaped
    int shownValues = 0;  // visible labels (or widgets painting it) showing the value as text
    int toolTips = 0;     // tooltips with the value, shown as text
};

void checkToolTip(const QString& shown, const QString& place, Walk& walk) {
    if (!shown.contains(kMarkup) && !shown.contains(kEscapedMarkup)) return;
    if (Qt::mightBeRichText(shown) && shown.contains(kMarkup)) {
        walk.faults << QStringLiteral("tooltip of %1: %2").arg(place, shown);
    } else {
        ++walk.toolTips;
    }
}

void walkMap(MapView* map, Walk& walk) {
    QSet<QString> seen;
    for (int y = 6; y < map->height(); y += 12) {
        for (int x = 6; x < map->width(); x += 12) {
            const std::optional<MapHit> hit = map->hitTest(QPointF(x, y));
            if (!hit || hit->tooltip.isEmpty() || seen.contains(hit->tooltip)) continue;
            seen.insert(hit->tooltip);
            checkToolTip(shownToolTip(map, QPoint(x, y)), where(map) + QStringLiteral(" marker"), walk);
        }
    }
}

// The dispatcher's own name is in the header on every screen; what a
// screen shows of its own is counted without it.
bool inHeader(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (w->objectName() == QLatin1String("traffic-header")) return true;
    }
    return false;
}

// Whether a label under `root` shows the value now (the lists lay out
// their rows after their reply).
bool showsValue(const QWidget* root) {
    const QList<QLabel*> labels = root->findChildren<QLabel*>();
    return std::any_of(labels.begin(), labels.end(),
                       [](const QLabel* label) { return label->isVisible() && label->text().contains(kMarkup); });
}

// Every label, tooltip and message box of every window shown now.
Walk walkScreen() {
    Walk walk;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible() || window->inherits("QTipLabel")) continue;
        // Polishing and tooltips may make and drop widgets on the way.
        QList<QPointer<QWidget>> widgets{window};
        for (QWidget* child : window->findChildren<QWidget*>()) widgets << child;
        for (const QPointer<QWidget>& widget : widgets) {
            if (!widget) continue;
            if (auto* label = qobject_cast<QLabel*>(widget)) {
                const QString text = label->text();
                if (drawsRichText(label)) {
                    if (text.contains(kMarkup)) walk.faults << QStringLiteral("label %1: %2").arg(where(label), text);
                    if (text.contains(kEscapedMarkup) && label->isVisible() && !inHeader(label)) ++walk.shownValues;
                } else if (text.contains(kMarkup) && label->isVisible() && !inHeader(label)) {
                    ++walk.shownValues;
                }
            }
            if (!widget || !widget->isVisible()) continue;
            // Text a widget paints itself (the truck card's lines) is plain.
            if (!qobject_cast<QLabel*>(widget) && widget->accessibleName().contains(kMarkup) && !inHeader(widget)) {
                ++walk.shownValues;
            }
            if (widget->toolTip().contains(kMarkup) && !inHeader(widget)) {
                checkToolTip(shownToolTip(widget, widget->rect().center()), where(widget), walk);
            }
            if (auto* view = qobject_cast<QAbstractItemView*>(widget); view && view->model()) {
                for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row) {
                    const QModelIndex index = view->model()->index(row, 0, view->rootIndex());
                    if (!index.data(Qt::ToolTipRole).toString().contains(kMarkup)) continue;
                    checkToolTip(shownToolTip(view->viewport(), view->visualRect(index).center()),
                                 where(view) + QStringLiteral(" row %1").arg(row), walk);
                }
            }
            if (auto* map = qobject_cast<MapView*>(widget)) walkMap(map, walk);
        }
    }
    return walk;
}

// A zone's map with the fleet's trucks on it, as the zone editor shows them.
class ZoneMap : public QWidget {
public:
    ZoneMap(KorvelanApi& api, ZoneFleetEnvironment environment) {
        setObjectName(QStringLiteral("zone-map"));
        auto* layout = new QVBoxLayout(this);
        map = new MapView(MapOptions{}, this);
        layout->addWidget(map);
        layer = std::make_unique<ZoneFleetLayer>(api, *map, std::move(environment));
    }
    // The layer goes while its map is still there.
    ~ZoneMap() override { layer.reset(); }

    MapView* map;
    std::unique_ptr<ZoneFleetLayer> layer;
};

// The screens are opened from a table, so what they need is public.
class HostileText : public ::testing::Test, public ShellFixture {
public:
    HostileText()
        : picture(folder.filePath(QStringLiteral("picture"))),
          hostile((kMarkup + QStringLiteral(" <img src=\"%1\">").arg(folder.filePath(QStringLiteral("picture"))))
                      .toStdString()) {
        service.setReplyRewrite([value = hostile](Json& reply) { makeHostile(reply, value); });
        // What the shell is handed at sign-in, besides what it reads.
        makeHostile(service.company(), hostile);
        makeHostile(service.member(QStringLiteral("m-disp")), hostile);
    }
    ~HostileText() override { closeAll(); }

    QWidget* top() const { return navigator->widgetOf(navigator->top()); }
    template <typename Page>
    Page* section() const {
        return qobject_cast<Page*>(shell->sectionPage());
    }
    FleetState& fleet() { return shell->state().fleet(); }
    // Closes every dialog and page over the shell.
    void closeAll() {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QDialog*>(window); dialog && dialog->isVisible()) dialog->reject();
        }
        drainEvents();
        if (navigator) navigator->popToFirst();
        drainEvents();
    }

    QTemporaryDir folder;
    WatchedPipe picture;
    std::string hostile;
    std::unique_ptr<KorvelanProductionApp> root;
};

}  // namespace

TEST_F(HostileText, NoScreenTakesOutsideTextForRichText) {
    const struct {
        const char* screen;
        std::function<void(HostileText&)> open;
    } screens[] = {
        {"the invitation's preview",
         [](HostileText& t) {
             t.root = std::make_unique<KorvelanProductionApp>(t.makeApi());
             t.root->resize(1100, 800);
             t.root->show();
             ASSERT_TRUE(spinUntil([&] { return t.root->shownScreen() == RootScreen::SignIn; }));
             ASSERT_TRUE(t.root->openRoute(QStringLiteral("/autonomos/registro?codigo=") +
                                           QString::fromLatin1(FakeKorvelanService::kDemoInvitationCode)));
             auto* join = qobject_cast<ContractorJoinPage*>(t.root->navigator().widgetOf(t.root->navigator().top()));
             ASSERT_NE(join, nullptr);
             ASSERT_TRUE(spinUntil([&] { return join->controller().preview().has_value(); }));
         }},
        {"the chat list",
         [](HostileText& t) {
             t.root.reset();
             // The device's clock agrees with the simulated fleet's.
             t.clock.setWallTime(
                 WallTime(std::chrono::milliseconds(t.service.fleetSimulation().now().toMSecsSinceEpoch())));
             t.open(QStringLiteral("m-disp"));
             ASSERT_TRUE(t.settled());
             t.shell->state().goSection(shell_section::kChat);
             auto* inbox = t.section<ChatInboxPage>();
             ASSERT_NE(inbox, nullptr);
             ASSERT_TRUE(spinUntil([&] { return inbox->loaded() && showsValue(inbox); }));
         }},
        {"the chat's contacts",
         [](HostileText& t) {
             auto* inbox = t.section<ChatInboxPage>();
             ASSERT_NE(inbox, nullptr);
             launch(inbox->chooseContact());
             ASSERT_TRUE(spinUntil([&] { return inbox->contactSheet() && inbox->contactSheet()->isVisible(); }));
         }},
        {"a conversation with attachments",
         [](HostileText& t) {
             t.closeAll();
             auto* inbox = t.section<ChatInboxPage>();
             ASSERT_NE(inbox, nullptr);
             const auto rows = inbox->rows();
             const auto company = std::find_if(rows.begin(), rows.end(), [](const Json& row) {
                 return row.value("id", std::string()) == "company-traffic";
             });
             ASSERT_NE(company, rows.end());
             launch(inbox->open(*company));
             ConversationPage* page = nullptr;
             ASSERT_TRUE(spinUntil([&] {
                 page = qobject_cast<ConversationPage*>(t.top());
                 return page && page->loadedOnce() && !page->loading();
             }));
             const bool files = spinUntil([&] { return !page->findChildren<ChatAttachmentView*>().isEmpty(); }, 5000);
             ASSERT_TRUE(files);
         }},
        {"an attachment's page",
         [](HostileText& t) {
             // The conversation may remake its rows meanwhile: the view is
             // looked for, and pressed once idle, until the page is there.
             ASSERT_TRUE(spinUntil([&] {
                 if (qobject_cast<ChatFilePage*>(t.top())) return true;
                 for (ChatAttachmentView* view : t.top()->findChildren<ChatAttachmentView*>()) {
                     if (view->property("attachmentKey").toString() == QLatin1String(kDemoChatPdf) && !view->busy()) {
                         view->click();
                     }
                 }
                 return false;
             }));
         }},
        {"the notifications",
         [](HostileText& t) {
             t.closeAll();
             t.shell->state().goSection(shell_section::kNotifications);
             auto* inbox = t.section<NotificationInbox>();
             ASSERT_NE(inbox, nullptr);
             ASSERT_TRUE(spinUntil([&] { return inbox->loadedOnce() && showsValue(inbox); }));
         }},
        {"a member's account notice",
         [](HostileText& t) {
             auto* inbox = t.section<NotificationInbox>();
             ASSERT_NE(inbox, nullptr);
             const auto items = inbox->items();
             const auto notice = std::find_if(items.begin(), items.end(), [](const Json& item) {
                 return item.value("kind", std::string()) == "staff_account";
             });
             ASSERT_NE(notice, items.end());
             launch(inbox->open(*notice));
             ASSERT_TRUE(spinUntil([&] { return inbox->openDialog() && inbox->openDialog()->isVisible(); }));
         }},
        {"the fleet map and a truck's card",
         [](HostileText& t) {
             t.closeAll();
             t.shell->state().goSection(shell_section::kHome);
             ASSERT_TRUE(spinUntil([&] { return !t.fleet().fleetRows().empty() && !t.fleet().fleetLoading(); }));
             runTask(t.fleet().selectTruck(t.fleet().fleetRows().front()));
             ASSERT_TRUE(spinUntil([&] { return t.fleet().selectedTruck().has_value(); }));
             drainEvents();
         }},
        {"a zone's trucks and one's details",
         [](HostileText& t) {
             t.closeAll();
             auto* page = new ZoneMap(*t.api, {&t.clock, &t.clock, &t.lifecycle, [] { return true; }});
             t.navigator->push(page);
             ASSERT_TRUE(spinUntil([&] { return !page->layer->rows().empty() && !page->layer->busy(); }));
             ZoneFleetLayer::showDetails(page, page->layer->rows().front(), t.navigator);
             drainEvents();
         }},
        {"the staff directory",
         [](HostileText& t) {
             t.closeAll();
             t.shell->state().goSection(shell_section::kMembers);
             auto* directory = t.section<StaffDirectory>();
             ASSERT_NE(directory, nullptr);
             ASSERT_TRUE(spinUntil([&] {
                 QWidget* row = directory->rowOf(QStringLiteral("m-drv1"));
                 return row && showsValue(row);
             }));
         }},
        {"a driver's profile",
         [](HostileText& t) {
             // The member as the directory lists him.
             const std::optional<Json> listed = t.shell->state().membersModel().find(QStringLiteral("m-drv1"));
             ASSERT_TRUE(listed.has_value());
             launch(t.shell->members().showMember(*listed));
             ASSERT_TRUE(spinUntil([&] {
                 return t.top() && t.top()->objectName() == QLatin1String("member-profile-page") && showsValue(t.top());
             }));
         }},
    };
    for (const auto& s : screens) {
        SCOPED_TRACE(s.screen);
        s.open(*this);
        if (::testing::Test::HasFatalFailure()) return;
        const Walk walk = walkScreen();
        EXPECT_TRUE(walk.faults.isEmpty()) << walk.faults.join(u'\n').toStdString();
        EXPECT_GT(walk.shownValues + walk.toolTips, 0) << "the screen shows no outside value";
        EXPECT_FALSE(picture.opened()) << "a picture named by outside text was read";
    }
}
