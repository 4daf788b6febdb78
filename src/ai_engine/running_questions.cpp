#include "ai_engine/running_questions.hpp"

namespace koripan::ai_engine {

namespace {

// Bytes of the texts in a payload, plus a little for each value: what it
// weighs in memory and on the wire, near enough for a bound.
std::size_t approximate_size(const Json& value) {
    constexpr std::size_t kPerValue = 16;
    if (value.is_string()) return kPerValue + value.get_ref<const std::string&>().size();
    std::size_t size = kPerValue;
    if (value.is_object()) {
        for (const auto& [key, member] : value.items()) size += key.size() + approximate_size(member);
    } else if (value.is_array()) {
        for (const auto& member : value) size += approximate_size(member);
    }
    return size;
}

}  // namespace

void EventLog::add(Json& payload) {
    std::lock_guard lock(mutex_);
    payload["seq"] = next_seq_++;
    const std::size_t size = approximate_size(payload);
    events_.emplace_back(payload, size);
    bytes_ += size;
    while (bytes_ > kMaxBytes && events_.size() > 1) {
        bytes_ -= events_.front().second;
        events_.pop_front();
    }
}

EventLog::Replay EventLog::after(std::int64_t seq) const {
    std::lock_guard lock(mutex_);
    Replay replay;
    for (const auto& [event, size] : events_) {
        if (event["seq"].get<std::int64_t>() > seq) replay.events.push_back(event);
    }
    const std::int64_t first_kept = events_.empty() ? next_seq_ : events_.front().first["seq"].get<std::int64_t>();
    replay.complete = first_kept <= seq + 1;
    return replay;
}

void RunningQuestion::stop() {
    stopped_ = true;
    abort_->abort();
    wakeup_->notify();
}

RunningQuestions::Entry::~Entry() {
    std::lock_guard lock(owner_.mutex_);
    const RunningQuestion& ended = **position_;
    if (ended.request_id_) {
        owner_.ended_.emplace_back(*ended.request_id_, ended.events_);
        if (owner_.ended_.size() > kEndedQuestionsKept) owner_.ended_.pop_front();
    }
    owner_.questions_.erase(position_);
}

std::unique_ptr<RunningQuestions::Entry> RunningQuestions::enter(std::optional<std::string> request_id) {
    std::lock_guard lock(mutex_);
    questions_.push_front(std::make_shared<RunningQuestion>(std::move(request_id)));
    return std::make_unique<Entry>(*this, questions_.begin());
}

std::size_t RunningQuestions::stop(const std::optional<std::string>& request_id) {
    std::vector<std::shared_ptr<RunningQuestion>> chosen;
    {
        std::lock_guard lock(mutex_);
        for (const auto& question : questions_) {
            if (!request_id || question->request_id() == request_id) chosen.push_back(question);
        }
    }
    // Stopped outside the lock: aborting wakes the HTTP worker.
    for (const auto& question : chosen) question->stop();
    return chosen.size();
}

std::optional<EventLog::Replay> RunningQuestions::replay(const std::string& request_id, std::int64_t seq) {
    std::shared_ptr<EventLog> log;
    {
        std::lock_guard lock(mutex_);
        for (const auto& question : questions_) {
            if (question->request_id() == request_id) log = question->events_;
        }
        // The newest ended question of that id, should a page reuse one.
        for (auto it = ended_.rbegin(); !log && it != ended_.rend(); ++it) {
            if (it->first == request_id) log = it->second;
        }
    }
    if (!log) return std::nullopt;
    return log->after(seq);
}

}  // namespace koripan::ai_engine
