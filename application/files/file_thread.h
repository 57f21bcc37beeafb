#pragma once
// Blocking file work (reads, writes flushed to disk, renames) runs on a small
// pool of its own, so the interface thread never waits on the disk and busy
// workers elsewhere cannot hold it up. Results and failures come back to the
// awaiting coroutine on its own thread, failures with their original type.
//
// GCC 12 destroys a lambda written inside a co_await expression twice: name
// the work first (`auto work = [..] {..}; co_await onFileThread(std::move(work));`).
#include <QCoroFuture>
#include <QException>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace korvelan {

// A file-system operation that failed: the file could not be opened, written,
// flushed, renamed or removed.
class FileSystemError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

QThreadPool& fileThreadPool();

template <typename Work>
QCoro::Task<std::invoke_result_t<Work>> onFileThread(Work work) {
    using Result = std::invoke_result_t<Work>;
    // GCC 12 destroys temporaries of a co_await expression twice: the future
    // is a named local.
    QFuture<Result> future = QtConcurrent::run(&fileThreadPool(), std::move(work));
    try {
        if constexpr (std::is_void_v<Result>) {
            co_await future;
        } else {
            co_return co_await future;
        }
    } catch (const QUnhandledException& wrapped) {
        // QtConcurrent wraps every exception that is not a QException.
        if (wrapped.exception()) std::rethrow_exception(wrapped.exception());
        throw;
    }
}

}  // namespace korvelan
