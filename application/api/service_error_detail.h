#pragma once
// The detail of a refused request, as pages read it: either the service's own
// `detail` object (a machine `code`, a `message` and the fields of that code),
// or, when the service sent a list of validation items, a map built here with
// one key "validation_errors".
#include "application/core/json_value.h"

namespace korvelan {

// A string-keyed map; see above for its two shapes.
using ServiceErrorDetail = Json;

// {"validation_errors": [...]} from the service's list of validation items.
// Each object item becomes {"location", "type", "message"[, "limits"]};
// items that are not objects are skipped.
ServiceErrorDetail validationErrorDetail(const Json& items);

}  // namespace korvelan
