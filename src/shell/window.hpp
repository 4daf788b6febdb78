// The desktop window: GTK 3 + WebKitGTK 4.1 showing the embedded page, with the
// command surface reached through a script-message bridge.
#pragma once

#include <functional>

#include "common/result.hpp"
#include "ipc/command_surface.hpp"

namespace koripan::shell {

// Builds the window, runs `startup_hook` on the UI thread before the page can
// call anything, and runs the event loop until the window is closed. Fails when
// no display can be opened or the program was built without the window.
Result<void> run_window(CommandSurface& surface, const std::function<void()>& startup_hook);

}  // namespace koripan::shell
