/*
 * Builds the HTTP error texts, masking the joined message as a whole, since the caller's wording
 * may quote a URL too.
 */
#include "cartoweave/src/core/http_client.h"

#include "cartoweave/src/core/logger.h"

namespace cartoweave {

HttpClientError::HttpClientError(const std::string& message, const std::string& url)
    : HttpException(maskSecrets(message + " (" + url + ")")), _maskedUrl(maskSecrets(url)) {}

HttpTimeoutError::HttpTimeoutError(const std::string& url)
    : HttpException("request timed out (" + maskSecrets(url) + ")") {}

}  // namespace cartoweave
