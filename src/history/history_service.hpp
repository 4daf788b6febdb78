// The history module's state as the program holds it: the open store, or the
// reason history is off for this run. Main creates one, hands it to the
// commands at registration and opens the database at start.
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <memory>
#include <string>

#include "common/guarded.hpp"
#include "common/result.hpp"
#include "history/history_store.hpp"

namespace koripan::history {

inline constexpr const char* kHistoryNotReady = "对话历史尚未就绪，请稍后再试";

class HistoryService {
public:
    // Opens `folder`/history.db. Progress goes to `out`; a refusal is written
    // to `err` ("⚠️ " + the reason) and kept for the page, history then stays
    // off for this run.
    void open(const std::filesystem::path& folder, std::ostream& out, std::ostream& err);
    // Keeps history off for this run, for a reason found before opening.
    void disable(std::string reason);

    // The open store, or the reason there is none.
    Result<std::shared_ptr<HistoryStore>> store();
    // Where history.db lives (empty before `open`) and, when it is off, why.
    std::filesystem::path folder();
    std::string problem();

private:
    struct State {
        std::shared_ptr<HistoryStore> store;
        std::filesystem::path folder;
        std::string problem;
    };
    Guarded<State> state_;
};

}  // namespace koripan::history
