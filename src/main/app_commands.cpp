#include "main/app_commands.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "ai_engine/commands.hpp"
#include "auth/commands.hpp"
#include "learning/commands.hpp"
#include "main/secret_store.hpp"
#include "main/webhook_test.hpp"
#include "skill_manager/commands.hpp"
#include "tools/commands.hpp"

extern char** environ;

namespace koripan {

namespace {

// Length of the valid UTF-8 sequence starting at `i`, or 0 when it is not one.
std::size_t utf8_sequence_length(const std::string& s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    if (c < 0x80) return 1;
    std::size_t len;
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    if (byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (std::size_t k = 2; k < len; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    }
    return len;
}

}  // namespace

std::string to_valid_utf8(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t len = utf8_sequence_length(bytes, i);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(bytes, i, len);
            i += len;
        }
    }
    return out;
}

std::string system_version_text() {
    // On Linux the closest match to `sw_vers` is lsb_release -a (product name,
    // release and codename); /etc/os-release is not a program, so it is not used.
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return "";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    char program[] = "lsb_release";
    char flag[] = "-a";
    char* argv[] = {program, flag, nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (spawned != 0) {
        ::close(pipe_fds[0]);
        return "";
    }
    std::string output;
    std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t n = ::read(pipe_fds[0], buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        output.append(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return to_valid_utf8(output);
}

void register_all_commands(CommandSurface& surface) {
    surface.add_sync("get_app_state", [](const CommandArgs&, CommandContext& context) -> CommandResult {
        auto state = context.state.app_state.lock();
        if (!state) return std::move(state).take_error();
        return to_json(**state);
    });
    surface.add_sync("get_macos_version", [](const CommandArgs&, CommandContext&) -> CommandResult {
        return Json(system_version_text());
    });
    auth::register_commands(surface);
    ai_engine::register_commands(surface);
    skill_manager::register_commands(surface);
    tools::register_commands(surface);
    learning::register_commands(surface);
    register_secret_commands(surface, std::make_shared<SecretStore>(make_secret_service_keyring()));
    register_webhook_commands(surface);
}

}  // namespace koripan
