// What a question takes from the signed-in owner's own data in history.db:
// the store profile section of the prompt and the attached files. The read_*
// functions read the database: call them on the blocking pool. Thread-safe.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ai_engine/attachment_parts.hpp"
#include "ai_engine/chat_types.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "history/history_service.hpp"

namespace koripan::ai_engine {

// Where the owner's data lives; without history there is no profile and no
// attachment.
struct OwnerData {
    history::HistoryService* history = nullptr;
};

inline constexpr const char* kCannotSeeImages =
    "当前模型不能识别图片：请换用支持图片的模型后再发送，或去掉图片只发文字";

// The "## 🏪 我的门店" section, or nothing when no field is filled. A profile
// that cannot be read leaves the section out; the question still goes.
std::optional<std::string> store_profile_section(history::HistoryService& history, const std::string& account);

// The files of a request: the question's own with their contents, and each
// earlier message's (by index into `messages`) for their summary line.
struct QuestionFiles {
    std::vector<QuestionFile> question;
    std::vector<std::vector<QuestionFile>> earlier;

    bool empty() const { return question.empty() && earlier.empty(); }
    bool has_image() const;
};

// kInvalidArgument for more than five files; kNotFound when the question names
// a file the account does not have (an earlier message's missing file is left
// out: its conversation's files may have gone with an import elsewhere).
Result<QuestionFiles> read_question_files(OwnerData owner, const std::string& account, const ChatRequest& request);

// Puts the files into a completion body built from `request.messages`: the
// last message, when it is the question, becomes content parts.
void attach_files(Json& body, const ChatRequest& request, const QuestionFiles& files);

}  // namespace koripan::ai_engine
