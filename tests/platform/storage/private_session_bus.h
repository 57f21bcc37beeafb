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

// The keyring daemon of the desktop on a private bus, with a home of its own
// and its collection unlocked by a fixed password. Its items outlast a stop,
// so that a test can take the keyring away and bring it back.
class PrivateKeyring {
public:
    PrivateKeyring() = default;
    ~PrivateKeyring();
    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    // Starts the daemon on the bus at `address` (again, after stop()) and
    // waits until it owns the Secret Service's name; nothing when it runs
    // already. A start after a stop is the one a new process meets: the
    // connection this process kept to the daemon before is dropped. False
    // when it cannot; error() says why.
    bool start(const QString& address);
    // Ends the daemon and waits until the name is free.
    bool stop();
    // Locks the default collection, as the desktop does when the screen locks.
    bool lock();
    QString error() const { return _error; }

private:
    bool nameOwned(bool owned);
    QTemporaryDir _home;
    QProcess _daemon;
    QString _address;
    QString _error;
};

}  // namespace korvelan::testing
