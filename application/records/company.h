#pragma once
// The signed-in company (`CompanyRecord`).
#include "application/records/record_values.h"

namespace korvelan::records::company {

std::string id(const Json& company);
// `fallback` when the company has no name.
std::string name(const Json& company, std::string_view fallback = {});
// The company code that members type at sign-in.
std::string code(const Json& company);

}  // namespace korvelan::records::company
