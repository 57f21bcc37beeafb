#include "application/api/service_error_detail.h"

#include <array>
#include <string_view>

namespace korvelan {

ServiceErrorDetail validationErrorDetail(const Json& items) {
    // The bounds a form can show next to its field, in this order.
    static constexpr std::array<std::string_view, 6> kLimitKeys = {"max_length", "min_length", "le", "ge", "gt", "lt"};

    Json list = Json::array();
    // Anything but an array still gives the key "validation_errors", with an empty list.
    if (items.is_array()) {
        for (const Json& item : items) {
            if (!item.is_object()) continue;
            Json entry = Json::object();
            const Json* loc = jsonMember(item, "loc");
            entry["location"] = (loc && loc->is_array()) ? *loc : Json::array();
            const Json* type = jsonMember(item, "type");
            entry["type"] = type ? *type : Json();
            const Json* msg = jsonMember(item, "msg");
            entry["message"] = msg ? *msg : Json();
            const Json* ctx = jsonMember(item, "ctx");
            // A context of {"max_length": 80, "reason": "x"} gives limits {"max_length": 80}. One
            // without numeric bounds gives an empty object, and without a context object there is
            // no "limits" key.
            if (ctx && ctx->is_object()) {
                Json limits = Json::object();
                for (std::string_view key : kLimitKeys) {
                    const Json* v = jsonMember(*ctx, key);
                    if (v && v->is_number()) limits[std::string(key)] = *v;
                }
                entry["limits"] = std::move(limits);
            }
            list.push_back(std::move(entry));
        }
    }
    Json detail = Json::object();
    detail["validation_errors"] = std::move(list);
    return detail;
}

}  // namespace korvelan
