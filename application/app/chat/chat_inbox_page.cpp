/*
 * Shows the conversations as a list of cards and offers a sheet of contacts for starting a private
 * one. The poller, the refresh button, F5 and the return from a conversation lead to load(), which
 * fetches the whole list; applyReply() filters it into _rows. build() derives what is visible from
 * _rows, _error and _loaded, and gives the list new content when the listed rows changed or when
 * forced. A tap on a card or on a contact ends in open(), which waits for the conversation and
 * then loads again.
 */
#include "application/app/chat/chat_inbox_page.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include "application/api/korvelan_api.h"
#include "application/app/chat/chat_composer_rules.h"
#include "application/app/chat/chat_icons.h"
#include "application/components/api_error_text.h"
#include "application/components/foreground_poller.h"
#include "application/components/lazy_section_list.h"
#include "application/components/line_icons.h"
#include "application/components/member_avatar.h"
#include "application/components/page_controls.h"
#include "application/components/page_waits.h"
#include "application/components/same_ui_data.h"
#include "application/components/soft_card.h"
#include "application/components/tap_card.h"
#include "application/components/ui_theme.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "platform/async/launch.h"
#include "platform/ui/dialog_answer.h"
#include "platform/ui/navigator.h"
#include "platform/ui/row_identity.h"
#include "platform/ui/scroll_anchor.h"
#include "platform/ui/wrap_anywhere_label.h"

namespace korvelan {

namespace {

QString rowText(const Json& row, std::string_view key) { return qText(readText(row, key)); }

// The id's prefix alone marks a private conversation. Both the inbox filter and the contact sheet
// depend on it, so a change here moves rows in both places.
bool isPrivate(const Json& row) { return rowText(row, "id").startsWith(QLatin1String("private-")); }

MemberAvatar* avatarOf(const Json& row, MemberPhotoSource* photos, QWidget* parent) {
    MemberAvatar::Fields fields;
    fields.api = photos;
    const QString member = rowText(row, "member_id");
    // Rows without a member_id use their own id as the avatar's member.
    fields.memberId = member.isEmpty() ? rowText(row, "id") : member;
    fields.fullName = rowText(row, "full_name");
    fields.radius = 20;
    const Json* version = jsonMember(row, "photo_version");
    // The version and the photo flag are set only when the row carries them; otherwise the
    // defaults of MemberAvatar::Fields stay in force, so a missing flag is not turned into a "no
    // photo".
    if (version && !version->is_null()) fields.photoVersion = qText(jsonText(*version));
    if (jsonMember(row, "has_profile_photo")) fields.hasProfilePhoto = readBool(row, "has_profile_photo");
    return new MemberAvatar(std::move(fields), parent);
}

// A text of at most two lines, the second cut with an ellipsis when the
// text runs on.
class TwoLineLabel : public QWidget {
public:
    TwoLineLabel(QString text, QWidget* parent) : QWidget(parent), _text(std::move(text)) {
        setFont(theme::font(13));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }
    const QString& text() const { return _text; }
    bool hasHeightForWidth() const override { return true; }
    // Measures by running the same layout as the painting, without a painter. The minimum of one
    // line keeps a row's height even if the layout yields no line.
    int heightForWidth(int width) const override { return std::max(1, laidOut(width, nullptr)) * lineHeight(); }
    QSize sizeHint() const override { return {200, heightForWidth(200)}; }
    QSize minimumSizeHint() const override { return {40, lineHeight()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(theme::kInk);
        laidOut(width(), &painter);
    }

private:
    int lineHeight() const { return QFontMetrics(font()).lineSpacing(); }
    // A message may be one word of any length: only what fits two lines is
    // laid out, broken as an outside-text label breaks it, not the whole text
    // on every measure. Draws the lines when given a painter; returns how many.
    int laidOut(int width, QPainter* painter) const {
        // Cut once for each width and font: the row is measured and painted
        // again and again at the same width.
        if (width != _shownWidth || font() != _shownFont) {
            // Line breaks become spaces, so that a message written in short lines fills the two
            // lines with text instead of spending them on its own breaks.
            QString flat = _text;
            flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
            _shown = elidedToLines(font(), flat.trimmed(), std::max(1, width), 2);
            // The width is remembered as it was asked for, not as clamped to 1; the comparison
            // above would otherwise miss on each call with a width of 0.
            _shownWidth = width;
            _shownFont = font();
        }
        const QString& shown = _shown;
        QTextLayout layout(shown, font());
        QTextOption option;
        option.setWrapMode(outsideTextWrap(shown));
        layout.setTextOption(option);
        int count = 0;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width has to be set before the next createLine(), because it decides where this
            // line ends and the next one starts.
            line.setLineWidth(std::max(1, width));
            // Lines sit at multiples of lineHeight(), the same unit heightForWidth() multiplies
            // by, so the painted text fills exactly the measured height. With a line height of 16,
            // the second line starts at 16 and the label is 32 high.
            line.setPosition(QPointF(0, count * lineHeight()));
            ++count;
        }
        layout.endLayout();
        if (painter) layout.draw(painter, QPointF(0, 0));
        return count;
    }

    QString _text;
    mutable QString _shown;
    mutable int _shownWidth = -1;
    mutable QFont _shownFont;
};

// `colour` is the name of a theme colour, not a CSS value: "primary" becomes "color: {primary};",
// whose placeholder theme::withColours then fills in.
QLabel* line(const QString& text, QWidget* parent, const char* colour, qreal size = 13) {
    auto* label = new WrapAnywhereLabel(text, parent);
    label->passPresses();
    label->setFont(theme::font(size));
    label->setStyleSheet(theme::withColours(QStringLiteral("color: {%1};").arg(QLatin1String(colour))));
    return label;
}

}  // namespace

// Builds the fixed parts from top to bottom, then registers the texts, and starts the polling and
// the first load last, when the widgets that build() touches exist.
ChatInboxPage::ChatInboxPage(KorvelanApi& api, OpenConversation open, std::function<void()> receivedPlaces,
                             bool driversOnly, ChatEnvironment environment, QWidget* parent)
    : QWidget(parent),
      _api(api),
      _open(std::move(open)),
      _receivedPlaces(std::move(receivedPlaces)),
      _driversOnly(driversOnly),
      _environment(environment) {
    theme::setUpPage(this, QStringLiteral("chat-inbox"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(16, 12, 12, 4);
    _title = new QLabel(header);
    _title->setObjectName(QStringLiteral("chat-inbox-title"));
    _title->setFont(theme::font(20, QFont::Bold));
    headerRow->addWidget(_title, 1);
    auto* reload = new QToolButton(header);
    reload->setObjectName(QStringLiteral("chat-inbox-reload"));
    reload->setIcon(refreshIcon(theme::kInk));
    reload->setIconSize(QSize(22, 22));
    reload->setAutoRaise(true);
    connect(reload, &QToolButton::clicked, this, [this] { launch(load()); });
    headerRow->addWidget(reload);
    _contactButton = new QToolButton(header);
    _contactButton->setObjectName(QStringLiteral("chat-new-contact"));
    _contactButton->setIcon(chat_icons::personAdd(theme::kPrimary));
    _contactButton->setIconSize(QSize(24, 24));
    _contactButton->setAutoRaise(true);
    connect(_contactButton, &QToolButton::clicked, this, [this] { launch(chooseContact()); });
    headerRow->addWidget(_contactButton);
    column->addWidget(header);

    // The button for received places exists only when the caller passed a function for it.
    if (_receivedPlaces) {
        auto* places = new QPushButton(this);
        places->setObjectName(QStringLiteral("chat-received-pins"));
        places->setIcon(locationPinIcon(theme::kPrimary));
        places->setStyleSheet(theme::withColours(
            QStringLiteral("QPushButton { border: 1px solid {primary}; border-radius: 8px; color: {primary}; "
                           "padding: 6px 12px; background: transparent; }"
                           "QPushButton:focus { border-width: 2px; }")));
        connect(places, &QPushButton::clicked, this, [this] {
            if (_receivedPlaces) _receivedPlaces();
        });
        auto* holder = new QHBoxLayout;
        holder->setContentsMargins(16, 4, 16, 4);
        holder->addWidget(places, 0, Qt::AlignLeft);
        column->addLayout(holder);
        UiStrings::localized(places, [places] {
            // A single "&" in a button's text would be taken as the mark of a shortcut key and
            // vanish; doubled, it is shown as a character.
            places->setText(korvelan::tr("Direcciones recibidas").replace(QLatin1Char('&'), QStringLiteral("&&")));
        });
    }

    _progress = pageBusyLine(QStringLiteral("chat-inbox-progress"), this);
    column->addWidget(_progress);
    _errorLabel = pageErrorLine(QStringLiteral("chat-inbox-error"), this);
    column->addWidget(_errorLabel);

    auto* emptyText = new QLabel(this);
    emptyText->setObjectName(QStringLiteral("chat-inbox-empty"));
    emptyText->setWordWrap(true);
    emptyText->setFont(theme::font(14));
    _empty = new SoftCard(emptyText, this);
    auto* emptyHolder = new QWidget(this);
    auto* emptyRow = new QVBoxLayout(emptyHolder);
    emptyRow->setContentsMargins(16, 8, 16, 0);
    emptyRow->addWidget(_empty);
    // From here on _empty means the holder around the card, so that hiding it removes the margins
    // along with the card.
    _empty = emptyHolder;
    _empty->hide();
    column->addWidget(_empty);

    // The list starts without rows; build() supplies their number and the function that makes
    // them.
    _list = new LazySectionList({}, 0, {}, {}, this);
    _list->setObjectName(QStringLiteral("chat-inbox-list"));
    column->addWidget(_list, 1);

    UiStrings::localized(this, [this, reload, emptyText] {
        _title->setText(korvelan::tr("Chats"));
        reload->setToolTip(korvelan::tr("Actualizar"));
        _contactButton->setToolTip(korvelan::tr("Nueva conversación privada"));
        _contactButton->setAccessibleName(_contactButton->toolTip());
        emptyText->setText(korvelan::tr("No hay contactos disponibles."));
        // Forced, because the row titles and labels come from tr(): in another language the row
        // data is unchanged, and the comparison in build() would keep the old texts.
        build(true);
    });

    // The first function is the condition for polling: the page is shown and no other page covers
    // it. The second one is the work of a tick. A tick during a running load does nothing, since
    // load() refuses to overlap.
    _poller = ForegroundPoller::started(
        kPollPeriod, [this] { return shown() && onTop(); }, [this] { launch(load()); }, _environment.lifecycle,
        _environment.timers);
    launch(load());
}

// The contact sheet is a child of the window, not of this page, so it would outlive the page if it
// were not deleted here.
ChatInboxPage::~ChatInboxPage() {
    _disposed = true;
    if (_poller) _poller->dispose();
    if (_sheet) _sheet->deleteLater();
}

// Without a navigator there is nothing that could cover the page, so it counts as being on top.
bool ChatInboxPage::onTop() const { return !_environment.navigator || _environment.navigator->isOnTop(this); }

// Takes the usable rows out of a reply in the service's order. A reply that is no array gives no
// rows, and elements that are no objects are skipped. With `driversOnly`, the row "traffic-staff"
// and rows with one of the listed roles are dropped too: a "dispatcher" goes, while a role outside
// the list stays.
std::vector<Json> ChatInboxPage::keptRows(const Json& reply, bool driversOnly) {
    static const QStringList kTrafficRoles{QStringLiteral("owner"), QStringLiteral("dispatcher"),
                                           QStringLiteral("traffic_team"), QStringLiteral("company_group")};
    std::vector<Json> rows;
    if (!reply.is_array()) return rows;
    for (const Json& element : reply) {
        if (!element.is_object()) continue;
        if (driversOnly && (rowText(element, "id") == QLatin1String("traffic-staff") ||
                            kTrafficRoles.contains(rowText(element, "role"))))
            continue;
        rows.push_back(element);
    }
    return rows;
}

int ChatInboxPage::unreadOf(const Json& row) { return static_cast<int>(readInt(row, "unread_count", 0)); }

// Tells whether a row belongs in the inbox. Conversations that are not private always do. A
// private one needs a last_at or an unread message: with last_at null and unread_count 0 it stays
// out, with unread_count 1 it is in. Those left out can still be reached through the contact
// sheet.
bool ChatInboxPage::listed(const Json& row) {
    if (!isPrivate(row)) return true;
    const Json* lastAt = jsonMember(row, "last_at");
    return (lastAt && !lastAt->is_null()) || unreadOf(row) > 0;
}

// The fixed conversations are named by their id in the reader's language, whatever full_name says.
// The others show full_name as sent, or "Contacto" when it is missing or null.
QString ChatInboxPage::titleOf(const Json& row) {
    const QString id = rowText(row, "id");
    if (id == QLatin1String("traffic") || id == QLatin1String("company-traffic")) return korvelan::tr("Tráfico");
    if (id == QLatin1String("traffic-staff")) return korvelan::tr("Equipo de tráfico");
    const Json* name = jsonMember(row, "full_name");
    if (!name || name->is_null()) return korvelan::tr("Contacto");
    return qText(jsonText(*name));
}

QString ChatInboxPage::lastMessageOf(const Json& row) {
    // Checked before the text, so that a body still present in the row is not shown once the
    // message is marked as deleted.
    if (readBool(row, "last_message_deleted")) return korvelan::tr("Mensaje eliminado");
    const Json* last = jsonMember(row, "last_message");
    if (!last || last->is_null()) return korvelan::tr("Iniciar conversación");
    const QString body = qText(jsonText(*last));
    // A shared address travels with the sender's Spanish prefix; the list
    // names it in the reader's language. A message that only begins like one
    // is shown as sent.
    if (const std::optional<chat_composer::SharedAddress> shared = chat_composer::sharedAddress(body, false))
        return QStringLiteral("📍 ") + korvelan::tr("Dirección compartida · {0}", {shared->name});
    return body;
}

// Returns the Spanish source text, which the caller passes through tr(). A role that is neither
// owner nor dispatcher, a missing one included, reads as "Conductor".
QString ChatInboxPage::roleLabelOf(const Json& row) {
    const QString role = rowText(row, "role");
    if (role == QLatin1String("owner")) return QStringLiteral("Jefe");
    if (role == QLatin1String("dispatcher")) return QStringLiteral("Coordinador");
    return QStringLiteral("Conductor");
}

// Uses the same test as the comparison state in build(). The two must agree, or a change in the
// rows shown could go unnoticed there.
std::vector<Json> ChatInboxPage::shownRows() const {
    std::vector<Json> shown;
    for (const Json& row : _rows) {
        if (listed(row)) shown.push_back(row);
    }
    return shown;
}

// Takes the private rows without the listed() test, so that people with no messages yet can be
// chosen as well.
std::vector<Json> ChatInboxPage::contactCandidates() const {
    std::vector<Json> candidates;
    for (const Json& row : _rows) {
        if (isPrivate(row)) candidates.push_back(row);
    }
    return candidates;
}

// Fetches the list and shows the outcome. On failure _rows is left alone, so the conversations
// read earlier stay visible under the error text.
QCoro::Task<> ChatInboxPage::load() {
    // One request at a time: _loading is set before the first wait, so a tick, a click or F5
    // arriving meanwhile returns at once.
    if (_loading || !shown()) co_return;
    _loading = true;
    // An error from an earlier attempt is not cleared here; it stays visible until a reply has
    // been applied.
    build();
    try {
        QCoro::Task<Json> reading = _scope(_api.getList(QStringLiteral("/chat/conversations")));
        const Json reply = co_await std::move(reading);
        // Cleared on this path and again after the catch, so that neither a reply nor a failure
        // blocks the next load.
        _loading = false;
        applyReply(reply);
        co_return;
    } catch (const std::exception& failure) {
        // The try block covers applyReply() as well, so an exception thrown while showing the
        // reply also ends up as the error text. The rebuild comes after the block, because
        // co_await is not the only step that may throw.
        _error = apiErrorText(failure);
    }
    _loading = false;
    build();
}

void ChatInboxPage::applyReply(const Json& reply) {
    // What the data above it changes moves nothing under the pointer.
    ScrollAnchor::Keep keep(this);
    _rows = keptRows(reply, _driversOnly);
    // A reply that arrived ends the earlier error, even when it holds no rows. From then on
    // _loaded enables the contact button and allows the empty text.
    _error.reset();
    _loaded = true;
    build();
}

// The row is taken by value: the coroutine keeps its own copy across the waits, during which _rows
// may be replaced by a load.
QCoro::Task<> ChatInboxPage::open(Json row) {
    if (!_open || !shown()) co_return;
    QCoro::Task<> opening = _scope(_open(std::move(row)));
    co_await std::move(opening);
    // The unread counts drop now, not at the next tick.
    QCoro::Task<> reload = load();
    co_await std::move(reload);
}

// Opens the contact sheet, waits until it is closed and opens the conversation chosen in it. It
// does nothing before the first reply, when there are no contacts to offer, or while a sheet is
// already open.
QCoro::Task<> ChatInboxPage::chooseContact() {
    if (!_loaded || _sheet || !shown()) co_return;
    auto* sheet = new QDialog(window());
    sheet->setObjectName(QStringLiteral("chat-contact-sheet"));
    // The dialog deletes itself on closing, which is why the wait below is given a QPointer and
    // why the sheet is not touched after it.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setWindowTitle(korvelan::tr("Nueva conversación privada"));
    sheet->setStyleSheet(theme::withColours(QStringLiteral("#chat-contact-sheet { background: {surface}; }")));
    const int height = static_cast<int>(window()->height() * 0.72);
    // The width follows the window between 320 and 560, the height is 72 % of the window's but at
    // least 240. A window of 1000 by 800 gives 560 by 576; one of 500 by 300 gives 500 by 240.
    sheet->resize(std::min(560, std::max(320, window()->width())), std::max(240, height));
    auto* column = new QVBoxLayout(sheet);
    auto* heading = new QLabel(korvelan::tr("Nueva conversación privada"), sheet);
    heading->setObjectName(QStringLiteral("chat-contact-title"));
    heading->setFont(theme::font(17, QFont::DemiBold));
    column->addWidget(heading);
    auto* scroll = new QScrollArea(sheet);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->verticalScrollBar()->setStyleSheet(theme::scrollBarStyleSheet());
    auto* body = new QWidget(scroll);
    auto* entries = new QVBoxLayout(body);
    entries->setContentsMargins(0, 0, 0, 0);
    // Carries the choice from the cards to the code after the wait. It is shared, because the
    // cards' functions and this coroutine each hold it and either may end first.
    auto chosen = std::make_shared<std::optional<Json>>();
    int index = 0;
    for (const Json& candidate : contactCandidates()) {
        auto* entry = new TapCard(
            [sheet, chosen, candidate] {
                *chosen = candidate;
                // The choice is stored before accept(), since accepting finishes the dialog and
                // lets the waiting coroutine go on to read it.
                sheet->accept();
            },
            body);
        entry->setObjectName(QStringLiteral("chat-contact-") + QString::number(index++));
        auto* entryRow = new QHBoxLayout(entry);
        entryRow->setContentsMargins(8, 6, 8, 6);
        entryRow->addWidget(avatarOf(candidate, _environment.photos, entry));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* name = new WrapAnywhereLabel(rowText(candidate, "full_name"), entry);
        name->passPresses();
        name->setFont(theme::font(15, QFont::DemiBold));
        texts->addWidget(name);
        texts->addWidget(line(korvelan::tr(roleLabelOf(candidate)), entry, "inkMuted"));
        entryRow->addLayout(texts, 1);
        entries->addWidget(entry);
    }
    entries->addStretch(1);
    scroll->setWidget(body);
    column->addWidget(scroll, 1);
    _sheet = sheet;
    if (_environment.navigator) _environment.navigator->pushOverlay(sheet, RouteKind::Sheet);
    sheet->open();
    QCoro::Task<int> closing = _scope(dialogFinished(QPointer<QDialog>(sheet)));
    co_await std::move(closing);
    // An empty choice means the sheet was dismissed. The page is checked again because it may have
    // gone out of view while the sheet was open.
    if (!*chosen || !shown()) co_return;
    // Goes through open() like a tap on a card, so the list is read again afterwards and a
    // conversation just begun can appear in it.
    QCoro::Task<> opening = open(**chosen);
    co_await std::move(opening);
}

void ChatInboxPage::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F5) {
        launch(load());
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Builds the card of one conversation: icon or avatar, then the texts, then the unread count or a
// chevron. The card's function holds its own copy of the row, so a tap opens the conversation
// drawn on it even after _shown was replaced.
QWidget* ChatInboxPage::rowWidget(const Json& row, QWidget* parent) {
    auto* holder = new QWidget(parent);
    // Every row is built anew at each change: its conversation tells it apart.
    setRowIdentity(holder, rowText(row, "id"));
    auto* holderColumn = new QVBoxLayout(holder);
    holderColumn->setContentsMargins(0, 0, 0, 8);
    QPointer<ChatInboxPage> self(this);
    auto* card = new TapCard(
        [self, row] {
            if (self) launch(self->open(row));
        },
        holder);
    // The style sheet below selects by this name; the two have to change together, or the card
    // loses its border, background and focus frame.
    card->setObjectName(QStringLiteral("chat-row"));
    card->setProperty("conversationId", rowText(row, "id"));
    card->setStyleSheet(theme::withColours(
        QStringLiteral("#chat-row { background: {surface}; border: 1px solid {cardBorder}; border-radius: 14px; }"
                       "#chat-row:focus { border: 2px solid {primary}; }")));
    auto* cardRow = new QHBoxLayout(card);
    cardRow->setContentsMargins(12, 10, 12, 10);
    cardRow->setSpacing(12);
    if (readBool(row, "shared")) {
        auto* icon = new QLabel(card);
        icon->setObjectName(QStringLiteral("chat-row-group"));
        icon->setPixmap(chatBubbleIcon(theme::kPrimary).pixmap(28, 28));
        // As wide as an avatar of radius 20, so that the titles of groups and private chats start
        // at the same x.
        icon->setFixedSize(40, 40);
        icon->setAlignment(Qt::AlignCenter);
        cardRow->addWidget(icon, 0, Qt::AlignTop);
    } else {
        cardRow->addWidget(avatarOf(row, _environment.photos, card), 0, Qt::AlignTop);
    }
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = new WrapAnywhereLabel(titleOf(row), card);
    title->passPresses();
    title->setObjectName(QStringLiteral("chat-row-title"));
    title->setFont(theme::font(15, QFont::DemiBold));
    texts->addWidget(title);
    // A plate made only of spaces counts as none and adds no line.
    const QString plate = rowText(row, "plate").trimmed();
    if (!plate.isEmpty()) {
        auto* plateRow = new QHBoxLayout;
        plateRow->setSpacing(4);
        auto* truck = new QLabel(card);
        truck->setPixmap(truckIcon(theme::kPrimary).pixmap(16, 16));
        plateRow->addWidget(truck);
        auto* plateLabel = line(plate, card, "primary");
        plateLabel->setObjectName(QStringLiteral("chat-row-plate"));
        plateRow->addWidget(plateLabel);
        plateRow->addStretch(1);
        texts->addLayout(plateRow);
    }
    auto* kind = line(readBool(row, "shared") ? korvelan::tr("Grupo de trabajo") : korvelan::tr("Chat privado"), card,
                      "inkMuted", 12);
    kind->setObjectName(QStringLiteral("chat-row-kind"));
    texts->addWidget(kind);
    // The pin that opens a shared address has no glyph in the program's
    // fonts: it is drawn as the location icon in front of the text.
    QString lastText = lastMessageOf(row);
    const QString pin = QStringLiteral("📍");
    auto* lastRow = new QHBoxLayout;
    lastRow->setSpacing(4);
    if (lastText.startsWith(pin)) {
        // The pin takes two UTF-16 units in a QString, hence size() and not 1. "📍 Dirección
        // compartida · Norte" becomes the icon followed by "Dirección compartida · Norte". The
        // single space after the pin goes too, as the layout's spacing replaces it.
        lastText.remove(0, pin.size());
        if (lastText.startsWith(QLatin1Char(' '))) lastText.remove(0, 1);
        auto* marker = new QLabel(card);
        marker->setObjectName(QStringLiteral("chat-row-last-pin"));
        marker->setPixmap(locationPinIcon(theme::kInkMuted).pixmap(14, 14));
        lastRow->addWidget(marker, 0, Qt::AlignTop);
    }
    auto* last = new TwoLineLabel(lastText, card);
    last->setObjectName(QStringLiteral("chat-row-last"));
    lastRow->addWidget(last, 1);
    texts->addLayout(lastRow);
    cardRow->addLayout(texts, 1);
    const int unread = unreadOf(row);
    // The badge and the chevron share the same place: a count above 0 shows the badge, anything
    // else the chevron.
    if (unread > 0) {
        auto* badge = new QLabel(QString::number(unread), card);
        badge->setObjectName(QStringLiteral("chat-row-unread"));
        badge->setAlignment(Qt::AlignCenter);
        badge->setFont(theme::font(12, QFont::Bold));
        // With the corner radius of 12 a short number sits in a circle of 24; a longer one widens
        // the badge into a pill.
        badge->setMinimumSize(24, 24);
        badge->setStyleSheet(theme::withColours(
            QStringLiteral("background: {primary}; color: {onAccent}; border-radius: 12px; padding: 0 6px;")));
        cardRow->addWidget(badge, 0, Qt::AlignVCenter);
    } else {
        auto* chevron = new QLabel(card);
        chevron->setObjectName(QStringLiteral("chat-row-chevron"));
        chevron->setPixmap(openChevronIcon().pixmap(20, 20));
        cardRow->addWidget(chevron, 0, Qt::AlignVCenter);
    }
    holderColumn->addWidget(card);
    return holder;
}

// Brings the page in line with its state. The button, progress line, error and empty text are set
// on each call; the list is touched only when its rows differ from those last shown or when
// `force` is set.
void ChatInboxPage::build(bool force) {
    _contactButton->setEnabled(_loaded);
    // The progress line belongs to the first load alone: a reply or an error hides it, and later
    // polls run without it.
    _progress->setVisible(!_loaded && !_error);
    _errorLabel->setVisible(_error.has_value());
    if (_error) _errorLabel->setText(UiStrings::serverError(*_error));
    // Judged by _rows and not by the listed rows: the text says there are no contacts, which is
    // untrue while private ones without messages can be chosen in the sheet.
    _empty->setVisible(_loaded && _rows.empty());

    // A poll that brought nothing new rebuilds no row.
    Json state = Json::array();
    for (const Json& row : _rows) {
        if (listed(row)) state.push_back(row);
    }
    if (!force && sameUiData(state, _shownState)) return;
    _shownState = std::move(state);
    // Filled before setContent(), because the function given there reads its rows from _shown by
    // index.
    _shown = shownRows();
    QPointer<ChatInboxPage> self(this);
    // The list may ask for a row later than this call, so the function looks up the page and the
    // index anew and returns no widget when either is gone.
    _list->setContent({}, static_cast<int>(_shown.size()),
                      [self](QWidget* parent, int index) -> QWidget* {
                          if (!self || index >= static_cast<int>(self->_shown.size())) return nullptr;
                          return self->rowWidget(self->_shown[static_cast<std::size_t>(index)], parent);
                      },
                      {});
}

}  // namespace korvelan
