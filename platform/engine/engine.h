#pragma once
// Our stand-in for the user-interface engine's embedding interface, over Qt:
// it loads the application module named by a bundle description and runs its
// entry on the interface thread.
#include <QString>
#include <QStringList>

namespace korvelan::engine {

struct BundleDescription {
    QString assetsPath;       // the data folder beside the program
    QString applicationPath;  // the compiled application module
    QStringList arguments;    // the command-line arguments after the program name
};

// The entry symbol that the application module exports.
inline constexpr const char* kEntrySymbol = "korvelan_app_main";

// Builds the bundle description for a program at `programDir`.
BundleDescription bundleBeside(const QString& programDir, const QStringList& arguments);

// Runs the whole start-up sequence; returns the program's exit code.
int runHost(int argc, char** argv);

}  // namespace korvelan::engine
