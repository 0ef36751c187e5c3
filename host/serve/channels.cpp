/*
 * A lock-guarded queue into the panel thread: push appends and wakes one waiter, waitUntil sleeps
 * for an item or the deadline, and take empties it.
 */
#include "channels.h"

#include <utility>

namespace host::serve {

void Inbox::push(Inbound inbound)
{
    {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(inbound));
    }
    arrived_.notify_one();
}

bool Inbox::waitUntil(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(mutex_);
    return arrived_.wait_until(lock, deadline, [this] { return !items_.empty(); });
}

std::vector<Inbound> Inbox::take()
{
    std::lock_guard lock(mutex_);
    return std::exchange(items_, {});
}

} // namespace host::serve
