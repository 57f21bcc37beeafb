#pragma once
// The engine's own logger: English lines, URLs with secret query values
// masked before they are written.
#include <functional>
#include <string>
#include <string_view>

namespace cartoweave {

enum class LogLevel { Debug, Info, Warning, Error };

using LogSink = std::function<void(LogLevel, std::string_view)>;

// Replaces the sink (tests capture lines); an empty sink restores the default.
void setLogSink(LogSink sink);
void log(LogLevel level, std::string_view message);

// The URL with the values of key, apikey, api_key, access_token and token
// replaced by "***"; also applied to URLs inside longer texts.
std::string maskSecrets(std::string_view text);

}  // namespace cartoweave
