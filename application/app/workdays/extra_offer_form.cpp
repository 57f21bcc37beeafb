/*
 * Collects, checks and publishes an offer of extra work. Input handlers write into one draft, and
 * render() paints the buttons, the switch, the visible rows and the locked state back from it, so
 * code that changes the draft outside a text input calls render() afterwards. The free functions
 * turn a draft into field errors, a time error and the JSON body; save() runs them in that order,
 * because the body falls back to defaults instead of failing. Pickers and requests run as
 * coroutines, and _saving guards the handlers while an offer is being sent.
 */
#include "application/app/workdays/extra_offer_form.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTextCursor>
#include <QVBoxLayout>
#include <algorithm>

#include "application/api/korvelan_api.h"
#include "application/app/trailers/storage_location_picker.h"
#include "application/app/trips/planner/planner_icons.h"
#include "application/app/trips/planner/planner_values.h"
#include "application/app/trips/planner/saved_business_field.h"
#include "application/app/trips/planner/saved_businesses_page.h"
#include "application/components/api_error_text.h"
#include "application/components/field_error.h"
#include "application/components/form_layout.h"
#include "application/components/page_controls.h"
#include "application/components/pushed_page.h"
#include "application/components/shown_text.h"
#include "application/components/text_button.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/async/bind_coroutine.h"
#include "platform/async/launch.h"
#include "platform/ui/bounded_pickers.h"
#include "platform/ui/navigator.h"

namespace korvelan {

namespace {

// The error text in extraOfferFieldErrors() spells this bound out as words, so the two have to
// change together.
constexpr int kMaxOfferRuns = 20;
// 100000 euros in cents, 10000000. The product is computed as int before it widens, so a far
// larger bound would need a 64-bit literal.
constexpr std::int64_t kMaxOfferCents = 100000 * 100;

// Two-digit 24-hour form, so five past six is 06:05. It serves both the button labels and the
// request body, so a change made for display also changes what is sent.
QString offerClock(QTime time) { return time.toString(QStringLiteral("HH:mm")); }
// Used only for the request body; the labels show days through UiStrings::fullDate().
QString offerDayKey(QDate day) { return day.toString(QStringLiteral("yyyy-MM-dd")); }

// Minutes since midnight: 13:30 gives 13 * 60 + 30 = 810. Seconds are dropped, so two times within
// the same minute compare as equal.
int offerMinutes(QTime time) { return time.hour() * 60 + time.minute(); }

// Takes the untranslated text and looks the translation up inside the callback, so a later run of
// it can give another language. The buddy ties the caption to its input for keyboard focus and
// accessibility.
QLabel* offerCaption(const QString& source, QWidget* buddy) {
    auto* label = new QLabel;
    label->setFont(theme::font(13));
    label->setBuddy(buddy);
    UiStrings::localized(label, [label, source] { label->setText(korvelan::tr(source)); });
    return label;
}

QLabel* offerNote(const QString& source) {
    auto* label = new QLabel;
    label->setWordWrap(true);
    label->setFont(theme::font(12));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kBlueGrey.name()));
    UiStrings::localized(label, [label, source] { label->setText(korvelan::tr(source)); });
    return label;
}

// A maxLength of zero or less keeps QLineEdit's own limit.
QLineEdit* offerInput(const QString& objectName, int maxLength) {
    auto* input = new QLineEdit;
    input->setObjectName(objectName);
    if (maxLength > 0) input->setMaxLength(maxLength);
    return input;
}

// The button starts without text; render() or the localized callback supplies it. The dynamic
// property is set before the button joins the form, since Qt does not restyle a widget by itself
// when a property changes later.
QPushButton* offerOutlined(const QString& objectName, const QIcon& icon = {}) {
    auto* button = new QPushButton(icon, QString());
    button->setObjectName(objectName);
    button->setProperty("outlined", true);
    button->setMinimumHeight(FormLayout::kOutlinedButtonMinHeight);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

TextButton* offerTextButton(const QString& objectName) {
    auto* button = new TextButton(14, QFont::DemiBold);
    button->setObjectName(objectName);
    return button;
}

// A labelled input with the note of its errors under it.
QWidget* offerLabelled(const QString& label, QWidget* input, FieldError** mark) {
    // The widgets start without a parent; adding them to the layout hands them to the box, which
    // then owns them. The error mark is returned through the out parameter, for showFieldErrors()
    // to fill later.
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    if (!label.isEmpty()) layout->addWidget(offerCaption(label, input));
    layout->addWidget(input);
    auto* errorNote = new FieldNote(QString(), FieldNote::Kind::Error);
    layout->addWidget(errorNote);
    *mark = new FieldError(input, errorNote, FormLayout::kInputRadius);
    return box;
}

QWidget* offerRow(std::initializer_list<QWidget*> children) {
    auto* box = new QWidget;
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    // Equal stretch gives each child the same share of the width, however long its text is.
    for (QWidget* child : children) layout->addWidget(child, 1);
    return box;
}

// Whether an amount the price field took ("[+-]digits[.,digits]") is above
// `euros`: its whole part beyond it, or equal with any fraction.
bool aboveWholeEuros(QStringView amount, std::int64_t euros) {
    // The comparison works on text, so an amount with more digits than an integer holds cannot
    // overflow. For "0100000,004" against 100000, the whole part becomes "100000", which equals
    // the bound, and the 4 in the fraction makes the result true.
    if (amount.startsWith(u'-')) return false;
    if (amount.startsWith(u'+')) amount = amount.mid(1);
    qsizetype point = 0;
    while (point < amount.size() && amount[point].isDigit()) ++point;
    QStringView whole = amount.left(point);
    while (!whole.isEmpty() && whole.front() == u'0') whole = whole.mid(1);
    const QString bound = QString::number(euros);
    // With leading zeros gone, the longer run of digits is the larger number: "99999" has 5 digits
    // against the 6 of "100000", so it is not above. Text order is only used for equal lengths,
    // where it agrees with numeric order.
    if (whole.size() != bound.size()) return whole.size() > bound.size();
    if (const int order = whole.compare(bound); order != 0) return order > 0;
    // Skips the separator. An amount without a fraction has none to skip, so the start is held to
    // the end of the text: for "100000" that is min(7, 6) = 6, which leaves an empty fraction and
    // the answer false.
    const QStringView fraction = amount.mid(std::min(point + 1, amount.size()));
    return std::any_of(fraction.begin(), fraction.end(), [](QChar c) { return c != u'0'; });
}

}  // namespace

// Gives the count only for a whole number from 1 to 20: " 5 " gives 5, while "", "2,5", "0" and
// "21" give nothing. The field check and the request body both read the count through here, so
// they cannot disagree.
std::optional<int> extraOfferRuns(const QString& typed) {
    bool whole = false;
    // toInt() clears the flag for empty text, stray characters and values too large for an int, so
    // its 0 result is not mistaken for a typed zero.
    const int runs = typed.trimmed().toInt(&whole);
    if (!whole || runs < 1 || runs > kMaxOfferRuns) return std::nullopt;
    return runs;
}

// Accepts zero and the bound itself; a negative, unreadable or larger amount gives nothing.
std::optional<std::int64_t> extraOfferPriceCents(const QString& typed) {
    const std::optional<std::int64_t> cents = planner::priceCents(typed);
    // This settles every amount whose cents differ from the bound: 100000,01 is 10000001 cents and
    // stops here. Only cents equal to the bound may still hide a larger typed amount.
    if (!cents || *cents < 0 || *cents > kMaxOfferCents) return std::nullopt;
    // The bound holds for the typed amount, not for its rounded cents:
    // 100000,004 is above it though it rounds to 100000,00. Read on the
    // digits, so that no number of them slips past.
    if (*cents == kMaxOfferCents && aboveWholeEuros(typed.trimmed(), kMaxOfferCents / 100)) return std::nullopt;
    return cents;
}

// Gathers all the errors instead of stopping at the first, at most one for each field, so that
// save() can mark every field in one go. An empty result means the fields are ready for
// extraOfferBody().
std::vector<ExtraOfferFieldError> extraOfferFieldErrors(const ExtraOfferDraft& draft) {
    std::vector<ExtraOfferFieldError> errors;
    const auto requiredPlace = [&errors](const QString& text, ExtraOfferField field) {
        // Spaces around the text do not count, so "A " has length 1 and is refused just like an
        // empty field.
        if (text.trimmed().size() < 2) errors.push_back({field, korvelan::tr("Completa este campo")});
    };
    // The count matters only for work by runs. In the other kind its row is hidden, and an error
    // there would block the form at a place the user cannot see.
    if (draft.workType == u"viajes" && !extraOfferRuns(draft.runCount)) {
        errors.push_back({ExtraOfferField::RunCount, korvelan::tr("Indica entre 1 y 20 viajes")});
    }
    requiredPlace(draft.origin, ExtraOfferField::Origin);
    requiredPlace(draft.destination, ExtraOfferField::Destination);
    // Checked only while the parking rows are shown, for the same reason. The parking address is
    // optional and has no check.
    if (draft.throughParking) requiredPlace(draft.parkingName, ExtraOfferField::ParkingName);
    if (!extraOfferPriceCents(draft.price)) {
        errors.push_back({ExtraOfferField::Price, korvelan::tr("Indica un importe válido")});
    }
    return errors;
}

// Covers the rules that span several inputs. The first one broken is returned, and save() shows it
// in the general error label rather than beside a field.
std::optional<QString> extraOfferTimeError(const ExtraOfferDraft& draft) {
    // Can happen although the picker starts at the service day: moving the service day later
    // leaves an earlier delivery day in the draft. Delivery on the service day itself passes.
    if (draft.deliveryDate && *draft.deliveryDate < draft.serviceDate) {
        return korvelan::tr("La descarga no puede ser anterior a la carga.");
    }
    // Hours past midnight cannot be given: the start comes before the end.
    const bool oneOnly = draft.startTime.has_value() != draft.endTime.has_value();
    // Equal times count as reversed: 08:00 to 08:00 compares 480 >= 480. A night shift from 22:00
    // to 06:00 compares 1320 >= 360 and is refused too.
    const bool reversed =
        draft.startTime && draft.endTime && offerMinutes(*draft.startTime) >= offerMinutes(*draft.endTime);
    // With neither time set both flags are false, so an offer without hours is valid.
    if (oneOnly || reversed) return korvelan::tr("Indica un intervalo válido de inicio y fin.");
    return std::nullopt;
}

// Expects a draft that has passed extraOfferFieldErrors() and extraOfferTimeError(). Parts that do
// not apply are left out of the body, except the two hours, which are sent as null when unset.
Json extraOfferBody(const ExtraOfferDraft& draft) {
    const bool runs = draft.workType == u"viajes";
    Json body = Json::object();
    body["work_type"] = draft.workType.toStdString();
    if (runs) body["run_count"] = extraOfferRuns(draft.runCount).value_or(1);
    body["title"] = draft.title.trimmed().toStdString();
    body["description"] = draft.description.trimmed().toStdString();
    body["origin"] = draft.origin.trimmed().toStdString();
    body["destination"] = draft.destination.trimmed().toStdString();
    body["delivery_mode"] = draft.throughParking ? "parking" : "direct";
    // The ids go back as the service sent them.
    if (draft.originBusiness) {
        // A picked business without an id member leaves the key out; the place is still sent by
        // its text.
        if (const Json* id = jsonMember(*draft.originBusiness, "id")) body["origin_business_id"] = *id;
    }
    if (draft.destinationBusiness) {
        if (const Json* id = jsonMember(*draft.destinationBusiness, "id")) body["destination_business_id"] = *id;
    }
    // The draft keeps the parking texts after the switch is turned off, so this condition is what
    // keeps them out of the request.
    if (draft.throughParking) {
        body["parking_name"] = draft.parkingName.trimmed().toStdString();
        // Present only for a parking picked from the list and not edited since; one typed by hand
        // goes by name and address alone.
        if (draft.parkingPinId) body["parking_pin_id"] = draft.parkingPinId->toStdString();
        body["parking_address"] = draft.parkingAddress.trimmed().toStdString();
    }
    if (draft.deliveryDate) {
        body["delivery_date"] = offerDayKey(*draft.deliveryDate).toStdString();
        // Nested under the day, so a delivery time is never sent without its date.
        if (draft.deliveryTime) body["delivery_time"] = offerClock(*draft.deliveryTime).toStdString();
    }
    body["service_date"] = offerDayKey(draft.serviceDate).toStdString();
    // Both branches are wrapped in Json because a string and nullptr share no common type for the
    // conditional operator.
    body["start_time"] = draft.startTime ? Json(offerClock(*draft.startTime).toStdString()) : Json(nullptr);
    body["end_time"] = draft.endTime ? Json(offerClock(*draft.endTime).toStdString()) : Json(nullptr);
    // Zero is also a valid price, so a draft that skipped the field check would go out as an offer
    // for nothing.
    body["price_cents"] = extraOfferPriceCents(draft.price).value_or(0);
    return body;
}

// Sets up the dependencies first, then the inputs with their handlers, then the column that holds
// them, and last the localized callback that fills in the texts. Pickers, clock and timers that
// the environment leaves out get defaults.
ExtraOfferForm::ExtraOfferForm(KorvelanApi& api, Navigator* navigator, ExtraOfferEnvironment environment,
                               QWidget* parent)
    : QWidget(parent),
      _api(api),
      _navigator(navigator),
      _pickDay(std::move(environment.pickDay)),
      _pickTime(std::move(environment.pickTime)),
      _clock(environment.clock ? *environment.clock : systemClock()),
      _timers(environment.timers ? *environment.timers : systemTimers()) {
    theme::setUpPage(this, QStringLiteral("extra-offer-form"));
    setStyleSheet(styleSheet() + FormLayout::formStyleSheet());
    if (!_pickDay) _pickDay = assignmentDayPicker(this, navigator);
    if (!_pickTime) {
        // The coroutine lambda captures nothing and receives its values as parameters. Parameters
        // are copied into the coroutine frame, while captures would live in the lambda object,
        // which may be gone once the coroutine suspends.
        _pickTime = bindCoroutine(
            [](QPointer<QWidget> host, QPointer<Navigator> routes, QTime initial) -> QCoro::Task<std::optional<QTime>> {
                // The pointer turns null when the form is destroyed first; the answer is then
                // empty, the same as for no chosen time.
                if (!host) co_return std::nullopt;
                PickerTexts texts{korvelan::tr("Elegir hora"), korvelan::tr("Aceptar"), korvelan::tr("Cancelar")};
                QCoro::Task<std::optional<QTime>> picking = pickMinute(host, initial, std::move(texts), routes);
                co_return co_await std::move(picking);
            },
            QPointer<QWidget>(this), QPointer<Navigator>(navigator));
    }
    // The offer starts on the current day, the earliest one that chooseServiceDate() lets the user
    // pick.
    _draft.serviceDate = localToday(_clock);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    const PageTitleBar bar = pageTitleBar(this, navigator, QStringLiteral("extra-offer"));
    _heading = bar.title;
    outer->addWidget(bar.bar);

    // Segmented choice of the kind of work.
    auto* byDay = offerOutlined(QStringLiteral("extra-kind-jornada"));
    auto* byRuns = offerOutlined(QStringLiteral("extra-kind-viajes"));
    _kinds = new QButtonGroup(this);
    _kinds->setExclusive(true);
    for (QPushButton* kind : {byDay, byRuns}) {
        kind->setCheckable(true);
        _kinds->addButton(kind);
    }
    byDay->setChecked(true);
    QWidget* kindRow = offerRow({byDay, byRuns});
    // The chosen kind is filled; a button's own sheet wins over the form's.
    const QString chosen = QStringLiteral("QPushButton:checked { background: %1; color: %2; border-color: %1; }")
                               .arg(theme::kPrimary.name(), theme::kOnAccent.name());
    byDay->setStyleSheet(chosen);
    byRuns->setStyleSheet(chosen);
    // Listens to clicked rather than toggled: render() calls setChecked(), which emits toggled but
    // not clicked, so repainting does not come back into setWorkType().
    connect(byDay, &QPushButton::clicked, this, [this] { setWorkType(QStringLiteral("jornada")); });
    connect(byRuns, &QPushButton::clicked, this, [this] { setWorkType(QStringLiteral("viajes")); });

    _title = offerInput(QStringLiteral("extra-title"), kMaxTitle);
    // Text handlers only store what was typed. The input already shows it and render() does not
    // write to text inputs, so no repaint is needed.
    connect(_title, &QLineEdit::textChanged, this, [this](const QString& text) { _draft.title = text; });
    // Built by hand rather than with offerLabelled(), which would add an error note; the title is
    // optional and has no check.
    auto* titleBox = new QWidget;
    auto* titleLayout = new QVBoxLayout(titleBox);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    titleLayout->setSpacing(4);
    titleLayout->addWidget(offerCaption(QStringLiteral("Título (opcional)"), _title));
    titleLayout->addWidget(_title);

    _serviceDateButton = offerOutlined(QStringLiteral("extra-service-date"), planner::calendarIcon());
    connect(_serviceDateButton, &QPushButton::clicked, this, [this] { launch(chooseServiceDate()); });
    _startButton = offerOutlined(QStringLiteral("extra-start"));
    _endButton = offerOutlined(QStringLiteral("extra-end"));
    connect(_startButton, &QPushButton::clicked, this, [this] { launch(chooseStart()); });
    connect(_endButton, &QPushButton::clicked, this, [this] { launch(chooseEnd()); });
    _clearHours = offerTextButton(QStringLiteral("extra-clear-hours"));
    // Clears both ends at once, since extraOfferTimeError() refuses an interval with only one of
    // them.
    connect(_clearHours, &QPushButton::clicked, this, [this] {
        _draft.startTime.reset();
        _draft.endTime.reset();
        render();
    });

    // Three characters still leave room for values such as 999; the limit of 20 is enforced by
    // extraOfferRuns(), not by the input.
    _runCount = offerInput(QStringLiteral("extra-run-count"), 3);
    _runCount->setText(_draft.runCount);
    // Only suggests a keyboard layout to input methods. Other characters can still be entered,
    // which is why the count is parsed and checked later.
    _runCount->setInputMethodHints(Qt::ImhDigitsOnly);
    connect(_runCount, &QLineEdit::textChanged, this, [this](const QString& text) { _draft.runCount = text; });
    _runCountBox = offerLabelled(QStringLiteral("Número de viajes"), _runCount, &_runCountError);

    // Builds the origin and the destination field from the same code. The member pointers choose
    // which business and which text of the draft it works on, and the callbacks copy them because
    // they outlive this call.
    const auto business = [this](const QString& label, std::optional<Json> ExtraOfferDraft::*picked,
                                 QString ExtraOfferDraft::*text) {
        auto* field = new SavedBusinessField(
            _api, QString(),
            [this, picked, text](const Json& chosen) {
                // The field writes the business's name as the text.
                _draft.*picked = chosen;
                _draft.*text = qText(readText(chosen, "name"));
            },
            [this, picked](const Json&) { (_draft.*picked).reset(); }, std::nullopt, label, _timers);
        connect(field, &SavedBusinessField::edited, this, [this, text](const QString& typed) { _draft.*text = typed; });
        offerSavedBusinesses(*field, _navigator, _api);
        return field;
    };
    _origin = business(QStringLiteral("Origen / empresa"), &ExtraOfferDraft::originBusiness, &ExtraOfferDraft::origin);
    _origin->setObjectName(QStringLiteral("extra-origin"));
    _destination = business(QStringLiteral("Destino / empresa"), &ExtraOfferDraft::destinationBusiness,
                            &ExtraOfferDraft::destination);
    _destination->setObjectName(QStringLiteral("extra-destination"));
    // The counterpart of offerLabelled() for a business field, which already received its caption
    // on construction. The error mark is tied to the line input inside the field, not to the whole
    // widget.
    const auto businessBox = [](SavedBusinessField* field, FieldError** mark) {
        auto* box = new QWidget;
        auto* layout = new QVBoxLayout(box);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(4);
        layout->addWidget(field);
        auto* errorNote = new FieldNote(QString(), FieldNote::Kind::Error);
        layout->addWidget(errorNote);
        *mark = new FieldError(field->input(), errorNote, FormLayout::kInputRadius);
        return box;
    };
    QWidget* originBox = businessBox(_origin, &_originError);
    QWidget* destinationBox = businessBox(_destination, &_destinationError);

    _deliveryDateButton = offerOutlined(QStringLiteral("extra-delivery-date"), planner::calendarIcon());
    connect(_deliveryDateButton, &QPushButton::clicked, this, [this] { launch(chooseDeliveryDate()); });
    _deliveryTimeButton = offerOutlined(QStringLiteral("extra-delivery-time"));
    connect(_deliveryTimeButton, &QPushButton::clicked, this, [this] { launch(chooseDeliveryTime()); });
    _clearDelivery = offerTextButton(QStringLiteral("extra-clear-delivery"));
    // Date and time go together: without a date the time button is hidden and the time is not
    // sent.
    connect(_clearDelivery, &QPushButton::clicked, this, [this] {
        _draft.deliveryDate.reset();
        _draft.deliveryTime.reset();
        render();
    });

    _switch = new QCheckBox;
    _switch->setObjectName(QStringLiteral("extra-through-parking"));
    _switch->setCursor(Qt::PointingHandCursor);
    _switch->setFont(theme::font(14));
    connect(_switch, &QCheckBox::toggled, this, [this](bool on) { setThroughParking(on); });

    _picker = new StorageLocationPicker({}, std::nullopt, true, false,
                                        [this](const StorageChoice& choice) { pickParking(choice); });
    _picker->setObjectName(QStringLiteral("extra-parking-picker"));
    _parkingName = offerInput(QStringLiteral("extra-parking-name"), kMaxParkingName);
    _parkingAddress = offerInput(QStringLiteral("extra-parking-address"), kMaxParkingAddress);
    // Only the user's own edits part from the picked parking; the picker's
    // fill does not.
    connect(_parkingName, &QLineEdit::textChanged, this, [this](const QString& text) { _draft.parkingName = text; });
    connect(_parkingAddress, &QLineEdit::textChanged, this,
            [this](const QString& text) { _draft.parkingAddress = text; });
    // Runs on textEdited, which setText() does not emit. The first keystroke after a pick drops
    // the pin id but keeps the texts, and render() clears the picker's selection; further
    // keystrokes return at once.
    const auto handEdited = [this] {
        if (!_draft.parkingPinId) return;
        _draft.parkingPinId.reset();
        render();
    };
    connect(_parkingName, &QLineEdit::textEdited, this, handEdited);
    connect(_parkingAddress, &QLineEdit::textEdited, this, handEdited);
    // Groups the parking rows so that render() can show or hide them with a single call.
    _parkingBox = new QWidget;
    auto* parkingLayout = new QVBoxLayout(_parkingBox);
    parkingLayout->setContentsMargins(0, 0, 0, 0);
    parkingLayout->setSpacing(theme::kFormSpacing);
    parkingLayout->addWidget(_picker);
    parkingLayout->addWidget(offerLabelled(QStringLiteral("Nombre del parking"), _parkingName, &_parkingNameError));
    auto* addressBox = new QWidget;
    auto* addressLayout = new QVBoxLayout(addressBox);
    addressLayout->setContentsMargins(0, 0, 0, 0);
    addressLayout->setSpacing(4);
    addressLayout->addWidget(offerCaption(QStringLiteral("Dirección del parking"), _parkingAddress));
    addressLayout->addWidget(_parkingAddress);
    parkingLayout->addWidget(addressBox);
    parkingLayout->addWidget(
        offerNote(QStringLiteral("La descarga sigue pendiente aunque el remolque esté en parking.")));

    // Allows 32 characters, more than the 19 digits a 64-bit integer can hold, so a typed amount
    // need not fit into a number.
    _price = offerInput(QStringLiteral("extra-price"), 32);
    _price->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    connect(_price, &QLineEdit::textChanged, this, [this](const QString& text) { _draft.price = text; });
    QWidget* priceBox = offerLabelled(QStringLiteral("Precio total del extra (€)"), _price, &_priceError);

    _description = new QPlainTextEdit;
    _description->setObjectName(QStringLiteral("extra-description"));
    // Tab moves on to the next control instead of putting a tab character into the text.
    _description->setTabChangesFocus(true);
    const int lineHeight = _description->fontMetrics().lineSpacing();
    // Room for three to six lines: with a line spacing of 20 pixels the height stays between 84
    // and 144. Longer text scrolls inside the field.
    _description->setMinimumHeight(lineHeight * 3 + 24);
    _description->setMaximumHeight(lineHeight * 6 + 24);
    // QPlainTextEdit has no maximum length, so longer text is cut here. setPlainText() emits
    // textChanged again and re-enters this handler, but the nested call finds the text within the
    // limit and does not cut again. It also sends the cursor to the start, hence the move to the
    // end.
    connect(_description, &QPlainTextEdit::textChanged, this, [this] {
        QString text = _description->toPlainText();
        if (text.size() > kMaxDescription) {
            text.truncate(kMaxDescription);
            _description->setPlainText(text);
            _description->moveCursor(QTextCursor::End);
        }
        _draft.description = text;
    });
    auto* descriptionBox = new QWidget;
    auto* descriptionLayout = new QVBoxLayout(descriptionBox);
    descriptionLayout->setContentsMargins(0, 0, 0, 0);
    descriptionLayout->setSpacing(4);
    descriptionLayout->addWidget(offerCaption(QStringLiteral("Descripción / indicaciones"), _description));
    descriptionLayout->addWidget(_description);

    _errorLabel = new QLabel;
    _errorLabel->setObjectName(QStringLiteral("extra-error"));
    _errorLabel->setWordWrap(true);
    _errorLabel->setFont(theme::font(14));
    _errorLabel->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kError.name()));

    _publish = new QPushButton;
    _publish->setObjectName(QStringLiteral("extra-publish"));
    _publish->setMinimumHeight(FormLayout::kFilledButtonMinHeight);
    _publish->setCursor(Qt::PointingHandCursor);
    connect(_publish, &QPushButton::clicked, this, [this] { launch(save()); });

    // One column whose hidden rows take no gap.
    auto* rows = new QWidget;
    rows->setObjectName(QStringLiteral("extra-rows"));
    auto* rowLayout = new QVBoxLayout(rows);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(theme::kFormSpacing);
    // The order of this list is the order on screen. save() lists its error marks in the same
    // order, so moving a row with a mark means changing that list too.
    for (QWidget* child : std::initializer_list<QWidget*>{
             kindRow, titleBox, _serviceDateButton, offerRow({_startButton, _endButton}), _clearHours, _runCountBox,
             originBox, destinationBox, _deliveryDateButton, _deliveryTimeButton, _clearDelivery, _switch, _parkingBox,
             priceBox,
             offerNote(QStringLiteral("Una oferta aceptada cuenta como 1 extra, aunque incluya varios viajes.")),
             descriptionBox, _errorLabel, _publish}) {
        // The two text buttons keep their own width at the left; an empty alignment lets the other
        // rows fill the column.
        const bool left = child == _clearHours || child == _clearDelivery;
        rowLayout->addWidget(child, 0, left ? Qt::AlignLeft : Qt::Alignment());
    }
    _form = new FormLayout({rows}, QMargins(16, 16, 16, 24));
    _form->setObjectName(QStringLiteral("extra-offer-scroll"));
    outer->addWidget(_form, 1);

    // Registered last because the callback ends in render(), which uses nearly every widget
    // created above.
    UiStrings::localized(this, [this, byDay, byRuns] {
        _heading->setText(korvelan::tr("Publicar viaje extra"));
        setShownText(byDay, korvelan::tr("Por jornada"));
        setShownText(byRuns, korvelan::tr("Por viajes"));
        _title->setPlaceholderText(korvelan::tr("Extra de sábado"));
        _price->setPlaceholderText(QStringLiteral("200"));
        _description->setPlaceholderText(korvelan::tr("Recogida, entrega y condiciones del trabajo"));
        setShownText(_switch, korvelan::tr("Paso por parking con remolque cargado"));
        render();
    });
}

ExtraOfferForm::~ExtraOfferForm() = default;

// Maps a field to its mark. A field without a case here gets null, which showFieldErrors()
// dereferences, so a new field needs its case before it joins the list there.
FieldError* ExtraOfferForm::fieldError(ExtraOfferField field) const {
    switch (field) {
    case ExtraOfferField::RunCount:
        return _runCountError;
    case ExtraOfferField::Origin:
        return _originError;
    case ExtraOfferField::Destination:
        return _destinationError;
    case ExtraOfferField::ParkingName:
        return _parkingNameError;
    case ExtraOfferField::Price:
        return _priceError;
    }
    return nullptr;
}

// Can be called at any time and repeatedly, as it only reads the state. It neither fills nor
// disables the text inputs, and it leaves the field error marks to showFieldErrors().
void ExtraOfferForm::render() {
    const ExtraOfferDraft& d = _draft;
    for (QAbstractButton* kind : _kinds->buttons()) {
        // Matches the kind by the end of the object name: "extra-kind-viajes" ends with "viajes",
        // so the names and the draft's values must stay in step. Unchecking the checked button of
        // an exclusive group has no effect; checking the other one is what releases it.
        kind->setChecked(kind->objectName().endsWith(d.workType));
        kind->setEnabled(!_saving);
    }
    setShownText(_serviceDateButton, UiStrings::fullDate(d.serviceDate));
    setShownText(_startButton, d.startTime ? korvelan::tr("Desde {0}", {offerClock(*d.startTime)})
                                           : korvelan::tr("Desde (opcional)"));
    setShownText(_endButton,
                 d.endTime ? korvelan::tr("Hasta {0}", {offerClock(*d.endTime)}) : korvelan::tr("Hasta (opcional)"));
    _clearHours->setLabel(korvelan::tr("Quitar horario"));
    _clearHours->setVisible(d.startTime || d.endTime);
    _runCountBox->setVisible(d.workType == u"viajes");
    setShownText(_deliveryDateButton,
                 d.deliveryDate ? korvelan::tr("Fecha de descarga: {0}", {UiStrings::fullDate(*d.deliveryDate)})
                                : korvelan::tr("Fecha de descarga (opcional)"));
    setShownText(_deliveryTimeButton, d.deliveryTime
                                          ? korvelan::tr("Hora de descarga: {0}", {offerClock(*d.deliveryTime)})
                                          : korvelan::tr("Hora de descarga (opcional)"));
    // A delivery time can only be chosen once there is a delivery date.
    _deliveryTimeButton->setVisible(d.deliveryDate.has_value());
    _clearDelivery->setLabel(korvelan::tr("Quitar horario"));
    _clearDelivery->setVisible(d.deliveryDate.has_value());
    {
        // setChecked() emits toggled when the value changes. Without the blocker, painting the
        // switch would call setThroughParking() from inside render().
        const QSignalBlocker quiet(_switch);
        _switch->setChecked(d.throughParking);
    }
    _parkingBox->setVisible(d.throughParking);
    _picker->setChoices(storageParkingChoices(Json(_parkings)));
    // The picker's ids carry a prefix, so pin "7" is selected as "parking:7". Without a pin
    // nothing is selected, also when a parking was typed by hand.
    _picker->setSelectedId(d.parkingPinId ? std::optional<QString>(QStringLiteral("parking:") + *d.parkingPinId)
                                          : std::nullopt);
    _picker->setState(!_saving, false);
    for (QWidget* control :
         std::initializer_list<QWidget*>{_serviceDateButton, _startButton, _endButton, _clearHours, _deliveryDateButton,
                                         _deliveryTimeButton, _clearDelivery, _switch, _publish}) {
        control->setEnabled(!_saving);
    }
    setShownText(_publish, _saving ? korvelan::tr("Publicando…") : korvelan::tr("Publicar para los conductores"));
    _errorLabel->setVisible(_error.has_value());
    if (_error) _errorLabel->setText(UiStrings::serverError(*_error));
}

// Writes to every listed field, also those without an error: the empty text replaces a message
// left by an earlier attempt.
void ExtraOfferForm::showFieldErrors(const std::vector<ExtraOfferFieldError>& errors) {
    for (ExtraOfferField field : {ExtraOfferField::RunCount, ExtraOfferField::Origin, ExtraOfferField::Destination,
                                  ExtraOfferField::ParkingName, ExtraOfferField::Price}) {
        QString text;
        for (const ExtraOfferFieldError& error : errors) {
            if (error.field == field) text = error.text;
        }
        fieldError(field)->setText(text);
    }
}

// Anything but "viajes" becomes "jornada", so only these two values get into the draft from here.
// They are sent as work_type and matched by render(), so they must not be translated.
void ExtraOfferForm::setWorkType(const QString& workType) {
    if (_saving) return;
    _draft.workType = workType == u"viajes" ? QStringLiteral("viajes") : QStringLiteral("jornada");
    render();
}

void ExtraOfferForm::setThroughParking(bool on) {
    // The checkbox has already flipped itself when this runs. While an offer is being sent the
    // change is refused, and render() sets the switch back to the draft's value.
    if (_saving || on == _draft.throughParking) {
        render();
        return;
    }
    // Off hides the parking rows and keeps what they hold, unsent.
    _draft.throughParking = on;
    render();
    // The list is read each time the switch is turned on, so a form that never uses parking makes
    // no request for it. The rows are shown before the answer arrives.
    if (on) launch(loadParkings());
}

// Takes over a choice from the picker. Setting the two inputs fills the draft through textChanged,
// but it does not emit textEdited, so the pin id stored just before survives.
void ExtraOfferForm::pickParking(const Json& choice) {
    if (_saving) return;
    const Json* pin = jsonMember(choice, "pin_id");
    // A choice with a missing or null pin id clears any earlier pin, so the new texts are not sent
    // with the id of another parking.
    _draft.parkingPinId = pin && !pin->is_null() ? std::optional<QString>(qText(jsonText(*pin))) : std::nullopt;
    _parkingName->setText(qText(readText(choice, "title")));
    _parkingAddress->setText(qText(readText(choice, "address")));
    render();
}

QCoro::Task<> ExtraOfferForm::loadParkings() {
    try {
        QCoro::Task<Json> reading = _scope(_api.getList(QStringLiteral("/pins")));
        const Json pins = co_await std::move(reading);
        // Gathered aside and moved in only at the end, so an exception halfway through leaves the
        // earlier list untouched.
        std::vector<Json> parkings;
        for (const Json& pin : pins) {
            if (pin.is_object() && readText(pin, "kind") == "parking") parkings.push_back(pin);
        }
        _parkings = std::move(parkings);
        render();
    } catch (const std::exception&) {
        // The parking can still be typed; the picker keeps what it had.
    }
}

// An empty result means no day was chosen; the callers then leave the draft as it is.
QCoro::Task<std::optional<QDate>> ExtraOfferForm::askDay(QDate initial, QDate first) {
    QCoro::Task<std::optional<QDate>> picking = _scope(_pickDay(initial, first, lastPickableDay()));
    co_return co_await std::move(picking);
}

// The fallback only decides where the picker opens. It reaches the draft only if the user accepts
// it.
QCoro::Task<std::optional<QTime>> ExtraOfferForm::askTime(std::optional<QTime> current, QTime fallback) {
    QCoro::Task<std::optional<QTime>> picking = _scope(_pickTime(current.value_or(fallback)));
    co_return co_await std::move(picking);
}

QCoro::Task<> ExtraOfferForm::chooseServiceDate() {
    if (_saving) co_return;
    // Read again on each opening, so a form left open past midnight no longer offers the day
    // before.
    const QDate today = localToday(_clock);
    QCoro::Task<std::optional<QDate>> asking = askDay(_draft.serviceDate, today);
    const std::optional<QDate> day = co_await std::move(asking);
    if (!day) co_return;
    _draft.serviceDate = *day;
    render();
}

// Does not compare the new time with the end. The user may set the two in either order, and save()
// checks the interval as a whole.
QCoro::Task<> ExtraOfferForm::chooseStart() {
    if (_saving) co_return;
    QCoro::Task<std::optional<QTime>> asking = askTime(_draft.startTime, QTime(6, 0));
    const std::optional<QTime> time = co_await std::move(asking);
    if (!time) co_return;
    _draft.startTime = time;
    render();
}

QCoro::Task<> ExtraOfferForm::chooseEnd() {
    if (_saving) co_return;
    // Opens at 13:00 when no end is set, whatever start was chosen.
    QCoro::Task<std::optional<QTime>> asking = askTime(_draft.endTime, QTime(13, 0));
    const std::optional<QTime> time = co_await std::move(asking);
    if (!time) co_return;
    _draft.endTime = time;
    render();
}

QCoro::Task<> ExtraOfferForm::chooseDeliveryDate() {
    if (_saving) co_return;
    // The earliest delivery day is the service day, not the current day, which matches the rule in
    // extraOfferTimeError().
    const QDate first = _draft.serviceDate;
    // A delivery day left before a later service day opens on the service day.
    const QDate initial = _draft.deliveryDate && *_draft.deliveryDate >= first ? *_draft.deliveryDate : first;
    QCoro::Task<std::optional<QDate>> asking = askDay(initial, first);
    const std::optional<QDate> day = co_await std::move(asking);
    if (!day) co_return;
    _draft.deliveryDate = day;
    render();
}

QCoro::Task<> ExtraOfferForm::chooseDeliveryTime() {
    // The time has no meaning without a delivery date, so this repeats as a guard what render()
    // does by hiding the button.
    if (_saving || !_draft.deliveryDate) co_return;
    QCoro::Task<std::optional<QTime>> asking = askTime(_draft.deliveryTime, QTime(8, 0));
    const std::optional<QTime> time = co_await std::move(asking);
    if (!time) co_return;
    _draft.deliveryTime = time;
    render();
}

// Checks the fields, then the times, and only then sends. Each failed check returns before the
// form is locked, and the draft is kept so that the user can correct it and try again.
QCoro::Task<> ExtraOfferForm::save() {
    if (_saving) co_return;
    const std::vector<ExtraOfferFieldError> errors = extraOfferFieldErrors(_draft);
    // Called for an empty list too, since that is what clears the marks of the previous attempt.
    showFieldErrors(errors);
    if (!errors.empty()) {
        // The error notes have just changed, and Qt would recompute the layout only later from the
        // event loop. Activating it now gives the rows their new positions before the first error
        // is brought into view.
        _form->widget()->layout()->activate();
        FieldError::revealFirst(_form,
                                {_runCountError, _originError, _destinationError, _parkingNameError, _priceError});
        co_return;
    }
    if (std::optional<QString> refusal = extraOfferTimeError(_draft)) {
        _error = std::move(refusal);
        render();
        co_return;
    }
    // There is no co_await between the check at the top and this line, so two quick clicks cannot
    // both get through and publish the offer twice.
    _saving = true;
    _error.reset();
    render();
    try {
        // The body is built before the request is awaited, so text typed while it is under way
        // changes the draft but not what was sent.
        QCoro::Task<Json> sending = _scope(_api.post(QStringLiteral("/extra-offers"), extraOfferBody(_draft)));
        Json offer = co_await std::move(sending);
        // Stored before the signal, so a slot connected to published() already finds the result in
        // place.
        _result = offer;
        emit published(offer);
        closePushedPage(this, _navigator);
        // Leaves _saving set on success, which keeps the form locked while its page closes.
        // Nothing after closePushedPage() touches the form.
        co_return;
    } catch (const std::exception& error) {
        _error = apiErrorText(error);
    }
    // Reached only after a failure: the form is unlocked with the draft intact and the error
    // shown, ready for another attempt.
    _saving = false;
    render();
}

}  // namespace korvelan
