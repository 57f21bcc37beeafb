#pragma once
// A letter followed by thousands of combining marks is one cluster that text
// layout can neither break nor shape quickly: every relayout of a label
// holding it shapes the whole cluster again and holds the event loop for
// seconds. No script needs more than a handful of marks on one letter (Hebrew
// and Arabic points, Vietnamese tones, stacked diacritics), so outside text
// keeps a bounded run of them.
#include <string>

namespace korvelan {

// Marks (and the joiners that keep a cluster going) kept after one base
// character.
inline constexpr int kCombiningMarksKept = 30;

// `utf8` with every run of combining marks after a character cut to
// kCombiningMarksKept, in place; true when anything was removed.
bool capCombiningMarks(std::string& utf8);

}  // namespace korvelan
