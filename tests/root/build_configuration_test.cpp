// Where the program connects and whom it trusts, in a release and in a
// development build: only a development build listens to the environment.
#include <gtest/gtest.h>

#include <QFile>
#include <QSslCertificate>

#include "application/configuration.h"

using namespace korvelan;

namespace {

// Sets an environment variable for the life of the guard.
class EnvironmentGuard {
public:
    // Whether the variable was set is kept apart from its value, because one set to an empty
    // string must come back as empty, not vanish.
    EnvironmentGuard(const char* name, const QByteArray& value) : _name(name), _had(qEnvironmentVariableIsSet(name)) {
        if (_had) _old = qgetenv(name);
        qputenv(name, value);
    }
    ~EnvironmentGuard() {
        if (_had) {
            qputenv(_name, _old);
        } else {
            // Putting back an empty value would leave the variable set, which is a different state
            // from the one found.
            qunsetenv(_name);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive the guard, as a string literal does.
    const char* _name;
    bool _had;
    QByteArray _old;
};

const QString kCompiled = QStringLiteral("https://api.korvelan.example/api");
const QString kDevelopmentAuthority = QStringLiteral("/build/test_ca/ca.pem");

TEST(BuildConfiguration, OnlyADevelopmentBuildTakesTheServiceFromTheEnvironment) {
    struct Case {
        const char* name;
        const char* address;    // nullptr: not set
        const char* authority;  // nullptr: not set
        ServiceEndpoint release;
        ServiceEndpoint development;
    };
    // An empty variable counts as one not set: the last row expects the same endpoints as the
    // first.
    const Case cases[] = {
        {"nothing set", nullptr, nullptr, {kCompiled, QString()}, {kCompiled, kDevelopmentAuthority}},
        {"both set",
         "https://elsewhere.example/api",
         "/tmp/other-ca.pem",
         {kCompiled, QString()},
         {QStringLiteral("https://elsewhere.example/api"), QStringLiteral("/tmp/other-ca.pem")}},
        {"both empty", "", "", {kCompiled, QString()}, {kCompiled, kDevelopmentAuthority}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Optional, so that a null in the row creates no guard. Both end with the loop's turn,
        // which restores the environment before the next row.
        std::optional<EnvironmentGuard> address;
        std::optional<EnvironmentGuard> authority;
        if (c.address) address.emplace("KORVELAN_SERVICE_ADDRESS", QByteArray(c.address));
        if (c.authority) authority.emplace("KORVELAN_CA_FILE", QByteArray(c.authority));

        // The kind of build is a template argument, so one test program checks both kinds,
        // whichever it is itself.
        const ServiceEndpoint release = serviceEndpoint<false>(kCompiled, kDevelopmentAuthority);
        EXPECT_EQ(release.address, c.release.address);
        EXPECT_EQ(release.extraAuthorityFile, c.release.extraAuthorityFile);
        const ServiceEndpoint development = serviceEndpoint<true>(kCompiled, kDevelopmentAuthority);
        EXPECT_EQ(development.address, c.development.address);
        EXPECT_EQ(development.extraAuthorityFile, c.development.extraAuthorityFile);
    }
}

// The configuration of this very build follows the rule of its kind.
TEST(BuildConfiguration, ThisBuildFollowsItsKind) {
    // Read before the guards below change the environment, since in a development build the
    // address follows it.
    const QString compiled = AppConfiguration::compiledAddress();
    const QString authority = qEnvironmentVariable("KORVELAN_TEST_CA");
    ASSERT_FALSE(authority.isEmpty()) << "the tests name the test authority";
    QFile pem(authority);
    ASSERT_TRUE(pem.open(QIODevice::ReadOnly));
    const QList<QSslCertificate> testAuthority = QSslCertificate::fromData(pem.readAll(), QSsl::Pem);
    ASSERT_FALSE(testAuthority.isEmpty());

    EnvironmentGuard address("KORVELAN_SERVICE_ADDRESS", "https://elsewhere.example/api");
    // Names a real certificate file, so that its first certificate can be looked for among the
    // accepted authorities.
    EnvironmentGuard trusted("KORVELAN_CA_FILE", authority.toUtf8());
    // Must be read while both guards are alive, because they put the old values back at the end of
    // the test.
    const bool trusts = AppConfiguration::sslConfiguration().caCertificates().contains(testAuthority.first());
    if (AppConfiguration::developmentBuild()) {
        EXPECT_EQ(AppConfiguration::compiledAddress(), QStringLiteral("https://elsewhere.example/api"));
        EXPECT_TRUE(trusts);
    } else {
        // The address must equal the one read before the variable was set, which shows that
        // setting it changed nothing.
        EXPECT_EQ(AppConfiguration::compiledAddress(), compiled);
        EXPECT_FALSE(trusts) << "a release build trusts no authority that the environment names";
    }
}

}  // namespace
