// The command surface, argument decoding, locks, the data folder and the
// shell's own commands.
#include <gtest/gtest.h>
#include <iostream>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <vector>

#include "common/data_dir.hpp"
#include "common/guarded.hpp"
#include "common/utf8.hpp"
#include "history/history_service.hpp"
#include "ipc/command_surface.hpp"
#include "main/app_commands.hpp"
#include "main/startup.hpp"
#include "support/command_harness.hpp"
#include "support/temp_home.hpp"

namespace koripan {
namespace {

using testing::TempHome;

// The fixture joins a gtest test with the command harness, whose surface, runtime, state and home
// members the tests below use; TearDown stops that runtime after every test.
struct SurfaceFixture : ::testing::Test, koripan::testing::CommandHarness {
    // A learning slot for register_all_commands to bind the application commands to; these tests
    // only register with it.
    Guarded<learning::LearningSlot> learning;
    void TearDown() override { runtime.shutdown(); }
};

// A record decoder in the style the modules use.
Result<std::string> decode_named(const Json& object) { return decode::string_field(object, "email"); }

// Each handler increments runs only after its argument decoded, so runs can equal expected_runs
// only if no case that expects a decoding error ever reached a handler body.
TEST_F(SurfaceFixture, ArgumentDecodingFailsBeforeTheCommandRuns) {
    std::atomic<int> runs = 0;
    surface.add_sync("take_case", {"caseId"}, [&](const CommandArgs& args, CommandContext&) -> CommandResult {
        // int64 takes only integral JSON numbers that fit in a signed 64-bit value:
        // -9223372036854775808 is the smallest and passes, while 9223372036854775808 is one past
        // the largest and fails, as do 3.5 and the string "7".
        auto id = args.int64("caseId");
        if (!id) return std::move(id).take_error();
        ++runs;
        return Json(*id);
    });
    surface.add_sync("take_record", {"request"}, [&](const CommandArgs& args, CommandContext&) -> CommandResult {
        // record hands the nested object to decode_named; keys the decoder does not read, like
        // "extra", are ignored, and a value that is not an object, like [], fails with the outer
        // key named.
        auto email = args.record("request", decode_named);
        if (!email) return std::move(email).take_error();
        ++runs;
        return Json(*email);
    });
    surface.add_sync("take_category", {"category"}, [&](const CommandArgs& args, CommandContext&) -> CommandResult {
        // optional_string yields a Result holding an optional: both null and a missing key give an
        // empty optional, while a value of any other type, such as 1, is a decoding error.
        auto category = args.optional_string("category");
        if (!category) return std::move(category).take_error();
        ++runs;
        // The double dereference goes through the Result and then the optional; an empty optional
        // answers the "<all>" marker.
        return *category ? Json(**category) : Json("<all>");
    });
    // A command that reads a key its registration leaves out fails, so the
    // declared keys stay what the command reads.
    surface.add_sync("take_undeclared", {"caseId"}, [&](const CommandArgs& args, CommandContext&) -> CommandResult {
        // The registration declares only caseId, so reading note is refused even though the caller
        // sent it, and the handler returns that error before counting a run.
        auto note = args.optional_string("note");
        if (!note) return std::move(note).take_error();
        ++runs;
        return Json(nullptr);
    });

    struct Case {
        const char* command;
        const char* args;
        const char* expected_value;  // nullptr: a decoding error is expected
        // A fragment that must appear in the error text; every error must also contain the command
        // name, checked below.
        const char* error_part;
    };
    const Case cases[] = {
        {"take_case", R"({"caseId": 7})", "7", nullptr},
        {"take_case", R"({"caseId": -9223372036854775808})", "-9223372036854775808", nullptr},
        {"take_case", R"({"caseId": 3.5})", nullptr, "`caseId`"},
        {"take_case", R"({"caseId": "7"})", nullptr, "`caseId`"},
        {"take_case", R"({"caseId": 9223372036854775808})", nullptr, "`caseId`"},
        {"take_case", R"({})", nullptr, "missing required key caseId"},
        {"take_record", R"({"request": {"email": "a@b.c", "extra": 1}})", "\"a@b.c\"", nullptr},
        {"take_record", R"({"request": {}})", nullptr, "missing field `email`"},
        {"take_record", R"({"request": {"email": 5}})", nullptr, "invalid type"},
        {"take_record", R"({"request": []})", nullptr, "`request`"},
        {"take_record", R"({"email": "a@b.c"})", nullptr, "missing required key request"},
        {"take_category", R"({"category": null})", "\"<all>\"", nullptr},
        {"take_category", R"({})", "\"<all>\"", nullptr},
        {"take_category", R"({"category": "L1"})", "\"L1\"", nullptr},
        {"take_category", R"({"category": 1})", nullptr, "`category`"},
        {"take_undeclared", R"({"note": "x"})", nullptr,
         "reads argument `note`, which its registration does not declare"},
    };
    // Counts the cases expected to succeed, one for each handler body that should have run.
    int expected_runs = 0;
    for (const auto& c : cases) {
        // Tags any failure with the command and its raw arguments so the failing case can be found
        // in the output.
        SCOPED_TRACE(std::string(c.command) + " " + c.args);
        const CommandResult result = surface.call(c.command, Json::parse(c.args));
        if (c.expected_value != nullptr) {
            ++expected_runs;
            ASSERT_TRUE(result.ok()) << result.error();
            EXPECT_EQ(result->dump(), c.expected_value);
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_NE(result.error().find(c.error_part), std::string::npos) << result.error();
            EXPECT_NE(result.error().find(c.command), std::string::npos) << result.error();
        }
    }
    EXPECT_EQ(runs, expected_runs);
}

// Neither an unknown name nor an exception reaches the caller as a throw: each comes back as an
// error Result whose text is the exception message or a not-found message.
TEST_F(SurfaceFixture, UnknownCommandsAndThrowingHandlersAnswerWithText) {
    surface.add_sync("explode", {},
                     [](const CommandArgs&, CommandContext&) -> CommandResult { throw std::runtime_error("boom"); });
    surface.add_async("explode_later", {}, [](CommandArgs, CommandContext&) -> asio::awaitable<CommandResult> {
        throw std::runtime_error("later boom");
        // This unreachable co_return makes the lambda a coroutine, so the throw happens inside the
        // awaitable while it runs on the runtime rather than when the handler is first called.
        co_return Json();
    });
    EXPECT_EQ(surface.call("nope", Json::object()).error(), "command nope not found");
    EXPECT_EQ(surface.call("explode", Json::object()).error(), "boom");
    EXPECT_EQ(surface.call("explode_later", Json::object()).error(), "later boom");
}

// Each caller thread blocks in call until its slow command completes, and done counts the calls
// that came back ok.
TEST_F(SurfaceFixture, AsyncCommandsRunOnTheRuntimeAndPausesDoNotHoldThreads) {
    surface.add_async("slow", {}, [](CommandArgs, CommandContext&) -> asio::awaitable<CommandResult> {
        co_await pause_for(std::chrono::milliseconds(200));
        co_return Json("done");
    });
    // Ten pauses of 200 ms on a two-thread runtime finish together when the
    // pauses are timers rather than sleeps.
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> callers;
    std::atomic<int> done = 0;
    for (int i = 0; i < 10; ++i) {
        callers.emplace_back([&] {
            if (surface.call("slow", Json::object()).ok()) ++done;
        });
    }
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(done, 10);
    // Ten 200 ms pauses run one after another would take two seconds, so the bound also shows the
    // pauses overlap.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
}

// Checks the serialized snapshot before and after a change made through the guarded state, then
// that a poisoned lock turns into an error answer.
TEST_F(SurfaceFixture, GetAppStateReportsTheSnapshotAndPoisonedLocks) {
    register_all_commands(surface, learning);
    EXPECT_EQ(surface.call("get_app_state", Json::object())->dump(),
              R"({"is_authenticated":false,"current_user":null})");
    {
        // lock returns a Result; the block scope releases the guard before the next command has to
        // take the same lock.
        auto locked = state.app_state.lock();
        ASSERT_TRUE(locked.ok());
        (*locked)->is_authenticated = true;
        (*locked)->current_user = UserInfo{"id1", "user@koripan.local", "user", std::nullopt, "1700000000"};
    }
    EXPECT_EQ(surface.call("get_app_state", Json::object())->dump(),
              R"({"is_authenticated":true,"current_user":{"id":"id1","email":"user@koripan.local","name":"user",)"
              R"("avatar":null,"created_at":"1700000000"}})");

    // The exception unwinds through the held guard, and the next call answers kPoisonedLockError,
    // so a lock released during unwinding stays poisoned for later users.
    try {
        auto locked = state.app_state.lock();
        ASSERT_TRUE(locked.ok());
        throw std::runtime_error("failure while holding the lock");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(surface.call("get_app_state", Json::object()).error(), kPoisonedLockError);
}

// The version command answers a string in every case; with PATH pointing at a missing folder it
// still succeeds, with an empty string.
TEST_F(SurfaceFixture, SystemVersionNeverFails) {
    register_all_commands(surface, learning);
    const CommandResult version = surface.call("get_macos_version", Json::object());
    ASSERT_TRUE(version.ok());
    EXPECT_TRUE(version->is_string());
    home.env().set("PATH", "/nonexistent");
    EXPECT_EQ(surface.call("get_macos_version", Json::object())->get<std::string>(), "");
}

// Each invalid byte becomes U+FFFD, encoded EF BF BD: the two-byte truncated sequence yields two
// replacements and the three-byte surrogate yields three, while valid multibyte text passes
// unchanged.
TEST(Utf8, InvalidSequencesBecomeReplacementCharacters) {
    EXPECT_EQ(to_valid_utf8("Debian 膳策"), "Debian 膳策");
    EXPECT_EQ(to_valid_utf8("a\xFF"
                            "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(to_valid_utf8("\xE8\x86"), "\xEF\xBF\xBD\xEF\xBF\xBD");                  // truncated sequence
    EXPECT_EQ(to_valid_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
    EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));                                           // overlong
    EXPECT_TRUE(is_valid_utf8("膳策🦞"));
}

// Counts are in characters, not bytes: the text has five characters, the first two three bytes
// each and the lobster four, and a count at or past five returns the whole text.
TEST(Utf8, PrefixesAndSuffixesCutWholeCharactersOnly) {
    const std::string text = "膳策🦞ab";
    const std::vector<std::tuple<std::size_t, std::string, std::string>> cases = {
        {0, "", ""}, {1, "膳", "b"}, {3, "膳策🦞", "🦞ab"}, {5, text, text}, {50, text, text}};
    for (const auto& [characters, prefix, suffix] : cases) {
        EXPECT_EQ(utf8_prefix(text, characters), prefix) << characters;
        EXPECT_EQ(utf8_suffix(text, characters), suffix) << characters;
    }
}

// data_dir both computes the folder under HOME and creates it.
TEST(DataDir, FollowsHome) {
    TempHome home;
    auto dir = data_dir(home.env());
    ASSERT_TRUE(dir.ok());
    EXPECT_EQ(*dir, home.home() / ".koripan");
    EXPECT_TRUE(std::filesystem::is_directory(*dir));
}

// The working folder is moved into the temporary root so the relative result lands there, and
// restored afterwards so later tests see the usual working folder.
TEST(DataDir, EmptyHomeIsRelativeToTheWorkingFolder) {
    TempHome home;
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(home.root());
    {
        home.env().set("HOME", "");
        auto dir = data_dir(home.env());
        ASSERT_TRUE(dir.ok());
        EXPECT_EQ(*dir, std::filesystem::path(".koripan"));
        EXPECT_TRUE(std::filesystem::is_directory(home.root() / ".koripan"));
    }
    std::filesystem::current_path(previous);
}

// data_dir_path only computes the path; an environment without HOME, or with a HOME that is not
// valid UTF-8, gives /tmp/koripan.
TEST(DataDir, UnsetOrInvalidHomeFallsBackToTmp) {
    FixedEnvironment no_home;
    EXPECT_EQ(data_dir_path(no_home), std::filesystem::path("/tmp/koripan"));
    FixedEnvironment invalid_home;
    invalid_home.set("HOME", "/tmp/\xFF");
    EXPECT_EQ(data_dir_path(invalid_home), std::filesystem::path("/tmp/koripan"));
}

// HOME names a regular file, so creating .koripan beneath it must fail, and the error text starts
// with the directory-creation prefix.
TEST(DataDir, CreationFailureIsReported) {
    TempHome home;
    const auto blocker = home.root() / "file";
    { std::ofstream(blocker) << "x"; }
    home.env().set("HOME", blocker.string());
    auto dir = data_dir(home.env());
    ASSERT_FALSE(dir.ok());
    EXPECT_TRUE(dir.error().starts_with("创建目录失败: ")) << dir.error();
}

// The second write fully replaces the first content, and the file ends up with exactly the mode
// passed in, 0600.
TEST(WriteFileAtomically, ReplacesTheWholeFileWithTheRequestedMode) {
    TempHome home;
    const auto path = home.root() / "users.json";
    ASSERT_TRUE(write_file_atomically(path, "first", 0600).ok());
    ASSERT_TRUE(write_file_atomically(path, "second", 0600).ok());
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "second");
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(home.root())) ++entries;
    EXPECT_EQ(entries, 3u);  // home, data and users.json: no temporary file left behind
}

// Every folder and file a start creates holds private data: owner-only, and
// made so when an older version left them open to others.
TEST(PrivateData, EverythingAStartCreatesIsOwnerOnly) {
    // Sets up folders and files with group and world access, as an older start could have left
    // them, to check that a start narrows existing modes and not just new ones.
    TempHome home;
    const auto data_folder = home.home() / ".koripan";
    const auto learning_folder = home.data_home() / "com.koripan.app";
    std::filesystem::create_directories(data_folder);
    std::filesystem::create_directories(learning_folder);
    ::chmod(data_folder.c_str(), 0755);
    ::chmod(learning_folder.c_str(), 0755);
    // The learning database and its WAL and shared-memory companions are created empty with mode
    // 0644.
    for (const char* name : {"learning.db", "learning.db-wal", "learning.db-shm"}) {
        std::ofstream(learning_folder / name);
        ::chmod((learning_folder / name).c_str(), 0644);
    }
    // Written by older versions with the usual mode.
    for (const char* name : {"endpoints.json", "users.json", "session.json"}) {
        // endpoints.json gets an empty endpoint list and the other two files an empty object, so
        // the start finds contents it can read.
        std::ofstream(data_folder / name) << (std::string(name) == "endpoints.json" ? R"({"endpoints":[]})" : "{}");
        ::chmod((data_folder / name).c_str(), 0644);
    }

    // A second start on folders already made private must leave them owner-only too.
    for (int run = 0; run < 2; ++run) {
        ProcessState state;
        Guarded<learning::LearningSlot> learning;
        history::HistoryService history;
        // Each run uses a fresh process state, learning slot and history service, as a new process
        // start would.
        run_startup_hook(home.env(), state, learning, &history);
        std::size_t checked = 0;
        for (const auto& folder : {data_folder, learning_folder}) {
            EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
                      std::filesystem::perms::owner_all)
                << folder;
            // Every entry at any depth is checked: folders must be 0700 and files 0600, with bits
            // outside the permission mask ignored.
            for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
                const auto expected = entry.is_directory()
                                          ? std::filesystem::perms::owner_all
                                          : std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
                EXPECT_EQ(entry.status().permissions() & std::filesystem::perms::all, expected) << entry.path();
                ++checked;
            }
        }
        // users.json, session.json, the store lock, learning.db, history.db and their log files.
        EXPECT_GE(checked, 6u);
    }
}

}  // namespace
}  // namespace koripan
