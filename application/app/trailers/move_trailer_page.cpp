/*
 * Lets a user pick a destination, reason and optional time for a trailer and sends them in a
 * single POST. load() fetches an options object that supplies the plate, the destinations and a
 * reason to start from; until it arrives the form and the save button stay hidden. _options,
 * _chosenId, _declared, _error, _loading and _busy hold the page's state, and refresh() redraws
 * the widgets from them, so code that changes one must call refresh() afterwards. save() checks
 * the input, has moveBody() build the request, then passes the reply to _onMoved and closes the
 * page. openMoveTrailer() wraps the whole exchange in one awaitable call.
 */
#include "application/app/trailers/move_trailer_page.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimeZone>
#include <QVBoxLayout>

#include "application/api/api_path.h"
#include "application/api/korvelan_api.h"
#include "application/app/trailers/deposit_records.h"
#include "application/app/trailers/form_fields.h"
#include "application/app/trailers/guarded_dialog.h"
#include "application/app/trailers/storage_location_picker.h"
#include "application/app/trailers/trailer_icon.h"
#include "application/components/floating_snack.h"
#include "application/components/form_layout.h"
#include "application/components/gradient_button.h"
#include "application/components/line_icons.h"
#include "application/components/page_controls.h"
#include "application/components/pushed_page.h"
#include "application/components/shown_text.h"
#include "application/components/soft_card.h"
#include "application/components/text_button.h"
#include "application/components/ui_theme.h"
#include "application/core/service_time.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/async/launch.h"
#include "platform/ui/bounded_pickers.h"
#include "platform/ui/navigator.h"

namespace korvelan {

using deposit_row::text;

namespace {

// The first day a declared time may fall on.
const QDate kFirstDeclaredDay(2024, 1, 1);

// A missing key, null, or a value of another type such as 1 or "true" counts as no dock needed.
// The is_boolean() test comes first because get<bool>() throws on other types.
bool requiresDock(const Json& choice) {
    const auto found = choice.find("requires_dock");
    return found != choice.end() && found->is_boolean() && found->get<bool>();
}

// Text is shown as plain text, so markup inside a plate or a failure message appears literally
// instead of being rendered. The label has no parent yet; the layout that takes it in gives it
// one.
QLabel* noteLabel(const QString& name, qreal size, const QColor& colour) {
    auto* label = new QLabel;
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setFont(theme::font(size));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

}  // namespace

// The widgets that refresh() touches are created before the language callback is registered,
// because that callback ends in refresh(). _chosenId is read from _args, not from the moved-from
// parameter, and relies on _args being declared earlier in the class.
MoveTrailerPage::MoveTrailerPage(KorvelanApi& api, Navigator* navigator, MoveTrailerArgs args,
                                 std::function<void(const Json&)> onMoved, Clock& clock, QWidget* parent)
    : QWidget(parent),
      _api(api),
      _navigator(navigator),
      _args(std::move(args)),
      _onMoved(std::move(onMoved)),
      _clock(clock),
      _chosenId(_args.initialChoiceId) {
    theme::setUpPage(this, QStringLiteral("move-trailer-page"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // A dark title bar: the page belongs to an incident.
    const PageTitleBar titleBar = pageTitleBar(this, _navigator, QStringLiteral("move-trailer"));
    _title = titleBar.title;
    titleBar.bar->setAutoFillBackground(true);
    QPalette dark = titleBar.bar->palette();
    dark.setColor(QPalette::Window, theme::kShiftBar);
    dark.setColor(QPalette::WindowText, theme::kOnAccent);
    titleBar.bar->setPalette(dark);
    titleBar.back->setInk(theme::kOnAccent);
    outer->addWidget(titleBar.bar);
    _progress = new QProgressBar;
    _progress->setObjectName(QStringLiteral("move-trailer-progress"));
    // An equal minimum and maximum of 0 makes Qt show a busy indicator, since the request reports
    // no measurable progress.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(3);
    outer->addWidget(_progress);

    _plate = noteLabel(QStringLiteral("move-trailer-plate"), 24, theme::kInk);
    _plate->setFont(theme::font(24, QFont::Bold));
    _rightsNote = noteLabel(QStringLiteral("move-trailer-rights"), 14, theme::kInkMuted);
    _gpsNote = noteLabel(QStringLiteral("move-trailer-gps"), 14, theme::kInkMuted);
    auto* head = new QWidget;
    auto* headColumn = new QVBoxLayout(head);
    headColumn->setContentsMargins(0, 0, 0, 0);
    headColumn->setSpacing(6);
    headColumn->addWidget(_plate);
    headColumn->addWidget(_rightsNote);
    headColumn->addWidget(_gpsNote);

    // Callbacks handed to the child widgets hold this QPointer, so one that arrives after the page
    // has been destroyed does nothing.
    QPointer<MoveTrailerPage> self(this);
    // Starts with an empty list; refresh() hands over the destinations once load() has brought
    // them.
    _picker = new StorageLocationPicker({}, _chosenId, true, false, [self](const StorageChoice& choice) {
        if (self) self->choose(choice);
    });
    _dock = new QLineEdit(_args.initialDock);
    _dock->setObjectName(QStringLiteral("move-trailer-dock"));
    _dock->setFont(theme::font(15));
    // An initial dock longer than the limit is cut here, because setMaxLength() also truncates
    // text already in the field.
    _dock->setMaxLength(kDockLimit);
    _dockCaption = fieldCaption(_dock, QStringLiteral("move-trailer-dock-caption"));
    _dockRow = captionedField(_dockCaption, _dock);
    _reason = new QPlainTextEdit;
    _reason->setObjectName(QStringLiteral("move-trailer-reason"));
    _reason->setFont(theme::font(15));
    // Tab moves on to the next field instead of putting a tab character into the reason.
    _reason->setTabChangesFocus(true);
    _reason->setMinimumHeight(linesHeight(_reason, 2));
    _reason->setMaximumHeight(linesHeight(_reason, 5));
    // QPlainTextEdit has no maximum length of its own, unlike the QLineEdit above, so a helper
    // enforces the limit.
    limitPlainText(_reason, kReasonLimit);
    _reasonCaption = fieldCaption(_reason, QStringLiteral("move-trailer-reason-caption"));
    _time = new QPushButton;
    _time->setObjectName(QStringLiteral("move-trailer-time"));
    _time->setFont(theme::font(14, QFont::DemiBold));
    _time->setCursor(Qt::PointingHandCursor);
    _time->setIcon(clockIcon());
    _time->setStyleSheet(theme::withColours(
        QStringLiteral("QPushButton { background: {surface}; color: {primary}; border: 1px solid {primary};"
                       " border-radius: 12px; padding: 6px 12px; text-align: left; }"
                       "QPushButton:disabled { color: {inkDisabled}; border-color: {inputBorder}; }")));
    connect(_time, &QPushButton::clicked, this, [self] {
        if (self) launch(self->chooseTime());
    });
    _timeNote = noteLabel(QStringLiteral("move-trailer-time-note"), 12, theme::kInkMuted);
    _parked = new QCheckBox;
    _parked->setObjectName(QStringLiteral("move-trailer-parked"));
    _parked->setFont(theme::font(14));
    _parkedText = new QLabel;
    _parkedText->setObjectName(QStringLiteral("move-trailer-parked-text"));
    _parkedText->setFont(theme::font(14));
    auto* form = new QWidget;
    auto* formColumn = new QVBoxLayout(form);
    formColumn->setContentsMargins(0, 0, 0, 0);
    formColumn->setSpacing(14);
    formColumn->addWidget(_picker);
    formColumn->addWidget(_dockRow);
    formColumn->addWidget(captionedField(_reasonCaption, _reason));
    formColumn->addWidget(_time);
    formColumn->addWidget(_timeNote);
    formColumn->addWidget(wrappedCheckRow(_parked, _parkedText));
    _form = new QWidget;
    auto* shown = new QVBoxLayout(_form);
    shown->setContentsMargins(0, 0, 0, 0);
    shown->setSpacing(12);
    shown->addWidget(new SoftCard(head));
    shown->addWidget(new SoftCard(form));

    _errorLabel = noteLabel(QStringLiteral("move-trailer-error"), 14, theme::kError);
    _retry = new QPushButton;
    _retry->setObjectName(QStringLiteral("move-trailer-retry"));
    _retry->setFont(theme::font(14, QFont::DemiBold));
    _retry->setCursor(Qt::PointingHandCursor);
    _retry->setStyleSheet(theme::withColours(
        QStringLiteral("QPushButton { background: {surface}; color: {primary}; border: 1px solid {primary};"
                       " border-radius: 12px; padding: 8px 14px; }")));
    connect(_retry, &QPushButton::clicked, this, [self] {
        if (self) launch(self->load());
    });
    _button = new GradientButton(QString(), [self] {
        if (self) launch(self->save());
    });
    _button->setObjectName(QStringLiteral("move-trailer-save"));
    _button->setButtonIcon(fileMoveIcon(theme::kOnAccent));

    auto* layout = new FormLayout({_form, _errorLabel, _retry, _button}, QMargins(16, 12, 16, 24));
    outer->addWidget(layout, 1);

    // Fixed texts are set here, so a language change replaces them. Texts that depend on state,
    // such as the time label and the save button, are translated in refresh(), which therefore has
    // to run as well.
    UiStrings::localized(this, [this] {
        _title->setText(korvelan::tr("Mover remolque"));
        _rightsNote->setText(korvelan::tr("Solo tráfico puede corregir la ubicación con una incidencia abierta."));
        _gpsNote->setText(
            korvelan::tr("Esta corrección no modifica las posiciones GPS ni confirma la descarga de mercancía."));
        _dockCaption->setText(korvelan::tr("Muelle (obligatorio)"));
        _reasonCaption->setText(korvelan::tr("Motivo de la corrección"));
        _timeNote->setText(korvelan::tr("Sin hora declarada se guardará la hora del registro de tráfico."));
        _parkedText->setText(korvelan::tr("Confirmo que el remolque ya está desenganchado en esta ubicación."));
        setShownText(_retry, korvelan::tr("Reintentar"));
        refresh();
    });
    // _loading starts out true, so the progress bar shows for this first request without being
    // switched on.
    launch(load());
}

// Copies the usable destinations out of the loaded options. Before loading, or when the list is
// missing or no array, the result is empty; entries that are not objects are dropped, so callers
// can look up keys without checking.
std::vector<Json> MoveTrailerPage::choices() const {
    std::vector<Json> found;
    if (!_options) return found;
    const auto list = _options->find("destinations");
    if (list == _options->end() || !list->is_array()) return found;
    for (const Json& choice : *list) {
        if (choice.is_object()) found.push_back(choice);
    }
    return found;
}

// Looks the id up afresh on each call, so an id given by the opener counts only once load() has
// brought a choice that carries it. If two choices share an id, the first one wins.
std::optional<Json> MoveTrailerPage::destination() const {
    if (!_chosenId) return std::nullopt;
    for (const Json& choice : choices()) {
        if (text(choice, "choice_id") == *_chosenId) return choice;
    }
    return std::nullopt;
}

// The dock is emptied along with the change of destination; otherwise a dock typed for the
// previous place would be sent with the new one.
void MoveTrailerPage::choose(const Json& choice) {
    _chosenId = text(choice, "choice_id");
    _dock->clear();
    refresh();
}

void MoveTrailerPage::setDeclaredTime(std::optional<QDateTime> local) {
    _declared = std::move(local);
    refresh();
}

// The date follows the interface language, while the time stays in 24-hour form: five past two in
// the afternoon reads 14:05 in each language.
QString MoveTrailerPage::timeLabel() const {
    if (!_declared) return korvelan::tr("Fecha y hora (opcional)");
    return QLocale(UiStrings::currentLanguage()).toString(_declared->date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           _declared->time().toString(QStringLiteral("HH:mm"));
}

// Reads the widgets and fields at the moment of the call and validates nothing; save() makes its
// checks first. Without a destination or loaded options the matching values are null, but their
// keys are still present.
Json MoveTrailerPage::moveBody() const {
    const std::optional<Json> target = destination();
    Json body = Json::object();
    body["destination_pin_id"] = target ? target->value("pin_id", Json()) : Json();
    body["storage_kind"] = target ? target->value("storage_kind", Json()) : Json();
    body["expected_plate"] = _options ? _options->value("trailer_plate", Json()) : Json();
    body["reason"] = _reason->toPlainText().trimmed().toStdString();
    // Set without looking at the checkbox. The value holds because save() refuses to send while
    // the box is unticked, so another sender of this body would have to check the box too.
    body["physically_parked"] = true;
    // The dock is left out when the destination does not need one, even if the hidden field still
    // holds text, for example the opener's initial dock.
    if (target && requiresDock(*target)) body["dock"] = _dock->text().trimmed().toStdString();
    if (_declared) {
        // Rebuilds the time from hour and minute, which drops the seconds, and reads it in the
        // system's zone. With a zone one hour ahead of UTC, 14:07:45 becomes 14:07:00 local, which
        // is the instant 13:07:00 UTC.
        const QDateTime local(_declared->date(), QTime(_declared->time().hour(), _declared->time().minute()),
                              QTimeZone::systemTimeZone());
        body["declared_stored_at"] =
            formatUtcTime(ServiceTime(std::chrono::milliseconds(local.toMSecsSinceEpoch()))).toStdString();
    }
    return body;
}

void MoveTrailerPage::refresh() {
    const std::optional<Json> target = destination();
    _progress->setVisible(_loading);
    _form->setVisible(_options.has_value());
    _plate->setText(_options ? text(*_options, "trailer_plate") : QString());
    _picker->setChoices(choices());
    // _chosenId may name a choice that the loaded list does not contain; the picker then gets no
    // selection. Dereferencing it is valid here because a target exists only when the id is set.
    _picker->setSelectedId(target ? std::optional<QString>(*_chosenId) : std::nullopt);
    _picker->setState(!_busy, false);
    _dockRow->setVisible(target && requiresDock(*target));
    _dock->setEnabled(!_busy);
    _reason->setEnabled(!_busy);
    setShownText(_time, timeLabel());
    _time->setEnabled(!_busy);
    _timeNote->setVisible(!_declared);
    _parked->setEnabled(!_busy);
    _parkedText->setEnabled(!_busy);
    _errorLabel->setText(_error.value_or(QString()));
    _errorLabel->setVisible(_error.has_value());
    // With no options and no load running, the first load has failed and a retry is the way on.
    _retry->setVisible(!_options && !_loading);
    _button->setVisible(_options.has_value());
    _button->setLabel(_busy ? korvelan::tr("Guardando…") : korvelan::tr("Mover remolque"));
    // The button stays enabled while input is incomplete; save() then explains through _error what
    // is needed.
    _button->setEnabled(!_busy);
}

// A failure leaves _options as they were, so after a failed first load the form stays hidden and
// the error appears with the retry button.
QCoro::Task<> MoveTrailerPage::load() {
    try {
        QCoro::Task<Json> reading = _scope(_api.get(QStringLiteral("/incidents/") + pathSegment(_args.incidentId) +
                                                    QStringLiteral("/trailer-move-options")));
        const Json options = co_await std::move(reading);
        // A reply that is not an object is stored as an empty one. The form then opens without
        // plate or destinations, and save() stops at the missing destination.
        _options = options.is_object() ? options : Json::object();
        _error.reset();
        // A reason the user has typed meanwhile stays.
        if (_reason->toPlainText().isEmpty()) _reason->setPlainText(text(*_options, "reason"));
    } catch (const std::exception& error) {
        _error = shownFailure(error);
    }
    _loading = false;
    refresh();
}

// Asks for a day and then a minute. Cancelling either dialog leaves the declared time unchanged,
// because both parts are stored together at the end.
QCoro::Task<> MoveTrailerPage::chooseTime() {
    if (_busy) co_return;
    // The page can be destroyed while a picker is open, so this pointer is tested after each
    // co_await before any member is used again.
    QPointer<MoveTrailerPage> self(this);
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(_clock.now().time_since_epoch()).count(),
        QTimeZone::systemTimeZone());
    // The pickers open on the time declared earlier, if there is one, and otherwise on the current
    // moment.
    const QDateTime start = _declared.value_or(now);
    QCoro::Task<std::optional<QDate>> dating =
        pickBoundedDate(this, start.date(), kFirstDeclaredDay, now.date(),
                        {korvelan::tr("Elegir fecha"), korvelan::tr("Aceptar"), korvelan::tr("Cancelar")}, _navigator);
    const std::optional<QDate> day = co_await std::move(dating);
    if (!day || !self) co_return;
    QCoro::Task<std::optional<QTime>> timing =
        pickMinute(this, start.time(), {korvelan::tr("Elegir hora"), korvelan::tr("Aceptar"), korvelan::tr("Cancelar")},
                   _navigator);
    const std::optional<QTime> time = co_await std::move(timing);
    if (!time || !self) co_return;
    setDeclaredTime(QDateTime(*day, *time, QTimeZone::systemTimeZone()));
}

QCoro::Task<> MoveTrailerPage::save() {
    if (_busy || !_options) co_return;
    const std::optional<Json> target = destination();
    // The reason is measured without surrounding blanks: " ab " counts as 2 characters and is
    // refused, "abc" passes. The three conditions share one message.
    if (!target || !_parked->isChecked() || _reason->toPlainText().trimmed().size() < 3) {
        _error = korvelan::tr("Selecciona el parking de destino y confirma que el remolque ya está allí.");
        refresh();
        co_return;
    }
    if (requiresDock(*target) && _dock->text().trimmed().isEmpty()) {
        _error = korvelan::tr("Indica el muelle para dejar el remolque en esta empresa.");
        refresh();
        co_return;
    }
    // Set before the first suspension, so a second click while the request is running returns at
    // the top of this method.
    _busy = true;
    _error.reset();
    refresh();
    try {
        QCoro::Task<Json> sending = _scope(
            _api.post(QStringLiteral("/incidents/") + pathSegment(_args.incidentId) + QStringLiteral("/move-trailer"),
                      moveBody()));
        const Json reply = co_await std::move(sending);
        _busy = false;
        // The reply must be handed over before the page closes, because openMoveTrailer() reads it
        // as soon as the page has gone.
        if (_onMoved) _onMoved(reply);
        closePushedPage(this, _navigator);
        co_return;
    } catch (const std::exception& error) {
        _error = shownFailure(error);
    }
    // Reached only after a failure, since success has already returned. The fields keep their
    // content and the user can send again.
    _busy = false;
    refresh();
}

// The result is shared between this coroutine and the page's callback, because the page no longer
// exists when it is read. The navigator and the API are held by reference and must outlive the
// wait.
QCoro::Task<std::optional<Json>> openMoveTrailer(Navigator& navigator, KorvelanApi& api, MoveTrailerArgs args) {
    auto result = std::make_shared<std::optional<Json>>();
    auto* page =
        new MoveTrailerPage(api, &navigator, std::move(args), [result](const Json& reply) { *result = reply; });
    navigator.push(page);
    QCoro::Task<> closing = untilGone(QPointer<QWidget>(page));
    co_await std::move(closing);
    co_return *result;
}

}  // namespace korvelan
