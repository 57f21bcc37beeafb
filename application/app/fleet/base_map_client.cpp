/*
 * Wraps an inner HTTP client with bookkeeping: get() hands shared state to the coroutine send(),
 * which updates the count, the activity time and the failed addresses around each request.
 */
#include "application/app/fleet/base_map_client.h"

#include <exception>
#include <utility>

namespace korvelan {

MapLoadClient::MapLoadClient(std::shared_ptr<cartoweave::HttpClient> inner, Clock& clock)
    : _inner(std::move(inner)), _state(std::make_shared<State>()) {
    _state->clock = &clock;
    _state->lastActivity = clock.steadyNow();
}

MapLoadClient::~MapLoadClient() = default;

cartoweave::Task<cartoweave::HttpResponse> MapLoadClient::get(cartoweave::HttpRequest request) {
    // The coroutine owns its shared pointers, so a request can finish after this object is gone.
    // The clock is a bare pointer and must outlive them both.
    return send(_state, _inner, std::move(request));
}

cartoweave::Task<cartoweave::HttpResponse> MapLoadClient::send(std::shared_ptr<State> state,
                                                               std::shared_ptr<cartoweave::HttpClient> inner,
                                                               cartoweave::HttpRequest request) {
    ++state->inFlight;
    state->lastActivity = state->clock->steadyNow();
    // Copied first, because the request is moved into the inner client below.
    const std::string url = request.url;
    // The inner client bounds both the wait for the head and every gap in
    // the body.
    if (request.timeout.count() == 0 || request.timeout > kTimeLimit) request.timeout = kTimeLimit;
    std::exception_ptr error;
    cartoweave::HttpResponse response;
    try {
        cartoweave::Task<cartoweave::HttpResponse> pending = inner->get(std::move(request));
        response = co_await pending;
    } catch (...) {
        // Held rather than rethrown here, so that success and failure pass through the same
        // countdown.
        error = std::current_exception();
    }
    // Counted down exactly once, whichever way the request ended.
    --state->inFlight;
    state->lastActivity = state->clock->steadyNow();
    if (error) {
        state->failed.insert(url);
        std::rethrow_exception(error);
    }
    // A 404 marks the address as failed; a later 200 for the same address clears the mark.
    if (response.status < 400) state->failed.erase(url);
    else state->failed.insert(url);
    co_return response;
}

void MapLoadClient::close() { _inner->close(); }

}  // namespace korvelan
