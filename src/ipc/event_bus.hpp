// Named events from the back end to every page listener. Transports subscribe;
// an event emitted while nobody listens is dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "common/json.hpp"

namespace koripan {

inline constexpr const char* kStreamEventName = "koripan-stream-event";

class EventBus {
public:
    using Listener = std::function<void(const std::string& name, const Json& payload)>;

    std::uint64_t subscribe(Listener listener);
    void unsubscribe(std::uint64_t id);
    // Delivers to every listener; a listener that throws is skipped.
    void emit(const std::string& name, const Json& payload);

private:
    std::mutex mutex_;
    std::uint64_t next_id_ = 1;
    std::map<std::uint64_t, Listener> listeners_;
};

}  // namespace koripan
