#pragma once
// Outside text put into the development service's records and replies: a
// value before each text that people wrote, so that every page showing such
// a text shows that value.
#include <functional>
#include <string>
#include <string_view>

#include "application/core/json_value.h"

namespace korvelan::testing {

// Puts `prefix` before every non-empty text value of `value` held under a
// key that `isFreeText` names (in an array, under its key).
inline void prefixFreeText(Json& value, const std::string& prefix,
                           const std::function<bool(std::string_view)>& isFreeText, bool text = false) {
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it)
            prefixFreeText(it.value(), prefix, isFreeText, isFreeText(it.key()));
    } else if (value.is_array()) {
        for (Json& item : value) prefixFreeText(item, prefix, isFreeText, text);
    } else if (text && value.is_string() && !value.get_ref<const std::string&>().empty()) {
        value = prefix + value.get<std::string>();
    }
}

}  // namespace korvelan::testing
