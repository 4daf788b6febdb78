#include "main/app_commands.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string_view>

#include "ai_engine/commands.hpp"
#include "ai_engine/endpoints.hpp"
#include "attachments/commands.hpp"
#include "auth/commands.hpp"
#include "common/utf8.hpp"
#include "history/commands.hpp"
#include "integrations/group_commands.hpp"
#include "integrations/secret_store.hpp"
#include "learning/commands.hpp"
#include "menu/commands.hpp"
#include "skill_manager/commands.hpp"
#include "tools/commands.hpp"

extern char** environ;

namespace koripan {

namespace {

// The program's path in the folders of the environment's PATH.
std::optional<std::string> find_program(const Environment& env, std::string_view name) {
    const std::string path = env.variable("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find(':', start), path.size());
        const std::string folder = path.substr(start, end - start);
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + std::string(name);
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace

std::string system_version_text(const Environment& env) {
    // On Linux the closest match to `sw_vers` is lsb_release -a (product name,
    // release and codename); /etc/os-release is not a program, so it is not used.
    const auto program_path = find_program(env, "lsb_release");
    if (!program_path) return "";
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
    const int spawned = ::posix_spawn(&pid, program_path->c_str(), &actions, nullptr, argv, environ);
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

void register_all_commands(CommandSurface& surface, Guarded<learning::LearningSlot>& learning,
                           std::shared_ptr<history::HistoryService> history) {
    surface.add_sync("get_app_state", {}, [](const CommandArgs&, CommandContext& context) -> CommandResult {
        auto state = context.state.app_state.lock();
        if (!state) return std::move(state).take_error();
        return to_json(**state);
    });
    surface.add_sync("get_macos_version", {}, [](const CommandArgs&, CommandContext& context) -> CommandResult {
        return Json(system_version_text(context.env));
    });
    auth::register_commands(surface);
    // One secret store for the group robots' addresses and secrets and the endpoint keys.
    auto secrets = std::make_shared<SecretStore>(make_secret_service_keyring());
    ai_engine::register_commands(
        surface, learning, std::make_shared<ai_engine::EndpointRegistry>(secrets, surface.context().env), history);
    skill_manager::register_commands(surface);
    tools::register_commands(surface);
    menu::register_commands(surface, history);
    learning::register_commands(surface, learning);
    attachments::register_commands(surface, history);
    history::register_commands(surface, std::move(history));
    register_secret_commands(surface, secrets);
    register_group_commands(
        surface, std::make_shared<GroupService>(std::make_shared<GroupRegistry>(secrets, surface.context().env)));
}

}  // namespace koripan
