// The command surface as the program wires it, over a temporary home and
// without any module: a test registers the commands it exercises and calls
// them through `surface`. Console lines land in `console`. Use it as a member,
// or as a base of a test fixture to name its parts directly.
#pragma once

#include <memory>
#include <sstream>

#include "common/http_client.hpp"
#include "common/process_state.hpp"
#include "common/runtime.hpp"
#include "ipc/command_surface.hpp"
#include "ipc/event_bus.hpp"
#include "support/temp_home.hpp"

namespace koripan::testing {

struct CommandHarness {
    CommandHarness() = default;
    CommandHarness(const CommandHarness&) = delete;
    CommandHarness& operator=(const CommandHarness&) = delete;
    // Commands still running must not outlive what they reach.
    ~CommandHarness() { runtime.shutdown(); }

    TempHome home;
    ProcessState state;
    EventBus events;
    Runtime runtime;
    std::unique_ptr<http::Client> http = http::make_curl_client();
    std::ostringstream console;
    CommandSurface surface{state, events, runtime, home.env(), *http, console};
};

}  // namespace koripan::testing
