#include "shell/event_queue.hpp"

namespace koripan::shell {

bool EventQueue::offer(std::string item) {
    std::lock_guard lock(mutex_);
    if (overflowed_) return false;
    if (held_ != 0 && held_ + item.size() > max_bytes_) {
        overflowed_ = true;
        items_.clear();
        held_ = in_flight_;
        return false;
    }
    held_ += item.size();
    items_.push_back(std::move(item));
    return true;
}

std::string EventQueue::take() {
    std::lock_guard lock(mutex_);
    std::string out;
    for (auto& item : items_) {
        in_flight_ += item.size();
        out += item;
    }
    items_.clear();
    return out;
}

void EventQueue::written() {
    std::lock_guard lock(mutex_);
    held_ -= in_flight_;
    in_flight_ = 0;
}

bool EventQueue::overflowed() const {
    std::lock_guard lock(mutex_);
    return overflowed_;
}

}  // namespace koripan::shell
