// A small HTTP/1.1 server on 127.0.0.1 for tests: it records every request
// (headers and body) and the connections it accepted, and answers as scripted:
// a status, headers and body, after a delay, never, or as a body streamed in
// timed pieces that may stop with the connection cut mid-body. Every
// connection is served on its own thread; stop() cuts every wait short.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace koripan::testing {

struct RecordedRequest {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;

    // The value of a header (name in any case), or "" when absent.
    std::string header(const std::string& name) const;
};

// One piece of a streamed body, sent `pause` after the previous one.
struct MockPiece {
    std::chrono::milliseconds pause{0};
    std::string data;
};

struct MockResponse {
    int status = 200;
    std::string body = "{}";
    std::string content_type = "application/json";
    std::chrono::milliseconds delay{0};                        // before the response head is sent
    std::vector<std::pair<std::string, std::string>> headers;  // further header fields
    // Not empty: the body is sent chunked, piece by piece, and `body` is unused.
    std::vector<MockPiece> pieces;
    // False: the connection is closed after the pieces, in the middle of the body.
    bool finish_body = true;
    // Reads the request, then keeps the connection silent until the client
    // leaves or the server stops.
    bool never_answer = false;
};

class MockHttpServer {
public:
    using Responder = std::function<MockResponse(const RecordedRequest&)>;

    // Listens on a free port of 127.0.0.1 at once.
    explicit MockHttpServer(MockResponse response = {});
    ~MockHttpServer();
    MockHttpServer(const MockHttpServer&) = delete;
    MockHttpServer& operator=(const MockHttpServer&) = delete;

    unsigned short port() const;
    // "http://127.0.0.1:{port}"
    std::string base_url() const;

    // The same answer for every later request.
    void set_response(MockResponse response);
    // An answer chosen per request.
    void set_responder(Responder responder);

    std::vector<RecordedRequest> requests() const;
    std::size_t request_count() const;
    void clear_requests();
    // Connections accepted so far.
    std::size_t connection_count() const;

    // Stops accepting, cuts pending delays short and joins every thread.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace koripan::testing
