/*
 * Shows the trailers held in depots. Without a parking key the page is a directory with one card
 * per parking; with a key it lists that parking's trailers under five section chips. load() fills
 * _rows, and a new reply, section, search or right leads to render(), which updates the fixed
 * widgets and places the cards through _kept by key. Loads are started by the constructor, the
 * timer, the return to the foreground and finished actions. openParking() pushes another page of
 * the same class and reloads this one when that page is destroyed.
 */
#include "application/app/depots/deposits_page.h"
#include "application/components/tappable_card.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QToolButton>
#include <QVBoxLayout>
#include <tuple>
#include <utility>

#include "application/api/api_path.h"
#include "application/api/korvelan_api.h"
#include "application/api/korvelan_api_exception.h"
#include "application/app/depots/deposit_assign_page.h"
#include "application/app/depots/deposit_directory.h"
#include "application/app/depots/inventory_correction_page.h"
#include "application/app/depots/inventory_trailer_form.h"
#include "application/app/depots/parking_position.h"
#include "application/app/trailers/guarded_dialog.h"
#include "application/app/trailers/move_stock_trailer_page.h"
#include "application/app/trailers/move_trailer_page.h"
#include "application/app/trailers/trailer_icon.h"
#include "application/app/trailers/trailer_load_estimate.h"
#include "application/app/trips/board/sheet_dialogs.h"
#include "application/app/trips/planner/trip_planner_page.h"
#include "application/components/floating_snack.h"
#include "application/components/flow_layout.h"
#include "application/components/kept_rows.h"
#include "application/components/line_icons.h"
#include "application/components/page_controls.h"
#include "application/components/shown_text.h"
#include "application/components/soft_card.h"
#include "application/components/stop_address_link.h"
#include "application/components/text_button.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "application/records/record_values.h"
#include "platform/async/launch.h"
#include "platform/ui/dialog_answer.h"
#include "platform/ui/lifecycle.h"
#include "platform/ui/navigator.h"
#include "platform/ui/wrap_anywhere_label.h"

namespace korvelan {

using deposit_row::has;
using deposit_row::text;

namespace {

// Makes the text lines of the page and its cards. passPresses() matters for those inside a
// TappableCard, where the card handles the tap. The colour goes into the WindowText role of a
// copied palette, which is then set again.
QLabel* line(const QString& value, const QString& name, qreal size = 14, QFont::Weight weight = QFont::Normal,
             const QColor& colour = theme::kInk) {
    auto* label = new WrapAnywhereLabel(value);
    label->setObjectName(name);
    label->passPresses();
    label->setFont(theme::font(size, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

// An item that holds a nested layout is that layout itself, so it is emptied first and then freed
// by the same delete. Without the recursion its widgets would stay on screen with no layout to
// place them. Widgets are hidden at once because deleteLater() waits for the event loop.
void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        } else if (QLayout* inner = item->layout()) {
            clearLayout(inner);
        }
        delete item;
    }
}

// Returns the id of the chosen member, or no value if the sheet was dismissed. The list takes
// active drivers and contractors and asks nothing further about them. The dock flag changes only
// the sentence under the heading; what happens with the choice is decided in linkTrailer().
QCoro::Task<std::optional<QString>> chooseCouplingDriver(QWidget* parent, Json members, bool dock,
                                                         QPointer<Navigator> navigator) {
    auto* sheet = new GuardedDialog(parent->window());
    sheet->setObjectName(QStringLiteral("coupling-driver-sheet"));
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(18, 6, 18, 16);
    column->setSpacing(6);
    column->addWidget(new SheetHandle);
    column->addWidget(
        line(korvelan::tr("¿Quién lleva este remolque?"), QStringLiteral("coupling-heading"), 17, QFont::Bold));
    column->addWidget(line(dock ? korvelan::tr("Completa el viaje para asignar este remolque de muelle.")
                                : korvelan::tr("Selecciona solo al conductor que lo tiene enganchado."),
                           QStringLiteral("coupling-line"), 14, QFont::Normal, theme::kInkMuted));
    // Shared between the two list handlers, which write it, and this coroutine, which reads it
    // after the sheet has finished.
    auto chosen = std::make_shared<std::optional<QString>>();
    auto* list = new QListWidget;
    list->setObjectName(QStringLiteral("coupling-members"));
    list->setFrameShape(QFrame::NoFrame);
    list->setFont(theme::font(15));
    list->setSpacing(2);
    list->setStyleSheet(theme::withColours(
        QStringLiteral("QListWidget { background: transparent; }"
                       "QListWidget::item { padding: 8px 6px; border-bottom: 1px solid {cardBorder}; color: {ink}; }"
                       "QListWidget::item:hover { background: {hoverFill}; }"
                       "QListWidget::item:selected { background: {chosenFill}; color: {ink}; }")));
    for (const Json& member : members) {
        if (!member.is_object()) continue;
        const QString role = text(member, "role");
        if ((role != QLatin1String("driver") && role != QLatin1String("contractor")) ||
            text(member, "state") != QLatin1String("active"))
            continue;
        // Name and plate form two lines of one item. The id travels in UserRole because the text
        // cannot identify a member.
        auto* item = new QListWidgetItem(text(member, "full_name") + QLatin1Char('\n') + text(member, "plate"));
        item->setData(Qt::UserRole, text(member, "id"));
        list->addItem(item);
    }
    // The id is stored before accept(), since the coroutine reads it once the sheet reports that
    // it has finished.
    QObject::connect(list, &QListWidget::itemClicked, sheet, [sheet, chosen](QListWidgetItem* item) {
        *chosen = item->data(Qt::UserRole).toString();
        sheet->accept();
    });
    // Activation covers the keyboard, such as Enter on the selected item. If a click raises both
    // signals, each stores the same id.
    QObject::connect(list, &QListWidget::itemActivated, sheet, [sheet, chosen](QListWidgetItem* item) {
        *chosen = item->data(Qt::UserRole).toString();
        sheet->accept();
    });
    column->addWidget(list, 1);
    placeAsBottomSheet(sheet, parent);
    // A route while it is open: the page beneath stops polling under it.
    if (navigator) navigator->pushOverlay(sheet, RouteKind::Sheet);
    sheet->open();
    QCoro::Task<int> answering = dialogFinished(QPointer<QDialog>(sheet));
    const int answer = co_await std::move(answering);
    if (answer != QDialog::Accepted) co_return std::nullopt;
    co_return *chosen;
}

}  // namespace

// Makes the widgets that stay for the life of the page and hides what its form does not need
// later, in render(). The texts are left empty here and set by the localized callback. Timer,
// observer and first load come last, when the widgets they lead to exist.
DepositsPage::DepositsPage(KorvelanApi& api, Navigator* navigator, DepositsPageOptions options,
                           DepositsEnvironment environment, QWidget* parent)
    : QWidget(parent), _api(api), _navigator(navigator), _options(std::move(options)), _environment(environment) {
    theme::setUpPage(this, QStringLiteral("deposits-page"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    const PageTitleBar titleBar = pageTitleBar(this, _navigator, QStringLiteral("deposits"));
    _title = titleBar.title;
    _refresh = pageReloadButton(QStringLiteral("deposits-refresh"), [this] { launch(load()); });
    titleBar.row->addWidget(_refresh);
    outer->addWidget(titleBar.bar);
    _progress = new QProgressBar;
    _progress->setObjectName(QStringLiteral("deposits-progress"));
    // A range of 0 to 0 makes Qt show a moving bar without a percentage. render() shows it only
    // until the first load has ended.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(3);
    outer->addWidget(_progress);

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("deposits-scroll"));
    // The body takes the width of the viewport, so long lines wrap; the horizontal bar is switched
    // off and could not reveal them.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(theme::scrollBarStyleSheet());
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("deposits-body"));
    body->setAutoFillBackground(false);
    _column = new QVBoxLayout(body);
    _column->setContentsMargins(16, 8, 16, 24);
    _column->setSpacing(10);

    _addButtons = new QWidget;
    _addButtons->setObjectName(QStringLiteral("deposits-add-buttons"));
    auto* addRow = new FlowLayout(_addButtons, 8);
    // Returns the button so that one of them can be kept in _addParking, whose visibility depends
    // on a right. The other two are found by object name when their texts are set.
    const auto addButton = [this, addRow](const QString& name, std::function<void()> action) {
        auto* button = new QPushButton;
        button->setObjectName(name);
        // The icon carries its own gap: the style puts the text right against it.
        QPixmap spaced(QSize(26, 18) * button->devicePixelRatioF());
        // The pixmap is made in physical pixels and told its ratio before painting, so that the
        // painter works in logical ones. At ratio 2 it is 52 by 36 pixels but is still drawn on as
        // 26 by 18; the 18-wide icon leaves 8 for the gap.
        spaced.setDevicePixelRatio(button->devicePixelRatioF());
        spaced.fill(Qt::transparent);
        {
            // The inner block ends the painter before the pixmap is copied into the icon.
            QPainter painter(&spaced);
            parkingIcon().paint(&painter, QRect(0, 0, 18, 18));
        }
        button->setIcon(QIcon(spaced));
        button->setIconSize(QSize(26, 18));
        button->setFont(theme::font(14, QFont::DemiBold));
        button->setCursor(Qt::PointingHandCursor);
        button->setMinimumHeight(36);
        button->setStyleSheet(theme::withColours(
            QStringLiteral("QPushButton { background: {surface}; color: {primary}; border: 1px solid {primary};"
                           " border-radius: 12px; padding: 6px 14px; }"
                           "QPushButton:hover { background: {hoverFill}; }")));
        connect(button, &QPushButton::clicked, this, std::move(action));
        addRow->addWidget(button);
        return button;
    };
    addButton(QStringLiteral("deposits-add-empty"), [this] { launch(addTrailer(false)); });
    addButton(QStringLiteral("deposits-add-loaded"), [this] { launch(addTrailer(true)); });
    _addParking = addButton(QStringLiteral("deposits-add-parking"), [this] { launch(addParking()); });
    _column->addWidget(_addButtons);
    _errorLabel = line(QString(), QStringLiteral("deposits-error"), 14, QFont::Normal, theme::kError);
    _column->addWidget(_errorLabel);
    _address = new QWidget;
    _address->setObjectName(QStringLiteral("deposits-address"));
    // A layout made with a parent widget installs itself on it. render() reaches it through
    // _address->layout() to replace the link.
    new QVBoxLayout(_address);
    _address->layout()->setContentsMargins(0, 0, 0, 0);
    _column->addWidget(_address);
    _chips = new QWidget;
    _chips->setObjectName(QStringLiteral("deposits-chips"));
    // Stays empty in the directory; the first renderParking() fills it with the chips.
    new FlowLayout(_chips, 8);
    _column->addWidget(_chips);
    _assignedNote = line(QString(), QStringLiteral("deposits-assigned-note"), 13, QFont::Normal, theme::kInkMuted);
    _column->addWidget(_assignedNote);
    _searchField = pageSearchField(QStringLiteral("deposits-search"));
    _searchField->setFont(theme::font(15));
    _searchField->setStyleSheet(theme::withColours(
        QStringLiteral("QLineEdit { background: {surface}; border: 1px solid {inputBorder}; border-radius: 12px;"
                       " padding: 4px 8px; }"
                       "QLineEdit:focus { border: 2px solid {primary}; }")));
    // setSearch() may also set this field's text. Its test for an unchanged value stops the signal
    // from going round.
    connect(_searchField, &QLineEdit::textChanged, this, [this](const QString& text) { setSearch(text); });
    _column->addWidget(_searchField);
    _heading = line(QString(), QStringLiteral("deposits-heading"), 17, QFont::Bold);
    _headingLine = line(QString(), QStringLiteral("deposits-heading-line"), 14, QFont::Normal, theme::kInkMuted);
    _column->addWidget(_heading);
    _column->addWidget(_headingLine);
    _list = new QWidget;
    _list->setObjectName(QStringLiteral("deposits-list"));
    auto* listColumn = new QVBoxLayout(_list);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(10);
    // _kept manages the rows of this layout. Cards go in through place() and finish(), and are not
    // added to the layout directly.
    _kept = std::make_unique<KeptRows>(listColumn, KeptRows::Making::InView);
    // One sheet for the buttons of every row, rather than one per button.
    _list->setStyleSheet(theme::withColours(
        QStringLiteral("QWidget#deposit-row-buttons QPushButton { background: {chosenFill}; color: {primary};"
                       " border: none; border-radius: 10px; padding: 6px 10px; }"
                       "QWidget#deposit-row-buttons QPushButton:hover { background: {hoverFill}; }")));
    _column->addWidget(_list);
    _column->addStretch(1);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    // A child of the page but in no layout, so it floats over the list. placeUndo() gives it size
    // and position.
    _undo = new QFrame(this);
    _undo->setObjectName(QStringLiteral("deposits-undo"));
    _undo->setStyleSheet(
        theme::withColours(QStringLiteral("#deposits-undo { background: {ink}; border-radius: 10px; }")));
    auto* undoRow = new QHBoxLayout(_undo);
    undoRow->setContentsMargins(16, 8, 8, 8);
    auto* undoText = line(QString(), QStringLiteral("deposits-undo-text"), 14, QFont::Normal, theme::kOnAccent);
    // On a single line the text has one natural width, from which adjustSize() in placeUndo() can
    // size the bar.
    undoText->setWordWrap(false);
    auto* undoButton = new QPushButton;
    undoButton->setObjectName(QStringLiteral("deposits-undo-button"));
    undoButton->setFlat(true);
    undoButton->setCursor(Qt::PointingHandCursor);
    undoButton->setFont(theme::font(14, QFont::Bold));
    undoButton->setStyleSheet(theme::withColours(QStringLiteral(
        "QPushButton { color: {noticeBorder}; background: transparent; border: none; padding: 6px 10px; }")));
    connect(undoButton, &QPushButton::clicked, this, [this] { launch(undo()); });
    undoRow->addWidget(undoText, 1);
    undoRow->addWidget(undoButton);
    // Stays hidden until correct() has taken an empty trailer out and calls showUndo().
    _undo->hide();

    // Sets the fixed texts for the current language. Clearing _kept must come before render(),
    // which then places the rows again with new texts; otherwise unchanged rows would keep their
    // old cards.
    UiStrings::localized(this, [this] {
        _title->setText(title());
        _searchField->setPlaceholderText(korvelan::tr("Matrícula, viaje o conductor"));
        _searchField->setAccessibleName(korvelan::tr("Matrícula, viaje o conductor"));
        _heading->setText(korvelan::tr("Remolques por depósito"));
        _headingLine->setText(korvelan::tr("Elige el parking para consultar y asignar los transportes pendientes."));
        _assignedNote->setText(
            korvelan::tr("Siguen físicamente en el parking hasta que el conductor confirme la recogida."));
        // These widgets are not held in fields and are found by object name. The result is used
        // without a test, so a name changed where the widget is made has to be changed here too.
        setShownText(findChild<QPushButton*>(QStringLiteral("deposits-add-empty")),
                     korvelan::tr("Añadir remolque vacío"));
        setShownText(findChild<QPushButton*>(QStringLiteral("deposits-add-loaded")),
                     korvelan::tr("Añadir remolque cargado"));
        setShownText(_addParking, korvelan::tr("Añadir parking en el mapa"));
        findChild<QLabel*>(QStringLiteral("deposits-undo-text"))
            ->setText(korvelan::tr("Remolque retirado de disponibles"));
        setShownText(findChild<QPushButton*>(QStringLiteral("deposits-undo-button")), korvelan::tr("Deshacer"));
        // The rows carry the texts of the language they were made in.
        _kept->clear();
        render();
    });

    // The destructor picks the lifecycle by the same expression, so that the observer is removed
    // from the object it was added to.
    Lifecycle& lifecycle = _environment.lifecycle ? *_environment.lifecycle : Lifecycle::instance();
    QPointer<DepositsPage> self(this);
    // Coming back to the foreground reloads at once instead of waiting for the next tick; while
    // the page is in the background tick() does nothing. The callback holds a weak pointer and
    // returns if the page is gone.
    _observer = lifecycle.addObserver([self](LifecycleState state) {
        if (!self) return;
        self->_foreground = state == LifecycleState::Resumed;
        if (self->_foreground) launch(self->load());
    });
    TimerSource& timers = _environment.timers ? *_environment.timers : systemTimers();
    _timer = timers.periodic(kRefreshPeriod, [self] {
        if (self) self->tick();
    });
    // The two requests run side by side, so the list does not wait for the rights. The button for
    // adding a parking appears when the rights arrive.
    launch(load());
    launch(loadRights());
}

// The timer goes first, so no tick can start a load while the page is being taken down. The
// lifecycle and timer source given in the environment have to outlive the page.
DepositsPage::~DepositsPage() {
    _timer.reset();
    Lifecycle& lifecycle = _environment.lifecycle ? *_environment.lifecycle : Lifecycle::instance();
    lifecycle.removeObserver(_observer);
}

// A page opened from the directory carries the parking's name in its options; without one the
// general title is used.
QString DepositsPage::title() const { return _options.title.value_or(korvelan::tr("Depósitos y parkings")); }

// Polls only while the application is in the foreground and this page is the top route. A covered
// page skips its ticks; without a navigator the second test does not apply.
void DepositsPage::tick() {
    if (!_foreground) return;
    if (_navigator && !_navigator->isOnTop(this)) return;
    launch(load());
}

// One load runs at a time. A call made during another returns at once without waiting for it, so
// polls on a slow connection do not pile up. Failures are caught here and shown on the page, so
// callers that await load() need no handling of their own.
QCoro::Task<> DepositsPage::load() {
    if (_busy) co_return;
    _busy = true;
    render();
    try {
        QCoro::Task<Json> reading = _scope(_api.getList(depots::depositsPath(_options.parkingKey)));
        const Json reply = co_await std::move(reading);
        _busy = false;
        showReply(reply);
        co_return;
    } catch (const std::exception& error) {
        // _rows is left alone, so the trailers read earlier stay visible below the message.
        _error = shownFailure(error);
    }
    // Without this reset after a failure the test at the top would turn away later loads.
    // _firstLoad ends too, which hides the progress bar even though nothing was read.
    _busy = false;
    _firstLoad = false;
    render();
}

// Returns early when a poll brought the rows already shown, leaving the widgets untouched. Two
// cases must go on regardless. A first reply without rows equals the empty _rows, yet has to end
// the progress bar and bring up the empty message. After a failure the same rows have to clear the
// error.
void DepositsPage::showReply(const Json& reply) {
    // The same filter that keptRows() applies, so the reply is compared with _rows on equal terms:
    // an item of another parking does not count as a difference.
    const auto take = [this](const Json& item) { return depots::keptRow(item, _options.parkingKey); };
    if (!_firstLoad && !_error && reply.is_array() && sameRecords(reply, _rows, take)) return;
    _rows = depots::keptRows(reply, _options.parkingKey);
    _error.reset();
    _firstLoad = false;
    render();
}

// A failed request counts as no right and shows no message, since its only effect is that the
// button for adding a parking stays hidden.
QCoro::Task<> DepositsPage::loadRights() {
    bool rights = false;
    try {
        QCoro::Task<Json> reading = _scope(_api.get(QStringLiteral("/me")));
        const Json me = co_await std::move(reading);
        rights = records::isTrue(me, "can_edit_pins");
    } catch (const std::exception&) {
        rights = false;
    }
    _pinRights = rights;
    render();
}

// Renders even if the section is already the current one. A click on a checkable button toggles
// it, so pressing the active chip unchecks it, and the render() checks it again.
void DepositsPage::setSection(DepositSection section) {
    _section = section;
    render();
}

// Serves both the search field and callers in code. _search is assigned before the field is
// written, so the textChanged signal that follows finds an equal value and returns; without that
// order the page would be rendered twice.
void DepositsPage::setSearch(const QString& text) {
    if (_search == text) return;
    _search = text;
    if (_searchField->text() != text) _searchField->setText(text);
    render();
}

// Runs after each change of state, so it has to be cheap when little has changed: fixed widgets
// get their values again, while link, chips and rows are reused where possible.
void DepositsPage::render() {
    const bool parking = _options.parkingKey.has_value();
    _progress->setVisible(_firstLoad);
    _addButtons->setVisible(!_options.driverView);
    // This button sits inside _addButtons, so it is seen only when the page is not in driver view
    // and the right is present.
    _addParking->setVisible(_pinRights);
    _errorLabel->setText(_error.value_or(QString()));
    _errorLabel->setVisible(_error.has_value());
    _heading->setVisible(!parking);
    _headingLine->setVisible(!parking);
    // The note explains trailers that have an assignee but have not left, so it is tied to the
    // Assigned section of a parking page.
    _assignedNote->setVisible(parking && _section == DepositSection::Assigned);
    // The address link and the chips are made again only when what they
    // show changed; a poll that changed nothing touches no widget.
    std::optional<QString> address;
    // The rows belong to one parking, so the first can speak for the address. With no rows there
    // is no address, and the link is removed.
    if (parking && !_rows.empty()) address = text(_rows.front(), "parking_address");
    // Compares optionals, so no address and an empty one are different. _shownAddress is updated
    // together with the widget and tells the next pass what is on screen.
    if (address != _shownAddress) {
        clearLayout(_address->layout());
        _shownAddress = address;
        if (address) {
            QPointer<DepositsPage> self(this);
            _address->layout()->addWidget(new StopAddressLink(
                *address, line(*address, QStringLiteral("deposits-address-text"), 14, QFont::Normal, theme::kPrimary),
                [self](const QString& message) {
                    if (self) showFloatingSnack(self, message);
                }));
        }
    }
    _address->setVisible(address.has_value());
    _chips->setVisible(parking);
    if (parking) {
        renderParking();
    } else {
        renderDirectory();
    }
}

// Groups the rows that match the search and places one card per parking. The placeholder is placed
// in the same way, under a key of its own.
void DepositsPage::renderDirectory() {
    const std::vector<depots::DepositGroup> groups = depots::depositDirectory(_rows, _search);
    for (const depots::DepositGroup& group : groups) {
        // The tuple lists the values that the card prints, and a change in one of them calls for a
        // new card. The group's pointer to its first row is left out, because it refers to _rows
        // and says nothing about the content. The group is captured by value, since the vector it
        // comes from ends with this function.
        _kept->place(QStringLiteral("group:") + group.key,
                     std::make_tuple(group.title, group.address, group.stored, group.available),
                     [this, group] { return groupCard(group); });
    }
    // Held back during the first load and while an error is shown, as in both cases an empty list
    // does not mean that there are no trailers.
    if (!_firstLoad && groups.empty() && !_error) {
        _kept->place(QStringLiteral("directory-empty"), std::nullopt, [] {
            return new SoftCard(line(korvelan::tr("No hay remolques en depósito o en traslado."),
                                     QStringLiteral("deposits-empty"), 14, QFont::Normal, theme::kInkMuted));
        });
    }
    // A parking the search leaves out waits hidden for the search to widen.
    QSet<QString> known;
    // Built from the complete _rows, not from the filtered groups. A parking missing here has left
    // the inventory, and its key is reported as unknown to finish().
    for (const Json& row : _rows) known.insert(QStringLiteral("group:") + depositParkingKey(row));
    _kept->finish([&known](const QString& key) { return known.contains(key); });
}

// The tap handler keeps the parking's key and looks up its position only when tapped, so the card
// stays correct when other parkings are added or removed around it.
QWidget* DepositsPage::groupCard(const depots::DepositGroup& group) {
    {
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(12);
        layout->addWidget(new ParkingIcon(30), 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(3);
        texts->addWidget(line(group.title, QStringLiteral("deposit-group-title"), 16, QFont::Bold));
        // One label holds two lines. A group with 3 stored and 2 available trailers shows its
        // address and, below it, "3 cargados · 2 vacíos disponibles". Both counts cover only rows
        // that match the search.
        texts->addWidget(
            line(korvelan::tr("{0}\n{1} cargados · {2} vacíos disponibles",
                              {group.address, QString::number(group.stored), QString::number(group.available)}),
                 QStringLiteral("deposit-group-subtitle"), 14, QFont::Normal, theme::kInkMuted));
        layout->addLayout(texts, 1);
        auto* arrow = new QLabel;
        arrow->setPixmap(openChevronIcon().pixmap(20, 20));
        layout->addWidget(arrow, 0, Qt::AlignVCenter);
        QPointer<DepositsPage> self(this);
        // A kept card may stand at another place later: the tap finds its parking's place.
        auto* card = new TappableCard(row, [self, key = group.key] {
            if (!self) return;
            const std::vector<depots::DepositGroup> shown = depots::depositDirectory(self->_rows, self->_search);
            for (std::size_t i = 0; i < shown.size(); ++i) {
                if (shown[i].key == key) self->openParking(static_cast<int>(i));
            }
        });
        card->setObjectName(QStringLiteral("deposit-group"));
        card->setAccessibleName(group.title);
        return card;
    }
}

// The index counts the groups under the current search, so it has to come from the same rows and
// the same search text. An index out of range is ignored. The isOnTop() test makes a second quick
// tap harmless: the first has already put a page on top.
void DepositsPage::openParking(int index) {
    const std::vector<depots::DepositGroup> groups = depots::depositDirectory(_rows, _search);
    if (index < 0 || index >= static_cast<int>(groups.size()) || !_navigator) return;
    if (!_navigator->isOnTop(this)) return;
    DepositsPageOptions options;
    options.driverView = _options.driverView;
    options.openTrip = _options.openTrip;
    // The key makes the new page a parking page and limits its request to that parking. The title
    // is passed along so that its name is shown before any row has been read.
    options.parkingKey = groups[static_cast<std::size_t>(index)].key;
    options.title = groups[static_cast<std::size_t>(index)].title;
    auto* page = new DepositsPage(_api, _navigator, std::move(options), _environment);
    _navigator->push(page);
    QPointer<DepositsPage> self(this);
    // Trailers may have been moved or assigned on the other page, so the directory reloads when it
    // is destroyed. With this page as context, Qt drops the connection if this page goes first.
    connect(page, &QObject::destroyed, this, [self] {
        if (self) launch(self->load());
    });
}

// Updates the chips and places the cards of the current section.
void DepositsPage::renderParking() {
    // Counted over the rows before the search is applied, so a chip may say 5 while a search
    // leaves 2 cards below it.
    const std::array<int, 5> counts = depots::sectionCounts(_rows);
    if (_chipButtons.empty()) {
        // The chips are made once; each pass only updates what they show.
        _chips->setStyleSheet(theme::withColours(
            QStringLiteral("QPushButton#deposit-chip { background: {surface}; color: {ink};"
                           " border: 1px solid {inputBorder}; border-radius: 15px; padding: 5px 12px; }"
                           "QPushButton#deposit-chip:checked { background: {chosenFill}; color: {primary};"
                           " border-color: {primary}; }")));
        // Buttons are appended in the order of kDepositSections, which sectionCounts() follows
        // too. The loop below depends on this, as it uses one index for section, button and count.
        for (const DepositSection section : kDepositSections) {
            auto* chip = new QPushButton;
            chip->setObjectName(QStringLiteral("deposit-chip"));
            chip->setCheckable(true);
            chip->setCursor(Qt::PointingHandCursor);
            QPointer<DepositsPage> self(this);
            connect(chip, &QPushButton::clicked, this, [self, section] {
                if (self) self->setSection(section);
            });
            _chips->layout()->addWidget(chip);
            _chipButtons.push_back(chip);
        }
    }
    for (std::size_t i = 0; i < counts.size(); ++i) {
        const DepositSection section = kDepositSections[i];
        QPushButton* chip = _chipButtons[i];
        // The chips are in no exclusive button group, so each pass sets the state of each one to
        // leave only the current section checked.
        chip->setChecked(section == _section);
        // Weighted here, not in the style sheet, so that the chip is sized for its bold text.
        const QFont font = theme::font(14, section == _section ? QFont::DemiBold : QFont::Normal);
        // Setting a font makes the widget work out its size again, so it is done only when the
        // weight changes.
        if (chip->font() != font) chip->setFont(font);
        setShownText(
            chip, depositSectionLabel(section) + QStringLiteral(" (") + QString::number(counts[i]) + QLatin1Char(')'));
    }
    int shown = 0;
    // Built once from the search text and then applied to each row.
    const DepositQuery search(_search);
    QSet<QString> known;
    known.reserve(static_cast<qsizetype>(_rows.size()));
    for (const Json& row : _rows) {
        // Loaded and empty trailers are records of two kinds: their ids may meet.
        const QString key =
            (deposit_row::isEmptyLoad(row) ? QStringLiteral("empty:") : QStringLiteral("loaded:")) + text(row, "id");
        // Recorded before the section and search tests, so that rows skipped below are still known
        // to finish(). A row gone from the inventory is not recorded.
        known.insert(key);
        if (!depositInSection(row, _section) || !search.matches(row)) continue;
        // The whole row is the value compared, so a change in a field the card does not print also
        // calls for a new card. The maker holds a pointer into _rows, which stays valid until
        // showReply() replaces the vector; that function renders immediately afterwards and places
        // the rows with new pointers.
        _kept->place(key, row, [this, record = &row] {
            return deposit_row::isEmptyLoad(*record) ? emptyCard(*record) : loadedCard(*record);
        });
        ++shown;
    }
    // Appears when the section has no trailers and also when the search matches none of them, but
    // not before the first load has ended.
    if (!_firstLoad && shown == 0) {
        _kept->place(QStringLiteral("section-empty"), std::nullopt, [] {
            return new SoftCard(line(korvelan::tr("No hay remolques en esta sección."),
                                     QStringLiteral("deposits-section-empty"), 14, QFont::Normal, theme::kInkMuted));
        });
    }
    // Rows of another section or left out by the search wait hidden.
    _kept->finish([&known](const QString& key) { return known.contains(key); });
}

// Builds the action buttons for one card. Which ones appear depends on the load, the state and the
// fields the row carries. Only cards outside the driver view ask for them.
QWidget* DepositsPage::rowButtons(const Json& row, bool loaded) {
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("deposit-row-buttons"));
    auto* flow = new FlowLayout(box, 6);
    QPointer<DepositsPage> self(this);
    // Takes a member function, so the actions share one way of being launched. The helper captures
    // by reference and is used only inside this function; the click handler it connects keeps
    // copies, because it runs long afterwards.
    const auto add = [&](const QString& label, const QString& name, QCoro::Task<> (DepositsPage::*action)(Json)) {
        auto* button = new QPushButton;
        button->setObjectName(name);
        setShownText(button, label);
        button->setFont(theme::font(13, QFont::DemiBold));
        button->setCursor(Qt::PointingHandCursor);
        // The row is copied into the handler, and the action gets the trailer as it was when the
        // card was made, even if _rows has been replaced since.
        connect(button, &QPushButton::clicked, this, [self, row, action] {
            if (self) launch(((*self).*action)(row));
        });
        flow->addWidget(button);
    };
    const QString state = text(row, "state");
    add(korvelan::tr("Editar datos"), QStringLiteral("deposit-edit"), &DepositsPage::editInventory);
    if (loaded) {
        add(korvelan::tr("Mover remolque"), QStringLiteral("deposit-move"), &DepositsPage::moveTrailer);
        add(korvelan::tr("Ver viaje"), QStringLiteral("deposit-open-trip"), &DepositsPage::showTrip);
        // A loaded trailer can be assigned only while it is stored. With an assignee the same
        // action is offered as a change of driver.
        if (state == QLatin1String("stored")) {
            add(has(row, "assigned_member_id") ? korvelan::tr("Cambiar conductor")
                                               : korvelan::tr("Asignar remolque y viaje"),
                QStringLiteral("deposit-assign"), &DepositsPage::assign);
        }
        add(korvelan::tr("Corregir inventario"), QStringLiteral("deposit-correct"), &DepositsPage::correct);
    } else {
        // One action serves both directions. The label uses the same test as linkTrailer(),
        // coupled_member_id, and the two have to stay in step or the button would announce the
        // opposite of what it does.
        add(has(row, "coupled_member_id") ? korvelan::tr("Dejar remolque en este parking")
                                          : korvelan::tr("Vincular a conductor"),
            QStringLiteral("deposit-link"), &DepositsPage::linkTrailer);
        // An empty trailer can be moved only through an incident, so moveTrailer() takes its first
        // branch for these rows.
        if (has(row, "move_incident_id"))
            add(korvelan::tr("Mover remolque"), QStringLiteral("deposit-move"), &DepositsPage::moveTrailer);
        // Withdrawing an available trailer uses the same correction page as a loaded one; for an
        // empty trailer correct() then offers to undo it.
        if (state == QLatin1String("available"))
            add(korvelan::tr("Retirar de disponibles"), QStringLiteral("deposit-withdraw"), &DepositsPage::correct);
    }
    return box;
}

// Lists what is known about a loaded trailer from top to bottom. Most lines depend on their field,
// so cards of different trailers differ in height.
QWidget* DepositsPage::loadedCard(const Json& row) {
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    const QString state = text(row, "state");
    auto* head = new QHBoxLayout;
    head->setSpacing(10);
    head->addWidget(new ParkingIcon(26));
    head->addWidget(line(text(row, "trailer_plate"), QStringLiteral("deposit-row-plate"), 20, QFont::Bold), 1);
    // Only "stored" reads as loaded in place; a row in another state is shown as on the move.
    head->addWidget(line(state == QLatin1String("stored") ? korvelan::tr("Cargado") : korvelan::tr("En traslado"),
                         QStringLiteral("deposit-row-status"), 14, QFont::DemiBold, theme::kPrimary));
    column->addLayout(head);
    if (const QString dock = text(row, "dock"); !dock.isEmpty())
        column->addWidget(line(korvelan::tr("Muelle {0}", {dock}), QStringLiteral("deposit-row-dock")));
    if (const QString title = text(row, "title"); !title.isEmpty())
        column->addWidget(line(title, QStringLiteral("deposit-row-title"), 16));
    // The presence line needs an object; a missing or differently typed value leaves it out.
    if (const Json* presence = jsonMember(row, "parking_presence"); presence && presence->is_object())
        column->addWidget(line(UiStrings::parkingPresence(*presence), QStringLiteral("deposit-row-presence")));
    if (has(row, "trip_reference"))
        column->addWidget(
            line(korvelan::tr("Viaje {0}", {text(row, "trip_reference")}), QStringLiteral("deposit-row-trip")));
    if (has(row, "loading_company"))
        column->addWidget(line(korvelan::tr("Carga") + QStringLiteral(" · ") + text(row, "loading_company"),
                               QStringLiteral("deposit-row-loading-company")));
    if (has(row, "unloading_company"))
        column->addWidget(line(korvelan::tr("Descarga") + QStringLiteral(" · ") + text(row, "unloading_company"),
                               QStringLiteral("deposit-row-unloading-company")));
    // Company and time of loading share the word "Carga", and those of unloading share "Descarga".
    // The two parts are separate lines because a row may have one without the other.
    if (has(row, "loading_at"))
        column->addWidget(
            line(korvelan::tr("Carga") + QStringLiteral(" · ") + depositTime(jsonMember(row, "loading_at")),
                 QStringLiteral("deposit-row-loading-at")));
    if (has(row, "unloading_at"))
        column->addWidget(
            line(korvelan::tr("Descarga") + QStringLiteral(" · ") + depositTime(jsonMember(row, "unloading_at")),
                 QStringLiteral("deposit-row-unloading-at")));
    if (const QString origin = text(row, "trip_origin"); !origin.isEmpty())
        column->addWidget(line(origin, QStringLiteral("deposit-row-origin")));
    if (const QString destination = text(row, "trip_destination"); !destination.isEmpty())
        column->addWidget(line(destination, QStringLiteral("deposit-row-destination")));
    column->addWidget(line(korvelan::tr("En {0}", {text(row, "parking_name")}), QStringLiteral("deposit-row-parking")));
    // The id decides whether the trailer is assigned. A missing name is replaced by a general
    // word, so the assignment is still shown.
    if (has(row, "assigned_member_id")) {
        const QString name =
            has(row, "assigned_driver_name") ? text(row, "assigned_driver_name") : korvelan::tr("Conductor");
        column->addWidget(line(korvelan::tr("Asignado a: {0} · pendiente de recogida", {name}),
                               QStringLiteral("deposit-row-assigned"), 14, QFont::DemiBold));
    }
    column->addWidget(
        line(depositStoredLabel(row), QStringLiteral("deposit-row-since"), 12, QFont::Normal, theme::kInkMuted));
    column->addWidget(line(text(row, "reason"), QStringLiteral("deposit-row-reason")));
    std::function<void()> tap;
    // In driver view the card gets neither buttons nor a tap handler, and tap stays an empty
    // function. Otherwise tapping the card does the same as its "Ver viaje" button.
    if (!_options.driverView) {
        column->addWidget(rowButtons(row, true));
        QPointer<DepositsPage> self(this);
        tap = [self, row] {
            if (self) launch(self->showTrip(row));
        };
    }
    auto* card = new TappableCard(body, std::move(tap));
    card->setObjectName(QStringLiteral("deposit-loaded-card"));
    return card;
}

// Shows an empty trailer in one of two ways. With a load_estimate object, the status word and the
// presence line give way to a note that empty was the last confirmed state. Without one, both are
// shown. The card is a SoftCard without a tap, so its actions are reached through the buttons.
QWidget* DepositsPage::emptyCard(const Json& row) {
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    const QString state = text(row, "state");
    const bool available = state == QLatin1String("available");
    const Json* estimate = jsonMember(row, "load_estimate");
    // An estimate counts only if it is an object, so a null value is treated like a missing one.
    const bool estimated = estimate && estimate->is_object();
    auto* head = new QHBoxLayout;
    head->setSpacing(10);
    head->addWidget(new ParkingIcon(26));
    head->addWidget(line(text(row, "trailer_plate"), QStringLiteral("deposit-row-plate"), 20, QFont::Bold), 1);
    if (!estimated) {
        head->addWidget(line(available ? korvelan::tr("Vacío") : korvelan::tr("En traslado"),
                             QStringLiteral("deposit-row-status"), 14, QFont::DemiBold,
                             available ? theme::kTrailerAvailable : theme::kPrimary));
    }
    column->addLayout(head);
    if (const QString dock = text(row, "dock"); !dock.isEmpty())
        column->addWidget(line(korvelan::tr("Muelle {0}", {dock}), QStringLiteral("deposit-row-dock")));
    if (estimated) {
        column->addWidget(line(korvelan::tr("Último estado confirmado: vacío"), QStringLiteral("deposit-row-confirmed"),
                               12, QFont::Normal, theme::kInkMuted));
    }
    auto* badge = new TrailerLoadEstimate(row);
    // The alignment lets the badge keep its own width instead of being stretched across the card.
    column->addWidget(badge, 0, Qt::AlignLeft);
    if (const QString title = text(row, "title"); !title.isEmpty())
        column->addWidget(line(title, QStringLiteral("deposit-row-title"), 16));
    if (const QString description = text(row, "description"); !description.isEmpty())
        column->addWidget(line(description, QStringLiteral("deposit-row-description")));
    if (!estimated) {
        const Json* presence = jsonMember(row, "parking_presence");
        QString where;
        // A presence object has priority. Without it the text follows the state: "available" reads
        // as free and without goods, another state as on the move.
        if (presence && presence->is_object()) {
            where = UiStrings::parkingPresence(*presence);
        } else {
            where = available ? korvelan::tr("Disponible · sin mercancía") : korvelan::tr("En traslado");
        }
        column->addWidget(line(where, QStringLiteral("deposit-row-presence")));
    }
    column->addWidget(line(korvelan::tr("Registrado: {0}", {depositTime(jsonMember(row, "created_at"))}),
                           QStringLiteral("deposit-row-registered"), 12, QFont::Normal, theme::kInkMuted));
    if (const QString reason = text(row, "reason"); !reason.isEmpty())
        column->addWidget(line(reason, QStringLiteral("deposit-row-reason")));
    // The second argument selects the buttons for empty trailers, which link, withdraw or, with an
    // incident, move them.
    if (!_options.driverView) column->addWidget(rowButtons(row, false));
    auto* card = new SoftCard(body);
    card->setObjectName(QStringLiteral("deposit-empty-card"));
    return card;
}

// Shared by editInventory() and linkTrailer(). The planner's result is not looked at: the list is
// reloaded after it has closed, whether or not a trip was saved.
QCoro::Task<> DepositsPage::planThenReload(TripPlannerArgs args) {
    QPointer<DepositsPage> self(this);
    if (!_navigator) co_return;
    QCoro::Task<std::optional<Json>> planning = openTripPlanner(*_navigator, _api, std::move(args));
    co_await std::move(planning);
    if (!self) co_return;
    QCoro::Task<> reloading = load();
    co_await std::move(reloading);
}

// Links an empty trailer to a driver or releases it. A coupled trailer is released at once,
// without a question. An uncoupled one needs a driver from the sheet; after that a trailer at a
// dock goes on to the trip planner, and another one is coupled once the user has confirmed.
// Leaving the sheet or the question changes nothing.
QCoro::Task<> DepositsPage::linkTrailer(Json row) {
    QPointer<DepositsPage> self(this);
    const QString path = QStringLiteral("/empty-trailers/") + pathSegment(text(row, "id"));
    try {
        if (has(row, "coupled_member_id")) {
            QCoro::Task<Json> sending = _scope(_api.post(path + QStringLiteral("/uncouple")));
            co_await std::move(sending);
            QCoro::Task<> reloading = load();
            co_await std::move(reloading);
            co_return;
        }
        QCoro::Task<Json> reading = _scope(_api.getList(QStringLiteral("/members")));
        const Json members = co_await std::move(reading);
        // A dock is recognised by non-empty text, so a blank dock field leads to the ordinary
        // coupling.
        const bool dock = !text(row, "dock").isEmpty();
        QCoro::Task<std::optional<QString>> choosing = chooseCouplingDriver(this, members, dock, _navigator);
        const std::optional<QString> memberId = co_await std::move(choosing);
        // The sheet can outlast the page, so self is checked along with the answer before the page
        // is used again.
        if (!memberId || !self) co_return;
        if (dock) {
            // A trailer at a customer's dock goes with a trip, never by a link.
            TripPlannerArgs args;
            // The planner starts with the trailer and the chosen driver filled in. No coupling
            // request is sent on this path.
            args.emptyTrailer = row;
            args.assignedMemberId = *memberId;
            QCoro::Task<> planning = planThenReload(std::move(args));
            co_await std::move(planning);
            co_return;
        }
        // Asked only after the driver is known and only for a coupling, which replaces an earlier
        // link of the trailer.
        QCoro::Task<bool> asking = askYesNo(
            this, korvelan::tr("Confirmar remolque enganchado"),
            korvelan::tr("El GPS de este conductor localizará el remolque. Sustituye la vinculación anterior si la "
                         "hubiera; al desengancharlo, confirma que lo dejas en el parking."),
            korvelan::tr("Cancelar"), korvelan::tr("Vincular"), QStringLiteral("coupling-confirmation"), _navigator);
        const bool yes = co_await std::move(asking);
        if (!yes || !self) co_return;
        // The id is converted to a standard string in UTF-8 for the JSON body.
        QCoro::Task<Json> sending =
            _scope(_api.post(path + QStringLiteral("/couple"), Json{{"member_id", memberId->toStdString()}}));
        co_await std::move(sending);
        QCoro::Task<> reloading = load();
        co_await std::move(reloading);
    } catch (const std::exception& error) {
        // One handler covers the release, the member list and the coupling. A failed reload does
        // not arrive here, because load() reports its own errors on the page.
        if (self) showFloatingSnack(this, shownFailure(error));
    }
}

}  // namespace korvelan
