#pragma once
// Cancellation of asynchronous loads: a caller gives up by cancelling its own
// token; loads poll the token between their steps (a request already sent is
// not aborted). Tokens are cancelled on the interface thread; a worker may
// read one to skip work it was offered whose caller has given up.
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace cartoweave {

class CancellationToken;
using CancellationTokenPtr = std::shared_ptr<const CancellationToken>;

class CancellationToken {
public:
    CancellationToken() = default;
    CancellationToken(const CancellationToken&) = delete;
    CancellationToken& operator=(const CancellationToken&) = delete;
    virtual ~CancellationToken() = default;

    // Setting the flag twice is harmless.
    virtual void cancel() { _cancelled.store(true, std::memory_order_release); }
    virtual bool isCancelled() const { return _cancelled.load(std::memory_order_acquire); }

    // The process-wide token of a caller that never gives up.
    static const CancellationTokenPtr& none();

private:
    std::atomic<bool> _cancelled{false};
};

// Cancelled when its own flag is set, or when it has members and every member
// is cancelled: a shared load stops only when every waiting caller gave up.
class JoinedCancellationToken final : public CancellationToken {
public:
    void add(CancellationTokenPtr member);
    bool isCancelled() const override;
    std::size_t memberCount() const;

private:
    mutable std::mutex _mutex;  // members grow on the interface thread while a worker may read them
    std::vector<CancellationTokenPtr> _members;
};

}  // namespace cartoweave
