/*
 * Turns a press on one of two buttons into handing a trailer on, with the JSON rules and dialogs
 * this needs. A take is left to the pickup page, and just its outcome comes back. A drop reads the
 * driver's situation, checks it, asks for a confirmation or a dock, builds the body and posts it.
 * Both are coroutines that share one busy flag, so neither starts while the other runs. The body
 * of a roadside drop is set aside before it is sent and is cleared on a reply or a refusal, so a
 * press after a lost answer repeats it.
 */
#include "application/app/depots/trailer_handover.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QTimeZone>
#include <QVBoxLayout>
#include <QtDebug>
#include <cmath>
#include <memory>
#include <optional>

#include "application/api/korvelan_api.h"
#include "application/app/depots/trailer_pickup_page.h"
#include "application/app/fleet/roadside_labels.h"
#include "application/app/trailers/guarded_dialog.h"
#include "application/components/floating_snack.h"
#include "application/components/gradient_button.h"
#include "application/components/line_icons.h"
#include "application/components/shown_text.h"
#include "application/components/ui_theme.h"
#include "application/core/json_value.h"
#include "application/core/service_time.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/async/launch.h"
#include "platform/ui/dialog_answer.h"
#include "platform/ui/navigator.h"
#include "platform/ui/wrap_anywhere_label.h"

namespace korvelan {

namespace {

// Gives null both for a missing key and for a value of another type, such as a JSON null, so
// callers need one test. The pointer leads into `record` and is valid only while that lives
// unchanged.
const Json* handoverObject(const Json& record, std::string_view key) {
    const Json* value = jsonMember(record, key);
    return value && value->is_object() ? value : nullptr;
}

}  // namespace

namespace handover {

// Only an explicit boolean false stops a drop. A null, a number or the text "false" counts as
// active, just as a missing key does.
bool shiftActive(const Json& record) {
    const Json* value = jsonMember(record, "shift_active");
    return !(value && value->is_boolean() && !value->get<bool>());
}

// A `parking` that is null or no object also counts as roadside. drop(), askDrop() and dropBody()
// each ask this function, so the dialog shown and the body sent follow the same choice.
bool roadsideDrop(const Json& record) {
    const Json* parking = handoverObject(record, "parking");
    return !parking || readText(*parking, "location_type") == "roadside";
}

// Empty when no trailer is coupled; drop() relies on that to refuse before it asks anything.
QString currentPlate(const Json& record) {
    const Json* current = handoverObject(record, "current");
    return current ? qText(readText(*current, "trailer_plate")) : QString();
}

// The kind must match exactly, while the plate ignores case: "12ab" finds "1112ABC". An empty
// query lets each item of the kind through, since each text contains the empty one.
bool pickupShows(const Json& item, const QString& kind, const QString& query) {
    const Json* source = jsonMember(item, "source");
    if (!source || !source->is_string() || qText(source->get<std::string>()) != kind) return false;
    return qText(readText(item, "trailer_plate")).toLower().contains(query.toLower());
}

// `item` must be an object, as value() throws on other types. Keys it lacks are sent as null
// rather than left out. Without a `pickup_route` object the driver's answer is ignored and neither
// route key is sent; with one, a missing answer goes out as false.
Json takeBody(const Json& item, std::optional<bool> loadedForRoute) {
    Json body = Json::object();
    body["source"] = item.value("source", Json());
    body["id"] = item.value("id", Json());
    body["expected_plate"] = item.value("trailer_plate", Json());
    const Json* route = handoverObject(item, "pickup_route");
    if (route) {
        body["loaded_for_route"] = loadedForRoute.value_or(false);
        body["route_token"] = route->value("token", Json());
    }
    return body;
}

// Two different "nothings" leave here: an object holding a null dock means the drop may go on,
// while an empty optional means the input is not acceptable yet. With a required dock, " 7 "
// becomes {"dock": "7"} and a text of blanks gives the empty optional.
std::optional<Json> dockAnswer(bool requiresDock, const QString& typed) {
    if (!requiresDock) return Json{{"dock", nullptr}};
    const QString dock = typed.trimmed();
    if (dock.isEmpty()) return std::nullopt;
    return Json{{"dock", dock.toStdString()}};
}

// The dialog's answer is the base, so its keys (the dock, or the roadside confirmation and ids)
// travel along. The plate is written afterwards and wins over a key of the same name. The pin id
// is added only for a drop at a parking.
Json dropBody(const Json& record, Json answer) {
    Json body = answer.is_object() ? std::move(answer) : Json::object();
    const Json* current = handoverObject(record, "current");
    body["expected_plate"] = current ? current->value("trailer_plate", Json()) : Json();
    if (!roadsideDrop(record)) body["location_pin_id"] = readMap(record, "parking").value("parking_pin_id", Json());
    return body;
}

// For example 12.5 rounds to 13 and reads "±13 m". A number that is already whole skips the
// rounding, so it takes no detour through a double.
QString accuracyText(const Json& roadsideDrop) {
    const Json* accuracy = jsonMember(roadsideDrop, "accuracy_m");
    if (!accuracy || !accuracy->is_number()) return {};
    // Halves round away from zero, as the driver reads metres; a value no
    // whole number holds (a NaN, 1e300) is never cast.
    const Json whole = accuracy->is_number_float() ? Json(std::round(accuracy->get<double>())) : *accuracy;
    const std::optional<std::int64_t> metres = boundedWhole(whole, -kCountBound, kCountBound);
    if (!metres) return {};
    return QStringLiteral("±%1 m").arg(*metres);
}

QString hexId(const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex()); }

// bounded(256) yields 0 to 255, so each byte value can occur; the cast to char keeps the bit
// pattern for those above 127. Sixteen bytes become 32 digits.
QString newRequestId() {
    QByteArray bytes(16, '\0');
    for (char& byte : bytes) byte = static_cast<char>(QRandomGenerator::system()->bounded(256));
    return hexId(bytes);
}

QString storedTime(const Json* value) {
    const QString text = value ? qText(jsonText(*value)) : QString();
    const std::optional<ServiceTime> time = parseServiceTime(text);
    if (!time) return QStringLiteral("—");
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time->time_since_epoch()).count();
    // The zone is applied before date and hour are split, so both belong to the same local moment:
    // 23:30 UTC shows as 00:30 of the next day in a zone one hour ahead.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::systemTimeZone());
    const QLocale locale(UiStrings::currentLanguage());
    return locale.toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(local.time(), QStringLiteral("HH:mm"));
}

}  // namespace handover

namespace {

QIcon handoverChainIcon(bool broken) {
    return lineIcon(
        [broken](QPainter& p) {
            // Two rounded links; the dropped one pulled apart with a gap.
            const qreal shift = broken ? 1.6 : 0;
            p.save();
            p.translate(-shift, shift);
            p.drawRoundedRect(QRectF(3, 10, 10, 5.5), 2.75, 2.75);
            p.restore();
            // Each link is translated within its own save and restore; otherwise the second shift
            // would add to the first and the links would not part.
            p.save();
            p.translate(shift, -shift);
            p.drawRoundedRect(QRectF(11, 8.5, 10, 5.5), 2.75, 2.75);
            p.restore();
            if (broken) {
                p.drawLine(QPointF(12, 3), QPointF(12, 5.5));
                p.drawLine(QPointF(12, 18.5), QPointF(12, 21));
            }
        },
        theme::kSurface);
}

// Plates, places and names come from outside and may be one word of any
// length.
QLabel* handoverLine(const QString& name, const QString& text, int size = 15, QFont::Weight weight = QFont::Normal) {
    auto* label = new WrapAnywhereLabel(text);
    label->setObjectName(name);
    label->setFont(theme::font(size, weight));
    return label;
}

// Holds `content` at its full height up to a limit, then scrolls: sized for
// the dialog's narrowest width, where its lines wrap most.
void fitScroll(QScrollArea* scroll, QWidget* content) {
    // The dialogs' minimum width of 420 less their side margins of 22 each, which gives 376. It
    // must be changed together with those values, or the measured height no longer fits the
    // wrapped lines.
    constexpr int kInner = 420 - 44;
    constexpr int kLimit = 360;
    // Content of 250 gets the full 250, content of 500 gets 360 and a scroll bar. Hidden widgets
    // do not count, so the height has to be set again when one is shown.
    const int height = content->hasHeightForWidth() ? content->heightForWidth(kInner) : content->sizeHint().height();
    scroll->setMinimumHeight(std::min(height, kLimit));
}

}  // namespace

// Takes over `content` in every case: the scroll area owns it once the dialog is built, and the
// early return deletes it. A caller must not touch it afterwards.
QCoro::Task<std::optional<int>> askHandover(QWidget* parent, QPointer<Navigator> navigator, QString title,
                                            QWidget* content, QStringList answers, QString objectName) {
    if (!parent) {
        delete content;
        co_return std::nullopt;
    }
    auto* dialog = new GuardedDialog(parent->window());
    dialog->setObjectName(objectName);
    dialog->setWindowTitle(title);
    auto* outer = new QVBoxLayout(dialog);
    outer->setContentsMargins(22, 20, 22, 16);
    outer->setSpacing(12);
    outer->addWidget(handoverLine(QStringLiteral("dialog-title"), title, 18, QFont::Bold));
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("dialog-scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    fitScroll(scroll, content);
    outer->addWidget(scroll, 1);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    // Shared between the button handlers and the coroutine, so the answer can still be read after
    // the dialog has been destroyed. It stays empty when the dialog ends without a button.
    auto answered = std::make_shared<std::optional<int>>();
    for (int i = 0; i < answers.size(); ++i) {
        auto* button = new QPushButton;
        button->setObjectName(QStringLiteral("dialog-answer-%1").arg(i));
        setShownText(button, answers[i]);
        button->setFont(theme::font(14, QFont::DemiBold));
        if (i == answers.size() - 1) {
            button->setDefault(true);
            button->setProperty("filled", true);
        }
        // The index is stored before accept(), because accepting is what ends the wait below.
        QObject::connect(button, &QPushButton::clicked, dialog, [dialog, answered, i] {
            *answered = i;
            dialog->accept();
        });
        actions->addWidget(button);
    }
    outer->addLayout(actions);
    dialog->setMinimumWidth(420);
    dialog->setMaximumWidth(600);
    if (navigator) navigator->pushOverlay(dialog, RouteKind::Dialog);
    dialog->open();
    QCoro::Task<int> answering = dialogFinished(QPointer<QDialog>(dialog));
    co_await std::move(answering);
    co_return *answered;
}

// --- Drop dialog ----------------------------------------------------------------------

DropTrailerDialog::DropTrailerDialog(const QString& trailerPlate, const Json& parking, QWidget* parent)
    : QDialog(parent), _requiresDock(readBool(parking, "requires_dock")) {
    setObjectName(QStringLiteral("drop-trailer-dialog"));
    // The dialog frees itself once closed, so its answer has to be fetched while it still exists
    // and callers should hold it through a QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    setWindowTitle(korvelan::tr("Soltar remolque"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(22, 20, 22, 16);
    outer->setSpacing(12);
    outer->addWidget(handoverLine(QStringLiteral("dialog-title"), korvelan::tr("Soltar remolque"), 18, QFont::Bold));

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(handoverLine(QStringLiteral("drop-plate"), trailerPlate, 16, QFont::Bold));
    column->addWidget(handoverLine(QStringLiteral("drop-parking"), qText(readText(parking, "parking_name"))));
    // The dock field and its error line exist only in this branch. Elsewhere both pointers stay
    // null, and the code that uses them has to test for it.
    if (_requiresDock) {
        column->addWidget(
            handoverLine(QStringLiteral("drop-dock-question"), korvelan::tr("¿En qué muelle dejas el remolque?")));
        _dock = new QLineEdit;
        _dock->setObjectName(QStringLiteral("drop-dock"));
        _dock->setMaxLength(kDockLimit);
        _dock->setFont(theme::font(15));
        _dock->setPlaceholderText(korvelan::tr("Muelle (obligatorio)"));
        _dock->setAccessibleName(korvelan::tr("Muelle (obligatorio)"));
        connect(_dock, &QLineEdit::returnPressed, this, &DropTrailerDialog::confirm);
        column->addWidget(_dock);
        _dockError = handoverLine(QStringLiteral("drop-dock-error"),
                                  korvelan::tr("Indica el muelle para dejar el remolque en esta empresa."), 13);
        _dockError->setStyleSheet(theme::withColours(QStringLiteral("color: {error};")));
        // Hidden before the height is measured, so the dialog opens without an empty space for the
        // error; confirm() measures again when it appears.
        _dockError->hide();
        column->addWidget(_dockError);
        column->addWidget(handoverLine(QStringLiteral("drop-note"),
                                       korvelan::tr("Se guardará en esta empresa y en el muelle indicado."), 14));
    } else {
        column->addWidget(handoverLine(QStringLiteral("drop-note"),
                                       korvelan::tr("Se guardará en este parking con sus descargas pendientes."), 14));
    }
    column->addStretch(1);
    _scroll = new QScrollArea;
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setWidget(content);
    fitScroll(_scroll, content);
    outer->addWidget(_scroll, 1);

    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    auto* cancel = new QPushButton;
    cancel->setObjectName(QStringLiteral("drop-cancel"));
    setShownText(cancel, korvelan::tr("Cancelar"));
    auto* confirmButton = new QPushButton;
    confirmButton->setObjectName(QStringLiteral("drop-confirm"));
    setShownText(confirmButton, korvelan::tr("Soltar remolque"));
    confirmButton->setProperty("filled", true);
    // Enter in the dock field confirms through the field, not twice.
    confirmButton->setAutoDefault(false);
    // A push button in a dialog is auto-default unless told otherwise, so Enter typed in the dock
    // field could also press this one and dismiss the dialog.
    cancel->setAutoDefault(false);
    for (QPushButton* button : {cancel, confirmButton}) button->setFont(theme::font(14, QFont::DemiBold));
    actions->addWidget(cancel);
    actions->addWidget(confirmButton);
    outer->addLayout(actions);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirmButton, &QPushButton::clicked, this, &DropTrailerDialog::confirm);
    setMinimumWidth(420);
    setMaximumWidth(560);
    // Enter confirms: in the dock field, or on the drop button that has the
    // focus (the first focus would be "Cancelar").
    if (_dock) {
        _dock->setFocus();
    } else {
        confirmButton->setFocus();
    }
}

// Reached from the button and from Enter in the dock field, so both pass the same check. An
// unacceptable dock leaves the dialog open and `_answer` empty.
void DropTrailerDialog::confirm() {
    std::optional<Json> answer = handover::dockAnswer(_requiresDock, _dock ? _dock->text() : QString());
    if (!answer) {
        // Stays shown until the dialog closes, as the driver fixes the dock.
        _dockMissing = true;
        // isHidden() tells whether the line itself was hidden, whatever its parents do. The
        // resizing therefore happens on the first failed attempt only, and further ones change
        // nothing.
        if (_dockError && _dockError->isHidden()) {
            _dockError->show();
            fitScroll(_scroll, _scroll->widget());
            adjustSize();
        }
        return;
    }
    // Stored before accept(), since whoever waits for the dialog reads answer() once it is
    // accepted.
    _answer = std::move(answer);
    accept();
}

// --- Actions --------------------------------------------------------------------------

TrailerHandoverActions::TrailerHandoverActions(KorvelanApi& api, ChangeCallback onChanged,
                                               QPointer<Navigator> navigator, QWidget* parent)
    : QWidget(parent), _api(api), _onChanged(std::move(onChanged)), _navigator(std::move(navigator)) {
    setObjectName(QStringLiteral("trailer-handover"));
    auto* column = new QVBoxLayout(this);
    // The board around it gives the side margins.
    column->setContentsMargins(0, 8, 0, 4);
    column->setSpacing(6);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    // The handlers start coroutines from a button press and test this pointer first, so a press
    // that arrives after the widget is gone does nothing.
    QPointer<TrailerHandoverActions> self(this);
    _dropButton = new GradientButton(
        QString(),
        [self] {
            if (self) launch(self->drop());
        },
        handoverChainIcon(true), true);
    _dropButton->setObjectName(QStringLiteral("handover-drop"));
    _takeButton = new GradientButton(
        QString(),
        [self] {
            if (self) launch(self->take());
        },
        handoverChainIcon(false), true);
    _takeButton->setObjectName(QStringLiteral("handover-take"));
    row->addWidget(_dropButton, 1);
    row->addWidget(_takeButton, 1);
    column->addLayout(row);
    _errorLine = handoverLine(QStringLiteral("handover-error"), QString(), 14);
    _errorLine->setStyleSheet(theme::withColours(QStringLiteral("color: {error};")));
    column->addWidget(_errorLine);
    // The buttons were created without a text; refresh() gives them their labels in the current
    // language.
    UiStrings::localized(this, [this] { refresh(); });
}

// Derives the whole view from `_busy`, `_error` and the language. Code that changes one of these
// fields has to call it afterwards, or the buttons and the error line show the former state.
void TrailerHandoverActions::refresh() {
    _dropButton->setLabel(korvelan::tr("Soltar remolque"));
    _takeButton->setLabel(korvelan::tr("Llevar remolque"));
    _dropButton->setEnabled(!_busy);
    _takeButton->setEnabled(!_busy);
    _errorLine->setText(_error.value_or(QString()));
    _errorLine->setVisible(_error.has_value());
}

// Answers true only if the page reported a take before it went away; simply leaving it answers
// false. An opener that was set replaces the page entirely.
QCoro::Task<bool> TrailerHandoverActions::openPickup() {
    if (_openPickup) {
        QCoro::Task<bool> opening = _openPickup();
        co_return co_await std::move(opening);
    }
    // The page's callback and this coroutine each hold the flag, so it outlives the page and can
    // be read after the wait.
    auto taken = std::make_shared<bool>(false);
    auto* page = new TrailerPickupPage(_api, _navigator, {}, [taken] { *taken = true; });
    if (_navigator) {
        _navigator->push(page);
    } else {
        // With no navigator to manage it, the page must delete itself when closed, as the wait
        // below lasts until it is gone.
        page->setAttribute(Qt::WA_DeleteOnClose);
        page->show();
    }
    QCoro::Task<> closing = untilGone(QPointer<QWidget>(page));
    co_await std::move(closing);
    co_return *taken;
}

QCoro::Task<> TrailerHandoverActions::take() {
    // No suspension lies between this test and setting the flag, so two quick presses cannot both
    // get through.
    if (_busy) co_return;
    _busy = true;
    _error.reset();
    refresh();
    try {
        // The flag stays set while the page is open, so no drop starts then.
        QCoro::Task<bool> opening = _scope(openPickup());
        const bool taken = co_await std::move(opening);
        // The owner reloads only after a real take. The flag is still set meanwhile, so the
        // buttons stay disabled until the reload has finished.
        if (taken && _onChanged) {
            QCoro::Task<> changing = _scope(_onChanged());
            co_await std::move(changing);
        }
    } catch (const std::exception& error) {
        // Nothing for the driver to act on: logged, and the buttons free again.
        qWarning("Trailer take failed: %s", error.what());
    }
    // Placed after the try block so that success, a page left without a take and a caught error
    // all free the buttons.
    _busy = false;
    refresh();
}

// The record is taken by value: the coroutine's own copy keeps references into it valid while a
// dialog is open. An empty result means the driver backed out, which is not an error.
QCoro::Task<std::optional<Json>> TrailerHandoverActions::askDrop(Json record) {
    const QString plate = handover::currentPlate(record);
    if (handover::roadsideDrop(record)) {
        const Json& position = readMap(record, "roadside_drop");
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        column->addWidget(handoverLine(QStringLiteral("roadside-plate"), plate, 16, QFont::Bold));
        column->addWidget(handoverLine(QStringLiteral("roadside-explanation"),
                                       fleet::roadsideLabel(fleet::Roadside::DropExplanation)));
        column->addWidget(handoverLine(QStringLiteral("roadside-position"),
                                       qText(numberText(position.value("lat", Json()))) + QStringLiteral(", ") +
                                           qText(numberText(position.value("lng", Json()))),
                                       14));
        const QString accuracy = handover::accuracyText(position);
        column->addWidget(handoverLine(QStringLiteral("roadside-accuracy"),
                                       labelledText(fleet::roadsideLabel(fleet::Roadside::GpsAccuracy),
                                                    accuracy.isEmpty() ? QStringLiteral("—") : accuracy),
                                       14));
        QCoro::Task<std::optional<int>> asking =
            askHandover(this, _navigator, fleet::roadsideLabel(fleet::Roadside::DropQuestion), content,
                        {korvelan::tr("No"), korvelan::tr("Sí")}, QStringLiteral("roadside-drop-dialog"));
        const std::optional<int> answer = co_await std::move(asking);
        // The answers are "No" at 0 and "Sí" at 1. Closing the dialog gives no index, and that
        // counts as a refusal too.
        if (answer != 1) co_return std::nullopt;
        // The request id is made once per confirmation and becomes part of the body that drop()
        // keeps, so a repeated request carries the same id. The position id names the position the
        // driver was shown.
        co_return Json{{"roadside_confirmed", true},
                       {"position_id", position.value("position_id", Json())},
                       {"request_id", handover::newRequestId().toStdString()}};
    }
    QPointer<DropTrailerDialog> dialog(new DropTrailerDialog(plate, readMap(record, "parking"), window()));
    if (_navigator) _navigator->pushOverlay(dialog, RouteKind::Dialog);
    dialog->open();
    QCoro::Task<DialogAnswer<std::optional<Json>>> answering =
        dialogAnswer(QPointer<QDialog>(dialog.data()), [drop = dialog.data()] { return drop->answer(); });
    const DialogAnswer<std::optional<Json>> answer = co_await std::move(answering);
    if (!answer.accepted()) co_return std::nullopt;
    co_return answer.chosen;
}

QCoro::Task<> TrailerHandoverActions::drop() {
    if (_busy) co_return;
    _busy = true;
    _error.reset();
    refresh();
    try {
        QString storedIn;
        bool sent = false;
        // Comes before any reading: while such a body is kept, a press asks nothing and looks up
        // no new position, even if the driver has moved since.
        if (_pendingRoadside) {
            // An unanswered roadside drop goes again as it was, so the
            // service sees the same request rather than a second drop.
            QCoro::Task<Json> sending = _scope(_api.post(QStringLiteral("/me/trailers/drop"), *_pendingRoadside));
            co_await std::move(sending);
            _pendingRoadside.reset();
            if (_onChanged) {
                QCoro::Task<> changing = _scope(_onChanged());
                co_await std::move(changing);
            }
        } else {
            // Read afresh for each new drop, so the checks and the dialog work on the current
            // trailer and place. The exceptions thrown below land in the handler at the end and
            // become the text of the error line.
            QCoro::Task<Json> reading = _scope(_api.get(QStringLiteral("/me/trailers")));
            const Json record = co_await std::move(reading);
            if (!handover::shiftActive(record))
                throw KorvelanApiException(QStringLiteral("Inicia la jornada para dejar el remolque."));
            const bool roadside = handover::roadsideDrop(record);
            // Checked before the dialog, which shows the coordinates from this object and puts its
            // position id into the answer.
            if (roadside && !handoverObject(record, "roadside_drop"))
                throw KorvelanApiException(QStringLiteral("Espera una posición GPS reciente y precisa."));
            if (handover::currentPlate(record).isEmpty())
                throw KorvelanApiException(QStringLiteral("No tienes un remolque asignado para soltar."));
            QCoro::Task<std::optional<Json>> asking = _scope(askDrop(record));
            std::optional<Json> answer = co_await std::move(asking);
            // Without an answer nothing is posted and no error is set; the buttons are simply
            // freed.
            if (answer) {
                Json body = handover::dropBody(record, std::move(*answer));
                // Kept before the request goes out, because a failed post leaves this block by an
                // exception and a later assignment would never run. A drop at a parking is not
                // kept, so its next press starts over with a new reading.
                if (roadside) _pendingRoadside = body;
                QCoro::Task<Json> sending = _scope(_api.post(QStringLiteral("/me/trailers/drop"), body));
                const Json reply = co_await std::move(sending);
                // Cleared as soon as the reply is there and before the owner's callback, so an
                // error in that callback cannot make the next press send the finished drop again.
                _pendingRoadside.reset();
                storedIn = readText(reply, "location_type") == "roadside" ? fleet::roadsideLabel(fleet::Roadside::Title)
                                                                          : qText(readText(reply, "parking_name"));
                sent = true;
                if (_onChanged) {
                    QCoro::Task<> changing = _scope(_onChanged());
                    co_await std::move(changing);
                }
            }
        }
        if (sent) showFloatingSnack(this, korvelan::tr("Remolque almacenado en {0}", {storedIn}));
    } catch (const std::exception& error) {
        // A status of 409 clears the kept body, and the next press starts a new drop. A 503, or an
        // error without a status such as a lost connection, keeps it for a repeat.
        const auto* apiError = dynamic_cast<const KorvelanApiException*>(&error);
        // A refusal is final; without an answer the drop may have happened.
        if (apiError && apiError->statusCode() && *apiError->statusCode() < 500) _pendingRoadside.reset();
        _error = fleet::roadsideError(error);
    }
    _busy = false;
    refresh();
}

}  // namespace korvelan
