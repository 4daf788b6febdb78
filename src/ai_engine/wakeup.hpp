// A wake-up call between threads for one waiting coroutine: other threads (the
// HTTP client's worker, a cancel request) call notify(); the coroutine awaits
// wait(), which resumes on the coroutine's own executor when notified (or
// already notified since its last wait) or when its time limit passes.
// Notifications coalesce.
//
// Thread-safety: notify() from any thread; wait() from one coroutine at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "common/asio.hpp"

namespace koripan::ai_engine {

class Wakeup : public std::enable_shared_from_this<Wakeup> {
public:
    void notify();
    // True when woken by notify(), false when `limit` passed first.
    asio::awaitable<bool> wait(std::optional<std::chrono::steady_clock::duration> limit = std::nullopt);

private:
    // Runs the stored waiter (if it is still `generation`) with `woken`.
    void resume(std::uint64_t generation, bool woken);

    std::mutex mutex_;
    bool notified_ = false;
    std::uint64_t generation_ = 0;
    std::function<void(bool)> waiter_;
};

}  // namespace koripan::ai_engine
