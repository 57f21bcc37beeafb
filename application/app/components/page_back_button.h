#pragma once
// The visible way back of a pushed page, beside Escape: "Volver", in the UI
// language, doing what the page does when the user leaves it.
#include <functional>

class QString;

namespace korvelan {

class TextButton;

TextButton* pageBackButton(const QString& objectName, std::function<void()> back);

}  // namespace korvelan
