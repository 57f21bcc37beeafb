#pragma once
// Secure key-value storage for tokens and small records. On the desktop it is
// the Secret Service (the user's keyring) reached through libsecret; tests of
// logic use the in-memory form. There is never a fallback to plain files.
#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

class QThreadPool;

namespace korvelan {

class SecureStorageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The storage cannot be reached at all (no Secret Service on the session
// bus, no session bus, or a service that does not answer): asking again will
// not help until the user starts one, so callers tell the user instead of
// offering a retry.
class SecureStorageUnavailable : public SecureStorageError {
public:
    using SecureStorageError::SecureStorageError;
};

class SecureStorage {
public:
    virtual ~SecureStorage() = default;
    // Every operation may throw SecureStorageError.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    virtual QCoro::Task<> remove(QString key) = 0;
    virtual QCoro::Task<QStringList> keys() = 0;
};

// The user's keyring over D-Bus. The blocking libsecret calls run on one
// worker thread of their own, in the order they were asked for, so the
// interface thread never waits on D-Bus.
//
// Before its first operation the storage asks the service a question that
// any Secret Service answers at once. A service that gives no answer within
// `answerWithin` (a hung keyring owns the name) counts as unavailable, and so
// does one whose operation timed out; after that every operation fails at
// once, since each new wait would hold the caller as long again.
class SecretServiceStorage final : public SecureStorage {
public:
    static constexpr std::chrono::milliseconds kAnswerWithin{10000};

    // `application` names the schema the items are filed under.
    explicit SecretServiceStorage(QString application = QStringLiteral("org.korvelan.Korvelan"),
                                  std::chrono::milliseconds answerWithin = kAnswerWithin);
    ~SecretServiceStorage() override;

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;
    QCoro::Task<QStringList> keys() override;

    struct Reach;

private:
    QByteArray _schemaName;
    // Touched by the worker thread only.
    std::shared_ptr<Reach> _reach;
    std::unique_ptr<QThreadPool> _worker;
};

// Keeps everything in memory; tests can make the next operations fail.
class MemorySecureStorage final : public SecureStorage {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;
    QCoro::Task<QStringList> keys() override;

    // The next `count` operations throw SecureStorageError.
    void failNext(int count = 1) { _failures = count; }
    // Operations on keys that start with `prefix` throw (empty = never);
    // SecureStorageUnavailable when `unavailable`, else SecureStorageError.
    void failKeysStartingWith(QString prefix, bool unavailable = false) {
        _failingPrefix = std::move(prefix);
        _prefixUnavailable = unavailable;
    }
    // Every operation throws SecureStorageUnavailable, as with no keyring running.
    void setUnavailable(bool unavailable) { _unavailable = unavailable; }
    // As a locked keyring whose unlock prompt is dismissed: values read as
    // missing, writes and removals throw SecureStorageError, keys are listed.
    void setLocked(bool locked) { _locked = locked; }
    const std::map<QString, QString>& values() const { return _values; }
    int operations() const { return _operations; }

private:
    void maybeFail(const QString& key);
    std::map<QString, QString> _values;
    int _failures = 0;
    int _operations = 0;
    QString _failingPrefix;
    bool _prefixUnavailable = false;
    bool _unavailable = false;
    bool _locked = false;
};

}  // namespace korvelan
