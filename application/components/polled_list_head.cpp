/*
 * Adds the title bar and reload button to a page and sends the button, F5, the first load and the
 * poll through the same reload callback.
 */
#include "application/components/polled_list_head.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QToolButton>
#include <QWidget>

#include "application/components/foreground_poller.h"
#include "application/components/page_controls.h"
#include "platform/ui/navigator.h"

namespace korvelan {

PolledListHead::PolledListHead(Inputs inputs) : _in(std::move(inputs)) {
    const PageTitleBar titleBar = pageTitleBar(_in.page, _in.navigator, _in.name);
    _bar = titleBar.bar;
    _title = titleBar.title;
    _row = titleBar.row;
    _row->addWidget(pageReloadButton(_in.name + QStringLiteral("-reload"), _in.reload));
    _in.page->installEventFilter(this);
}

PolledListHead::~PolledListHead() {
    // There is no poller if start() was never called.
    if (_poller) _poller->dispose();
}

void PolledListHead::start() {
    _in.reload();
    // The poll's condition holds guarded pointers, so it answers false once the page is gone.
    // Without a navigator, the page's existence is enough.
    QPointer<QWidget> page(_in.page);
    QPointer<Navigator> navigator = _in.navigator;
    _poller = ForegroundPoller::started(
        _in.period, [page, navigator] { return page && (!navigator || navigator->isOnTop(page)); }, _in.reload,
        _in.lifecycle, _in.timers);
}

bool PolledListHead::eventFilter(QObject* watched, QEvent* event) {
    // Key presses that a focused child ignores climb to the page, so F5 works from there too.
    if (watched == _in.page && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_F5) {
        _in.reload();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace korvelan
