#pragma once
// A D-Bus session bus of a test's own, with no service that the bus could
// start on demand (the machine's keyring among them), and a holder of the
// Secret Service's name that takes every call and never answers, as a hung
// keyring does. A process keeps the first session bus it connects to, so a
// test that uses them runs in a program of its own.
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <atomic>

typedef struct _GDBusConnection GDBusConnection;

namespace korvelan::testing {

class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // False when no dbus-daemon could be started; error() says why.
    bool start();
    QString address() const { return _address; }
    QString error() const { return _error; }

private:
    QTemporaryDir _dir;
    QProcess _daemon;
    QString _address;
    QString _error;
};

class SilentSecretService {
public:
    SilentSecretService() = default;
    ~SilentSecretService();
    SilentSecretService(const SilentSecretService&) = delete;
    SilentSecretService& operator=(const SilentSecretService&) = delete;

    // Owns "org.freedesktop.secrets" on the bus at `address`.
    bool start(const QString& address);
    // Method calls that reached the name (none of them answered).
    int callsReceived() const { return _calls.load(); }

private:
    GDBusConnection* _connection = nullptr;
    unsigned _filter = 0;
    std::atomic<int> _calls{0};
};

}  // namespace korvelan::testing
