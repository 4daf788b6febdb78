// Reading a SKILL.md: front fields and trigger words. Plain functions over the
// file text; no file access.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace koripan::skill_manager {

// The first line (after trimming) that begins with `key` and holds ":" or "="
// gives the text after the first ":" (else the first "="), trimmed and
// stripped of surrounding double quotes. Values of 1 to 199 bytes qualify;
// other lines are passed over. The whole text is searched.
std::optional<std::string> read_front_field(std::string_view text, std::string_view key);

// Up to ten words from the lines mentioning "triggerWords", "触发词" or
// "关键词": each such line is cut at `"`, `,`, `:`, `[` and `]`, and trimmed
// pieces of 1 to 20 bytes without braces are kept, in order.
std::vector<std::string> trigger_words(std::string_view text);

}  // namespace koripan::skill_manager
