#include "application/api/reply_decoder.h"

#include <QCoroFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <string_view>

#include "platform/ui/combining_marks.h"
#include "platform/ui/plain_text_default.h"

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

void cleanStrings(Json& value) {
    if (value.is_string()) {
        auto& text = value.get_ref<std::string&>();
        removeBidiControls(text);
        capCombiningMarks(text);
    } else if (value.is_structured()) {
        for (Json& item : value) cleanStrings(item);
    }
}

std::shared_ptr<Json> parse(const QByteArray& body) {
    try {
        return std::make_shared<Json>(parseServiceJson(body));
    } catch (const JsonParseError&) {
        return nullptr;
    }
}

}  // namespace

Json parseServiceJson(const QByteArray& body) {
    Json value = parseJson(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
    cleanStrings(value);
    return value;
}

bool decodesOnWorker(int status, qsizetype bodySize) { return status < 400 && bodySize >= kWorkerDecodeBytes; }

QCoro::Task<std::shared_ptr<Json>> parseOnWorker(QByteArray body) {
    // The worker leaves the value in a slot of its own: a future's result
    // lives on in every copy of the future (its watcher is deleted later),
    // and the value has to be the caller's alone, freed where the caller
    // lets it go.
    auto slot = std::make_shared<std::shared_ptr<Json>>();
    {
        // GCC 12 destroys temporaries of a co_await expression twice: the
        // future is a named local.
        QFuture<void> future = QtConcurrent::run(&decodePool(), [body, slot] { *slot = parse(body); });
        co_await future;
    }
    co_return std::move(*slot);
}

}  // namespace korvelan
