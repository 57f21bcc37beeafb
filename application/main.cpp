// The entry that the engine runs on the interface thread.
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include "application/configuration.h"
#include "application/i18n/tr.h"

extern "C" Q_DECL_EXPORT void korvelan_app_main(QWidget* root, const QStringList* /*arguments*/) {
    using namespace korvelan;
    PlatformCapabilities::initialize();
    auto* layout = new QVBoxLayout(root);
    auto* label = new QLabel(root);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    if (AppConfiguration::validate()) {
        label->setText(tr("Esta versión no está configurada para conectar con Korvelan. Instala la versión "
                          "facilitada por tu empresa."));
    } else {
        label->setText(QStringLiteral("Korvelan"));
    }
    layout->addWidget(label);
}
