#pragma once
// Closing a pushed page once it is done.
class QWidget;

namespace korvelan {

class Navigator;

// Pops `page` while it is the top route of `navigator`; a page without a
// navigator is deleted.
void closePushedPage(QWidget* page, Navigator* navigator);

}  // namespace korvelan
