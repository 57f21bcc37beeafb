/*
 * Builds a dialog shown along a window's bottom edge and hands an awaiting caller the position of
 * the entry that was clicked. The constructor lays out a handle, a heading and a scrolling column,
 * addEntry() fills that column, and choose() places the dialog, opens it and waits. `_chosen`
 * joins the two halves: a click writes it before accept(), and the answer read at the end of the
 * wait returns it, still empty when no entry was clicked. Entries belong before choose(), because
 * the height is worked out there once, from the size hint or from the height share.
 */
#include "application/app/chat/chat_sheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include "application/components/ui_theme.h"
#include "platform/ui/dialog_answer.h"
#include "platform/ui/navigator.h"

namespace korvelan {

namespace {

// An upper limit in pixels, not a fixed width: in choose() an area 1000 wide gives a sheet of 560,
// one 400 wide gives 400.
constexpr int kSheetMaxWidth = 560;

}  // namespace

ChatSheet::ChatSheet(const QString& objectName, const QString& heading, QWidget* parent) : QDialog(parent) {
    setObjectName(objectName);
    setWindowTitle(heading);
    setWindowModality(Qt::WindowModal);
    theme::setUpPage(this, objectName);
    // One surface from the handle to the last entry, apart from the page.
    setStyleSheet(theme::withColours(
        QStringLiteral("QDialog { background: {surface}; border: 1px solid {cardBorder}; border-top-left-radius: 16px;"
                       " border-top-right-radius: 16px; }"
                       "QScrollArea#sheet-scroll, QWidget#sheet-entries { background: {surface}; border: none; }")));
    auto* outer = new QVBoxLayout(this);
    // The height it is given is the height it takes: in a short window the
    // entries scroll rather than push the sheet past the window's bottom.
    outer->setSizeConstraint(QLayout::SetNoConstraint);
    outer->setContentsMargins(16, 10, 16, 16);
    outer->setSpacing(8);
    auto* handle = new QWidget(this);
    handle->setObjectName(QStringLiteral("sheet-handle"));
    handle->setFixedSize(40, 4);
    handle->setStyleSheet(theme::withColours(QStringLiteral("background: {scrollHandle}; border-radius: 2px;")));
    outer->addWidget(handle, 0, Qt::AlignHCenter);
    auto* title = new QLabel(heading, this);
    title->setObjectName(QStringLiteral("sheet-heading"));
    title->setFont(theme::font(16, QFont::DemiBold));
    title->setWordWrap(true);
    outer->addWidget(title);
    // Made without a parent because the scroll area takes ownership of it in setWidget() below.
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("sheet-entries"));
    _column = new QVBoxLayout(content);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(2);
    // This stretch stays the last item of the column. It keeps a few entries packed at the top,
    // and addEntry() relies on it when it inserts before the last item.
    _column->addStretch(1);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("sheet-scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    scroll->setStyleSheet(theme::scrollBarStyleSheet());
    outer->addWidget(scroll, 1);
}

// The entry's position is the number of entries added before it, so the first gives 0, and that is
// the number choose() returns. The button passes to the sheet's column, and the pointer returned
// is for further set-up, not for ownership.
QPushButton* ChatSheet::addEntry(const QString& name, const QString& title, const QString& subtitle, const QIcon& icon,
                                 QWidget* leading) {
    auto* button = new QPushButton;
    button->setObjectName(name);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    // The button has no text of its own, as its words sit in child labels, so the accessible name
    // has to carry both lines.
    button->setAccessibleName(subtitle.isEmpty() ? title : title + QLatin1Char(' ') + subtitle);
    button->setStyleSheet(theme::withColours(
        QStringLiteral("QPushButton { border: none; border-radius: 8px; padding: 0px; text-align: left; }"
                       "QPushButton:hover { background: {primaryTint}; }"
                       "QPushButton:focus { border: 2px solid {primary}; }")));
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(12);
    // A leading widget wins over an icon when both are given. It becomes the button's child, and
    // lets the mouse through so that a click on it still presses the entry.
    if (leading) {
        leading->setParent(button);
        leading->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(leading, 0, Qt::AlignVCenter);
    } else if (!icon.isNull()) {
        auto* mark = new QLabel(button);
        mark->setPixmap(icon.pixmap(22, 22));
        row->addWidget(mark, 0, Qt::AlignVCenter);
    }
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto* first = new QLabel(title, button);
    first->setObjectName(QStringLiteral("sheet-entry-title"));
    first->setFont(theme::font(15));
    first->setTextFormat(Qt::PlainText);
    first->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(first);
    if (!subtitle.isEmpty()) {
        auto* second = new QLabel(subtitle, button);
        second->setObjectName(QStringLiteral("sheet-entry-subtitle"));
        second->setFont(theme::font(13));
        second->setTextFormat(Qt::PlainText);
        second->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kInkMuted.name()));
        second->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(second);
    }
    row->addLayout(texts, 1);
    // A push button's size hint comes from its own text and icon, both empty here, and not from a
    // layout inside it. Without this minimum the labels would be squeezed.
    button->setMinimumHeight(row->sizeHint().height());
    // Taken before the push_back below and captured by value, so later entries do not change what
    // this button reports.
    const int index = static_cast<int>(_entries.size());
    connect(button, &QPushButton::clicked, this, [this, index] {
        _chosen = index;
        accept();
    });
    // With two entries the column counts 3 items, the stretch included, and the third entry goes
    // in at 2, just above the stretch.
    _column->insertWidget(_column->count() - 1, button);
    _entries.push_back(button);
    return button;
}

// A negative position, or one past the last entry, gives null rather than reading outside the
// vector.
QPushButton* ChatSheet::entry(int index) const {
    return index >= 0 && index < entryCount() ? _entries[static_cast<std::size_t>(index)] : nullptr;
}

// Good for one use: the sheet deletes itself on closing, and the lambda below schedules its
// deletion too. The caller should keep the awaited result and not come back to the sheet for
// chosen(). With a null `page` no geometry is set here.
QCoro::Task<std::optional<int>> ChatSheet::choose(QWidget* page, Navigator* navigator) {
    setAttribute(Qt::WA_DeleteOnClose);
    const QWidget* window = page ? page->window() : nullptr;
    if (window) {
        // The window's inside, on the screen's usable part: the sheet stands
        // on its bottom edge and never runs past it.
        QRect area = window->geometry();
        if (const QScreen* screen = window->screen()) area = area.intersected(screen->availableGeometry());
        // For an area 800 high, a share of 0.5 gives 400. With the share left at 0 the size hint
        // decides, so 300 stays 300 and 1200 is cut to 800, where the entries scroll.
        const int width = std::min(kSheetMaxWidth, area.width());
        const int height = std::min(
            area.height(), _heightShare > 0 ? static_cast<int>(area.height() * _heightShare) : sizeHint().height());
        // The geometry of the inside, not of the frame a window manager adds.
        setGeometry(area.x() + (area.width() - width) / 2, area.y() + area.height() - height, width, height);
    }
    if (navigator) navigator->pushOverlay(this, RouteKind::Sheet);
    open();
    // The wait holds the sheet through a QPointer, which turns null should the sheet be destroyed
    // in the meantime.
    QCoro::Task<DialogAnswer<std::optional<int>>> answering = dialogAnswer(QPointer<QDialog>(this), [this] {
        // Finished by a button, a dialog is hidden, not closed: it goes then.
        deleteLater();
        return _chosen;
    });
    co_return (co_await std::move(answering)).chosen;
}

}  // namespace korvelan
