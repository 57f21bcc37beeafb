#include "tests/platform/storage/private_session_bus.h"

#include <QFile>
#include <QStandardPaths>

#undef signals
#include <gio/gio.h>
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

constexpr int kWaitMs = 10000;

}  // namespace

PrivateSessionBus::PrivateSessionBus() = default;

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
    QFile config(_dir.filePath(QStringLiteral("session.conf")));
    if (!config.open(QIODevice::WriteOnly) ||
        config.write(QString::fromLatin1(kConfig).arg(_dir.path()).toUtf8()) < 0) {
        _error = QStringLiteral("cannot write the bus configuration");
        return false;
    }
    config.close();
    _daemon.start(program, {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                            QStringLiteral("--print-address=1")});
    if (!_daemon.waitForStarted(kWaitMs)) {
        _error = QStringLiteral("dbus-daemon did not start");
        return false;
    }
    while (!_daemon.canReadLine()) {
        if (!_daemon.waitForReadyRead(kWaitMs)) {
            _error =
                QStringLiteral("dbus-daemon printed no address: ") + QString::fromUtf8(_daemon.readAllStandardError());
            return false;
        }
    }
    _address = QString::fromUtf8(_daemon.readLine()).trimmed();
    return !_address.isEmpty();
}

namespace {

// Runs on the connection's worker thread: calls are taken and dropped, so the
// caller waits until its own timeout.
GDBusMessage* dropCalls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
    static_cast<std::atomic<int>*>(data)->fetch_add(1);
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
    return result == 1;  // the primary owner
}

SilentSecretService::~SilentSecretService() {
    if (!_connection) return;
    if (_filter) g_dbus_connection_remove_filter(_connection, _filter);
    g_dbus_connection_close_sync(_connection, nullptr, nullptr);
    g_object_unref(_connection);
}

}  // namespace korvelan::testing
