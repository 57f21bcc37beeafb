#include "application/app/depots/deposits_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "application/api/korvelan_api.h"
#include "application/app/components/floating_snack.h"
#include "application/app/components/flow_layout.h"
#include "application/app/components/line_icons.h"
#include "application/app/components/page_controls.h"
#include "application/app/components/shown_text.h"
#include "application/app/components/soft_card.h"
#include "application/app/components/stop_address_link.h"
#include "application/app/components/text_button.h"
#include "application/app/components/ui_theme.h"
#include "application/app/depots/deposit_directory.h"
#include "application/app/trailers/trailer_icon.h"
#include "application/app/trailers/trailer_load_estimate.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "application/records/record_values.h"
#include "platform/async/launch.h"
#include "platform/ui/lifecycle.h"
#include "platform/ui/navigator.h"

namespace korvelan {

using deposit_row::has;
using deposit_row::text;

namespace {

QLabel* line(const QString& value, const QString& name, qreal size = 14, QFont::Weight weight = QFont::Normal,
             const QColor& colour = theme::kInk) {
    auto* label = new QLabel(value);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setFont(theme::font(size, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

// A card that reacts to a click, Enter and Space.
class TappableCard : public SoftCard {
public:
    TappableCard(QWidget* child, std::function<void()> onTap) : SoftCard(child), _onTap(std::move(onTap)) {
        if (_onTap) {
            setCursor(Qt::PointingHandCursor);
            setFocusPolicy(Qt::StrongFocus);
        }
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (_onTap && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            _onTap();
            return;
        }
        SoftCard::mouseReleaseEvent(event);
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (_onTap &&
            (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)) {
            _onTap();
            return;
        }
        SoftCard::keyPressEvent(event);
    }

private:
    std::function<void()> _onTap;
};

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

}  // namespace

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
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(3);
    outer->addWidget(_progress);

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("deposits-scroll"));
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

    _errorLabel = line(QString(), QStringLiteral("deposits-error"), 14, QFont::Normal, theme::kError);
    _column->addWidget(_errorLabel);
    _address = new QWidget;
    _address->setObjectName(QStringLiteral("deposits-address"));
    new QVBoxLayout(_address);
    _address->layout()->setContentsMargins(0, 0, 0, 0);
    _column->addWidget(_address);
    _chips = new QWidget;
    _chips->setObjectName(QStringLiteral("deposits-chips"));
    new FlowLayout(_chips, 8);
    _column->addWidget(_chips);
    _assignedNote = line(QString(), QStringLiteral("deposits-assigned-note"), 13, QFont::Normal, theme::kInkMuted);
    _column->addWidget(_assignedNote);
    _searchField = new QLineEdit;
    _searchField->setObjectName(QStringLiteral("deposits-search"));
    _searchField->addAction(magnifierIcon(), QLineEdit::LeadingPosition);
    _searchField->setClearButtonEnabled(true);
    _searchField->setMinimumHeight(40);
    _searchField->setFont(theme::font(15));
    _searchField->setStyleSheet(theme::withColours(
        QStringLiteral("QLineEdit { background: {surface}; border: 1px solid {inputBorder}; border-radius: 12px;"
                       " padding: 4px 8px; }"
                       "QLineEdit:focus { border: 2px solid {primary}; }")));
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
    _column->addWidget(_list);
    _column->addStretch(1);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    UiStrings::localized(this, [this] {
        _title->setText(title());
        _searchField->setPlaceholderText(korvelan::tr("Matrícula, viaje o conductor"));
        _searchField->setAccessibleName(korvelan::tr("Matrícula, viaje o conductor"));
        _heading->setText(korvelan::tr("Remolques por depósito"));
        _headingLine->setText(korvelan::tr("Elige el parking para consultar y asignar los transportes pendientes."));
        _assignedNote->setText(
            korvelan::tr("Siguen físicamente en el parking hasta que el conductor confirme la recogida."));
        render();
    });

    Lifecycle& lifecycle = _environment.lifecycle ? *_environment.lifecycle : Lifecycle::instance();
    QPointer<DepositsPage> self(this);
    _observer = lifecycle.addObserver([self](LifecycleState state) {
        if (!self) return;
        self->_foreground = state == LifecycleState::Resumed;
        if (self->_foreground) launch(self->load());
    });
    TimerSource& timers = _environment.timers ? *_environment.timers : systemTimers();
    _timer = timers.periodic(kRefreshPeriod, [self] {
        if (self) self->tick();
    });
    launch(load());
    launch(loadRights());
}

DepositsPage::~DepositsPage() {
    _timer.reset();
    Lifecycle& lifecycle = _environment.lifecycle ? *_environment.lifecycle : Lifecycle::instance();
    lifecycle.removeObserver(_observer);
}

QString DepositsPage::title() const { return _options.title.value_or(korvelan::tr("Depósitos y parkings")); }

void DepositsPage::tick() {
    if (!_foreground) return;
    if (_navigator && !_navigator->isOnTop(this)) return;
    launch(load());
}

QCoro::Task<> DepositsPage::load() {
    if (_busy) co_return;
    _busy = true;
    render();
    try {
        QCoro::Task<Json> reading = _scope(_api.getList(depots::depositsPath(_options.parkingKey)));
        const Json reply = co_await std::move(reading);
        _rows = depots::keptRows(reply, _options.parkingKey);
        _error.reset();
    } catch (const std::exception& error) {
        _error = shownFailure(error);
    }
    _busy = false;
    _firstLoad = false;
    render();
}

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

void DepositsPage::setSection(DepositSection section) {
    _section = section;
    render();
}

void DepositsPage::setSearch(const QString& text) {
    if (_search == text) return;
    _search = text;
    if (_searchField->text() != text) _searchField->setText(text);
    render();
}

void DepositsPage::render() {
    const bool parking = _options.parkingKey.has_value();
    _progress->setVisible(_firstLoad);
    _errorLabel->setText(_error.value_or(QString()));
    _errorLabel->setVisible(_error.has_value());
    _heading->setVisible(!parking);
    _headingLine->setVisible(!parking);
    _assignedNote->setVisible(parking && _section == DepositSection::Assigned);
    clearLayout(_address->layout());
    _address->setVisible(parking && !_rows.empty());
    clearLayout(_chips->layout());
    _chips->setVisible(parking);
    auto* list = static_cast<QVBoxLayout*>(_list->layout());
    clearLayout(list);
    if (parking) {
        renderParking(list);
    } else {
        renderDirectory(list);
    }
}

void DepositsPage::renderDirectory(QVBoxLayout* list) {
    const std::vector<depots::DepositGroup> groups = depots::depositDirectory(_rows, _search);
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const depots::DepositGroup& group = groups[i];
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(12);
        layout->addWidget(new ParkingIcon(30), 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(3);
        texts->addWidget(line(group.title, QStringLiteral("deposit-group-title"), 16, QFont::Bold));
        texts->addWidget(
            line(korvelan::tr("{0}\n{1} cargados · {2} vacíos disponibles",
                              {group.address, QString::number(group.stored), QString::number(group.available)}),
                 QStringLiteral("deposit-group-subtitle"), 14, QFont::Normal, theme::kInkMuted));
        layout->addLayout(texts, 1);
        auto* arrow = new QLabel;
        arrow->setPixmap(openChevronIcon().pixmap(20, 20));
        layout->addWidget(arrow, 0, Qt::AlignVCenter);
        QPointer<DepositsPage> self(this);
        const int index = static_cast<int>(i);
        auto* card = new TappableCard(row, [self, index] {
            if (self) self->openParking(index);
        });
        card->setObjectName(QStringLiteral("deposit-group"));
        card->setAccessibleName(group.title);
        list->addWidget(card);
    }
    if (!_firstLoad && groups.empty() && !_error) {
        auto* empty = new SoftCard(line(korvelan::tr("No hay remolques en depósito o en traslado."),
                                        QStringLiteral("deposits-empty"), 14, QFont::Normal, theme::kInkMuted));
        list->addWidget(empty);
    }
}

void DepositsPage::openParking(int index) {
    const std::vector<depots::DepositGroup> groups = depots::depositDirectory(_rows, _search);
    if (index < 0 || index >= static_cast<int>(groups.size()) || !_navigator) return;
    if (!_navigator->isOnTop(this)) return;
    DepositsPageOptions options;
    options.driverView = _options.driverView;
    options.openTrip = _options.openTrip;
    options.parkingKey = groups[static_cast<std::size_t>(index)].key;
    options.title = groups[static_cast<std::size_t>(index)].title;
    auto* page = new DepositsPage(_api, _navigator, std::move(options), _environment);
    _navigator->push(page);
    QPointer<DepositsPage> self(this);
    connect(page, &QObject::destroyed, this, [self] {
        if (self) launch(self->load());
    });
}

void DepositsPage::renderParking(QVBoxLayout* list) {
    if (!_rows.empty()) {
        const QString address = text(_rows.front(), "parking_address");
        QPointer<DepositsPage> self(this);
        _address->layout()->addWidget(new StopAddressLink(
            address, line(address, QStringLiteral("deposits-address-text"), 14, QFont::Normal, theme::kPrimary),
            [self](const QString& message) {
                if (self) showFloatingSnack(self, message);
            }));
    }
    const std::array<int, 5> counts = depots::sectionCounts(_rows);
    QLayout* chipRow = _chips->layout();
    for (std::size_t i = 0; i < counts.size(); ++i) {
        const DepositSection section = kDepositSections[i];
        auto* chip = new QPushButton;
        chip->setObjectName(QStringLiteral("deposit-chip"));
        chip->setCheckable(true);
        chip->setChecked(section == _section);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setFont(theme::font(14));
        setShownText(
            chip, depositSectionLabel(section) + QStringLiteral(" (") + QString::number(counts[i]) + QLatin1Char(')'));
        chip->setStyleSheet(theme::withColours(
            QStringLiteral("QPushButton { background: {surface}; color: {ink}; border: 1px solid {inputBorder};"
                           " border-radius: 15px; padding: 5px 12px; }"
                           "QPushButton:checked { background: {chosenFill}; color: {primary}; border-color: {primary};"
                           " font-weight: 600; }")));
        QPointer<DepositsPage> self(this);
        connect(chip, &QPushButton::clicked, this, [self, section] {
            if (self) self->setSection(section);
        });
        chipRow->addWidget(chip);
    }
    int shown = 0;
    const DepositQuery search(_search);
    for (const Json& row : _rows) {
        if (!depositInSection(row, _section) || !search.matches(row)) continue;
        list->addWidget(deposit_row::isEmptyLoad(row) ? emptyCard(row) : loadedCard(row));
        ++shown;
    }
    if (!_firstLoad && shown == 0) {
        list->addWidget(
            new SoftCard(line(korvelan::tr("No hay remolques en esta sección."),
                              QStringLiteral("deposits-section-empty"), 14, QFont::Normal, theme::kInkMuted)));
    }
}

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
    head->addWidget(line(state == QLatin1String("stored") ? korvelan::tr("Cargado") : korvelan::tr("En traslado"),
                         QStringLiteral("deposit-row-status"), 14, QFont::DemiBold, theme::kPrimary));
    column->addLayout(head);
    if (const QString dock = text(row, "dock"); !dock.isEmpty())
        column->addWidget(line(korvelan::tr("Muelle {0}", {dock}), QStringLiteral("deposit-row-dock")));
    if (const QString title = text(row, "title"); !title.isEmpty())
        column->addWidget(line(title, QStringLiteral("deposit-row-title"), 16));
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
    if (has(row, "assigned_member_id")) {
        const QString name =
            has(row, "assigned_driver_name") ? text(row, "assigned_driver_name") : korvelan::tr("Conductor");
        column->addWidget(line(korvelan::tr("Asignado a: {0} · pendiente de recogida", {name}),
                               QStringLiteral("deposit-row-assigned"), 14, QFont::DemiBold));
    }
    column->addWidget(
        line(depositStoredLabel(row), QStringLiteral("deposit-row-since"), 12, QFont::Normal, theme::kInkMuted));
    column->addWidget(line(text(row, "reason"), QStringLiteral("deposit-row-reason")));
    auto* card = new TappableCard(body, {});
    card->setObjectName(QStringLiteral("deposit-loaded-card"));
    return card;
}

QWidget* DepositsPage::emptyCard(const Json& row) {
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    const QString state = text(row, "state");
    const bool available = state == QLatin1String("available");
    const Json* estimate = jsonMember(row, "load_estimate");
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
    column->addWidget(badge, 0, Qt::AlignLeft);
    if (const QString title = text(row, "title"); !title.isEmpty())
        column->addWidget(line(title, QStringLiteral("deposit-row-title"), 16));
    if (const QString description = text(row, "description"); !description.isEmpty())
        column->addWidget(line(description, QStringLiteral("deposit-row-description")));
    if (!estimated) {
        const Json* presence = jsonMember(row, "parking_presence");
        QString where;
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
    auto* card = new SoftCard(body);
    card->setObjectName(QStringLiteral("deposit-empty-card"));
    return card;
}

}  // namespace korvelan
