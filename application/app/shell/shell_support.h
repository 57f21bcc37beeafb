#pragma once
// Small pieces the shell's pages share: the text a failure shows, and waits
// for a pushed page or a dialog to go.
#include <QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <exception>

#include "application/components/page_waits.h"

namespace korvelan {

class Navigator;
class PlaceholderPage;

// What a failure says to the member, in the UI language.
QString shellErrorText(const std::exception& error);

// Pushes a stand-in for a page of a later release, with "Volver"; null
// without a navigator.
PlaceholderPage* pushShellPlaceholder(Navigator* navigator, const QString& title, const QString& objectName);

}  // namespace korvelan
