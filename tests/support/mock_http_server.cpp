#include "support/mock_http_server.hpp"

#include "common/asio.hpp"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace koripan::testing {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

std::string RecordedRequest::header(const std::string& name) const {
    const auto it = headers.find(lower(name));
    return it == headers.end() ? std::string() : it->second;
}

struct MockHttpServer::Impl {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    unsigned short port = 0;

    mutable std::mutex mutex;
    std::condition_variable stopping_cv;
    bool stopping = false;
    Responder responder;
    std::vector<RecordedRequest> requests;
    std::size_t connections = 0;
    std::thread accept_thread;
    std::vector<std::thread> connection_threads;
    std::vector<std::shared_ptr<tcp::socket>> open_sockets;

    void accept_loop() {
        for (;;) {
            auto socket = std::make_shared<tcp::socket>(io);
            beast::error_code ec;
            acceptor.accept(*socket, ec);
            std::lock_guard<std::mutex> guard(mutex);
            if (stopping) return;
            if (ec) continue;
            ++connections;
            open_sockets.push_back(socket);
            connection_threads.emplace_back([this, socket] { serve(*socket); });
        }
    }

    // False when the server is stopping.
    bool wait(std::chrono::milliseconds delay) {
        std::unique_lock<std::mutex> lock(mutex);
        return !stopping_cv.wait_for(lock, delay, [this] { return stopping; });
    }

    template <class Message>
    static void set_head(Message& response, const MockResponse& answer, unsigned version, bool keep_alive) {
        response.version(version);
        response.result(static_cast<unsigned>(answer.status));
        response.set(http::field::content_type, answer.content_type);
        for (const auto& [name, value] : answer.headers) response.set(name, value);
        response.keep_alive(keep_alive);
    }

    bool answer_whole(tcp::socket& socket, const MockResponse& answer, const http::request<http::string_body>& request,
                      beast::error_code& ec) {
        http::response<http::string_body> response;
        set_head(response, answer, request.version(), request.keep_alive());
        response.body() = answer.body;
        response.prepare_payload();
        http::write(socket, response, ec);
        return true;
    }

    // False when the body was left unfinished on purpose or the server stops.
    bool answer_in_pieces(tcp::socket& socket, const MockResponse& answer,
                          const http::request<http::string_body>& request, beast::error_code& ec) {
        http::response<http::empty_body> response;
        set_head(response, answer, request.version(), request.keep_alive());
        response.chunked(true);
        http::response_serializer<http::empty_body> serializer(response);
        http::write_header(socket, serializer, ec);
        for (const MockPiece& piece : answer.pieces) {
            if (ec || !wait(piece.pause)) return false;
            // An empty chunk would end the body.
            if (!piece.data.empty()) asio::write(socket, http::make_chunk(asio::buffer(piece.data)), ec);
        }
        if (ec || !answer.finish_body) return false;
        asio::write(socket, http::make_chunk_last(), ec);
        return true;
    }

    void serve(tcp::socket& socket) {
        beast::flat_buffer buffer;
        beast::error_code ec;
        for (;;) {
            http::request_parser<http::string_body> parser;
            parser.body_limit(64 * 1024 * 1024);
            http::read_header(socket, buffer, parser, ec);
            if (ec) return;
            if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
                http::response<http::empty_body> go_on{http::status::continue_, parser.get().version()};
                http::write(socket, go_on, ec);
                if (ec) return;
            }
            http::read(socket, buffer, parser, ec);
            if (ec) return;
            const auto& message = parser.get();

            RecordedRequest recorded;
            recorded.method = std::string(message.method_string());
            recorded.target = std::string(message.target());
            for (const auto& field : message) {
                recorded.headers[lower(std::string(field.name_string()))] = std::string(field.value());
            }
            recorded.body = message.body();

            Responder responder_now;
            {
                std::lock_guard<std::mutex> guard(mutex);
                requests.push_back(recorded);
                responder_now = responder;
            }
            const MockResponse answer = responder_now(recorded);
            if (answer.delay.count() > 0 && !wait(answer.delay)) return;
            if (answer.never_answer) {
                // Until the client leaves, or stop() shuts the socket down.
                char byte = 0;
                while (!ec) socket.read_some(asio::buffer(&byte, 1), ec);
                return;
            }
            const bool keep_alive = message.keep_alive();
            const bool finished = answer.pieces.empty() ? answer_whole(socket, answer, message, ec)
                                                        : answer_in_pieces(socket, answer, message, ec);
            if (!finished || ec || !keep_alive) break;
        }
        socket.shutdown(tcp::socket::shutdown_both, ec);
    }
};

MockHttpServer::MockHttpServer(MockResponse response) : impl_(std::make_unique<Impl>()) {
    set_response(std::move(response));
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    impl_->port = impl_->acceptor.local_endpoint().port();
    impl_->accept_thread = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

MockHttpServer::~MockHttpServer() { stop(); }

unsigned short MockHttpServer::port() const { return impl_->port; }

std::string MockHttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void MockHttpServer::set_response(MockResponse response) {
    set_responder([response = std::move(response)](const RecordedRequest&) { return response; });
}

void MockHttpServer::set_responder(Responder responder) {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    impl_->responder = std::move(responder);
}

std::vector<RecordedRequest> MockHttpServer::requests() const {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    return impl_->requests;
}

std::size_t MockHttpServer::request_count() const {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    return impl_->requests.size();
}

void MockHttpServer::clear_requests() {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    impl_->requests.clear();
}

std::size_t MockHttpServer::connection_count() const {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    return impl_->connections;
}

void MockHttpServer::stop() {
    {
        std::lock_guard<std::mutex> guard(impl_->mutex);
        if (impl_->stopping) return;
        impl_->stopping = true;
    }
    impl_->stopping_cv.notify_all();
    // Unblock connections that wait for a client's next request.
    {
        std::lock_guard<std::mutex> guard(impl_->mutex);
        for (const auto& socket : impl_->open_sockets) {
            beast::error_code ignored;
            socket->shutdown(tcp::socket::shutdown_both, ignored);
        }
    }
    // Wake the blocking accept with a connection of our own.
    {
        asio::io_context io;
        tcp::socket wake(io);
        beast::error_code ignored;
        wake.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), impl_->port), ignored);
    }
    impl_->accept_thread.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> guard(impl_->mutex);
        threads.swap(impl_->connection_threads);
    }
    for (auto& thread : threads) thread.join();
    beast::error_code ignored;
    impl_->acceptor.close(ignored);
}

}  // namespace koripan::testing
