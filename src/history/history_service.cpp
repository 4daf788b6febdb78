#include "history/history_service.hpp"

#include <ostream>

namespace koripan::history {

void HistoryService::open(const std::filesystem::path& folder, std::ostream& out, std::ostream& err) {
    const auto file = folder / kDatabaseFileName;
    out << "📝 对话历史数据库: " << file.string() << std::endl;
    auto opened = HistoryStore::open(file);
    auto state = state_.lock();
    if (!state) {
        err << "⚠️ " << state.error() << std::endl;
        return;
    }
    (*state)->folder = folder;
    if (!opened) {
        (*state)->problem = opened.error();
        err << "⚠️ " << opened.error() << std::endl;
        return;
    }
    (*state)->store = std::move(*opened);
    out << "✅ 对话历史已就绪" << std::endl;
}

void HistoryService::disable(std::string reason) {
    if (auto state = state_.lock(); state) (*state)->problem = std::move(reason);
}

Result<std::shared_ptr<HistoryStore>> HistoryService::store() {
    auto state = state_.lock();
    if (!state) return std::move(state).take_error();
    if ((*state)->store) return (*state)->store;
    if (!(*state)->problem.empty()) return make_error((*state)->problem, ErrorCode::kStorage);
    return make_error(kHistoryNotReady, ErrorCode::kStorage);
}

std::filesystem::path HistoryService::folder() {
    auto state = state_.lock();
    return state ? (*state)->folder : std::filesystem::path();
}

std::string HistoryService::problem() {
    auto state = state_.lock();
    return state ? (*state)->problem : std::string();
}

}  // namespace koripan::history
