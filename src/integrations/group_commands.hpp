// The work-group commands: `list_groups`, `save_group` (`id`?, `platform`,
// `name`, `webhookUrl`?, `secret`?), `delete_group` (`id`), `test_group`
// (`id` → {ok, message}), `preview_group_message` (`id`, `title`, `markdown`
// → {parts: [{title, markdown}]}) and `send_to_group` (`id`, `title`,
// `markdown` → {ok, parts, message}; `parts` counts the messages delivered).
// No answer, event or log line holds a webhook address or a secret.
//
// Messages to one robot keep to its platform's rate: over it they wait their
// turn (the wait is the service's `pause`, so tests need not wait in real
// time). A refusal for sending too often waits one rate window and tries the
// message once more.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "common/asio.hpp"
#include "integrations/group_registry.hpp"
#include "integrations/send_pacer.hpp"

namespace koripan {

class CommandSurface;

struct GroupService {
    using Pause = std::function<asio::awaitable<void>(std::chrono::milliseconds)>;

    explicit GroupService(std::shared_ptr<GroupRegistry> registry, Pause pause = {});

    std::shared_ptr<GroupRegistry> registry;
    SendPacer pacer;
    Pause pause;  // a non-blocking wait on the calling coroutine's executor
};

void register_group_commands(CommandSurface& surface, std::shared_ptr<GroupService> service);

}  // namespace koripan
