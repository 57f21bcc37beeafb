#pragma once
// Whether the desktop asks applications to keep animation down: Windows'
// "show animations" switch, GNOME's animations switch, or KDE's animation
// speed set to instant. Elsewhere, and where the setting cannot be read, no.
namespace korvelan {

bool desktopReducesMotion();

}  // namespace korvelan
