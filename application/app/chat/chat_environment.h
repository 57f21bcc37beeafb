#pragma once
// What the chat pages take from their surroundings besides the service
// client: the navigator (whether the page is on top, where sheets open),
// the lifecycle and timers that drive their polling, and the photo source
// of the avatars. Tests hand in a manual clock and their own lifecycle.
#include "platform/time/clock.h"
#include "platform/ui/lifecycle.h"

namespace korvelan {

class MemberPhotoSource;
class Navigator;

struct ChatEnvironment {
    Navigator* navigator = nullptr;
    Lifecycle* lifecycle = &Lifecycle::instance();
    TimerSource* timers = &systemTimers();
    // Shows members' photos; none shows their initials.
    MemberPhotoSource* photos = nullptr;
};

}  // namespace korvelan
