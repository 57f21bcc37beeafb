/*
 * Checks how the service address is validated and resolved, and that platform services stay idle
 * on a desktop. The address is static state read by both validate() and resolveApi(), so each
 * address test installs its own through a guard that must be alive during the call. The last test
 * needs no address and works on the platform classes directly.
 */
#include <gtest/gtest.h>

#include "application/configuration/app_configuration.h"

using namespace korvelan;

namespace {
// The destructor clears the address instead of putting an earlier one back, so guards must not be
// nested: when the inner one ends, the outer one's address is gone too.
struct AddressGuard {
    explicit AddressGuard(const char* address) {
        AppConfiguration::setCompiledAddressForTesting(QString::fromUtf8(address));
    }
    ~AddressGuard() { AppConfiguration::setCompiledAddressForTesting(std::nullopt); }
};
}  // namespace

TEST(AppConfiguration, ValidatesTheCompiledAddress) {
    struct Case {
        const char* address;
        const char* message;  // nullptr: usable
    };
    const Case cases[] = {
        {"https://api.korvelan.example/api", nullptr},
        {"  https://api.korvelan.example/api//  ", nullptr},
        {"", "Falta la dirección del servicio."},
        {"   ", "Falta la dirección del servicio."},
        {"http://api.korvelan.example/api", "La distribución requiere una conexión HTTPS."},
        {"https://api.korvelan.example/api?x=1", "Dirección de servicio inválida."},
        {"https://api.korvelan.example/api#top", "Dirección de servicio inválida."},
        {"https://user:pw@api.korvelan.example/api", "Dirección de servicio inválida."},
        {"ftp://api.korvelan.example/api", "Dirección de servicio inválida."},
        {"/api", "Dirección de servicio inválida."},
        {"https:///api", "Dirección de servicio inválida."},
        {"not a url", "Dirección de servicio inválida."},
    };
    for (const auto& c : cases) {
        AddressGuard guard(c.address);
        const auto message = AppConfiguration::validate();
        if (c.message) {
            ASSERT_TRUE(message.has_value()) << c.address;
            EXPECT_EQ(message->toStdString(), c.message) << c.address;
        } else {
            // The streamed text is evaluated only when the expectation fails, which is when the
            // optional holds a message to dereference.
            EXPECT_FALSE(message.has_value()) << c.address << ": " << message->toStdString();
        }
    }
}

TEST(AppConfiguration, ResolvesWithoutTrailingSlashes) {
    {
        AddressGuard guard(" https://api.korvelan.example/api/// ");
        EXPECT_EQ(AppConfiguration::resolveApi().toStdString(), "https://api.korvelan.example/api");
    }
    {
        AddressGuard guard("");
        EXPECT_EQ(AppConfiguration::resolveApi().toStdString(), "http://127.0.0.1:8000");
    }
}

TEST(PlatformCapabilities, DesktopServicesAreInert) {
    PlatformCapabilities::initialize();
    EXPECT_FALSE(PlatformCapabilities::isMobile());
    EXPECT_FALSE(initializeKorvelanFirebase().has_value());
    EXPECT_FALSE(BackgroundWorkSession::configure(true, 123));

    PushService push;
    int opened = 0;
    PushCallbacks callbacks;
    callbacks.openConversation = [&](const QString&, const QString&) { ++opened; };
    push.attach(nullptr, "7", callbacks);
    EXPECT_TRUE(push.hasConversationCallback());
    push.detach();
    EXPECT_FALSE(push.hasConversationCallback());

    // Measured against a count taken first, so earlier calls in the process do not matter; sync()
    // and stop() together add exactly one.
    const int before = WorkBubble::generation();
    WorkBubble::sync();
    WorkBubble::stop();
    EXPECT_EQ(WorkBubble::generation(), before + 1);
}
