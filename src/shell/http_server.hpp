// Loopback HTTP mode: the page and the command surface served to a browser on
// 127.0.0.1, guarded by a bearer token and Host/Origin checks.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "ipc/command_surface.hpp"

namespace koripan::shell {

// What one client may hold of the server. Every request head must arrive in
// time and the Host/Origin and token checks run on the head, so a client
// without the token never makes the server read or keep a body.
struct LoopbackLimits {
    // The largest real argument is a conversation import (every conversation
    // of an account as one JSON text); 64 MB holds thousands of long ones.
    // A larger declared body is refused with 413 before it is read.
    std::uint64_t max_body_bytes = 64ull * 1024 * 1024;
    // A new connection's first request head; the next head on a kept-alive
    // connection; a body; an answer or each part of the event stream.
    std::chrono::milliseconds header_deadline{10'000};
    std::chrono::milliseconds idle_deadline{30'000};
    std::chrono::milliseconds body_deadline{60'000};
    std::chrono::milliseconds write_deadline{30'000};
    // At this many open connections a new one waits in the kernel's backlog
    // until one closes, or until one may be closed: a refused one, or one that
    // has waited over 1 s for a request with nothing sent (the oldest first).
    // Nothing a client has sent is ever dropped without an answer.
    std::size_t max_connections = 256;
    // Events held for one slow event-stream reader, waiting or being written;
    // past this the reader is dropped (the page's EventSource reconnects and
    // asks for what it missed). A single larger event is still taken when
    // nothing else is held.
    std::size_t max_queued_event_bytes = 2 * 1024 * 1024;
};

// A loopback server bound to 127.0.0.1. `run` serves on the calling thread
// until `stop` is called (from any thread).
class LoopbackServer {
public:
    LoopbackServer(CommandSurface& surface, std::string token, const LoopbackLimits& limits = {});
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
Result<void> serve_loopback(CommandSurface& surface, unsigned short port, const std::function<void()>& startup_hook);

// `text` for a URL's query: every byte but letters, digits and "-._~" as %XX.
// The token in the ready line is written so and read back decoded.
std::string percent_encode(std::string_view text);

// A fresh token of 256 random bits as lower-case hex, or KORIPAN_SERVE_TOKEN when set.
std::string make_serve_token(const Environment& env);

}  // namespace koripan::shell
