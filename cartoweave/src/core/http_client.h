#pragma once
// The HTTP the engine needs: a GET with headers (byte ranges among them)
// whose body is streamed in and bounded, with a time limit, that the client
// can abort. The Qt adapter implements it; the application's own clients may
// too.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "cartoweave/src/core/bytes.h"
#include "cartoweave/src/core/task.h"

namespace cartoweave {

using HttpHeaders = std::map<std::string, std::string>;

struct HttpRequest {
    std::string url;
    HttpHeaders headers;
    // Limit for the response to start and for every wait for the next chunk
    // of the body; zero means none.
    std::chrono::milliseconds timeout{0};
    // How many body bytes are wanted for a status; reading stops (and the
    // request is aborted) once that many have arrived and the response says
    // it was truncated. Empty means the whole body.
    std::function<std::uint64_t(int status)> bodyLimit;
};

struct HttpResponse {
    int status = 0;
    // Shared, so that handing the response on never copies the body.
    SharedBytes body;
    // The server sent more than bodyLimit allowed; body holds the first bytes.
    bool truncated = false;
};

class HttpException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A transport failure or a refused status; the URL it carries is masked in
// the message.
class HttpClientError : public HttpException {
public:
    HttpClientError(const std::string& message, const std::string& url);
    const std::string& maskedUrl() const { return _maskedUrl; }

private:
    std::string _maskedUrl;
};

// The time limit ran out; not a client error, so range readers do not retry it.
class HttpTimeoutError : public HttpException {
public:
    explicit HttpTimeoutError(const std::string& url);
};

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // Fails with HttpClientError or HttpTimeoutError; a status of any value is
    // a response, not a failure.
    virtual Task<HttpResponse> get(HttpRequest request) = 0;
    // Aborts what is in flight (those requests fail) and refuses later ones.
    virtual void close() = 0;
};

}  // namespace cartoweave
