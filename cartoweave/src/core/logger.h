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
// replaced by "***"; also applied to URLs inside longer texts. A value ends at
// "&", "#", white space, ")" or a quote.
std::string maskSecrets(std::string_view text);

// The name the tile sources use for maskSecrets: every URL put into a log line
// or an error text passes through it.
inline std::string redactKeys(std::string_view text) { return maskSecrets(text); }

// The logger handed to every engine object. Lines go to the process-wide sink,
// masked on the way, so no engine line can carry a secret query value.
class Logger {
public:
    void warn(std::string_view message) const { log(LogLevel::Warning, message); }
    void info(std::string_view message) const { log(LogLevel::Info, message); }
};

}  // namespace cartoweave
