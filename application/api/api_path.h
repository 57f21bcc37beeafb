#pragma once
// Ids from the service go into request paths only through pathSegment: one
// percent-encoded segment each, so an id can never add a segment, a query or
// a fragment, nor step up with "..".
#include <QString>
#include <string>
#include <string_view>

namespace korvelan {

QString pathSegment(const QString& id);
QString pathSegment(std::string_view id);

}  // namespace korvelan
