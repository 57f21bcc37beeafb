/*
 * Turns a member's JSON record into typed values and derives a few decisions from them. The role
 * reader supplies the default on which the traffic and contractor checks rely, and the mute check
 * compares the stored time with a time the caller passes in. The absence is a nested object handed
 * out as a pointer, which must be tested for null before the absence functions can take it by
 * reference.
 */
#include "application/records/member.h"

namespace korvelan::records::member {

std::string id(const Json& member) { return readId(member, "id"); }

// Because a missing role becomes "driver" here, such a member is neither traffic nor contractor in
// the checks below.
std::string role(const Json& member) { return readText(member, "role", "driver"); }

bool isTrafficRole(std::string_view role) { return role == "owner" || role == "dispatcher"; }

bool isTraffic(const Json& member) { return isTrafficRole(role(member)); }

bool isContractor(const Json& member) { return role(member) == "contractor"; }

std::string accessState(const Json& member, std::string_view fallback) { return readText(member, "state", fallback); }

std::string fullName(const Json& member, std::string_view fallback) { return readText(member, "full_name", fallback); }

std::string displayName(const Json& member) {
    // The username is read only when `full_name` gives no value.
    if (auto name = readOptionalText(member, "full_name")) return *name;
    return username(member);
}

std::string username(const Json& member) { return readText(member, "username"); }

std::string plate(const Json& member, std::string_view fallback) { return readText(member, "plate", fallback); }

std::string telephone(const Json& member) { return readText(member, "telephone"); }

std::string identityNumber(const Json& member) { return readText(member, "identity_number"); }

std::string email(const Json& member) { return readText(member, "email"); }

std::string preferredLanguage(const Json& member) { return readText(member, "preferred_language", "es"); }

std::optional<bool> hasProfilePhoto(const Json& member) { return readOptionalBool(member, "has_profile_photo"); }

std::optional<std::string> photoVersion(const Json& member) { return readOptionalText(member, "photo_version"); }

std::int64_t extrasMonthCount(const Json& member) { return readWhole(member, "extras_month_count").value_or(0); }

std::optional<ServiceTime> mutedUntil(const Json& member) { return readTime(member, "muted_until"); }

bool muted(const Json& member, ServiceTime now) {
    const auto until = mutedUntil(member);
    // The end itself is no longer muted: with `muted_until` at 10:00, a `now` of 09:59 is muted
    // and 10:00 is not. Without a readable time the member is not muted.
    return until && *until > now;
}

bool extrasAllowed(const Json& member) { return isTrue(member, "extras_allowed"); }

bool passwordChangeRequired(const Json& member) { return isTrue(member, "password_change_required"); }

bool initialPasswordChangeRequired(const Json& member) { return isTrue(member, "initial_password_change_required"); }

bool documentsApproved(const Json& member) { return isTrue(member, "documents_approved"); }

bool canCreatePins(const Json& member) { return isTrue(member, "can_create_pins"); }

bool canEditPins(const Json& member) { return isTrue(member, "can_edit_pins"); }

bool openExtras(const Json& member) { return isTrue(member, "open_extras"); }

bool assignmentsAllowed(const Json& member, bool fallback) {
    // An explicit boolean wins over `fallback`: a stored false refuses even when the caller passes
    // true.
    return readOptionalBool(member, "assignments_allowed").value_or(fallback);
}

const Json* absence(const Json& member) { return readObject(member, "absence"); }

}  // namespace korvelan::records::member

namespace korvelan::records::absence {

std::string kind(const Json& absence) {
    const std::string k = readText(absence, "kind");
    // Unknown kinds fold into "vacation", so a kind such as "training" is reported as a vacation
    // until it is added here.
    return k == "medical" || k == "day_off" ? k : "vacation";
}

std::int64_t daysRemaining(const Json& absence) { return readWhole(absence, "days_remaining").value_or(0); }

}  // namespace korvelan::records::absence
