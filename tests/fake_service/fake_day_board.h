#pragma once
// conductor1's day board on the demo company: a stop being worked on, a
// three-stop trip with docks and extra work, an empty movement, every
// finished state and two later trips, relative to now.
namespace korvelan::testing {

class FakeKorvelanService;

void addDayBoardDemo(FakeKorvelanService& service);

}  // namespace korvelan::testing
