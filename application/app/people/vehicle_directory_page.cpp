/*
 * Shows the fleet catalogue as a searchable list of cards and runs the truck actions behind them.
 * A poll or a finished action calls load, whose reply replaces _entries; rebuildList then brings
 * the cards in line by truck key, and render settles buttons and messages. Actions on a listed
 * truck ask the user, obtain the truck's id and version, send the change and read the catalogue
 * again. _busy holds off a second action, _inFlight a second read. The page can go away during a
 * wait, so results are applied only after a QPointer check.
 */
#include "application/app/people/vehicle_directory_page.h"
#include "application/components/tappable_card.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QToolButton>
#include <QVBoxLayout>

#include "application/api/api_path.h"
#include "application/api/korvelan_api.h"
#include "application/app/people/incident_page_parts.h"
#include "application/app/people/people_dialog.h"
#include "application/app/people/people_errors.h"
#include "application/app/trips/board/sheet_dialogs.h"
#include "application/app/trips/planner/planner_icons.h"
#include "application/components/floating_snack.h"
#include "application/components/form_layout.h"
#include "application/components/kept_rows.h"
#include "application/components/line_icons.h"
#include "application/components/page_controls.h"
#include "application/components/page_waits.h"
#include "application/components/polled_list_head.h"
#include "application/components/shown_text.h"
#include "application/components/soft_card.h"
#include "application/components/ui_theme.h"
#include "application/core/service_time.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "application/records/fleet_vehicle.h"
#include "application/records/record_values.h"
#include "platform/async/launch.h"
#include "platform/ui/dialog_answer.h"
#include "platform/ui/lifecycle.h"
#include "platform/ui/navigator.h"
#include "platform/ui/outside_line.h"
#include "platform/ui/window_placement.h"
#include "platform/ui/wrap_anywhere_label.h"

namespace korvelan {

using incidents::textLine;

namespace {

// A card's line of outside text (a driver, a plate): its start up to the
// bound of outside text and an ellipsis, so the card's size hints never shape
// a text of any length.
QLabel* outsideTextLine(const QString& text, qreal size, QFont::Weight weight) {
    // The label is made without text first, because the cut is taken for the font that textLine
    // gave it.
    QLabel* label = textLine(QString(), size, weight);
    label->setText(outsideLine(label->font(), text));
    return label;
}

}  // namespace

QString vehicleKey(const Json& value) { return qText(records::fleet::vehicleKey(value)); }

// Passes a truck on its plate or its driver. Plates are compared in the form vehicleKey gives both
// sides, driver names in lower case, so "ana" finds "Ana Ruiz". A blank search lets every truck
// through.
bool vehicleMatches(const Json& entry, const QString& search) {
    if (search.trimmed().isEmpty()) return true;
    const QString key = vehicleKey(Json(stdText(search)));
    const Json* plate = jsonMember(entry, "plate");
    // A search that leaves an empty key must skip the plate test: QString::contains finds the
    // empty text in any plate, and every truck would match.
    if (!key.isEmpty() && vehicleKey(plate ? *plate : Json()).contains(key)) return true;
    return qText(readText(entry, "driver_name")).toLower().contains(search.toLower());
}

// Turns a service time into local time for display, or into the empty text when it cannot be
// parsed. 08:07 UTC on 5 March 2024 reads "05/03/2024 09:07" where the clock is one hour ahead.
QString vehicleStamp(const Json& value) {
    const std::optional<ServiceTime> time = parseServiceTime(qText(jsonText(value)));
    if (!time) return {};
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time->time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(millis).toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm"));
}

namespace {

// The broken mark on the card, the assign option and the settings dialog all go by this one test,
// so they agree about a truck.
bool truckWorks(const Json& entry) { return !records::isFalse(entry, "operational"); }

QIcon truckMenuIcon() {
    // Drawn on the first call and shared by the cards after that.
    static const QIcon icon = lineIcon(
        [](QPainter& p) {
            for (qreal y : {6.0, 12.0, 18.0}) p.drawEllipse(QPointF(12, y), 1.0, 1.0);
        },
        theme::kInk);
    return icon;
}

QIcon brokenTruckIcon() {
    static const QIcon icon = lineIcon(
        [](QPainter& p) {
            p.drawEllipse(QPointF(12, 12), 9, 9);
            // The ends lie 6.4 from the centre both ways, about 9.05 along the diagonal, so the
            // stroke reaches the circle of radius 9.
            p.drawLine(QPointF(5.6, 18.4), QPointF(18.4, 5.6));
        },
        theme::kError);
    return icon;
}

// Drawn once per colour: a fleet of a thousand trucks has a card for each.
QIcon truckRowIcon(bool running) {
    static const QIcon active = truckIcon(theme::kPrimary);
    static const QIcon idle = truckIcon(theme::kBlueGrey);
    return running ? active : idle;
}

QIcon driverRowIcon() {
    static const QIcon icon = lineIcon(
        [](QPainter& p) {
            p.drawEllipse(QPointF(12, 8), 4, 4);
            // Qt counts arc angles in sixteenths of a degree: 180 * 16 is a half turn, and from 0
            // it draws the upper half of the ellipse, the shoulders under the head.
            p.drawArc(QRectF(4, 14, 16, 14), 0, 180 * 16);
        },
        theme::kInkMuted);
    return icon;
}

}  // namespace

// Builds the widgets, then sets the texts, then starts the head. The order matters: the language
// callback ends in render and rebuildList, which use the widgets and _kept, and the loads that the
// head starts end there as well.
VehicleDirectoryPage::VehicleDirectoryPage(VehicleDirectoryInputs inputs, QWidget* parent)
    : QWidget(parent), _in(std::move(inputs)) {
    theme::setUpPage(this, QStringLiteral("vehicle-directory-page"));
    setStyleSheet(FormLayout::formStyleSheet());
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // The head is given load itself as its callback, so a read it starts passes the same _inFlight
    // check as one that follows an action.
    _head = std::make_unique<PolledListHead>(PolledListHead::Inputs{this, _in.navigator, QStringLiteral("vehicles"),
                                                                    kPollPeriod, [this] { launch(load()); },
                                                                    _in.lifecycle, _in.timers});
    _title = _head->title();
    outer->addWidget(_head->bar());

    _add = new QPushButton(planner::plusIcon(theme::kOnAccent), QString());
    _add->setObjectName(QStringLiteral("vehicles-add"));
    _add->setMinimumHeight(FormLayout::kFilledButtonMinHeight);
    _add->setCursor(Qt::PointingHandCursor);
    connect(_add, &QPushButton::clicked, this, [this] { launch(addTruck()); });
    _search = pageSearchField(QStringLiteral("vehicles-search"));
    connect(_search, &QLineEdit::textChanged, this, &VehicleDirectoryPage::setSearch);
    _progress = incidents::busyBar(QStringLiteral("vehicles-progress"));
    _errorLabel = incidents::errorLine(QStringLiteral("vehicles-error"));
    _empty = textLine(QString(), 15);
    _empty->setObjectName(QStringLiteral("vehicles-empty"));
    _listBox = new QWidget;
    _list = new QVBoxLayout(_listBox);
    _list->setContentsMargins(0, 0, 0, 0);
    _list->setSpacing(10);
    _kept = std::make_unique<KeptRows>(_list, KeptRows::Making::InView);
    auto* layout = new FormLayout({_add, _search, incidents::statusBox({_progress, _errorLabel, _empty}), _listBox},
                                  QMargins(16, 8, 16, 24), this);
    outer->addWidget(layout, 1);

    UiStrings::localized(this, [this] {
        retranslate();
        // The cards carry the texts of the language they were made in.
        _kept->clear();
        rebuildList();
        return 0;
    });
    _head->start();
}

VehicleDirectoryPage::~VehicleDirectoryPage() = default;

// Sets the fixed texts only. The cards keep the language they were made in, so a change of
// language also needs the clearing and rebuilding done in the constructor's callback.
void VehicleDirectoryPage::retranslate() {
    _title->setText(korvelan::tr("Camiones"));
    setShownText(_add, korvelan::tr("Añadir camión"));
    _search->setPlaceholderText(korvelan::tr("Buscar por matrícula o conductor"));
    _empty->setText(korvelan::tr("No hay camiones para esta búsqueda."));
    render();
}

// Gives positions in _entries, in catalogue order. They hold only until showEntries replaces the
// vector, so they are used at once and not stored.
std::vector<int> VehicleDirectoryPage::shownRows() const {
    std::vector<int> rows;
    for (int i = 0; i < static_cast<int>(_entries.size()); ++i) {
        if (vehicleMatches(_entries[static_cast<std::size_t>(i)], _searchText)) rows.push_back(i);
    }
    return rows;
}

// Serves both typing and calls from code. A call with new text changes the field first, whose
// textChanged signal comes back here with the same text, stores it and rebuilds the list; the
// outer call then finds _searchText equal and stops, so the list is rebuilt once.
void VehicleDirectoryPage::setSearch(const QString& text) {
    if (_search->text() != text) _search->setText(text);
    if (text == _searchText) return;
    _searchText = text;
    rebuildList();
}

// Derives what the page shows from _busy, _loaded, _error and the kept rows, and changes none of
// these. It can be called at any time once the widgets and _kept exist.
void VehicleDirectoryPage::render() {
    _add->setEnabled(!_busy);
    // Besides running actions, the bar covers the wait for the first answer. A failed first read
    // ends it, as the error line then tells the state.
    _progress->setVisible(_busy || (!_loaded && !_error));
    _errorLabel->setText(_error.value_or(QString()));
    _errorLabel->setVisible(_error.has_value());
    // Judged by the rows in _kept, so a change of the list must be finished before render is
    // called. Until a first read succeeds nothing is said about an empty list.
    _empty->setVisible(_loaded && _kept->keys().empty());
    // Only a change of the flag reaches the cards' menu buttons.
    if (_menusEnabled != !_busy) {
        _menusEnabled = !_busy;
        for (QToolButton* button : _listBox->findChildren<QToolButton*>(QStringLiteral("vehicle-menu"))) {
            button->setEnabled(_menusEnabled);
        }
    }
}

// Repaints at once, so the add button, the bar and the cards' menu buttons follow the flag without
// a call of their own.
void VehicleDirectoryPage::setBusy(bool busy) {
    _busy = busy;
    render();
}

namespace {

// A truck's row stays under its truck, wherever the catalogue lists it; a
// truck the catalogue knows only by its plate is found by the plate.
QString truckKey(const Json& entry) {
    const Json* id = jsonMember(entry, "truck_id");
    const QString truck = id ? qText(jsonId(*id)) : QString();
    // The prefixes keep the two kinds of key apart: the id 12 gives "truck:12", while a truck
    // without an id whose plate reads 12 gives "plate:12".
    if (!truck.isEmpty()) return QStringLiteral("truck:") + truck;
    return QStringLiteral("plate:") + qText(readText(entry, "plate"));
}

}  // namespace

// Null for an index out of range, and also for a truck that is in _entries but that _kept does not
// show at present, such as one the search leaves out.
QWidget* VehicleDirectoryPage::cardOf(int index) const {
    if (index < 0 || index >= static_cast<int>(_entries.size())) return nullptr;
    const QString key = truckKey(_entries[static_cast<std::size_t>(index)]);
    return _kept->shows(key) ? _kept->rowMade(key) : nullptr;
}

// Draws one card from the entry as it is now; the index must be valid, as it is not checked here.
// The texts are fixed at this moment, so a changed record or language needs a new card, which
// rebuildList asks for through _kept.
QWidget* VehicleDirectoryPage::card(int index) {
    const Json& entry = _entries[static_cast<std::size_t>(index)];
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    const bool running = records::isTrue(entry, "active");
    auto* icon = new QLabel;
    icon->setPixmap(truckRowIcon(running).pixmap(30, 30));
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(3);
    const QString driver = qText(readText(entry, "driver_name"));
    lines->addWidget(outsideTextLine(driver.isEmpty() ? korvelan::tr("Sin conductor") : driver, 14, QFont::Medium));
    QLabel* plate = outsideTextLine(qText(readText(entry, "plate")), 20, QFont::Bold);
    plate->setObjectName(QStringLiteral("vehicle-plate"));
    lines->addWidget(plate);
    // Three cases, the running day first: an active truck is "En jornada" even if it carries a
    // finished_at from before. Without either, or with a null finished_at, no day is recorded.
    QString day = korvelan::tr("Sin jornada registrada");
    if (running) day = korvelan::tr("En jornada");
    else if (const Json* finished = jsonMember(entry, "finished_at"); finished && !finished->is_null())
        day = korvelan::tr("Jornada finalizada");
    QLabel* dayLine = textLine(day, 13);
    incidents::setMuted(dayLine);
    lines->addWidget(dayLine);
    QString position = korvelan::tr("Sin posición GPS registrada");
    if (const Json* last = records::readObject(entry, "last_position")) {
        const Json* recorded = jsonMember(*last, "recorded_at");
        position = korvelan::tr("Última posición registrada · {0}", {vehicleStamp(recorded ? *recorded : Json())});
    }
    QLabel* positionLine = textLine(position, 13);
    positionLine->setObjectName(QStringLiteral("vehicle-position"));
    incidents::setMuted(positionLine);
    lines->addWidget(positionLine);
    row->addLayout(lines, 1);
    if (!truckWorks(entry)) {
        auto* broken = new QWidget;
        broken->setObjectName(QStringLiteral("vehicle-broken"));
        auto* brokenColumn = new QVBoxLayout(broken);
        brokenColumn->setContentsMargins(0, 0, 0, 0);
        brokenColumn->setSpacing(2);
        auto* blocked = new QLabel;
        blocked->setPixmap(brokenTruckIcon().pixmap(22, 22));
        brokenColumn->addWidget(blocked, 0, Qt::AlignHCenter);
        QLabel* word = textLine(korvelan::tr("Averiado"), 12, QFont::Bold);
        word->setWordWrap(false);
        word->setStyleSheet(theme::withColours(QStringLiteral("color: {error};")));
        brokenColumn->addWidget(word, 0, Qt::AlignHCenter);
        row->addWidget(broken, 0, Qt::AlignVCenter);
    }
    auto* menuButton = new QToolButton;
    menuButton->setObjectName(QStringLiteral("vehicle-menu"));
    menuButton->setIcon(truckMenuIcon());
    menuButton->setFixedSize(36, 36);
    menuButton->setAutoRaise(true);
    menuButton->setToolTip(korvelan::tr("Más opciones"));
    menuButton->setAccessibleName(korvelan::tr("Más opciones"));
    menuButton->setCursor(Qt::PointingHandCursor);
    // render touches the buttons only when the flag changes, so a card made while an action runs
    // has to start out disabled by itself.
    menuButton->setEnabled(_menusEnabled);
    // A kept card may stand at another place of the list later: the button
    // finds its truck's place when clicked.
    connect(menuButton, &QToolButton::clicked, this, [this, key = truckKey(entry), menuButton] {
        // No menu comes back while an action runs, or when the truck has left the catalogue and
        // indexOf gives -1; the click then does nothing.
        if (QMenu* menu = menuFor(indexOf(key))) {
            WindowPlacement::setOpenerOf(menu, menuButton);
            // Hangs the menu under the button with their right edges in line: for a menu 200 wide,
            // the button's 36 give x = 36 - 200 = -164, measured from the button's left edge.
            menu->popup(
                menuButton->mapToGlobal(QPoint(menuButton->width() - menu->sizeHint().width(), menuButton->height())));
        }
    });
    row->addWidget(menuButton, 0, Qt::AlignVCenter);
    QPointer<VehicleDirectoryPage> self(this);
    // The tap hands over the entry copied when the card was made. That copy stays current because
    // a truck whose record changed gets a new card.
    auto* result = new TappableCard(box, [self, entry] {
        if (self) self->choose(entry);
    });
    return result;
}

// Walks the current entries, as a position remembered from an earlier load may belong to another
// truck by now. Gives the first match, or -1 when the truck is gone.
int VehicleDirectoryPage::indexOf(const QString& key) const {
    for (int i = 0; i < static_cast<int>(_entries.size()); ++i) {
        if (truckKey(_entries[static_cast<std::size_t>(i)]) == key) return i;
    }
    return -1;
}

// Builds the options of one truck and leaves showing them to the caller. Null while an action runs
// or for an index out of range, so callers have to test the result.
QMenu* VehicleDirectoryPage::menuFor(int index) {
    if (_busy || index < 0 || index >= static_cast<int>(_entries.size())) return nullptr;
    // A copy, since a poll may replace _entries while the menu is open; the chosen action then
    // still concerns the truck the menu was opened for.
    const Json entry = _entries[static_cast<std::size_t>(index)];
    // Only one menu is kept. deleteLater puts the deletion off until control is back in the event
    // loop, so an earlier menu still handling an event is not destroyed under it.
    if (_menu) _menu->deleteLater();
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("vehicle-options"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setFont(theme::font(14));
    // The numbers tie each place to an argument by position, not by order of appearance: %5, the
    // disabled ink, stands before %4, the hover fill.
    menu->setStyleSheet(QStringLiteral("QMenu { background: %1; border: 1px solid %2; padding: 6px; }"
                                       " QMenu::item { padding: 8px 18px; color: %3; }"
                                       " QMenu::item:disabled { color: %5; }"
                                       " QMenu::item:selected { background: %4; }")
                            .arg(theme::kSurface.name(), theme::kCardBorder.name(), theme::kInk.name(),
                                 theme::kHoverFill.name(), theme::kInkDisabled.name()));
    QPointer<VehicleDirectoryPage> self(this);
    // Each option stores a function that takes the page, and launches it only if the page still
    // exists when the option is triggered. The outer lambda captures by reference and must not
    // outlive this call; the inner one holds copies.
    const auto add = [&](const QString& text, const char* name,
                         std::function<QCoro::Task<>(VehicleDirectoryPage&)> run) {
        QAction* action = menu->addAction(escapeMnemonics(text));
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, [self, run] {
            if (self) launch(run(*self));
        });
        return action;
    };
    add(korvelan::tr("Ajustes del camión"), "vehicle-settings",
        [entry](VehicleDirectoryPage& page) { return page.settings(entry); });
    add(korvelan::tr("Editar camión"), "vehicle-edit",
        [entry](VehicleDirectoryPage& page) { return page.editTruck(entry); });
    // A truck marked as broken keeps this option in view but disabled, so the menu has the same
    // entries for every truck.
    add(korvelan::tr("Asignar conductor"), "vehicle-assign", [entry](VehicleDirectoryPage& page) {
        return page.assignTruck(entry);
    })->setEnabled(truckWorks(entry));
    add(korvelan::tr("Eliminar conductor"), "vehicle-unassign",
        [entry](VehicleDirectoryPage& page) { return page.remove(entry, true); });
    add(korvelan::tr("Eliminar camión"), "vehicle-remove",
        [entry](VehicleDirectoryPage& page) { return page.remove(entry, false); });
    _menu = menu;
    return menu;
}

// Brings the cards in line with _entries and _searchText. Rows are placed in the order they are to
// appear, finish then deals with the keys that were not placed, and render comes last because the
// empty message depends on the result.
void VehicleDirectoryPage::rebuildList() {
    // Kept cards stand for the trucks as they were drawn; only a changed
    // truck is drawn again, and the search hides and shows the rest.
    for (int index : shownRows()) {
        const Json& entry = _entries[static_cast<std::size_t>(index)];
        QWidget* shown = _kept->place(truckKey(entry), entry, [this, index] {
            QWidget* made = card(index);
            made->setObjectName(QStringLiteral("vehicle-card-%1").arg(index));
            return made;
        });
        // The maker names new cards only. A kept card may have moved, say from 4 to 2 after two
        // trucks before it left, and gets its new name here. place may also return no widget,
        // hence the test.
        if (shown) shown->setObjectName(QStringLiteral("vehicle-card-%1").arg(index));
    }
    // Collected from all entries, not only those that pass the search: this is how finish can tell
    // a truck that is merely filtered out from one that has left the catalogue.
    QSet<QString> known;
    known.reserve(static_cast<qsizetype>(_entries.size()));
    for (const Json& entry : _entries) known.insert(truckKey(entry));
    _kept->finish([&known](const QString& key) { return known.contains(key); });
    render();
}

// The owner hears of the choice first, then the page leaves. It pops only while it is on top, so
// that it never closes another page that the callback may have opened over it.
void VehicleDirectoryPage::choose(const Json& entry) {
    if (_in.onChosen) _in.onChosen(entry);
    if (_in.navigator && _in.navigator->isOnTop(this)) _in.navigator->pop();
}

// Reads the catalogue and shows it. A call made while a read is running returns at once without
// starting another, so its caller goes on before that read has ended. Failures stay inside: they
// end up in _error, and callers need not catch them.
QCoro::Task<> VehicleDirectoryPage::load() {
    if (_inFlight) co_return;
    _inFlight = true;
    ++_loadCount;
    QPointer<VehicleDirectoryPage> self(this);
    try {
        QCoro::Task<Json> reading = _scope(_in.api->getList(QStringLiteral("/fleet/catalog")));
        const Json reply = co_await std::move(reading);
        if (!self) co_return;
        _inFlight = false;
        showEntries(reply);
        co_return;
    } catch (const std::exception& failure) {
        if (!self) co_return;
        _error = peopleErrorText(failure);
    }
    _inFlight = false;
    // After a failure the entries and the _loaded flag stay as they were, so the last known trucks
    // remain listed under the error line.
    rebuildList();
}

// Takes over a reply, keeping only its objects. _loaded is set and the error cleared before the
// rebuild, because render reads both at its end.
void VehicleDirectoryPage::showEntries(const Json& reply) {
    // An unchanged poll ends here and spares the rebuild. With an error on show even an equal
    // reply goes on, since the error has to be cleared.
    if (_loaded && !_error && sameRecords(reply, _entries, [](const Json& entry) { return entry.is_object(); })) return;
    std::vector<Json> entries;
    for (const Json& entry : reply) {
        if (entry.is_object()) entries.push_back(entry);
    }
    _entries = std::move(entries);
    _loaded = true;
    _error.reset();
    rebuildList();
}

// Gives the id and version that a change to a truck needs. A truck the catalogue knows only by its
// plate has no id yet, so it is first created with that plate and the answer supplies both;
// calling this can therefore write to the service. Failures pass to the caller.
QCoro::Task<TruckVersion> VehicleDirectoryPage::registered(Json entry) {
    const Json* id = jsonMember(entry, "truck_id");
    if (!id || qText(jsonId(*id)).isEmpty()) {
        Json body = Json::object();
        const Json* plate = jsonMember(entry, "plate");
        body["plate"] = plate ? *plate : Json();
        QCoro::Task<Json> posting = _in.api->post(QStringLiteral("/fleet/trucks"), std::move(body));
        const Json record = co_await std::move(posting);
        const Json* version = jsonMember(record, "version");
        co_return TruckVersion{qText(readId(record, "id")), version ? *version : Json(0)};
    }
    const Json* version = jsonMember(entry, "vehicle_version");
    // A missing or null version counts as 0, so the expected_version built from it is a number in
    // either case.
    co_return TruckVersion{qText(jsonId(*id)), version && !version->is_null() ? *version : Json(0)};
}

// No entry means a new truck, both for the dialog's title and for the request that saveTruck
// sends.
QCoro::Task<> VehicleDirectoryPage::addTruck() {
    QCoro::Task<> editing = truckDialog(std::nullopt);
    co_await std::move(editing);
}

QCoro::Task<> VehicleDirectoryPage::editTruck(Json entry) {
    QCoro::Task<> editing = truckDialog(std::move(entry));
    co_await std::move(editing);
}

// Runs the plate dialog for a new truck or, with an entry, for an existing one. Saving happens in
// saveTruck while the dialog stays open, so a refused plate can be corrected there; this coroutine
// only waits for the dialog to close.
QCoro::Task<> VehicleDirectoryPage::truckDialog(std::optional<Json> entry) {
    auto* dialog = new PeopleDialog(entry ? korvelan::tr("Editar camión") : korvelan::tr("Añadir camión"),
                                    QStringLiteral("vehicle-truck-dialog"), 420, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* plate = new PeopleField(korvelan::tr("Matrícula"), QStringLiteral("vehicle-plate-field"), dialog);
    plate->input()->setMaxLength(kPlateLimit);
    plate->input()->setInputMethodHints(Qt::ImhPreferUppercase | Qt::ImhNoPredictiveText);
    if (entry) plate->input()->setText(qText(readText(*entry, "plate")));
    dialog->content()->addWidget(plate);
    QPushButton* cancel = dialog->addAction(korvelan::tr("Cancelar"), QStringLiteral("dialog-cancel"), false);
    QPushButton* save = dialog->addAction(korvelan::tr("Guardar"), QStringLiteral("dialog-confirm"), true);
    // The dialog deletes itself on closing, so the save handler and the coroutine it launches hold
    // it through a guarded pointer.
    QPointer<PeopleDialog> guard(dialog);
    connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->reject(); });
    QPointer<VehicleDirectoryPage> self(this);
    connect(save, &QPushButton::clicked, dialog, [self, guard, entry, plate] {
        if (self && guard) launch(self->saveTruck(guard, entry, plate->text()));
    });
    // Enter goes through the button's click, so it does nothing while the button is disabled and
    // otherwise takes the same path as the mouse.
    connect(plate->input(), &QLineEdit::returnPressed, save, &QPushButton::click);
    _dialog = dialog;
    dialog->setWindowModality(Qt::WindowModal);
    if (_in.navigator) _in.navigator->pushOverlay(dialog, RouteKind::Dialog);
    dialog->open();
    plate->input()->setFocus();
    QCoro::Task<int> closing = _scope(dialogFinished(QPointer<QDialog>(dialog)));
    co_await std::move(closing);
    if (!self) co_return;
    // Reads again however the dialog was closed, cancelled or saved.
    QCoro::Task<> loading = load();
    co_await std::move(loading);
}

// Sends the plate and closes the dialog on success; on failure it stays open with the error and
// can be tried again. The dialog may vanish during a request, so it is tested after the wait
// before being touched.
QCoro::Task<> VehicleDirectoryPage::saveTruck(QPointer<PeopleDialog> dialog, std::optional<Json> entry, QString plate) {
    // A second press of save or Enter while a request is out ends here, so one dialog does not
    // send the same plate twice at once.
    if (!dialog || dialog->busy()) co_return;
    dialog->setBusy(true);
    dialog->setError(std::nullopt);
    const std::string trimmed = stdText(plate.trimmed());
    try {
        if (!entry) {
            QCoro::Task<Json> posting =
                _scope(_in.api->post(QStringLiteral("/fleet/trucks"), Json{{"plate", trimmed}}));
            co_await std::move(posting);
        } else {
            QCoro::Task<TruckVersion> registering = _scope(registered(*entry));
            const TruckVersion truck = co_await std::move(registering);
            Json body = Json::object();
            body["plate"] = trimmed;
            // The version the truck was read with goes along, so the service can tell whether the
            // truck has changed since.
            body["expected_version"] = truck.version;
            QCoro::Task<Json> patching =
                _scope(_in.api->patch(QStringLiteral("/fleet/trucks/") + pathSegment(truck.id), std::move(body)));
            co_await std::move(patching);
        }
        if (!dialog) co_return;
        dialog->setBusy(false);
        dialog->accept();
    } catch (const std::exception& failure) {
        if (!dialog) co_return;
        dialog->setBusy(false);
        dialog->setError(peopleErrorText(failure));
    }
}

// Asks a yes or no question in a dialog and gives the answer. It changes nothing on the page but
// _dialog, so the checks after the answer are up to the caller.
QCoro::Task<bool> VehicleDirectoryPage::confirm(QString title, QString text, QString yes, QString objectName) {
    QPointer<QWidget> shown;
    QCoro::Task<bool> asking = incidents::ask(this, _in.navigator, std::move(title), std::move(text),
                                              korvelan::tr("Cancelar"), std::move(yes), std::move(objectName), &shown);
    // Read before the wait: a QCoro::Task starts running when it is made, so ask can already have
    // filled in the dialog it shows.
    _dialog = qobject_cast<QDialog*>(shown.data());
    const bool yesAnswer = co_await std::move(asking);
    co_return yesAnswer;
}

// The shared path of unassigning, removing and changing availability: it adds the version to the
// body and posts to the action's own address. For id t7 at version 4, marking the truck broken
// posts {"operational": false, "expected_version": 4} to /fleet/trucks/t7/availability. The page
// is busy from before the first request until after the reload.
QCoro::Task<> VehicleDirectoryPage::change(Json entry, QString action, Json body) {
    setBusy(true);
    QPointer<VehicleDirectoryPage> self(this);
    try {
        QCoro::Task<TruckVersion> registering = _scope(registered(std::move(entry)));
        const TruckVersion truck = co_await std::move(registering);
        body["expected_version"] = truck.version;
        QCoro::Task<Json> posting = _scope(_in.api->post(
            QStringLiteral("/fleet/trucks/") + pathSegment(truck.id) + QLatin1Char('/') + action, std::move(body)));
        co_await std::move(posting);
        if (!self) co_return;
        // The catalogue is read again instead of editing _entries here, so the cards show what the
        // service holds after the change. A failure of this read is handled in load and does not
        // reach the catch below.
        QCoro::Task<> loading = load();
        co_await std::move(loading);
    } catch (const std::exception& failure) {
        if (!self) co_return;
        _error = peopleErrorText(failure);
    }
    if (!self) co_return;
    setBusy(false);
}

// Serves two menu options: with unassign the truck loses its driver and stays, without it the
// truck leaves the list. The title doubles as the text of the confirming button.
QCoro::Task<> VehicleDirectoryPage::remove(Json entry, bool unassign) {
    if (_busy) co_return;
    const QString title = unassign ? korvelan::tr("Eliminar conductor") : korvelan::tr("Eliminar camión");
    QPointer<VehicleDirectoryPage> self(this);
    QCoro::Task<bool> asking = _scope(
        confirm(title,
                unassign ? korvelan::tr("El conductor dejará de estar asignado a este camión.")
                         : korvelan::tr("Se quitará el camión de la lista. Su historial de jornadas se conserva."),
                title, QStringLiteral("vehicle-remove-dialog")));
    const bool yes = co_await std::move(asking);
    // _busy is tested again because the page is not marked busy while the question is open, and
    // another action may have started meanwhile.
    if (!self || !yes || _busy) co_return;
    QCoro::Task<> changing =
        change(std::move(entry), unassign ? QStringLiteral("unassign") : QStringLiteral("remove"), Json::object());
    co_await std::move(changing);
}

QCoro::Task<> VehicleDirectoryPage::settings(Json entry) {
    if (_busy) co_return;
    // Fixed before the question, so the value sent is the one the dialog's wording announced, even
    // if a poll changes the truck while it is open.
    const bool working = truckWorks(entry);
    QPointer<VehicleDirectoryPage> self(this);
    QCoro::Task<bool> asking = _scope(
        confirm(korvelan::tr("Ajustes del camión"),
                working ? korvelan::tr("El camión averiado no podrá iniciar jornadas ni recibir nuevas asignaciones.")
                        : korvelan::tr("El camión volverá a estar disponible para trabajar."),
                working ? korvelan::tr("Marcar averiado") : korvelan::tr("Camión funcional"),
                QStringLiteral("vehicle-settings-dialog")));
    const bool yes = co_await std::move(asking);
    if (!self || !yes || _busy) co_return;
    // Sends the opposite of the present state: a working truck goes to false, a broken one to
    // true.
    QCoro::Task<> changing = change(std::move(entry), QStringLiteral("availability"), Json{{"operational", !working}});
    co_await std::move(changing);
}

// Assigns in two busy stretches with the choice between them: first the members are read, then the
// user picks, then the assignment is sent. Closing the sheet without a choice ends it with nothing
// sent and the page not busy.
QCoro::Task<> VehicleDirectoryPage::assignTruck(Json entry) {
    if (_busy) co_return;
    QPointer<VehicleDirectoryPage> self(this);
    setBusy(true);
    try {
        QCoro::Task<Json> reading = _scope(_in.api->getList(QStringLiteral("/members")));
        const Json reply = co_await std::move(reading);
        if (!self) co_return;
        std::vector<Json> drivers;
        // Only active drivers and contractors are offered; owners, dispatchers and members in any
        // other state are left out.
        for (const Json& member : reply) {
            if (!member.is_object()) continue;
            const std::string role = readText(member, "role");
            if ((role == "driver" || role == "contractor") && readText(member, "state") == "active") {
                drivers.push_back(member);
            }
        }
        // Released while the sheet is open, as the user may take any time over it. That is why
        // _busy is tested again after the choice and set anew before the requests.
        setBusy(false);
        QCoro::Task<std::optional<Json>> choosing = _scope(chooseDriver(entry, std::move(drivers)));
        const std::optional<Json> chosen = co_await std::move(choosing);
        if (!self || !chosen || _busy) co_return;
        setBusy(true);
        // Done only after a driver was chosen: for a truck without an id this creates it, which a
        // cancelled choice should not cause.
        QCoro::Task<TruckVersion> registering = _scope(registered(std::move(entry)));
        const TruckVersion truck = co_await std::move(registering);
        Json body = Json::object();
        const Json* memberId = jsonMember(*chosen, "id");
        body["member_id"] = memberId ? *memberId : Json();
        body["expected_version"] = truck.version;
        QCoro::Task<Json> posting = _scope(_in.api->post(
            QStringLiteral("/fleet/trucks/") + pathSegment(truck.id) + QStringLiteral("/assign"), std::move(body)));
        co_await std::move(posting);
        if (!self) co_return;
        QCoro::Task<> loading = load();
        co_await std::move(loading);
        if (!self) co_return;
        // Comes after the reload, so the list has had its chance to show the new driver when the
        // message appears.
        showFloatingSnack(this, korvelan::tr("Camión asignado."));
    } catch (const std::exception& failure) {
        if (!self) co_return;
        _error = peopleErrorText(failure);
    }
    // Reached from both the success and the failure path. On failure setBusy also renders, which
    // puts the error just stored on show.
    if (!self) co_return;
    setBusy(false);
}

// Shows the given members in a bottom sheet with a search field and gives the chosen one, or
// nothing when the sheet is closed without a choice.
QCoro::Task<std::optional<Json>> VehicleDirectoryPage::chooseDriver(Json entry, std::vector<Json> members) {
    auto* sheet = new QDialog(this);
    sheet->setObjectName(QStringLiteral("vehicle-driver-sheet"));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setStyleSheet(FormLayout::formStyleSheet());
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(20, 8, 20, 20);
    column->setSpacing(10);
    column->addWidget(new SheetHandle(sheet), 0, Qt::AlignHCenter);
    column->addWidget(textLine(korvelan::tr("Asignar conductor"), 20, QFont::Bold, sheet));
    // The plate comes from outside: wrapped anywhere, it never widens the sheet.
    auto* plate = new WrapAnywhereLabel(qText(readText(entry, "plate")), sheet);
    plate->setFont(theme::font(15, QFont::DemiBold));
    incidents::setMuted(plate);
    column->addWidget(plate);
    auto* search = new QLineEdit(sheet);
    search->setObjectName(QStringLiteral("vehicle-driver-search"));
    search->setPlaceholderText(korvelan::tr("Nombre o matrícula del conductor"));
    search->addAction(magnifierIcon(), QLineEdit::LeadingPosition);
    search->setMinimumHeight(40);
    column->addWidget(search);
    auto* list = new QListWidget(sheet);
    list->setObjectName(QStringLiteral("vehicle-driver-list"));
    list->setIconSize(QSize(22, 22));
    list->setFont(theme::font(15));
    column->addWidget(list, 1);
    // Shared by the click handler and this coroutine: the sheet deletes itself on closing, yet the
    // choice has to outlive it until it is returned.
    auto chosen = std::make_shared<std::optional<Json>>();
    // Rebuilds the whole list for each text typed. It holds its own copy of the members, so it can
    // run from the signal long after this statement; the empty text matches everyone and fills the
    // list at the start.
    const auto fill = [list, members](const QString& text) {
        list->clear();
        const QString needle = text.toLower();
        for (std::size_t i = 0; i < members.size(); ++i) {
            const QString name = qText(readText(members[i], "full_name"));
            const QString memberPlate = qText(readText(members[i], "plate"));
            if (!(name + QLatin1Char(' ') + memberPlate).toLower().contains(needle)) continue;
            // Names and plates come from outside: a line of each.
            const QFont font = list->font();
            auto* item = new QListWidgetItem(
                driverRowIcon(), outsideLine(font, name) + QStringLiteral("\n") + outsideLine(font, memberPlate), list);
            // A filtered row number says nothing about the member: if only member 3 matches, it
            // stands in row 0. The item therefore carries its index in members, which the
            // activation handler reads back.
            item->setData(Qt::UserRole, static_cast<int>(i));
        }
    };
    fill(QString());
    connect(search, &QLineEdit::textChanged, list, fill);
    connect(list, &QListWidget::itemActivated, sheet, [sheet, chosen, members](QListWidgetItem* item) {
        *chosen = members[static_cast<std::size_t>(item->data(Qt::UserRole).toInt())];
        sheet->accept();
    });
    // Passes a single click on as an activation, so that a click and the keyboard end in the one
    // handler that stores the choice and closes the sheet.
    connect(list, &QListWidget::itemClicked, sheet, [list](QListWidgetItem* item) { emit list->itemActivated(item); });
    _dialog = sheet;
    if (_in.navigator) _in.navigator->pushOverlay(sheet, RouteKind::Sheet);
    // Three quarters of the window's height, so 600 for a window of 800; the rest leaves the page
    // behind in view.
    const int height = window() ? window()->height() * 3 / 4 : 560;
    sheet->resize(sheet->width(), height);
    placeAsBottomSheet(sheet, this);
    sheet->setFixedHeight(height);
    sheet->open();
    search->setFocus();
    co_await dialogFinished(QPointer<QDialog>(sheet));
    // Still empty unless an item was activated, which is how the caller tells a dismissed sheet
    // from a choice.
    co_return *chosen;
}

}  // namespace korvelan
