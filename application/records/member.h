#pragma once
// A person of the company (`MemberRecord`): the elements of the member and
// staff lists, the signed-in membership, a reloaded own profile and the
// replies of profile saves. Every accessor tolerates a missing, null or
// mistyped value and gives the default the record's readers agree on;
// where readers differ, the caller passes its default.
#include "application/records/record_values.h"

#include <string_view>

namespace korvelan::records::member {

std::string id(const Json& member);

// "owner", "dispatcher", "driver", "contractor", or any other text the
// service sends; a missing role means a driver.
std::string role(const Json& member);
// Owners and dispatchers are the traffic roles.
bool isTrafficRole(std::string_view role);
bool isTraffic(const Json& member);
bool isContractor(const Json& member);

// The access state: "active", "paused", "blocked", "pending_review". Readers
// disagree on a missing state (a directory takes it as active, the screen
// choice as not active), so the caller names its default.
std::string accessState(const Json& member, std::string_view fallback);

// `full_name`, or `fallback` when missing.
std::string fullName(const Json& member, std::string_view fallback = {});
// The name shown for a member: `full_name`, else `username`, else empty.
std::string displayName(const Json& member);
std::string username(const Json& member);
// The truck plate; `fallback` when the member has none.
std::string plate(const Json& member, std::string_view fallback = {});
std::string telephone(const Json& member);
std::string identityNumber(const Json& member);
std::string email(const Json& member);
// The member's interface language as sent; "es" when missing.
std::string preferredLanguage(const Json& member);

// Unknown (none) unless the service says so.
std::optional<bool> hasProfilePhoto(const Json& member);
// Any scalar, as text; none when missing or null.
std::optional<std::string> photoVersion(const Json& member);

// Whole extras of the current month; 0 when missing.
std::int64_t extrasMonthCount(const Json& member);

std::optional<ServiceTime> mutedUntil(const Json& member);
// Muted while `muted_until` reads as a time after `now`.
bool muted(const Json& member, ServiceTime now);

// Flags that count only when exactly true.
bool extrasAllowed(const Json& member);
bool passwordChangeRequired(const Json& member);
bool initialPasswordChangeRequired(const Json& member);
bool documentsApproved(const Json& member);
bool canCreatePins(const Json& member);
bool canEditPins(const Json& member);
bool openExtras(const Json& member);

// Whether the member takes new assignments. The driver change leaves out only
// a member who refuses them (absent allows); the planner offers only one who
// accepts them (absent refuses): the caller passes the answer for a value
// that is not a boolean.
bool assignmentsAllowed(const Json& member, bool fallback);

// The current absence (`AbsenceRecord`), or nullptr when the member is not
// absent.
const Json* absence(const Json& member);

}  // namespace korvelan::records::member

namespace korvelan::records::absence {

// "medical", "day_off", or "vacation" for any other value or none.
std::string kind(const Json& absence);
// Whole days still to come, cut toward zero; 0 when missing.
std::int64_t daysRemaining(const Json& absence);

}  // namespace korvelan::records::absence
