/*
 * Reads a legal documents reply and loads it for one language. LegalBundleLoader keeps a reply
 * only when acceptable passes it, and otherwise sets a failure text; it emits changed() when a
 * load starts and when it settles. load and syncLanguage share a generation counter, which decides
 * whether a finished request may still write its result.
 */
#include "application/account/legal_bundle.h"

#include <QTimer>

#include "application/api/korvelan_api.h"
#include "application/i18n/tr.h"
#include "platform/async/launch.h"

namespace korvelan {

namespace legal {

namespace {

const Json& content(const Json& bundle) { return readMap(bundle, "content"); }

}  // namespace

QString language(const Json& bundle) { return qText(readText(bundle, "language")); }

QString version(const Json& bundle) { return qText(readText(bundle, "version")); }

bool approved(const Json& bundle) {
    const Json* status = jsonMember(bundle, "status");
    // Only the exact text counts: a missing status, another type or "Approved" is not approved.
    return status && status->is_string() && *status == "approved";
}

QString summary(const Json& bundle) { return qText(readText(content(bundle), "summary")); }

const Json* document(const Json& bundle, const QString& section) {
    const Json* found = jsonMember(content(bundle), stdText(section));
    return found && found->is_object() ? found : nullptr;
}

QString title(const Json& document) { return qText(readText(document, "title")); }

std::vector<std::pair<QString, QString>> sections(const Json& document) {
    std::vector<std::pair<QString, QString>> out;
    for (const Json& section : readList(document, "sections")) {
        // A section is an array of heading and body: ["A"] gives "A" with an empty body, while an
        // empty array is skipped.
        if (!section.is_array() || section.empty()) continue;
        out.emplace_back(qText(jsonText(section[0])), section.size() > 1 ? qText(jsonText(section[1])) : QString());
    }
    return out;
}

std::optional<QString> providerValue(const Json& bundle, const char* key) {
    const QString value = qText(readText(readMap(bundle, "provider"), key));
    if (value.isEmpty()) return std::nullopt;
    return value;
}

bool acceptable(const Json& reply, const QString& language) {
    const Json* body = jsonMember(reply, "content");
    const Json* hash = jsonMember(reply, "bundle_hash");
    const Json* replyLanguage = jsonMember(reply, "language");
    // The type checks come before get, which throws on a value that is not text. The match is
    // exact: a reply in "es-ES" does not serve a request for "es".
    return body && body->is_object() && hash && hash->is_string() && replyLanguage && replyLanguage->is_string() &&
           qText(replyLanguage->get<std::string>()) == language;
}

}  // namespace legal

LegalBundleLoader::LegalBundleLoader(KorvelanApi& api, QString language, QObject* parent)
    : QObject(parent), _api(api), _language(std::move(language)) {}

QCoro::Task<> LegalBundleLoader::load() {
    const qint64 generation = ++_generation;
    _loading = true;
    _failure.reset();
    _bundle.reset();
    emit changed();
    std::optional<Json> accepted;
    try {
        QCoro::Task<Json> reading = _scope(_api.legalDocuments(_language));
        const Json reply = co_await std::move(reading);
        if (legal::acceptable(reply, _language)) accepted = reply;
    } catch (const std::exception&) {
        // Counted as a failure below.
    }
    // Example: a load starts as 1 and syncLanguage raises the counter to 2; the load resumes,
    // finds that 1 is not 2 and leaves the state, `_loading` included, as the later call set it.
    if (generation != _generation) co_return;
    _loading = false;
    if (accepted) {
        _bundle = std::move(accepted);
    } else {
        _failure = _language == QLatin1String("en")
                       ? korvelan::tr("Legal information could not be loaded. Please retry.")
                       : korvelan::tr("No se pudo cargar la documentación legal. Vuelve a intentarlo.");
    }
    emit changed();
}

void LegalBundleLoader::syncLanguage(const QString& code) {
    if (code == _language) return;
    // Read before both are cleared below. A loader that is idle or whose last load failed is not
    // loaded again.
    const bool reload = _bundle.has_value() || _loading;
    _language = code;
    _bundle.reset();
    _loading = false;
    _failure.reset();
    // Makes a load in flight stale; its reply would otherwise be checked against the new language
    // and end as a failure.
    ++_generation;
    emit changed();
    if (!reload) return;
    // After the frame that shows the change, as long as this loader lives.
    QTimer::singleShot(0, this, [this] { launch(load()); });
}

}  // namespace korvelan
