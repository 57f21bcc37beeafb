/*
 * Takes the sign-in reply apart and decides from the membership which steps the member must pass
 * first and whether a working day may resume offline. Tokens and the offline id go through a
 * strict text reader; most other values use the member functions.
 */
#include "application/records/membership.h"

#include "application/records/member.h"

namespace korvelan::records::membership {

namespace {
std::optional<std::string> textOnly(const Json& object, std::string_view key) {
    const Json* v = jsonMember(object, key);
    if (!v || !v->is_string()) return std::nullopt;
    // Reached only for a string, since `get` throws on other types.
    return v->get<std::string>();
}
}  // namespace

std::optional<std::string> accessToken(const Json& reply) { return textOnly(reply, "access_token"); }

std::optional<std::string> refreshToken(const Json& reply) { return textOnly(reply, "refresh_token"); }

const Json* membership(const Json& reply) { return readObject(reply, "membership"); }

const Json* company(const Json& reply) { return readObject(reply, "company"); }

bool needsInitialPasswordChange(const Json& membership) { return member::initialPasswordChangeRequired(membership); }

bool needsContractorOnboarding(const Json& membership) {
    if (!member::isContractor(membership)) return false;
    // The empty default makes a missing state differ from "active", so it leads to onboarding.
    return member::accessState(membership, {}) != "active" || !member::documentsApproved(membership);
}

std::optional<std::string> offlineShiftMemberId(const Json& membership) {
    // A number is not taken for an id here: such a context was not written by this client.
    const auto id = textOnly(membership, "id");
    // Read directly and not through `member::role`, which would turn a missing role into "driver"
    // and let an incomplete context pass.
    const std::string role = readText(membership, "role");
    if (!id || member::accessState(membership, {}) != "active") return std::nullopt;
    if (role != "driver" && role != "contractor") return std::nullopt;
    if (role == "contractor" && !member::documentsApproved(membership)) return std::nullopt;
    return id;
}

// The result refers to one of the two arguments, so both must outlive it.
const Json& profile(const Json& membership, const Json* ownProfile) {
    return ownProfile && ownProfile->is_object() ? *ownProfile : membership;
}

std::string identityPart(const Json* record) {
    const Json* id = record ? jsonMember(*record, "id") : nullptr;
    // A missing record, a missing id and a null id all give the same text.
    if (!id || id->is_null()) return "null";
    return jsonId(*id);
}

}  // namespace korvelan::records::membership
