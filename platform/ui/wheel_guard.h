#pragma once
// Keeps the mouse wheel from changing choices the user did not pick: combo
// boxes and spin boxes (dates and times included) take the wheel only while
// they have the keyboard focus. Otherwise the wheel goes on to what holds
// them, so a long form scrolls under the pointer instead of switching a
// stop's kind or a time on the way.
class QCoreApplication;

namespace korvelan {

// Installs the guard on `application` for all of its widgets; a second call
// does nothing.
void guardWheelOnUnfocusedChoices(QCoreApplication& application);

}  // namespace korvelan
