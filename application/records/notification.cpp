/*
 * Reads notifications, the pages that carry them and the badge counts from JSON, without state. A
 * page yields pointers to its notification objects, which the notification functions then read one
 * at a time. Counts that cannot be read become 0, except in the map by trip, where the entry is
 * left out.
 */
#include "application/records/notification.h"

namespace korvelan::records::notification {

std::string id(const Json& notification) { return readId(notification, "id"); }

std::string kind(const Json& notification) { return readText(notification, "kind"); }

std::string title(const Json& notification) { return readText(notification, "title"); }

bool read(const Json& notification) { return isTrue(notification, "read"); }

std::optional<ServiceTime> createdAt(const Json& notification) { return readTime(notification, "created_at"); }

std::string targetId(const Json& notification) { return readId(notification, "target_id"); }

std::string conversationId(const Json& notification) { return readId(notification, "conversation_id"); }

std::string senderId(const Json& notification) { return readId(notification, "sender_id"); }

std::string messageId(const Json& notification) { return readId(notification, "message_id"); }

std::string vacationRequestId(const Json& notification) {
    std::string vacation = readId(notification, "vacation_id");
    // An empty `vacation_id` counts as missing and also leads to `target_id`.
    return vacation.empty() ? targetId(notification) : vacation;
}

}  // namespace korvelan::records::notification

namespace korvelan::records::notification_page {

std::optional<std::vector<const Json*>> items(const Json& page) {
    const Json* list = jsonMember(page, "items");
    // Tested before `readObjects`, whose plain vector could not tell a bad reply from an empty
    // page: an `items` of {} gives none, while [] gives an empty list.
    if (list && !list->is_array()) return std::nullopt;
    return readObjects(page, "items");
}

std::optional<std::string> nextCursor(const Json& page) { return readOptionalText(page, "next_cursor"); }

std::int64_t unreadCount(const Json& page) { return readWhole(page, "unread_count").value_or(0); }

}  // namespace korvelan::records::notification_page

namespace korvelan::records::activity_counts {

std::int64_t incidents(const Json& counts) { return readWhole(counts, "incidents").value_or(0); }

std::int64_t notifications(const Json& counts) { return readWhole(counts, "notifications").value_or(0); }

std::int64_t chat(const Json& counts) { return readWhole(counts, "chat").value_or(0); }

std::map<std::string, std::int64_t> incidentsByTrip(const Json& counts) {
    std::map<std::string, std::int64_t> out;
    for (const auto& [trip, count] : readMap(counts, "incidents_by_trip").items()) {
        // A trip absent from the map has no readable count, while an explicit 0 is kept: {"a": 2,
        // "b": null, "c": 0} gives a = 2 and c = 0.
        if (auto whole = jsonInt(count)) out[trip] = *whole;
    }
    return out;
}

}  // namespace korvelan::records::activity_counts
