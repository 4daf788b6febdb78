// Reading a SKILL.md: front fields and trigger words. Plain functions over the
// file text; no file access.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace koripan::skill_manager {

// Whether `text` is well-formed UTF-8. Every SKILL.md is checked on every
// query, so this uses vector instructions where the processor has them.
bool is_utf8(std::string_view text);
// The same check a byte at a time (skipping ASCII runs), for other processors.
bool is_utf8_portable(std::string_view text);

// Strips leading and trailing Unicode white space (tab, CR, LF, space, the
// no-break space, the ideographic space U+3000, ...).
std::string_view trim_unicode_space(std::string_view text);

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
