#pragma once
// The head of a polled list page: its title bar with the reload button
// ("Actualizar", beside F5), and the poll that reloads the page while it is
// the top page and the program is in the foreground (and at once on a
// return to the foreground). The page's first load starts with the poll.
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

#include "platform/time/clock.h"

class QHBoxLayout;
class QLabel;
class QWidget;

namespace korvelan {

class ForegroundPoller;
class Lifecycle;
class Navigator;

class PolledListHead : public QObject {
public:
    struct Inputs {
        // The page, which must outlive nothing of the head: it owns it.
        QWidget* page = nullptr;
        QPointer<Navigator> navigator;
        // Prefixes "-back", "-title" and "-reload" for object names.
        QString name;
        Duration period{};
        std::function<void()> reload;
        Lifecycle* lifecycle = nullptr;  // the program's when none
        TimerSource* timers = nullptr;   // the system's when none
    };

    explicit PolledListHead(Inputs inputs);
    ~PolledListHead() override;
    PolledListHead(const PolledListHead&) = delete;
    PolledListHead& operator=(const PolledListHead&) = delete;

    QWidget* bar() const { return _bar; }
    QLabel* title() const { return _title; }
    QHBoxLayout* row() const { return _row; }

    // The first load, then the poll.
    void start();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Inputs _in;
    QWidget* _bar = nullptr;
    QLabel* _title = nullptr;
    QHBoxLayout* _row = nullptr;
    std::unique_ptr<ForegroundPoller> _poller;
};

}  // namespace korvelan
