#pragma once
// The text a people page shows for a failure, in the UI language.
#include <QString>
#include <exception>

namespace korvelan {

QString peopleErrorText(const std::exception& failure);

}  // namespace korvelan
