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
    _members.push_back(member ? std::move(member) : none());
}

bool JoinedCancellationToken::isCancelled() const {
    if (CancellationToken::isCancelled()) return true;
    if (_members.empty()) return false;
    for (const auto& m : _members) {
        if (!m->isCancelled()) return false;
    }
    return true;
}

}  // namespace cartoweave
