#pragma once
// Each fuzz target names its seed inputs here; the deterministic driver
// mutates them when no fuzzing engine is linked.
#include <vector>

#include "cartoweave/src/core/bytes.h"

std::vector<cartoweave::Bytes> korvelanFuzzSeeds();
