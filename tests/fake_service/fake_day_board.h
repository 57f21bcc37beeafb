#pragma once
// conductor1's day board on the demo company: a stop being worked on, a
// three-stop trip with docks and extra work, an empty movement, every
// finished state and two later trips, relative to now.
namespace korvelan::testing {

class FakeKorvelanService;

void addDayBoardDemo(FakeKorvelanService& service);

// The development company, where a driver has one trip under way at a time:
// the board's empty movement (shown under way until it is registered) goes
// from conductor1, whose trip is under way, to conductor22, who has nothing
// under way, with a free empty trailer. After addDepotMembers and
// addDayBoardDemo; the board's own tests keep every card on one day.
void giveEmptyMovementToFreeDriver(FakeKorvelanService& service);

}  // namespace korvelan::testing
