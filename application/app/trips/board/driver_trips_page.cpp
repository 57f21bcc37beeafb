/*
 * Shows a driver the trips of one day as cards, with buttons for the day, a reload and the working
 * day. The page fetches nothing itself: its owner passes a complete view to setView(), and clicks
 * go back through the callbacks in DriverTripsActions. setView() compares the new view with the
 * held one and calls rebuildList() only if something in the list differs. A card reports a click
 * or key press through activated(), which the page forwards with the card's trip. chooseTripDay()
 * stands apart from the page and asks for a date in a dialog.
 */
#include "application/app/trips/board/driver_trips_page.h"

#include <QCalendarWidget>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "application/app/trips/board/sheet_dialogs.h"
#include "application/app/trips/board/trip_status_text.h"
#include "application/app/trips/trip_card_parts.h"
#include "application/components/gradient_button.h"
#include "application/components/line_icons.h"
#include "application/components/page_controls.h"
#include "application/components/text_button.h"
#include "application/components/ui_theme.h"
#include "application/i18n/korvelan_i18n.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "application/records/trip.h"
#include "platform/ui/dialog_answer.h"

namespace korvelan {

namespace {

QIcon calendarIcon(const QColor& colour) {
    return lineIcon(
        [](QPainter& p) {
            // A rounded sheet, a line under its heading and two short strokes on the top edge for
            // the binding.
            p.drawRoundedRect(QRectF(4, 5, 16, 15), 2, 2);
            p.drawLine(QPointF(4, 10), QPointF(20, 10));
            p.drawLine(QPointF(8, 3), QPointF(8, 7));
            p.drawLine(QPointF(16, 3), QPointF(16, 7));
        },
        colour);
}

QString text(const std::string& value) { return QString::fromStdString(value); }

}  // namespace

// --- Card ----------------------------------------------------------------------------

TripCard::TripCard(Json trip, QWidget* parent) : SoftCard(nullptr, parent), _trip(std::move(trip)) {
    setObjectName(QStringLiteral("trip-card"));
    // Focus by Tab as well as by click is what lets keyPressEvent() open the trip without a mouse.
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // The base class is constructed before _trip, so it starts without a child and gets the
    // finished body at the end. The texts are read once here: a changed trip or language needs a
    // new card.
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* first = new QHBoxLayout;
    first->setSpacing(8);
    first->addWidget(cardText(korvelan::tr("Viaje {0}", {text(records::trip::reference(_trip))}), 16, QFont::Bold,
                              theme::kInk, QStringLiteral("trip-card-title")),
                     1);
    // A trip without a status shows none here; its sheet reads it as planned.
    _status = cardText(stateText(text(records::trip::status(_trip))), 12, QFont::DemiBold, theme::kPrimary,
                       QStringLiteral("trip-card-status"));
    // The status stays on one line at its own width, and the title, which has the stretch, takes
    // the remaining space.
    _status->setWordWrap(false);
    first->addWidget(_status, 0, Qt::AlignRight | Qt::AlignTop);
    column->addLayout(first);
    column->addWidget(cardText(korvelan::tr("Carga · {0}", {text(records::trip::origin(_trip))}), 14, QFont::Normal,
                               theme::kInkMuted, QStringLiteral("trip-card-origin")));
    column->addWidget(cardText(korvelan::tr("Descarga · {0}", {text(records::trip::destination(_trip))}), 14,
                               QFont::Normal, theme::kInkMuted, QStringLiteral("trip-card-destination")));
    setChild(body);
}

// The base paints the card first and the focus ring goes over it, so the card does not cover the
// ring.
void TripCard::paintEvent(QPaintEvent* event) {
    SoftCard::paintEvent(event);
    if (!hasFocus()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(theme::kPrimary, 2));
    painter.setBrush(Qt::NoBrush);
    // The inset keeps the whole stroke inside the widget. On a card 300 wide the rectangle runs
    // from 2 to 298, and a pen 2 wide covers the band from 1 to 3 inside each edge.
    painter.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), kCornerRadius, kCornerRadius);
}

void TripCard::mouseReleaseEvent(QMouseEvent* event) {
    // The release has to happen over the card, so pressing and then dragging off it cancels the
    // click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit activated();
        event->accept();
        return;
    }
    SoftCard::mouseReleaseEvent(event);
}

void TripCard::keyPressEvent(QKeyEvent* event) {
    // Return and the keypad's Enter are separate keys in Qt, so both are listed. Other keys go on
    // to the base class.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        emit activated();
        event->accept();
        return;
    }
    SoftCard::keyPressEvent(event);
}

// --- Page ----------------------------------------------------------------------------

DriverTripsPage::DriverTripsPage(DriverTripsActions actions, QWidget* parent)
    : QWidget(parent), _actions(std::move(actions)) {
    setObjectName(QStringLiteral("driver-trips-page"));
    // Without this the widget would not paint the window colour set in the palette below.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, theme::kPageBackground);
    setPalette(palette);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(10);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    _title = new QLabel;
    _title->setObjectName(QStringLiteral("driver-trips-title"));
    _title->setFont(theme::font(22, QFont::Bold));
    _title->setWordWrap(true);
    header->addWidget(_title, 1);
    _dayButton = new TextButton(15, QFont::DemiBold);
    _dayButton->setObjectName(QStringLiteral("driver-trips-day"));
    _dayButton->setIcon(calendarIcon(theme::kPrimary));
    connect(_dayButton, &QPushButton::clicked, this, [this] {
        // Actions may be left empty by the owner, so each one is tested before it is called.
        if (_actions.chooseDate) _actions.chooseDate();
    });
    header->addWidget(_dayButton, 0, Qt::AlignVCenter);
    _reload = pageReloadButton(QStringLiteral("driver-trips-reload"), [this] {
        if (_actions.refresh) _actions.refresh();
    });
    header->addWidget(_reload, 0, Qt::AlignVCenter);
    column->addLayout(header);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("driver-trips-scroll"));
    // The list takes the width of the viewport, so long card texts wrap. With the horizontal bar
    // switched off there would be no other way to reach them.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The viewport paints no background of its own, so the page colour shows between the cards.
    scroll->viewport()->setAutoFillBackground(false);
    auto* listHost = new QWidget;
    listHost->setAutoFillBackground(false);
    _list = new QVBoxLayout(listHost);
    _list->setContentsMargins(2, 2, 2, 2);
    _list->setSpacing(10);
    scroll->setWidget(listHost);
    column->addWidget(scroll, 1);

    _gpsWarning = new QLabel;
    _gpsWarning->setObjectName(QStringLiteral("driver-trips-gps-warning"));
    _gpsWarning->setWordWrap(true);
    _gpsWarning->setFont(theme::font(14, QFont::DemiBold));
    _gpsWarning->setStyleSheet(theme::withColours(QStringLiteral("color: {error};")));
    _gpsWarning->hide();
    column->addWidget(_gpsWarning);

    _shiftButton = new GradientButton(QString(), [this] {
        // The state is read at the moment of the click, so one button serves both directions and
        // acts on the latest view. The page does not change the state itself: the label turns when
        // the owner passes a new view.
        if (_view.workingDayActive) {
            if (_actions.finishShift) _actions.finishShift();
        } else if (_actions.startShift) {
            _actions.startShift();
        }
    });
    _shiftButton->setObjectName(QStringLiteral("driver-trips-shift"));
    column->addWidget(_shiftButton);

    UiStrings::localized(this, [this] {
        retranslate();
        return 0;
    });
}

void DriverTripsPage::retranslate() {
    _title->setText(KorvelanI18n::get(QStringLiteral("my_trips")));
    _gpsWarning->setText(korvelan::tr("⚠️ Ubicación sin actualizar. Comprueba permisos y conexión."));
    _shiftButton->setLabel(_view.workingDayActive ? korvelan::tr("Fin de jornada · Detener GPS")
                                                  : korvelan::tr("Iniciar jornada"));
    // Before the first view there is nothing to redraw, and rebuilding then would claim that the
    // day has no trips. Afterwards the cards are made anew because their texts were translated
    // when they were built.
    if (_shownOnce) rebuildList();
}

void DriverTripsPage::setView(const DriverTripsView& view) {
    // The comparison has to come before _view is overwritten. A change in the GPS warning or the
    // working day alone leaves the cards in place, so keyboard focus on one of them is kept.
    const bool listChanged =
        !_shownOnce || view.day != _view.day || view.trips != _view.trips || view.refreshing != _view.refreshing;
    _view = view;
    _dayButton->setLabel(view.day.toString(QStringLiteral("yyyy-MM-dd")));
    _gpsWarning->setVisible(view.gpsProblem);
    _shiftButton->setLabel(view.workingDayActive ? korvelan::tr("Fin de jornada · Detener GPS")
                                                 : korvelan::tr("Iniciar jornada"));
    // Set before the rebuild, and from here on retranslate() may redraw the list.
    _shownOnce = true;
    if (listChanged) rebuildList();
}

void DriverTripsPage::rebuildList() {
    while (QLayoutItem* item = _list->takeAt(0)) {
        // Deletion is deferred because this can run inside a card's own activated() signal, when
        // the opened trip leads the owner to pass a new view. The spacer at the end has no widget,
        // hence the test.
        if (QWidget* widget = item->widget()) widget->deleteLater();
        delete item;
    }
    // These pointers refer to widgets just scheduled for deletion and must not be used again.
    _cards.clear();
    _progress = nullptr;
    _emptyCard = nullptr;
    // The bar goes above the trips already held, which stay visible and usable during a refresh.
    if (_view.refreshing) {
        _progress = new QProgressBar;
        _progress->setObjectName(QStringLiteral("driver-trips-progress"));
        _progress->setRange(0, 0);
        _progress->setTextVisible(false);
        _progress->setFixedHeight(3);
        _list->addWidget(_progress);
    }
    // A value that is not an array, such as null, counts as a day without trips. The notice waits
    // until the refresh is over, since trips may still arrive.
    const bool empty = !_view.trips.is_array() || _view.trips.empty();
    if (empty && !_view.refreshing) {
        auto* label =
            cardText(korvelan::tr("No hay viajes programados para este día."), 15, QFont::Normal, theme::kInkMuted);
        label->setAlignment(Qt::AlignCenter);
        _emptyCard = new SoftCard(label);
        _emptyCard->setObjectName(QStringLiteral("driver-trips-empty"));
        _list->addWidget(_emptyCard);
    }
    if (_view.trips.is_array()) {
        for (const Json& trip : _view.trips) {
            if (!trip.is_object()) continue;
            auto* card = new TripCard(trip);
            // The card is the sender, so it is still alive when the callback reads its trip.
            connect(card, &TripCard::activated, this, [this, card] {
                if (_actions.openTrip) _actions.openTrip(card->trip());
            });
            _list->addWidget(card);
            _cards.append(card);
        }
    }
    // The stretch takes up the spare height, so a few cards stay at the top instead of spreading
    // out.
    _list->addStretch(1);
    // Tab goes as the page reads: the day, the cards, the working day.
    QWidget* previous = _dayButton;
    for (TripCard* card : _cards) {
        // Qt links only widgets of the same window, so this comes after the cards were added to
        // the list. With two cards the chain is day, first, second, working day; with none it goes
        // straight from the day to the working day.
        setTabOrder(previous, card);
        previous = card;
    }
    setTabOrder(previous, _shiftButton);
}

QCoro::Task<std::optional<QDate>> chooseTripDay(QWidget* parent, QDate current) {
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("trip-day-picker"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    auto* column = new QVBoxLayout(dialog);
    auto* calendar = new QCalendarWidget;
    calendar->setObjectName(QStringLiteral("trip-day-calendar"));
    // Days can be picked from 1 January 2024 to 1 January 2035. A current day beyond these bounds
    // is moved to the nearer one, so 2036 opens on the last allowed day.
    calendar->setMinimumDate(QDate(2024, 1, 1));
    calendar->setMaximumDate(QDate(2035, 1, 1));
    calendar->setSelectedDate(current);
    calendar->setGridVisible(false);
    column->addWidget(calendar);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    column->addWidget(buttons);
    // The dialog and its calendar are deleted on closing, so the day is copied out beforehand.
    // Shared ownership keeps the copy valid for both the handler and the waiting coroutine.
    auto chosen = std::make_shared<QDate>();
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    const auto take = [dialog, calendar, chosen] {
        *chosen = calendar->selectedDate();
        dialog->accept();
    };
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, take);
    // Double-clicking a day or pressing Enter on it takes the day at once, without the OK button.
    QObject::connect(calendar, &QCalendarWidget::activated, dialog, take);
    dialog->open();
    // Focus goes to the calendar so that the arrow keys move between days straight away.
    calendar->setFocus();
    QCoro::Task<int> answering = dialogFinished(QPointer<QDialog>(dialog));
    const int answer = co_await std::move(answering);
    // Cancelling gives nothing, which the caller can tell apart from choosing the same day again.
    if (answer != QDialog::Accepted || !chosen->isValid()) co_return std::nullopt;
    co_return *chosen;
}

}  // namespace korvelan
