/*
 * Shows a field for picking a parking or dock location and, when it is tapped, runs a searchable
 * chooser dialog. Choices are plain JSON objects: storageParkingChoices builds them from place
 * records, storageChoices filters and sorts them for a query, and both the matching and the
 * sorting go through storageSearchKey. The chooser refills its list on each change of the search
 * text, and its rows refer by position to the filtered vector of that moment. A pick goes to the
 * caller's callback only, and the field shows it once the caller hands the new id back.
 */
#include "application/app/trailers/storage_location_picker.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "application/app/trailers/guarded_dialog.h"
#include "application/app/trailers/trailer_icon.h"
#include "application/components/line_icons.h"
#include "application/components/progress_ring.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "application/records/record_values.h"
#include "platform/async/launch.h"
#include "platform/ui/dialog_answer.h"
#include "platform/ui/outside_line.h"

namespace korvelan {

namespace {

// The accented letters and what each folds to, place by place.
const QString kFoldFrom = QStringLiteral("áàäâãåéèëêíìïîóòöôõúùüûñçăâîșşțţ");
// Both strings must keep the same length and order, because storageSearchKey takes the index found
// in the first and reads the second at that index. The repeated â and î do no harm: indexOf stops
// at the first one, and both places fold to the same letter.
const QString kFoldTo = QStringLiteral("aaaaaaeeeeiiiiooooouuuuncaaisstt");

// Reads an absent value as empty text, so titles, addresses and ids can be joined and compared
// without a check at each use.
QString choiceText(const StorageChoice& choice, std::string_view key) {
    return QString::fromStdString(records::readOptionalText(choice, key).value_or(std::string()));
}

bool familiar(const StorageChoice& choice) { return records::isTrue(choice, "familiar"); }

// Returns a row without a parent. Ownership passes to the list when fillChooser calls
// setItemWidget.
QWidget* choiceRow(const StorageChoice& choice, bool selected) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("storage-choice-row"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(10);
    if (records::isTrue(choice, "requires_dock")) {
        auto* icon = new QLabel;
        icon->setObjectName(QStringLiteral("storage-choice-dock-icon"));
        icon->setPixmap(businessIcon(theme::kInk).pixmap(22, 22));
        layout->addWidget(icon);
    } else {
        layout->addWidget(new ParkingIcon(22));
    }
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    // Names and addresses come from outside: a line of each.
    auto* title = new QLabel;
    title->setObjectName(QStringLiteral("storage-choice-title"));
    // The font has to be set before the text, since outsideLine is given the label's own font to
    // work with.
    title->setFont(theme::font(15, QFont::DemiBold));
    title->setText(outsideLine(title->font(), storageChoiceTitle(choice)));
    auto* address = new QLabel;
    address->setObjectName(QStringLiteral("storage-choice-address"));
    address->setFont(theme::font(13));
    address->setText(outsideLine(address->font(), choiceText(choice, "address")));
    address->setStyleSheet(theme::withColours(QStringLiteral("color: {inkMuted};")));
    texts->addWidget(title);
    texts->addWidget(address);
    layout->addLayout(texts, 1);
    if (selected) {
        auto* check = new QLabel;
        check->setObjectName(QStringLiteral("storage-choice-check"));
        check->setPixmap(checkCircleIcon().pixmap(22, 22));
        layout->addWidget(check);
    }
    return row;
}

// Fills `list` with the chooser's rows for `query`; each row item carries
// its choice's position in `shown`.
void fillChooser(QListWidget* list, QLabel* empty, const std::vector<StorageChoice>& choices,
                 const std::optional<QString>& selectedId, const QString& query, std::vector<StorageChoice>& shown) {
    // The items and `shown` are replaced together: an item holds only an index, which would point
    // at another choice if one of the two were left from the previous query.
    list->clear();
    shown = storageChoices(choices, query);
    empty->setVisible(shown.empty());
    list->setVisible(!shown.empty());
    // Holds the group of the previous row and is empty before the first, so the first row gets a
    // header too. This relies on storageChoices putting familiar choices first: flags true, true,
    // false give a header before row 0 and another before row 2, never more than two.
    std::optional<bool> group;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const StorageChoice& choice = shown[i];
        if (!group || *group != familiar(choice)) {
            group = familiar(choice);
            auto* header = new QListWidgetItem(*group ? korvelan::tr("Utilizadas por tu empresa")
                                                      : korvelan::tr("Otras ubicaciones"));
            // A header can't be selected or activated, and it carries no Qt::UserRole value, which
            // is how the click handlers tell it from a choice.
            header->setFlags(Qt::NoItemFlags);
            header->setFont(theme::font(14, QFont::Bold));
            header->setForeground(theme::kInk);
            list->addItem(header);
        }
        auto* item = new QListWidgetItem;
        // The list row can't serve as the index because headers take rows as well. With two
        // familiar choices and one other, the third choice sits in list row 4 but is shown[2].
        item->setData(Qt::UserRole, static_cast<int>(i));
        item->setData(Qt::AccessibleTextRole, storageChoiceTitle(choice));
        const bool selected = selectedId && choiceText(choice, "choice_id") == *selectedId;
        QWidget* row = choiceRow(choice, selected);
        // The item has no text of its own, so without this hint the list would not give it the
        // height its row widget needs.
        item->setSizeHint(row->sizeHint());
        list->addItem(item);
        list->setItemWidget(item, row);
    }
}

}  // namespace

// Anything but an array gives no choices, and entries that are not objects or not of kind
// "parking" are skipped. Each choice starts as a copy of the pin, so its other keys survive. A pin
// with id "7" and a true "visited" becomes choice_id "parking:7", familiar, without a dock, while
// pin_id keeps the id's raw JSON value, or null when there is none.
std::vector<StorageChoice> storageParkingChoices(const Json& pins) {
    std::vector<StorageChoice> choices;
    if (!pins.is_array()) return choices;
    for (const Json& pin : pins) {
        if (!pin.is_object() || records::readOptionalText(pin, "kind") != std::optional<std::string>("parking"))
            continue;
        StorageChoice choice = pin;
        const std::string id = records::readOptionalText(pin, "id").value_or(std::string());
        choice["choice_id"] = "parking:" + id;
        choice["pin_id"] = pin.contains("id") ? pin["id"] : Json(nullptr);
        choice["requires_dock"] = false;
        choice["familiar"] = records::isTrue(pin, "visited");
        choices.push_back(std::move(choice));
    }
    return choices;
}

// Lower-casing comes first, so the fold table needs small letters only. "Área-3 (Norte)" becomes
// "area3norte": the accent is folded and the hyphen, blank and brackets are dropped. Characters
// that are neither separators nor in the table stay as they are. The query and the searched text
// must both pass through here, or they would not match.
QString storageSearchKey(const QString& text) {
    const QString lower = text.toLower();
    QString key;
    key.reserve(lower.size());
    for (QChar c : lower) {
        const char16_t u = c.unicode();
        if (u < 0x80) {
            // White space and the separators . , ; : / \ ( ) _ -
            if (u == ' ' || u == '.' || u == ',' || u == ';' || u == ':' || u == '/' || u == '\\' || u == '(' ||
                u == ')' || u == '_' || u == '-' || (u >= 0x09 && u <= 0x0D))
                continue;
        } else if (c.isSpace()) {
            continue;
        } else if (const auto at = kFoldFrom.indexOf(c); at >= 0) {
            c = kFoldTo.at(at);
        }
        key += c;
    }
    return key;
}

QString storageChoiceTitle(const StorageChoice& choice) {
    const QString title = choiceText(choice, "title");
    if (records::isTrue(choice, "requires_dock")) return korvelan::tr("Muelles {0}", {title});
    return title;
}

// Matches the query against the plain title and address, not against the dock wording that
// storageChoiceTitle adds. The blank between the two vanishes in the key, so a query may run
// across them: title "Nave 2" with address "Calle Sur" gives "nave2callesur", which contains the
// key of "2 calle". A query of blanks or punctuation has an empty key and keeps all choices.
std::vector<StorageChoice> storageChoices(const std::vector<StorageChoice>& choices, const QString& query) {
    const QString wanted = storageSearchKey(query);
    struct Kept {
        const StorageChoice* choice;
        bool familiar;
        QString key;
    };
    std::vector<Kept> kept;
    for (const StorageChoice& choice : choices) {
        if (!wanted.isEmpty() &&
            !storageSearchKey(choiceText(choice, "title") + QLatin1Char(' ') + choiceText(choice, "address"))
                 .contains(wanted))
            continue;
        // Holds a pointer into `choices`, which stays unchanged during the call, so JSON is copied
        // only for the final result. The sort key is worked out once here instead of at each
        // comparison.
        kept.push_back({&choice, familiar(choice), storageSearchKey(storageChoiceTitle(choice))});
    }
    // Being stable, the sort leaves choices of the same group with equal keys in the order they
    // came in.
    std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
        if (a.familiar != b.familiar) return a.familiar;
        return a.key < b.key;  // QString compares by character code
    });
    std::vector<StorageChoice> sorted;
    sorted.reserve(kept.size());
    for (const Kept& k : kept) sorted.push_back(*k.choice);
    return sorted;
}

StorageLocationPicker::StorageLocationPicker(std::vector<StorageChoice> choices, std::optional<QString> selectedId,
                                             bool enabled, bool loading,
                                             std::function<void(const StorageChoice&)> onSelected, QWidget* parent)
    : QFrame(parent),
      _choices(std::move(choices)),
      _selectedId(std::move(selectedId)),
      _enabled(enabled),
      _loading(loading),
      _onSelected(std::move(onSelected)) {
    setObjectName(QStringLiteral("storage-location-picker"));
    // Focus by Tab or click is what lets keyPressEvent open the chooser, and it also turns on the
    // :focus border in the style below.
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // The rules select by object name, so the border stays off the child labels, which are QFrames
    // as well. The name set above and the one in these rules must change together.
    setStyleSheet(theme::withColours(
        QStringLiteral("#storage-location-picker { background: {fieldFill}; border: 1px solid {inputBorder};"
                       " border-radius: 12px; }"
                       "#storage-location-picker:focus { border: 2px solid {primary}; }")));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 8, 12, 8);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    _caption = new QLabel;
    _caption->setObjectName(QStringLiteral("storage-picker-caption"));
    _caption->setFont(theme::font(12, QFont::DemiBold));
    _caption->setStyleSheet(theme::withColours(QStringLiteral("color: {fieldLabel}; border: none;")));
    _value = new QLabel;
    _value->setObjectName(QStringLiteral("storage-picker-value"));
    _value->setFont(theme::font(15));
    _value->setStyleSheet(QStringLiteral("border: none;"));
    texts->addWidget(_caption);
    texts->addWidget(_value);
    layout->addLayout(texts, 1);
    _searchIcon = new QLabel;
    _searchIcon->setObjectName(QStringLiteral("storage-picker-search-icon"));
    _searchIcon->setPixmap(magnifierIcon().pixmap(22, 22));
    _searchIcon->setStyleSheet(QStringLiteral("border: none;"));
    _ring = new ProgressRing;
    _ring->setObjectName(QStringLiteral("storage-picker-progress"));
    _ring->setFixedSize(20, 20);
    layout->addWidget(_searchIcon);
    layout->addWidget(_ring);
    // The constructor sets no texts itself. They all come from refresh, which reads the current
    // members, so it can run again at any time.
    UiStrings::localized(this, [this] { refresh(); });
}

void StorageLocationPicker::setChoices(std::vector<StorageChoice> choices) {
    _choices = std::move(choices);
    refresh();
}

void StorageLocationPicker::setSelectedId(std::optional<QString> selectedId) {
    _selectedId = std::move(selectedId);
    refresh();
}

void StorageLocationPicker::setState(bool enabled, bool loading) {
    _enabled = enabled;
    _loading = loading;
    refresh();
}

// An id that matches no choice gives the same prompt as no id at all. A selection whose choice
// arrives later therefore shows up only after setChoices.
QString StorageLocationPicker::shownText() const {
    if (_selectedId) {
        for (const StorageChoice& choice : _choices) {
            if (choiceText(choice, "choice_id") == *_selectedId) return storageChoiceTitle(choice);
        }
    }
    return korvelan::tr("Buscar empresa o parking");
}

void StorageLocationPicker::refresh() {
    _caption->setText(korvelan::tr("Elegir parking guardado"));
    _value->setText(shownText());
    // Judged by the shown text and not by _selectedId, so an id without a matching choice also
    // gets the faint prompt colour.
    const bool chosen = _value->text() != korvelan::tr("Buscar empresa o parking");
    _value->setStyleSheet(theme::withColours(chosen ? QStringLiteral("color: {ink}; border: none;")
                                                    : QStringLiteral("color: {inkFaint}; border: none;")));
    _searchIcon->setVisible(!_loading);
    _ring->setVisible(_loading);
    setAccessibleName(labelledText(_caption->text(), _value->text()));
    // Disabling the widget stops its mouse and key events. Loading does not disable it, which is
    // why choose() checks _loading itself.
    setEnabled(_enabled);
}

void StorageLocationPicker::mouseReleaseEvent(QMouseEvent* event) {
    // The release must fall inside the field, so pressing and then dragging off it opens nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        launch(choose());
        return;
    }
    QFrame::mouseReleaseEvent(event);
}

void StorageLocationPicker::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        launch(choose());
        return;
    }
    QFrame::keyPressEvent(event);
}

QCoro::Task<> StorageLocationPicker::choose() {
    // _chooser is a QPointer that stays set while the dialog exists, so a second tap or key press
    // can't open another one.
    if (!_enabled || _loading || _chooser) co_return;
    // The field may be destroyed while the dialog is open, so after the await its members are
    // reached only through this pointer.
    QPointer<StorageLocationPicker> self(this);
    auto* dialog = new GuardedDialog(window());
    dialog->setObjectName(QStringLiteral("storage-chooser"));
    dialog->setWindowTitle(korvelan::tr("Elegir parking guardado"));
    auto* layout = new QVBoxLayout(dialog);
    auto* title = new QLabel(korvelan::tr("Elegir parking guardado"));
    title->setFont(theme::font(18, QFont::Bold));
    layout->addWidget(title);
    auto* content = new QWidget;
    // The fixed size keeps the dialog from changing its size when a search swaps the list for the
    // empty message.
    content->setFixedSize(560, 420);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* search = new QLineEdit;
    search->setObjectName(QStringLiteral("storage-chooser-search"));
    search->setPlaceholderText(korvelan::tr("Buscar empresa o parking"));
    search->addAction(magnifierIcon(), QLineEdit::LeadingPosition);
    search->setFont(theme::font(15));
    search->setMinimumHeight(40);
    column->addWidget(search);
    auto* list = new QListWidget;
    list->setObjectName(QStringLiteral("storage-chooser-list"));
    list->setFrameShape(QFrame::NoFrame);
    list->setStyleSheet(theme::scrollBarStyleSheet());
    column->addWidget(list, 1);
    auto* empty = new QLabel(korvelan::tr("No hay ubicaciones para esta búsqueda."));
    empty->setObjectName(QStringLiteral("storage-chooser-empty"));
    empty->setAlignment(Qt::AlignCenter);
    empty->setFont(theme::font(14));
    empty->setStyleSheet(theme::withColours(QStringLiteral("color: {inkMuted};")));
    column->addWidget(empty, 1);
    layout->addWidget(content);
    auto* buttons = new QDialogButtonBox;
    QPushButton* cancel = buttons->addButton(korvelan::tr("Cancelar"), QDialogButtonBox::RejectRole);
    cancel->setFont(theme::font(14));
    // Enter chooses the current row and does nothing in the search: the
    // dialog's only push button must not become its default and cancel.
    cancel->setAutoDefault(false);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);

    // The handlers capture by value and share these two through the pointers, so a refill of
    // `shown` is seen by the pick handlers and the pick by the coroutine. The choices and the id
    // are copies: setChoices or setSelectedId during the dialog does not alter the open list.
    auto shown = std::make_shared<std::vector<StorageChoice>>();
    auto picked = std::make_shared<std::optional<StorageChoice>>();
    const std::vector<StorageChoice> choices = _choices;
    const std::optional<QString> selectedId = _selectedId;
    fillChooser(list, empty, choices, selectedId, QString(), *shown);
    QObject::connect(search, &QLineEdit::textChanged, list,
                     [=](const QString& text) { fillChooser(list, empty, choices, selectedId, text, *shown); });
    // A single click does not activate an item in every Qt style, so clicks are handled here and
    // Enter through itemActivated below. `picked` receives a copy of the choice, which a later
    // refill of `shown` can't change.
    QObject::connect(list, &QListWidget::itemClicked, dialog, [=](QListWidgetItem* item) {
        const QVariant at = item->data(Qt::UserRole);
        if (!at.isValid()) return;
        *picked = (*shown)[static_cast<std::size_t>(at.toInt())];
        dialog->accept();
    });
    QObject::connect(list, &QListWidget::itemActivated, dialog, [=](QListWidgetItem* item) {
        const QVariant at = item->data(Qt::UserRole);
        if (!at.isValid()) return;
        *picked = (*shown)[static_cast<std::size_t>(at.toInt())];
        dialog->accept();
    });
    _chooser = dialog;
    // open() returns at once, unlike exec(), so the result has to be awaited below.
    dialog->open();
    search->setFocus();
    QCoro::Task<int> answer = dialogFinished(QPointer<QDialog>(dialog));
    const int result = co_await std::move(answer);
    if (!self) co_return;
    // Passes on the whole choice with all its keys. _selectedId is left alone here, as the
    // selection belongs to the caller.
    if (result == QDialog::Accepted && *picked && self->_onSelected) self->_onSelected(**picked);
}

}  // namespace korvelan
