/*
 * Launches a named thread and turns a failed launch into a false return.
 */
#include "cartoweave/src/core/worker.h"

#include <system_error>

#if defined(__linux__)
#include <pthread.h>
#endif

namespace cartoweave::detail {

bool startNamedThread(std::thread& thread, const std::string& name, std::function<void()> body) {
    try {
        thread = std::thread([name, body = std::move(body)] {
#if defined(__linux__)
            // Linux keeps 15 characters of a thread's name.
            pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
#endif
            // The catch below covers only the launch; an exception leaving body here would
            // terminate the process.
            body();
        });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

}  // namespace cartoweave::detail
