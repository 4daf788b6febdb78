#include "common/http_client.hpp"

namespace koripan::http {

void AbortSignal::abort() {
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        if (aborted_.exchange(true)) return;
        wake = wake_;
    }
    if (wake) wake();
}

void AbortSignal::on_abort(std::function<void()> wake) {
    {
        std::lock_guard lock(mutex_);
        if (!aborted_) {
            wake_ = std::move(wake);
            return;
        }
    }
    if (wake) wake();
}

}  // namespace koripan::http
