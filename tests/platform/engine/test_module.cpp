// A stand-in application module: records what the engine handed it.
#include <QLabel>
#include <QStringList>
#include <QWidget>

extern "C" Q_DECL_EXPORT QStringList g_receivedArguments;
QStringList g_receivedArguments;

extern "C" Q_DECL_EXPORT void korvelan_app_main(QWidget* root, const QStringList* arguments) {
    g_receivedArguments = *arguments;
    auto* label = new QLabel(QStringLiteral("module"), root);
    label->setObjectName(QStringLiteral("moduleLabel"));
}
