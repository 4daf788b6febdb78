#include "ai_engine/wakeup.hpp"

namespace koripan::ai_engine {

void Wakeup::notify() {
    std::function<void(bool)> waiter;
    {
        std::lock_guard lock(mutex_);
        if (!waiter_) {
            notified_ = true;
            return;
        }
        waiter = std::move(waiter_);
        waiter_ = nullptr;
    }
    waiter(true);
}

void Wakeup::resume(std::uint64_t generation, bool woken) {
    std::function<void(bool)> waiter;
    {
        std::lock_guard lock(mutex_);
        if (generation != generation_ || !waiter_) return;
        waiter = std::move(waiter_);
        waiter_ = nullptr;
    }
    waiter(woken);
}

asio::awaitable<bool> Wakeup::wait(std::optional<std::chrono::steady_clock::duration> limit) {
    auto home = co_await asio::this_coro::executor;
    auto self = shared_from_this();
    // A named local: g++ 12 destroys a temporary closure in a co_await operand twice.
    auto initiation = [self, home, limit](auto handler) {
        auto shared_handler = std::make_shared<decltype(handler)>(std::move(handler));
        // Always resume on the coroutine's executor, never on the notifying thread.
        auto deliver = [home, shared_handler](bool woken) {
            asio::post(home, [shared_handler, woken]() mutable { std::move (*shared_handler)(woken); });
        };
        // Once the waiter is published another thread may resume the coroutine,
        // which destroys this closure: past that point only locals are used.
        const std::shared_ptr<Wakeup> wakeup = self;
        auto timer = limit ? std::make_shared<asio::steady_timer>(home, *limit) : nullptr;
        std::uint64_t generation = 0;
        {
            std::lock_guard lock(wakeup->mutex_);
            if (wakeup->notified_) {
                wakeup->notified_ = false;
                deliver(true);
                return;
            }
            generation = ++wakeup->generation_;
            wakeup->waiter_ = std::move(deliver);
        }
        if (!timer) return;
        timer->async_wait(
            [wakeup, timer, generation](const boost::system::error_code&) { wakeup->resume(generation, false); });
    };
    const bool woken = co_await asio::async_initiate<const asio::use_awaitable_t<>, void(bool)>(std::move(initiation),
                                                                                                asio::use_awaitable);
    co_return woken;
}

}  // namespace koripan::ai_engine
