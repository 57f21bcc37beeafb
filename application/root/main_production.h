#pragma once
// Start-up of the production program: the steps that run, strictly in order,
// before the application root takes over (language, configuration check,
// push platform), and the two bare error pages that can end them.
#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace korvelan {

class SecureStorage;

// What start-up is made of. The program uses the defaults; tests replace the
// device storage and the push platform's start.
struct StartupEnvironment {
    // The device storage of every client start-up makes; null: the keyring.
    std::shared_ptr<SecureStorage> storage;
    // Starts the push platform; a throw shows the start-up error page.
    std::function<void()> initializePushPlatform;
};

// Runs start-up inside `host` (the engine's view) and completes once the root
// or one of the error pages is installed. "Reintentar" on the start-up error
// page runs it again with the same environment.
QCoro::Task<> mainProduction(QWidget* host, StartupEnvironment environment = {});

// The frame shown in `host` now; the one before it is discarded.
QWidget* currentFrame(QWidget* host);

}  // namespace korvelan
