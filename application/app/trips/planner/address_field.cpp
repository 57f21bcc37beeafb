/*
 * Looks up addresses while the user types and lists them as clickable rows. An edit goes through
 * changed, which clears the old results and starts the debounce timer; the timer launches search,
 * which fills the suggestions or a message. _generation ties these steps together: an edit or a
 * pick raises it, and a search holding an older number stops without touching the state. The
 * methods change the state first and then call redraw, which brings the widgets in line with it.
 */
#include "application/app/trips/planner/address_field.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "application/api/korvelan_api.h"
#include "application/app/trips/planner/address_input.h"
#include "application/app/trips/planner/planner_icons.h"
#include "application/app/trips/trip_icons.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/async/launch.h"

namespace korvelan {

namespace {

// A query component as forms write it: UTF-8, spaces as "+", everything
// reserved percent-encoded.
QString formEncoded(const QString& text) {
    // The encoding comes first, so a "+" typed by the user is already "%2B" when the spaces become
    // "+": "A+B 3" gives "A%2BB+3".
    return QString::fromLatin1(QUrl::toPercentEncoding(text).replace("%20", "+"));
}

// The parameter is a copy, so the caller's text keeps its single "&"; the doubling only serves the
// button, where a lone "&" marks a shortcut.
QString shown(QString text) { return text.replace(u'&', QStringLiteral("&&")); }

}  // namespace

AddressField::AddressField(KorvelanApi& api, const QString& text, OnSelected onSelected, TimerSource& timers,
                           QWidget* parent)
    : QWidget(parent), _api(api), _onSelected(std::move(onSelected)), _timers(timers) {
    setObjectName(QStringLiteral("address-field"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* label = new QLabel;
    label->setFont(theme::font(13));
    _input = new AddressInput(text, kMaxLength);
    _input->setObjectName(QStringLiteral("address-input"));
    UiStrings::localized(label, [label, input = _input] {
        label->setText(korvelan::tr("Calle, número y localidad"));
        input->setPlaceholderText(korvelan::tr("Escribe y elige una dirección"));
    });
    label->setBuddy(_input);
    _progress = new QProgressBar;
    // An equal minimum and maximum of 0 makes the bar a busy indicator, as the length of a search
    // is not known.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(3);
    _messageLabel = new QLabel;
    _messageLabel->setObjectName(QStringLiteral("address-message"));
    _messageLabel->setWordWrap(true);
    _messageLabel->setFont(theme::font(12));
    _list = new QWidget;
    _listLayout = new QVBoxLayout(_list);
    _listLayout->setContentsMargins(0, 0, 0, 0);
    _listLayout->setSpacing(0);
    _attribution = new QLabel;
    _attribution->setObjectName(QStringLiteral("address-attribution"));
    _attribution->setFont(theme::font(11));
    planner::tint(_attribution, theme::kBlueGrey);
    layout->addWidget(label);
    layout->addWidget(_input);
    layout->addWidget(_progress);
    layout->addWidget(_messageLabel);
    layout->addWidget(_list);
    layout->addWidget(_attribution);
    // The state is cleared before the signal goes out, so a listener that reads suggestions() or
    // message() doesn't get those of the previous text.
    connect(_input, &AddressInput::textEdited, this, [this](const QString& edited) {
        changed(edited);
        emit this->edited(edited);
    });
    redraw();
}

AddressField::~AddressField() = default;

QString AddressField::text() const { return _input->text(); }

void AddressField::setText(const QString& text) {
    // Setting the text moves the cursor to the end, so an equal text is skipped and the cursor
    // stays where the user left it.
    if (_input->text() != text) _input->setText(text);
}

QString AddressField::attribution() const {
    if (_suggestions.empty()) return {};
    // One suggestion from this source is enough to change the credit for the whole list.
    for (const Json& suggestion : _suggestions) {
        if (qText(readText(suggestion, "source")) == kCartoCiudad) {
            return QStringLiteral("© OpenStreetMap · Photon · CartoCiudad / IGN");
        }
    }
    return QStringLiteral("© OpenStreetMap contributors · Photon");
}

void AddressField::changed(const QString& text) {
    _debounce.reset();
    // Dropping the timer stops a search that has not begun; the new number covers one already
    // waiting for its reply, which will find itself outdated.
    const int generation = ++_generation;
    _suggestions.clear();
    _message.reset();
    // An outdated search returns without resetting this flag, so it has to be cleared here or the
    // bar would keep running.
    _searching = false;
    const QString trimmed = text.trimmed();
    // The trimmed length counts and the trimmed text is sent: " ab " has 2 characters and starts
    // no search.
    if (trimmed.size() >= kMinimumLength) {
        _debounce = _timers.singleShot(kDebounce, [this, trimmed, generation] { launch(search(trimmed, generation)); });
    }
    redraw();
}

QCoro::Task<> AddressField::search(QString text, int generation) {
    if (generation != _generation) co_return;
    _searching = true;
    redraw();
    try {
        QCoro::Task<Json> read = _api.getList(QStringLiteral("/addresses/search?q=") + formEncoded(text));
        const Json list = co_await _scope(std::move(read));
        // The text may have changed during the wait, so this test must come before any member is
        // written. The error path repeats it, or a late failure would put its message over a newer
        // search.
        if (generation != _generation) co_return;
        _suggestions.clear();
        for (const Json& element : list) {
            // An entry without an address would make a blank row and a pick that empties the
            // input.
            if (element.is_object() && !readText(element, "address").empty()) _suggestions.push_back(element);
        }
        if (_suggestions.empty()) _message = korvelan::tr("Sin resultados. Puedes escribir calle y número.");
    } catch (const std::exception&) {
        if (generation != _generation) co_return;
        _message = korvelan::tr("Búsqueda no disponible. Puedes escribir calle y número.");
    }
    _searching = false;
    redraw();
}

void AddressField::pick(std::size_t index) {
    if (index >= _suggestions.size()) return;
    // This is a copy because the callback receives it and may itself change the list, and the list
    // is cleared below.
    const Json suggestion = _suggestions[index];
    _debounce.reset();
    // A reply still on its way would otherwise reopen the list after the pick. The setText that
    // follows counts as a change by the program, so it starts no new search.
    ++_generation;
    _input->setText(qText(readText(suggestion, "address")));
    if (_onSelected) _onSelected(suggestion);
    _input->setCursorPosition(static_cast<int>(_input->text().size()));
    _suggestions.clear();
    _searching = false;
    _message.reset();
    _input->clearFocus();
    redraw();
}

void AddressField::redraw() {
    _progress->setVisible(_searching);
    _messageLabel->setVisible(_message.has_value());
    if (_message) _messageLabel->setText(UiStrings::serverError(*_message));
    // A row may be the sender of the pick that redraws: it goes later.
    while (QLayoutItem* item = _listLayout->takeAt(0)) {
        if (QWidget* row = item->widget()) {
            // The deletion waits for the event loop, so the row is hidden at once to keep it from
            // showing beside the new ones.
            row->hide();
            row->deleteLater();
        }
        // takeAt hands over the layout item, which does not own its widget, so the two are freed
        // separately.
        delete item;
    }
    for (std::size_t i = 0; i < _suggestions.size(); ++i) {
        auto* row = new QPushButton(locationPinIcon(), shown(qText(readText(_suggestions[i], "address"))));
        row->setObjectName(QStringLiteral("address-suggestion"));
        row->setFlat(true);
        row->setStyleSheet(QStringLiteral("text-align: left; padding: 8px 6px;"));
        // The index fits the list this row was built from; redraw replaces the rows after a
        // change, and pick ignores an index out of range.
        connect(row, &QPushButton::clicked, this, [this, i] { pick(i); });
        _listLayout->addWidget(row);
    }
    _list->setVisible(!_suggestions.empty());
    _attribution->setText(attribution());
    _attribution->setVisible(!_suggestions.empty());
}

}  // namespace korvelan
