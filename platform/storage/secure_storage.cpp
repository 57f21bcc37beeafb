#include "platform/storage/secure_storage.h"

#include <QCoroFuture>
#include <QThreadPool>
#include <QUnhandledException>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <mutex>

// libsecret's headers use "signals" as a field name, which Qt defines away.
#undef signals
#include <libsecret/secret.h>
#define signals Q_SIGNALS

namespace korvelan {

namespace {

constexpr const char* kKeyAttribute = "key";
// Where every Secret Service is found on the session bus.
constexpr const char* kServiceName = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";

// GCC 12 destroys temporaries of a co_await expression twice, so every
// awaited future below is a named local first.

// One schema per application name; libsecret keeps a pointer to it.
const SecretSchema* schemaFor(const QByteArray& name) {
    static std::map<QByteArray, std::unique_ptr<SecretSchema>> schemas;
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    auto& slot = schemas[name];
    if (!slot) {
        slot = std::make_unique<SecretSchema>();
        slot->name = name.constData();
        slot->flags = SECRET_SCHEMA_NONE;
        slot->attributes[0].name = kKeyAttribute;
        slot->attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        slot->attributes[1].name = nullptr;  // the list ends here
    }
    return slot.get();
}

// True when the service was asked and gave no answer in time.
bool timedOut(const GError* error) {
    if (!error) return false;
    if (error->domain == G_IO_ERROR) return error->code == G_IO_ERROR_TIMED_OUT;
    return error->domain == G_DBUS_ERROR &&
           (error->code == G_DBUS_ERROR_TIMEOUT || error->code == G_DBUS_ERROR_TIMED_OUT ||
            error->code == G_DBUS_ERROR_NO_REPLY);
}

// True when the error says that there is no Secret Service to talk to, as
// opposed to one that refused or failed this operation.
bool serviceMissing(const GError* error) {
    if (!error) return false;
    if (timedOut(error)) return true;
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FORK_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
        case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
        case G_DBUS_ERROR_SPAWN_FILE_INVALID:
        case G_DBUS_ERROR_SPAWN_NO_MEMORY:
            return true;
        default:
            return false;
        }
    }
    // No session bus to connect to at all.
    return error->domain == G_IO_ERROR &&
           (error->code == G_IO_ERROR_NOT_FOUND || error->code == G_IO_ERROR_NOT_SUPPORTED ||
            error->code == G_IO_ERROR_CONNECTION_REFUSED || error->code == G_IO_ERROR_INVALID_ARGUMENT);
}

}  // namespace

struct SecretServiceStorage::Reach {
    enum class State { Unknown, Answering, Silent };
    State state = State::Unknown;
    int answerWithinMs = 0;
};

namespace {

using Reach = SecretServiceStorage::Reach;

[[noreturn]] void fail(Reach& reach, GError* error, const char* what) {
    // A service that let a call time out is not waited for again.
    if (timedOut(error)) reach.state = Reach::State::Silent;
    std::string message = std::string("secure storage: ") + what;
    const bool unavailable = serviceMissing(error);
    if (error) {
        message += ": ";
        message += error->message;
        g_error_free(error);
    }
    if (unavailable) throw SecureStorageUnavailable(message);
    throw SecureStorageError(message);
}

// Makes sure that a Secret Service answers before libsecret is asked: its
// own calls wait up to the D-Bus default of 25 seconds each, several times
// over for one operation. Reading a property of the service is answered by
// any implementation at once; an error reply is an answer too.
void ensureAnswering(Reach& reach) {
    if (reach.state == Reach::State::Answering) return;
    if (reach.state == Reach::State::Silent)
        throw SecureStorageUnavailable("secure storage: the Secret Service did not answer");
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) fail(reach, error, "no session bus");
    GVariant* reply =
        g_dbus_connection_call_sync(bus, kServiceName, kServicePath, "org.freedesktop.DBus.Properties", "Get",
                                    g_variant_new("(ss)", kServiceInterface, "Collections"), nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, reach.answerWithinMs, nullptr, &error);
    g_object_unref(bus);
    if (reply) g_variant_unref(reply);
    if (serviceMissing(error)) fail(reach, error, "the Secret Service cannot be reached");
    if (error) g_error_free(error);
    reach.state = Reach::State::Answering;
}

// QtConcurrent hands an exception of the worker back wrapped; callers need
// its own type to tell an absent keyring from a failed operation.
[[noreturn]] void rethrowUnwrapped(const QUnhandledException& e) {
    if (e.exception()) std::rethrow_exception(e.exception());
    throw SecureStorageError("secure storage: the worker failed");
}

}  // namespace

SecretServiceStorage::SecretServiceStorage(QString application, std::chrono::milliseconds answerWithin)
    : _schemaName(application.toUtf8()), _reach(std::make_shared<Reach>()), _worker(std::make_unique<QThreadPool>()) {
    // D-Bus takes a timeout in whole milliseconds; 0 or less would mean its default.
    _reach->answerWithinMs = int(std::clamp<std::chrono::milliseconds::rep>(answerWithin.count(), 1, 1 << 30));
    _worker->setMaxThreadCount(1);
    schemaFor(_schemaName);
}

SecretServiceStorage::~SecretServiceStorage() { _worker->waitForDone(); }

QCoro::Task<std::optional<QString>> SecretServiceStorage::read(QString key) {
    const SecretSchema* schema = schemaFor(_schemaName);
    auto work = QtConcurrent::run(_worker.get(), [schema, key, reach = _reach]() -> std::optional<QString> {
        ensureAnswering(*reach);
        GError* error = nullptr;
        const QByteArray k = key.toUtf8();
        gchar* value = secret_password_lookup_sync(schema, nullptr, &error, kKeyAttribute, k.constData(), nullptr);
        if (error) fail(*reach, error, "read failed");
        if (!value) return std::nullopt;
        QString out = QString::fromUtf8(value);
        secret_password_free(value);
        return out;
    });
    try {
        co_return co_await work;
    } catch (const QUnhandledException& e) {
        rethrowUnwrapped(e);
    }
}

QCoro::Task<> SecretServiceStorage::write(QString key, QString value) {
    const SecretSchema* schema = schemaFor(_schemaName);
    auto work = QtConcurrent::run(_worker.get(), [schema, key, value, reach = _reach] {
        ensureAnswering(*reach);
        GError* error = nullptr;
        const QByteArray k = key.toUtf8();
        const QByteArray v = value.toUtf8();
        const QByteArray label = "Korvelan: " + k;
        const gboolean ok =
            secret_password_store_sync(schema, SECRET_COLLECTION_DEFAULT, label.constData(), v.constData(), nullptr,
                                       &error, kKeyAttribute, k.constData(), nullptr);
        if (error || !ok) fail(*reach, error, "write failed");
    });
    try {
        co_await work;
    } catch (const QUnhandledException& e) {
        rethrowUnwrapped(e);
    }
}

QCoro::Task<> SecretServiceStorage::remove(QString key) {
    const SecretSchema* schema = schemaFor(_schemaName);
    auto work = QtConcurrent::run(_worker.get(), [schema, key, reach = _reach] {
        ensureAnswering(*reach);
        GError* error = nullptr;
        const QByteArray k = key.toUtf8();
        secret_password_clear_sync(schema, nullptr, &error, kKeyAttribute, k.constData(), nullptr);
        if (error) fail(*reach, error, "delete failed");
        // A locked collection keeps its items and reports nothing removed, as
        // if there had been none: the item is looked for again.
        GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attributes, const_cast<char*>(kKeyAttribute), const_cast<char*>(k.constData()));
        GList* left = secret_password_searchv_sync(schema, attributes, SECRET_SEARCH_ALL, nullptr, &error);
        g_hash_table_unref(attributes);
        const bool kept = left != nullptr;
        g_list_free_full(left, g_object_unref);
        if (error) fail(*reach, error, "delete failed");
        if (kept) fail(*reach, nullptr, "delete failed: the item is still there (a locked keyring)");
    });
    try {
        co_await work;
    } catch (const QUnhandledException& e) {
        rethrowUnwrapped(e);
    }
}

QCoro::Task<QStringList> SecretServiceStorage::keys() {
    const SecretSchema* schema = schemaFor(_schemaName);
    auto work = QtConcurrent::run(_worker.get(), [schema, reach = _reach]() -> QStringList {
        ensureAnswering(*reach);
        GError* error = nullptr;
        GHashTable* none = g_hash_table_new(g_str_hash, g_str_equal);
        GList* items = secret_password_searchv_sync(schema, none, SECRET_SEARCH_ALL, nullptr, &error);
        g_hash_table_unref(none);
        if (error) fail(*reach, error, "listing failed");
        QStringList out;
        for (GList* it = items; it; it = it->next) {
            auto* item = static_cast<SecretRetrievable*>(it->data);
            GHashTable* attributes = secret_retrievable_get_attributes(item);
            if (auto* key = static_cast<const char*>(g_hash_table_lookup(attributes, kKeyAttribute))) {
                out.push_back(QString::fromUtf8(key));
            }
            g_hash_table_unref(attributes);
        }
        g_list_free_full(items, g_object_unref);
        out.removeDuplicates();
        return out;
    });
    try {
        co_return co_await work;
    } catch (const QUnhandledException& e) {
        rethrowUnwrapped(e);
    }
}

void MemorySecureStorage::maybeFail(const QString& key) {
    ++_operations;
    if (_unavailable) throw SecureStorageUnavailable("secure storage: injected absence of the service");
    if (_failures > 0) {
        --_failures;
        throw SecureStorageError("secure storage: injected failure");
    }
    if (!_failingPrefix.isEmpty() && key.startsWith(_failingPrefix)) {
        if (_prefixUnavailable) throw SecureStorageUnavailable("secure storage: injected absence of the service");
        throw SecureStorageError("secure storage: injected failure");
    }
}

QCoro::Task<std::optional<QString>> MemorySecureStorage::read(QString key) {
    maybeFail(key);
    if (_locked) co_return std::nullopt;
    auto it = _values.find(key);
    co_return it == _values.end() ? std::nullopt : std::optional<QString>(it->second);
}

QCoro::Task<> MemorySecureStorage::write(QString key, QString value) {
    maybeFail(key);
    if (_locked) throw SecureStorageError("secure storage: injected locked collection");
    _values[key] = value;
    co_return;
}

QCoro::Task<> MemorySecureStorage::remove(QString key) {
    maybeFail(key);
    if (_locked && _values.count(key)) throw SecureStorageError("secure storage: injected locked collection");
    _values.erase(key);
    co_return;
}

QCoro::Task<QStringList> MemorySecureStorage::keys() {
    maybeFail(QString());
    QStringList out;
    for (auto& [k, _] : _values) out.push_back(k);
    co_return out;
}

}  // namespace korvelan
