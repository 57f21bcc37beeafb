#pragma once
// The other names of a company place, under which the same site appears in
// transport documents: reading them from the record, cleaning what the user
// typed (one name per line) and the check the place dialog applies. Their five
// texts are rows of the text table.
#include <QString>
#include <QStringList>

#include "application/core/json_value.h"

namespace korvelan::places {

enum class PinAliasText {
    InputLabel = 0,
    InputHint = 1,
    InputHelp = 2,
    SheetPrefix = 3,
    InvalidNames = 4,
};

inline constexpr int kMaxPinAliasNames = 20;
inline constexpr int kMinPinAliasLength = 2;
inline constexpr int kMaxPinAliasLength = 180;

// The text in the current UI language; a language outside the eight gives the
// Spanish one.
QString pinAliasLabel(PinAliasText text);
// The same for a given language code (normalised first).
QString pinAliasLabel(PinAliasText text, const QString& language);

// The text items of the place's `alternate_names`, in order; none for an
// absent or null key.
QStringList pinAliasNames(const Json& place);

// The names typed one per line: split at every run of line breaks (CR and LF
// together are one), each trimmed with inner white space collapsed to one
// blank, empty ones dropped, exact repeats dropped keeping the first.
QStringList parsePinAliasNames(const QString& text);

// At most 20 names of 2 to 180 characters each, counted as code points so
// that a name in another script or with emoji is not cut short.
bool pinAliasNamesAcceptable(const QStringList& names);

}  // namespace korvelan::places
