#pragma once
// The incidents of the demo company and the trucks of its catalogue with
// their versions: what the incident pages and the vehicle directory read
// and change.
namespace korvelan::testing {

class FakeKorvelanService;

// inc-1 and inc-2 (which the demo notifications open) and more of every
// kind, status and priority, on the demo trips. Reports, reads and the
// settling actions change them; a wrong role is refused with 403, a wrong
// status with 409.
void addIncidentDemo(FakeKorvelanService& service);

// The fleet catalogue with changes by version: the simulated trucks, plus a
// truck known only by its plate, a broken-down one, a running one, one whose
// position has no time and two registered ones. A change naming another
// version than the truck's is refused with 409.
void addVehicleDemo(FakeKorvelanService& service);

}  // namespace korvelan::testing
