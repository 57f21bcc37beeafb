#include "application/root/main_production.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <exception>

#include "application/api/device_records.h"
#include "application/api/korvelan_api.h"
#include "application/components/shown_text.h"
#include "application/configuration/app_configuration.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"
#include "application/root/korvelan_production_app.h"
#include "platform/async/launch.h"

namespace korvelan {

namespace {

const char* const kFrameName = "korvelan-frame";

// A bare frame: the engine view's only child, filling it.
void installFrame(QWidget* host, QWidget* frame) {
    auto* layout = qobject_cast<QVBoxLayout*>(host->layout());
    if (!layout) {
        layout = new QVBoxLayout(host);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    if (QWidget* old = currentFrame(host)) {
        // The old frame may be the one whose button started this run.
        old->setObjectName(QString());
        old->hide();
        layout->removeWidget(old);
        old->deleteLater();
    }
    frame->setObjectName(QString::fromLatin1(kFrameName));
    layout->addWidget(frame);
    frame->show();
}

QWidget* configurationErrorPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 24, 24, 24);
    auto* text =
        new QLabel(korvelan::tr("Esta versión no está configurada para conectar con Korvelan. Instala la versión "
                                "facilitada por tu empresa."));
    text->setObjectName(QStringLiteral("configuration-error"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    layout->addWidget(text, 0, Qt::AlignCenter);
    return page;
}

QWidget* startupErrorPage(QWidget* host, const StartupEnvironment& environment) {
    auto* page = new QWidget;
    auto* outer = new QVBoxLayout(page);
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* text = new QLabel(korvelan::tr("No se pudo iniciar Korvelan."));
    text->setObjectName(QStringLiteral("startup-error"));
    text->setAlignment(Qt::AlignCenter);
    auto* retry = new QPushButton;
    setShownText(retry, korvelan::tr("Reintentar"));
    retry->setObjectName(QStringLiteral("startup-retry"));
    retry->setFlat(true);
    retry->setCursor(Qt::PointingHandCursor);
    QObject::connect(retry, &QPushButton::clicked, page, [host = QPointer<QWidget>(host), environment] {
        if (host) launch(mainProduction(host, environment));
    });
    layout->addWidget(text);
    layout->addWidget(retry, 0, Qt::AlignHCenter);
    outer->addWidget(column, 0, Qt::AlignCenter);
    return page;
}

// The language saved on the device, through a client of its own.
QCoro::Task<std::optional<QString>> readSavedUiLanguage(KorvelanApi& api) {
    co_return co_await api.records().savedUiLanguage();
}

}  // namespace

QWidget* currentFrame(QWidget* host) {
    return host ? host->findChild<QWidget*>(QString::fromLatin1(kFrameName), Qt::FindDirectChildrenOnly) : nullptr;
}

QCoro::Task<> mainProduction(QWidget* host, StartupEnvironment environment) {
    // 1. The engine's binding: everything below draws into the host view.
    QPointer<QWidget> guard(host);
    if (!guard) co_return;

    // 2. The capability flags that later code asks.
    PlatformCapabilities::initialize();

    // 3. The saved UI language, read by a client that serves for nothing else
    // and is closed before the root makes its own.
    {
        KorvelanApi probe(environment.storage);
        try {
            const std::optional<QString> saved = co_await readSavedUiLanguage(probe);
            if (saved) UiStrings::setCurrentLanguage(UiStrings::normalize(*saved));
        } catch (...) {
            // Unreadable storage or a useless value: the current language stays.
        }
        probe.close();
    }
    if (!guard) co_return;

    // 4. A build whose service address is unusable never goes further. The
    // message itself is not shown: the page always says the same.
    if (AppConfiguration::validate()) {
        installFrame(host, configurationErrorPage());
        co_return;
    }

    // 5. The push platform (only the phones have one).
    try {
        if (environment.initializePushPlatform) {
            environment.initializePushPlatform();
        } else {
            initializeKorvelanFirebase();
        }
    } catch (...) {
        installFrame(host, startupErrorPage(host, environment));
        co_return;
    }

    // 6. The root owns everything from here on.
    installFrame(host, new KorvelanProductionApp(environment.storage));
}

}  // namespace korvelan
