#include "application/api/reply_decoder.h"

#include <QCoroFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <string_view>

namespace korvelan {

namespace {

QThreadPool& decodePool() {
    // One thread: replies come one at a time, and it never competes with the
    // map engine's workers for more than a core. Never destroyed, so a parse
    // running at exit finishes on a living pool.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool();
        p->setMaxThreadCount(1);
        p->setObjectName(QStringLiteral("reply-decoder"));
        return p;
    }();
    return *pool;
}

std::shared_ptr<Json> parse(const QByteArray& body) {
    try {
        return std::make_shared<Json>(
            parseJson(std::string_view(body.constData(), static_cast<std::size_t>(body.size()))));
    } catch (const JsonParseError&) {
        return nullptr;
    }
}

}  // namespace

bool decodesOnWorker(int status, qsizetype bodySize) { return status < 400 && bodySize >= kWorkerDecodeBytes; }

QCoro::Task<std::shared_ptr<Json>> parseOnWorker(QByteArray body) {
    std::shared_ptr<Json> parsed;
    {
        // GCC 12 destroys temporaries of a co_await expression twice: the
        // future is a named local. Its result is a pointer, as a future hands
        // out copies; once the future is gone the value is the caller's alone.
        QFuture<std::shared_ptr<Json>> future = QtConcurrent::run(&decodePool(), [body] { return parse(body); });
        parsed = co_await future;
    }
    co_return parsed;
}

}  // namespace korvelan
