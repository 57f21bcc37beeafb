/*
 * Turns guide JSON into sections and entries, filters them by role and search words, and runs a
 * service call against a time limit. A guide comes from the service or is put together by
 * assetGuide from the cached asset; both have the same shape, so sections reads either, and
 * visibleSections then works on the typed copy. The hash and version tie a reading record to one
 * guide, the hash alone a confirmation reply. withinLimit shares a Race between the running call
 * and a timer, and whichever finishes first settles what the waiting coroutine gets.
 */
#include "application/guide/user_guide.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QTimeZone>
#include <algorithm>
#include <coroutine>
#include <memory>

#include "application/core/service_time.h"

namespace korvelan {

namespace guide {

namespace {

// Empty stands for the resource built into the program; asset makes that choice when it reads.
QString& assetPath() {
    static QString path;
    return path;
}

std::optional<Json>& cachedAsset() {
    static std::optional<Json> cached;
    return cached;
}

QStringList texts(const Json& object, std::string_view key) {
    // Numbers are taken as their text; objects, lists, booleans and nulls are skipped, so a
    // damaged item costs itself and not the whole list.
    QStringList out;
    for (const Json& item : readList(object, key)) {
        if (item.is_string() || item.is_number()) out.append(qText(jsonText(item)));
    }
    return out;
}

QString searchTextOf(const Entry& entry) {
    // The fields form one text, so the words of a query may be spread over them; the blanks
    // between keep the end of one field from running into the next.
    return guideSearch(
        QStringList{entry.title, entry.body, entry.buttons.join(u' '), entry.aliases.join(u' ')}.join(u' '));
}

}  // namespace

const QStringList& roles() {
    static const QStringList values{QStringLiteral("all"), QStringLiteral("driver"), QStringLiteral("dispatcher"),
                                    QStringLiteral("owner"), QStringLiteral("contractor")};
    return values;
}

QString guideSearch(const QString& text) {
    static const struct {
        const char16_t* letters;
        char16_t base;
    } kFolds[] = {
        {u"áàâäăãå", u'a'}, {u"éèêë", u'e'}, {u"íìîï", u'i'}, {u"óòôöõ", u'o'}, {u"úùûü", u'u'},
        {u"șş", u's'},      {u"țţ", u't'},   {u"ç", u'c'},    {u"ñ", u'n'},     {u"ł", u'l'},
    };
    // The folded letters lie between 'à' and 'ț': a guide's text may be long,
    // and most of its letters are not looked up.
    constexpr char16_t kFirstFolded = u'à';
    constexpr char16_t kLastFolded = u'ț';
    // Lower case comes first because the table holds lower-case letters alone: "Ștampilă" becomes
    // "ștampilă", then "stampila".
    QString out = text.toLower();
    for (QChar& c : out) {
        if (c.unicode() < kFirstFolded || c.unicode() > kLastFolded) continue;
        for (const auto& fold : kFolds) {
            if (QStringView(fold.letters).contains(c)) {
                c = QChar(fold.base);
                break;
            }
        }
    }
    return out;
}

QString version(const Json& guide) { return qText(readText(guide, "version")); }

QString hash(const Json& guide) { return qText(readText(guide, "guide_hash")); }

bool validServiceGuide(const Json& guide) {
    const Json* list = jsonMember(guide, "sections");
    const Json* text = jsonMember(guide, "guide_hash");
    return list && list->is_array() && text && text->is_string();
}

std::vector<Section> sections(const Json& guide) {
    std::vector<Section> out;
    for (const Json& section : readList(guide, "sections")) {
        if (!section.is_object()) continue;
        Section built{qText(readText(section, "title")), {}};
        for (const Json& entry : readList(section, "entries")) {
            if (!entry.is_object()) continue;
            QStringList entryRoles = texts(entry, "roles");
            if (entryRoles.isEmpty()) entryRoles.append(QStringLiteral("all"));
            built.entries.push_back(Entry{qText(readId(entry, "id")), qText(readText(entry, "title")),
                                          qText(readText(entry, "body")), texts(entry, "buttons"), entryRoles,
                                          texts(entry, "aliases")});
        }
        out.push_back(std::move(built));
    }
    return out;
}

std::vector<Section> visibleSections(const std::vector<Section>& sections, const QString& role, const QString& query) {
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    // The query is folded as the entries' texts are, then cut at blanks; a query of nothing but
    // blanks gives no words and so counts as none.
    const QStringList words = guideSearch(query).trimmed().split(blanks, Qt::SkipEmptyParts);
    std::vector<Section> out;
    for (const Section& section : sections) {
        Section shown{section.title, {}};
        for (const Entry& entry : section.entries) {
            const bool roleFits = role == QLatin1String("all") || entry.roles.contains(QStringLiteral("all")) ||
                                  entry.roles.contains(role);
            if (!roleFits) continue;
            // Without a query, as on a chip's press, an entry's texts are not
            // folded at all.
            const bool found = words.isEmpty() || [&] {
                const QString haystack = searchTextOf(entry);
                // Each word must occur somewhere, in whatever order and also inside a longer word:
                // "foto gas" finds an entry with "foto" in its title and "gasto" among its
                // aliases.
                return std::all_of(words.begin(), words.end(),
                                   [&](const QString& word) { return haystack.contains(word); });
            }();
            if (found) shown.entries.push_back(entry);
        }
        if (!shown.entries.empty()) out.push_back(std::move(shown));
    }
    return out;
}

const Json& asset() {
    std::optional<Json>& cached = cachedAsset();
    if (cached) return *cached;
    const QString path = assetPath().isEmpty() ? QStringLiteral(":/assets/help/user_guide.json") : assetPath();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("the user guide cannot be read");
    const QByteArray bytes = file.readAll();
    Json parsed;
    try {
        parsed = parseJson(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    } catch (const std::exception&) {
        throw std::runtime_error("the user guide is not valid JSON");
    }
    if (!parsed.is_object()) throw std::runtime_error("the user guide is not an object");
    // Reached once the checks above have passed, so a failed read leaves the cache empty and the
    // next call tries the file again. The reference returned stays good until
    // setAssetPathForTesting empties the cache.
    cached = std::move(parsed);
    return *cached;
}

void setAssetPathForTesting(const QString& path) {
    assetPath() = path;
    // The next read takes the new file.
    cachedAsset().reset();
}

Json assetGuide(const Json& asset, const QString& language) {
    const Json& languages = readMap(asset, "languages");
    const Json* entry = jsonMember(languages, stdText(language));
    if (!entry || !entry->is_object()) entry = jsonMember(languages, "es");
    Json guide = Json::object();
    const Json* version = jsonMember(asset, "version");
    // The version keeps its JSON type, number or text, because it is sent back as it stands when
    // the reading is confirmed.
    guide["version"] = version ? *version : Json("");
    guide["guide_hash"] = readText(asset, "guide_hash");
    // The language asked for is kept here even when the sections are those of "es".
    guide["language"] = stdText(language);
    guide["sections"] = entry && entry->is_object() ? readList(*entry, "sections") : Json::array();
    return guide;
}

bool recordMatches(const Json& record, const Json& guide) {
    return record.is_object() && readText(record, "guide_hash") == readText(guide, "guide_hash") &&
           readText(record, "version") == readText(guide, "version");
}

bool confirmationAccepted(const Json& reply, const Json& guide) {
    const Json* confirmed = jsonMember(reply, "confirmed");
    const Json* replyHash = jsonMember(reply, "guide_hash");
    return confirmed && confirmed->is_boolean() && confirmed->get<bool>() && replyHash && replyHash->is_string() &&
           replyHash->get<std::string>() == readText(guide, "guide_hash");
}

QString readAtText(const Json& record) {
    const Json* value = jsonMember(record, "read_at");
    if (!value || !value->is_string()) return QStringLiteral("—");
    const std::optional<ServiceTime> at = parseServiceTime(qText(value->get<std::string>()));
    if (!at) return QStringLiteral("—");
    const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(at->time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::systemTimeZone())
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

}  // namespace guide

namespace {

// What the call and the timer share. The side that ends first stores a value or an error and sets
// finished; the other side sees finished and leaves the outcome alone.
struct Race {
    std::optional<Json> value;
    std::exception_ptr error;
    bool finished = false;
    std::coroutine_handle<> waiter;
    std::unique_ptr<Timer> timer;
};

void finish(const std::shared_ptr<Race>& race) {
    race->finished = true;
    // The handle is taken out before it is resumed, so a coroutine cannot be resumed twice. It is
    // empty when the call ended before anyone waited.
    if (auto waiter = std::exchange(race->waiter, {})) waiter.resume();
}

QCoro::Task<> runCall(std::shared_ptr<Race> race, QCoro::Task<Json> call) {
    try {
        Json value = co_await std::move(call);
        if (!race->finished) race->value = std::move(value);
    } catch (...) {
        if (!race->finished) race->error = std::current_exception();
    }
    // The timer has won: the waiter already has CallTimedOut, and the late outcome ends here.
    if (race->finished) co_return;
    // Stopped before the waiter resumes, so the timeout cannot fire once the result is in.
    race->timer.reset();
    finish(race);
}

class RaceAwaiter {
public:
    RaceAwaiter(std::shared_ptr<Race> race, TimerSource& timers, Duration limit)
        : _race(std::move(race)), _timers(timers), _limit(limit) {}
    // A call that ended without suspending needs neither timer nor suspension.
    bool await_ready() const noexcept { return _race->finished; }
    void await_suspend(std::coroutine_handle<> handle) {
        _race->waiter = handle;
        // The timer belongs to the race, not to this frame, so that it is
        // never destroyed from inside its own callback.
        std::weak_ptr<Race> weak = _race;
        _race->timer = _timers.singleShot(_limit, [weak] {
            const std::shared_ptr<Race> race = weak.lock();
            if (!race || race->finished) return;
            race->error = std::make_exception_ptr(CallTimedOut());
            finish(race);
        });
    }
    Json await_resume() {
        // Thrown here, the error surfaces at the co_await in withinLimit and from there reaches
        // its caller.
        if (_race->error) std::rethrow_exception(_race->error);
        return std::move(*_race->value);
    }

private:
    std::shared_ptr<Race> _race;
    TimerSource& _timers;
    Duration _limit;
};

}  // namespace

QCoro::Task<Json> withinLimit(QCoro::Task<Json> call, TimerSource& timers, Duration limit) {
    auto race = std::make_shared<Race>();
    // Starts at once and runs to its end whether or not it is waited for.
    runCall(race, std::move(call));
    RaceAwaiter waiting(race, timers, limit);
    Json value = co_await waiting;
    co_return value;
}

}  // namespace korvelan
