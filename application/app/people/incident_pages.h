#pragma once
// What the incident pages are handed by the shell: the service, the way to
// push pages, the viewer's role, the trip and document openers, and for
// traffic viewers the chat with and the call to the reporter.
#include <QCoroTask>
#include <QPointer>
#include <functional>

#include "application/core/json_value.h"

namespace korvelan {

class Clock;
class KorvelanApi;
class Lifecycle;
class Navigator;
class TimerSource;

using IncidentTripCallback = std::function<QCoro::Task<>(Json trip)>;
using IncidentCallback = std::function<QCoro::Task<>(Json incident)>;

struct IncidentPageInputs {
    KorvelanApi* api = nullptr;
    QPointer<Navigator> navigator;
    bool traffic = false;
    IncidentTripCallback openTrip;
    IncidentTripCallback openTripDocuments;
    // Given for traffic viewers only.
    IncidentCallback openChat;
    IncidentCallback call;
    Lifecycle* lifecycle = nullptr;  // the application's when none
    TimerSource* timers = nullptr;   // the system's when none
    Clock* clock = nullptr;          // the system's when none
};

}  // namespace korvelan
