// Sending slots per robot, so that no robot is sent more messages than its
// platform allows: a message over the rate waits for its slot instead of being
// dropped or refused. Time comes in as an argument, so the pacing is worked
// out without waiting. Thread-safe.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "integrations/group_platforms.hpp"

namespace koripan {

class SendPacer {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    // Keeps the next slot of `robot` and answers how long after `now` it is:
    // the earliest moment at which one more message stays within every rate,
    // and never before a slot already given out.
    std::chrono::milliseconds reserve(const std::string& robot, const std::vector<SendRate>& rates, TimePoint now);

    // Drops what is known of a robot (deleted, or its address changed).
    void forget(const std::string& robot);

private:
    std::mutex mutex_;
    std::map<std::string, std::deque<TimePoint>> slots_;
};

}  // namespace koripan
