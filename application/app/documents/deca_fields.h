#pragma once
// The fields of a consignment note's issue form and the rules they are
// checked by before the service sees them: lengths on the trimmed text,
// quantities, the reason of a new revision, the request body, and the
// fields a refusal of the service points at.
#include <QDate>
#include <QMap>
#include <QString>
#include <QStringList>
#include <exception>
#include <optional>

#include "application/core/json_value.h"

namespace korvelan::deca {

enum class Input { Text, ReadOnly, Business, Plate, Decimal, Integer };

struct FieldSpec {
    const char* key;
    const char* label;
    int min;  // 0: not required
    int max;  // 0: no limit
    Input input;
};
inline constexpr int kFieldCount = 26;
extern const FieldSpec kFields[kFieldCount];
const FieldSpec* field(const QString& key);

inline constexpr int kMaxPackageCount = 1'000'000;
inline constexpr double kMaxWeight = 1'000'000;

// A decimal read as the form reads it: blanks removed, "," for "."; none when
// it is not a number.
std::optional<double> number(const QString& text);

// The keys to flag and the message shown at the end of the form.
struct Report {
    QStringList keys;
    QString message;
};

using Texts = QMap<QString, QString>;

// The first local check that fails, or none. `revision`: the form issues a
// new revision, which needs its reason.
std::optional<Report> check(const Texts& texts, bool revision, const QString& reason);

// The request body of an issue.
Json issueBody(const Texts& texts, const QDate& transportDate, bool parkingsGuarded, const QString& shipmentKey,
               std::optional<QString> revisionReason);

// The fields a refused issue points at, and its message.
Report refusal(const std::exception& error);

}  // namespace korvelan::deca
