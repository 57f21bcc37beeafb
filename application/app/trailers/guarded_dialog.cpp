/*
 * Keeps a dialog open while its owner reports it locked, and turns a yes or no question into an
 * awaitable bool. Both askYesNo forms end in the one that takes a widget: it builds the dialog,
 * opens it without blocking the event loop and suspends until the dialog finishes. The dialog
 * deletes itself on closing, so the code holds it through a QPointer while waiting. untilGone
 * offers the same kind of wait for a widget's destruction.
 */
#include "application/app/trailers/guarded_dialog.h"

#include <QCloseEvent>
#include <QCoroSignal>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "application/components/shown_text.h"
#include "application/components/ui_theme.h"
#include "platform/ui/dialog_answer.h"
#include "platform/ui/navigator.h"

namespace korvelan {

GuardedDialog::GuardedDialog(QWidget* parent) : QDialog(parent) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
}

// Escape and the back button of askYesNo arrive here. An empty `locked` means the dialog is never
// held, and accept() is not checked, so a caller may still finish a locked dialog that way.
void GuardedDialog::reject() {
    if (locked && locked()) return;
    QDialog::reject();
}

void GuardedDialog::closeEvent(QCloseEvent* event) {
    if (locked && locked()) {
        // An ignored close event leaves the window open.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

QCoro::Task<> untilGone(QPointer<QWidget> widget) {
    if (!widget) co_return;
    QTimer relay;
    relay.setSingleShot(true);
    // destroyed fires from inside the widget's destructor. The zero timer moves the resumption to
    // a later turn, when the destructor has finished. Using the relay as context also drops the
    // connection if this coroutine is destroyed first.
    QObject::connect(widget.data(), &QObject::destroyed, &relay, [&relay] { relay.start(0); });
    co_await qCoro(&relay, &QTimer::timeout);
}

namespace {

// Holds a question's content at its natural height up to kMaxHeight and
// scrolls beyond it, so a long question never pushes the buttons off screen.
class FittingScroll : public QScrollArea {
public:
    static constexpr int kMaxHeight = 420;
    QSize sizeHint() const override {
        const QWidget* content = widget();
        // 376 is the 420 minimum width of the dialog less its side margins of 22 each. It stands
        // in as the width until the viewport has been laid out wider.
        const int width = std::max(viewport()->width(), 376);
        const int height = content->hasHeightForWidth() ? content->heightForWidth(width) : content->sizeHint().height();
        // Content 200 high asks for 200, while content 600 high asks for 420 and scrolls the rest.
        return {width, std::min(height, kMaxHeight)};
    }
    QSize minimumSizeHint() const override { return {0, std::min(sizeHint().height(), 160)}; }
};

}  // namespace

QCoro::Task<bool> askYesNo(QWidget* parent, QString title, QString text, QString no, QString yes, QString objectName,
                           Navigator* navigator) {
    // The label has no parent yet; the other overload takes it over, or deletes it when there is
    // no parent widget to ask over.
    auto* body = new QLabel(text);
    body->setObjectName(QStringLiteral("dialog-text"));
    body->setFont(theme::font(15));
    body->setWordWrap(true);
    body->setTextFormat(Qt::PlainText);
    QCoro::Task<bool> asking =
        askYesNo(parent, std::move(title), body, std::move(no), std::move(yes), std::move(objectName), navigator);
    co_return co_await std::move(asking);
}

QCoro::Task<bool> askYesNo(QWidget* parent, QString title, QWidget* content, QString no, QString yes,
                           QString objectName, Navigator* navigator) {
    if (!parent) {
        // The content belongs to this function from the call on, so it is freed even when no
        // dialog is built.
        delete content;
        co_return false;
    }
    auto* dialog = new GuardedDialog(parent->window());
    dialog->setObjectName(objectName);
    dialog->setWindowTitle(title);
    auto* outer = new QVBoxLayout(dialog);
    outer->setContentsMargins(22, 20, 22, 16);
    outer->setSpacing(12);
    auto* heading = new QLabel(title);
    heading->setObjectName(QStringLiteral("dialog-title"));
    heading->setFont(theme::font(18, QFont::Bold));
    heading->setWordWrap(true);
    heading->setTextFormat(Qt::PlainText);
    outer->addWidget(heading);
    // A plain label goes straight into the layout and can wrap there; other content gets the
    // scroll area.
    if (qobject_cast<QLabel*>(content)) {
        outer->addWidget(content);
    } else {
        auto* scroll = new FittingScroll;
        scroll->setObjectName(QStringLiteral("dialog-scroll"));
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidget(content);
        // Sized for the narrowest dialog, so the content fits whenever it can.
        const int inner = 420 - 44;
        const int height = content->hasHeightForWidth() ? content->heightForWidth(inner) : content->sizeHint().height();
        scroll->setMinimumHeight(std::min(height, FittingScroll::kMaxHeight));
        outer->addWidget(scroll, 1);
    }
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    auto* back = new QPushButton;
    back->setObjectName(QStringLiteral("dialog-no"));
    setShownText(back, no);
    auto* confirm = new QPushButton;
    confirm->setObjectName(QStringLiteral("dialog-yes"));
    setShownText(confirm, yes);
    // Enter answers yes unless another button has the focus.
    confirm->setDefault(true);
    back->setFont(theme::font(14, QFont::DemiBold));
    confirm->setFont(theme::font(14, QFont::DemiBold));
    actions->addWidget(back);
    actions->addWidget(confirm);
    outer->addLayout(actions);
    QObject::connect(back, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    dialog->setMinimumWidth(420);
    dialog->setMaximumWidth(560);
    if (navigator) navigator->pushOverlay(dialog, RouteKind::Dialog);
    dialog->open();
    QCoro::Task<int> answering = dialogFinished(QPointer<QDialog>(dialog));
    const int answer = co_await std::move(answering);
    // Results other than Accepted, such as the Rejected that Escape gives, count as no.
    co_return answer == QDialog::Accepted;
}

}  // namespace korvelan
