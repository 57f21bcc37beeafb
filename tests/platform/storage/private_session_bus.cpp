/*
 * Runs dbus-daemon and gnome-keyring-daemon as child processes in temporary folders and talks to
 * the bus over GDBus connections opened for the purpose. The bus has to start first: its address
 * is known once the daemon has printed it, and the other two classes take that address in start().
 * SilentSecretService and PrivateKeyring both claim org.freedesktop.secrets, so on one bus just
 * one of them can hold it at a time. The calls block the calling thread, and the two classes that
 * run a daemon keep a text about a failure in _error.
 */
#include "tests/platform/storage/private_session_bus.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

#undef signals
#include <gio/gio.h>
#include <libsecret/secret.h>
// GIO's headers use signals as a struct member, which Qt's macro of that name would break. It is
// lifted for those includes and put back here.
#define signals Q_SIGNALS

namespace korvelan::testing {

namespace {

// A session bus that lets anyone own and call anything and knows no
// activatable services: a name nobody owns stays unowned.
constexpr char kConfig[] = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Limits a single wait or call, not a whole method: a start() made of several waits can take
// several times as long.
constexpr int kWaitMs = 10000;

}  // namespace

PrivateSessionBus::PrivateSessionBus() = default;

// Asks the daemon to end and kills it if it has not done so in time. The folder with its socket
// and configuration goes afterwards, since _dir is declared before _daemon and so is destroyed
// later.
PrivateSessionBus::~PrivateSessionBus() {
    if (_daemon.state() == QProcess::NotRunning) return;
    _daemon.terminate();
    if (!_daemon.waitForFinished(kWaitMs)) {
        _daemon.kill();
        _daemon.waitForFinished(kWaitMs);
    }
}

bool PrivateSessionBus::start() {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (program.isEmpty()) {
        _error = QStringLiteral("no dbus-daemon");
        return false;
    }
    if (!_dir.isValid()) {
        _error = QStringLiteral("no temporary folder");
        return false;
    }
    // The configuration lies in the same temporary folder that replaces %1 in it, where the daemon
    // creates its socket.
    QFile config(_dir.filePath(QStringLiteral("session.conf")));
    if (!config.open(QIODevice::WriteOnly) ||
        config.write(QString::fromLatin1(kConfig).arg(_dir.path()).toUtf8()) < 0) {
        _error = QStringLiteral("cannot write the bus configuration");
        return false;
    }
    // Closing flushes the buffered text, so the daemon started next reads a complete file.
    config.close();
    // Without --nofork the daemon could detach, and _daemon would no longer stand for the process
    // to stop. The 1 is the descriptor the address is printed to, standard output, which is read
    // below.
    _daemon.start(program, {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                            QStringLiteral("--print-address=1")});
    if (!_daemon.waitForStarted(kWaitMs)) {
        _error = QStringLiteral("dbus-daemon did not start");
        return false;
    }
    // Output may arrive in pieces, so this waits for a whole line rather than for the first bytes.
    // The wait also fails when the daemon exits early, for example over a configuration it
    // rejects.
    while (!_daemon.canReadLine()) {
        if (!_daemon.waitForReadyRead(kWaitMs)) {
            _error =
                QStringLiteral("dbus-daemon printed no address: ") + QString::fromUtf8(_daemon.readAllStandardError());
            return false;
        }
    }
    // The configuration names just a folder; the daemon picks the socket in it, so the address
    // can't be worked out beforehand.
    _address = QString::fromUtf8(_daemon.readLine()).trimmed();
    return !_address.isEmpty();
}

namespace {

// Runs on the connection's worker thread: calls are taken and dropped, so the
// caller waits until its own timeout.
GDBusMessage* dropCalls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
    // Replies and outgoing messages must pass: the RequestName call in start() goes over this same
    // connection and would otherwise time out.
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
    static_cast<std::atomic<int>*>(data)->fetch_add(1);
    // A filter owns the message it is given. Returning null drops it, so the reference has to be
    // released here.
    g_object_unref(message);
    return nullptr;
}

}  // namespace

bool SilentSecretService::start(const QString& address) {
    GError* error = nullptr;
    _connection =
        g_dbus_connection_new_for_address_sync(address.toUtf8().constData(),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, &error);
    if (!_connection) {
        g_error_free(error);
        return false;
    }
    // Added before the name is requested, so a call sent as soon as the name is taken already
    // meets the filter.
    _filter = g_dbus_connection_add_filter(_connection, dropCalls, &_calls, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        _connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.secrets", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, kWaitMs, nullptr, &error);
    if (!reply) {
        g_error_free(error);
        return false;
    }
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    // With queueing refused, a name that already has another owner gives a different code and
    // start() returns false. The connection then stays open until the destructor.
    return result == 1;  // the primary owner
}

// Also cleans up after a start() that connected but did not get the name. The filter holds a
// pointer to _calls, so it is removed before this object's memory goes.
SilentSecretService::~SilentSecretService() {
    if (!_connection) return;
    if (_filter) g_dbus_connection_remove_filter(_connection, _filter);
    g_dbus_connection_close_sync(_connection, nullptr, nullptr);
    g_object_unref(_connection);
}

namespace {

// Has to stay the same between starts: the collection kept in _home was created with it, and a
// restarted daemon must unlock it again.
constexpr char kKeyringPassword[] = "korvelan-test";

// Opens a new connection instead of the process-wide shared one, so the caller owns it and must
// release it. Null on failure.
GDBusConnection* connectTo(const QString& address) {
    return g_dbus_connection_new_for_address_sync(address.toUtf8().constData(),
                                                  GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                  nullptr, nullptr, nullptr);
}

// One call to the Secret Service; the reply or nothing.
GVariant* callService(GDBusConnection* bus, const char* path, const char* method, GVariant* arguments) {
    // Takes over the floating arguments, so callers don't release them; a reply that is not null
    // is theirs to release.
    return g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", path, "org.freedesktop.Secret.Service", method,
                                       arguments, nullptr, G_DBUS_CALL_FLAGS_NONE, kWaitMs, nullptr, nullptr);
}

}  // namespace

PrivateKeyring::~PrivateKeyring() { stop(); }

// Polls the bus until the name's state matches the one asked for. After stop(), for instance,
// owned is false: while the bus still reports an owner, it sleeps 20 ms and asks again.
bool PrivateKeyring::nameOwned(bool owned) {
    GDBusConnection* bus = connectTo(_address);
    if (!bus) {
        _error = QStringLiteral("cannot connect to the bus");
        return false;
    }
    bool reached = false;
    // Checked between calls, so one slow last call can carry the wait past this limit.
    const QDeadlineTimer deadline(kWaitMs);
    while (!reached && !deadline.hasExpired()) {
        GVariant* reply =
            g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                        "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"),
                                        G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kWaitMs, nullptr, nullptr);
        gboolean has = FALSE;
        if (reply) {
            g_variant_get(reply, "(b)", &has);
            g_variant_unref(reply);
        }
        reached = bool(has) == owned;
        if (!reached) QThread::msleep(20);
    }
    g_object_unref(bus);
    if (!reached)
        _error = owned ? QStringLiteral("the keyring never took its name") : QStringLiteral("the name stayed");
    return reached;
}

bool PrivateKeyring::start(const QString& address) {
    // A running daemon stays on the bus it was started with; the address passed now is ignored.
    if (_daemon.state() != QProcess::NotRunning) return true;
    // libsecret keeps the service it found for the life of the process.
    secret_service_disconnect();
    const QString program = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
    if (program.isEmpty()) {
        _error = QStringLiteral("no gnome-keyring-daemon");
        return false;
    }
    if (!_home.isValid()) {
        _error = QStringLiteral("no temporary folder");
        return false;
    }
    _address = address;
    const QString runtime = _home.filePath(QStringLiteral("run"));
    QDir().mkpath(runtime);
    // The runtime directory must belong to its user alone, mode 0700, under the XDG base directory
    // rules.
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Starts from the test's own environment, so that the program still finds what it needs, then
    // points the home, data, configuration and runtime folders into _home. This keeps the user's
    // real keyring out of the test.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), _home.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), _home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), _home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    _daemon.setProcessEnvironment(environment);
    _daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    _daemon.start(program,
                  {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
    if (!_daemon.waitForStarted(kWaitMs)) {
        _error = QStringLiteral("gnome-keyring-daemon did not start");
        return false;
    }
    // The password ends with the input; an empty one would ask through a window.
    _daemon.write(kKeyringPassword);
    _daemon.waitForBytesWritten(kWaitMs);
    _daemon.closeWriteChannel();
    // A started process is not yet a usable service: a client that calls before the name is taken
    // finds nobody there.
    return nameOwned(true);
}

// Leaves _home in place, which is what lets the items survive until the next start(). Without a
// running daemon it returns at once, so the destructor may call it on an object that was not
// started.
bool PrivateKeyring::stop() {
    if (_daemon.state() == QProcess::NotRunning) return true;
    _daemon.terminate();
    if (!_daemon.waitForFinished(kWaitMs)) {
        _daemon.kill();
        _daemon.waitForFinished(kWaitMs);
    }
    // The bus frees the name when it notices the closed connection, which can come after the
    // process has ended. Returning earlier could let the next start() mistake the old owner for
    // the new one.
    return nameOwned(false);
}

// Works in two calls: ReadAlias turns "default" into the collection's object path, and Lock takes
// a list with that one path.
bool PrivateKeyring::lock() {
    GDBusConnection* bus = connectTo(_address);
    if (!bus) {
        _error = QStringLiteral("cannot connect to the bus");
        return false;
    }
    bool locked = false;
    if (GVariant* alias = callService(bus, "/org/freedesktop/secrets", "ReadAlias", g_variant_new("(s)", "default"))) {
        const gchar* collection = nullptr;
        // The & borrows the string from alias instead of copying it, so alias must not be released
        // until Lock has been sent.
        g_variant_get(alias, "(&o)", &collection);
        const gchar* objects[] = {collection};
        GVariant* reply = callService(bus, "/org/freedesktop/secrets", "Lock",
                                      g_variant_new("(@ao)", g_variant_new_objv(objects, 1)));
        if (reply) {
            locked = true;
            g_variant_unref(reply);
        }
        g_variant_unref(alias);
    }
    g_object_unref(bus);
    if (!locked) _error = QStringLiteral("the collection could not be locked");
    return locked;
}

}  // namespace korvelan::testing
