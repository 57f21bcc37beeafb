/*
 * Builds the trip planner's form with Qt widgets and keeps it in step with a controller that holds
 * all the state. User input is written to the controller or to a stop's shared draft. The
 * controller's signals lead back to refresh, syncStops or revealErrors, which copy the state into
 * the widgets. Each stop has a card, found by the address of its draft, so the cards survive
 * changes to the rest of the list. The pickers and questions are coroutines that wait for a
 * dialog. openTripPlanner pushes the page, waits for it to close or be destroyed, and returns the
 * reply of the save, if there was one.
 */
#include "application/app/trips/planner/trip_planner_page.h"

#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QCoroSignal>
#include <QDialog>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextDocument>
#include <QTimeEdit>
#include <QTimeZone>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <functional>

#include "application/app/trailers/saved_plate_field.h"
#include "application/app/trips/planner/address_field.h"
#include "application/app/trips/planner/address_input.h"
#include "application/app/trips/planner/planner_icons.h"
#include "application/app/trips/planner/planner_values.h"
#include "application/app/trips/planner/saved_business_field.h"
#include "application/app/trips/planner/saved_businesses_page.h"
#include "application/components/field_error.h"
#include "application/components/form_layout.h"
#include "application/components/gradient_button.h"
#include "application/components/page_controls.h"
#include "application/components/shown_text.h"
#include "application/components/soft_card.h"
#include "application/components/text_button.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "application/records/member.h"
#include "platform/async/launch.h"
#include "platform/ui/bring_into_view.h"
#include "platform/ui/dialog_answer.h"
#include "platform/ui/navigator.h"
#include "platform/ui/row_identity.h"

namespace korvelan {

namespace {

// A fixed text of the form, set again when the UI language changes.
void follow(QLabel* label, const char* source) {
    // Callers create the label empty and leave its text to this lambda. It keeps only the pointer,
    // so `source` must outlive the label; the callers here pass string literals.
    UiStrings::localized(label, [label, source] { label->setText(korvelan::tr(source)); });
}
void follow(QAbstractButton* button, const char* source) {
    // Qt reads an ampersand in a button's text as a shortcut mark and hides it, so the translated
    // text is escaped first. Code that sets button texts directly in refresh does the same.
    UiStrings::localized(button, [button, source] { button->setText(escapeMnemonics(korvelan::tr(source))); });
}

// One line: a wrapping label costs a text layout on every height query, and a
// form of 30 stops has hundreds of captions.
QLabel* caption(const char* source, QWidget* buddy) {
    auto* label = new QLabel;
    follow(label, source);
    label->setFont(theme::font(13));
    label->setBuddy(buddy);
    return label;
}

// The corners of the inputs that can be blamed: fields, lists and the
// outlined buttons.
constexpr int kFieldRadius = FormLayout::kInputRadius;
constexpr int kChoiceRadius = 6;
constexpr int kOutlinedRadius = FormLayout::kOutlinedButtonMinHeight / 2;

// The note of `input`'s errors, placed next in `layout`.
FieldError* markUnder(QBoxLayout* layout, QWidget* input, int radius) {
    // The note starts empty and is filled later through the returned FieldError. It goes at the
    // end of the layout as it stands at the time of the call, so call this right after adding the
    // input, before the next widget goes in.
    auto* note = new FieldNote(QString(), FieldNote::Kind::Error);
    layout->addWidget(note);
    return new FieldError(input, note, radius);
}

// A labelled input, the label above it and, when `mark` is given, the note
// of its errors below it.
QWidget* labelled(const char* label, QWidget* input, FieldError** mark = nullptr, int radius = kFieldRadius) {
    // The radius only matters when a mark is asked for. Without one, `mark` is left alone and the
    // box holds just the caption and the input.
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(caption(label, input));
    layout->addWidget(input);
    if (mark) *mark = markUnder(layout, input, radius);
    return box;
}

QString errorAt(const std::vector<PlannerFieldError>& errors, PlannerField field, int index = -1) {
    // The controller gives at most one error per input, so the first match is the only one. A
    // search for StopAddress at index 2 finds the third stop's error and passes over the same
    // field at index 0. With no match the result is an empty string, which callers hand to setText
    // to clear the mark.
    for (const PlannerFieldError& error : errors) {
        if (error.field == field && error.index == index) return error.text;
    }
    return QString();
}

QLabel* hint(const char* source) {
    auto* label = new QLabel;
    follow(label, source);
    label->setWordWrap(true);
    label->setFont(theme::font(12));
    planner::tint(label, theme::kBlueGrey);
    return label;
}

QDialog* pickerDialog(QWidget* parent, const QString& title, QWidget* picker) {
    // The dialog is returned unopened, so the caller can connect the picker before showing it. Its
    // layout makes the picker and the buttons its children, and it deletes itself on closing, so a
    // caller must not keep a plain pointer to either past that point.
    auto* dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(picker);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    return dialog;
}

// The day picker starts on `start`, brought inside [first, last] only for
// showing: the value itself is not touched.
QCoro::Task<std::optional<QDate>> pickDay(QWidget* parent, QDate start, QDate first, QDate last) {
    // std::clamp requires that `first` is not after `last`. With a range of 10 to 20 March, a
    // start of 3 March opens the calendar on the 10th. Cancelling still returns nothing, so that
    // shifted day reaches the caller only if the user accepts it.
    auto* calendar = new QCalendarWidget;
    calendar->setObjectName(QStringLiteral("planner-day-picker"));
    calendar->setDateRange(first, last);
    calendar->setSelectedDate(std::clamp(start, first, last));
    // A QPointer, because the dialog deletes itself when it closes and the coroutine lives on
    // after that.
    QPointer<QDialog> dialog = pickerDialog(parent, korvelan::tr("Elegir fecha"), calendar);
    // Enter (or a double click) on a day is taken by the calendar itself.
    QObject::connect(calendar, &QCalendarWidget::activated, dialog, &QDialog::accept);
    dialog->open();
    QCoro::Task<DialogAnswer<QDate>> answering = dialogAnswer(dialog, [calendar] { return calendar->selectedDate(); });
    const DialogAnswer<QDate> answer = co_await std::move(answering);
    // A refused dialog and an invalid date end the same way, with no value, so callers have a
    // single case to test before they change anything.
    if (!answer.accepted() || !answer.chosen.isValid()) co_return std::nullopt;
    co_return answer.chosen;
}

QCoro::Task<std::optional<QTime>> pickTime(QWidget* parent, QTime start) {
    // Seconds are dropped because the editor shows only hours and minutes: a start of 14:37:25
    // becomes 14:37:00, so the returned time has no hidden seconds the user never saw.
    auto* editor = new QTimeEdit(QTime(start.hour(), start.minute()));
    editor->setObjectName(QStringLiteral("planner-time-picker"));
    editor->setDisplayFormat(QStringLiteral("HH:mm"));
    QPointer<QDialog> dialog = pickerDialog(parent, korvelan::tr("Elegir hora"), editor);
    dialog->open();
    QCoro::Task<DialogAnswer<QTime>> answering = dialogAnswer(dialog, [editor] { return editor->time(); });
    const DialogAnswer<QTime> answer = co_await std::move(answering);
    if (!answer.accepted() || !answer.chosen.isValid()) co_return std::nullopt;
    co_return answer.chosen;
}

}  // namespace

// --- The page ------------------------------------------------------------------

TripPlannerPage::TripPlannerPage(KorvelanApi& api, TripPlannerArgs args, Clock& clock, TimerSource& timers,
                                 QWidget* parent)
    : QWidget(parent),
      _api(api),
      _clock(clock),
      _timers(timers),
      _controller(new TripPlannerController(api, std::move(args), clock, this)) {
    theme::setUpPage(this, QStringLiteral("trip-planner-page"));
    // Set before the controller is started. When removeStop needs an answer for a stored stop, it
    // gets it through this function, which keeps the dialog out of the controller.
    _controller->confirmRemoval = [this](QString label) { return askRemoval(std::move(label)); };

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 12);
    layout->setSpacing(0);
    _title = new QLabel;
    _title->setObjectName(QStringLiteral("planner-title"));
    _title->setFont(theme::font(20, QFont::Bold));
    _title->setWordWrap(true);
    auto* titleBar = new QWidget;
    auto* titleRow = new QHBoxLayout(titleBar);
    titleRow->setContentsMargins(12, 10, 20, 6);
    titleRow->setSpacing(8);
    // Going back closes with no reply, while a successful save closes with one. openTripPlanner's
    // caller tells the two apart by that alone.
    _back = pageBackButton(QStringLiteral("planner-back"), [this] { emit closed(std::nullopt); });
    titleRow->addWidget(_back, 0, Qt::AlignVCenter);
    titleRow->addWidget(_title, 1);
    layout->addWidget(titleBar);

    _notice = new QLabel;
    follow(_notice, "Datos leídos del documento: revisa todas las direcciones, citas y referencias antes de guardar.");
    _notice->setObjectName(QStringLiteral("planner-candidate-notice"));
    _notice->setWordWrap(true);
    planner::tint(_notice, theme::kNoticeInk);

    _stopsBox = new QWidget;
    _stopsLayout = new QVBoxLayout(_stopsBox);
    _stopsLayout->setContentsMargins(0, 0, 0, 0);
    _stopsLayout->setSpacing(theme::kFormSpacing);

    _addStop = new QPushButton(planner::addLocationIcon(), QString());
    follow(_addStop, "Añadir otra carga o descarga");
    _addStop->setObjectName(QStringLiteral("planner-add-stop"));
    _addStop->setProperty("outlined", true);
    connect(_addStop, &QPushButton::clicked, this, [this] { _controller->addStop(); });

    _loaded = new QCheckBox;
    follow(_loaded, "Confirmo que el remolque está cargado y listo para este viaje.");
    _loaded->setObjectName(QStringLiteral("planner-trailer-loaded"));
    _loaded->setFont(theme::font(14));
    // The box writes the flag and redraws at once, so that an error shown under it follows the new
    // answer.
    connect(_loaded, &QCheckBox::toggled, this, [this](bool on) {
        _controller->trailerLoadedConfirmed = on;
        refresh();
    });
    auto* loadedBox = new QWidget;
    auto* loadedLayout = new QVBoxLayout(loadedBox);
    loadedLayout->setContentsMargins(0, 0, 0, 0);
    loadedLayout->setSpacing(4);
    loadedLayout->addWidget(_loaded);
    _loadedMark = markUnder(loadedLayout, _loaded, kChoiceRadius);

    _error = new QLabel;
    _error->setObjectName(QStringLiteral("planner-error"));
    _error->setWordWrap(true);
    planner::tint(_error, theme::kError);
    _retry = new QPushButton;
    follow(_retry, "Reintentar carga del viaje");
    _retry->setObjectName(QStringLiteral("planner-retry"));
    _retry->setProperty("outlined", true);
    connect(_retry, &QPushButton::clicked, this, [this] { launch(_controller->loadExistingPlan()); });

    // The order of this list is the order on the form, from top to bottom. buildTripCard also
    // creates the inputs that refresh writes to, so it has to run before the first syncStops
    // below. The card of terms is built in Autonomous mode only; in the other modes its widgets do
    // not exist, and refresh checks `_autonomousCard` before touching them.
    QList<QWidget*> children{_notice, buildTripCard(), _stopsBox, _addStop, loadedBox};
    if (_controller->mode() == TripPlannerMode::Autonomous) children << buildAutonomousCard();
    children << _error << _retry;
    _form = new FormLayout(children, QMargins(16, 8, 16, 16));
    layout->addWidget(_form, 1);

    _main = new GradientButton(
        QString(), [this] { launch(_controller->submit()); }, planner::checkIcon());
    _main->setObjectName(QStringLiteral("planner-save"));
    auto* bottom = new QWidget;
    auto* bottomLayout = new QVBoxLayout(bottom);
    bottomLayout->setContentsMargins(16, 8, 16, 0);
    bottomLayout->addWidget(_main);
    layout->addWidget(bottom);

    // The signals are connected before start is called, so a change made while the first reads are
    // beginning already reaches the page.
    connect(_controller, &TripPlannerController::changed, this, &TripPlannerPage::refresh);
    connect(_controller, &TripPlannerController::stopsChanged, this, &TripPlannerPage::syncStops);
    connect(_controller, &TripPlannerController::checksFailed, this, &TripPlannerPage::revealErrors);
    connect(_controller, &TripPlannerController::saved, this, [this](const Json& reply) {
        _result = reply;
        emit closed(reply);
    });
    // Makes the cards for the drafts the controller already holds and ends in a full refresh. That
    // refresh touches the title, the form, the error line and the main button, so this call must
    // stay after all of them are created.
    syncStops();
    // Texts put together in refresh, such as the title, the stop headings and the appointment
    // buttons, are not covered by `follow`. Redrawing the page on a change of language writes them
    // again.
    UiStrings::localized(this, [this] { refresh(); });
    _controller->start();
}

TripPlannerPage::~TripPlannerPage() = default;

QScrollArea* TripPlannerPage::scrollArea() const { return _form; }

void TripPlannerPage::setNavigator(Navigator* navigator) {
    _navigator = navigator;
    // The constructor has already made cards by the time a navigator is set, and those were
    // offered the saved list without one. They are offered it again here; cards made later pick up
    // the navigator in their own constructor.
    for (auto& [draft, card] : _cards) {
        if (card) card->offerSavedList();
    }
}

StopCard* TripPlannerPage::cardOf(const StopDraft* draft) const {
    // Returns null both for a draft without a card and for a card that has since been destroyed,
    // as the map holds QPointers.
    const auto found = _cards.find(draft);
    return found == _cards.end() ? nullptr : found->second.data();
}

void TripPlannerPage::keyPressEvent(QKeyEvent* event) {
    // F5 does the same as the retry button and, like it, only works while the plan has failed to
    // load. In any other state the key goes on to QWidget like the rest.
    if (event->key() == Qt::Key_F5 && _controller->planLoadFailed) {
        launch(_controller->loadExistingPlan());
        return;
    }
    QWidget::keyPressEvent(event);
}

QWidget* TripPlannerPage::buildTripCard() {
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto* heading = new QLabel;
    follow(heading, "Datos del viaje");
    heading->setFont(theme::font(16, QFont::DemiBold));
    layout->addWidget(heading);

    _reference = new QLineEdit(_controller->reference);
    _reference->setObjectName(QStringLiteral("planner-reference"));
    // textEdited reports typing but not setText, so refresh can write this field without the value
    // coming back as an edit. Only the errors are redrawn here, because no other part of the page
    // depends on the reference.
    connect(_reference, &QLineEdit::textEdited, this, [this](const QString& t) {
        _controller->reference = t;
        refreshErrors();
    });
    layout->addWidget(labelled("Referencia de transporte", _reference, &_referenceMark));

    _references = new QWidget;
    _referencesLayout = new QVBoxLayout(_references);
    _referencesLayout->setContentsMargins(0, 0, 0, 0);
    _referencesLayout->setSpacing(8);
    layout->addWidget(_references);
    _addReference = new QPushButton(planner::plusIcon(), QString());
    follow(_addReference, "Añadir referencia");
    _addReference->setObjectName(QStringLiteral("planner-add-reference"));
    _addReference->setFlat(true);
    connect(_addReference, &QPushButton::clicked, this, [this] { _controller->addReference(); });
    layout->addWidget(_addReference, 0, Qt::AlignLeft);

    SavedPlateField::Settings plateSettings;
    plateSettings.kind = QStringLiteral("trailer");
    plateSettings.inputName = QStringLiteral("trip-trailer-plate");
    plateSettings.readOnly = _controller->mode() == TripPlannerMode::Dispatch;
    auto* plateField = new SavedPlateField(_api, plateSettings);
    // The starting plate is written before textChanged is connected below. Later writes by refresh
    // do pass through that connection, but they only store the value the controller already has.
    plateField->selectPlate(_controller->trailerPlate);
    _plate = plateField->input();
    _plate->setStyleSheet(QString());  // the form's own field look
    _plate->addAction(planner::trailerIcon(), QLineEdit::LeadingPosition);
    // A chosen suggestion is written by the field, not typed.
    connect(_plate, &QLineEdit::textChanged, this, [this](const QString& t) { _controller->trailerPlate = t; });
    layout->addWidget(labelled("Matrícula del remolque", plateField));

    _weight = new QLineEdit(_controller->cargoWeightText);
    _weight->setObjectName(QStringLiteral("planner-weight"));
    auto* unit = new QLabel(QStringLiteral("kg"));
    unit->setFont(theme::font(14));
    auto* weightRow = new QWidget;
    auto* weightLayout = new QHBoxLayout(weightRow);
    weightLayout->setContentsMargins(0, 0, 0, 0);
    weightLayout->addWidget(_weight, 1);
    weightLayout->addWidget(unit);
    _weightError = new FieldNote(QString(), FieldNote::Kind::Error);
    _weightError->setObjectName(QStringLiteral("planner-weight-error"));
    connect(_weight, &QLineEdit::textEdited, this, [this](const QString& t) { _controller->setCargoWeightText(t); });
    _weightBox = new QWidget;
    auto* weightBoxLayout = new QVBoxLayout(_weightBox);
    weightBoxLayout->setContentsMargins(0, 0, 0, 0);
    weightBoxLayout->setSpacing(4);
    weightBoxLayout->addWidget(caption("Peso en kg (si se conoce)", _weight));
    weightBoxLayout->addWidget(weightRow);
    weightBoxLayout->addWidget(_weightError);
    // The weight does not use markUnder: its input shares a row with the unit, and the note
    // belongs below the whole row. Its text comes from cargoWeightError in refresh, not from the
    // list of field errors that refreshErrors spreads over the other marks.
    _weightMark = new FieldError(_weight, _weightError, kFieldRadius);
    layout->addWidget(_weightBox);

    _driversLoading = new QProgressBar;
    // An empty range makes Qt draw the bar as a busy indicator without a percentage, which suits a
    // read of unknown length.
    _driversLoading->setRange(0, 0);
    _driversLoading->setTextVisible(false);
    _driversLoading->setFixedHeight(3);
    _drivers = new QComboBox;
    _drivers->setObjectName(QStringLiteral("planner-driver"));
    _drivers->setFont(theme::font(14));
    _drivers->setMinimumHeight(FormLayout::kOutlinedButtonMinHeight);
    // The width follows the fixed count of 20 characters below and not the longest entry, so a
    // long driver name with a plate cannot push the form wider when the list arrives.
    _drivers->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    _drivers->setMinimumContentsLength(20);
    // `activated` fires for a choice by the user and not for setCurrentIndex, so syncDrivers can
    // set the shown entry without changing the selection. The first entry carries no data, and its
    // invalid value is what turns into "no driver".
    connect(_drivers, &QComboBox::activated, this, [this](int index) {
        const QVariant value = _drivers->itemData(index);
        _controller->selectedMemberId =
            value.isValid() ? std::optional<QString>(value.toString()) : std::optional<QString>();
        refreshErrors();
    });
    _driverHint = hint("El conductor verá la ruta en el calendario al asignarla.");
    // In Autonomous mode the driver widgets exist but stay hidden and outside the layout.
    // `_driverMark` is assigned only in this branch, which is why refreshErrors tests it before
    // use.
    if (_controller->mode() != TripPlannerMode::Autonomous) {
        layout->addWidget(_driversLoading);
        layout->addWidget(labelled("Asignar conductor", _drivers, &_driverMark, kChoiceRadius));
        layout->addWidget(_driverHint);
    } else {
        _driversLoading->hide();
        _drivers->hide();
        _driverHint->hide();
    }
    return new SoftCard(column);
}

QWidget* TripPlannerPage::buildAutonomousCard() {
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto* heading = new QLabel;
    follow(heading, "Condiciones para autónomos");
    heading->setFont(theme::font(16, QFont::DemiBold));
    layout->addWidget(heading);
    _price = new QLineEdit(_controller->priceText);
    _price->setObjectName(QStringLiteral("planner-price"));
    // Typing a price redraws the whole page, not just the errors, because the figure per kilometre
    // below is worked out from it. refresh leaves this input alone when its text already matches,
    // so the cursor stays where the user is typing.
    connect(_price, &QLineEdit::textEdited, this, [this](const QString& t) {
        _controller->priceText = t;
        refresh();
    });
    layout->addWidget(labelled("Precio ofrecido (€)", _price, &_priceMark));
    _distance = new QLineEdit(_controller->distanceText);
    _distance->setObjectName(QStringLiteral("planner-distance"));
    connect(_distance, &QLineEdit::textEdited, this, [this](const QString& t) { _controller->setDistanceText(t); });
    layout->addWidget(labelled("Distancia (km)", _distance, &_distanceMark));
    _calculate = new QPushButton(planner::routeIcon(), QString());
    _calculate->setObjectName(QStringLiteral("planner-calculate"));
    _calculate->setProperty("outlined", true);
    connect(_calculate, &QPushButton::clicked, this, [this] { launch(_controller->calculateKm()); });
    layout->addWidget(_calculate);
    _estimateNote = hint("Estimación por carretera. Revisa el recorrido y las restricciones del camión.");
    layout->addWidget(_estimateNote);
    _perKm = new QLabel;
    _perKm->setObjectName(QStringLiteral("planner-per-km"));
    _perKm->setFont(theme::font(20, QFont::Bold));
    planner::tint(_perKm, theme::kPrimary);
    layout->addWidget(_perKm);
    _schedule = new QCheckBox;
    follow(_schedule, "Programar publicación");
    _schedule->setObjectName(QStringLiteral("planner-schedule"));
    _schedule->setFont(theme::font(14));
    // Set before the signal is connected, so the starting value does not count as a click. Later,
    // refresh sets the same value again, which emits nothing, so toggling does not loop.
    _schedule->setChecked(_controller->schedulePublication);
    connect(_schedule, &QCheckBox::toggled, this, [this](bool on) {
        _controller->schedulePublication = on;
        refresh();
    });
    layout->addWidget(_schedule);
    layout->addWidget(hint("Desactivado: se publica al guardar."));
    _publication = new QPushButton(planner::calendarIcon(), QString());
    _publication->setObjectName(QStringLiteral("planner-publication"));
    _publication->setProperty("outlined", true);
    connect(_publication, &QPushButton::clicked, this, [this] { launch(choosePublication()); });
    layout->addWidget(_publication);
    // Added right after the button so the note sits under it. The choice of a date is checked like
    // any other input, and this mark is where its error appears.
    _publicationMark = markUnder(layout, _publication, kOutlinedRadius);
    _autonomousCard = new SoftCard(column);
    _autonomousCard->setObjectName(QStringLiteral("planner-autonomous-terms"));
    return _autonomousCard;
}

void TripPlannerPage::syncReferences() {
    const QStringList& texts = _controller->additionalReferences;
    // Rows are rebuilt only when their number differs from the list's. Typing keeps the number the
    // same, so the input being edited keeps its focus and cursor through the refreshes that
    // follow.
    if (_referencesLayout->count() != texts.size()) {
        // The marks belong to inputs that are about to go, so they are dropped first. The loop
        // below adds one per row in the same order, which keeps mark `i` with reference `i` for
        // refreshErrors.
        _extraReferenceMarks.clear();
        while (QLayoutItem* item = _referencesLayout->takeAt(0)) {
            if (QWidget* row = item->widget()) {
                // A removal starts from a click on a button inside one of these rows, so the row
                // must outlive that click and is deleted later. Hiding it at once keeps it from
                // being drawn in the meantime. The layout item is separate from the widget and is
                // deleted directly.
                row->hide();
                row->deleteLater();
            }
            delete item;
        }
        for (int i = 0; i < texts.size(); ++i) {
            auto* row = new QWidget;
            // Each row is its reference's: a "Borrar" that comes under the
            // pointer when the one above goes is another reference's.
            setRowIdentity(row, _controller->referenceKey(i));
            auto* rowLayout = new QHBoxLayout(row);
            rowLayout->setContentsMargins(0, 0, 0, 0);
            auto* input = new QLineEdit(texts[i]);
            input->setObjectName(QStringLiteral("planner-extra-reference"));
            input->setMaxLength(TripPlannerController::kMaxReferenceLength);
            // The captured index is good for as long as the row lives, since a change in the count
            // remakes all rows. With three references, removing the first leaves two new rows with
            // indices 0 and 1. The bounds check covers an edit that reaches a row whose place in
            // the list is already gone.
            connect(input, &QLineEdit::textEdited, this, [this, i](const QString& t) {
                if (i < _controller->additionalReferences.size()) _controller->additionalReferences[i] = t;
                refreshErrors();
            });
            auto* remove = new QPushButton(planner::deleteIcon(), QString());
            remove->setObjectName(QStringLiteral("planner-remove-reference"));
            UiStrings::localized(remove, [remove] { remove->setToolTip(korvelan::tr("Borrar")); });
            remove->setFlat(true);
            connect(remove, &QPushButton::clicked, this, [this, i] { _controller->removeReference(i); });
            FieldError* mark = nullptr;
            rowLayout->addWidget(labelled("Referencia de transporte", input, &mark), 1);
            _extraReferenceMarks.push_back(mark);
            rowLayout->addWidget(remove, 0, Qt::AlignBottom);
            _referencesLayout->addWidget(row);
        }
    }
    // Runs on each sync, even when the rows are kept, because the start or end of a save changes
    // whether removing is allowed without changing the count.
    for (int i = 0; i < _referencesLayout->count(); ++i) {
        if (auto* remove = _referencesLayout->itemAt(i)->widget()->findChild<QPushButton*>()) {
            remove->setEnabled(!_controller->saving);
        }
    }
    _references->setVisible(!texts.isEmpty());
}

void TripPlannerPage::syncDrivers() {
    const int state = _controller->loadingDrivers ? 0 : 1;
    // The list is written in the UI language: a change of language writes it again.
    const QString language = UiStrings::currentLanguage();
    // Refilling is tied to the end of loading and to the language, not to each refresh, so an
    // ordinary redraw does not clear the list. While loading, it holds the unassigned entry and,
    // if there is one, the selected driver; the names come when the state goes from 0 to 1.
    if (state != _shownDriverState || language != _shownDriverLanguage) {
        _shownDriverState = state;
        _shownDriverLanguage = language;
        _drivers->clear();
        _drivers->addItem(korvelan::tr("Sin conductor asignado"));
        for (const Json& member : _controller->drivers) {
            const QString plate = qText(records::member::plate(member));
            const QString entry = qText(records::member::fullName(member)) + QStringLiteral(" · ") +
                                  (plate.isEmpty() ? korvelan::tr("Sin matrícula") : plate);
            // The member's id is stored as the entry's data. It is what the user's choice writes
            // to the controller and what findData looks up, so the visible text can change freely.
            _drivers->addItem(entry, qText(records::member::id(member)));
        }
        // A driver kept although the list could not show them stays chosen.
        if (_controller->selectedMemberId && _drivers->findData(*_controller->selectedMemberId) < 0) {
            _drivers->addItem(*_controller->selectedMemberId, *_controller->selectedMemberId);
        }
    }
    // findData gives -1 for an id that is not in the list, and std::max turns that into 0, the
    // unassigned entry. Only the display is set here; selectedMemberId keeps its value.
    _drivers->setCurrentIndex(
        _controller->selectedMemberId ? std::max(0, _drivers->findData(*_controller->selectedMemberId)) : 0);
    _driversLoading->setVisible(_controller->loadingDrivers && _controller->mode() != TripPlannerMode::Autonomous);
    _drivers->setEnabled(!_controller->loadingDrivers && !_controller->activeEdit());
}

void TripPlannerPage::syncStops() {
    // Matches cards to drafts by address, reusing a card if its draft is still in the list. A card
    // shares ownership of its draft, so that address cannot be taken by a new draft while the old
    // card exists. Reuse is what keeps the focus and any half-typed text of the other stops when
    // one is added or removed.
    std::map<const StopDraft*, QPointer<StopCard>> kept;
    for (const StopDraftPtr& draft : _controller->stops) {
        QPointer<StopCard> card = cardOf(draft.get());
        if (!card) {
            card = new StopCard(*this, draft);
            // A card stays on its stop, so the stop's row is its card's.
            setRowIdentity(card, QStringLiteral("stop-") + QString::number(++_stopCardsMade));
        }
        kept[draft.get()] = card;
    }
    for (auto& [draft, card] : _cards) {
        if (!kept.contains(draft) && card) {
            // A card is deleted later, not at once, because its own remove button may have started
            // the removal. It is hidden now so that it does not stay on the page until then.
            card->hide();
            card->deleteLater();
        }
    }
    _cards = std::move(kept);
    while (QLayoutItem* item = _stopsLayout->takeAt(0)) delete item;
    // Emptying the layout deleted only its items, not the cards. They are put back in the
    // controller's order, so a changed order shows up even when no card is new.
    for (const StopDraftPtr& draft : _controller->stops) {
        _stopsLayout->addWidget(_cards[draft.get()]);
        _cards[draft.get()]->show();
    }
    // Positions may have shifted for cards that were kept: after the second of three stops is
    // removed, the third must change its heading to "Parada 2".
    refresh();
}

void TripPlannerPage::refresh() {
    TripPlannerController& c = *_controller;
    _title->setText(c.title());
    _notice->setVisible(c.mode() == TripPlannerMode::CandidateReview);
    // setText moves the cursor to the end and clears the undo history, so inputs are written only
    // when the controller's text differs. Without the comparison, each keystroke in the middle of
    // a word that triggers a refresh would throw the cursor to the end.
    if (_reference->text() != c.reference) _reference->setText(c.reference);
    if (_plate->text() != c.trailerPlate) _plate->setText(c.trailerPlate);
    // Must come before refreshErrors at the end of this method, since it may replace the rows and
    // their marks.
    syncReferences();
    _addReference->setEnabled(c.canAddReference());
    _weightBox->setVisible(c.supportsCargoWeight());
    if (_weight->text() != c.cargoWeightText) _weight->setText(c.cargoWeightText);
    _weightMark->setText(c.cargoWeightError.value_or(QString()));
    if (c.mode() != TripPlannerMode::Autonomous) syncDrivers();
    for (auto& [draft, card] : _cards) {
        if (card) card->refresh();
    }
    // The parent is the box that holds both the checkbox and its error note, so both disappear
    // together outside Dispatch mode.
    _loaded->parentWidget()->setVisible(c.mode() == TripPlannerMode::Dispatch);
    _loaded->setEnabled(!c.saving);
    if (_autonomousCard) {
        if (_price->text() != c.priceText) _price->setText(c.priceText);
        if (_distance->text() != c.distanceText) _distance->setText(c.distanceText);
        _calculate->setText(
            escapeMnemonics(c.estimating ? korvelan::tr("Calculando…") : korvelan::tr("Calcular kilómetros")));
        _calculate->setEnabled(!c.estimating);
        _estimateNote->setVisible(c.distanceFromEstimate);
        const std::optional<QString> perKm = c.pricePerKm();
        _perKm->setVisible(perKm.has_value());
        if (perKm) _perKm->setText(korvelan::tr("{0} €/km", {*perKm}));
        _schedule->setChecked(c.schedulePublication);
        _publication->setVisible(c.schedulePublication);
        _publication->setText(escapeMnemonics(c.publicationTime ? planner::displayDate(*c.publicationTime)
                                                                : korvelan::tr("Elegir fecha y hora de publicación")));
    }
    // A refused check is shown at its input; the line under the form is for
    // what no input is to blame for (a refused save, a failed read).
    const std::optional<QString> line = c.checksShown ? std::nullopt : c.errorText;
    _error->setVisible(line.has_value());
    if (line) _error->setText(UiStrings::serverError(*line));
    // Scrolls only when the message is new, so refreshes with the same message do not pull the
    // user back to it while they work elsewhere. Once the line has been cleared, `_shownError` is
    // empty again, and the same message appearing later does scroll.
    if (line && line != _shownError) bringIntoView(_error, 50);
    _shownError = line;
    _retry->setVisible(c.planLoadFailed);
    _main->setLabel(c.mainButtonLabel());
    refreshErrors();
}

void TripPlannerPage::refreshErrors() {
    // Goes through all the marks with a fresh list, so an input that has been put right gets an
    // empty text and loses its error. Called alone after small edits, it avoids rewriting the
    // inputs.
    const std::vector<PlannerFieldError> errors = _controller->shownFieldErrors();
    _referenceMark->setText(errorAt(errors, PlannerField::Reference));
    for (std::size_t i = 0; i < _extraReferenceMarks.size(); ++i) {
        _extraReferenceMarks[i]->setText(errorAt(errors, PlannerField::ExtraReference, static_cast<int>(i)));
    }
    // The marks tested for null here belong to inputs that are built only in some modes.
    if (_driverMark) _driverMark->setText(errorAt(errors, PlannerField::Driver));
    _loadedMark->setText(errorAt(errors, PlannerField::TrailerLoaded));
    if (_priceMark) _priceMark->setText(errorAt(errors, PlannerField::Price));
    if (_distanceMark) _distanceMark->setText(errorAt(errors, PlannerField::Distance));
    if (_publicationMark) _publicationMark->setText(errorAt(errors, PlannerField::Publication));
    for (auto& [draft, card] : _cards) {
        // The position is asked for on each call because errors name stops by their index, and
        // that index moves when an earlier stop is removed.
        if (card) card->showErrors(errors, _controller->positionOf(draft));
    }
}

void TripPlannerPage::revealErrors() {
    // The marks must carry the errors of the refused save before the first one is looked for.
    refresh();
    // This list is not in the order of the form: the weight leads it, and the cards come in the
    // map's order, by the address of their drafts. The first failing input therefore has to be
    // found by its place on the form, which depends on the layout being up to date. Marks for
    // inputs the mode lacks may be null here.
    QList<FieldError*> marks{_weightMark, _referenceMark, _driverMark,     _loadedMark,
                             _priceMark,  _distanceMark,  _publicationMark};
    marks.append(QList<FieldError*>(_extraReferenceMarks.begin(), _extraReferenceMarks.end()));
    for (auto& [draft, card] : _cards) {
        if (card) marks.append(card->marks());
    }
    // Laid out first, so that the inputs are where the user will see them.
    _form->widget()->layout()->activate();
    FieldError::revealFirst(_form, marks);
}

// The draft is taken by value, so it stays alive while the dialogs are open even if its stop
// leaves the list. The day and the time are asked one after the other, and giving up at either
// leaves the old appointment untouched, since setAppointment is called only once both are known.
QCoro::Task<> TripPlannerPage::chooseAppointment(StopDraftPtr draft) {
    QCoro::Task<std::optional<QDate>> picking =
        pickDay(this, draft->appointment.date(), firstPickableDay(), lastPickableDay());
    const std::optional<QDate> day = co_await _scope(std::move(picking));
    if (!day) co_return;
    QCoro::Task<std::optional<QTime>> timing = pickTime(this, draft->appointment.time());
    const std::optional<QTime> time = co_await _scope(std::move(timing));
    if (!time) co_return;
    _controller->setAppointment(draft,
                                QDateTime(*day, QTime(time->hour(), time->minute()), QTimeZone::systemTimeZone()));
}

QCoro::Task<> TripPlannerPage::choosePublication() {
    // The current time is read once, so the starting value and the first allowed day agree even if
    // midnight passes in between. A stored time is used only if it is still ahead: with now at 5
    // May 10:00, a stored 4 May opens on 5 May at 10:00, and a stored 9 May opens on the 9th.
    const QDateTime now = _controller->now();
    const QDateTime start =
        (_controller->publicationTime && *_controller->publicationTime > now) ? *_controller->publicationTime : now;
    QCoro::Task<std::optional<QDate>> picking = pickDay(this, start.date(), now.date(), lastPickableDay());
    const std::optional<QDate> day = co_await _scope(std::move(picking));
    if (!day) co_return;
    QCoro::Task<std::optional<QTime>> timing = pickTime(this, start.time());
    const std::optional<QTime> time = co_await _scope(std::move(timing));
    if (!time) co_return;
    // This writes the controller's field directly, which emits no signal, so the page has to
    // redraw itself for the button and the error under it to follow.
    _controller->publicationTime = QDateTime(*day, *time, QTimeZone::systemTimeZone());
    refresh();
}

// Only asks; the controller's removeStop acts on the answer.
QCoro::Task<bool> TripPlannerPage::askRemoval(QString label) {
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("planner-remove-stop-dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(korvelan::tr("¿Eliminar la parada «{0}» del viaje?", {label}));
    auto* layout = new QVBoxLayout(dialog);
    auto* title = new QLabel(korvelan::tr("¿Eliminar la parada «{0}» del viaje?", {label}));
    title->setFont(theme::font(16, QFont::DemiBold));
    title->setWordWrap(true);
    layout->addWidget(title);
    auto* text = new QLabel(korvelan::tr(
        "Se guardará al pulsar Guardar modificaciones. Las demás paradas conservarán sus datos y horarios."));
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* buttons = new QDialogButtonBox;
    QPushButton* no = buttons->addButton(escapeMnemonics(korvelan::tr("Cancelar")), QDialogButtonBox::RejectRole);
    QPushButton* yes =
        buttons->addButton(escapeMnemonics(korvelan::tr("Eliminar parada")), QDialogButtonBox::AcceptRole);
    no->setObjectName(QStringLiteral("planner-remove-cancel"));
    yes->setObjectName(QStringLiteral("planner-remove-confirm"));
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog->open();
    QCoro::Task<int> answering = dialogFinished(dialog);
    // Only the accept button gives true. Cancelling, pressing Escape or closing the window counts
    // as a refusal, so a stored stop is not removed by dismissing the question.
    co_return co_await std::move(answering) == QDialog::Accepted;
}

// --- A stop ------------------------------------------------------------------------

StopCard::StopCard(TripPlannerPage& page, StopDraftPtr draft) : _page(page), _draft(std::move(draft)) {
    setObjectName(QStringLiteral("planner-stop"));
    auto* column = new QWidget;
    _layout = new QVBoxLayout(column);
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(10);
    auto* top = new QHBoxLayout;
    _heading = new QLabel;
    _heading->setFont(theme::font(16, QFont::DemiBold));
    _remove = new QPushButton(planner::deleteIcon(), QString());
    // A stored stop names its button by its id, which does not change. A new one has no id yet, so
    // refresh names it by position instead and renames it when the position shifts.
    _remove->setObjectName(_draft->id ? QStringLiteral("remove-stop-") + *_draft->id : QString());
    _remove->setFlat(true);
    connect(_remove, &QPushButton::clicked, this, [this] { launch(_page._controller->removeStop(_draft)); });
    top->addWidget(_heading, 1);
    top->addWidget(_remove);
    _layout->addLayout(top);

    _kind = new QComboBox;
    _kind->setObjectName(QStringLiteral("planner-stop-kind"));
    _kind->setFont(theme::font(14));
    _kind->setMinimumHeight(FormLayout::kOutlinedButtonMinHeight);
    // The entries are added without text but with the values stored in the draft. The lambda below
    // fills in the texts by index, so the order here and there must match when a kind is added.
    _kind->addItem(QString(), QStringLiteral("load"));
    _kind->addItem(QString(), QStringLiteral("unload"));
    _kind->addItem(QString(), QStringLiteral("other"));
    UiStrings::localized(_kind, [kind = _kind] {
        kind->setItemText(0, korvelan::tr("Carga"));
        kind->setItemText(1, korvelan::tr("Descarga"));
        kind->setItemText(2, korvelan::tr("Otra parada"));
    });
    // The whole page is redrawn because the kind also decides the wording of the remove button,
    // and other stops may be judged by it too.
    connect(_kind, &QComboBox::activated, this, [this](int index) {
        const QString kind = _kind->itemData(index).toString();
        _draft->kind = kind.isEmpty() ? QStringLiteral("unload") : kind;
        _page.refresh();
    });
    _layout->addWidget(labelled("Operación", _kind, &_kindMark, kChoiceRadius));

    TripPlannerController& c = *_page._controller;
    // A picked business is written into the field by the field itself, so its text is copied to
    // the draft before the controller is told. The lambdas use `_business`, which is assigned only
    // once the constructor returns, so they must not run during it.
    _business = new SavedBusinessField(
        _page._api, _draft->businessName,
        [this, &c](const Json& business) {
            _draft->businessName = _business->text();
            c.businessPicked(_draft, business);
        },
        [this, &c](const Json& business) { c.businessReleased(_draft, business); }, std::nullopt,
        QStringLiteral("Nombre de la empresa / almacén"), _page._timers);
    connect(_business, &SavedBusinessField::edited, this, [this](const QString& t) {
        _draft->businessName = t;
        _page.refreshErrors();
    });
    offerSavedList();
    _layout->addWidget(_business);
    _businessMark = markUnder(_layout, _business->input(), kFieldRadius);
    _taxId = textField("CIF/NIF de la empresa (opcional)", &StopDraft::businessTaxId, 32);
    // The order inside the callback matters: coordinates count only while the resolved address
    // equals the draft's address, so the draft has to hold the picked text before the controller
    // handles the suggestion.
    _address = new AddressField(
        _page._api, _draft->address,
        [this, &c](const Json& suggestion) {
            _draft->address = _address->text();
            c.addressPicked(_draft, suggestion);
        },
        _page._timers);
    // Typing changes only the address and leaves the coordinates in place. If they were picked for
    // "Calle Mayor 1" and the user types "Calle Mayor 12", the texts no longer match and
    // coordinatesValid turns false.
    connect(_address, &AddressField::edited, this, [this](const QString& t) {
        _draft->address = t;
        _page.refresh();
    });
    _layout->addWidget(_address);
    _addressMark = markUnder(_layout, _address->input(), kFieldRadius);
    _appointment = new QPushButton(planner::calendarIcon(), QString());
    _appointment->setObjectName(QStringLiteral("planner-appointment"));
    _appointment->setProperty("outlined", true);
    connect(_appointment, &QPushButton::clicked, this, [this] { launch(_page.chooseAppointment(_draft)); });
    _layout->addWidget(_appointment);
    _appointmentMark = markUnder(_layout, _appointment, kOutlinedRadius);
    textField("Referencia de carga (opcional)", &StopDraft::reference);
    textField("Muelle / Rampa (si está asignado)", &StopDraft::dock);
    auto* notes = new QPlainTextEdit(_draft->notes);
    notes->setObjectName(QStringLiteral("planner-stop-notes"));
    notes->setTabChangesFocus(true);
    notes->setFont(theme::font(14));
    // A long text wraps, even inside a long word, and the field grows with it
    // from two lines to six; beyond that it scrolls.
    notes->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    notes->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    const auto fitNotes = [notes] {
        // The plain text layout counts the document's height in lines.
        const int lines = std::clamp(static_cast<int>(std::ceil(notes->document()->size().height())), 2, 6);
        // The count of lines is rounded up and held between 2 and 6. With a line spacing of 18
        // pixels, an empty note gets 2 * 18 + 34 = 70 pixels, and one of nine lines gets 6 * 18 +
        // 34 = 142 and scrolls.
        notes->setFixedHeight(QFontMetrics(theme::font(14)).lineSpacing() * lines + 34);
    };
    fitNotes();
    // Follows the layout and not the text, so the height is also right when the page gets narrower
    // and the same text wraps into more lines.
    connect(notes->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, notes, fitNotes);
    connect(notes, &QPlainTextEdit::textChanged, this, [this, notes] { _draft->notes = notes->toPlainText(); });
    _layout->addWidget(labelled("Muelle e instrucciones (opcional)", notes));
    _phone = textField("Teléfono del almacén (opcional)", &StopDraft::warehousePhone, 40);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new SoftCard(column));
    refresh();
}

void StopCard::offerSavedList() { offerSavedBusinesses(*_business, _page._navigator, _page._api); }

void StopCard::showErrors(const std::vector<PlannerFieldError>& errors, int position) {
    // `position` is the stop's index in the controller's list, the same number the errors carry,
    // so a card picks out only its own errors.
    _kindMark->setText(errorAt(errors, PlannerField::StopKind, position));
    _businessMark->setText(errorAt(errors, PlannerField::StopBusiness, position));
    _addressMark->setText(errorAt(errors, PlannerField::StopAddress, position));
    _appointmentMark->setText(errorAt(errors, PlannerField::StopAppointment, position));
}

QList<FieldError*> StopCard::marks() const { return {_kindMark, _businessMark, _addressMark, _appointmentMark}; }

// Adds the input at the end of the card, so the order of the calls in the constructor is the order
// on screen. The member pointer lets one function serve several text fields of the draft. A
// maxLength of zero or less keeps QLineEdit's own limit.
QLineEdit* StopCard::textField(const char* label, QString StopDraft::*field, int maxLength) {
    auto* input = new QLineEdit(_draft.get()->*field);
    if (maxLength > 0) input->setMaxLength(maxLength);
    connect(input, &QLineEdit::textEdited, this, [this, field](const QString& t) { _draft.get()->*field = t; });
    _layout->addWidget(labelled(label, input));
    return input;
}

void StopCard::refresh() {
    const TripPlannerController& c = *_page._controller;
    const int position = c.positionOf(_draft.get());
    _heading->setText(korvelan::tr("Parada {0}", {QString::number(position + 1)}));
    _remove->setVisible(c.canRemove(_draft));
    _remove->setEnabled(!c.saving);
    // Positions count from 0 in object names but from 1 in the heading: the first new stop shows
    // "Parada 1" and its button is named remove-stop-0.
    if (!_draft->id) _remove->setObjectName(QStringLiteral("remove-stop-") + QString::number(position));
    const QString removeText = _draft->kind == u"load"     ? korvelan::tr("Eliminar carga")
                               : _draft->kind == u"unload" ? korvelan::tr("Eliminar descarga")
                                                           : korvelan::tr("Eliminar parada");
    _remove->setText(escapeMnemonics(removeText));
    // A kind missing from the list gives -1 and is shown as the first entry. The draft keeps its
    // own value, because setting the index does not count as a choice by the user.
    _kind->setCurrentIndex(std::max(0, _kind->findData(_draft->kind)));
    _kind->setEnabled(c.kindEditable(_draft));
    _business->setText(_draft->businessName);
    _address->setText(_draft->address);
    // The tax number and the phone are written back from the draft on each refresh. The reference,
    // dock and notes inputs are filled only when the card is made, so a change to those in the
    // draft of an existing card would not show without a write here.
    _taxId->setText(_draft->businessTaxId);
    _phone->setText(_draft->warehousePhone);
    _appointment->setText(escapeMnemonics(_draft->appointmentSet
                                              ? korvelan::tr("Cita: {0}", {planner::displayDate(_draft->appointment)})
                                              : korvelan::tr("Cita pendiente · Elegir fecha y hora")));
}

// --- Opening -------------------------------------------------------------------------

QCoro::Task<std::optional<Json>> openTripPlanner(Navigator& navigator, KorvelanApi& api, TripPlannerArgs args) {
    QPointer<TripPlannerPage> page = new TripPlannerPage(api, std::move(args));
    page->setNavigator(&navigator);
    std::optional<Json> result;
    // The zero timer lets the page finish emitting its signal before this coroutine goes on.
    // Resuming straight from `closed` would pop the page while its own click or save handler is
    // still running.
    QTimer relay;
    relay.setSingleShot(true);
    QObject::connect(page.data(), &TripPlannerPage::closed, &relay,
                     [&relay, &result](const std::optional<Json>& reply) {
                         result = reply;
                         relay.start(0);
                     });
    // A page destroyed in some other way also ends the wait; otherwise this coroutine would never
    // finish. The result is then still empty, unless the page had closed with a reply just before.
    QObject::connect(page.data(), &QObject::destroyed, &relay, [&relay] { relay.start(0); });
    const Navigator::RouteId route = navigator.push(page);
    co_await qCoro(&relay, &QTimer::timeout);
    // The pointer is null if the page is already gone, and then there is no route left to leave.
    if (page) navigator.popTo(route);
    co_return result;
}

}  // namespace korvelan
