#include "shell/http_server.hpp"

#include <sodium.h>

#include <cstdlib>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include "common/asio.hpp"
#include "shell/embedded_assets.hpp"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace koripan::shell {

namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

namespace {

constexpr std::size_t kMaxBodyBytes = 16 * 1024 * 1024;
constexpr auto kKeepAliveComment = std::chrono::seconds(15);

bool equal_in_constant_time(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::string query_param(std::string_view target, std::string_view name) {
    const auto start = target.find('?');
    if (start == std::string_view::npos) return "";
    std::string_view query = target.substr(start + 1);
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const auto eq = pair.find('=');
        if (pair.substr(0, eq) == name && eq != std::string_view::npos) return std::string(pair.substr(eq + 1));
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

// Pending stream events of one event-stream client, filled from any thread.
struct EventQueue {
    explicit EventQueue(asio::any_io_executor executor) : wake(executor) {}
    std::mutex mutex;
    std::deque<std::string> items;
    asio::steady_timer wake;
};

class Server {
public:
    Server(CommandSurface& surface, asio::io_context& io, std::string token, unsigned short port)
        : surface_(surface),
          io_(io),
          sync_strand_(asio::make_strand(surface.context().runtime.executor())),
          token_(std::move(token)),
          port_(port) {}

    asio::awaitable<void> accept(tcp::acceptor acceptor) {
        for (;;) {
            boost::system::error_code ec;
            tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                if (ec == asio::error::operation_aborted) co_return;
                continue;
            }
            asio::co_spawn(io_, session(std::move(socket)), asio::detached);
        }
    }

private:
    asio::awaitable<void> session(tcp::socket socket) {
        beast::tcp_stream stream(std::move(socket));
        beast::flat_buffer buffer;
        for (;;) {
            http::request_parser<http::string_body> parser;
            parser.body_limit(kMaxBodyBytes);
            boost::system::error_code read_error;
            co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, read_error));
            if (read_error) co_return;
            Request request = parser.release();

            if (auto refusal = check_origin(request)) {
                co_await write(stream, std::move(*refusal));
                co_return;
            }
            const std::string_view target(request.target().data(), request.target().size());
            const std::string_view path = target.substr(0, target.find('?'));
            if (path == "/ipc/events" && request.method() == http::verb::get) {
                if (!equal_in_constant_time(query_param(target, "token"), token_)) {
                    const bool written =
                        co_await write(stream, text_response(request, http::status::unauthorized, "unauthorized"));
                    if (!written || !request.keep_alive()) co_return;
                    continue;
                }
                co_await stream_events(stream);
                co_return;
            }
            std::optional<Response> response;
            if (path.starts_with("/ipc/")) {
                response.emplace(co_await handle_ipc(request, path));
            } else {
                response.emplace(serve_asset(request, path));
            }
            const bool keep_alive = response->keep_alive();
            const bool written = co_await write(stream, std::move(*response));
            if (!written || !keep_alive) co_return;
        }
    }

    static asio::awaitable<bool> write(beast::tcp_stream& stream, Response response) {
        boost::system::error_code ec;
        co_await http::async_write(stream, response, asio::redirect_error(asio::use_awaitable, ec));
        co_return !ec;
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

    asio::awaitable<Response> handle_ipc(const Request& request, std::string_view path) {
        const auto auth_it = request.find(http::field::authorization);
        const std::string_view authorization =
            auth_it == request.end() ? std::string_view() : std::string_view(auth_it->value().data(), auth_it->value().size());
        constexpr std::string_view kBearer = "Bearer ";
        if (!authorization.starts_with(kBearer) ||
            !equal_in_constant_time(authorization.substr(kBearer.size()), token_)) {
            co_return text_response(request, http::status::unauthorized, "unauthorized");
        }
        if (request.method() != http::verb::post) {
            co_return text_response(request, http::status::method_not_allowed, "method not allowed");
        }
        const std::string command(path.substr(std::string_view("/ipc/").size()));
        const auto mode = surface_.mode(command);
        if (!mode) co_return text_response(request, http::status::not_found, unknown_command_error(command));

        Json args = Json::object();
        if (!request.body().empty()) {
            args = Json::parse(request.body(), nullptr, false);
            if (args.is_discarded() || !args.is_object()) {
                co_return text_response(request, http::status::unprocessable_entity,
                                        "invalid args for command `" + command + "`: the body must be a JSON object");
            }
        }
        CommandResult result = co_await invoke(command, *mode, std::move(args));
        if (!result) co_return text_response(request, http::status::unprocessable_entity, result.error());

        Response response(http::status::ok, request.version());
        response.set(http::field::content_type, "application/json");
        response.set(http::field::cache_control, "no-store");
        response.keep_alive(request.keep_alive());
        response.body() = result->dump(-1, ' ', false, Json::error_handler_t::replace);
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

    asio::awaitable<void> stream_events(beast::tcp_stream& stream) {
        auto queue = std::make_shared<EventQueue>(io_.get_executor());
        auto executor = io_.get_executor();
        EventBus& bus = surface_.context().events;
        const auto subscription = bus.subscribe([queue, executor](const std::string& name, const Json& payload) {
            {
                std::lock_guard<std::mutex> guard(queue->mutex);
                queue->items.push_back("event: " + name + "\ndata: " +
                                       payload.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n\n");
            }
            asio::post(executor, [queue] { queue->wake.cancel(); });
        });
        struct Unsubscribe {
            EventBus& bus;
            std::uint64_t id;
            ~Unsubscribe() { bus.unsubscribe(id); }
        } unsubscribe{bus, subscription};

        stream.expires_never();
        std::string out =
            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
            "Connection: close\r\nX-Accel-Buffering: no\r\n\r\n: connected\n\n";
        for (;;) {
            boost::system::error_code ec;
            co_await asio::async_write(stream.socket(), asio::buffer(out), asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            out.clear();
            {
                std::lock_guard<std::mutex> guard(queue->mutex);
                while (!queue->items.empty()) {
                    out += queue->items.front();
                    queue->items.pop_front();
                }
            }
            if (!out.empty()) continue;
            // Runs on the single network thread, so a wake-up posted after the
            // drain above always lands after this wait has started.
            queue->wake.expires_after(kKeepAliveComment);
            boost::system::error_code wait_error;
            co_await queue->wake.async_wait(asio::redirect_error(asio::use_awaitable, wait_error));
            if (!wait_error) out = ": keep-alive\n\n";
        }
    }

    CommandSurface& surface_;
    asio::io_context& io_;
    asio::strand<asio::any_io_executor> sync_strand_;
    std::string token_;
    unsigned short port_;
};

}  // namespace

std::string make_serve_token(const Environment& env) {
    if (auto fixed = env.non_empty("KORIPAN_SERVE_TOKEN")) return *fixed;
    if (sodium_init() < 0) std::abort();
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof(bytes));
    char hex[sizeof(bytes) * 2 + 1];
    sodium_bin2hex(hex, sizeof(hex), bytes, sizeof(bytes));
    return hex;
}

struct LoopbackServer::Impl {
    Impl(CommandSurface& surface, std::string token) : surface(surface), token(std::move(token)) {}
    CommandSurface& surface;
    std::string token;
    // Declared before the io_context so that sessions (owned by it) go first.
    std::unique_ptr<Server> server;
    asio::io_context io{1};
};

LoopbackServer::LoopbackServer(CommandSurface& surface, std::string token)
    : impl_(std::make_unique<Impl>(surface, std::move(token))) {}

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
    impl_->server = std::make_unique<Server>(impl_->surface, impl_->io, impl_->token, bound_port);
    asio::co_spawn(impl_->io, impl_->server->accept(std::move(acceptor)), asio::detached);
    return bound_port;
}

void LoopbackServer::run() { impl_->io.run(); }

void LoopbackServer::stop() { impl_->io.stop(); }

Result<void> serve_loopback(CommandSurface& surface, unsigned short port,
                            const std::function<void()>& startup_hook) {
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

    std::cout << "🌐 Koripan 膳策 已在浏览器模式下运行: http://127.0.0.1:" << *bound_port << "/?token=" << token
              << std::endl;
    server.run();
    signal_io.stop();
    signal_thread.join();
    return {};
}

}  // namespace koripan::shell
