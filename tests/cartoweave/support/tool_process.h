#pragma once
// Command-line tools run from tests while the loopback server answers them.
#include <QString>
#include <QStringList>

namespace cartoweave::testing {

// Runs `program` while this thread's event loop keeps turning, so servers on
// it answer the tool; its exit code, or -1 when it could not start, crashed
// or ran past `timeoutMs` (it is then killed).
int runTool(const QString& program, const QStringList& arguments, int timeoutMs = 120'000);

}  // namespace cartoweave::testing
