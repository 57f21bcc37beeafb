/*
 * Supplies the token that never cancels and the joined token that combines several callers.
 * Members can be added while another thread polls, so the list is touched only under the mutex.
 */
#include "cartoweave/src/core/cancellation.h"

namespace cartoweave {

namespace {

// Nobody can cancel the shared "never" token, not even by mistake.
class NeverCancelled final : public CancellationToken {
public:
    void cancel() override {}
    bool isCancelled() const override { return false; }
};

}  // namespace

const CancellationTokenPtr& CancellationToken::none() {
    static const CancellationTokenPtr token = std::make_shared<NeverCancelled>();
    return token;
}

void JoinedCancellationToken::add(CancellationTokenPtr member) {
    // A null member becomes the never-cancelled token, so the joined token can then be cancelled
    // only through its own flag.
    if (!member) member = none();
    std::lock_guard lock(_mutex);
    _members.push_back(std::move(member));
}

std::size_t JoinedCancellationToken::memberCount() const {
    std::lock_guard lock(_mutex);
    return _members.size();
}

bool JoinedCancellationToken::isCancelled() const {
    if (CancellationToken::isCancelled()) return true;
    std::lock_guard lock(_mutex);
    if (_members.empty()) return false;
    for (const auto& m : _members) {
        if (!m->isCancelled()) return false;
    }
    return true;
}

}  // namespace cartoweave
