#pragma once
// The visible controls a pushed page offers beside its keys: the way back
// ("Volver", beside Escape) and, where the page can be pulled to refresh,
// the reload ("Actualizar", beside F5). Texts follow the UI language.
#include <functional>

class QString;
class QToolButton;

namespace korvelan {

class TextButton;

TextButton* pageBackButton(const QString& objectName, std::function<void()> back);
QToolButton* pageReloadButton(const QString& objectName, std::function<void()> reload);

}  // namespace korvelan
