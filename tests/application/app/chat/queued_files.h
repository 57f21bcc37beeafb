#pragma once
// A file dialog for tests: it answers with the files queued, one per call,
// and cancels when none is queued.
#include <deque>

#include "application/files/file_dialogs.h"

namespace korvelan::testing {

class QueuedFiles final : public FileDialogs {
public:
    std::deque<DialogFile> files;
    QStringList lastExtensions;
    QCoro::Task<std::optional<QList<DialogFile>>> openFiles(QStringList extensions, bool) override {
        lastExtensions = extensions;
        if (files.empty()) co_return std::nullopt;
        DialogFile file = files.front();
        files.pop_front();
        co_return QList<DialogFile>{file};
    }
    QCoro::Task<std::optional<QString>> saveFile(QString, QString, std::optional<QStringList>, SaveFileType) override {
        co_return std::nullopt;
    }
};

}  // namespace korvelan::testing
