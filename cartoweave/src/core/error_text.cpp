/*
 * Rethrows a stored exception to find its type, then masks its text.
 */
#include "cartoweave/src/core/error_text.h"

#include "cartoweave/src/core/logger.h"

namespace cartoweave {

std::string errorText(const std::exception_ptr& error) {
    if (!error) return "unknown error";
    // NamedError is caught first, so an error that is also a std::exception keeps its toString()
    // form.
    try {
        std::rethrow_exception(error);
    } catch (const NamedError& e) {
        return maskSecrets(e.toString());
    } catch (const std::exception& e) {
        return maskSecrets(e.what());
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace cartoweave
