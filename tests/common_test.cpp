// Shared pieces every module leans on: bounded JSON parsing, error texts that
// leak nothing, owner-only folders and files, the runtime's shutdown.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <cstdio>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "common/base64.hpp"
#include "common/data_dir.hpp"
#include "common/error_text.hpp"
#include "common/json_parse.hpp"
#include "common/private_files.hpp"
#include "common/random_token.hpp"
#include "common/runtime.hpp"
#include "common/sqlite.hpp"
#include "support/temp_home.hpp"

namespace koripan {
namespace {

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// {"k0":value,"k1":value,...} with `members` members.
std::string object_with(std::size_t members, const std::string& value = "1") {
    std::string text = "{";
    for (std::size_t i = 0; i < members; ++i) text += "\"k" + std::to_string(i) + "\":" + value + ",";
    if (members > 0) text.pop_back();
    return text + "}";
}

std::string array_of(std::size_t items, const std::string& item) {
    std::string text = "[";
    for (std::size_t i = 0; i < items; ++i) text += item + ",";
    if (items > 0) text.pop_back();
    return text + "]";
}

TEST(Base64, DecodesWhatEncodersWriteAndRefusesTheRest) {
    struct Case {
        const char* text;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases{
        {"", ""},
        {"YQ==", "a"},
        {"YWI=", "ab"},
        {"YWJj", "abc"},
        {"YWJjZA", "abcd"},  // padding left out
        {"YW Jj\r\nZA==", "abcd"},
        {"data:text/csv;base64,5ZCN", "名"},
        {"/+8=", "\xFF\xEF"},
        {"YWJjZ", std::nullopt},  // one symbol cannot end a group
        {"YQ==YQ==", std::nullopt},
        {"YQ===", std::nullopt},
        {"YW-j", std::nullopt},
        {"5ZCN\xE5", std::nullopt},
        {"YWJjYWJjZA", "abcabcd"},
        {"YWJj\nYWJjZA", "abcabcd"},
        {"YWJjYW-jZA", std::nullopt},
        {"YWJjYR", std::nullopt},  // spare bits of the last group set
    };
    for (const Case& c : cases) EXPECT_EQ(base64_decode(c.text), c.expected) << c.text;
}

TEST(ParseJson, BoundsDepthAndMembersAndNamesTheRealFault) {
    struct Case {
        std::string text;
        std::string error_part;  // empty: parses
    };
    const std::vector<Case> cases = {
        {nested_arrays(256), ""},
        {nested_arrays(257), "JSON nesting deeper than 256 levels"},
        {std::string(100'000, '{'), "JSON nesting deeper than 256 levels"},
        {"{\"a\":" + nested_arrays(255) + "}", ""},
        // Brackets inside strings are text, escaped quotes do not end them.
        {"[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"]", ""},
        {"{\"name\":\"caf\xC3\"}", "ill-formed UTF-8"},
        {"{\"n\":1e309}", "number overflow"},
        {"{\"s\":\"\\ud800\"}", "surrogate"},
        {"{\"s\":\"\\udc00x\"}", "surrogate"},
        {"{\"a\":1", "parse error at line 1, column 7"},
        // Members are bounded per object; arrays are not.
        {object_with(10'000), ""},
        {object_with(10'001), "JSON 对象的成员超过上限（10000 个）"},
        {"[{\"a\":" + object_with(10'001) + "}]", "JSON 对象的成员超过上限（10000 个）"},
        {"{\"a\":" + object_with(10'000) + ",\"b\":" + object_with(10'000) + "}", ""},
        {array_of(100'000, "{\"a\":1}"), ""},
        // Colons, commas, braces and escaped quotes inside strings are text.
        {object_with(10'000, R"("a:b,{c}:[d]\":e\\")"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        const auto parsed = parse_json(c.text);
        if (c.error_part.empty()) {
            EXPECT_TRUE(parsed.ok()) << parsed.error();
        } else {
            ASSERT_FALSE(parsed.ok());
            EXPECT_NE(parsed.error().find(c.error_part), std::string::npos) << parsed.error();
            EXPECT_EQ(parsed.error().find("[json.exception"), std::string::npos) << parsed.error();
        }
    }
}

TEST(ParseJson, ErrorsNeverQuoteTheText) {
    // A provider answer cut in the middle of an echoed header.
    const auto parsed = parse_json(R"({"debug":"Authorization: Bearer sk-live-0123456789abcdef)");
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().find("sk-live"), std::string::npos) << parsed.error();
    EXPECT_EQ(parsed.error().find("last read"), std::string::npos) << parsed.error();
}

TEST(ErrorText, SecretsAreMaskedWhereverTheyAppear) {
    struct Case {
        std::string text;
        std::string secret;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"failed for key k-123456 again k-123456", "k-123456", "failed for key *** again ***"},
        {"header Authorization: Bearer abc.def-ghi was refused", "", "header Authorization: Bearer *** was refused"},
        {"last read: 'sk-0123456789abcdef", "other", "last read: 'sk-***"},
        {"a task-force and risk-free plan", "", "a task-force and risk-free plan"},
        {"Incorrect API key provided: ck_liv*******cdef.", "ck_live_0123456789abcdef",
         "Incorrect API key provided: ***."},
    };
    for (const auto& c : cases) EXPECT_EQ(without_secret(c.text, c.secret), c.expected);
}

TEST(ErrorText, EchoesAreCappedOnACharacterBoundary) {
    EXPECT_EQ(capped_echo("短文本"), "短文本");
    std::string long_chinese;
    for (int i = 0; i < 300; ++i) long_chinese += "膳";
    const std::string capped = capped_echo(long_chinese);
    EXPECT_EQ(capped.size(), 200 * 3 + std::string("…").size());
    EXPECT_TRUE(capped.ends_with("膳…"));
    EXPECT_EQ(capped_echo(std::string(9 * 1024 * 1024, 'a')).size(), 200 + std::string("…").size());
}

unsigned mode_of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

TEST(PrivateFiles, FoldersAndDatabasesAreOwnerOnlyNewOrOld) {
    testing::TempHome home;
    const auto fresh = home.root() / "parent" / "fresh";
    ASSERT_TRUE(ensure_private_folder(fresh).ok());
    EXPECT_EQ(mode_of(fresh), 0700u);

    const auto old = home.root() / "old";
    std::filesystem::create_directories(old);
    ::chmod(old.c_str(), 0755);
    ASSERT_TRUE(ensure_private_folder(old).ok());
    EXPECT_EQ(mode_of(old), 0700u);

    const auto database = old / "learning.db";
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::ofstream(database.string() + suffix) << "x";
        ::chmod((database.string() + suffix).c_str(), 0644);
    }
    ASSERT_TRUE(prepare_private_database(database).ok());
    for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_EQ(mode_of(database.string() + suffix), 0600u) << suffix;
    EXPECT_EQ(std::filesystem::file_size(database), 1u);  // contents kept

    const auto created = fresh / "history.db";
    ASSERT_TRUE(prepare_private_database(created).ok());
    EXPECT_EQ(mode_of(created), 0600u);
}

TEST(Runtime, ShutdownFinishesTheCommandsAndBlockingJobsAlreadyQueued) {
    // Like saves sent as the window closes: each one a coroutine on the task
    // pool handing its write to the one blocking thread, all still queued
    // when shutdown starts.
    std::atomic<int> written{0};
    Runtime runtime(1, 1);
    for (int i = 0; i < 4; ++i) {
        asio::co_spawn(
            runtime.executor(),
            [&runtime, &written]() -> asio::awaitable<void> {
                auto write = [&written] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(30));
                    return ++written;
                };
                co_await run_blocking(runtime.blocking_executor(), std::move(write));
            },
            asio::detached);
    }
    asio::post(runtime.blocking_executor(), [&written] { ++written; });
    runtime.shutdown();
    EXPECT_EQ(written.load(), 5);
}

TEST(Runtime, ShutdownDropsWhatOutlastsItsLimit) {
    std::atomic<bool> woke{false};
    const auto started = std::chrono::steady_clock::now();
    {
        Runtime runtime(1, 1);
        asio::co_spawn(
            runtime.executor(),
            [&woke]() -> asio::awaitable<void> {
                co_await pause_for(std::chrono::hours(1));
                woke = true;
            },
            asio::detached);
        runtime.shutdown(std::chrono::milliseconds(100));
    }
    EXPECT_FALSE(woke.load());
    // Not a speed figure: without the limit this would wait an hour.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

// Under a file-size limit (ulimit -f) a write past it must fail like a full
// disk, in words the owner can act on, instead of killing the process. Run in
// a child so the limit and the signal setting stay there.
TEST(FileSizeLimit, AWritePastItIsReportedAsAFullDiskAndTheProcessLives) {
    testing::TempHome home;
    const auto folder = home.root();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        survive_file_size_limit();
        const rlimit limit{64 * 1024, 64 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto written = write_file_atomically(folder / "big.json", std::string(256 * 1024, 'x'), 0600);
        if (written || written.error() != kDiskFullText) ::_exit(3);
        // A database in write-ahead mode, as the stores keep theirs.
        auto db = sqlite::Connection::open(folder / "big.db");
        if (!db || !db->execute("PRAGMA journal_mode=WAL") || !db->execute("CREATE TABLE notes (text TEXT)")) {
            ::_exit(4);
        }
        auto insert = db->prepare("INSERT INTO notes (text) VALUES (?1)");
        if (!insert) ::_exit(4);
        auto inserted = insert->bind(1, std::string(256 * 1024, 'x')).run();
        if (inserted) ::_exit(5);
        if (inserted.error() != kDiskFullText) {
            std::fprintf(stderr, "database write: %s\n", inserted.error().c_str());
            ::_exit(5);
        }
        auto committed = db->execute("BEGIN; INSERT INTO notes (text) VALUES (zeroblob(300000)); COMMIT;");
        if (committed || committed.error() != kDiskFullText) {
            std::fprintf(stderr, "database transaction: %s\n", committed ? "saved" : committed.error().c_str());
            ::_exit(6);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3: file write; 4: database setup; 5: database write; 6: transaction";
}

TEST(RandomToken, TokensAre256RandomBitsInHex) {
    const std::string first = random_hex_token();
    EXPECT_EQ(first.size(), 64u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(random_hex_token(), first);
}

}  // namespace
}  // namespace koripan
