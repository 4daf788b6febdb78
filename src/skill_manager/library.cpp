#include "skill_manager/library.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <unordered_set>

#include "common/data_dir.hpp"
#include "common/result.hpp"
#include "common/utf8.hpp"
#include "skill_manager/skill_text.hpp"

namespace koripan::skill_manager {

namespace {

struct Category {
    const char* display_name;
    const char* folder;
    bool report_missing;
};

constexpr std::array<Category, 6> kCategories{{
    {"L1 日常运营", "kori-pan-v4/L1-daily", true},
    {"L2 进阶能力", "kori-pan-v4/L2-advanced", true},
    {"L3 战略决策", "kori-pan-v4/L3-strategy", true},
    {"L4 生态对接", "kori-pan-v4/L4-ecosystem", true},
    {"🎯 总指挥官", "kori-pan-v4/_coordinators", true},
    {"L0 通用办公", "catering-tools", false},
}};

constexpr const char* kSkillVersion = "4.0";

// Follows symbolic links, like every existence test of the loader.
bool exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// A read buffer reused across the files of one load, so that reading a file
// costs no allocation once the buffer has grown to the largest file.
class FileBuffer {
public:
    // Reads `fd` to its end; the text stays valid until the next read.
    Result<std::string_view> read_all(int fd) {
        std::size_t size = 0;
        for (;;) {
            if (size == capacity_) grow(std::max<std::size_t>(capacity_ * 2, 16384), size);
            const ssize_t n = ::read(fd, data_.get() + size, capacity_ - size);
            if (n == 0) return std::string_view(data_.get(), size);
            if (n < 0) {
                if (errno == EINTR) continue;
                return make_error(std::strerror(errno));
            }
            size += static_cast<std::size_t>(n);
        }
    }

private:
    void grow(std::size_t capacity, std::size_t keep) {
        auto bigger = std::make_unique_for_overwrite<char[]>(capacity);
        if (keep > 0) std::memcpy(bigger.get(), data_.get(), keep);
        data_ = std::move(bigger);
        capacity_ = capacity;
    }

    std::unique_ptr<char[]> data_;
    std::size_t capacity_ = 0;
};

void report_unreadable(std::ostream& console, const std::string& file, const std::string& error) {
    console << "⚠️ 无法读取 " << to_valid_utf8(file) << ": " << error << '\n';
}

// The file's text when it reads whole and is valid UTF-8; otherwise reports it.
std::optional<std::string_view> read_skill_text(int fd, FileBuffer& buffer, const std::string& file,
                                                std::ostream& console) {
    auto text = buffer.read_all(fd);
    ::close(fd);
    if (!text) {
        report_unreadable(console, file, text.error());
        return std::nullopt;
    }
    if (!is_valid_utf8(*text)) {
        report_unreadable(console, file, "not valid UTF-8 text");
        return std::nullopt;
    }
    return *text;
}

SkillRecord record_from_text(std::string_view text, const std::string& folder_name, const std::string& category,
                             const std::string& subcategory, const std::string& file, bool has_references) {
    SkillRecord skill;
    skill.id = "v4-" + to_valid_utf8(folder_name);
    if (auto name = read_front_field(text, "name")) {
        skill.name = std::move(*name);
    } else if (auto title = read_front_field(text, "title")) {
        skill.name = std::move(*title);
    } else {
        skill.name = to_valid_utf8(folder_name);
        std::replace(skill.name.begin(), skill.name.end(), '-', ' ');
    }
    if (auto description = read_front_field(text, "description")) {
        skill.description = std::move(*description);
    } else {
        skill.description = "Koripan 膳策 专业技能模块：" + skill.name;
    }
    skill.tags = trigger_words(text);
    if (skill.tags.empty()) skill.tags = {skill.name, category};
    skill.category = category;
    skill.subcategory = subcategory;
    skill.version = kSkillVersion;
    skill.has_references = has_references;
    skill.file_path = to_valid_utf8(file);
    return skill;
}

// Entry names of an open folder, sorted by name so that the library reads the
// same on every machine.
std::vector<std::string> entry_names(DIR* dir) {
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void load_category(const std::filesystem::path& root, const Category& category, FileBuffer& buffer,
                   std::ostream& console, std::vector<SkillRecord>& skills) {
    const std::string folder = (root / category.folder).string();
    if (!exists(folder)) {
        if (category.report_missing) console << "⚠️ 目录不存在: " << to_valid_utf8(folder) << '\n';
        return;
    }
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    // Files are opened relative to the category folder so the kernel does not
    // walk the whole root path again for every skill.
    const int folder_fd = ::dirfd(dir);
    struct stat info {};
    for (const std::string& name : entry_names(dir)) {
        const std::string relative = name + "/SKILL.md";
        const int fd = ::openat(folder_fd, relative.c_str(), O_RDONLY | O_CLOEXEC);
        const std::string file = folder + '/' + relative;
        if (fd < 0) {
            const int error = errno;
            // Only a file that exists but cannot be opened is worth a report.
            const bool nothing_there =
                error == ENOENT || error == ENOTDIR || ::fstatat(folder_fd, relative.c_str(), &info, 0) != 0;
            if (!nothing_there) report_unreadable(console, file, std::strerror(error));
            continue;
        }
        const auto text = read_skill_text(fd, buffer, file, console);
        if (!text) continue;
        const bool has_references = ::fstatat(folder_fd, (name + "/references").c_str(), &info, 0) == 0;
        skills.push_back(record_from_text(*text, name, category.display_name, category.folder, file, has_references));
    }
    ::closedir(dir);
}

SkillRecord builtin(std::string id, std::string name, std::string subcategory, std::string description,
                    std::vector<std::string> tags, std::string file_path) {
    return SkillRecord{std::move(id),   std::move(name), "🎯 核心总控", std::move(subcategory), std::move(description),
                       std::move(tags), kSkillVersion,   true,         std::move(file_path)};
}

}  // namespace

std::filesystem::path skills_root(const Environment& env) {
    if (auto configured = env.variable("KORIPAN_SKILLS_DIR"); configured && is_valid_utf8(*configured)) {
        return *configured;
    }
    return home_folder(env).value_or(".") / ".deskmate" / "skills";
}

std::optional<SkillRecord> parse_skill_file(const std::filesystem::path& file, const std::string& category,
                                            const std::string& subcategory, std::ostream& console) {
    const std::string path = file.string();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        report_unreadable(console, path, std::strerror(errno));
        return std::nullopt;
    }
    FileBuffer buffer;
    const auto text = read_skill_text(fd, buffer, path, console);
    if (!text) return std::nullopt;

    const std::filesystem::path folder = file.parent_path();
    const std::string folder_name = folder.filename().string();
    if (folder_name.empty() || folder_name == "." || folder_name == "..") return std::nullopt;
    return record_from_text(*text, folder_name, category, subcategory, path, exists((folder / "references").string()));
}

std::vector<SkillRecord> builtin_skills() {
    std::vector<SkillRecord> skills;
    skills.push_back(builtin("core-master-chef", "餐饮总厨（总控）", "总控",
                             "Koripan 膳策 全链路AI总指挥，自动调度所有专业Skills协同工作。输入任何餐饮问题，"
                             "自动匹配最优Skill组合给出答案。",
                             {"总控", "智能调度", "全链路", "AI"},
                             "koripan-app/koripan-core/skills/L0-commander/master-chef/SKILL.md"));
    skills.push_back(
        builtin("core-waimai-commander", "外卖运营专家（总控）", "外卖总控",
                "外卖领域总调度官：统一协调美团外卖/淘宝闪购/京东外卖三大平台的规则咨询、运营优化、策略制定。",
                {"外卖", "三平台", "美团", "淘宝闪购", "京东外卖"},
                "koripan-app/koripan-core/skills/L0-commander/waimai-expert/SKILL.md"));
    return skills;
}

std::vector<SkillRecord> load_skill_library_from(const std::filesystem::path& root, std::ostream& console) {
    std::vector<SkillRecord> loaded;
    FileBuffer buffer;
    for (const Category& category : kCategories) load_category(root, category, buffer, console, loaded);
    for (SkillRecord& skill : builtin_skills()) loaded.push_back(std::move(skill));

    // The same folder name under two categories yields the same id; the
    // skill met first stays.
    std::vector<SkillRecord> skills;
    skills.reserve(loaded.size());
    std::unordered_set<std::string> seen;
    for (SkillRecord& skill : loaded) {
        if (seen.insert(skill.id).second) skills.push_back(std::move(skill));
    }
    console << "📊 Koripan 膳策 Skill 加载完成: 共 " << skills.size() << " 个" << std::endl;
    return skills;
}

std::vector<SkillRecord> load_skill_library(const Environment& env, std::ostream& console) {
    return load_skill_library_from(skills_root(env), console);
}

}  // namespace koripan::skill_manager
