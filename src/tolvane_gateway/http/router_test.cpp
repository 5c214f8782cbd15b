/*
 * Runs a test server over a Router with four API routes and a temporary web root holding
 * index.html. Each test sends raw HTTP/1.1 text and checks the status, body, chosen headers and
 * how many times a handler ran. The cases cover exact path matching, 405 with Allow, HEAD of a GET
 * route, and Host and Origin refusal. They also cover the JSON content-type and body-limit checks,
 * bodies ignored by routes that take none, and service going on after malformed requests.
 */
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include "src/tolvane_gateway/http/router.hpp"
#include "src/tolvane_gateway/testing/http_test_client.hpp"
#include "src/tolvane_gateway/testing/test_server.hpp"

namespace app_lib::tolvane_gateway::http {
namespace {

namespace fs = std::filesystem;
using testing::get_request;
using testing::http_exchange;

// A GET route, a POST route without a body and a PUT route that reads one.
class RouterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the name keeps test processes that run at once from sharing one root.
        root_ = fs::temp_directory_path() / ("tolvane_router_" + std::to_string(::getpid()));
        fs::create_directories(root_);
        std::ofstream(root_ / "index.html") << "INDEX";
        std::vector<Route> routes;
        // The first three handlers bump calls_, which each test reads after an exchange to tell
        // whether the route's handler ran.
        routes.push_back({bhttp::verb::get, "/api/v1/gateway/status", false, [this](Request) -> boost::asio::awaitable<Response> {
                              ++calls_;
                              co_return json_response({{"ok", true}});
                          }});
        routes.push_back({bhttp::verb::post, "/api/v1/corvex/start", false, [this](Request req) -> boost::asio::awaitable<Response> {
                              ++calls_;
                              co_return make_response(bhttp::status::ok, "body=" + req.body(), kPlainText);
                          }});
        routes.push_back({bhttp::verb::put, "/api/v1/gateway/config", true, [this](Request req) -> boost::asio::awaitable<Response> {
                              ++calls_;
                              co_return make_response(bhttp::status::ok, std::to_string(req.body().size()), kPlainText);
                          }});
        // The throw tests that a handler failure becomes a 500 carrying its message; the
        // unreachable co_return is what makes the lambda a coroutine.
        routes.push_back({bhttp::verb::get, "/api/v1/fails", false, [](Request) -> boost::asio::awaitable<Response> {
                              throw std::runtime_error("handler broke");
                              co_return make_response(bhttp::status::ok);
                          }});
        server_ = std::make_unique<testing::TestServer>(std::make_shared<Router>(std::move(routes), root_));
    }
    void TearDown() override {
        // The server goes first, so it is gone before the root it serves is removed.
        server_.reset();
        fs::remove_all(root_);
    }

    std::optional<testing::TestResponse> send(const std::string& method, const std::string& target,
                                              const std::string& headers = {}, const std::string& body = {}) {
        // Connection: close makes every exchange a single request. Content-Length is added only
        // for a non-empty body, so rows without a body announce none.
        std::string req = method + " " + target + " HTTP/1.1\r\n" + headers + "Connection: close\r\n";
        if (!body.empty()) req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        // A HEAD answer carries a Content-Length but no body, so the client is told which kind of
        // exchange it is reading.
        return http_exchange(server_->port(), req + "\r\n" + body, method == "HEAD");
    }

    fs::path root_;
    std::atomic<int> calls_{0};
    std::unique_ptr<testing::TestServer> server_;
};

TEST_F(RouterTest, ApiPathsMatchExactlyAndWrongMethodsGet405) {
    struct Row {
        const char* method;
        const char* target;
        unsigned status;
        const char* body;
        const char* allow;
        int calls;
    };
    // The calls column is the expected handler count. A trailing slash, upper case or an encoded
    // slash misses the exact match, and the request falls through to the web root, which answers
    // with index.html. POST to an unknown path gets 405 with GET,HEAD from the file side. The
    // failing route shows 0 calls because its handler never bumps the counter.
    const Row rows[] = {
        {"GET", "/api/v1/gateway/status", 200, R"({"ok":true})", "", 1},
        {"GET", "/api/v1/gateway/status?x=1", 200, R"({"ok":true})", "", 1},
        {"GET", "/api/v1/corvex/start", 405, "", "POST", 0},
        {"DELETE", "/api/v1/gateway/status", 405, "", "GET,HEAD", 0},
        {"POST", "/api/v1/gateway/config", 405, "", "PUT", 0},
        {"GET", "/api/v1/gateway/status/", 200, "INDEX", "", 0},
        {"GET", "/API/v1/gateway/status", 200, "INDEX", "", 0},
        {"GET", "/api/v1/gateway%2Fstatus", 200, "INDEX", "", 0},
        {"POST", "/api/v1/nothing", 405, "", "GET,HEAD", 0},
        {"GET", "/api/v1/fails", 500, "handler broke", "", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.method) + " " + row.target);
        calls_ = 0;
        // An IP-literal Host with no Origin satisfies the guard, so only path and method decide
        // these rows.
        const auto res = send(row.method, row.target, "Host: 127.0.0.1:8080\r\n");
        ASSERT_TRUE(res.has_value());
        EXPECT_EQ(res->result_int(), row.status);
        EXPECT_EQ(res->body(), row.body);
        EXPECT_EQ((*res)["Allow"], row.allow);
        EXPECT_EQ(calls_.load(), row.calls);
    }
}

TEST_F(RouterTest, HeadOfGetRouteRunsHandlerAndSendsHeadersOnly) {
    const auto res = send("HEAD", "/api/v1/gateway/status");
    ASSERT_TRUE(res.has_value());
    EXPECT_EQ(res->result_int(), 200);
    EXPECT_EQ((*res)["Content-Type"], "application/json");
    // 11 is the length of {"ok":true}, so HEAD reports the GET body's size while sending no bytes
    // of it.
    EXPECT_EQ((*res)["Content-Length"], "11");
    EXPECT_EQ(res->body(), "");
    EXPECT_EQ(calls_.load(), 1);
}

TEST_F(RouterTest, ApiRefusesForeignOriginsAndHostsButFilesDoNot) {
    struct Row {
        std::string headers;
        unsigned status;
    };
    // A LAN address passes because any IP literal is accepted, and a request with neither Host nor
    // Origin passes too. Origin without Host, the https scheme, another port, "null", a rebinding
    // name, a non-numeric port and an unclosed bracket are each refused.
    const Row rows[] = {
        {"Host: 127.0.0.1:5175\r\n", 200},
        {"Host: localhost:5175\r\n", 200},
        {"Host: LOCALHOST\r\n", 200},
        {"Host: 192.168.1.20:5175\r\n", 200},
        {"Host: [::1]:5175\r\n", 200},
        {"", 200},
        {"Host: 127.0.0.1:5175\r\nOrigin: http://127.0.0.1:5175\r\n", 200},
        {"Host: localhost:5175\r\nOrigin: http://localhost:5175\r\n", 200},
        {"Host: 127.0.0.1:5175\r\nOrigin: http://evil.example\r\n", 403},
        {"Host: 127.0.0.1:5175\r\nOrigin: http://127.0.0.1:5176\r\n", 403},
        {"Host: 127.0.0.1:5175\r\nOrigin: https://127.0.0.1:5175\r\n", 403},
        {"Host: 127.0.0.1:5175\r\nOrigin: null\r\n", 403},
        {"Origin: http://127.0.0.1:5175\r\n", 403},
        {"Host: evil.example:5175\r\n", 403},
        {"Host: evil.example\r\n", 403},
        {"Host: 127.0.0.1.evil.example\r\n", 403},
        {"Host: localhost.evil.example:5175\r\n", 403},
        {"Host: 127.0.0.1:notaport\r\n", 403},
        {"Host: [::1\r\n", 403},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.headers);
        calls_ = 0;
        const auto api = send("GET", "/api/v1/gateway/status", row.headers);
        ASSERT_TRUE(api.has_value());
        EXPECT_EQ(api->result_int(), row.status);
        if (row.status == 403) {
            EXPECT_EQ((*api)["Content-Type"], "application/json");
            EXPECT_TRUE(api->body().starts_with(R"({"error":")")) << api->body();
            EXPECT_EQ(calls_.load(), 0);
        }
        // The same headers on a file path always give 200, since the guard runs only after an API
        // path matches.
        const auto file = send("GET", "/index.html", row.headers);
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(file->result_int(), 200);
    }
}

TEST_F(RouterTest, BodyRoutesCheckContentTypeThenLimit) {
    const std::string json_type = "Content-Type: application/json\r\n";
    const std::string limit_body(kBodyLimit, ' ');
    struct Row {
        const char* name;
        std::string headers;
        std::string body;
        unsigned status;
        std::string response;
    };
    // problem+json and upper case are accepted as JSON types, while text/json and a bare "json"
    // get 415. A body of exactly kBodyLimit bytes is read, and one byte more gets 413 before the
    // handler runs.
    const std::vector<Row> rows = {
        {"no content type", "", "{}", 415, "Expected request with `Content-Type: application/json`"},
        {"text/json", "Content-Type: text/json\r\n", "{}", 415, "Expected request with `Content-Type: application/json`"},
        {"not a media type", "Content-Type: json\r\n", "{}", 415, "Expected request with `Content-Type: application/json`"},
        {"json", json_type, "{}", 200, "2"},
        {"json with charset", "Content-Type: application/json; charset=utf-8\r\n", "{}", 200, "2"},
        {"problem+json", "Content-Type: application/problem+json\r\n", "{}", 200, "2"},
        {"upper case", "Content-Type: Application/JSON\r\n", "{}", 200, "2"},
        {"body at the limit", json_type, limit_body, 200, std::to_string(kBodyLimit)},
        {"body over the limit", json_type, limit_body + " ", 413, "Failed to buffer the request body: length limit exceeded"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        calls_ = 0;
        const auto res = send("PUT", "/api/v1/gateway/config", row.headers, row.body);
        ASSERT_TRUE(res.has_value());
        EXPECT_EQ(res->result_int(), row.status);
        EXPECT_EQ(res->body(), row.response);
        // The handler runs only on rows answered with 200; a refusal by type or size never reaches
        // it.
        EXPECT_EQ(calls_.load(), row.status == 200 ? 1 : 0);
    }
}

TEST_F(RouterTest, RoutesWithoutBodyIgnoreIt) {
    // This route does not read a body, so neither the image type nor the body is checked, and the
    // handler sees an empty body.
    const auto res = send("POST", "/api/v1/corvex/start", "Content-Type: image/png\r\n", "ignored");
    ASSERT_TRUE(res.has_value());
    EXPECT_EQ(res->result_int(), 200);
    EXPECT_EQ(res->body(), "body=");
}

TEST_F(RouterTest, MalformedRequestGets400AndServerGoesOn) {
    // A header line without a colon gives 400, and so does a header of 100000 bytes. The good
    // request that follows shows the server still accepts connections afterwards.
    const auto bad = http_exchange(server_->port(), "GET /x HTTP/1.1\r\nBad Header Line\r\n\r\n");
    ASSERT_TRUE(bad.has_value());
    EXPECT_EQ(bad->result_int(), 400);
    const auto huge = http_exchange(server_->port(),
                                    "GET /x HTTP/1.1\r\nX-Big: " + std::string(100000, 'a') + "\r\n\r\n");
    ASSERT_TRUE(huge.has_value());
    EXPECT_EQ(huge->result_int(), 400);
    const auto good = send("GET", "/api/v1/gateway/status");
    ASSERT_TRUE(good.has_value());
    EXPECT_EQ(good->result_int(), 200);
}

}  // namespace
}  // namespace app_lib::tolvane_gateway::http
