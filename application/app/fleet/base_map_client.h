#pragma once
// The base map's HTTP client for the map engine: every request of the style
// reader (source descriptions, sprites, glyph ranges, archive reads) goes
// through it, so that the map knows how many are in flight, when the last
// one started or ended, and which addresses failed.
#include <memory>
#include <set>
#include <string>

#include <QtGlobal>

#include "cartoweave/src/core/http_client.h"
#include "platform/time/clock.h"

namespace korvelan {

class MapLoadClient final : public cartoweave::HttpClient {
public:
    // The limit for a response to start and for each gap in its body.
    static constexpr std::chrono::milliseconds kTimeLimit{15'000};

    MapLoadClient(std::shared_ptr<cartoweave::HttpClient> inner, Clock& clock = systemClock());
    ~MapLoadClient() override;

    cartoweave::Task<cartoweave::HttpResponse> get(cartoweave::HttpRequest request) override;
    void close() override;

    qint64 inFlight() const { return _state->inFlight; }
    const std::set<std::string>& failedAddresses() const { return _state->failed; }
    SteadyTime lastActivity() const { return _state->lastActivity; }

private:
    // Shared with requests that outlive the client.
    struct State {
        Clock* clock = nullptr;
        qint64 inFlight = 0;
        std::set<std::string> failed;
        SteadyTime lastActivity;
    };
    static cartoweave::Task<cartoweave::HttpResponse> send(std::shared_ptr<State> state,
                                                           std::shared_ptr<cartoweave::HttpClient> inner,
                                                           cartoweave::HttpRequest request);

    std::shared_ptr<cartoweave::HttpClient> _inner;
    std::shared_ptr<State> _state;
};

}  // namespace korvelan
