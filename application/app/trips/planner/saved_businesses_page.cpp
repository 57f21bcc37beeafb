/*
 * Lists the saved businesses with a search, edits one in a form, and archives or restores them.
 * businessTile builds the row for both the list page and the suggestions of the name field; what
 * differs between the two comes in through BusinessTileOptions, and their menu entries run through
 * businessTileAction. A page reports its end with the signal closed, which pushAndWait turns into
 * an awaited result, so a choice or a saved record travels back through the coroutines to whoever
 * opened the page. Owners can go away during a wait, so they are held in QPointers and tested
 * again afterwards.
 */
#include "application/app/trips/planner/saved_businesses_page.h"

#include <QCoroSignal>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "application/api/api_path.h"
#include "application/api/korvelan_api.h"
#include "application/app/trips/planner/address_field.h"
#include "application/app/trips/planner/address_input.h"
#include "application/app/trips/planner/planner_icons.h"
#include "application/app/trips/planner/saved_business_field.h"
#include "application/components/api_error_text.h"
#include "application/components/field_error.h"
#include "application/components/floating_snack.h"
#include "application/components/form_layout.h"
#include "application/components/gradient_button.h"
#include "application/components/page_controls.h"
#include "application/components/shown_text.h"
#include "application/components/soft_card.h"
#include "application/components/text_button.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/async/bind_coroutine.h"
#include "platform/async/launch.h"
#include "platform/ui/dialog_answer.h"
#include "platform/ui/navigator.h"
#include "platform/ui/row_identity.h"
#include "platform/ui/wrap_anywhere_label.h"

namespace korvelan {

namespace {

// Errors of the service get their wording from apiErrorText; any other exception is shown with its
// own message, read as UTF-8.
QString failureText(const std::exception& error) {
    if (const auto* apiError = dynamic_cast<const KorvelanApiException*>(&error)) return apiErrorText(*apiError);
    return QString::fromUtf8(error.what());
}

// Trimmed, or null when nothing is left.
Json optionalText(const QString& text) {
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? Json() : Json(stdText(trimmed));
}

QLabel* businessCaption(QWidget* buddy, const char* source) {
    auto* label = new QLabel;
    // The callback keeps the bare `source` pointer, so callers must pass a string literal or other
    // text that outlives the label.
    UiStrings::localized(label, [label, source] { label->setText(korvelan::tr(source)); });
    label->setFont(theme::font(13));
    label->setBuddy(buddy);
    return label;
}

// A captioned input; with `mark`, the note of its errors goes below it.
QWidget* businessField(const char* source, QWidget* input, FieldError** mark = nullptr) {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    if (source) layout->addWidget(businessCaption(input, source));
    layout->addWidget(input);
    if (mark) {
        auto* note = new FieldNote(QString(), FieldNote::Kind::Error);
        layout->addWidget(note);
        QWidget* outlined = input;
        // An address field is a composite widget: the error outline belongs on the line edit
        // inside it, while other inputs are outlined themselves.
        if (auto* address = qobject_cast<AddressField*>(input)) outlined = address->input();
        *mark = new FieldError(outlined, note, FormLayout::kInputRadius);
    }
    return box;
}

QLineEdit* lineInput(const Json* business, const char* key, int maxLength, const char* name) {
    // Limited before the text comes: an input lays out all the text it takes.
    auto* input = new QLineEdit;
    input->setMaxLength(maxLength);
    // Without a record, as for a new business, the input starts empty.
    if (business) input->setText(qText(readText(*business, key)));
    input->setObjectName(QLatin1String(name));
    return input;
}

// The page's title with its way back before it.
QWidget* businessTitleBar(const QString& backName, QLabel* title, std::function<void()> back) {
    title->setWordWrap(true);
    auto* bar = new QWidget;
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 10, 20, 6);
    row->setSpacing(8);
    row->addWidget(pageBackButton(backName, std::move(back)), 0, Qt::AlignVCenter);
    row->addWidget(title, 1);
    return bar;
}

// Resumes once `page` has said how it closed, or has gone.
template <typename Page>
QCoro::Task<std::optional<Json>> pushAndWait(Navigator& navigator, Page* created) {
    // The page can be destroyed from outside during the wait, so it is followed through a
    // QPointer. If it goes without sending closed, the result stays empty, just as when the user
    // steps back.
    QPointer<Page> page = created;
    std::optional<Json> result;
    // Both endings start this one timer, so the coroutine resumes once, from the event loop, and
    // not from within the page's signal or destructor. The timer is also the receiver of both
    // connections: when the coroutine's frame goes, they go with it and can no longer write to its
    // locals.
    QTimer relay;
    relay.setSingleShot(true);
    QObject::connect(page.data(), &Page::closed, &relay, [&relay, &result](const std::optional<Json>& reply) {
        result = reply;
        relay.start(0);
    });
    QObject::connect(page.data(), &QObject::destroyed, &relay, [&relay] { relay.start(0); });
    // Pushed only after both connections stand, so that a page closing early is not missed.
    const Navigator::RouteId route = navigator.push(page);
    co_await qCoro(&relay, &QTimer::timeout);
    // A page that has already gone needs no popping; one that only sent closed is still on the
    // navigator.
    if (page) navigator.popTo(route);
    co_return result;
}

QCoro::Task<> refreshList(QPointer<SavedBusinessesPage> page) {
    // Runs after a change that may have outlived the page, in which case there is no list left to
    // reload.
    if (page) co_await page->load();
}

QCoro::Task<bool> confirmOf(QPointer<SavedBusinessesPage> page) {
    // With no page or no question to ask, the answer is no: nothing is removed without being
    // confirmed.
    if (!page || !page->confirmRemoval) co_return false;
    QCoro::Task<bool> asking = page->confirmRemoval();
    co_return co_await std::move(asking);
}

// A line longer than the editor lets anyone write shows its start: an
// endless name would otherwise be all a card shows, and be laid out whole at
// every measure.
QString shownLine(const std::string& source) {
    constexpr qsizetype kLongestLine = 400;
    const QString text = qText(source);
    if (text.size() <= kLongestLine) return text;
    qsizetype end = kLongestLine;
    // Steps back one unit when the cut would split a surrogate pair, so the text ends before that
    // character. A name of 500 plain letters shows its first 400 and an ellipsis.
    if (text.at(end - 1).isHighSurrogate()) --end;
    return text.left(end) + QChar(0x2026);
}

QString businessLines(const Json& business) {
    QString line = shownLine(readText(business, "name")) + u'\n' + shownLine(readText(business, "address"));
    // A missing or null tax id leaves the third line out altogether.
    if (const Json* taxId = jsonMember(business, "tax_id"); taxId && !taxId->is_null()) {
        line += korvelan::tr("\nCIF/NIF · {0}", {shownLine(jsonText(*taxId))});
    }
    return line;
}

QString businessActionPath(const Json& business, const char* action) {
    // Gives paths such as "/businesses/42/archive", with the id passed through pathSegment first.
    return QStringLiteral("/businesses/") + pathSegment(qText(readId(business, "id"))) + u'/' + QLatin1String(action);
}

// A form shown as a dialog would cover the pages that its fields push and
// block their window: it stands aside while such a page is shown and comes
// back, as it was, once the page has gone.
class StandAside {
public:
    explicit StandAside(const QWidget* field) {
        auto* dialog = field ? qobject_cast<QDialog*>(field->window()) : nullptr;
        // A field on an ordinary page, or in a dialog that is already hidden, leaves _dialog null
        // and the destructor idle. With two of these nested, only the outer one brings the dialog
        // back.
        if (!dialog || !dialog->isVisible()) return;
        _dialog = dialog;
        dialog->hide();
    }
    ~StandAside() {
        if (!_dialog) return;
        // Showing a window does not by itself put it in front or give it the keyboard, hence the
        // two calls after it.
        _dialog->show();
        _dialog->raise();
        _dialog->activateWindow();
    }
    // A copy would bring the dialog back when the first of the two is destroyed, while the pushed
    // page is still shown.
    StandAside(const StandAside&) = delete;
    StandAside& operator=(const StandAside&) = delete;

private:
    QPointer<QDialog> _dialog;
};

// "Empresa eliminada de guardadas." with "Deshacer" over the bottom of
// `host`; no timer takes it away.
QWidget* showUndoNotice(KorvelanApi& api, const Json& business, QWidget* host,
                        std::function<QCoro::Task<>()> onChanged) {
    // One notice at a time: a newer removal's undo replaces the older one.
    for (QFrame* older :
         host->findChildren<QFrame*>(QStringLiteral("businesses-removed"), Qt::FindDirectChildrenOnly)) {
        // deleteLater waits for the event loop, so the older notice is hidden first and is never
        // seen beside the new one.
        older->hide();
        older->deleteLater();
    }
    // A child of the host outside any layout, so its size and place are set by hand at the end of
    // the function.
    auto* notice = new QFrame(host);
    notice->setObjectName(QStringLiteral("businesses-removed"));
    notice->setStyleSheet(theme::withColours(
        QStringLiteral("#businesses-removed { background: {ink}; border-radius: 10px; } QLabel { color: {surface}; }"
                       " QPushButton, QToolButton { color: {primaryTint}; border: none; font-weight: 600;"
                       " padding: 4px 8px; }")));
    auto* row = new QHBoxLayout(notice);
    row->setContentsMargins(16, 8, 8, 8);
    auto* text = new QLabel(korvelan::tr("Empresa eliminada de guardadas."));
    text->setWordWrap(true);
    row->addWidget(text, 1);
    auto* undo = new QPushButton;
    undo->setObjectName(QStringLiteral("businesses-undo"));
    undo->setCursor(Qt::PointingHandCursor);
    setShownText(undo, korvelan::tr("Deshacer"));
    row->addWidget(undo);
    auto* dismiss = new QToolButton;
    dismiss->setObjectName(QStringLiteral("businesses-undo-dismiss"));
    dismiss->setText(QStringLiteral("✕"));
    dismiss->setToolTip(korvelan::tr("Cerrar"));
    row->addWidget(dismiss);
    QPointer<QFrame> guard(notice);
    QPointer<QWidget> hostGuard(host);
    KorvelanApi* client = &api;
    // The lambda holds its own copy of the business and of the callback, since the caller's are
    // gone by the time of a click. The API object is held by a bare pointer and must outlive the
    // notice.
    QObject::connect(undo, &QPushButton::clicked, notice, [guard, hostGuard, client, business, onChanged] {
        if (guard) guard->deleteLater();
        // restoreSavedBusiness takes the business, the host and the callback by value, so it
        // carries on after the notice is deleted.
        launch(restoreSavedBusiness(*client, business, hostGuard, onChanged));
    });
    QObject::connect(dismiss, &QToolButton::clicked, notice, [guard] {
        if (guard) guard->deleteLater();
    });
    // Leaves 16 on each side of the host, within 260 to 560: a host 400 wide gets a notice of 368,
    // one 1000 wide gets 560, centred at 220.
    const int width = std::min(560, std::max(260, host->width() - 32));
    notice->setFixedWidth(width);
    notice->adjustSize();
    notice->move((host->width() - width) / 2, host->height() - notice->height() - 24);
    notice->show();
    notice->raise();
    return notice;
}

}  // namespace

// The pointers come by value as QPointers because the coroutine is suspended while the dialog is
// open. The dialog deletes itself on closing, so the code after the wait uses only its result.
QCoro::Task<bool> askBusinessRemoval(QPointer<QWidget> parent, QPointer<Navigator> navigator) {
    if (!parent) co_return false;
    auto* dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("business-remove-dialog"));
    dialog->setWindowTitle(korvelan::tr("¿Eliminar empresa guardada?"));
    auto* layout = new QVBoxLayout(dialog);
    auto* heading = new QLabel(korvelan::tr("¿Eliminar empresa guardada?"));
    heading->setFont(theme::font(18, QFont::Bold));
    auto* text =
        new QLabel(korvelan::tr("Se quitará de las sugerencias. Los viajes y documentos anteriores se conservan."));
    text->setWordWrap(true);
    layout->addWidget(heading);
    layout->addWidget(text);
    auto* buttons = new QDialogButtonBox;
    buttons->addButton(escapeMnemonics(korvelan::tr("Cancelar")), QDialogButtonBox::RejectRole);
    QPushButton* remove = buttons->addButton(escapeMnemonics(korvelan::tr("Eliminar")), QDialogButtonBox::AcceptRole);
    remove->setObjectName(QStringLiteral("business-remove-confirm"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    // The navigator is optional: without one the dialog still opens over its parent.
    if (navigator) navigator->pushOverlay(dialog);
    // Returns at once and leaves the event loop running; the answer arrives through the awaited
    // task and not as a return value.
    dialog->open();
    QCoro::Task<int> answering = dialogFinished(dialog);
    // Only the accept button counts as a yes; "Cancelar", Escape and closing the window all give
    // false.
    co_return co_await std::move(answering) == QDialog::Accepted;
}

namespace {

// A flat button as tall as the wrapped lines of its own layout.
class LinesButton : public QPushButton {
public:
    // QPushButton measures its own text and icon and ignores a layout placed inside it. These
    // overrides pass the measuring to that layout, and fall back to the button's own sizes while
    // it has none.
    bool hasHeightForWidth() const override { return layout() && layout()->hasHeightForWidth(); }
    int heightForWidth(int width) const override {
        return layout() ? layout()->totalHeightForWidth(width) : QPushButton::heightForWidth(width);
    }
    QSize sizeHint() const override { return layout() ? layout()->totalSizeHint() : QPushButton::sizeHint(); }
    QSize minimumSizeHint() const override {
        return layout() ? layout()->totalMinimumSize() : QPushButton::minimumSizeHint();
    }
};

}  // namespace

QWidget* businessTile(KorvelanApi& api, const Json& business, BusinessTileOptions options) {
    auto* row = new QWidget;
    setRowIdentity(row, QStringLiteral("business-") + qText(readId(business, "id")));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    // The lines stand in labels inside the button, so that the row grows
    // with them and no line is cut, whatever the page's button style.
    const QString lines = businessLines(business);
    auto* pick = new LinesButton;
    pick->setObjectName(QStringLiteral("business-row"));
    pick->setFlat(true);
    // The button has no text of its own, so assistive tools get the lines as one name, joined by
    // commas.
    pick->setAccessibleName(QString(lines).replace(u'\n', QStringLiteral(", ")));
    pick->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 0px; min-height: 0px; }"));
    auto* pickRow = new QHBoxLayout(pick);
    pickRow->setContentsMargins(6, 6, 6, 6);
    pickRow->setSpacing(8);
    auto* mark = new QLabel(pick);
    mark->setPixmap(planner::storeIcon().pixmap(20, 20));
    // Presses on the icon go through to the button below, so the whole row can be clicked.
    mark->setAttribute(Qt::WA_TransparentForMouseEvents);
    pickRow->addWidget(mark, 0, Qt::AlignTop);
    // Outside text: it breaks inside a long word and never widens the row.
    auto* text = new WrapAnywhereLabel(lines, pick);
    text->setObjectName(QStringLiteral("business-row-text"));
    // The text covers most of the button, so it has to let presses through as well, or clicking
    // the name would pick nothing.
    text->passPresses();
    text->setAttribute(Qt::WA_TransparentForMouseEvents);
    pickRow->addWidget(text, 1);
    QSizePolicy grows(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Tells the layouts around the button that its height depends on the width it gets, in step
    // with the overrides of LinesButton.
    grows.setHeightForWidth(true);
    pick->setSizePolicy(grows);
    // The function is copied into the connection because `options` ends with this call; with the
    // row as context, the connection ends with the row.
    QObject::connect(pick, &QPushButton::clicked, row, [onTap = options.onTap] {
        if (onTap) onTap();
    });
    layout->addWidget(pick, 1);
    if (options.canManage) {
        auto* menuButton = new QToolButton;
        menuButton->setObjectName(QStringLiteral("business-options"));
        menuButton->setText(QStringLiteral("⋮"));
        menuButton->setToolTip(korvelan::tr("Opciones de empresa"));
        menuButton->setAccessibleName(korvelan::tr("Opciones de empresa"));
        menuButton->setPopupMode(QToolButton::InstantPopup);
        menuButton->setAutoRaise(true);
        menuButton->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
        auto* menu = new QMenu(menuButton);
        menu->setStyleSheet(QStringLiteral("QMenu::item { min-height: 32px; padding: 8px 24px 8px 16px; }"));
        KorvelanApi* client = &api;
        // These two words are what businessTileAction decides on. It compares with "edit" alone
        // and treats any other value as a removal, so a new entry here needs its own branch there.
        for (const auto& [value, label] : {std::pair{"edit", "Editar empresa"}, std::pair{"archive", "Eliminar"}}) {
            QAction* action = menu->addAction(korvelan::tr(label));
            action->setObjectName(QLatin1String(value));
            // Business and options are copied for the life of the menu, and copied again into the
            // coroutine, which may still be running when a refresh has deleted this row.
            QObject::connect(action, &QAction::triggered, row,
                             [client, value = QString::fromLatin1(value), business, options] {
                                 launch(businessTileAction(*client, value, business, options));
                             });
        }
        menuButton->setMenu(menu);
        layout->addWidget(menuButton);
    }
    return row;
}

// "edit" opens the editor and refreshes after a save; any other value asks, archives, refreshes
// and offers to undo, in that order. All but the API object is taken by value, because the row
// that started the action may be gone before it ends.
QCoro::Task<> businessTileAction(KorvelanApi& api, QString value, Json business, BusinessTileOptions options) {
    if (value == QLatin1String("edit")) {
        // The editor is a page of the navigator, so without one there is nowhere to show it.
        if (!options.navigator) co_return;
        // Lasts to the end of this branch: the form's dialog comes back after the editor has gone
        // and the refresh has finished.
        const StandAside aside(options.owner);
        TimerSource& timers = options.timers ? *options.timers : systemTimers();
        QCoro::Task<std::optional<Json>> editing =
            pushAndWait(*options.navigator, new BusinessEditorPage(api, std::move(business), timers));
        const std::optional<Json> saved = co_await std::move(editing);
        // Leaving the editor without saving gives nothing, and the list is then left as it is.
        if (saved && options.onChanged) co_await options.onChanged();
        co_return;
    }
    // The owner's own question comes first when there is one; the dialog is the default.
    QCoro::Task<bool> asking =
        options.confirmRemoval ? options.confirmRemoval() : askBusinessRemoval(options.owner, options.navigator);
    // An owner that went away while the question was open stops the removal, even after a yes.
    if (!co_await std::move(asking) || !options.owner) co_return;
    // The notices stand in the window, which outlives the row and its page.
    const QPointer<QWidget> host = options.owner->window();
    try {
        QCoro::Task<Json> archiving = api.post(businessActionPath(business, "archive"), Json::object());
        co_await std::move(archiving);
    } catch (const std::exception& error) {
        // A failed request leaves list and business as they were; the reason is shown only while
        // the owner and its window are both there.
        if (options.owner && host) showFloatingSnack(host, UiStrings::serverError(failureText(error)));
        co_return;
    }
    // The refresh is awaited before the notice, so the offer to undo appears once the reload has
    // ended.
    if (options.onChanged) co_await options.onChanged();
    // Tested again, as the refresh was another wait in which the user may have left.
    if (!options.owner || !host) co_return;
    QWidget* notice = showUndoNotice(api, business, host, options.onChanged);
    // Hands the notice to the owner, which did not create it and could not reach it otherwise.
    if (options.onNotice) options.onNotice(notice);
}

QCoro::Task<> restoreSavedBusiness(KorvelanApi& api, Json business, QPointer<QWidget> host,
                                   std::function<QCoro::Task<>()> onChanged) {
    try {
        QCoro::Task<Json> restoring = api.post(businessActionPath(business, "restore"), Json::object());
        co_await std::move(restoring);
    } catch (const std::exception& error) {
        // After a failure onChanged is not called: nothing was restored, so there is nothing new
        // to read.
        if (host) showFloatingSnack(host, UiStrings::serverError(failureText(error)));
        co_return;
    }
    if (onChanged) co_await onChanged();
}

// --- The editor ------------------------------------------------------------------

BusinessEditorPage::BusinessEditorPage(KorvelanApi& api, std::optional<Json> business, TimerSource& timers,
                                       QWidget* parent)
    : QWidget(parent), _api(api), _business(std::move(business)) {
    theme::setUpPage(this, QStringLiteral("business-editor-page"));
    const Json* record = _business ? &*_business : nullptr;
    _name = lineInput(record, "name", 160, "business-name");
    _legalName = lineInput(record, "legal_name", 160, "business-legal-name");
    _address = new AddressField(
        api, record ? qText(readText(*record, "address")) : QString(),
        [this](const Json& suggestion) {
            // Runs when a suggestion is picked: it stores the coordinates together with the exact
            // text they belong to, which save() later compares with the input.
            _lat = readOptionalDouble(suggestion, "lat");
            _lng = readOptionalDouble(suggestion, "lng");
            _geocoded = _address->text();
        },
        timers);
    _fiscalAddress = new QPlainTextEdit(record ? qText(readText(*record, "fiscal_address")) : QString());
    _fiscalAddress->setObjectName(QStringLiteral("business-fiscal-address"));
    // Without this, Tab would be typed into the text and the keyboard could not leave the box.
    _fiscalAddress->setTabChangesFocus(true);
    _fiscalAddress->setFont(theme::font(14));
    _fiscalAddress->setFixedHeight(QFontMetrics(theme::font(14)).lineSpacing() * 2 + 34);
    connect(_fiscalAddress, &QPlainTextEdit::textChanged, this, [this] {
        // At most 350 characters, whatever is pasted.
        const QString text = _fiscalAddress->toPlainText();
        // setPlainText raises textChanged once more; that second run finds 350 characters and
        // stops there.
        if (text.size() > 350) _fiscalAddress->setPlainText(text.left(350));
    });
    _taxId = lineInput(record, "tax_id", 32, "business-tax-id");
    connect(_taxId, &QLineEdit::textEdited, this, [this](const QString& text) {
        const int cursor = _taxId->cursorPosition();
        // Only the user's typing raises textEdited, so this setText does not call the lambda
        // again. It does move the cursor to the end, which is why the position is saved and put
        // back.
        _taxId->setText(text.toUpper());
        _taxId->setCursorPosition(cursor);
    });
    _telephone = lineInput(record, "telephone", 40, "business-telephone");
    _telephone->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    if (record) {
        _lat = readOptionalDouble(*record, "lat");
        _lng = readOptionalDouble(*record, "lng");
    }
    // The address as loaded counts as matching the record's coordinates, so saving without
    // touching it sends them back unchanged.
    _geocoded = _address->text();

    _title = new QLabel;
    _title->setObjectName(QStringLiteral("business-editor-title"));
    _title->setFont(theme::font(20, QFont::Bold));
    _error = new QLabel;
    _error->setObjectName(QStringLiteral("business-editor-error"));
    _error->setWordWrap(true);
    planner::tint(_error, theme::kError);
    _progress = new QProgressBar;
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(3);
    _save = new GradientButton(QString(), [this] { launch(save()); });
    _save->setObjectName(QStringLiteral("business-save"));

    // Typing updates the marks straight away; before a refused save showChecks() has nothing to
    // show and only clears them.
    connect(_name, &QLineEdit::textEdited, this, [this] { showChecks(); });
    connect(_address, &AddressField::edited, this, [this] { showChecks(); });
    // Building this list also creates the two error marks, which redraw() writes to, so the form
    // must exist before the callback at the end of the constructor is registered.
    auto* form = new FormLayout(
        {businessField("Nombre de la empresa / almacén", _name, &_nameMark),
         businessField("Denominación fiscal (opcional)", _legalName), businessField(nullptr, _address, &_addressMark),
         businessField("Domicilio fiscal (si difiere)", _fiscalAddress),
         businessField("CIF/NIF de la empresa (opcional)", _taxId),
         businessField("Teléfono del almacén (opcional)", _telephone), _error},
        QMargins(16, 8, 16, 16));
    _form = form;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 12);
    layout->setSpacing(0);
    // Going back reports closed with nothing, which whoever waits for the page reads as "not
    // saved".
    layout->addWidget(
        businessTitleBar(QStringLiteral("business-editor-back"), _title, [this] { emit closed(std::nullopt); }));
    layout->addWidget(form, 1);
    auto* bottom = new QWidget;
    auto* bottomLayout = new QVBoxLayout(bottom);
    bottomLayout->setContentsMargins(16, 8, 16, 0);
    bottomLayout->addWidget(_progress);
    bottomLayout->addWidget(_save);
    layout->addWidget(bottom);
    UiStrings::localized(this, [this] { redraw(); });
}

BusinessEditorPage::~BusinessEditorPage() = default;

void BusinessEditorPage::redraw() {
    _title->setText(_business ? korvelan::tr("Editar empresa") : korvelan::tr("Nueva empresa"));
    // Refused checks are shown at their inputs.
    _error->setVisible(_errorText.has_value() && !_checksShown);
    if (_errorText) _error->setText(UiStrings::serverError(*_errorText));
    showChecks();
    _progress->setVisible(_saving);
    _save->setLabel(escapeMnemonics(_saving ? korvelan::tr("Guardando…") : korvelan::tr("Guardar")));
    // Disabled for as long as the request runs; save() guards itself as well.
    _save->setEnabled(!_saving);
}

void BusinessEditorPage::showChecks() {
    // After a refused save the marks follow the edits.
    const QString text = _checksShown ? korvelan::tr("Completa el nombre y la dirección.") : QString();
    // The minimum lengths, 2 for the name and 3 for the address after trimming, are repeated in
    // save() and must change together, or a refused save would mark no input.
    _nameMark->setText(_name->text().trimmed().size() < 2 ? text : QString());
    _addressMark->setText(_address->text().trimmed().size() < 3 ? text : QString());
}

// Checks, sends, then either closes with the stored record or stays open with the error. What the
// user typed is kept whenever the page stays.
QCoro::Task<> BusinessEditorPage::save() {
    // A second call while a request is out would create the same business twice.
    if (_saving) co_return;
    const QString name = _name->text().trimmed();
    const QString address = _address->text().trimmed();
    if (name.size() < 2 || address.size() < 3) {
        _errorText = korvelan::tr("Completa el nombre y la dirección.");
        _checksShown = true;
        redraw();
        // Comes after redraw(), which has set the marks by then; the name is listed first, as it
        // stands first in the form.
        FieldError::revealFirst(_form, {_nameMark, _addressMark});
        co_return;
    }
    // Cleared before sending, so that an error of the service is shown in the form's own line and
    // not held back as a refused check.
    _checksShown = false;
    _saving = true;
    _errorText.reset();
    redraw();
    // Coordinates belong to the address they were picked for.
    const bool located = _address->text() == _geocoded;
    // An empty optional field is sent as null and not left out, so emptying it in the editor is
    // part of the request.
    Json body{{"name", stdText(name)},
              {"legal_name", optionalText(_legalName->text())},
              {"fiscal_address", optionalText(_fiscalAddress->toPlainText())},
              {"address", stdText(address)},
              {"tax_id", optionalText(_taxId->text())},
              {"telephone", optionalText(_telephone->text())}};
    // If the address was typed over after the pick, both coordinates go out as null. Typing the
    // picked text back exactly makes them count again.
    body["lat"] = located && _lat ? Json(*_lat) : Json();
    body["lng"] = located && _lng ? Json(*_lng) : Json();
    try {
        QCoro::Task<Json> sending =
            _business ? _api.patch(QStringLiteral("/businesses/") + pathSegment(qText(readId(*_business, "id"))),
                                   std::move(body))
                      : _api.post(QStringLiteral("/businesses"), std::move(body));
        const Json saved = co_await _scope(std::move(sending));
        _saving = false;
        // Hands on the service's reply, not the typed values, so the receiver gets the record as
        // the service returned it.
        emit closed(saved);
        co_return;
    } catch (const std::exception& error) {
        _errorText = failureText(error);
    }
    // Reached only after a failure: the button works again and the error is shown for another try.
    _saving = false;
    redraw();
}

// --- The list ----------------------------------------------------------------------

SavedBusinessesPage::SavedBusinessesPage(KorvelanApi& api, Navigator* navigator, std::optional<QString> tripId,
                                         QString initialQuery, TimerSource& timers, QWidget* parent)
    : QWidget(parent), _api(api), _navigator(navigator), _tripId(std::move(tripId)), _timers(timers) {
    theme::setUpPage(this, QStringLiteral("saved-businesses-page"));
    // The default question. The rows reach it through confirmOf, which reads the member when it is
    // needed, so replacing it later takes effect on rows already built.
    confirmRemoval = [this] { return askBusinessRemoval(this, _navigator); };
    auto* title = new QLabel;
    title->setFont(theme::font(20, QFont::Bold));
    _query = new QLineEdit(initialQuery);
    _query->setObjectName(QStringLiteral("businesses-search"));
    _query->setMaxLength(180);
    _query->addAction(planner::searchIcon(), QLineEdit::LeadingPosition);
    // textEdited and not textChanged: when the program clears the input, no delayed search starts
    // beside the load that follows.
    connect(_query, &QLineEdit::textEdited, this, [this] { typed(); });
    _progress = new QProgressBar;
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(3);
    _error = new QLabel;
    _error->setObjectName(QStringLiteral("businesses-error"));
    _error->setWordWrap(true);
    planner::tint(_error, theme::kError);
    _empty = new QLabel;
    _empty->setObjectName(QStringLiteral("businesses-empty"));
    _empty->setWordWrap(true);
    _list = new QWidget;
    _listLayout = new QVBoxLayout(_list);
    _listLayout->setContentsMargins(0, 0, 0, 0);
    _listLayout->setSpacing(10);

    QList<QWidget*> children;
    // Opened for a trip, the page only lets the user choose: there is no button for a new
    // business, and the rows have no menu.
    if (!_tripId) {
        _create = new QPushButton(planner::plusIcon(theme::kSurface), QString());
        _create->setObjectName(QStringLiteral("businesses-create"));
        connect(_create, &QPushButton::clicked, this, [this] { launch(create()); });
        children << _create;
    }
    auto* searchCaption = businessCaption(_query, "Empresa, dirección o CIF/NIF");
    children << searchCaption << _query << _progress << _error << _empty << _list;
    auto* form = new FormLayout(children, QMargins(16, 16, 16, 16));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(
        businessTitleBar(QStringLiteral("businesses-back"), title, [this] { emit closed(std::nullopt); }));
    layout->addWidget(form, 1);
    UiStrings::localized(this, [this, title] {
        title->setText(korvelan::tr("Empresas guardadas"));
        if (_create) _create->setText(escapeMnemonics(korvelan::tr("Nueva empresa")));
        _empty->setText(
            korvelan::tr("Todavía no hay empresas para esta búsqueda. Se guardan al crear viajes y documentos."));
        // The rows hold translated text too, so they are rebuilt and not just left standing.
        redraw();
    });
    // The first read starts at once with the initial query, without the delay that typing has.
    launch(load());
}

SavedBusinessesPage::~SavedBusinessesPage() = default;

void SavedBusinessesPage::keyPressEvent(QKeyEvent* event) {
    // Reloads with the present query and keeps the key from going further; other keys are passed
    // on.
    if (event->key() == Qt::Key_F5) {
        launch(load());
        return;
    }
    QWidget::keyPressEvent(event);
}

void SavedBusinessesPage::typed() {
    _debounce.reset();
    // Outdates a read still running for the earlier text, whose rows would otherwise appear under
    // the new one.
    ++_generation;
    // The old rows no longer match the query, so they go now and not when the reply arrives.
    _rows.clear();
    redraw();
    // Replaces the timer dropped above, so a quick series of keys ends in one request.
    _debounce = _timers.singleShot(kDebounce, [this] { launch(load()); });
}

QCoro::Task<> SavedBusinessesPage::load() {
    // Each load takes a number of its own. When F5 or typing starts another, the earlier one sees
    // a different number on resuming and leaves, whichever reply comes first.
    const int generation = ++_generation;
    _busy = true;
    redraw();
    try {
        QCoro::Task<Json> reading = _api.getList(SavedBusinessField::businessPath(_query->text(), _tripId));
        const Json list = co_await _scope(std::move(reading));
        if (generation != _generation) co_return;
        // Collected aside and moved in at the end: if the read or this loop fails, the former rows
        // stay on the page beside the error.
        std::vector<Json> rows;
        for (const Json& element : list) {
            if (element.is_object()) rows.push_back(element);
        }
        _rows = std::move(rows);
        _errorText.reset();
    } catch (const std::exception& error) {
        // An outdated failure is dropped like an outdated reply; the newer load also owns _busy
        // and will reset it.
        if (generation != _generation) co_return;
        _errorText = failureText(error);
    }
    _busy = false;
    redraw();
}

void SavedBusinessesPage::redraw() {
    _progress->setVisible(_busy);
    _error->setVisible(_errorText.has_value());
    if (_errorText) _error->setText(UiStrings::serverError(*_errorText));
    // "Nothing found" is said only after a read that worked: not during one, and not beside an
    // error.
    _empty->setVisible(!_busy && _rows.empty() && !_errorText);
    while (QLayoutItem* item = _listLayout->takeAt(0)) {
        if (QWidget* row = item->widget()) {
            // The rebuild may come from an action of one of these rows, so they are hidden now and
            // deleted from the event loop.
            row->hide();
            row->deleteLater();
        }
        delete item;
    }
    for (const Json& business : _rows) {
        BusinessTileOptions options = tileOptions();
        // Each card keeps its own copy of the business, because _rows may be replaced while the
        // card is still alive.
        options.onTap = [this, business] { choose(business); };
        auto* card = new SoftCard(businessTile(_api, business, std::move(options)));
        card->setObjectName(QStringLiteral("business-card"));
        _listLayout->addWidget(card);
    }
}

BusinessTileOptions SavedBusinessesPage::tileOptions() {
    BusinessTileOptions options;
    options.canManage = !_tripId;
    // The options are copied into running coroutines and into the undo notice, which stands in the
    // window and can outlive this page. Their callbacks therefore test a QPointer and do not
    // capture `this`.
    QPointer<SavedBusinessesPage> self(this);
    options.onChanged = [self] { return refreshList(self); };
    options.owner = this;
    options.navigator = _navigator;
    options.timers = &_timers;
    options.confirmRemoval = [self] { return confirmOf(self); };
    options.onNotice = [self](QWidget* notice) {
        // Remembers the latest notice, which belongs to the window and not to this page's widgets.
        if (self) self->_notice = notice;
    };
    return options;
}

// Does not leave the page by itself: the waiting pushAndWait gets the business and pops the page.
void SavedBusinessesPage::choose(const Json& business) { emit closed(business); }

QCoro::Task<std::optional<Json>> SavedBusinessesPage::openEditor(std::optional<Json> business) {
    // Without a navigator this looks to the caller like an editor closed without saving.
    if (!_navigator) co_return std::nullopt;
    QCoro::Task<std::optional<Json>> editing =
        pushAndWait(*_navigator, new BusinessEditorPage(_api, std::move(business), _timers));
    co_return co_await _scope(std::move(editing));
}

QCoro::Task<> SavedBusinessesPage::create() {
    QCoro::Task<std::optional<Json>> editing = openEditor(std::nullopt);
    const std::optional<Json> saved = co_await std::move(editing);
    if (!saved) co_return;
    // Empties the search so that the list is read without a filter; with the old query the new
    // business might not match and would seem missing.
    _query->clear();
    QCoro::Task<> loading = load();
    co_await std::move(loading);
}

QCoro::Task<> SavedBusinessesPage::edit(Json business) {
    QCoro::Task<std::optional<Json>> editing = openEditor(std::move(business));
    const std::optional<Json> saved = co_await std::move(editing);
    if (!saved) co_return;
    // Unlike create(), keeps the query, so the user returns to the same search after the edit.
    QCoro::Task<> loading = load();
    co_await std::move(loading);
}

QCoro::Task<> SavedBusinessesPage::remove(Json business) {
    // Goes the same way as the menu of a row, with its question, request, refresh and undo notice.
    QCoro::Task<> removing = businessTileAction(_api, QStringLiteral("archive"), std::move(business), tileOptions());
    co_await std::move(removing);
}

QCoro::Task<> SavedBusinessesPage::restore(Json business) {
    QPointer<SavedBusinessesPage> self(this);
    // The notice of a failure goes to the window, and the refresh goes through a QPointer, as both
    // can come after the page has closed.
    QCoro::Task<> restoring =
        restoreSavedBusiness(_api, std::move(business), window(), [self] { return refreshList(self); });
    co_await std::move(restoring);
}

QCoro::Task<std::optional<Json>> openSavedBusinesses(Navigator& navigator, KorvelanApi& api,
                                                     std::optional<QString> tripId, QString query) {
    // Pushes the list and waits for its answer: the chosen business, or nothing when the user goes
    // back.
    QCoro::Task<std::optional<Json>> waiting =
        pushAndWait(navigator, new SavedBusinessesPage(api, &navigator, std::move(tripId), std::move(query)));
    co_return co_await std::move(waiting);
}

void offerSavedBusinesses(SavedBusinessField& field, Navigator* navigator, KorvelanApi& api) {
    // Without a navigator the field gets no opener, so its list button and pick icon stay hidden.
    if (!navigator) return;
    field.setNavigator(navigator);
    // The lambda captures nothing and gets its state as parameters, which a coroutine copies into
    // its own frame; captures would stay in the closure and could be gone after the first wait.
    // The API object is passed by reference and must outlive the field.
    field.setListOpener(bindCoroutine(
        [](QPointer<SavedBusinessField> owner, QPointer<Navigator> on, KorvelanApi& client, QString query,
           std::optional<QString> tripId) -> QCoro::Task<std::optional<Json>> {
            // Tested at each opening, as the navigator may have gone since the field was set up.
            if (!on) co_return std::nullopt;
            // When the field sits in a dialog, that dialog steps back while the list is shown and
            // returns when this coroutine ends, whether something was chosen or not.
            const StandAside aside(owner);
            QCoro::Task<std::optional<Json>> choosing =
                openSavedBusinesses(*on, client, std::move(tripId), std::move(query));
            co_return co_await std::move(choosing);
        },
        QPointer<SavedBusinessField>(&field), QPointer<Navigator>(navigator), std::ref(api)));
}

}  // namespace korvelan
