// The task runtime: a small thread pool running coroutines and timers, and a
// separate pool for blocking work (outgoing HTTPS) so no runtime thread waits
// on the network.
#pragma once

#include <chrono>
#include <exception>
#include <type_traits>

#include "common/asio.hpp"
#include "common/result.hpp"

namespace koripan {

class Runtime {
public:
    explicit Runtime(unsigned task_threads = 2, unsigned blocking_threads = 4);
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime();

    asio::any_io_executor executor() { return tasks_.get_executor(); }
    asio::any_io_executor blocking_executor() { return blocking_.get_executor(); }

    // How long shutdown() lets queued and running work go on at most.
    static constexpr std::chrono::milliseconds kDrainLimit{3000};

    // Lets the work already queued or running finish (a save sent just before
    // the window closed must still reach its database), then stops both pools.
    // Work still unfinished after `drain_limit` (a question waiting for its
    // provider, a timer far ahead) is dropped. Call from the owning thread;
    // a second call does nothing.
    void shutdown(std::chrono::milliseconds drain_limit = kDrainLimit);

private:
    asio::thread_pool tasks_;
    asio::thread_pool blocking_;
    bool shut_down_ = false;
};

// Runs `work` on `pool` and resumes the awaiting coroutine on its own executor
// with the result. `work` should report failures in its result; an exception
// becomes an error text when the result type can hold one.
//
// Two g++ 12 coroutine faults shape every caller (this is the one place they
// are written down):
// - a temporary closure inside a co_await operand is destroyed twice, so pass
//   `work` as a named local (std::move it in), or capture by reference from a
//   frame that outlives the call;
// - co_await inside a conditional expression (?:) miscompiles, so await in
//   plain statements.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> run_blocking(asio::any_io_executor pool, F work) {
    using R = std::invoke_result_t<F&>;
    auto home = co_await asio::this_coro::executor;
    // The initiation is a named local: g++ 12 destroys a temporary argument of
    // a co_await expression twice, which would free `work`'s captures twice.
    auto initiation = [pool, home, work = std::move(work)](auto handler) mutable {
        asio::post(pool, [home, work = std::move(work), handler = std::move(handler)]() mutable {
            auto deliver = [&](R result) {
                asio::post(home, [handler = std::move(handler), result = std::move(result)]() mutable {
                    std::move(handler)(std::move(result));
                });
            };
            if constexpr (std::is_constructible_v<R, Error>) {
                try {
                    deliver(work());
                } catch (const std::exception& e) {
                    deliver(R(make_error(e.what())));
                }
            } else {
                deliver(work());
            }
        });
    };
    R result = co_await asio::async_initiate<const asio::use_awaitable_t<>, void(R)>(std::move(initiation),
                                                                                     asio::use_awaitable);
    co_return result;
}

// A non-blocking pause on the current coroutine's executor.
asio::awaitable<void> pause_for(std::chrono::milliseconds duration);

}  // namespace koripan
