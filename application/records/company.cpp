/*
 * Reads a company's id, name and code from its JSON record, one key each, and keeps no state.
 */
#include "application/records/company.h"

namespace korvelan::records::company {

std::string id(const Json& company) { return readId(company, "id"); }

std::string name(const Json& company, std::string_view fallback) { return readText(company, "name", fallback); }

std::string code(const Json& company) { return readText(company, "code"); }

}  // namespace korvelan::records::company
