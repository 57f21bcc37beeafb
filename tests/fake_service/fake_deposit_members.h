#pragma once
// Drivers and carriers for the depots' assignment and link sheets, beside the
// demo users: an absent driver, one not allowed assignments, a carrier whose
// documents are not approved and an inactive driver.
namespace korvelan::testing {

class FakeKorvelanService;

void addDepotMembers(FakeKorvelanService& service);

}  // namespace korvelan::testing
