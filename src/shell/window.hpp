// The desktop window, opened from its own module (window_module.hpp) only when
// it is asked for, so that the browser mode never loads GTK and WebKit.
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
