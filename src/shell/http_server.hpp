// Loopback HTTP mode: the page and the command surface served to a browser on
// 127.0.0.1, guarded by a bearer token and Host/Origin checks.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/result.hpp"
#include "ipc/command_surface.hpp"

namespace koripan::shell {

// A loopback server bound to 127.0.0.1. `run` serves on the calling thread
// until `stop` is called (from any thread).
class LoopbackServer {
public:
    LoopbackServer(CommandSurface& surface, std::string token);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Binds 127.0.0.1:`port` (0 = any free port) and answers the bound port.
    Result<unsigned short> listen(unsigned short port);
    void run();
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Runs `startup_hook`, binds 127.0.0.1:`port` (0 = any free port), prints the
// ready line ("🌐 ... http://127.0.0.1:{port}/?token={token}") and serves until
// the process is stopped (SIGINT/SIGTERM). Fails when the port cannot be bound.
Result<void> serve_loopback(CommandSurface& surface, unsigned short port,
                            const std::function<void()>& startup_hook);

// A fresh token of 256 random bits as lower-case hex, or KORIPAN_SERVE_TOKEN when set.
std::string make_serve_token(const Environment& env);

}  // namespace koripan::shell
