/*
 * Tests the skill manager from the text rules up to the IPC commands: field and trigger-word
 * reading, Unicode trimming, UTF-8 checking, loading the skill tree, resolving its root, the
 * filter and lookup queries, and the two registered commands. Most library, query and command
 * tests read the fixture tree under the source folder and check records by position, so the order
 * in which the loader reports skills is part of what is tested. Tests that need scratch folders
 * build them inside a TempHome. The command tests call through the harness surface, whose
 * environment must point at the fixtures before the commands are registered.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <random>
#include <sstream>

#include "common/data_dir.hpp"
#include "common/utf8.hpp"
#include "ipc/command_surface.hpp"
#include "skill_manager/commands.hpp"
#include "skill_manager/library.hpp"
#include "skill_manager/queries.hpp"
#include "skill_manager/skill_text.hpp"
#include "support/command_harness.hpp"
#include "support/temp_home.hpp"

namespace koripan::skill_manager {
namespace {

using koripan::testing::TempHome;
namespace fs = std::filesystem;

// Built from the compile-time source folder; the expected console lines and file paths below are
// formed from this exact string, so its spelling must match what the loader prints.
const std::string kFixtureRoot = std::string(KORIPAN_SOURCE_DIR) + "/tests/fixtures/skills";
// Category expected on every L1-daily record; it is also the second tag on records whose text has
// no trigger line, as in {"菜品定价", kL1}.
const std::string kL1 = "L1 日常运营";
// Expected start of a description when the skill text gives none usable; the skill name follows
// it, giving for example kTemplate + "标题做名称".
const std::string kTemplate = "Koripan 膳策 专业技能模块：";

// Keeps the library's order, so comparing these lists checks order as well as membership.
std::vector<std::string> ids_of(const std::vector<SkillRecord>& skills) {
    std::vector<std::string> ids;
    for (const SkillRecord& skill : skills) ids.push_back(skill.id);
    return ids;
}

// Makes the parent folders first so a nested skill folder needs one call; binary mode writes the
// bytes unchanged.
void write_file(const fs::path& path, const std::string& contents) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << contents;
}

// ---------------------------------------------------------------- fields

struct FieldCase {
    // Printed with a failed expectation to say which case broke.
    const char* label;
    std::string text;
    std::string key;
    // std::nullopt means the key is expected to match no line at all.
    std::optional<std::string> expected;
};

TEST(ReadFrontField, FollowsTheLineRules) {
    // Sits one byte under the length limit the table checks: a 199-byte value is returned, while a
    // 200-byte value is skipped and a later line is used instead.
    const std::string long199 = std::string(199, 'x');
    const std::vector<FieldCase> cases{
        {"quotes stripped", "name: \"选址评估\"\n", "name", "选址评估"},
        {"every surrounding quote stripped", "name: \"\"a\"b\"\"\n", "name", "a\"b"},
        {"equals sign", "name = 选址评估", "name", "选址评估"},
        {"full-width colon is no separator", "name：选址评估\n", "name", std::nullopt},
        {"first colon wins over equals", "name = a: b\n", "name", "b"},
        {"empty value skipped, later line used", "description:\ndescription: \"  \"\ndescription: 有值\n",
         "description", "有值"},
        {"199 bytes accepted", "description: " + long199, "description", long199},
        {"200 bytes skipped", "description: " + long199 + "y\ndescription: 短\n", "description", "短"},
        {"prefix of a longer key matches", "names: 别名\nname: 名称\n", "name", "别名"},
        {"key is case-sensitive", "Name: 大写\n", "name", std::nullopt},
        {"key must start the line", "# name: 标题里\n", "name", std::nullopt},
        {"single quotes kept", "name: '单引号'\n", "name", "'单引号'"},
        {"block marker returned as text", "description: >\n  折叠\n", "description", ">"},
        {"unicode space and CR trimmed", "\u3000\u00a0\tname:\u3000 门店\u00a0\r\n", "name", "门店"},
        {"whole text searched, no header block", "# 标题\n正文\n---\nname: 末尾\n", "name", "末尾"},
        {"no line", "正文\n", "name", std::nullopt},
    };
    // EXPECT rather than ASSERT, so every case is still checked after one of them fails.
    for (const FieldCase& c : cases) {
        EXPECT_EQ(read_front_field(c.text, c.key), c.expected) << c.label;
    }
}

struct TriggerCase {
    const char* label;
    std::string text;
    // Pieces in the order expected, with the marker word itself counted as a piece.
    std::vector<std::string> expected;
};

TEST(TriggerWords, CutsMarkedLinesIntoShortPieces) {
    const std::vector<TriggerCase> cases{
        {"key word is a piece too", "triggerWords: [\"选址\", \"租金\"]\n", {"triggerWords", "选址", "租金"}},
        {"full-width punctuation does not split", "关键词：选址、租金、人流\n", {}},
        {"any mention makes a trigger line", "description: 本技能的关键词是选址\n", {"description"}},
        {"six Chinese characters pass, seven do not",
         "触发词: 六个汉字短词, 七个汉字的长词\n",
         {"触发词", "六个汉字短词"}},
        {"braces dropped", "triggerWords: [\"{name}\", \"a}\", \"ok\"]", {"triggerWords", "ok"}},
        {"unicode space trimmed from pieces", "触发词:\u3000排班\u00a0,\t人力\r\n", {"触发词", "排班", "人力"}},
        {"duplicates kept, lines in order",
         "关键词: 选址\n正文\ntriggerWords: 选址\n",
         {"关键词", "选址", "triggerWords", "选址"}},
        {"ten words at most, across lines",
         "triggerWords: a, b, c, d, e\n关键词: f, g, h, i, j, k, l\n",
         {"triggerWords", "a", "b", "c", "d", "e", "关键词", "f", "g", "h"}},
        {"marker at the very start and end", "关键词", {"关键词"}},
        {"no marker", "name: 选址\n", {}},
    };
    for (const TriggerCase& c : cases) {
        EXPECT_EQ(trigger_words(c.text), c.expected) << c.label;
    }
}

// Shifts each marker across offsets 0 to 39 so that it starts at many positions relative to any
// block or byte-pair scanning.
TEST(TriggerWords, FindsMarkersAtEveryOffset) {
    // Each literal is copied into a std::string so that the concatenations below work on a string.
    for (const std::string marker : {"triggerWords", "触发词", "关键词"}) {
        for (std::size_t offset = 0; offset < 40; ++offset) {
            // The first line shares the markers' byte pairs but holds no marker.
            const std::string text = std::string(offset, 'r') + "rWord 词语\n" + marker + ": 甲, 乙\nrW " + marker;
            // The last line has no separator and no newline, so the whole line "rW " + marker is
            // expected as one piece, which also checks a marker at the very end of the text.
            EXPECT_EQ(trigger_words(text), (std::vector<std::string>{marker, "甲", "乙", "rW " + marker}))
                << marker << " at " << offset;
        }
    }
}

TEST(TrimUnicodeSpace, StripsEveryWhiteSpaceKindButNoOtherCharacter) {
    // Mixes spaces from several Unicode blocks, line and paragraph separators and U+0085 around a
    // single x; only the x must remain.
    EXPECT_EQ(trim_unicode_space("\u2000\u200a\u2028\u2029\u202f\u205f\u1680\u0085 x \u3000"), "x");
    EXPECT_EQ(trim_unicode_space("\u200b x\u200b"), "\u200b x\u200b");  // zero-width space is not white space
    EXPECT_EQ(trim_unicode_space("　全角　"), "全角");
    // Input made only of white space trims to an empty string.
    EXPECT_EQ(trim_unicode_space(" \t\r\n"), "");
}

// Both the vector checker and the portable checker must give the same verdict on every input.
TEST(Utf8Check, AgreesWithTheReferenceOnEdgeSequencesAndRandomText) {
    // Each invalid sequence is tried at every offset of a 40-byte window so
    // that it also straddles the 16-byte blocks of the vector check.
    const std::vector<std::pair<std::string, bool>> sequences{
        {"a", true},
        {"\xC2\x80", true},
        {"\xDF\xBF", true},
        {"\xE0\xA0\x80", true},
        {"中", true},
        {"\xED\x9F\xBF", true},
        {"\xEE\x80\x80", true},
        {"\xF0\x90\x80\x80", true},
        {"\xF4\x8F\xBF\xBF", true},
        {"\x80", false},
        {"\xBF", false},
        {"\xC0\x80", false},
        {"\xC1\xBF", false},
        {"\xC2", false},
        {"\xC2\x41", false},
        {"\xE0\x80\x80", false},
        {"\xE0\x9F\xBF", false},
        {"\xED\xA0\x80", false},
        {"\xED\xBF\xBF", false},
        {"\xE4\xB8", false},
        {"\xE4\x41\x80", false},
        {"\xF0\x80\x80\x80", false},
        {"\xF0\x8F\xBF\xBF", false},
        {"\xF4\x90\x80\x80", false},
        {"\xF5\x80\x80\x80", false},
        {"\xF8\x88\x80\x80\x80", false},
        {"\xFF", false},
        {"\xF0\x90\x80", false},
        {"\xE4\xB8\xAD\x80", false},
    };
    for (const auto& [sequence, valid] : sequences) {
        for (std::size_t offset = 0; offset < 40; ++offset) {
            // The empty tail leaves the sequence at the very end of the input; the tail of
            // multi-byte text checks that a bad sequence is still caught when well-formed bytes
            // follow it.
            for (const std::string& tail : {std::string(), std::string("中文abc")}) {
                const std::string text = std::string(offset, 'x') + sequence + tail;
                // PrintToString shows the raw bytes in escaped form, so the failure message stays
                // readable.
                EXPECT_EQ(is_valid_utf8(text), valid) << ::testing::PrintToString(sequence) << " at " << offset;
                EXPECT_EQ(is_valid_utf8_portable(text), valid)
                    << ::testing::PrintToString(sequence) << " at " << offset;
            }
        }
    }

    // Random mixtures of valid characters with the occasional stray byte.
    const std::vector<std::string> pieces{"a", " ", "\n", "é", "中", "“", "😀", "\xE3\x80\x80"};
    // A fixed seed of 11 makes all 3000 rounds repeat exactly from run to run.
    std::mt19937 random(11);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        // Between 0 and 59 pieces per round.
        const int length = static_cast<int>(random() % 60);
        for (int k = 0; k < length; ++k) {
            // Roughly one piece in fifty is a lone byte from 0x80 to 0xFF, which can never stand
            // alone in well-formed text.
            if (random() % 50 == 0) {
                text += static_cast<char>(0x80 + random() % 0x80);
            } else {
                text += pieces[random() % pieces.size()];
            }
        }
        // Dropping the last byte of a multi-byte piece, such as the emoji, leaves an unfinished
        // sequence at the end.
        if (random() % 4 == 0 && !text.empty()) text.pop_back();  // may cut a sequence short
        // The repair keeps exactly the well-formed sequences: the reference.
        const bool reference = to_valid_utf8(text) == text;
        EXPECT_EQ(is_valid_utf8(text), reference) << ::testing::PrintToString(text);
        EXPECT_EQ(is_valid_utf8_portable(text), reference) << ::testing::PrintToString(text);
    }
}

// ---------------------------------------------------------------- library

struct ExpectedSkill {
    std::string id;
    std::string name;
    std::string description;
    std::vector<std::string> tags;
    // True when the folder also holds reference material beside SKILL.md.
    bool has_references;
};

TEST(SkillLibrary, ReadsTheFixtureTreeByTheReadingRules) {
    std::ostringstream console;
    // The loader writes its warnings and the closing count line to this stream, which is checked
    // at the end.
    const auto skills = load_skill_library_from(kFixtureRoot, console);

    // Subcategory is the folder path relative to the root.
    const std::string L1 = "kori-pan-v4/L1-daily";
    const std::vector<ExpectedSkill> expected{
        {"v4-a-quoted-fields", "选址评估", "评估候选铺位的人流、租金与竞争", {"triggerWords", "选址", "租金"}, true},
        {"v4-b-separators", "菜品定价", "毛利为先", {"菜品定价", kL1}, false},
        {"v4-c-unicode-space", "门店排班", "按客流排班", {"触发词", "排班", "人力", "工时"}, false},
        {"v4-e-title-long-description", "标题做名称", kTemplate + "标题做名称", {"标题做名称", kL1}, false},
        {"v4-f-trigger-cap",
         "上限十个",
         kTemplate + "上限十个",
         {"triggerWords", "选址", "六个汉字短词", "w1", "w2", "w3", "w4", "w5", "w6", "w7"},
         false},
        {"v4-g-fullwidth-trigger", "全角标点", kTemplate + "全角标点", {"全角标点", kL1}, false},
        {"v4-h-trigger-mention", "提及即触发", "本技能的关键词是选址", {"description"}, false},
        {"v4-i-references-file", "参考文件", kTemplate + "参考文件", {"参考文件", kL1}, true},
        {"v4-menu-engineering", "menu engineering", kTemplate + "menu engineering", {"menu engineering", kL1}, false},
        {"v4-n-quotes-and-markers", "'单引号保留'", ">", {"'单引号保留'", kL1}, false},
    };
    // 16 rows: ten from L1-daily, four later disk rows and the two built-ins; the fixture files
    // that cannot be read add no row.
    ASSERT_EQ(skills.size(), 16u) << ::testing::PrintToString(ids_of(skills));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const SkillRecord& skill = skills[i];
        const ExpectedSkill& want = expected[i];
        // The folder name is the id without its "v4-" prefix, so "v4-a-quoted-fields" is read from
        // folder "a-quoted-fields".
        const std::string folder = want.id.substr(3);
        EXPECT_EQ(skill.id, want.id);
        EXPECT_EQ(skill.name, want.name) << want.id;
        EXPECT_EQ(skill.description, want.description) << want.id;
        EXPECT_EQ(skill.tags, want.tags) << want.id;
        EXPECT_EQ(skill.has_references, want.has_references) << want.id;
        EXPECT_EQ(skill.category, kL1);
        EXPECT_EQ(skill.subcategory, L1);
        EXPECT_EQ(skill.version, "4.0");
        EXPECT_EQ(skill.file_path, kFixtureRoot + "/" + L1 + "/" + folder + "/SKILL.md");
    }

    // Later rows, the first of two same-named folders winning, then the built-ins.
    const std::vector<std::vector<std::string>> rest{
        {"v4-shared-name", "二层同名", "L2 进阶能力", "kori-pan-v4/L2-advanced"},
        {"v4-strategy-only", "战略规划", "L3 战略决策", "kori-pan-v4/L3-strategy"},
        {"v4-ops-coordinator", "运营总指挥", "🎯 总指挥官", "kori-pan-v4/_coordinators"},
        {"v4-office-sheet", "办公表格", "L0 通用办公", "catering-tools"},
        {"core-master-chef", "餐饮总厨（总控）", "🎯 核心总控", "总控"},
        {"core-waimai-commander", "外卖运营专家（总控）", "🎯 核心总控", "外卖总控"},
    };
    // These rows follow the ten L1 rows, so they are indexed from expected.size(), which is 10.
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const SkillRecord& skill = skills[expected.size() + i];
        EXPECT_EQ(skill.id, rest[i][0]);
        EXPECT_EQ(skill.name, rest[i][1]);
        EXPECT_EQ(skill.category, rest[i][2]);
        EXPECT_EQ(skill.subcategory, rest[i][3]);
    }
    // Row 11 is v4-strategy-only; with no trigger line its tags are its name followed by its
    // category.
    EXPECT_EQ(skills[11].tags, (std::vector<std::string>{"战略规划", "L3 战略决策"}));

    // Warnings appear in load order, the unreadable L1 files first and then the absent L4 folder,
    // and the total count is printed last.
    EXPECT_EQ(console.str(), "⚠️ 无法读取 " + kFixtureRoot +
                                 "/kori-pan-v4/L1-daily/j-not-utf8/SKILL.md: not valid UTF-8 text\n" +
                                 "⚠️ 无法读取 " + kFixtureRoot +
                                 "/kori-pan-v4/L1-daily/k-skill-md-folder/SKILL.md: Is a directory\n" +
                                 "⚠️ 目录不存在: " + kFixtureRoot + "/kori-pan-v4/L4-ecosystem\n" +
                                 "📊 Koripan 膳策 Skill 加载完成: 共 16 个\n");
}

TEST(SkillLibrary, BuiltInsHaveTheirFixedRecords) {
    const auto builtins = builtin_skills();
    // The built-ins are exactly two fixed records, and they close every loaded library.
    ASSERT_EQ(builtins.size(), 2u);
    // Comparing the dumped text also fixes the key order and how the non-ASCII text is written.
    EXPECT_EQ(
        to_json(builtins[0]).dump(),
        R"({"id":"core-master-chef","name":"餐饮总厨（总控）","category":"🎯 核心总控","subcategory":"总控",)"
        R"("description":"Koripan 膳策 全链路AI总指挥，自动调度所有专业Skills协同工作。输入任何餐饮问题，自动匹配最优Skill组合给出答案。",)"
        R"("tags":["总控","智能调度","全链路","AI"],"version":"4.0","has_references":true,)"
        R"("file_path":"koripan-app/koripan-core/skills/L0-commander/master-chef/SKILL.md"})");
    EXPECT_EQ(builtins[1].description,
              "外卖领域总调度官：统一协调美团外卖/淘宝闪购/京东外卖三大平台的规则咨询、运营优化、策略制定。");
    EXPECT_EQ(builtins[1].tags, (std::vector<std::string>{"外卖", "三平台", "美团", "淘宝闪购", "京东外卖"}));
    EXPECT_EQ(builtins[1].file_path, "koripan-app/koripan-core/skills/L0-commander/waimai-expert/SKILL.md");
}

TEST(SkillLibrary, MissingRootLeavesTheBuiltInsAndReportsFiveFolders) {
    TempHome home;
    const fs::path root = home.root() / "no-such-skills";
    std::ostringstream console;
    // A root that does not exist is not an error: only the built-ins are returned.
    const auto skills = load_skill_library_from(root, console);
    EXPECT_EQ(ids_of(skills), (std::vector<std::string>{"core-master-chef", "core-waimai-commander"}));
    const std::string r = root.string();
    // One warning is printed for each of the five kori-pan-v4 subfolders; no line is expected for
    // catering-tools.
    EXPECT_EQ(console.str(),
              "⚠️ 目录不存在: " + r + "/kori-pan-v4/L1-daily\n" + "⚠️ 目录不存在: " + r +
                  "/kori-pan-v4/L2-advanced\n" + "⚠️ 目录不存在: " + r + "/kori-pan-v4/L3-strategy\n" +
                  "⚠️ 目录不存在: " + r + "/kori-pan-v4/L4-ecosystem\n" + "⚠️ 目录不存在: " + r +
                  "/kori-pan-v4/_coordinators\n" + "📊 Koripan 膳策 Skill 加载完成: 共 2 个\n");
}

TEST(SkillLibrary, ReadsTheDiskAfreshOnEveryLoad) {
    TempHome home;
    const fs::path root = home.root() / "skills";
    const fs::path daily = root / "kori-pan-v4/L1-daily";
    write_file(daily / "first/SKILL.md", "name: 第一版\n");
    std::ostringstream console;
    // The front record is the one disk skill, ahead of the built-ins.
    EXPECT_EQ(load_skill_library_from(root, console).front().name, "第一版");

    write_file(daily / "first/SKILL.md", "name: 第二版\n");
    write_file(daily / "second/SKILL.md", "name: 新增\n");
    const auto skills = load_skill_library_from(root, console);
    // Two disk skills plus the two built-ins; the second load sees both the changed file and the
    // new folder.
    ASSERT_EQ(skills.size(), 4u);
    EXPECT_EQ(skills[0].name, "第二版");
    EXPECT_EQ(skills[1].name, "新增");
}

TEST(SkillLibrary, FolderNamesThatAreNotUtf8AreReplacedInTheRecord) {
    TempHome home;
    const fs::path root = home.root() / "skills";
    // The folder name holds the byte 0xFF, which is not valid UTF-8.
    const fs::path file = root / "catering-tools" / "bad\xff-name" / "SKILL.md";
    write_file(file, "描述缺省\n");
    std::ostringstream console;
    const auto skills = load_skill_library_from(root, console);
    ASSERT_EQ(skills.size(), 3u);
    EXPECT_EQ(skills[0].id, "v4-bad\uFFFD-name");
    EXPECT_EQ(skills[0].name, "bad\uFFFD name");
    // Only the folder part of the path is repaired; the root part is compared as the path itself
    // writes it.
    EXPECT_EQ(skills[0].file_path, (root / "catering-tools").string() + "/bad\uFFFD-name/SKILL.md");
    // The repaired record can be dumped to JSON without raising an error.
    EXPECT_NO_THROW(to_json(skills[0]).dump());
}

TEST(SkillLibrary, ParseSkillFileNeedsAParentFolderName) {
    TempHome home;
    // The relative paths below resolve against the working folder, so it is moved into the temp
    // home and then put back, letting later tests see the original folder.
    const fs::path saved_cwd = fs::current_path();
    fs::current_path(home.root());
    write_file(home.root() / "SKILL.md", "name: 无目录\n");
    std::ostringstream console;
    // A bare "SKILL.md" has no parent folder name to form an id from, so nothing is returned and
    // nothing is printed.
    EXPECT_FALSE(parse_skill_file("SKILL.md", kL1, "kori-pan-v4/L1-daily", console));
    EXPECT_EQ(console.str(), "");
    EXPECT_FALSE(parse_skill_file("missing/SKILL.md", kL1, "kori-pan-v4/L1-daily", console));
    // A file that cannot be opened is reported with the system's error text, also returning
    // nothing.
    EXPECT_EQ(console.str(), "⚠️ 无法读取 missing/SKILL.md: No such file or directory\n");
    fs::current_path(saved_cwd);
}

TEST(SkillsRoot, ComesFromTheEnvironmentOrTheUserDatabase) {
    const passwd* user = ::getpwuid(::getuid());
    ASSERT_NE(user, nullptr);
    // Fallback expected when HOME is empty or unset: the home folder recorded for the current
    // user.
    const fs::path recorded_home = fs::path(user->pw_dir) / ".deskmate/skills";
    struct Case {
        const char* label;
        std::optional<std::string> skills_dir;
        std::optional<std::string> home;
        fs::path expected;
    };
    // A configured folder is used as given, even when empty; only one that is not UTF-8 is ignored
    // in favour of the home folder.
    const std::vector<Case> cases{
        {"configured folder used unchanged", "/srv/skills/", "/home/a", "/srv/skills/"},
        {"empty configured folder stays empty", "", "/home/a", ""},
        {"configured folder that is not UTF-8 ignored", "/srv/\xff", "/home/a", "/home/a/.deskmate/skills"},
        {"home folder", std::nullopt, "/home/a", "/home/a/.deskmate/skills"},
        {"empty HOME falls back to the user database", std::nullopt, "", recorded_home},
        {"unset HOME falls back to the user database", std::nullopt, std::nullopt, recorded_home},
    };
    for (const Case& c : cases) {
        // A fresh environment for each case, so a variable set by one case never reaches the next.
        FixedEnvironment env;
        if (c.skills_dir) env.set("KORIPAN_SKILLS_DIR", *c.skills_dir);
        if (c.home) env.set("HOME", *c.home);
        EXPECT_EQ(skills_root(env), c.expected) << c.label;
    }
}

// ---------------------------------------------------------------- queries

TEST(SkillQueries, FilterMatchesCategorySubcategoryAndTagsOnly) {
    std::ostringstream console;
    const auto library = load_skill_library_from(kFixtureRoot, console);
    const std::vector<std::string> everything = ids_of(library);
    struct Case {
        std::optional<std::string> category;
        std::vector<std::string> expected;
    };
    // Matching is by case-sensitive substring: "l1" finds nothing, "🎯" hits categories, "catering"
    // a subcategory and "选址" tags.
    const std::vector<Case> cases{
        {std::nullopt, everything},
        {"", everything},
        {"l1", {}},
        {"🎯", {"v4-ops-coordinator", "core-master-chef", "core-waimai-commander"}},
        {"外卖", {"core-waimai-commander"}},
        {"catering", {"v4-office-sheet"}},
        {"选址", {"v4-a-quoted-fields", "v4-f-trigger-cap"}},
        {"评估", {}},  // in a name and a description, which are not searched
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ids_of(filter_skills(library, c.category)), c.expected) << c.category.value_or("(none)");
    }
    const auto l1 = filter_skills(library, "L1");
    // Ten L1 records, kept in load order from first to last.
    ASSERT_EQ(l1.size(), 10u);
    EXPECT_EQ(l1.front().id, "v4-a-quoted-fields");
    EXPECT_EQ(l1.back().id, "v4-n-quotes-and-markers");
}

TEST(SkillQueries, DetailTakesTheFirstIdOrNameMatch) {
    std::ostringstream console;
    const auto library = load_skill_library_from(kFixtureRoot, console);
    // An empty query matches the first record; "总控" and "同名" match inside names, and ids match
    // when given whole.
    const std::vector<std::pair<std::string, std::string>> found{
        {"core-master-chef", "core-master-chef"},
        {"", "v4-a-quoted-fields"},
        {"总控", "core-master-chef"},
        {"同名", "v4-shared-name"},
        {"engineering", "v4-menu-engineering"},
        {"v4-menu-engineering", "v4-menu-engineering"},
    };
    for (const auto& [query, id] : found) {
        const auto skill = find_skill(library, query);
        ASSERT_TRUE(skill) << query;
        EXPECT_EQ(skill->id, id) << query;
    }
    // An unreadable file has no record, a partial id or an id with other letter case does not
    // match, and each miss carries the not-found text.
    for (const std::string missing : {"v4-j-not-utf8", "v4-shared", "Core-Master-Chef"}) {
        const auto skill = find_skill(library, missing);
        ASSERT_FALSE(skill);
        EXPECT_EQ(skill.error(), "Skill '" + missing + "' 不存在");
    }
}

// ---------------------------------------------------------------- commands

// The load lines go to the surface's console.
class SkillCommands : public ::testing::Test, protected koripan::testing::CommandHarness {
protected:
    // The skills folder is set before the commands are registered, so every call loads the fixture
    // tree.
    SkillCommands() {
        home.env().set("KORIPAN_SKILLS_DIR", kFixtureRoot);
        register_commands(surface);
    }
};

TEST_F(SkillCommands, ListAnswersSkillObjectsAndPrintsTheLoadLinesOnEveryCall) {
    // An empty argument object and an explicit null category must give the same answer.
    const auto all = surface.call("get_skills_list", Json::object());
    const auto with_null = surface.call("get_skills_list", Json{{"category", nullptr}});
    ASSERT_TRUE(all) << all.error();
    ASSERT_TRUE(with_null);
    EXPECT_EQ(*all, *with_null);
    ASSERT_EQ(all->size(), 16u);
    std::vector<std::string> keys;
    // The keys are collected in the order the record's object lists them, which the test fixes.
    for (const auto& [key, value] : (*all)[0].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "category", "subcategory", "description", "tags", "version",
                                              "has_references", "file_path"}));

    const auto waimai = surface.call("get_skills_list", Json{{"category", "外卖"}});
    ASSERT_TRUE(waimai);
    ASSERT_EQ(waimai->size(), 1u);
    EXPECT_EQ((*waimai)[0]["id"], "core-waimai-commander");

    const std::string text = console.str();
    const std::string count_line = "📊 Koripan 膳策 Skill 加载完成: 共 16 个\n";
    std::size_t count_lines = 0;
    // Counts every copy of the count line; three calls giving three lines shows that each call
    // loads the library again.
    for (auto at = text.find(count_line); at != std::string::npos; at = text.find(count_line, at + 1)) ++count_lines;
    EXPECT_EQ(count_lines, 3u);

    // A category that is not a string makes the call fail.
    EXPECT_FALSE(surface.call("get_skills_list", Json{{"category", 5}}));
}

TEST_F(SkillCommands, DetailAnswersOneSkillOrTheNotFoundText) {
    const auto chef = surface.call("get_skill_detail", Json{{"skillId", "core-master-chef"}});
    ASSERT_TRUE(chef) << chef.error();
    EXPECT_EQ((*chef)["name"], "餐饮总厨（总控）");

    const auto missing = surface.call("get_skill_detail", Json{{"skillId", "不存在的技能"}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Skill '不存在的技能' 不存在");

    const auto no_argument = surface.call("get_skill_detail", Json::object());
    ASSERT_FALSE(no_argument);
    // A call without skillId fails with a message naming the missing key.
    EXPECT_NE(no_argument.error().find("skillId"), std::string::npos);
}

}  // namespace
}  // namespace koripan::skill_manager
