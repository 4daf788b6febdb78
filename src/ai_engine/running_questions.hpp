// The questions `chat_stream` is working on, so that `cancel_chat` can stop
// them: a stop marks the question, aborts its provider transfer and wakes its
// coroutine, which then ends its pauses and its wait for the provider at once.
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ai_engine/wakeup.hpp"
#include "common/http_client.hpp"

namespace koripan::ai_engine {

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

private:
    std::optional<std::string> request_id_;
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

private:
    std::mutex mutex_;
    std::list<std::shared_ptr<RunningQuestion>> questions_;
};

}  // namespace koripan::ai_engine
