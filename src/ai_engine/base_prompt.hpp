// The fixed body of every system prompt sent to a chat-completion provider.
#pragma once

#include <string_view>

namespace koripan::ai_engine {

// 104 lines of UTF-8 text, ending with one line feed.
extern const std::string_view kBasePrompt;

}  // namespace koripan::ai_engine
