// A small HTTP/1.1 server on 127.0.0.1 for tests: it records every request and
// answers with a configurable status and body (optionally after a delay).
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

struct MockResponse {
    int status = 200;
    std::string body = "{}";
    std::string content_type = "application/json";
    std::chrono::milliseconds delay{0};  // before the response head is sent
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

    // Stops accepting, cuts pending delays short and joins every thread.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace koripan::testing
