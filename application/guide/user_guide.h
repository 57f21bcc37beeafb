#pragma once
// The user guide: the document (as the service sends it and as it is built
// from the asset delivered with the program), its accent-blind search and
// the choice of the entries a role and a query show.
#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>
#include <vector>

#include "application/core/json_value.h"
#include "platform/time/clock.h"

namespace korvelan {

namespace guide {

// The role filter's values, in the order of the page's chips.
const QStringList& roles();

// Lower case, then the accented letters the guide's languages use replaced
// by their base letter, so that a word typed with or without its accents
// finds the same entries.
QString guideSearch(const QString& text);

// The guide's version as sent (text or number), "" when missing.
QString version(const Json& guide);
QString hash(const Json& guide);
// A guide from the service is usable only with a list of sections and a
// text hash.
bool validServiceGuide(const Json& guide);

struct Entry {
    QString id;
    QString title;
    QString body;
    QStringList buttons;
    QStringList roles;
    QStringList aliases;
};

struct Section {
    QString title;
    std::vector<Entry> entries;
};

// The sections of a guide; a section without an entry list has no entries,
// an entry without roles is shown for every role.
std::vector<Section> sections(const Json& guide);

// The sections that have visible entries for the role and query, each with
// only those entries, in the guide's order.
std::vector<Section> visibleSections(const std::vector<Section>& sections, const QString& role, const QString& query);

// The asset "assets/help/user_guide.json": read and decoded once per run and
// shared; a failed read is not remembered. Throws std::runtime_error when it
// cannot be read or decoded.
const Json& asset();
// Another file in its place (tests); an empty path goes back to the asset.
void setAssetPathForTesting(const QString& path);
// The asset's guide in `language`, or in "es" when the asset has none.
Json assetGuide(const Json& asset, const QString& language);

// A reading record that belongs to `guide`: same hash and version.
bool recordMatches(const Json& record, const Json& guide);
// A reply to the confirmation that counts: confirmed, for this guide.
bool confirmationAccepted(const Json& reply, const Json& guide);
// "read_at" in local time as "YYYY-MM-DD HH:MM:SS"; "—" when unreadable.
QString readAtText(const Json& record);

}  // namespace guide

// A wait longer than a page allows a service call.
class CallTimedOut : public std::runtime_error {
public:
    CallTimedOut() : std::runtime_error("the service did not answer in time") {}
};

// The call's result, or CallTimedOut once `limit` has passed on `timers`
// first. The call itself runs on to its end; its late result is dropped.
QCoro::Task<Json> withinLimit(QCoro::Task<Json> call, TimerSource& timers, Duration limit);

}  // namespace korvelan
