#pragma once
// The signed-in membership: the sign-in reply (`SessionRecord`) that carries
// it, the root's choice of the first screen from it, and the own profile that
// a reload puts in its place. The membership itself is a member record:
// its single keys are read through records::member.
#include "application/records/record_values.h"

namespace korvelan::records::membership {

// The sign-in reply's tokens: text only, none otherwise.
std::optional<std::string> accessToken(const Json& reply);
std::optional<std::string> refreshToken(const Json& reply);
// The reply's `membership` and `company` objects, or nullptr.
const Json* membership(const Json& reply);
const Json* company(const Json& reply);

// The first password must be changed before anything else.
bool needsInitialPasswordChange(const Json& membership);
// A contractor whose state is not exactly "active" or whose documents are not
// approved sees the onboarding; a missing state is not active.
bool needsContractorOnboarding(const Json& membership);

// The member whose working day may be resumed offline from a stored
// session context: an active driver, or an active contractor with approved
// documents, whose id was sent as text. None otherwise.
std::optional<std::string> offlineShiftMemberId(const Json& membership);

// The record that answers for role, name, plate and photo: the reloaded
// own profile when there is one, else the membership. The member id is
// always the membership's.
const Json& profile(const Json& membership, const Json* ownProfile);

// One half of the shell's identity: the record's id as text, or "null"
// for a missing record or id.
std::string identityPart(const Json* record);

}  // namespace korvelan::records::membership
