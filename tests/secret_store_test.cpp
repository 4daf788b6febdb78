/*
 * Tests the secret store, which keeps secrets through a Keyring when it answers and otherwise
 * holds them in process memory. When the keyring fails, the store waits
 * SecretStore::kKeyringRetryAfter on an injected clock before asking it again. FakeKeyring writes
 * every call into a shared FakeKeyringLog. The test keeps that log after handing the keyring to
 * the store, switches availability partway through a test, and checks which key names reached
 * store and remove. Later tests check how values are screened and trimmed, and how the
 * save_secret, delete_secret and keyring_status commands behave over a keyring that never answers.
 */
#include "common/asio.hpp"

#include <gtest/gtest.h>
#include <iostream>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "integrations/secret_store.hpp"
#include "ipc/command_surface.hpp"
#include "support/command_harness.hpp"
#include "support/temp_home.hpp"

namespace koripan {
namespace {

// State shared by a test and its FakeKeyring: `available` false makes store and lookup fail, and a
// non-empty `remove_error` makes remove fail whatever `available` says.
struct FakeKeyringLog {
    std::vector<std::string> stored;
    std::vector<std::string> removed;
    bool available = true;
    std::string remove_error;
    // Lookup's only source: store never writes here, so a keyring value is found only if the test
    // put it here first.
    std::map<std::string, std::string> values;  // what lookup finds
};

class FakeKeyring final : public Keyring {
public:
    explicit FakeKeyring(std::shared_ptr<FakeKeyringLog> log) : log_(std::move(log)) {}
    // Records the key name but never the value, so tests can see which names reached the keyring
    // without the secret being kept anywhere.
    Result<void> store(const std::string& key, const std::string&) override {
        if (!log_->available) return make_error("The name org.freedesktop.secrets was not provided");
        log_->stored.push_back(key);
        return {};
    }
    // An absent key is a successful empty optional, not an error; only `available` false yields an
    // error.
    Result<std::optional<std::string>> lookup(const std::string& key) override {
        if (!log_->available) return make_error("The name org.freedesktop.secrets was not provided");
        const auto found = log_->values.find(key);
        if (found == log_->values.end()) return std::optional<std::string>();
        return std::optional<std::string>(found->second);
    }
    // Ignores `available`, so this fake accepts deletes even while "down"; the fallback test's
    // empty `removed` therefore shows the store itself never called remove for a memory-held key.
    Result<void> remove(const std::string& key) override {
        if (!log_->remove_error.empty()) return make_error(log_->remove_error);
        log_->removed.push_back(key);
        return {};
    }

private:
    std::shared_ptr<FakeKeyringLog> log_;
};

TEST(SecretStore, KeepsSecretsInTheKeyringWhenOneAnswers) {
    auto log = std::make_shared<FakeKeyringLog>();
    SecretStore store(std::make_unique<FakeKeyring>(log));
    // The outer result is success or failure; the inner bool is true when the keyring kept the
    // secret, which the commands later report as `persistent`.
    auto saved = store.save(SecretSpace::kPage, "custom_1_abcde", "sk-live");
    ASSERT_TRUE(saved);
    EXPECT_TRUE(*saved);
    EXPECT_FALSE(store.held_in_memory(SecretSpace::kPage, "custom_1_abcde"));
    ASSERT_TRUE(store.remove(SecretSpace::kPage, "custom_1_abcde"));
    // Each log lists the name exactly once: one save and one remove, each reaching the keyring.
    EXPECT_EQ(log->stored, std::vector<std::string>{"custom_1_abcde"});
    EXPECT_EQ(log->removed, std::vector<std::string>{"custom_1_abcde"});
}

// A clock the test moves by hand.
struct FakeClock {
    std::chrono::steady_clock::time_point now{};
    // The lambda captures `this`, so the FakeClock must outlive the store, and every later change
    // to `now` is seen on the store's next call.
    SecretStore::Clock function() {
        return [this] { return now; };
    }
};

TEST(SecretStore, FallsBackToMemoryWithoutAKeyringAndAsksAgainAfterAPause) {
    auto log = std::make_shared<FakeKeyringLog>();
    // Down from the first call, so the first save starts the pause and lands in memory.
    log->available = false;
    FakeClock clock;
    SecretStore store(std::make_unique<FakeKeyring>(log), clock.function());
    auto first = store.save(SecretSpace::kPage, "a", "one");
    ASSERT_TRUE(first);
    EXPECT_FALSE(*first);
    EXPECT_TRUE(store.held_in_memory(SecretSpace::kPage, "a"));
    EXPECT_FALSE(store.keyring_answers());

    // The absent service is not asked again at once, even if it appears.
    log->available = true;
    // The clock has not moved, so the store does not ask the keyring even though it answers now,
    // and "b" also goes to memory.
    auto second = store.save(SecretSpace::kPage, "b", "two");
    ASSERT_TRUE(second);
    EXPECT_FALSE(*second);
    EXPECT_TRUE(log->stored.empty());

    // A key held in memory is dropped from memory only; the keyring's remove is never called for
    // it.
    ASSERT_TRUE(store.remove(SecretSpace::kPage, "a"));
    EXPECT_FALSE(store.held_in_memory(SecretSpace::kPage, "a"));
    EXPECT_TRUE(log->removed.empty());

    // After the pause it is asked again, and keeps what is saved from then on.
    clock.now += SecretStore::kKeyringRetryAfter;
    EXPECT_TRUE(store.keyring_answers());
    auto third = store.save(SecretSpace::kPage, "c", "three");
    ASSERT_TRUE(third);
    EXPECT_TRUE(*third);
    // Only "c" is stored: "a" was removed, and "b" stays in memory and is not moved into the
    // keyring when it comes back.
    EXPECT_EQ(log->stored.size(), 1u);
}

// Keyring names carry the space as a prefix: lookup(kEndpoint, "x") asks the keyring for
// "endpoint:x".
TEST(SecretStore, LooksUpMemoryFirstThenTheKeyring) {
    auto log = std::make_shared<FakeKeyringLog>();
    log->values["endpoint:deepseek"] = "sk-from-keyring";
    FakeClock clock;
    SecretStore store(std::make_unique<FakeKeyring>(log), clock.function());
    EXPECT_EQ(store.lookup(SecretSpace::kEndpoint, "deepseek"), "sk-from-keyring");
    // A name the keyring lacks gives nullopt rather than an error.
    EXPECT_EQ(store.lookup(SecretSpace::kEndpoint, "other"), std::nullopt);

    // A keyring that comes up locked: memory serves meanwhile.
    log->available = false;
    // A failing keyring also gives nullopt, and this starts the pause, so the save just after it
    // goes to memory.
    EXPECT_EQ(store.lookup(SecretSpace::kEndpoint, "deepseek"), std::nullopt);
    ASSERT_TRUE(store.save(SecretSpace::kEndpoint, "deepseek", "sk-typed-now"));
    log->available = true;
    // The keyring answers again, but memory is checked first and the clock has not moved, so the
    // typed value wins over the keyring's older one.
    EXPECT_EQ(store.lookup(SecretSpace::kEndpoint, "deepseek"), "sk-typed-now");
    EXPECT_TRUE(store.held_in_memory(SecretSpace::kEndpoint, "deepseek"));
}

TEST(SecretStore, AKeyringUnlockedLaterIsAskedAgainWhenAQuestionNeedsTheKey) {
    auto log = std::make_shared<FakeKeyringLog>();
    log->values["endpoint:deepseek"] = "sk-saved-last-week";
    log->available = false;  // locked at start
    FakeClock clock;
    SecretStore store(std::make_unique<FakeKeyring>(log), clock.function());
    // The failed lookup at time zero starts the pause.
    EXPECT_EQ(store.lookup(SecretSpace::kEndpoint, "deepseek"), std::nullopt);

    log->available = true;  // the owner unlocks it
    clock.now += std::chrono::seconds(5);
    // Five seconds is less than the pause, so the now-unlocked keyring is still not asked.
    EXPECT_EQ(store.lookup(SecretSpace::kEndpoint, "deepseek"), std::nullopt);  // within the pause
    clock.now += SecretStore::kKeyringRetryAfter;
    // At 5 s plus kKeyringRetryAfter the pause is over and the keyring's value is found.
    EXPECT_EQ(store.lookup(SecretSpace::kEndpoint, "deepseek"), "sk-saved-last-week");
}

TEST(SecretStore, ReportsAKeyringThatRefusesToDelete) {
    auto log = std::make_shared<FakeKeyringLog>();
    log->remove_error = "Cannot unlock collection";
    SecretStore store(std::make_unique<FakeKeyring>(log));
    auto removed = store.remove(SecretSpace::kPage, "custom_1");
    ASSERT_FALSE(removed);
    // The keyring's own text is kept after a fixed Chinese prefix and a colon.
    EXPECT_EQ(removed.error(), "删除密钥失败: Cannot unlock collection");
}

// Each value has a space, a line break, a tab or an invisible or format character inside the key,
// and each one must fail with the same message and kInvalidArgument before reaching the keyring.
TEST(SecretStore, EveryKeyIsCheckedForCharactersThatWouldBreakARequestHeader) {
    const std::vector<std::string> refused{
        "sk-a\r\nX-Injected: 1",
        "sk-a\nb",
        "sk-a\tb",
        "sk-a b",
        "sk-a\u00a0b",
        "sk-a\u200bb",  // zero-width space
        "\ufeffsk-a",   // byte-order mark, as some editors copy it
        "sk-a\u2028b",  // line separator
        "sk-a\u202eb",  // right-to-left override
        "sk-a\u0085b",  // next line (C1)
    };
    auto log = std::make_shared<FakeKeyringLog>();
    SecretStore store(std::make_unique<FakeKeyring>(log));
    for (const auto& value : refused) {
        auto saved = store.save(SecretSpace::kEndpoint, "deepseek", value);
        ASSERT_FALSE(saved) << value;
        EXPECT_EQ(saved.error(), "密钥格式不对：不能含空格、换行或看不见的字符，请重新复制粘贴");
        EXPECT_EQ(saved.error_code(), ErrorCode::kInvalidArgument);
    }
    EXPECT_TRUE(log->stored.empty());

    // Surrounding white space of a paste goes, full-width kinds too.
    auto trimmed = checked_secret_value("\u3000 sk-abc\n");
    ASSERT_TRUE(trimmed);
    EXPECT_EQ(*trimmed, "sk-abc");
}

// The commands over a keyring that does not answer: secrets fall back to
// memory and never show in any answer.
class SecretCommands : public ::testing::Test, protected koripan::testing::CommandHarness {
protected:
    // The braces fill the fields in declaration order (stored, removed, available = false,
    // remove_error), so this keyring never answers. The member is declared before `store`, which
    // is needed because store's initializer uses it.
    std::shared_ptr<FakeKeyringLog> keyring_log = std::make_shared<FakeKeyringLog>(FakeKeyringLog{{}, {}, false, {}});
    std::shared_ptr<SecretStore> store = std::make_shared<SecretStore>(std::make_unique<FakeKeyring>(keyring_log));

    // Binds the command surface from CommandHarness to this fixture's store; TearDown shuts down
    // the harness runtime.
    void SetUp() override { register_secret_commands(surface, store); }
    void TearDown() override { runtime.shutdown(); }
};

TEST_F(SecretCommands, SaveAnswersWhetherTheSecretOutlivesTheRun) {
    auto saved = surface.call("save_secret", {{"key", "custom_1700000000000_k3y9z"}, {"value", "sk-very-secret"}});
    ASSERT_TRUE(saved) << saved.error();
    // `persistent` is false because the keyring is down and the secret lives only as long as the
    // process.
    EXPECT_EQ(saved->dump(), R"({"persistent":false})");
    // The page can say so before anything is saved.
    EXPECT_EQ(surface.call("keyring_status", Json::object())->dump(), R"({"persistent":false})");
    EXPECT_TRUE(store->held_in_memory(SecretSpace::kPage, "custom_1700000000000_k3y9z"));

    auto deleted = surface.call("delete_secret", {{"key", "custom_1700000000000_k3y9z"}});
    ASSERT_TRUE(deleted) << deleted.error();
    // A successful delete answers JSON null.
    EXPECT_TRUE(deleted->is_null());
    EXPECT_FALSE(store->held_in_memory(SecretSpace::kPage, "custom_1700000000000_k3y9z"));
}

// Each message is fixed text that never contains the value. The limits shown: an empty or
// 201-character name is invalid, an empty value is "empty", and 16 KiB + 1 bytes is invalid.
TEST_F(SecretCommands, RejectsBadInputWithoutEchoingTheValue) {
    struct Case {
        Json args;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{{"key", ""}, {"value", "x"}}, "密钥名称无效"},
        {{{"key", std::string(201, 'k')}, {"value", "x"}}, "密钥名称无效"},
        {{{"key", "k"}, {"value", ""}}, "密钥内容为空"},
        {{{"key", "k"}, {"value", std::string(16 * 1024 + 1, 'v')}}, "密钥内容无效"},
        {{{"key", "k"}, {"value", "sk-a\r\nX-Injected: 1"}},
         "密钥格式不对：不能含空格、换行或看不见的字符，请重新复制粘贴"},
    };
    for (const auto& c : cases) {
        auto result = surface.call("save_secret", c.args);
        ASSERT_FALSE(result) << c.args.dump();
        EXPECT_EQ(result.error(), c.expected);
    }

    // A value of the wrong JSON type must name the argument `value` but not echo the number sent.
    auto numeric = surface.call("save_secret", {{"key", "k"}, {"value", 987654321}});
    ASSERT_FALSE(numeric);
    EXPECT_EQ(numeric.error().find("987654321"), std::string::npos) << numeric.error();
    EXPECT_NE(numeric.error().find("value"), std::string::npos);

    auto missing = surface.call("delete_secret", Json::object());
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("key"), std::string::npos);
    // None of the refused calls left anything stored under "k".
    EXPECT_FALSE(store->held_in_memory(SecretSpace::kPage, "k"));
}

// Page commands work only in the kPage space and refuse names beginning "endpoint:", so an
// endpoint key saved directly can be neither overwritten nor deleted through them.
TEST_F(SecretCommands, CannotReachTheKeysOfModelEndpoints) {
    ASSERT_TRUE(store->save(SecretSpace::kEndpoint, "deepseek", "sk-endpoint"));
    auto overwrite = surface.call("save_secret", {{"key", "endpoint:deepseek"}, {"value", "sk-attacker"}});
    ASSERT_FALSE(overwrite);
    EXPECT_EQ(overwrite.error(), "密钥名称无效");
    auto removed = surface.call("delete_secret", {{"key", "endpoint:deepseek"}});
    ASSERT_FALSE(removed);
    EXPECT_EQ(store->lookup(SecretSpace::kEndpoint, "deepseek"), "sk-endpoint");
    // The spaces are separate: the same text used as a page name finds nothing.
    EXPECT_EQ(store->lookup(SecretSpace::kPage, "endpoint:deepseek"), std::nullopt);
}

}  // namespace
}  // namespace koripan
