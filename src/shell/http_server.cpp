#include "shell/http_server.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <list>
#include <memory>
#include <thread>

#include "common/asio.hpp"
#include "common/json_parse.hpp"
#include "common/random_token.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/event_queue.hpp"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace koripan::shell {

namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

namespace {

constexpr auto kKeepAliveComment = std::chrono::seconds(15);
// After a failed accept (such as running out of descriptors) the loop waits
// instead of spinning.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
// At the connection cap, how often the accept loop looks again for a
// connection it may close when none has closed by itself.
constexpr auto kCapRecheck = std::chrono::milliseconds(200);
// A connection waiting for a request may be closed to make room only after
// this long without a byte.
constexpr auto kEvictableAfter = std::chrono::seconds(1);
// After a refusal the body the client still owes is read and dropped, within
// these bounds.
constexpr auto kDrainTime = std::chrono::seconds(1);
constexpr std::size_t kMaxDrainedBytes = 4 * 1024 * 1024;

bool equal_in_constant_time(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A query value as a browser's URLSearchParams reads it: %XX decoded, '+' a space.
std::string query_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string query_param(std::string_view target, std::string_view name) {
    const auto start = target.find('?');
    if (start == std::string_view::npos) return "";
    std::string_view query = target.substr(start + 1);
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const auto eq = pair.find('=');
        if (pair.substr(0, eq) == name && eq != std::string_view::npos) return query_decode(pair.substr(eq + 1));
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return "";
}

Response text_response(const Request& request, http::status status, std::string body) {
    Response response(status, request.version());
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.set(http::field::cache_control, "no-store");
    response.keep_alive(request.keep_alive());
    response.body() = std::move(body);
    response.prepare_payload();
    return response;
}

// A command's failure: its text as the body, as callers have always read it,
// and its kind in a header of its own.
Response error_response(const Request& request, http::status status, Error error) {
    Response response = text_response(request, status, std::move(error.text));
    response.set("X-Error-Code", std::string(error_code_name(error.code)));
    return response;
}

// The events for one event-stream client, and the timer that wakes its writer.
struct EventFeed {
    EventFeed(asio::any_io_executor executor, std::size_t max_bytes) : queue(max_bytes), wake(executor) {}
    EventQueue queue;
    asio::steady_timer wake;
};

// One accepted connection. Lives on the network thread only.
struct Connection {
    explicit Connection(tcp::socket socket) : stream(std::move(socket)) {}
    beast::tcp_stream stream;
    enum class Phase {
        AwaitingRequest,  // closable to make room once idle long enough with nothing sent
        Refused,          // answered with a refusal; only dropping what the client still sends
        Busy,             // reading a body, running a command, answering, streaming events
    };
    Phase phase = Phase::AwaitingRequest;
    std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();

    // Whether closing it now loses nothing a client has sent or waits for.
    bool closable(std::chrono::steady_clock::time_point now) {
        if (phase == Phase::Refused) return true;
        if (phase != Phase::AwaitingRequest || now - since < kEvictableAfter) return false;
        boost::system::error_code ec;
        return stream.socket().available(ec) == 0 && !ec;
    }
};

class Server {
public:
    Server(CommandSurface& surface, asio::io_context& io, std::string token, unsigned short port,
           const LoopbackLimits& limits)
        : limits_(limits),
          surface_(surface),
          io_(io),
          sync_strand_(asio::make_strand(surface.context().runtime.executor())),
          token_(std::move(token)),
          port_(port) {}

    // At the cap a new connection is taken only when an open one closes or
    // may be closed (see Connection::closable); until then it waits in the
    // kernel's backlog, its request unread and unrefused.
    asio::awaitable<void> accept(tcp::acceptor acceptor) {
        asio::steady_timer pause(io_);
        for (;;) {
            boost::system::error_code ec;
            co_await acceptor.async_wait(tcp::acceptor::wait_read, asio::redirect_error(asio::use_awaitable, ec));
            if (ec == asio::error::operation_aborted) co_return;
            if (!ec && !make_room()) {
                slot_freed_.expires_after(kCapRecheck);
                co_await slot_freed_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
                continue;
            }
            tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                if (ec == asio::error::operation_aborted) co_return;
                pause.expires_after(kAcceptPause);
                co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
                continue;
            }
            auto connection = std::make_shared<Connection>(std::move(socket));
            connections_.push_back(connection);
            asio::co_spawn(io_, session(connection), asio::detached);
        }
    }

private:
    // Keeps open connections under the cap by closing the oldest one that
    // may be closed; false when none may.
    bool make_room() {
        if (connections_.size() < limits_.max_connections) return true;
        const auto now = std::chrono::steady_clock::now();
        for (auto it = connections_.begin(); it != connections_.end(); ++it) {
            const auto connection = it->lock();
            if (connection && connection->closable(now)) {
                connection->stream.close();
                connections_.erase(it);
                return true;
            }
        }
        return false;
    }

    void forget(const Connection* gone) {
        std::erase_if(connections_, [gone](const std::weak_ptr<Connection>& entry) {
            const auto connection = entry.lock();
            return !connection || connection.get() == gone;
        });
        slot_freed_.cancel();
    }

    asio::awaitable<void> session(std::shared_ptr<Connection> connection) {
        struct Forget {
            Server& server;
            const Connection* connection;
            ~Forget() { server.forget(connection); }
        } forget{*this, connection.get()};
        beast::tcp_stream& stream = connection->stream;
        beast::flat_buffer buffer;
        bool first = true;
        for (;;) {
            // The head first: Host, Origin and the token are checked before a
            // byte of the body is read.
            // The declared length is judged after the Host/Origin and token
            // checks, so the parser's own limit waits until then. (The largest
            // value, not `none`: Beast compares a declared length with the
            // optional limit, and any length is greater than `none`.)
            http::request_parser<http::string_body> parser;
            parser.body_limit(std::numeric_limits<std::uint64_t>::max());
            connection->phase = Connection::Phase::AwaitingRequest;
            connection->since = std::chrono::steady_clock::now();
            stream.expires_after(first ? limits_.header_deadline : limits_.idle_deadline);
            first = false;
            boost::system::error_code read_error;
            co_await http::async_read_header(stream, buffer, parser,
                                             asio::redirect_error(asio::use_awaitable, read_error));
            connection->phase = Connection::Phase::Busy;
            if (read_error) co_return;
            const Request& head = parser.get();

            // Refusals before the body leave it unread, so the connection closes.
            std::optional<Response> refusal = check_origin(head);
            const std::string_view target(head.target().data(), head.target().size());
            const std::string_view path = target.substr(0, target.find('?'));
            const bool is_ipc = path.starts_with("/ipc/");
            const bool is_events = path == "/ipc/events" && head.method() == http::verb::get;
            if (!refusal && is_events && !equal_in_constant_time(query_param(target, "token"), token_)) {
                refusal = text_response(head, http::status::unauthorized, "unauthorized");
            }
            if (!refusal && is_ipc && !is_events && !has_bearer_token(head)) {
                refusal = text_response(head, http::status::unauthorized, "unauthorized");
            }
            if (!refusal && parser.content_length() && *parser.content_length() > limits_.max_body_bytes) {
                refusal = too_large(head);
            }
            if (refusal) {
                refusal->keep_alive(false);
                co_await write(stream, std::move(*refusal));
                connection->phase = Connection::Phase::Refused;
                co_await close_after_refusal(stream, owed_body_bytes(parser, buffer));
                co_return;
            }
            if (is_events) {
                co_await stream_events(connection);
                co_return;
            }

            parser.body_limit(limits_.max_body_bytes);  // for chunked bodies
            stream.expires_after(limits_.body_deadline);
            co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, read_error));
            if (read_error == http::error::body_limit) {
                Response response = too_large(parser.get());
                response.keep_alive(false);
                co_await write(stream, std::move(response));
                connection->phase = Connection::Phase::Refused;
                // How much of a chunked body is still to come is unknown.
                co_await close_after_refusal(stream, kMaxDrainedBytes);
                co_return;
            }
            if (read_error) co_return;
            Request request = parser.release();
            const std::string_view request_target(request.target().data(), request.target().size());
            const std::string_view request_path = request_target.substr(0, request_target.find('?'));

            std::optional<Response> response;
            if (is_ipc) {
                response.emplace(co_await handle_ipc(request, request_path));
            } else {
                response.emplace(serve_asset(request, request_path));
            }
            const bool keep_alive = response->keep_alive();
            const bool written = co_await write(stream, std::move(*response));
            if (!written || !keep_alive) co_return;
        }
    }

    // The bytes of a refused request's body that the client has yet to send:
    // its declared length less what already came with the head; all that is
    // allowed to drain when the length is not declared.
    static std::size_t owed_body_bytes(const http::request_parser<http::string_body>& parser,
                                       const beast::flat_buffer& buffer) {
        if (parser.chunked()) return kMaxDrainedBytes;
        const std::uint64_t declared = parser.content_length().value_or(0);
        return declared <= buffer.size()
                   ? 0
                   : static_cast<std::size_t>(std::min<std::uint64_t>(declared - buffer.size(), kMaxDrainedBytes));
    }

    // Closing with an unread body in the socket would reset the connection
    // and could take the answer with it: the sending side is shut first, and
    // the body the client still owes is read and dropped, for a short while
    // at most. Meanwhile the connection may be closed to make room.
    static asio::awaitable<void> close_after_refusal(beast::tcp_stream& stream, std::size_t owed) {
        boost::system::error_code ec;
        stream.socket().shutdown(tcp::socket::shutdown_send, ec);
        stream.expires_after(kDrainTime);
        std::array<char, 16 * 1024> discard{};
        std::size_t drained = 0;
        while (!ec && drained < owed) {
            const std::size_t wanted = std::min(discard.size(), owed - drained);
            drained += co_await stream.async_read_some(asio::buffer(discard.data(), wanted),
                                                       asio::redirect_error(asio::use_awaitable, ec));
        }
        stream.close();
    }

    Response too_large(const Request& head) const {
        return error_response(
            head, http::status::payload_too_large,
            make_error("请求内容过大（上限 " + std::to_string(limits_.max_body_bytes / (1024 * 1024)) + " MB）",
                       ErrorCode::kTooLarge));
    }

    asio::awaitable<bool> write(beast::tcp_stream& stream, Response response) {
        boost::system::error_code ec;
        stream.expires_after(limits_.write_deadline);
        co_await http::async_write(stream, response, asio::redirect_error(asio::use_awaitable, ec));
        co_return !ec;
    }

    bool has_bearer_token(const Request& request) const {
        const auto auth_it = request.find(http::field::authorization);
        const std::string_view authorization = auth_it == request.end()
                                                   ? std::string_view()
                                                   : std::string_view(auth_it->value().data(), auth_it->value().size());
        constexpr std::string_view kBearer = "Bearer ";
        return authorization.starts_with(kBearer) &&
               equal_in_constant_time(authorization.substr(kBearer.size()), token_);
    }

    // Host must name this server; an Origin, when sent, must be this server's.
    std::optional<Response> check_origin(const Request& request) const {
        const std::string port = std::to_string(port_);
        const std::string_view host(request[http::field::host].data(), request[http::field::host].size());
        if (host != "127.0.0.1:" + port && host != "localhost:" + port) {
            return text_response(request, http::status::forbidden, "forbidden");
        }
        const auto origin_it = request.find(http::field::origin);
        if (origin_it != request.end()) {
            const std::string_view origin(origin_it->value().data(), origin_it->value().size());
            if (origin != "http://127.0.0.1:" + port && origin != "http://localhost:" + port) {
                return text_response(request, http::status::forbidden, "forbidden");
            }
        }
        return std::nullopt;
    }

    // The token was checked with the head.
    asio::awaitable<Response> handle_ipc(const Request& request, std::string_view path) {
        if (request.method() != http::verb::post) {
            co_return text_response(request, http::status::method_not_allowed, "method not allowed");
        }
        const std::string command(path.substr(std::string_view("/ipc/").size()));
        const auto mode = surface_.mode(command);
        if (!mode) {
            co_return error_response(request, http::status::not_found,
                                     make_error(unknown_command_error(command), ErrorCode::kNotFound));
        }

        auto args = parse_command_args(command, request.body());
        if (!args) co_return error_response(request, http::status::unprocessable_entity, std::move(args).take_error());
        CommandResult result = co_await invoke(command, *mode, std::move(*args));
        if (!result) {
            co_return error_response(request, http::status::unprocessable_entity, std::move(result).take_error());
        }

        Response response(http::status::ok, request.version());
        response.set(http::field::content_type, "application/json");
        response.set(http::field::cache_control, "no-store");
        response.keep_alive(request.keep_alive());
        response.body() = json_text(*result);
        response.prepare_payload();
        co_return response;
    }

    // Runs a command and resumes on the network thread with its answer. Sync
    // commands run one at a time on their own strand, as on a UI thread.
    asio::awaitable<CommandResult> invoke(const std::string& command, CommandMode mode, Json args) {
        return asio::async_initiate<const asio::use_awaitable_t<>, void(CommandResult)>(
            [this, command, mode, args = std::move(args)](auto handler) mutable {
                using Handler = decltype(handler);
                auto shared = std::make_shared<Handler>(std::move(handler));
                auto home = asio::get_associated_executor(*shared, io_.get_executor());
                CommandSurface::Reply reply = [shared, home](CommandResult result) {
                    asio::post(home, [shared, result = std::move(result)]() mutable {
                        std::move (*shared)(std::move(result));
                    });
                };
                if (mode == CommandMode::Sync) {
                    asio::post(sync_strand_, [this, command, args = std::move(args), reply]() mutable {
                        surface_.invoke(command, std::move(args), reply);
                    });
                } else {
                    surface_.invoke(command, std::move(args), reply);
                }
            },
            asio::use_awaitable);
    }

    Response serve_asset(const Request& request, std::string_view path) const {
        if (request.method() != http::verb::get && request.method() != http::verb::head) {
            return text_response(request, http::status::method_not_allowed, "method not allowed");
        }
        const EmbeddedAsset* asset = find_asset(path);
        if (asset == nullptr) return text_response(request, http::status::not_found, "not found");

        Response response(http::status::ok, request.version());
        response.set(http::field::content_type, asset->content_type);
        response.set("X-Content-Type-Options", "nosniff");
        const std::string_view asset_path = asset->path;
        if (asset_path == "/index.html") {
            response.set("Content-Security-Policy", kContentSecurityPolicy);
            response.set(http::field::cache_control, "no-cache");
        }
        const auto accept = request[http::field::accept_encoding];
        if (std::string_view(accept.data(), accept.size()).find("gzip") != std::string_view::npos) {
            response.set(http::field::content_encoding, "gzip");
            response.body().assign(reinterpret_cast<const char*>(asset->gzip_data), asset->gzip_size);
        } else {
            response.body() = inflate_asset(*asset);
        }
        response.keep_alive(request.keep_alive());
        response.prepare_payload();
        if (request.method() == http::verb::head) response.body().clear();
        return response;
    }

    asio::awaitable<void> stream_events(std::shared_ptr<Connection> connection) {
        beast::tcp_stream& stream = connection->stream;
        auto feed = std::make_shared<EventFeed>(io_.get_executor(), limits_.max_queued_event_bytes);
        auto executor = io_.get_executor();
        EventBus& bus = surface_.context().events;
        const auto subscription = bus.subscribe([feed, executor](const std::string& name, const Json& payload) {
            // A reader too far behind is dropped rather than buffered for.
            (void)feed->queue.offer("event: " + name + "\ndata: " + json_text(payload) + "\n\n");
            asio::post(executor, [feed] { feed->wake.cancel(); });
        });
        struct Unsubscribe {
            EventBus& bus;
            std::uint64_t id;
            ~Unsubscribe() { bus.unsubscribe(id); }
        } unsubscribe{bus, subscription};

        // A read stays pending for as long as the stream runs: it ends when the
        // reader goes away, which then ends the stream at once instead of at
        // the next failed write.
        auto peer_gone = std::make_shared<bool>(false);
        asio::co_spawn(io_, watch_for_close(connection, feed, peer_gone), asio::detached);

        std::string out =
            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
            "Connection: close\r\nX-Accel-Buffering: no\r\n\r\n: connected\n\n";
        for (;;) {
            boost::system::error_code ec;
            // A reader that takes nothing for this long is gone or stuck.
            stream.expires_after(limits_.write_deadline);
            co_await asio::async_write(stream, asio::buffer(out), asio::redirect_error(asio::use_awaitable, ec));
            if (ec || *peer_gone) break;
            stream.expires_never();
            feed->queue.written();
            if (feed->queue.overflowed()) break;
            out = feed->queue.take();
            if (!out.empty()) continue;
            // Runs on the single network thread, so a wake-up posted after the
            // take above always lands after this wait has started.
            feed->wake.expires_after(kKeepAliveComment);
            boost::system::error_code wait_error;
            co_await feed->wake.async_wait(asio::redirect_error(asio::use_awaitable, wait_error));
            if (*peer_gone) break;
            if (!wait_error) out = ": keep-alive\n\n";
        }
        boost::system::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream.close();
    }

    // Reads (and drops) what an event-stream client sends until it closes.
    static asio::awaitable<void> watch_for_close(std::shared_ptr<Connection> connection,
                                                 std::shared_ptr<EventFeed> feed, std::shared_ptr<bool> gone) {
        std::array<char, 512> discard{};
        for (;;) {
            boost::system::error_code ec;
            co_await connection->stream.socket().async_read_some(asio::buffer(discard),
                                                                 asio::redirect_error(asio::use_awaitable, ec));
            if (ec) break;
        }
        *gone = true;
        feed->wake.cancel();
        connection->stream.cancel();
    }

    const LoopbackLimits limits_;
    CommandSurface& surface_;
    asio::io_context& io_;
    asio::strand<asio::any_io_executor> sync_strand_;
    std::string token_;
    unsigned short port_;
    // Open connections in the order they were accepted.
    std::list<std::weak_ptr<Connection>> connections_;
    // Cancelled whenever a connection ends, for an accept loop waiting at the cap.
    asio::steady_timer slot_freed_{io_};
};

}  // namespace

std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

std::string make_serve_token(const Environment& env) {
    if (auto fixed = env.non_empty("KORIPAN_SERVE_TOKEN")) return *fixed;
    return random_hex_token();
}

struct LoopbackServer::Impl {
    Impl(CommandSurface& surface, std::string token, const LoopbackLimits& limits)
        : surface(surface), token(std::move(token)), limits(limits) {}
    CommandSurface& surface;
    std::string token;
    LoopbackLimits limits;
    // Declared before the io_context so that sessions (owned by it) go first.
    std::unique_ptr<Server> server;
    asio::io_context io{1};
};

LoopbackServer::LoopbackServer(CommandSurface& surface, std::string token, const LoopbackLimits& limits)
    : impl_(std::make_unique<Impl>(surface, std::move(token), limits)) {}

LoopbackServer::~LoopbackServer() { stop(); }

Result<unsigned short> LoopbackServer::listen(unsigned short port) {
    tcp::acceptor acceptor(impl_->io);
    boost::system::error_code ec;
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return make_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + ec.message());
    const unsigned short bound_port = acceptor.local_endpoint().port();
    impl_->server = std::make_unique<Server>(impl_->surface, impl_->io, impl_->token, bound_port, impl_->limits);
    asio::co_spawn(impl_->io, impl_->server->accept(std::move(acceptor)), asio::detached);
    return bound_port;
}

void LoopbackServer::run() { impl_->io.run(); }

void LoopbackServer::stop() { impl_->io.stop(); }

Result<void> serve_loopback(CommandSurface& surface, unsigned short port, const std::function<void()>& startup_hook) {
    startup_hook();

    const std::string token = make_serve_token(surface.context().env);
    LoopbackServer server(surface, token);
    auto bound_port = server.listen(port);
    if (!bound_port) return std::move(bound_port).take_error();

    // Stop on Ctrl+C or a polite kill, like closing the window.
    asio::io_context signal_io(1);
    asio::signal_set signals(signal_io, SIGINT, SIGTERM);
    signals.async_wait([&server](const boost::system::error_code&, int) { server.stop(); });
    std::thread signal_thread([&signal_io] { signal_io.run(); });

    std::cout << "🌐 Koripan 膳策 已在浏览器模式下运行: http://127.0.0.1:" << *bound_port
              << "/?token=" << percent_encode(token) << std::endl;
    server.run();
    signal_io.stop();
    signal_thread.join();
    return {};
}

}  // namespace koripan::shell
