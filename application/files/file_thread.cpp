#include "application/files/file_thread.h"

namespace korvelan {

QThreadPool& fileThreadPool() {
    // Two threads: a large write does not hold up a small read of another
    // file, and the disk is not flooded. Work on one file is ordered by its
    // caller, never by this pool.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool();
        p->setMaxThreadCount(2);
        p->setObjectName(QStringLiteral("korvelan-files"));
        return p;
    }();
    return *pool;
}

}  // namespace korvelan
