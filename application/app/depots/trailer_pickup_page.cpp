/*
 * Lists the trailers a driver can pick up and turns a tap on one into a take request. load()
 * fetches the record into _record, and render() and renderList() rebuild what is shown from that
 * record, the chosen kind and the search text. take() runs one or two dialogs, posts the answer
 * and then either closes the page or reloads the list. The flags _loading, _taking and _asking tie
 * these together: load() does not start while another load or a take is running, and the cards are
 * disabled during a take.
 */
#include "application/app/depots/trailer_pickup_page.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "application/api/korvelan_api.h"
#include "application/app/depots/trailer_handover.h"
#include "application/app/fleet/roadside_labels.h"
#include "application/app/fleet/roadside_trailer_layer.h"
#include "application/app/fleet/roadside_trailers_page.h"
#include "application/app/trailers/trailer_load_estimate.h"
#include "application/components/line_icons.h"
#include "application/components/page_controls.h"
#include "application/components/pushed_page.h"
#include "application/components/shown_text.h"
#include "application/components/text_button.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/async/launch.h"
#include "platform/ui/navigator.h"
#include "platform/ui/row_identity.h"
#include "platform/ui/scroll_anchor.h"
#include "platform/ui/wrap_anywhere_label.h"

namespace korvelan {

namespace {

// Optional fields such as the dock or the address get no line at all when this gives an empty
// string.
QString pickupText(const Json& object, std::string_view key) { return qText(readText(object, key)); }

// The colour is set through the palette, so each line carries its own without a style sheet. The
// label has no parent yet: the layout it is added to gives it one.
QLabel* pickupLine(const QString& name, const QString& value, int size = 14, QFont::Weight weight = QFont::Normal,
                   const QColor& colour = theme::kInkMuted) {
    // Plates, places and companies come from outside and may be one word of
    // any length.
    auto* label = new WrapAnywhereLabel(value);
    label->setObjectName(name);
    label->setFont(theme::font(size, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

// The pixmap is 44 by 44 device pixels at a ratio of 2, which makes 22 by 22 logical pixels: the
// rectangle painted below and the icon size set on the map button.
QIcon pickupMapIcon() {
    QPixmap pixmap(QSize(44, 44));
    pixmap.setDevicePixelRatio(2);
    // A new QPixmap starts with undefined pixels, so it is cleared before anything is painted on
    // it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    fleet::paintRoadsideTrailerIcon(painter, QRectF(0, 0, 22, 22), theme::kPrimary);
    // Painting has to finish before the pixmap is copied into the icon.
    painter.end();
    return QIcon(pixmap);
}

// The line runs from (9, 6) out to (15, 12) and back to (9, 18), an angle pointing right and
// symmetrical about y = 12.
QIcon pickupChevron(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            p.drawPolyline(QPolygonF({QPointF(9, 6), QPointF(15, 12), QPointF(9, 18)}));
        },
        colour);
}

// A trailer's card: the whole card is the button, so a click, Space or
// Enter takes the trailer and the focus frame shows where the keyboard is.
class PickupCard : public QAbstractButton {
public:
    explicit PickupCard(QWidget* parent = nullptr) : QAbstractButton(parent) {
        setObjectName(QStringLiteral("pickup-card"));
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    }
    // The size comes from the card's own layout, which card() installs after construction; until
    // then these four overrides answer with empty sizes, false and -1.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }
    QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QSize(); }
    bool hasHeightForWidth() const override { return layout() && layout()->hasHeightForWidth(); }
    // A card grows taller when its text wraps in a narrow list, so the height has to be worked out
    // from the width. -1 is Qt's answer for a widget without such a height.
    int heightForWidth(int width) const override { return layout() ? layout()->totalHeightForWidth(width) : -1; }

protected:
    // Return and Enter are turned into a click here and go no further, even when the card is
    // disabled. Other keys, Space among them, are left to the base class.
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            if (isEnabled()) click();
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The pen is centred on this box. With the 2 pixel focus pen half of the stroke falls
        // outside it, so the inset of 1 keeps the frame within the widget instead of clipping it.
        const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
        painter.setPen(QPen(hasFocus() ? theme::kPrimary : theme::kCardBorder, hasFocus() ? 2 : 1));
        painter.setBrush(theme::kSurface);
        painter.drawRoundedRect(box, 14, 14);
    }
};

}  // namespace

// Builds the widgets first, then starts the timer, sets the texts and launches the first load.
// That order matters because render() uses nearly all of the widgets without checking them for
// null.
TrailerPickupPage::TrailerPickupPage(KorvelanApi& api, QPointer<Navigator> navigator,
                                     TrailerPickupEnvironment environment, std::function<void()> onTaken,
                                     QWidget* parent)
    : QWidget(parent), _api(api), _navigator(std::move(navigator)), _onTaken(std::move(onTaken)) {
    theme::setUpPage(this, QStringLiteral("trailer-pickup-page"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    const PageTitleBar titleBar = pageTitleBar(this, _navigator, QStringLiteral("pickup"));
    _title = titleBar.title;
    _mapButton = new QToolButton;
    _mapButton->setObjectName(QStringLiteral("pickup-map"));
    _mapButton->setIcon(pickupMapIcon());
    _mapButton->setIconSize(QSize(22, 22));
    _mapButton->setAutoRaise(true);
    _mapButton->setCursor(Qt::PointingHandCursor);
    connect(_mapButton, &QToolButton::clicked, this, [this] { openRoadsideMap(); });
    _refresh = pageReloadButton(QStringLiteral("pickup-refresh"), [this] { launch(load()); });
    titleBar.row->addWidget(_mapButton);
    titleBar.row->addWidget(_refresh);
    outer->addWidget(titleBar.bar);

    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("pickup-header"));
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(16, 4, 16, 10);
    headerColumn->setSpacing(10);
    _parking = pickupLine(QStringLiteral("pickup-parking"), QString(), 17, QFont::Bold, theme::kInk);
    headerColumn->addWidget(_parking);
    auto* kinds = new QHBoxLayout;
    kinds->setSpacing(0);
    const QString segment = QStringLiteral(
        "QPushButton { background: {surface}; color: {ink}; border: 1px solid {inputBorder}; padding: 7px 14px; }"
        "QPushButton:checked { background: {chosenFill}; color: {primary}; border-color: {primary}; }"
        "QPushButton:focus { border: 2px solid {primary}; }"
        "QPushButton:disabled { color: {inkFaint}; }");
    // The loop goes over the addresses of the two members, so each new button is stored straight
    // into _loaded or _empty. The first gets the rounded left corners and the second the right
    // ones, which makes them look like one control.
    for (QPushButton** button : {&_loaded, &_empty}) {
        const bool first = button == &_loaded;
        *button = new QPushButton;
        (*button)->setObjectName(first ? QStringLiteral("pickup-kind-loaded") : QStringLiteral("pickup-kind-empty"));
        (*button)->setCheckable(true);
        (*button)->setCursor(Qt::PointingHandCursor);
        (*button)->setFont(theme::font(14, QFont::DemiBold));
        (*button)->setStyleSheet(theme::withColours(
            segment + (first ? QStringLiteral("QPushButton { border-top-left-radius: 16px; border-bottom-left-radius: "
                                              "16px; }")
                             : QStringLiteral("QPushButton { border-top-right-radius: 16px; "
                                              "border-bottom-right-radius: 16px; }"))));
        // Captured by value below, because this local is gone by the time the button is clicked.
        const QString kind = first ? QStringLiteral("loaded") : QStringLiteral("empty");
        connect(*button, &QPushButton::clicked, this, [this, kind] { setKind(kind); });
        kinds->addWidget(*button, 1);
    }
    headerColumn->addLayout(kinds);
    _search = new QLineEdit;
    _search->setObjectName(QStringLiteral("pickup-search"));
    _search->setFont(theme::font(15));
    _search->addAction(magnifierIcon(), QLineEdit::LeadingPosition);
    _search->setClearButtonEnabled(true);
    // textChanged fires for typing, for the clear button and for setText() alike, so setQuery()
    // hears of every change to the field.
    connect(_search, &QLineEdit::textChanged, this, [this](const QString& query) { setQuery(query); });
    headerColumn->addWidget(_search);
    _errorLine = pickupLine(QStringLiteral("pickup-error"), QString(), 14, QFont::Normal, theme::kError);
    headerColumn->addWidget(_errorLine);
    outer->addWidget(header);

    _progress = new QProgressBar;
    _progress->setObjectName(QStringLiteral("pickup-progress"));
    // A range of 0 to 0 makes Qt show a busy bar with no percentage.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(3);
    outer->addWidget(_progress);

    _list = new QScrollArea;
    _list->setObjectName(QStringLiteral("pickup-list"));
    _list->setFrameShape(QFrame::NoFrame);
    _list->setWidgetResizable(true);
    _list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(_list, 1);

    TimerSource& timers = environment.timers ? *environment.timers : systemTimers();
    // The timer callback holds a QPointer, which turns null once the page is destroyed, rather
    // than a bare pointer.
    QPointer<TrailerPickupPage> self(this);
    // Only the route is asked: a driver at the parking keeps the list fresh
    // even while another window has the focus.
    _timer = timers.periodic(kReloadPeriod, [self] {
        // A tick is skipped while another route covers the page; with no navigator the page counts
        // as being on top. Ticks during a take also come to nothing, because load() returns at
        // once.
        if (self && (!self->_navigator || self->_navigator->isOnTop(self.data()))) launch(self->load());
    });

    // Fixed texts are set here, and render() is called because the parking line and the cards hold
    // translated text too.
    UiStrings::localized(this, [this] {
        _title->setText(korvelan::tr("Llevar remolque"));
        const QString mapText = fleet::roadsideLabel(fleet::Roadside::PageTitle);
        _mapButton->setToolTip(mapText);
        _mapButton->setAccessibleName(mapText);
        setShownText(_loaded, korvelan::tr("Cargadas"));
        setShownText(_empty, korvelan::tr("Vacías"));
        _search->setPlaceholderText(korvelan::tr("Buscar matrícula"));
        _search->setAccessibleName(korvelan::tr("Buscar matrícula"));
        render();
    });
    // Comes last because load() renders before it first waits for the reply.
    launch(load());
}

TrailerPickupPage::~TrailerPickupPage() {
    // Stops the periodic reload together with the page.
    if (_timer) _timer->cancel();
}

// Any value other than "empty" gives the loaded button.
QPushButton* TrailerPickupPage::kindButton(const QString& kind) const {
    return kind == QLatin1String("empty") ? _empty : _loaded;
}

// Filters the last record by kind and search text on every call and returns copies, so the result
// stays valid when a reload replaces _record. Before the first successful load it is empty.
std::vector<Json> TrailerPickupPage::shownItems() const {
    std::vector<Json> shown;
    if (!_record) return shown;
    for (const Json& item : readList(*_record, "items")) {
        // Entries that are not objects are skipped, so the field reads in card() only ever see
        // objects.
        if (item.is_object() && handover::pickupShows(item, _kind, _query)) shown.push_back(item);
    }
    return shown;
}

// Three conditions must hold: no take is running, the item itself allows it, and the shift is
// active. Without a record the shift cannot be checked and does not block the tap.
bool TrailerPickupPage::canTap(const Json& item) const {
    return !_taking && readBool(item, "can_take") && (!_record || handover::shiftActive(*_record));
}

void TrailerPickupPage::setKind(const QString& kind) {
    if (_taking) return;
    _kind = kind;
    // A checkable button flips its own state when clicked, so clicking the chosen kind would
    // uncheck it. render() sets both buttons again from _kind, which keeps exactly one checked for
    // "loaded" and "empty".
    render();
}

// Serves both the search field and callers in code. Only the list is rebuilt, since nothing in the
// header depends on the query.
void TrailerPickupPage::setQuery(const QString& query) {
    _query = query;
    // When called from code, setText() emits textChanged and comes back in here with the same
    // text. The comparison then finds them equal, which ends the recursion; _query has to be set
    // before this.
    if (_search->text() != query) _search->setText(query);
    renderList();
}

void TrailerPickupPage::keyPressEvent(QKeyEvent* event) {
    // F5 is consumed even during a take, when it does nothing.
    if (event->key() == Qt::Key_F5) {
        if (!_taking) launch(load());
        return;
    }
    QWidget::keyPressEvent(event);
}

void TrailerPickupPage::openRoadsideMap() {
    if (_taking || !_navigator) return;
    // Opened beside the pickup; what it answers is not needed here.
    _navigator->push(new fleet::RoadsideTrailersPage(_api, _navigator));
}

// Brings the whole page in line with the state fields, so any code that changes _loading, _taking,
// _asking, _error, _kind or _record calls it afterwards.
void TrailerPickupPage::render() {
    // What the data above it changes moves nothing under the pointer.
    ScrollAnchor::Keep keep(this);
    const QString parkingName = _record ? pickupText(readMap(*_record, "parking"), "parking_name") : QString();
    _parking->setText(parkingName.isEmpty() ? korvelan::tr("Espera a que el GPS confirme el parking actual.")
                                            : parkingName);
    _loaded->setChecked(_kind == QLatin1String("loaded"));
    _empty->setChecked(_kind == QLatin1String("empty"));
    // The casts give the list a single element type. The search field is not in it, so the driver
    // can still filter during a take; the rebuilt cards stay disabled through canTap().
    for (QWidget* control : {static_cast<QWidget*>(_loaded), static_cast<QWidget*>(_empty),
                             static_cast<QWidget*>(_mapButton), static_cast<QWidget*>(_refresh)})
        control->setEnabled(!_taking);
    _errorLine->setText(_error.value_or(QString()));
    _errorLine->setVisible(_error.has_value());
    // The bar shows while the page waits for the server, not while it waits for the driver: during
    // a take it stays hidden until _asking goes false and the request is sent.
    _progress->setVisible(_loading || (_taking && !_asking));
    renderList();
}

// Builds one card from an item. Lines for missing data are left out, and the state of the card
// reflects the moment it was built, so a change in _taking or the shift needs a new render.
QWidget* TrailerPickupPage::card(const Json& item) {
    auto* card = new PickupCard;
    card->setProperty("plate", pickupText(item, "trailer_plate"));
    // Every card is a "pickup-card": the plate tells them apart.
    setRowIdentity(card, pickupText(item, "trailer_plate"));
    card->setAccessibleName(pickupText(item, "trailer_plate"));
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(16, 12, 12, 12);
    row->setSpacing(8);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    column->addWidget(pickupLine(QStringLiteral("pickup-plate"), pickupText(item, "trailer_plate"), 21,
                                 QFont::ExtraBold, theme::kInk));
    // The estimate decides from the item whether it has something to show, so it is created first
    // and asked afterwards. It has no parent at that point, which is why the unused one is deleted
    // by hand.
    auto* estimate = new TrailerLoadEstimate(item);
    if (estimate->view().kind != LoadEstimateView::Kind::Nothing) {
        column->addWidget(estimate, 0, Qt::AlignLeft);
    } else {
        delete estimate;
    }
    const QString dock = pickupText(item, "dock");
    if (!dock.isEmpty())
        column->addWidget(pickupLine(QStringLiteral("pickup-dock"), korvelan::tr("Muelle {0}", {dock})));
    if (const QString parking = pickupText(item, "parking_name"); !parking.isEmpty())
        column->addWidget(pickupLine(QStringLiteral("pickup-item-parking"), parking));
    column->addWidget(pickupLine(QStringLiteral("pickup-stored"), korvelan::tr("Almacenada")));
    // The chosen kind decides here, whereas the confirmation in take() goes by the item's own
    // "source" field.
    if (_kind == QLatin1String("loaded")) {
        column->addWidget(pickupLine(QStringLiteral("pickup-destination"),
                                     korvelan::tr("Cargada para {0}", {pickupText(item, "destination")}), 14,
                                     QFont::DemiBold, theme::kInk));
        // An empty line would only leave a gap in the card.
        if (const QString address = pickupText(item, "destination_address"); !address.isEmpty())
            column->addWidget(pickupLine(QStringLiteral("pickup-destination-address"), address));
    }
    // Both an absent and a null "stored_at" leave the line out.
    if (const Json* stored = jsonMember(item, "stored_at"); stored && !stored->is_null()) {
        column->addWidget(pickupLine(QStringLiteral("pickup-since"),
                                     labelledText(korvelan::tr("Desde"), handover::storedTime(stored))));
    }
    // This is the item's own permission, kept apart from canTap(). During a take a takeable card
    // is disabled but keeps its coloured chevron and does not show the hint about GPS.
    const bool takeable = readBool(item, "can_take");
    if (!takeable) {
        column->addWidget(pickupLine(QStringLiteral("pickup-not-here"),
                                     korvelan::tr("Solo puedes llevar un remolque del parking detectado por GPS."), 13,
                                     QFont::Normal, theme::kInkFaint));
    }
    // The card is pressed as a whole.
    for (auto* line : card->findChildren<WrapAnywhereLabel*>()) line->passPresses();
    row->addLayout(column, 1);
    auto* mark = new QLabel;
    mark->setObjectName(QStringLiteral("pickup-chevron"));
    mark->setPixmap(pickupChevron(takeable ? theme::kPrimary : theme::kInkFaint).pixmap(QSize(22, 22)));
    row->addWidget(mark, 0, Qt::AlignVCenter);
    const bool tappable = canTap(item);
    card->setEnabled(tappable);
    card->setCursor(tappable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QPointer<TrailerPickupPage> self(this);
    // The closure holds its own copy of the item, so the tap takes the trailer the card was built
    // for even if _record has been replaced since.
    connect(card, &QAbstractButton::clicked, this, [self, item] {
        if (self) launch(self->take(item));
    });
    return card;
}

// Builds a complete new content widget and swaps it into the scroll area. Pointers from cards() or
// emptyNote() should therefore not be kept across a render.
void TrailerPickupPage::renderList() {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("pickup-cards"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 10, 16, 16);
    column->setSpacing(10);
    const std::vector<Json> shown = shownItems();
    // During a load an empty list shows no note, as the reply may still bring trailers. The note
    // also appears when the kind or the search text filters out every item.
    if (shown.empty() && !_loading) {
        auto* note = new QWidget;
        note->setObjectName(QStringLiteral("pickup-empty"));
        note->setAttribute(Qt::WA_StyledBackground);
        note->setStyleSheet(theme::withColours(QStringLiteral(
            "#pickup-empty { background: {surface}; border: 1px solid {cardBorder}; border-radius: 14px; }")));
        auto* noteColumn = new QVBoxLayout(note);
        noteColumn->setContentsMargins(16, 16, 16, 16);
        noteColumn->addWidget(
            pickupLine(QStringLiteral("pickup-empty-text"), korvelan::tr("No hay remolques disponibles."), 15));
        column->addWidget(note);
    }
    for (const Json& item : shown) column->addWidget(card(item));
    // Takes up the spare height, so a few cards stay at the top instead of being spread out.
    column->addStretch(1);
    replaceScrollContent(_list, content);
}

std::vector<QWidget*> TrailerPickupPage::cards() const {
    std::vector<QWidget*> found;
    if (!_list->widget()) return found;
    // The cards are direct children of the content widget, added in list order, so children()
    // gives them in the order shown. The note and the layout are children as well and are sorted
    // out by type and name.
    for (QObject* child : _list->widget()->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget && widget->objectName() == QLatin1String("pickup-card")) found.push_back(widget);
    }
    return found;
}

QWidget* TrailerPickupPage::emptyNote() const {
    return _list->widget() ? _list->widget()->findChild<QWidget*>(QStringLiteral("pickup-empty")) : nullptr;
}

// Fetches the list, one request at a time: a call during a load or a take returns without doing
// anything. With preserveError an error already shown survives a successful reply.
QCoro::Task<> TrailerPickupPage::load(bool preserveError) {
    if (_loading || _taking) co_return;
    _loading = true;
    // Counts the loads that were started, including those that fail, but not the calls turned away
    // above.
    ++_loads;
    render();
    try {
        QCoro::Task<Json> reading = _scope(_api.get(QStringLiteral("/me/trailers")));
        Json record = co_await std::move(reading);
        _record = std::move(record);
        // An inactive shift replaces even a preserved error. Otherwise, after a failed take, the
        // reload keeps the message and the next successful ordinary load clears it.
        if (!handover::shiftActive(*_record)) {
            _error = korvelan::tr("Inicia la jornada para recoger el remolque.");
        } else if (!preserveError) {
            _error.reset();
        }
    } catch (const std::exception& error) {
        // _record is left alone, so the last good list stays on screen below the error.
        _error = fleet::roadsideError(error);
    }
    _loading = false;
    render();
}

// Asks whether the trailer is loaded for its route. The answer has three forms: true for loaded,
// false for empty, and no value when the driver cancels or closes the dialog.
QCoro::Task<std::optional<bool>> TrailerPickupPage::askRoute(const Json& item) {
    const Json& route = readMap(item, "pickup_route");
    const QString destination = pickupText(readMap(route, "destination"), "name");
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(
        pickupLine(QStringLiteral("route-plate"), pickupText(item, "trailer_plate"), 16, QFont::Bold, theme::kInk));
    column->addWidget(pickupLine(QStringLiteral("route-path"),
                                 pickupText(readMap(route, "source"), "name") + QStringLiteral(" → ") + destination, 15,
                                 QFont::Normal, theme::kInk));
    column->addWidget(
        pickupLine(QStringLiteral("route-address"), pickupText(readMap(route, "destination"), "address")));
    column->addWidget(pickupLine(QStringLiteral("route-note"),
                                 korvelan::tr("Si confirmas la carga, se creará y asignará el viaje automáticamente."),
                                 14, QFont::Normal, theme::kInk));
    QCoro::Task<std::optional<int>> asking =
        askHandover(this, _navigator, korvelan::tr("¿Está cargado el remolque para {0}?", {destination}), content,
                    {korvelan::tr("Cancelar"), korvelan::tr("No, está vacío"), korvelan::tr("Sí, está cargado")},
                    QStringLiteral("pickup-route-dialog"));
    const std::optional<int> answer = co_await std::move(asking);
    // The answer is the index of the button: 0 is cancel, 1 gives false and 2 gives true.
    if (!answer || *answer == 0) co_return std::nullopt;
    co_return *answer == 2;
}

// Takes the item by value, so the coroutine has its own copy while dialogs are open and the cards
// are rebuilt.
QCoro::Task<> TrailerPickupPage::take(Json item) {
    // Repeats the conditions of canTap(), because this method is public and can be called without
    // a card.
    if (_taking || !readBool(item, "can_take") || (_record && !handover::shiftActive(*_record))) co_return;
    _taking = true;
    // Set together with _taking so that the progress bar stays hidden while the dialogs are open.
    _asking = true;
    _error.reset();
    render();
    try {
        const QString plate = pickupText(item, "trailer_plate");
        QString parkingName = pickupText(item, "parking_name");
        // An item without a parking name of its own gets the name of the parking in the record.
        if (parkingName.isEmpty() && _record) parkingName = pickupText(readMap(*_record, "parking"), "parking_name");
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        column->addWidget(pickupLine(QStringLiteral("confirm-parking"), parkingName, 15, QFont::Normal, theme::kInk));
        const QString dock = pickupText(item, "dock");
        if (!dock.isEmpty())
            column->addWidget(pickupLine(QStringLiteral("confirm-dock"), korvelan::tr("Muelle {0}", {dock}), 15,
                                         QFont::Normal, theme::kInk));
        if (readText(item, "source") == "loaded") {
            column->addSpacing(8);
            column->addWidget(pickupLine(QStringLiteral("confirm-destination"),
                                         korvelan::tr("Cargada para {0}", {pickupText(item, "destination")}), 15,
                                         QFont::DemiBold, theme::kInk));
            if (const QString address = pickupText(item, "destination_address"); !address.isEmpty())
                column->addWidget(pickupLine(QStringLiteral("confirm-address"), address));
            column->addSpacing(8);
            column->addWidget(pickupLine(QStringLiteral("confirm-trip-note"),
                                         korvelan::tr("Al recoger este remolque también se te asignará su viaje."), 14,
                                         QFont::Normal, theme::kInk));
        }
        QCoro::Task<std::optional<int>> confirming = _scope(
            askHandover(this, _navigator, korvelan::tr("¿Confirmas la recogida del remolque {0}?", {plate}), content,
                        {korvelan::tr("No"), korvelan::tr("Sí")}, QStringLiteral("pickup-confirm-dialog")));
        const std::optional<int> confirmed = co_await std::move(confirming);
        // Index 1 is the second button, the yes. Index 0 and a dialog closed without an answer
        // both fail this comparison and fall through to the reload at the end.
        if (confirmed == 1) {
            std::optional<bool> loadedForRoute;
            // Needed beside loadedForRoute, which has no value in two cases: the item has no
            // route, and the take goes on, or the driver cancelled the route question, and nothing
            // is sent.
            bool answered = true;
            if (const Json* route = jsonMember(item, "pickup_route"); route && route->is_object()) {
                // The exception is caught below like a failed request: nothing is posted, its text
                // goes to the error line, and the reload keeps it there.
                if (!readBool(*route, "available"))
                    throw KorvelanApiException(
                        QStringLiteral("Completa las empresas y direcciones de carga y descarga."));
                QCoro::Task<std::optional<bool>> asking = _scope(askRoute(item));
                loadedForRoute = co_await std::move(asking);
                answered = loadedForRoute.has_value();
            }
            if (answered) {
                // From here the page waits for the server, so this render brings up the progress
                // bar.
                _asking = false;
                render();
                QCoro::Task<Json> sending =
                    _scope(_api.post(QStringLiteral("/me/trailers/take"), handover::takeBody(item, loadedForRoute)));
                co_await std::move(sending);
                if (_onTaken) _onTaken();
                // Set before closing, so that the code after the try block leaves the page alone.
                // _taking stays true on this path, which also keeps a late timer tick from
                // starting a load.
                _closed = true;
                closePushedPage(this, _navigator);
            }
        }
    } catch (const std::exception& error) {
        _error = fleet::roadsideError(error);
    }
    if (_closed) co_return;
    // Has to be cleared before the reload below, because load() returns at once while _taking is
    // true.
    _taking = false;
    _asking = false;
    render();
    // Every take that got this far reloads once, keeping its failure shown.
    QCoro::Task<> reloading = load(_error.has_value());
    co_await std::move(reloading);
}

}  // namespace korvelan
