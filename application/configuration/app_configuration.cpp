/*
 * Supplies the service address, the map address and the TLS settings from build macros, each of
 * which yields to an override when one has been set. The overrides live in function-local statics,
 * so they hold for the whole process until replaced or reset. resolveApi and validate both start
 * from compiledAddress, but only resolveApi puts a default in place of an empty one. The push,
 * bubble and background functions at the end keep at most a callback, a flag or a counter.
 */
#include "application/configuration/app_configuration.h"

#include <QFile>
#include <QSslCertificate>
#include <QUrl>

#include "application/i18n/tr.h"

#ifndef KORVELAN_DIRECTIONS_ADDRESS
#define KORVELAN_DIRECTIONS_ADDRESS "https://www.google.com"
#endif
#ifndef KORVELAN_PUBLIC_WEB_ADDRESS
#define KORVELAN_PUBLIC_WEB_ADDRESS "https://korvelan.app"
#endif
#ifndef KORVELAN_SERVICE_ADDRESS
#define KORVELAN_SERVICE_ADDRESS ""
#endif
#ifndef KORVELAN_DEVELOPMENT_BUILD
#define KORVELAN_DEVELOPMENT_BUILD 0
#endif
#ifndef KORVELAN_DEVELOPMENT_AUTHORITY
#define KORVELAN_DEVELOPMENT_AUTHORITY ""
#endif

namespace korvelan {

namespace {
// A constant expression, so that it can choose the serviceEndpoint branch at compile time.
constexpr bool kDevelopmentBuild = KORVELAN_DEVELOPMENT_BUILD != 0;

// Built afresh at each call, so a development build sees the environment as it is at that moment.
ServiceEndpoint buildEndpoint() {
    return serviceEndpoint<kDevelopmentBuild>(QString::fromUtf8(KORVELAN_SERVICE_ADDRESS),
                                              QString::fromUtf8(KORVELAN_DEVELOPMENT_AUTHORITY));
}

// nullopt means no override, while an empty string is one: it makes validate report a missing
// address whatever was compiled in.
std::optional<QString>& addressOverride() {
    static std::optional<QString> value;
    return value;
}
std::optional<QString>& authorityOverride() {
    static std::optional<QString> value;
    return value;
}
bool& mobileFlag() {
    static bool value = false;
    return value;
}
std::optional<QUrl>& directionsOverride() {
    static std::optional<QUrl> value;
    return value;
}
int& bubbleGeneration() {
    static int value = 0;
    return value;
}
}  // namespace

bool AppConfiguration::developmentBuild() { return kDevelopmentBuild; }

QString AppConfiguration::compiledAddress() {
    if (addressOverride()) return *addressOverride();
    return buildEndpoint().address;
}

void AppConfiguration::setCompiledAddressForTesting(const std::optional<QString>& address) {
    addressOverride() = address;
}

QUrl AppConfiguration::directionsService() {
    if (directionsOverride()) return *directionsOverride();
    return QUrl(QString::fromUtf8(KORVELAN_DIRECTIONS_ADDRESS));
}

QString AppConfiguration::publicWebAddress() { return QString::fromUtf8(KORVELAN_PUBLIC_WEB_ADDRESS); }

void AppConfiguration::setDirectionsServiceForTesting(const std::optional<QUrl>& address) {
    directionsOverride() = address;
}

// Trimming comes before the slashes are cut, since a trailing space would hide them; an address
// ending in "// " loses all three characters.
QString AppConfiguration::resolveApi() {
    QString address = compiledAddress().trimmed();
    if (address.isEmpty()) return QStringLiteral("http://127.0.0.1:8000");
    while (address.endsWith(u'/')) address.chop(1);
    return address;
}

std::optional<QString> AppConfiguration::validate() {
    const QString address = compiledAddress().trimmed();
    if (address.isEmpty()) return tr("Falta la dirección del servicio.");
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // Plain http counts as readable here so that it gets its own message below. A query or
    // fragment is refused because a request path appended after it would become part of it.
    const bool readable = url.isValid() && !url.host().isEmpty() && (scheme == "http" || scheme == "https") &&
                          url.userInfo().isEmpty() && !url.hasQuery() && !url.hasFragment();
    if (!readable) return tr("Dirección de servicio inválida.");
    if (scheme == "http") return tr("La distribución requiere una conexión HTTPS.");
    return std::nullopt;
}

QSslConfiguration AppConfiguration::sslConfiguration() {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // An empty override means no extra authority, even when the build names one.
    const QString file = authorityOverride().value_or(buildEndpoint().extraAuthorityFile);
    if (!file.isEmpty()) {
        QFile pem(file);
        if (pem.open(QIODevice::ReadOnly)) {
            const auto extra = QSslCertificate::fromData(pem.readAll(), QSsl::Pem);
            // Added to a copy of the default configuration, beside the system's authorities. A
            // file that cannot be opened or holds no certificate leaves the copy as it was, with
            // the usual checks in force.
            if (!extra.isEmpty()) config.addCaCertificates(extra);
        }
    }
    return config;
}

void AppConfiguration::setExtraAuthorityFileForTesting(const std::optional<QString>& pemFile) {
    authorityOverride() = pemFile;
}

// isMobile answers false until this has run, on phones too.
void PlatformCapabilities::initialize() {
#if defined(Q_OS_ANDROID) || defined(Q_OS_IOS)
    mobileFlag() = true;
#else
    mobileFlag() = false;
#endif
}

bool PlatformCapabilities::isMobile() { return mobileFlag(); }

std::optional<FirebaseApp> initializeKorvelanFirebase() {
    // The push platform exists only on the phones; the desktop has no app.
    return std::nullopt;
}

void clearPushInstallation() {}

// Only openConversation is kept; the other callbacks are dropped, and a second attach replaces the
// first.
void PushService::attach(KorvelanApi*, const QString&, PushCallbacks callbacks) {
    _openConversation = std::move(callbacks.openConversation);
}

void PushService::detach() {
    // No client and no token are ever set on the desktop, so nothing is sent.
    _openConversation = nullptr;
}

void PushService::dispose() { _initialised = false; }

void WorkBubble::sync() {}

// Each stop changes the number, so a caller that remembered generation() can tell that a stop has
// come since.
void WorkBubble::stop() { ++bubbleGeneration(); }

int WorkBubble::generation() { return bubbleGeneration(); }

bool BackgroundWorkSession::configure(bool, std::optional<qint64>) { return false; }

}  // namespace korvelan
