#pragma once
// Ids from the service go into request paths only through pathSegment: one
// percent-encoded segment each, so an id can never add a segment, a query or
// a fragment, nor step up with "..". Values of a query go through
// queryComponent.
#include <QString>
#include <string>
#include <string_view>

namespace korvelan {

QString pathSegment(const QString& id);
QString pathSegment(std::string_view id);

// A value put into a query ("?member_id=" + queryComponent(id)): everything
// but the unreserved characters is percent-encoded, so "&", "=", "+", "#"
// and spaces stay inside the value.
QString queryComponent(const QString& value);
QString queryComponent(std::string_view value);

}  // namespace korvelan
