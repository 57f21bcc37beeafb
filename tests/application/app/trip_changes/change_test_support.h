#pragma once
// What the trip change tests share: signed-in clients of the fake service's
// demo members, a window to hold a component, and finding the dialog a
// component opened.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>
#include <vector>

#include "tests/application/root/root_test_support.h"
#include "tests/support/wait.h"

namespace korvelan::testing {

class ChangeService : public ServiceFixture {
public:
    ~ChangeService() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<QDialog*>(widget)) widget->deleteLater();
        }
        delete host;
        drainEvents();
    }

    Json& trip(const QString& id) {
        for (Json& t : service.trips()) {
            if (t.value("id", "") == id.toStdString()) return t;
        }
        throw std::out_of_range("no such demo trip");
    }

    // Shows `widget` alone in the test window, in place of what it held.
    template <typename W>
    W* place(W* widget) {
        if (!host) {
            host = new QWidget;
            host->resize(480, 640);
            new QVBoxLayout(host);
        }
        while (QLayoutItem* item = host->layout()->takeAt(0)) {
            if (QWidget* old = item->widget()) old->deleteLater();
            delete item;
        }
        host->layout()->addWidget(widget);
        host->show();
        return widget;
    }

    // The shown dialog of that name; waits for it.
    QDialog* dialog(const QString& name) {
        QDialog* found = nullptr;
        spinUntil([&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* d = qobject_cast<QDialog*>(widget);
                if (d && d->objectName() == name && d->isVisible()) found = d;
            }
            return found != nullptr;
        });
        return found;
    }

    bool dialogShown(const QString& name) const {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* d = qobject_cast<QDialog*>(widget);
            if (d && d->objectName() == name && d->isVisible()) return true;
        }
        return false;
    }

    // The text of the visible label of that name in `root`, or empty.
    static QString shownLabel(QWidget* root, const QString& name) {
        for (QLabel* label : root->findChildren<QLabel*>(name)) {
            if (label->isVisibleTo(root)) return label->text();
        }
        return {};
    }

    // The snack of the host window, or empty.
    QString snack() const {
        if (!host) return {};
        const auto snacks = host->findChildren<QLabel*>(QStringLiteral("floating-snack"));
        return snacks.isEmpty() ? QString() : snacks.last()->text();
    }

    QWidget* host = nullptr;
};

}  // namespace korvelan::testing
