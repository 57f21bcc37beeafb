/*
 * Turns the Qt event loop until a condition holds, and collects log lines through the process's
 * log sink while a capture object lives.
 */
#include "tests/cartoweave/support/wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>

namespace cartoweave::testing {

bool pumpUntil(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer elapsed;
    elapsed.start();
    // Wakes the blocking wait below regularly so the condition is re-checked.
    QTimer tick;
    tick.start(2);
    while (!done()) {
        // The limit is checked only after done() has failed, so a condition already true succeeds
        // even with a limit of 0.
        if (elapsed.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void pumpEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

LogCapture::LogCapture() {
    // The sink keeps a pointer to this object, so the destructor has to replace it before _lines
    // is gone.
    setLogSink([this](LogLevel, std::string_view line) { _lines.emplace_back(line); });
}

LogCapture::~LogCapture() { setLogSink({}); }

bool LogCapture::contains(const std::string& fragment) const { return count(fragment) > 0; }

std::size_t LogCapture::count(const std::string& fragment) const {
    return static_cast<std::size_t>(std::count_if(
        _lines.begin(), _lines.end(), [&](const std::string& l) { return l.find(fragment) != std::string::npos; }));
}

}  // namespace cartoweave::testing
