// The skill library: SKILL.md files below the fixed category folders of the
// skills root, plus two built-in skills. Read afresh on every call; nothing is
// cached. Problems with single folders or files are reported on the console
// stream and skipped, so loading never fails.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "common/environment.hpp"
#include "skill_manager/skill_record.hpp"

namespace koripan::skill_manager {

// `KORIPAN_SKILLS_DIR` when set and valid UTF-8; otherwise the home folder
// (`HOME` when non-empty, else the user database, else ".") joined with
// ".deskmate/skills".
std::filesystem::path skills_root(const Environment& env);

// Loads the library below `skills_root()`, writing progress lines to `console`.
std::vector<SkillRecord> load_skill_library(const Environment& env, std::ostream& console);
std::vector<SkillRecord> load_skill_library_from(const std::filesystem::path& root, std::ostream& console);

// Reads one SKILL.md found in the category `category` (display name) whose
// folder relative to the root is `subcategory`. An unreadable or non-UTF-8
// file is reported on `console` and gives nothing.
std::optional<SkillRecord> parse_skill_file(const std::filesystem::path& file, const std::string& category,
                                            const std::string& subcategory, std::ostream& console);

// The two commander skills that every library holds.
std::vector<SkillRecord> builtin_skills();

}  // namespace koripan::skill_manager
