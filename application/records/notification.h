#pragma once
// In-app notifications (`NotificationRecord`), the pages they come in
// (`NotificationPage`) and the badge counts (`ActivityCounts`).
#include "application/records/record_values.h"

#include <map>

namespace korvelan::records::notification {

std::string id(const Json& notification);
std::string kind(const Json& notification);
std::string title(const Json& notification);
bool read(const Json& notification);  // only an exact true
std::optional<ServiceTime> createdAt(const Json& notification);
std::string targetId(const Json& notification);
std::string conversationId(const Json& notification);
std::string senderId(const Json& notification);
std::string messageId(const Json& notification);
// The vacation request a notification is about: `vacation_id`, else
// `target_id`; empty when neither is there.
std::string vacationRequestId(const Json& notification);

}  // namespace korvelan::records::notification

namespace korvelan::records::notification_page {

// The page's notifications, objects only; a missing list is empty. None
// when `items` is there but not a list: such a page is a bad reply.
std::optional<std::vector<const Json*>> items(const Json& page);
// The cursor of the page before this one as text; none when there is none.
std::optional<std::string> nextCursor(const Json& page);
// Whole unread notifications; 0 when missing.
std::int64_t unreadCount(const Json& page);

}  // namespace korvelan::records::notification_page

namespace korvelan::records::activity_counts {

// Whole counts; 0 when missing.
std::int64_t incidents(const Json& counts);
std::int64_t notifications(const Json& counts);
std::int64_t chat(const Json& counts);
// Open incidents by trip id; entries without a number are left out.
std::map<std::string, std::int64_t> incidentsByTrip(const Json& counts);

}  // namespace korvelan::records::activity_counts
