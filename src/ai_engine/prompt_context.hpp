// Looks up what the prompt says about the request's chosen skill (catalogue
// entry and SKILL.md) and expert (persona). Reads the skills folder, so it
// belongs on a blocking executor; otherwise stateless and thread-safe.
#pragma once

#include <filesystem>

#include "ai_engine/chat_types.hpp"
#include "ai_engine/prompt.hpp"

namespace koripan::ai_engine {

PromptContext prompt_context_for(const ChatRequest& request, const std::filesystem::path& skills_root);

}  // namespace koripan::ai_engine
