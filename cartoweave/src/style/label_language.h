#pragma once
// Rewrites a style's label texts to prefer the label language: a text field
// that shows a feature's name ("name", "name:xx", "name_xx") shows the name in
// the label language when the feature has one, and what it showed before
// otherwise. "resolved-locale" becomes the label language. Copy on write: an
// untouched document is not copied at all.
#include "cartoweave/src/style/expr/value.h"

#include <optional>
#include <string>

namespace cartoweave {

// The rewritten document, or nothing when no layer changed (the caller keeps
// the document it has). Never fails; shapes it does not know stay as they are.
std::optional<Json> localizeStyle(const Json& style, const std::string& language);

// The rewritten "text-field" value, or nothing when it needs no rewriting.
std::optional<Json> localizeTextField(const Json& textField, const std::string& language);

}  // namespace cartoweave
