#include "integrations/send_pacer.hpp"

#include <algorithm>

namespace koripan {

std::chrono::milliseconds SendPacer::reserve(const std::string& robot, const std::vector<SendRate>& rates,
                                             TimePoint now) {
    std::lock_guard lock(mutex_);
    auto& slots = slots_[robot];
    TimePoint slot = slots.empty() ? now : std::max(now, slots.back());
    std::size_t kept = 1;
    for (const auto& rate : rates) {
        kept = std::max(kept, rate.messages);
        // The message `rate.messages` back must have left a whole window before.
        if (rate.messages > 0 && slots.size() >= rate.messages) {
            slot = std::max(slot, slots[slots.size() - rate.messages] + rate.window);
        }
    }
    slots.push_back(slot);
    while (slots.size() > kept) slots.pop_front();
    return std::chrono::ceil<std::chrono::milliseconds>(slot - now);
}

void SendPacer::forget(const std::string& robot) {
    std::lock_guard lock(mutex_);
    slots_.erase(robot);
}

}  // namespace koripan
