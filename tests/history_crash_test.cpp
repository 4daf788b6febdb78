// Crash safety of the conversation history: `koripan --serve` is killed with
// SIGKILL while a client has 1,000 saves in flight; after a restart every save
// that had been answered is there, whole, and the database passes its
// integrity check.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/asio.hpp"
#include "common/json.hpp"

namespace koripan {
namespace {

namespace fs = std::filesystem;
using tcp = asio::ip::tcp;

// Runs the server binary as a child process over a temporary home and data folder and sends it
// concurrent save_conversation requests over loopback HTTP from many threads. It kills the child
// with SIGKILL once enough saves have been answered. A second run over the same folders must
// return each answered conversation whole, and SQLite's integrity check on history.db must then
// report ok. TempRoot owns the folders, ServedApp owns the child process and its stdout pipe, and
// conversation(i) rebuilds one payload for both the save and the later comparison.
constexpr const char* kToken = "crash-test-token";

// Creates a unique folder under the system temp directory, with home and data inside for HOME and
// XDG_DATA_HOME, and removes all of it on destruction, ignoring errors.
class TempRoot {
public:
    TempRoot() {
        std::string pattern = (fs::temp_directory_path() / "koripan-crash-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
        fs::create_directories(path_ / "home");
        fs::create_directories(path_ / "data");
    }
    ~TempRoot() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// `koripan --serve` on its own folders; the port comes from its ready line.
class ServedApp {
public:
    // Spawns the binary with stdout on a pipe and stderr discarded, then reads stdout until the
    // ready line with the port appears. If a read returns 0 or less before that, it throws with
    // the text read so far.
    explicit ServedApp(const fs::path& root) {
        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        // A minimal environment confines the child to the temporary folders and gives it the
        // bearer token that post() sends.
        std::vector<std::string> env = {"HOME=" + (root / "home").string(), "XDG_DATA_HOME=" + (root / "data").string(),
                                        "KORIPAN_SKILLS_DIR=" + (root / "skills").string(),
                                        std::string("KORIPAN_SERVE_TOKEN=") + kToken, "PATH=/usr/bin:/bin"};
        std::vector<char*> envp;
        for (auto& entry : env) envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::string program = KORIPAN_BINARY;
        std::string serve = "--serve";
        char* argv[] = {program.data(), serve.data(), nullptr};
        if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
            throw std::runtime_error("spawn failed");
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        std::string seen;
        std::array<char, 512> buffer{};
        const std::regex ready(R"(http://127\.0\.0\.1:(\d+)/)");
        std::smatch match;
        while (!std::regex_search(seen, match, ready)) {
            const ssize_t n = ::read(out[0], buffer.data(), buffer.size());
            if (n <= 0) throw std::runtime_error("no ready line: " + seen);
            seen.append(buffer.data(), static_cast<std::size_t>(n));
        }
        port_ = static_cast<unsigned short>(std::stoi(match[1]));
        // The read end stays open after startup, so later writes by the child to stdout still have
        // a reader.
        output_fd_ = out[0];
    }
    ~ServedApp() { stop(SIGTERM); }

    // Sends the signal, reaps the child and closes the pipe. Setting pid_ to 0 makes any later
    // call, such as the destructor's SIGTERM after a SIGKILL, do nothing.
    void stop(int signal) {
        if (pid_ <= 0) return;
        ::kill(pid_, signal);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = 0;
        ::close(output_fd_);
    }

    // status code and body; status 0 when the connection failed or broke.
    std::pair<int, std::string> post(const std::string& command, const std::string& body) const {
        // Opens a fresh connection per request with Connection: close, so the body runs to the end
        // of the stream. read_some reports the end of the stream as an error, which ends the loop
        // after its last bytes are appended.
        try {
            asio::io_context io;
            tcp::socket socket(io);
            socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port_));
            const std::string request =
                "POST /ipc/" + command + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                "\r\nConnection: close\r\nAuthorization: Bearer " + kToken +
                "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                body;
            asio::write(socket, asio::buffer(request));
            std::string raw;
            boost::system::error_code ec;
            std::array<char, 8192> buffer{};
            for (;;) {
                const std::size_t n = socket.read_some(asio::buffer(buffer), ec);
                raw.append(buffer.data(), n);
                if (ec) break;
            }
            const auto split = raw.find("\r\n\r\n");
            if (raw.size() < 12 || split == std::string::npos) return {0, ""};
            // The status is the three characters at offset 9; for example, "HTTP/1.1 200 OK" gives
            // 200. A refused or broken connection, such as one after the kill, is caught and gives
            // status 0.
            return {std::stoi(raw.substr(9, 3)), raw.substr(split + 4)};
        } catch (const std::exception&) {
            return {0, ""};
        }
    }

private:
    pid_t pid_ = 0;
    int output_fd_ = -1;
    unsigned short port_ = 0;
};

// Builds the same 20-message conversation for a given index every time, so the save and the check
// after the restart compare identical content.
Json conversation(int index) {
    Json messages = Json::array();
    for (int m = 0; m < 20; ++m) {
        messages.push_back(
            {{"id", "m" + std::to_string(m)},
             {"role", m % 2 == 0 ? "user" : "assistant"},
             {"content", "第" + std::to_string(index) + "个对话的第" + std::to_string(m) + "条：宫保鸡丁成本核算"},
             {"timestamp", "2026-05-01T08:00:00.000Z"}});
    }
    return {{"id", "crash_" + std::to_string(index)},
            {"title", "对话" + std::to_string(index)},
            {"createdAt", "2026-05-01T08:00:00.000Z"},
            {"messages", std::move(messages)}};
}

TEST(HistoryCrash, EveryAnsweredSaveSurvivesAKillDuringOneThousandSaves) {
    constexpr int kSaves = 1000;
    constexpr int kClients = 100;
    constexpr int kKillAfterAnswered = 250;
    TempRoot root;
    std::set<int> answered;
    {
        ServedApp app(root.path());
        std::mutex mutex;
        // Threads draw indices from one shared counter, so each of the 1000 saves is sent by
        // exactly one client.
        std::atomic<int> next{0};
        std::atomic<int> answered_count{0};
        std::vector<std::thread> clients;
        for (int c = 0; c < kClients; ++c) {
            clients.emplace_back([&] {
                for (int i = next++; i < kSaves; i = next++) {
                    const auto [status, body] =
                        app.post("save_conversation", Json{{"conversation", conversation(i)}}.dump());
                    // A save that did not get 200, such as one cut off by the kill, is not counted
                    // as answered.
                    if (status != 200) continue;
                    std::lock_guard<std::mutex> lock(mutex);
                    answered.insert(i);
                    ++answered_count;
                }
            });
        }
        while (answered_count < kKillAfterAnswered && next < kSaves) std::this_thread::yield();
        app.stop(SIGKILL);
        for (auto& client : clients) client.join();
    }
    ASSERT_GE(answered.size(), static_cast<std::size_t>(kKillAfterAnswered));
    // If every save had already been answered, the kill would have tested nothing.
    ASSERT_LT(answered.size(), static_cast<std::size_t>(kSaves)) << "the kill came after every save had ended";

    {
        // The restarted app reads the same folders. Its scope ends, stopping it with SIGTERM,
        // before the database is opened directly below.
        ServedApp restarted(root.path());
        for (const int i : answered) {
            const auto [status, body] =
                restarted.post("get_conversation", Json{{"id", "crash_" + std::to_string(i)}}.dump());
            ASSERT_EQ(status, 200) << "answered save " << i << " is gone: " << body;
            const Json stored = Json::parse(body);
            ASSERT_EQ(stored["messages"].size(), 20u) << i;
            // Both the message count and the last message must match, which shows that each
            // answered conversation came back whole.
            EXPECT_EQ(stored["messages"][19]["content"], conversation(i)["messages"][19]["content"]);
        }
    }
    sqlite3* db = nullptr;
    // The database sits under data/com.koripan.app, because XDG_DATA_HOME pointed the app at data.
    ASSERT_EQ(sqlite3_open((root.path() / "data" / "com.koripan.app" / "history.db").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* check = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
    // integrity_check returns the single row "ok" when it finds no problem.
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
    sqlite3_finalize(check);
    sqlite3_close(db);
}

}  // namespace
}  // namespace koripan
