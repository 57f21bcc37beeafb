/*
 * Passes on a key's turn when an operation ends: the longest-waiting coroutine is queued to
 * resume, or the key is forgotten if none waits.
 */
#include "application/core/keyed_serial_queue.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace korvelan {

void KeyedSerialQueue::handOn(const QString& key) {
    auto it = _chains.find(key);
    if (it == _chains.end()) return;
    if (it->waiting.empty()) {
        _chains.erase(it);
        return;
    }
    const std::coroutine_handle<> next = it->waiting.front();
    // The chain stays in the map until the resumed operation ends, so a newcomer on this key still
    // has to wait.
    it->waiting.pop_front();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [next] { next.resume(); }, Qt::QueuedConnection);
}

}  // namespace korvelan
