// The questions `chat_stream` is working on, so that `cancel_chat` can stop
// them: a stop marks the question, aborts its provider transfer and wakes its
// coroutine, which then ends its pauses and its wait for the provider at once.
// Each question with a request id also numbers and keeps its events, so that a
// page whose event stream was cut can ask for what it missed, while the
// question runs and for the last few questions after they ended.
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ai_engine/wakeup.hpp"
#include "common/http_client.hpp"
#include "common/json.hpp"

namespace koripan::ai_engine {

// What one question keeps of its events: the newest within kMaxBytes, and
// always the newest one.
class EventLog {
public:
    static constexpr std::size_t kMaxBytes = 4 * 1024 * 1024;

    // Gives `payload` the next number (member `seq`, from 1) and keeps a copy.
    void add(Json& payload);

    struct Replay {
        std::vector<Json> events;  // those numbered after the one asked for, in order
        bool complete = true;      // false when some of them are no longer kept
    };
    Replay after(std::int64_t seq) const;

private:
    mutable std::mutex mutex_;
    std::deque<std::pair<Json, std::size_t>> events_;  // with their approximate sizes
    std::size_t bytes_ = 0;
    std::int64_t next_seq_ = 1;
};

class RunningQuestion {
public:
    explicit RunningQuestion(std::optional<std::string> request_id) : request_id_(std::move(request_id)) {}

    const std::optional<std::string>& request_id() const { return request_id_; }
    bool stopped() const { return stopped_.load(); }
    void stop();

    // Woken by the provider transfer and by stop().
    const std::shared_ptr<Wakeup>& wakeup() const { return wakeup_; }
    // Fired by stop(); every provider transfer of the question listens to it.
    const std::shared_ptr<http::AbortSignal>& abort_signal() const { return abort_; }
    EventLog& events() const { return *events_; }

private:
    friend class RunningQuestions;
    std::optional<std::string> request_id_;
    std::shared_ptr<EventLog> events_ = std::make_shared<EventLog>();
    std::atomic<bool> stopped_{false};
    std::shared_ptr<Wakeup> wakeup_ = std::make_shared<Wakeup>();
    std::shared_ptr<http::AbortSignal> abort_ = std::make_shared<http::AbortSignal>();
};

class RunningQuestions {
public:
    // Keeps the question listed while the returned handle lives.
    class Entry {
    public:
        Entry(RunningQuestions& owner, std::list<std::shared_ptr<RunningQuestion>>::iterator position)
            : owner_(owner), position_(position) {}
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;
        ~Entry();
        RunningQuestion& question() const { return **position_; }

    private:
        RunningQuestions& owner_;
        std::list<std::shared_ptr<RunningQuestion>>::iterator position_;
    };

    std::unique_ptr<Entry> enter(std::optional<std::string> request_id);

    // Stops the questions with this request id, or every one when none is
    // given. Answers how many were stopped.
    std::size_t stop(const std::optional<std::string>& request_id);

    // The events of the question with this id after number `seq`; none when
    // no running or recently ended question has that id.
    std::optional<EventLog::Replay> replay(const std::string& request_id, std::int64_t seq);

    // How many ended questions keep their events.
    static constexpr std::size_t kEndedQuestionsKept = 4;

private:
    std::mutex mutex_;
    std::list<std::shared_ptr<RunningQuestion>> questions_;
    std::deque<std::pair<std::string, std::shared_ptr<EventLog>>> ended_;  // newest last
};

}  // namespace koripan::ai_engine
