#include "ipc/event_bus.hpp"

#include <vector>

namespace koripan {

std::uint64_t EventBus::subscribe(Listener listener) {
    std::lock_guard<std::mutex> guard(mutex_);
    const std::uint64_t id = next_id_++;
    listeners_.emplace(id, std::move(listener));
    return id;
}

void EventBus::unsubscribe(std::uint64_t id) {
    std::lock_guard<std::mutex> guard(mutex_);
    listeners_.erase(id);
}

void EventBus::emit(const std::string& name, const Json& payload) {
    std::vector<Listener> targets;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for (const auto& [id, listener] : listeners_) targets.push_back(listener);
    }
    for (const auto& listener : targets) {
        try {
            listener(name, payload);
        } catch (...) {
            // A failed delivery must not stop the emitter.
        }
    }
}

}  // namespace koripan
