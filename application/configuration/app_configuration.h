#pragma once
// The compiled-in service address and its check, the phone/desktop predicate,
// and the phone-only services as they stand on the desktop: present, called,
// and without effect.
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <QtGlobal>
#include <functional>
#include <optional>

namespace korvelan {

class KorvelanApi;

// Where the service client connects, and the one certificate authority it
// trusts beside the system's (empty: none).
struct ServiceEndpoint {
    QString address;
    QString extraAuthorityFile;
};

// The endpoint of a build. Only a development build listens to the
// environment (KORVELAN_SERVICE_ADDRESS, KORVELAN_CA_FILE) and trusts the
// development certificate authority: in a program that users run, whoever can
// set their environment could otherwise send their password and tokens
// elsewhere. A release build knows only its compiled-in address.
template <bool Development>
ServiceEndpoint serviceEndpoint(const QString& compiledAddress, const QString& developmentAuthority) {
    if constexpr (Development) {
        const QString address = qEnvironmentVariable("KORVELAN_SERVICE_ADDRESS");
        const QString authority = qEnvironmentVariable("KORVELAN_CA_FILE");
        return {address.isEmpty() ? compiledAddress : address, authority.isEmpty() ? developmentAuthority : authority};
    } else {
        Q_UNUSED(developmentAuthority);
        return {compiledAddress, QString()};
    }
}

class AppConfiguration {
public:
    // The base address of every service request, never with a trailing "/".
    static QString resolveApi();
    // None when the compiled-in address is usable, else why not.
    static std::optional<QString> validate();

    // Whether this is a development build (see serviceEndpoint).
    static bool developmentBuild();

    // The address compiled into this build (surrounding spaces kept); in a
    // development build the environment may name another one.
    static QString compiledAddress();
    // Tests and the local development service point the client elsewhere.
    static void setCompiledAddressForTesting(const std::optional<QString>& address);

    // TLS settings for the service: the system's authorities, plus, in a
    // development build, the development authority (or the PEM file that
    // KORVELAN_CA_FILE names), so that the local service is trusted without
    // switching certificate checks off.
    static QSslConfiguration sslConfiguration();
    static void setExtraAuthorityFileForTesting(const std::optional<QString>& pemFile);

    // Scheme and host of the web map service that driving directions open
    // in the system browser (compiled in, "https://www.google.com" unless the
    // build names another).
    static QUrl directionsService();
    // The service's public web address, which heads the access data handed
    // to a new member.
    static QString publicWebAddress();
    static void setDirectionsServiceForTesting(const std::optional<QUrl>& address);
};

class PlatformCapabilities {
public:
    static void initialize();
    static bool isMobile();
};

// The push platform's app; there is none on the desktop.
struct FirebaseApp {};
std::optional<FirebaseApp> initializeKorvelanFirebase();
void clearPushInstallation();

struct PushCallbacks {
    std::function<void(const QString& conversationId, const QString& messageId)> openConversation;
    std::function<void(const QString& tripId)> openTrip;
    std::function<void()> openNotifications;
    std::function<void()> openOffers;
    std::function<void()> openIncidents;
    std::function<void()> openUrgentMessages;
    std::function<void()> refreshCounts;
    std::function<void(const QString& token)> tokenChanged;
};

// Push registration of the signed-in shell. On the desktop it keeps only the
// callback that opens a conversation and never talks to the service.
class PushService {
public:
    PushService() = default;
    void attach(KorvelanApi* client, const QString& memberId, PushCallbacks callbacks);
    void detach();
    void dispose();
    bool hasConversationCallback() const { return static_cast<bool>(_openConversation); }

private:
    std::function<void(const QString&, const QString&)> _openConversation;
    bool _initialised = false;
};

class WorkBubble {
public:
    static void sync();
    static void stop();
    static int generation();
};

class BackgroundWorkSession {
public:
    static bool configure(bool enabled, std::optional<qint64> endsAtMs = std::nullopt);
};

}  // namespace korvelan
