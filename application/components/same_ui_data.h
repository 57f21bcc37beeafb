#pragma once
// Deep equality of decoded JSON, so that a poll that brings nothing new does
// not rebuild the screen: key order of maps is ignored, list order is kept,
// 1 equals 1.0, "1" differs from 1.
#include "application/core/json_value.h"

namespace korvelan {

bool sameUiData(const Json& a, const Json& b);

}  // namespace korvelan
