// The stream events waiting for one event-stream client of the loopback
// server. What waits and what is being written both count against the limit,
// so a reader that takes nothing holds at most the limit (or one larger event
// when nothing else is held), never more; past it the reader is dropped and
// its page asks again for what it missed.
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

namespace koripan::shell {

class EventQueue {
public:
    explicit EventQueue(std::size_t max_bytes) : max_bytes_(max_bytes) {}

    // Adds one event's text; false once the reader has fallen too far behind
    // (everything held is then dropped and nothing more is taken).
    bool offer(std::string item);
    // Everything waiting, in order; it counts as held until written().
    std::string take();
    // What the last take() returned has been written.
    void written();
    bool overflowed() const;

private:
    const std::size_t max_bytes_;
    mutable std::mutex mutex_;
    std::deque<std::string> items_;
    std::size_t held_ = 0;       // waiting and being written
    std::size_t in_flight_ = 0;  // of which being written
    bool overflowed_ = false;
};

}  // namespace koripan::shell
