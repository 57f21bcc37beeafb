/*
 * Runs a child process inside a local event loop that ends on exit, on a process error or at the
 * time limit.
 */
#include "tests/cartoweave/support/tool_process.h"

#include <QEventLoop>
#include <QProcess>
#include <QTimer>

namespace cartoweave::testing {

int runTool(const QString& program, const QStringList& arguments, int timeoutMs) {
    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QEventLoop loop;
    QObject::connect(&tool, &QProcess::finished, &loop, &QEventLoop::quit);
    // A program that cannot start emits no finished signal; without this the loop would turn until
    // the limit.
    QObject::connect(&tool, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(timeoutMs);
    tool.start(program, arguments);
    loop.exec();
    // A tool still running is killed and waited for before its QProcess is destroyed.
    if (tool.state() != QProcess::NotRunning) {
        tool.kill();
        tool.waitForFinished();
        return -1;
    }
    return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
}

}  // namespace cartoweave::testing
