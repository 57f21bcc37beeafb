/*
 * Shows a trip's consignment notes on a page and issues new ones through a modal form. refresh()
 * loads the list into _documents, and rebuild() draws the scroll content anew from that list and
 * the page's flags, so code that changes either calls rebuild() afterwards. showIssueForm() fills
 * a DecaIssueForm from issued or draft data; the form's sendRequested leads to send(), which
 * checks the texts, posts them, closes the form and reloads the list. The form can close while a
 * request runs, so send() holds it by a guarded pointer, and a load overtaken by a newer one is
 * dropped by its generation number.
 */
#include "application/app/documents/deca_page.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "application/api/api_path.h"
#include "application/api/file_transfers.h"
#include "application/api/korvelan_api.h"
#include "application/app/documents/document_widgets.h"
#include "application/app/trailers/saved_plate_field.h"
#include "application/app/trips/board/sheet_dialogs.h"
#include "application/app/trips/detail/trip_detail_widgets.h"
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
#include "application/files/file_download.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "application/records/trip.h"
#include "platform/async/launch.h"
#include "platform/qr/qr_code.h"
#include "platform/ui/dialog_answer.h"
#include "platform/ui/navigator.h"
#include "platform/ui/outside_line.h"

namespace korvelan {

namespace {

using trip_detail::label;

// Turns a member of a service reply into text for an input or a label. A missing or null member,
// or a value that is no object at all, gives an empty string, so callers need no checks of their
// own. Anything but a string is written as JSON: a revision sent as the number 3 becomes "3".
QString valueText(const Json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return {};
    return found->is_string() ? QString::fromStdString(found->get<std::string>())
                              : QString::fromStdString(found->dump());
}

// The key that groups the revisions of one shipment. A document without a shipment_ref falls under
// "principal", the same group as one that carries that word itself. An empty string is kept as it
// is and forms a group of its own.
QString shipmentKeyOf(const Json& document) {
    const auto found = document.find("shipment_ref");
    if (found == document.end() || found->is_null()) return QStringLiteral("principal");
    return valueText(document, "shipment_ref");
}

// A moment is moved to local time before its day is taken, since the day can differ:
// "2025-03-01T23:30:00Z" is 2 March where the clock runs one hour ahead of UTC. Text that gives no
// valid moment is tried as a plain date, and the result is an invalid QDate if that fails too,
// which showIssueForm() uses to try its next source.
QDate localDay(const QString& text) {
    const QDateTime at = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (at.isValid()) return at.toLocalTime().date();
    return QDate::fromString(text, Qt::ISODate);
}

// The most an input of the form takes: more than any field allows, so that a
// longer text from the service is still refused by the check as too long,
// while an input, which lays out all it holds, never lays out an endless one.
constexpr int kLongestInput = 1'000;

// Taken from the draft each time a form opens, even for a new revision: a value the draft lacks
// empties the input instead of keeping the issued one.
constexpr const char* kDriverKeys[] = {"driver_name", "driver_identity_number", "driver_telephone"};
// Unlike the driver's keys, these replace the issued values only where the draft contains them.
constexpr const char* kCarrierKeys[] = {"actual_carrier_name", "actual_carrier_tax_id", "actual_carrier_address"};
// A difference in one of these between the draft and the issued data raises the notice that the
// profile has changed.
constexpr const char* kComparedKeys[] = {"driver_name", "driver_identity_number", "driver_telephone",
                                         "actual_carrier_name", "actual_carrier_tax_id"};

}  // namespace

// --- The issue form --------------------------------------------------------

DecaIssueForm::DecaIssueForm(KorvelanApi& api, const Json& trip, QString shipmentKey, bool revision, Json values,
                             QString storageHistory, bool carrierLocked, QDate transportDate, Navigator* navigator,
                             QWidget* parent)
    : QDialog(parent), _shipmentKey(std::move(shipmentKey)), _revision(revision), _date(transportDate) {
    // The widgets are made from top to bottom in the order they are shown. Two parts are optional,
    // the storage history with its checkbox and the reason of a revision, and their pointers are
    // tested for null wherever they are used later.
    setObjectName(QStringLiteral("deca-issue-form"));
    // Closing the form destroys it, so code that resumes after a wait must hold it by QPointer and
    // test that before use.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    setFont(theme::font(14));
    setStyleSheet(FormLayout::formStyleSheet());
    resize(450, 760);
    const QString title =
        revision ? korvelan::tr("Actualizar carta de porte · DeCA") : korvelan::tr("Crear carta de porte · DeCA");
    setWindowTitle(title);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _scroll = documentScrollArea();
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(18, 16, 18, 16);
    column->setSpacing(10);
    column->addWidget(label(title, 18, QFont::Bold, theme::kInk, QStringLiteral("deca-form-title")));
    column->addWidget(label(korvelan::tr("Documento administrativo español. No equivale a un e-CMR firmado."), 12,
                            QFont::Normal, theme::kBlueGrey));
    _dateButton = documentButton(QString(), QStringLiteral("deca-form-date"));
    connect(_dateButton, &QPushButton::clicked, this, [this] {
        auto* dialog = new QDialog(this);
        dialog->setObjectName(QStringLiteral("deca-form-calendar"));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        auto* layout = new QVBoxLayout(dialog);
        auto* calendar = new QCalendarWidget;
        // The range limits what can be picked in the calendar. The date handed to the form's
        // constructor is not compared with it.
        calendar->setMinimumDate(QDate(2024, 1, 1));
        calendar->setMaximumDate(QDate(2036, 1, 1));
        calendar->setSelectedDate(_date);
        layout->addWidget(calendar);
        // QCalendarWidget sends activated on Enter or a double click, so a single click can select
        // a day without closing the calendar. The calendar dialog is the context object, which
        // ends the connection together with it.
        connect(calendar, &QCalendarWidget::activated, dialog, [this, dialog](QDate day) {
            setTransportDate(day);
            dialog->accept();
        });
        dialog->open();
    });
    // The date has no frame of its own; the button stands in for one, so a report naming
    // transport_date marks and scrolls to the button.
    _frames[QStringLiteral("transport_date")] = _dateButton;
    column->addWidget(_dateButton, 0, Qt::AlignLeft);
    const QString tripId = QString::fromStdString(records::trip::id(trip));
    // One frame per entry of the field table, in table order. What differs between the kinds is
    // how the input is made; the branches meet again below, where input and frame are stored under
    // the field's key for texts(), pickBusiness() and report().
    for (const deca::FieldSpec& spec : deca::kFields) {
        const QString key = QString::fromLatin1(spec.key);
        const QString text = valueText(values, spec.key);
        auto* frame = new QWidget;
        frame->setObjectName(QStringLiteral("deca-field-") + key);
        auto* frameColumn = new QVBoxLayout(frame);
        frameColumn->setContentsMargins(4, 4, 4, 4);
        frameColumn->setSpacing(4);
        const bool carrier = key.startsWith(QLatin1String("actual_carrier_"));
        QLineEdit* input = nullptr;
        // A locked carrier is left out here and falls through to the last branch, where it becomes
        // a plain read-only line. Offering the picker would let the user replace a carrier that
        // the draft has fixed.
        if (spec.input == deca::Input::Business && !(carrier && carrierLocked)) {
            // The callback captures the key by value because it runs long after this loop step has
            // ended. It tells pickBusiness() which party the picked business belongs to.
            auto* business = new SavedBusinessField(
                api, text, [this, key](const Json& picked) { pickBusiness(key, picked); }, {}, tripId,
                QString::fromUtf8(spec.label));
            offerSavedBusinesses(*business, navigator, api);
            input = business->input();
            frameColumn->addWidget(business);
        } else if (spec.input == deca::Input::Plate) {
            SavedPlateField::Settings settings;
            settings.label = korvelan::tr(spec.label);
            settings.kind = QStringLiteral("trailer");
            settings.inputName = QStringLiteral("deca-input-") + key;
            auto* plate = new SavedPlateField(api, settings);
            plate->setText(text);
            input = plate->input();
            frameColumn->addWidget(plate);
        } else {
            auto* caption = new QLabel;
            caption->setFont(theme::font(13, QFont::DemiBold));
            input = new QLineEdit;
            input->setMaxLength(kLongestInput);
            input->setText(text);
            caption->setBuddy(input);
            setShownText(caption, korvelan::tr(spec.label));
            frameColumn->addWidget(caption);
            frameColumn->addWidget(input);
            // Read-only either by the field's own kind or because it belongs to a locked carrier.
            // The text is still collected by texts(), so it is checked and sent like the others.
            const bool readOnly = spec.input == deca::Input::ReadOnly || (carrier && carrierLocked);
            input->setReadOnly(readOnly);
            // The hints only suggest a keyboard to the platform and reject nothing. Whether the
            // text is a number is decided by deca::check() when the form is sent.
            if (spec.input == deca::Input::Decimal) input->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
            if (spec.input == deca::Input::Integer) input->setInputMethodHints(Qt::ImhDigitsOnly);
            if (key == QLatin1String("cargo_alternative_unit")) {
                QLabel* hint = label(
                    korvelan::tr("Utiliza una magnitud alternativa solo cuando el peso sea de difícil determinación."),
                    12, QFont::Normal, theme::kInkMuted);
                frameColumn->addWidget(hint);
            }
        }
        // Set after the branches so that the input inside a business or plate field gets the same
        // kind of name as a plain one.
        input->setObjectName(QStringLiteral("deca-input-") + key);
        _inputs[key] = input;
        _frames[key] = frame;
        column->addWidget(frame);
    }
    // Without a history there is nothing to confirm, so no checkbox is made and send() reports the
    // parkings as not guarded.
    if (!storageHistory.isEmpty()) {
        column->addWidget(label(korvelan::tr("Historial de la mercancía"), 15, QFont::Bold, theme::kInk));
        column->addWidget(label(storageHistory, 14, QFont::Normal, theme::kInk, QStringLiteral("deca-form-history")));
        _guarded = new QCheckBox;
        _guarded->setObjectName(QStringLiteral("deca-form-guarded"));
        _guarded->setFont(theme::font(14));
        setShownText(_guarded, korvelan::tr("Confirmo que los parkings indicados eran vigilados."));
        column->addWidget(_guarded);
    }
    // A first issue has no reason to give. In that case reasonInput() yields null, and send()
    // passes an empty reason to the check and none to the request body.
    if (revision) {
        auto* frame = new QWidget;
        auto* frameColumn = new QVBoxLayout(frame);
        frameColumn->setContentsMargins(4, 4, 4, 4);
        auto* caption = new QLabel;
        caption->setFont(theme::font(13, QFont::DemiBold));
        _reason = new QLineEdit;
        _reason->setObjectName(QStringLiteral("deca-input-revision_reason"));
        caption->setBuddy(_reason);
        setShownText(caption, korvelan::tr("Motivo obligatorio del cambio"));
        frameColumn->addWidget(caption);
        frameColumn->addWidget(_reason);
        _frames[QStringLiteral("revision_reason")] = frame;
        column->addWidget(frame);
    }
    // The confirmation has its own frame and flag, apart from _frames and _errorFields, because a
    // missing tick is found by send() before the fields are checked and is not part of a
    // deca::Report.
    _reviewFrame = new QWidget;
    _reviewFrame->setObjectName(QStringLiteral("deca-form-review-frame"));
    auto* reviewColumn = new QVBoxLayout(_reviewFrame);
    reviewColumn->setContentsMargins(8, 8, 8, 8);
    _review = new QCheckBox;
    _review->setObjectName(QStringLiteral("deca-form-review"));
    _review->setFont(theme::font(14));
    setShownText(_review, korvelan::tr("He revisado el cargador, NIF, mercancía, peso y vehículo."));
    // Ticking the box takes the warning away at once. Unticking it does not bring the warning
    // back; that happens at the next attempt to send. Without the test of _reviewMissing each tick
    // would restyle the form for nothing.
    connect(_review, &QCheckBox::toggled, this, [this](bool on) {
        if (on && _reviewMissing) {
            _reviewMissing = false;
            restyle();
        }
    });
    reviewColumn->addWidget(_review);
    _reviewNote = label(korvelan::tr("Marca la casilla para confirmar que has revisado los datos."), 13, QFont::Normal,
                        theme::kError, QStringLiteral("deca-form-review-note"));
    reviewColumn->addWidget(_reviewNote);
    column->addWidget(_reviewFrame);
    _error = label(QString(), 14, QFont::Normal, theme::kError, QStringLiteral("deca-form-error"));
    column->addWidget(_error);
    column->addStretch(1);
    _scroll->setWidget(body);
    outer->addWidget(_scroll, 1);
    auto* actions = new QHBoxLayout;
    actions->setContentsMargins(18, 8, 18, 14);
    auto* cancel = new QPushButton;
    cancel->setObjectName(QStringLiteral("deca-form-cancel"));
    setShownText(cancel, korvelan::tr("Cancelar"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    _send = new QPushButton;
    _send->setObjectName(QStringLiteral("deca-form-send"));
    setShownText(_send, korvelan::tr("Crear carta de porte (PDF + QR)"));
    // The form does not send anything itself. It only emits the signal, and the page, which owns
    // the request and the list, does the rest in send().
    connect(_send, &QPushButton::clicked, this, &DecaIssueForm::sendRequested);
    // Enter in a field asks for the send; without a default of its own the
    // dialog would take the date button, the first one, and open the calendar.
    _send->setDefault(true);
    actions->addStretch(1);
    actions->addWidget(cancel);
    actions->addWidget(_send);
    outer->addLayout(actions);
    // Gives the date button its first text; the button was made with an empty one.
    setTransportDate(_date);
    // Must come last: restyle() touches the send button, the review box and both notes, which have
    // to exist by then. It also hides the two notes, which are visible widgets until told
    // otherwise.
    restyle();
}

// The texts as they stand in the inputs, untrimmed and with read-only ones included. The date, the
// checkboxes and the reason of a revision are not among them; send() reads those through their own
// accessors.
deca::Texts DecaIssueForm::texts() const {
    deca::Texts texts;
    for (const auto& [key, input] : _inputs) texts[key] = input->text();
    return texts;
}

// Null for a key without an input, which pickBusiness() relies on when it builds key names that a
// party may not have.
QLineEdit* DecaIssueForm::input(const QString& key) const {
    const auto found = _inputs.find(key);
    return found == _inputs.end() ? nullptr : found->second;
}

// Knows more keys than input() does, since the date button and the reason are registered as frames
// but not as inputs.
QWidget* DecaIssueForm::frameOf(const QString& key) const {
    const auto found = _frames.find(key);
    return found == _frames.end() ? nullptr : found->second;
}

// The one place where _date changes after construction, so that the date sent and the date on the
// button stay the same. Day and month are written without leading zeros: 5 March 2025 reads
// 5/3/2025.
void DecaIssueForm::setTransportDate(const QDate& date) {
    _date = date;
    setShownText(_dateButton,
                 korvelan::tr("Fecha: {0}/{1}/{2}", {QString::number(date.day()), QString::number(date.month()),
                                                     QString::number(date.year())}));
}

// Copies a saved business into the inputs of one party. The sibling keys are derived from the
// name's key: "actual_carrier_name" gives the prefix "actual_carrier", and from it
// "actual_carrier_tax_id" and "actual_carrier_address". Values the business lacks empty their
// inputs, so that no tax number or address of the party entered before stays beside the new name.
void DecaIssueForm::pickBusiness(const QString& key, const Json& business) {
    const QString prefix = key.left(key.indexOf(QLatin1String("_name")));
    // The legal name goes first, as the note is an administrative document; the everyday name is
    // used only when there is no legal one.
    QString name = valueText(business, "legal_name");
    if (name.isEmpty()) name = valueText(business, "name");
    if (QLineEdit* field = input(key)) field->setText(name);
    if (QLineEdit* tax = input(prefix + QStringLiteral("_tax_id"))) tax->setText(valueText(business, "tax_id"));
    if (QLineEdit* address = input(prefix + QStringLiteral("_address"))) {
        // The consignee gets the plain address and no other. Any other party gets the fiscal
        // address, or the plain one if the fiscal address is empty.
        QString text = key == QLatin1String("consignee_name") ? valueText(business, "address")
                                                              : valueText(business, "fiscal_address");
        if (text.isEmpty() && key != QLatin1String("consignee_name")) text = valueText(business, "address");
        address->setText(text);
    }
    // The tick confirmed the earlier data. With a party replaced it has to be given again before
    // send() goes on.
    _review->setChecked(false);
}

// Called by send() before a new check, so that marks of the last attempt do not stay on fields
// corrected since. Emptying the message is enough to hide its label, as restyle() shows it only
// when it has text.
void DecaIssueForm::clearReport() {
    _errorFields.clear();
    _error->clear();
    restyle();
}

// Takes both the findings of the local check and a refusal by the service, so the two look alike
// to the user. The keys and message of an earlier report are replaced, not added to.
void DecaIssueForm::report(const deca::Report& report) {
    _errorFields = report.keys;
    _error->setText(report.message);
    _error->setAccessibleDescription(report.message);
    restyle();
    // Brought into view once the new borders are laid out.
    QPointer<DecaIssueForm> self(this);
    // A zero timer runs once control is back in the event loop.
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        // The first key of the report decides where the form scrolls, so the order of the keys
        // matters. A report without keys scrolls to the message at the end of the form.
        QWidget* target = self->_errorFields.isEmpty() ? self->_error : self->frameOf(self->_errorFields.first());
        slideIntoView(self->_scroll, target, self->_scroll->viewport()->height() / 5);
    });
}

// Leaves the marks and message of an earlier report in place, since send() stops here before it
// clears them.
void DecaIssueForm::flagReviewMissing() {
    _reviewMissing = true;
    restyle();
    QPointer<DecaIssueForm> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self) slideIntoView(self->_scroll, self->_reviewFrame, 50);
    });
}

// send() reads this flag back through sending() to turn away a second press while the first
// request runs. The text inputs stay editable meanwhile; edits made then do not reach the request,
// whose body is built before this call.
void DecaIssueForm::setSending(bool sending) {
    _sending = sending;
    restyle();
}

// Derives all marks, notes and enabled states from the members, so it can be called after any
// change and gives the same result when called twice. New state of this kind belongs here and not
// in the handlers, or the next call may undo it.
void DecaIssueForm::restyle() {
    // A style set again restyles the whole frame, its outside texts laid
    // out anew: only a frame whose mark changes is restyled.
    const auto setStyle = [](QWidget* widget, const QString& style) {
        if (widget->styleSheet() != style) widget->setStyleSheet(style);
    };
    for (const auto& [key, frame] : _frames) {
        const bool flagged = _errorFields.contains(key);
        // The selector names the frame itself, because a rule without one would also put the
        // border around the widgets inside it. An unflagged frame goes back to an empty style.
        setStyle(frame, flagged ? QStringLiteral("#%1 { border: 2px solid %2; border-radius: 8px; }")
                                      .arg(frame->objectName(), theme::kError.name())
                                : QString());
    }
    setStyle(_reviewFrame, _reviewMissing
                               ? QStringLiteral("#deca-form-review-frame { background: %1; border: 2px solid "
                                                "%2; border-radius: 8px; }")
                                     .arg(theme::kNoticeFill.name(), theme::kError.name())
                               : QString());
    _reviewNote->setVisible(_reviewMissing);
    _error->setVisible(!_error->text().isEmpty());
    _send->setEnabled(!_sending);
    _review->setEnabled(!_sending);
    // Exists only when the trip came with a storage history.
    if (_guarded) _guarded->setEnabled(!_sending);
}

// --- The page -------------------------------------------------------------

DeCAPage::DeCAPage(KorvelanApi& api, Navigator* navigator, DeCAPageArgs args, QWidget* parent)
    : QWidget(parent), _api(api), _navigator(navigator), _args(std::move(args)) {
    // The bar, progress line and scroll area are made once and stay; what lies inside the scroll
    // area is replaced by each rebuild(). They must exist before refresh() starts, as it calls
    // rebuild() before its first wait.
    theme::setUpPage(this, QStringLiteral("deca-page"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // The test for the top keeps a click from popping another route that lies above this page.
    DocumentTitleBar titleBar = documentTitleBar(QStringLiteral("deca"), [this] {
        if (_navigator && _navigator->isOnTop(this)) _navigator->pop();
    });
    _title = titleBar.title;
    titleBar.row->addWidget(pageReloadButton(QStringLiteral("deca-reload"), [this] { launch(refresh()); }));
    outer->addWidget(titleBar.bar);
    _progress = documentProgressBar(QStringLiteral("deca-progress"));
    outer->addWidget(_progress);
    _scroll = documentScrollArea();
    outer->addWidget(_scroll, 1);
    TextButton* back = titleBar.back;
    // The fixed texts and the rebuild share one callback, because the content's labels are
    // translated as they are made and need making again to change language.
    UiStrings::localized(this, [this, back] {
        if (back) back->setLabel(korvelan::tr("Volver"));
        _title->setText(korvelan::tr("Carta de porte"));
        rebuild();
    });
    launch(refresh());
}

// The base of each request the page makes: a trip with id 7 gives "/trips/7", to which callers add
// "/deca", "/deca/draft" or "/deca/" with a document's id.
QString DeCAPage::tripPath() const { return QStringLiteral("/trips/") + pathSegment(records::trip::id(_args.trip)); }

// The current revision of each shipment, taken as the first document of its key in the order the
// service listed them. Revision numbers are not compared, so sorting _documents differently would
// change what counts as current. For a list of A version 3, B version 1 and A version 2 the result
// is A version 3 and B version 1.
std::vector<Json> DeCAPage::currentDocuments() const {
    std::vector<Json> current;
    QStringList keys;
    for (const Json& document : _documents) {
        const QString key = shipmentKeyOf(document);
        if (keys.contains(key)) continue;
        keys << key;
        current.push_back(document);
    }
    return current;
}

// What currentDocuments() leaves over, matched by id and kept in list order. In the list A version
// 3, B version 1, A version 2 it is A version 2.
std::vector<Json> DeCAPage::previousDocuments() const {
    QStringList currentIds;
    for (const Json& document : currentDocuments()) currentIds << valueText(document, "id");
    std::vector<Json> previous;
    for (const Json& document : _documents) {
        if (!currentIds.contains(valueText(document, "id"))) previous.push_back(document);
    }
    return previous;
}

// The flag lives on the page and not in the toggle button, since the button is made anew by each
// rebuild().
void DeCAPage::setHistoryShown(bool shown) {
    _historyShown = shown;
    rebuild();
}

// The address for the QR code and the online view, or none. public_url is preferred; download_url
// is used only when public_url is missing or null, so an empty public_url gives none. The address
// must be https with a host, which turns away relative paths such as "/deca/5". The text is
// returned as received, not as QUrl would write it.
std::optional<QString> DeCAPage::qrAddress(const Json& document) {
    const auto found = document.find("public_url");
    const QString address = found != document.end() && !found->is_null() ? valueText(document, "public_url")
                                                                         : valueText(document, "download_url");
    const QUrl url(address);
    if (address.isEmpty() || !url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return std::nullopt;
    return address;
}

QCoro::Task<> DeCAPage::refresh() {
    // Each load takes the next number and compares it after waiting. If a reload starts while load
    // 1 waits, the counter is 2 when load 1 resumes, and it leaves without touching the list, the
    // error or the loading flag, which now belong to load 2.
    const int generation = ++_loadGeneration;
    _loading = true;
    _error.reset();
    rebuild();
    bool listed = false;
    try {
        QCoro::Task<Json> reading = _scope(_api.getList(tripPath() + QStringLiteral("/deca")));
        const Json reply = co_await std::move(reading);
        if (generation != _loadGeneration) co_return;
        std::vector<Json> documents;
        // Elements that are not objects are dropped here, so the helpers that look up members of a
        // document can count on having one.
        for (const Json& element : reply) {
            if (element.is_object()) documents.push_back(element);
        }
        _documents = std::move(documents);
        listed = true;
        // Shows the list at once. The reads below serve only the notice about a changed profile,
        // and the progress bar stays visible while they run.
        rebuild();
    } catch (const std::exception& error) {
        if (generation != _loadGeneration) co_return;
        // The documents of an earlier load stay in place, so a failed reload shows its error above
        // the list instead of emptying the page.
        _error = documentFailureText(error);
    }
    // With no document issued there is nothing that the current profile could differ from.
    if (listed && !_documents.empty()) {
        try {
            QCoro::Task<Json> drafting = _scope(_api.get(tripPath() + QStringLiteral("/deca/draft")));
            const Json draft = co_await std::move(drafting);
            QCoro::Task<Json> reading =
                _scope(_api.get(tripPath() + QStringLiteral("/deca/") +
                                pathSegment(valueText(_documents.front(), "id")) + QStringLiteral("/data")));
            const Json data = co_await std::move(reading);
            if (generation != _loadGeneration) co_return;
            const Json* now = jsonMember(draft, "fields");
            const Json* issued = jsonMember(data, "fields");
            // A reply without the two field objects leaves _profileChanged as it was, just as a
            // failed read does.
            if (now && issued && now->is_object() && issued->is_object()) {
                bool changed = false;
                for (const char* key : kComparedKeys) {
                    const auto value = now->find(key);
                    // A value the draft does not know says nothing about a change, so it is passed
                    // over. The reverse counts: a draft value that the issued data lacks, or holds
                    // differently, marks the profile as changed.
                    if (value == now->end() || value->is_null()) continue;
                    const auto old = issued->find(key);
                    if (old == issued->end() || *old != *value) changed = true;
                }
                _profileChanged = changed;
            }
        } catch (const std::exception&) {
            // The notice keeps what it said: a failed read says nothing new.
        }
        if (generation != _loadGeneration) co_return;
    }
    // Reached only by the newest load, after success and failure alike, so the progress bar cannot
    // stay on after an error.
    _loading = false;
    rebuild();
}

// Takes the document by value because a coroutine goes on after its caller has returned, and a
// refresh may replace _documents while the sheet is open. Used for current and historical
// documents; it ends without a sheet if codes are not offered or the document has no usable
// address.
QCoro::Task<> DeCAPage::showQR(Json document) {
    if (!_args.offerQr) co_return;
    const std::optional<QString> address = qrAddress(document);
    if (!address) co_return;
    auto* sheet = new QDialog(this);
    sheet->setObjectName(QStringLiteral("deca-qr-sheet"));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setFont(theme::font(14));
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(20, 10, 20, 20);
    column->setSpacing(12);
    column->addWidget(new SheetHandle, 0, Qt::AlignHCenter);
    QLabel* title = label(korvelan::tr("DeCA · Versión {0}", {valueText(document, "revision")}), 18, QFont::Bold,
                          theme::kInk, QStringLiteral("deca-qr-title"));
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    auto* code = new QrCodeWidget;
    code->setObjectName(QStringLiteral("deca-qr-code"));
    code->setText(address->toUtf8());
    code->setMinimumSize(260, 260);
    column->addWidget(code, 0, Qt::AlignHCenter);
    QLabel* caption = label(korvelan::tr("QR de inspección · Ver documento online"), 14, QFont::Normal,
                            theme::kInkMuted, QStringLiteral("deca-qr-caption"));
    caption->setAlignment(Qt::AlignCenter);
    column->addWidget(caption);
    auto* open = documentButton(korvelan::tr("Ver documento online"), QStringLiteral("deca-qr-open"));
    const QString& shown = *address;
    // The address is captured as a copy, even though its name here is a reference. A handler given
    // in the arguments replaces the desktop's own way of opening links. If the link fails to open,
    // the message goes to the page, since the sheet has no place for one.
    connect(open, &QPushButton::clicked, this, [this, shown] {
        const bool opened = _args.openUrl ? _args.openUrl(shown) : QDesktopServices::openUrl(QUrl(shown));
        if (!opened) {
            _error = korvelan::tr("No se pudo abrir el enlace.");
            rebuild();
        }
    });
    column->addWidget(open);
    _qrSheet = sheet;
    if (_navigator) _navigator->pushOverlay(sheet, RouteKind::Sheet);
    placeAsBottomSheet(sheet, this);
    sheet->open();
    // Keeps the coroutine waiting until the sheet has gone, by closing or along with its parent.
    QCoro::Task<> closing = _scope(untilGone(QPointer<QWidget>(sheet)));
    co_await std::move(closing);
}

// Asks for the reference of a further shipment and then opens the issue form for it. Nothing is
// created on the service here; that happens only when the form is sent.
QCoro::Task<> DeCAPage::createShipmentDocument() {
    if (_busy || !_args.offerIssuing) co_return;
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("deca-shipment-dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(korvelan::tr("Nuevo envío de mercancías"));
    dialog->setFont(theme::font(14));
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(20, 18, 20, 14);
    column->addWidget(label(korvelan::tr("Nuevo envío de mercancías"), 18, QFont::DemiBold, theme::kInk));
    QLabel* text = label(korvelan::tr("Cada envío puede necesitar su propio DeCA. Usa una referencia única del envío, "
                                      "no el número de parada."),
                         14, QFont::Normal, theme::kInk);
    text->setMinimumWidth(360);
    column->addWidget(text);
    auto* caption = new QLabel;
    auto* field = new QLineEdit;
    field->setObjectName(QStringLiteral("deca-shipment-field"));
    caption->setBuddy(field);
    setShownText(caption, korvelan::tr("Referencia de envío / expedición"));
    column->addWidget(caption);
    column->addWidget(field);
    auto* buttons = new QDialogButtonBox;
    QPushButton* cancel = buttons->addButton(escapeMnemonics(korvelan::tr("Cancelar")), QDialogButtonBox::RejectRole);
    QPushButton* go = buttons->addButton(escapeMnemonics(korvelan::tr("Continuar")), QDialogButtonBox::AcceptRole);
    cancel->setObjectName(QStringLiteral("deca-shipment-cancel"));
    go->setObjectName(QStringLiteral("deca-shipment-continue"));
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    column->addWidget(buttons);
    _shipmentDialog = dialog;
    if (_navigator) _navigator->pushOverlay(dialog);
    dialog->open();
    QCoro::Task<DialogAnswer<QString>> answering =
        _scope(dialogAnswer(QPointer<QDialog>(dialog), [field] { return field->text().trimmed(); }));
    const DialogAnswer<QString> answer = co_await std::move(answering);
    const QString& reference = answer.chosen;
    // Cancelling and an empty reference end the same way, without a message. A reference of blanks
    // alone counts as empty, since it was trimmed.
    if (!answer.accepted() || reference.isEmpty()) co_return;
    // Compared after the answer, with the list as it stands by then. The match is exact, so "A-1"
    // and "a-1" are two shipments. Without this test a reference already in use would open its
    // form as a revision, though the user asked for a new shipment.
    for (const Json& document : _documents) {
        const auto ref = document.find("shipment_ref");
        if (ref != document.end() && !ref->is_null() && valueText(document, "shipment_ref") == reference) {
            _error = korvelan::tr("Ese envío ya existe. Edita su versión actual.");
            rebuild();
            co_return;
        }
    }
    QCoro::Task<> opening = showIssueForm(reference);
    co_await std::move(opening);
}

// Fetches the PDF in full before asking where to save it, so a failed request never leads to a
// save dialog. Version 3 is offered as "Carta-de-porte-v3.pdf". An error of either step is shown
// on the page.
QCoro::Task<> DeCAPage::download(Json document) {
    try {
        QCoro::Task<QByteArray> reading = _scope(_api.transfers().getProtectedBytes(
            tripPath() + QStringLiteral("/deca/") + pathSegment(valueText(document, "id"))));
        const QByteArray bytes = co_await std::move(reading);
        QCoro::Task<std::optional<QString>> saving =
            _scope(saveDownload(bytes, korvelan::tr("Descargar carta de porte"),
                                korvelan::tr("Carta-de-porte-v{0}.pdf", {valueText(document, "revision")})));
        co_await std::move(saving);
    } catch (const std::exception& error) {
        _error = documentFailureText(error);
        rebuild();
    }
}

// Opens the form for one shipment, as a revision if the list holds a document of that key and as a
// first issue if not. The reads come before the form is made, so it appears with its values in
// place.
QCoro::Task<> DeCAPage::showIssueForm(QString shipmentRef) {
    // _form covers the time the form is open, _formOpening the time its data is being read.
    // Without the second flag two quick clicks would both pass and open two forms.
    if (!_args.offerIssuing || _form || _formOpening) co_return;
    _formOpening = true;
    std::optional<Json> current;
    // The first match is the current revision, by the same list order that currentDocuments() goes
    // by.
    for (const Json& document : _documents) {
        if (shipmentKeyOf(document) == shipmentRef) {
            current = document;
            break;
        }
    }
    Json values;
    Json draft;
    try {
        // A revision starts from the data of the document it replaces, a first issue from the
        // draft.
        const QString first = current ? tripPath() + QStringLiteral("/deca/") + pathSegment(valueText(*current, "id")) +
                                            QStringLiteral("/data")
                                      : tripPath() + QStringLiteral("/deca/draft");
        QCoro::Task<Json> reading = _scope(_api.get(first));
        const Json reply = co_await std::move(reading);
        values = reply.value("fields", Json::object());
        // Needed for a revision too: the driver, a fixed carrier and the storage history come from
        // the draft and not from the issued document.
        QCoro::Task<Json> drafting = _scope(_api.get(tripPath() + QStringLiteral("/deca/draft")));
        draft = co_await std::move(drafting);
    } catch (const std::exception& error) {
        // Has to be reset on this way out as well, or no form could be opened again on this page.
        _formOpening = false;
        _error = documentFailureText(error);
        rebuild();
        co_return;
    }
    _formOpening = false;
    // A reply may carry "fields" as null, which value() returns in place of the default. The
    // assignments by key below need an object.
    if (!values.is_object()) values = Json::object();
    const Json draftFields = draft.value("fields", Json::object());
    // The presence of the key decides, not its value: once the draft names the carrier's field,
    // the form shows the carrier's inputs read-only.
    const bool carrierLocked = draftFields.is_object() && draftFields.contains("actual_carrier_name");
    // Overwrites what an issued document said about the driver. A key missing from the draft
    // becomes null and shows as an empty input, so a former driver is not carried into a new
    // version unnoticed.
    for (const char* key : kDriverKeys) values[key] = draftFields.is_object() ? draftFields.value(key, Json()) : Json();
    for (const char* key : kCarrierKeys) {
        if (draftFields.is_object() && draftFields.contains(key)) values[key] = draftFields[key];
    }
    // Filled from the trip only where the data has no text, so places written in an earlier
    // version are kept.
    for (const char* key : {"origin", "destination"}) {
        if (valueText(values, key).isEmpty()) values[key] = _args.trip.value(key, Json(""));
    }
    // Three sources in order: the date in the data, the day the trip is scheduled for, and today.
    // The form therefore always starts with a valid date.
    QDate day = localDay(valueText(values, "transport_date"));
    if (!day.isValid()) day = localDay(valueText(_args.trip, "scheduled_at"));
    if (!day.isValid()) day = QDate::currentDate();
    auto* form = new DecaIssueForm(_api, _args.trip, shipmentRef, current.has_value(), values,
                                   valueText(draft, "storage_history_text"), carrierLocked, day, _navigator, this);
    _form = form;
    // A send takes the fields of the form whose button was pressed.
    connect(form, &DecaIssueForm::sendRequested, this,
            [this, sender = QPointer<DecaIssueForm>(form)] { launch(send(sender)); });
    if (_navigator) _navigator->pushOverlay(form);
    form->open();
    QCoro::Task<> closing = _scope(untilGone(QPointer<QWidget>(form)));
    co_await std::move(closing);
}

// One attempt to send a form. It may stop at the missing confirmation or at the local check, and
// in both cases the form stays open with its marks and no request is made.
QCoro::Task<> DeCAPage::send(QPointer<DecaIssueForm> form) {
    if (!form || form->sending()) co_return;
    // Tested before the fields, so the user is asked for the confirmation first and sees faults in
    // the fields only with the box ticked.
    if (!form->reviewBox()->isChecked()) {
        form->flagReviewMissing();
        co_return;
    }
    form->clearReport();
    const QString reason = form->reasonInput() ? form->reasonInput()->text() : QString();
    if (const std::optional<deca::Report> problem = deca::check(form->texts(), form->revision(), reason)) {
        form->report(*problem);
        co_return;
    }
    // Built before the wait, so the request holds what was just checked, whatever is typed into
    // the form afterwards.
    const Json body =
        deca::issueBody(form->texts(), form->transportDate(), form->guardedBox() && form->guardedBox()->isChecked(),
                        form->shipmentKey(), form->revision() ? std::optional<QString>(reason) : std::nullopt);
    form->setSending(true);
    // Set for the page as well as the form, because the form can be closed during the request
    // while the page's buttons for creating a document are still there.
    _busy = true;
    rebuild();
    bool sent = false;
    try {
        // The request runs to its end even when the page goes meanwhile.
        QCoro::Task<Json> posting = _scope(_api.post(tripPath() + QStringLiteral("/deca"), body));
        co_await std::move(posting);
        sent = true;
    } catch (const std::exception& error) {
        // From here on the form may have been closed and destroyed, so it is tested before each
        // use. A refusal leaves it open with the fields marked, ready to be corrected and sent
        // again.
        if (form) form->report(deca::refusal(error));
    }
    if (form) form->setSending(false);
    _busy = false;
    rebuild();
    // The form closes and the list is read anew only after success. The new document is not added
    // by hand: the reload brings it in, in the service's order, and compares the profile again.
    if (sent) {
        if (form) form->accept();
        QCoro::Task<> reloading = refresh();
        co_await std::move(reloading);
    }
}

// The card of a shipment's current document. Its buttons hold copies of the document, id or key
// and not references into _documents, which a reload replaces while the card may still be on
// screen.
QWidget* DeCAPage::currentCard(const Json& document) {
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(label(QStringLiteral("✓ ") + korvelan::tr("DeCA ACTUAL · PARA INSPECCIÓN"), 14, QFont::Bold,
                            theme::kPrimary, QStringLiteral("deca-current-badge")));
    const auto ref = document.find("shipment_ref");
    const QString shipment =
        ref == document.end() || ref->is_null() ? QStringLiteral("principal") : valueText(document, "shipment_ref");
    column->addWidget(label(korvelan::tr("Envío: {0}", {shipment}), 16, QFont::Bold, theme::kInk,
                            QStringLiteral("deca-current-shipment")));
    column->addWidget(
        label(korvelan::tr("Versión {0} · PDF administrativo con QR exclusivo", {valueText(document, "revision")}), 14,
              QFont::Normal, theme::kInk, QStringLiteral("deca-current-version")));
    column->addWidget(label(korvelan::tr("El QR está incluido en el PDF de esta carta de porte. Al escanearlo puedes "
                                         "ver el documento online y descargarlo si lo necesitas."),
                            12, QFont::Normal, theme::kBlueGrey));
    const QString tripId = QString::fromStdString(records::trip::id(_args.trip));
    const QString id = valueText(document, "id");
    auto* view = new GradientButton(
        korvelan::tr("Ver carta de porte"),
        [this, tripId, id] {
            // Without a preview handler in the arguments the button does nothing.
            if (_args.openPreview) launch(_scope(_args.openPreview(tripId, id)));
        },
        documentIcon(theme::kOnAccent), true);
    view->setObjectName(QStringLiteral("deca-current-view"));
    column->addWidget(view);
    auto* save = documentButton(korvelan::tr("Descargar PDF"), QStringLiteral("deca-current-download"));
    connect(save, &QPushButton::clicked, this, [this, document] { launch(download(document)); });
    column->addWidget(save);
    if (_args.offerQr) {
        auto* qr = documentButton(korvelan::tr("Mostrar solo el QR"), QStringLiteral("deca-current-qr"));
        connect(qr, &QPushButton::clicked, this, [this, document] { launch(showQR(document)); });
        column->addWidget(qr);
    }
    if (_args.offerIssuing) {
        auto* again =
            documentButton(korvelan::tr("Nueva versión para este envío"), QStringLiteral("deca-current-revise"));
        // The key and not the id is passed on, so the form starts from whatever revision is
        // current at the time of the click.
        const QString key = shipmentKeyOf(document);
        connect(again, &QPushButton::clicked, this, [this, key] { launch(showIssueForm(key)); });
        column->addWidget(again);
    }
    auto* card = new SoftCard(body);
    card->setObjectName(QStringLiteral("deca-current-card"));
    return card;
}

// Draws the content from _documents, _error and the flags for loading, busy, history and profile.
// The old content is replaced as a whole, so no pointer to a widget inside it may be kept, and
// state that must survive belongs in a member.
void DeCAPage::rebuild() {
    _progress->setVisible(_loading);
    auto* content = new QWidget;
    content->setStyleSheet(FormLayout::formStyleSheet());
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(16, 12, 16, 24);
    layout->setSpacing(12);
    auto* introBody = new QWidget;
    auto* intro = new QVBoxLayout(introBody);
    intro->setContentsMargins(0, 0, 0, 0);
    intro->addWidget(
        label(korvelan::tr("Documento de control administrativo español (DeCA)"), 16, QFont::Bold, theme::kInk));
    intro->addWidget(label(korvelan::tr("Crea la carta de porte con los datos de la carga, camión, origen y destino. "
                                        "El PDF llevará su QR incorporado. El DeCA administrativo no acredita firma "
                                        "e-CMR ni certificación eFTI."),
                           14, QFont::Normal, theme::kInkMuted));
    layout->addWidget(new SoftCard(introBody));
    // Hidden where issuing is not offered, since the notice asks for a new version that could not
    // be made there.
    if (_profileChanged && _args.offerIssuing) {
        auto* noticeBody = new QWidget;
        auto* notice = new QVBoxLayout(noticeBody);
        notice->setContentsMargins(0, 0, 0, 0);
        notice->addWidget(label(korvelan::tr("Los datos del perfil o empresa han cambiado. Crea una nueva versión; el "
                                             "documento emitido conserva sus datos originales."),
                                14, QFont::DemiBold, theme::kNoticeInk, QStringLiteral("deca-profile-changed")));
        auto* renew = documentButton(korvelan::tr("Nueva versión"), QStringLiteral("deca-profile-renew"));
        // The notice concerns the first document of the list, the one refresh() compared with the
        // draft, so its button opens a revision of that shipment.
        const QString key = _documents.empty() ? QStringLiteral("principal") : shipmentKeyOf(_documents.front());
        connect(renew, &QPushButton::clicked, this, [this, key] { launch(showIssueForm(key)); });
        notice->addWidget(renew, 0, Qt::AlignLeft);
        layout->addWidget(new SoftCard(noticeBody));
    }
    if (_error) {
        layout->addWidget(
            label(UiStrings::serverError(*_error), 14, QFont::Normal, theme::kError, QStringLiteral("deca-error")));
    }
    for (const Json& document : currentDocuments()) layout->addWidget(currentCard(document));
    // The toggle appears only if there are older versions; the rows below it are made only while
    // the history is shown.
    const std::vector<Json> previous = previousDocuments();
    if (!previous.empty()) {
        auto* toggle = new TextButton;
        toggle->setObjectName(QStringLiteral("deca-history-toggle"));
        toggle->setLabel(_historyShown
                             ? korvelan::tr("Ocultar versiones históricas")
                             : korvelan::tr("Historial · {0} versiones antiguas", {QString::number(previous.size())}));
        connect(toggle, &QPushButton::clicked, this, [this] { setHistoryShown(!_historyShown); });
        layout->addWidget(toggle, 0, Qt::AlignLeft);
        if (_historyShown) {
            for (const Json& document : previous) {
                auto* row = new QPushButton;
                row->setObjectName(QStringLiteral("deca-history-card"));
                row->setFlat(true);
                row->setCursor(Qt::PointingHandCursor);
                row->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 10px; }"));
                setShownText(row, korvelan::tr("Envío {0} · Versión {1}",
                                               {outsideLine(row->font(), valueText(document, "shipment_ref")),
                                                outsideLine(row->font(), valueText(document, "revision"))}) +
                                      u'\n' +
                                      korvelan::tr("Documento histórico · no presentarlo como el DeCA actual."));
                // An old version can still be looked up through its QR code, but a row offers
                // neither a download nor a revision.
                connect(row, &QPushButton::clicked, this, [this, document] { launch(showQR(document)); });
                layout->addWidget(row);
            }
        }
    }
    // Held back during a load, when an empty list may only mean that the reply has not arrived.
    if (_documents.empty() && !_loading) {
        layout->addWidget(
            new SoftCard(label(korvelan::tr("Todavía no existe un DeCA para este viaje. Puede generarla el "
                                            "conductor asignado, autónomo o tráfico antes de salir."),
                               14, QFont::Normal, theme::kInk, QStringLiteral("deca-none"))));
    }
    // The first document goes straight to the form. Once one exists, a further document needs a
    // shipment reference of its own, so the button leads to createShipmentDocument() instead.
    if (_args.offerIssuing) {
        if (_documents.empty()) {
            auto* create = new GradientButton(korvelan::tr("Crear carta de porte"), [this] {
                // _busy is tested at the click here, whereas the other button is disabled through
                // the rebuild that send() makes at its start and end.
                if (!_busy) launch(showIssueForm());
            });
            create->setObjectName(QStringLiteral("deca-create"));
            layout->addWidget(create);
        } else {
            auto* another =
                documentButton(korvelan::tr("Crear carta para otro envío"), QStringLiteral("deca-create-other"));
            another->setEnabled(!_busy);
            connect(another, &QPushButton::clicked, this, [this] { launch(createShipmentDocument()); });
            layout->addWidget(another);
        }
    }
    layout->addStretch(1);
    setScrollContent(_scroll, content);
}

// F5 does the same as the reload button. Other keys go on to the base class, so that they can
// still reach the parent widget.
void DeCAPage::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F5) {
        launch(refresh());
        return;
    }
    QWidget::keyPressEvent(event);
}

// The page keeps the navigator's address, so the navigator must outlive it. The result is a
// guarded pointer that turns null once the page is destroyed, and callers should test it before
// each use.
QPointer<QWidget> openDeCAPage(Navigator& navigator, KorvelanApi& api, DeCAPageArgs args) {
    auto* page = new DeCAPage(api, &navigator, std::move(args));
    navigator.push(page);
    return page;
}

}  // namespace korvelan
