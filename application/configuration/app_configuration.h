#pragma once
// The compiled-in service address and its check, the phone/desktop predicate,
// and the phone-only services as they stand on the desktop: present, called,
// and without effect.
#include <QSslConfiguration>
#include <QString>
#include <functional>
#include <optional>

namespace korvelan {

class KorvelanApi;

class AppConfiguration {
public:
    // The base address of every service request, never with a trailing "/".
    static QString resolveApi();
    // None when the compiled-in address is usable, else why not.
    static std::optional<QString> validate();

    // The address compiled into this build (surrounding spaces kept), or the
    // one in the environment variable KORVELAN_SERVICE_ADDRESS when it is set.
    static QString compiledAddress();
    // Tests and the local development service point the client elsewhere.
    static void setCompiledAddressForTesting(const std::optional<QString>& address);

    // TLS settings for the service: the system's authorities plus the PEM file
    // named by KORVELAN_CA_FILE, so that a development or test authority is
    // trusted without switching certificate checks off.
    static QSslConfiguration sslConfiguration();
    static void setExtraAuthorityFileForTesting(const std::optional<QString>& pemFile);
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
