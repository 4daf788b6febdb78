#include "ai_engine/running_questions.hpp"

namespace koripan::ai_engine {

void RunningQuestion::stop() {
    stopped_ = true;
    abort_->abort();
    wakeup_->notify();
}

RunningQuestions::Entry::~Entry() {
    std::lock_guard lock(owner_.mutex_);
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

}  // namespace koripan::ai_engine
