#include "platform/engine/engine.h"

#include <QApplication>
#include <QDir>
#include <QLibrary>
#include <QMainWindow>
#include <QScreen>
#include <cstdio>

namespace korvelan::engine {

using EntryFunction = void (*)(QWidget* root, const QStringList* arguments);

BundleDescription bundleBeside(const QString& programDir, const QStringList& arguments) {
    const QString data = QDir(programDir).filePath(QStringLiteral("data"));
#if defined(Q_OS_WIN)
    const QString module = QDir(data).filePath(QStringLiteral("app.dll"));
#else
    const QString module = QDir(data).filePath(QStringLiteral("libapp.so"));
#endif
    return BundleDescription{data, module, arguments};
}

int runHost(int argc, char** argv) {
    QApplication app(argc, argv);
    QStringList arguments = app.arguments();
    if (!arguments.isEmpty()) arguments.removeFirst();
    const BundleDescription bundle = bundleBeside(QCoreApplication::applicationDirPath(), arguments);

    QLibrary module(bundle.applicationPath);
    auto entry = reinterpret_cast<EntryFunction>(module.resolve(kEntrySymbol));
    if (!entry) {
        std::fprintf(stderr, "korvelan: cannot load %s: %s\n", qPrintable(bundle.applicationPath),
                     qPrintable(module.errorString()));
        return 1;
    }

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Korvelan"));
    window.setGeometry(10, 10, 1280, 720);
    auto* root = new QWidget(&window);
    window.setCentralWidget(root);
    entry(root, &bundle.arguments);
    window.show();
    return app.exec();
}

}  // namespace korvelan::engine
