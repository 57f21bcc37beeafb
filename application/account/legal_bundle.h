#pragma once
// The service's current legal documents (GET /legal/current) as the sign-in
// page loads them and the legal documents page shows them, read through
// named accessors that take any JSON value and never fail.
//
// LegalBundleLoader keeps one bundle for one legal language, which follows
// the UI language; only its latest load may change it.
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

#include "application/core/json_value.h"
#include "platform/async/page_scope.h"

namespace korvelan {

class KorvelanApi;

namespace legal {

// The bundle's language, "" when missing.
QString language(const Json& bundle);
// The version as sent (text or number), "" when missing.
QString version(const Json& bundle);
bool approved(const Json& bundle);
// The content's summary, "" when missing.
QString summary(const Json& bundle);
// The document of a section key ("terms", "privacy", "dpa"), or nullptr.
const Json* document(const Json& bundle, const QString& section);
QString title(const Json& document);
// Heading and body of each well-formed section, in order.
std::vector<std::pair<QString, QString>> sections(const Json& document);
// A provider line's value; none when missing or empty.
std::optional<QString> providerValue(const Json& bundle, const char* key);
// A reply usable for `language`: content a map, a text hash, the language asked.
bool acceptable(const Json& reply, const QString& language);

}  // namespace legal

class LegalBundleLoader : public QObject {
    Q_OBJECT
public:
    LegalBundleLoader(KorvelanApi& api, QString language, QObject* parent = nullptr);

    const QString& language() const { return _language; }
    const std::optional<Json>& bundle() const { return _bundle; }
    bool loading() const { return _loading; }
    const std::optional<QString>& failure() const { return _failure; }

    // Loads the bundle in the legal language; an older load's result is dropped.
    QCoro::Task<> load();
    // The legal language follows the UI language; a held or loading bundle
    // is loaded again in the new one after the next frame.
    void syncLanguage(const QString& code);

signals:
    void changed();

private:
    KorvelanApi& _api;
    QString _language;
    std::optional<Json> _bundle;
    bool _loading = false;
    std::optional<QString> _failure;
    qint64 _generation = 0;
    PageScope _scope;  // last: it ends first
};

}  // namespace korvelan
