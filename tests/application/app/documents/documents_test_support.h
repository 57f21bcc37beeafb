#pragma once
// What the document pages' tests share: clients of the fake service's demo
// members, a temporary offline store, dialogs answered as the user would,
// and finding what a page shows now.
#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "application/api/file_transfers.h"
#include "application/api/korvelan_api_exception.h"
#include "application/files/file_dialogs.h"
#include "application/files/file_thread.h"
#include "application/files/local_media.h"
#include "platform/async/launch.h"
#include "platform/ui/navigator.h"
#include "tests/application/root/root_test_support.h"
#include "tests/support/wait.h"

namespace korvelan::testing {

// Answers the file dialogs as the user would.
class AnsweringDialogs final : public FileDialogs {
public:
    std::optional<QList<DialogFile>> picked;
    std::optional<QString> savePath;
    int saves = 0;
    QString saveTitle;
    QString proposedName;

    QCoro::Task<std::optional<QList<DialogFile>>> openFiles(QStringList, bool) override {
        // Copies: the dialogs answer the same way every time.
        co_return std::optional<QList<DialogFile>>(picked);
    }
    QCoro::Task<std::optional<QString>> saveFile(QString title, QString proposed, std::optional<QStringList>,
                                                 SaveFileType) override {
        ++saves;
        saveTitle = title;
        proposedName = proposed;
        co_return std::optional<QString>(savePath);
    }
};

class DocumentsFixture : public ServiceFixture {
public:
    DocumentsFixture() : store(folder.path()) { setFileDialogs(dialogs); }
    ~DocumentsFixture() {
        while (navigator.depth() > 0) navigator.pop();
        drainEvents();
        // A page's file work may still be running on the file threads; the
        // store must outlive it, or its completion resumes into a freed queue.
        spinUntil([this] { return store.pendingChains() == 0 && fileThreadPool().activeThreadCount() == 0; });
        drainEvents();
        setFileDialogs(nullptr);
    }

    // The open dialog of that name, once it is there.
    QDialog* dialogNamed(const QString& name) {
        QDialog* found = nullptr;
        spinUntil([&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QDialog*>(widget);
                if (!dialog) dialog = widget->findChild<QDialog*>(name);
                if (dialog && dialog->objectName() == name && dialog->isVisible()) found = dialog;
            }
            return found != nullptr;
        });
        return found;
    }
    // Clicks the dialog's button ending in `suffix` ("-yes", "-no", "-dismiss").
    bool answer(const QString& dialogName, const QString& suffix) {
        QDialog* dialog = dialogNamed(dialogName);
        if (!dialog) return false;
        auto* button = dialog->findChild<QAbstractButton*>(dialogName + suffix);
        if (!button) return false;
        button->click();
        return true;
    }

    QTemporaryDir folder;
    LocalMedia store;
    std::shared_ptr<AnsweringDialogs> dialogs = std::make_shared<AnsweringDialogs>();
    Navigator navigator;
};

// The texts of the labels of that name the page shows now (a rebuild leaves
// the old ones hidden until they are deleted).
inline QStringList shownTexts(QWidget* page, const QString& name) {
    QStringList texts;
    for (QLabel* label : page->findChildren<QLabel*>(name)) {
        if (label->isVisibleTo(page)) texts << label->text();
    }
    return texts;
}

template <typename W>
W* shownWidget(QWidget* page, const QString& name) {
    for (W* widget : page->findChildren<W*>(name)) {
        if (widget->isVisibleTo(page)) return widget;
    }
    return nullptr;
}

}  // namespace korvelan::testing
