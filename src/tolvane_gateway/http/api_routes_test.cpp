/*
 * Exercises the route table through a running test gateway over real connections, reading answers
 * as status, headers and parsed JSON. Tests that need a vehicle write it straight into the shared
 * monitor state under its lock instead of running a link. The transport tests talk raw HTTP over a
 * TestConnection to control exactly when header and body bytes leave.
 */
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/corvex_monitor/defaults.hpp"
#include "src/corvex_monitor/model/json_text.hpp"
#include "src/corvex_monitor/snapshot/snapshot.hpp"
#include "src/corvex_monitor/state.hpp"
#include "src/tolvane_gateway/http/api_routes.hpp"
#include "src/tolvane_gateway/testing/api_gateway.hpp"
#include "src/tolvane_gateway/testing/eventually.hpp"

namespace app_lib::tolvane_gateway::http {
namespace {

namespace fs = std::filesystem;
using testing::ApiGateway;
using testing::eventually;
using testing::TestConnection;

// A missing response gives a null JSON value. A body that is not JSON gives nlohmann's discarded
// value, since the parse is told not to throw. Either one fails the comparisons that follow
// instead of aborting the test.
nlohmann::json json_of(const std::optional<testing::TestResponse>& res) {
    return res ? nlohmann::json::parse(res->body(), nullptr, false) : nlohmann::json();
}

TEST(ApiRoutes, RoutesWithoutALinkAnswerTheirRecordsOrOperationErrors) {
    ApiGateway api;
    ASSERT_TRUE(api.started());
    struct Row {
        const char* method;
        const char* target;
        unsigned status;
        const char* error;  // ErrorBody text, or null for a 200 record
    };
    const Row rows[] = {
        {"POST", "/api/v1/corvex/authority/request", 400, "runtime not started"},
        {"POST", "/api/v1/corvex/features/list", 400, "session not ready"},
        {"POST", "/api/v1/corvex/stop", 200, nullptr},
        {"GET", "/api/v1/corvex/snapshot", 200, nullptr},
        // Unchanged since: answered from the text kept of the one before.
        {"GET", "/api/v1/corvex/snapshot", 200, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.target);
        // Routes without a body record ignore whatever body and type they get.
        const auto res = api.call(row.method, row.target, "not json", "text/plain");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->result_int(), row.status);
        // Even operation refusals carry application/json, unlike the reader's plain-text
        // rejections.
        EXPECT_EQ((*res)[boost::beast::http::field::content_type], "application/json");
        // The state of the moment: no cache keeps it.
        EXPECT_EQ((*res)[boost::beast::http::field::cache_control], "no-store");
        const auto body = json_of(res);
        // A 200 here is either the stop record or a snapshot, and both show the untouched monitor.
        if (row.error) {
            EXPECT_EQ(body, nlohmann::json({{"error", row.error}}));
        } else {
            EXPECT_EQ(body["runtimeStatus"], "STOPPED");
            EXPECT_EQ(body["sessionState"], "IDLE");
        }
    }

    const auto defaults = json_of(api.call("GET", "/api/v1/corvex/defaults"));
    const auto expected = corvex_monitor::model::to_json_text(corvex_monitor::build_corvex_monitor_defaults());
    EXPECT_EQ(defaults, nlohmann::json::parse(expected));
    EXPECT_EQ(defaults["sharedSecret"], "");

    const auto status_answer = api.call("GET", "/api/v1/gateway/status");
    ASSERT_TRUE(status_answer);
    EXPECT_EQ((*status_answer)[boost::beast::http::field::cache_control], "no-store");
    const auto status = json_of(status_answer);
    EXPECT_EQ(status["running"], true);
    // The status reports the port the listener actually bound, which the fixture also knows as
    // api.port().
    EXPECT_EQ(status["port"], api.port());
    EXPECT_EQ(status["webRoot"], api.root().string());

    // HEAD goes through the GET route: same status and content type, but no body.
    const auto head = api.call("HEAD", "/api/v1/gateway/status");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->result_int(), 200u);
    EXPECT_EQ((*head)[boost::beast::http::field::content_type], "application/json");
    EXPECT_TRUE(head->body().empty());
}

// Only flight commands and Stop, which may reach the vehicle, keep a place
// that no newcomer takes (see HttpServer).
TEST(ApiRoutes, OnlyFlightCommandsAndStopKeepTheirPlaces) {
    ApiGateway api;
    std::vector<std::string> keeping;
    // The list comes from a fresh api_routes call, so the check is on the flags themselves, not on
    // server behaviour.
    for (const Route& route : api_routes(api.gateway().shared_from_this())) {
        if (route.keeps_place) keeping.push_back(route.path);
    }
    EXPECT_EQ(keeping, (std::vector<std::string>{"/api/v1/corvex/commands", "/api/v1/corvex/stop"}));
}

// Connect takes a configuration, or no body at all for the plain connect;
// a body must be one, with the usual rejections.
TEST(ApiRoutes, ConnectReadsAnOptionalConfiguration) {
    ApiGateway api;
    ASSERT_TRUE(api.started());
    // The defaults serialised as a full configuration, a body the reader accepts.
    const std::string config = corvex_monitor::model::to_json_text(corvex_monitor::build_corvex_monitor_defaults());
    struct Row {
        const char* name;
        const char* content_type;  // "-": none
        std::string body;
        unsigned status;
        const char* answer;  // the start of the answer's body
    };
    // An empty body is accepted with or without a type. A non-empty body with the wrong type, or
    // with no type, is 415.
    const Row rows[] = {
        {"no body, no type", "-", "", 400, R"({"error":"runtime not started"})"},
        {"no body, JSON type", "application/json", "", 400, R"({"error":"runtime not started"})"},
        {"a configuration", "application/json", config, 400, R"({"error":"runtime not started"})"},
        {"a body of another type", "text/plain", config, 415, "Expected request with `Content-Type: application/json`"},
        {"a body of another type with no type", "-", config, 415, "Expected request with"},
        {"not JSON", "application/json", "{", 400, "Failed to parse the request body as JSON"},
        {"JSON of another shape", "application/json", R"({"remoteIp":"10.0.0.1"})", 422,
         "Failed to deserialize the JSON body into the target type: missing field `remoteTcpPort`"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto res = api.call("POST", "/api/v1/corvex/connect", row.body, row.content_type);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->result_int(), row.status);
        EXPECT_TRUE(res->body().starts_with(row.answer)) << res->body();
    }
}

// The monitor's session vehicle, last reported in the air; no runtime runs.
void seed_flying_vehicle(const corvex_monitor::SharedMonitorState& state) {
    state->locked([](corvex_monitor::CorvexMonitorInner& inner) {
        // Clearing the left list makes each row start with none, so the one entry after a stop is
        // the one that row made.
        inner.vehiclesLeft.clear();
        inner.sessionVehicle = corvex_monitor::SessionVehicle{"127.0.0.1", 46083, 1};
        inner.sessionVehicleLeft = false;
        corvex_monitor::model::CorvexVehicleTelemetry report;
        report.sourceId = 1;
        report.armed = true;
        report.landedState = 2;
        inner.vehicleTelemetry = report;
        inner.vehicleInAir = true;
    });
}

// Stop takes no body (the operator's Stop) or one naming why the page stops;
// the vehicle left in the air is kept with that cause. A reason it does not
// know is refused and nothing stops.
TEST(ApiRoutes, StopReadsAnOptionalReason) {
    ApiGateway api;
    ASSERT_TRUE(api.started());
    struct Row {
        const char* name;
        const char* content_type;  // "-": none
        std::string body;
        unsigned status;
        const char* answer;  // the cause kept, or the start of the refusal
    };
    const Row rows[] = {
        {"no body, no type", "-", "", 200, "stopped"},
        {"no body, JSON type", "application/json", "", 200, "stopped"},
        {"a body of another type", "text/plain", R"({"reason":"session-end"})", 200, "stopped"},
        {"an empty object", "application/json", "{}", 200, "stopped"},
        {"operator", "application/json", R"({"reason":"operator"})", 200, "stopped"},
        {"session end", "application/json", R"({"reason":"session-end"})", 200, "session-ended"},
        {"switch", "application/json", R"({"reason":"switch"})", 200, "released"},
        {"unknown reason", "application/json", R"({"reason":"land"})", 422,
         "Failed to deserialize the JSON body into the target type: reason: unknown variant `land`, expected one of "
         "`operator`, `session-end`, `switch` at line 1 column 16"},
        {"reason of another type", "application/json", R"({"reason":1})", 422,
         "Failed to deserialize the JSON body into the target type: reason: invalid type: integer `1`, expected "
         "variant identifier"},
        {"not JSON", "application/json", "{", 400, "Failed to parse the request body as JSON"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The vehicle is seeded again before each row because every successful stop moves it into
        // the left list.
        seed_flying_vehicle(api.gateway().monitor());
        const auto res = api.call("POST", "/api/v1/corvex/stop", row.body, row.content_type);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->result_int(), row.status);
        if (row.status != 200) {
            EXPECT_TRUE(res->body().starts_with(row.answer)) << res->body();
            // Read straight from the state: a refused stop must leave the session vehicle in place
            // and record no leaving.
            const auto after = corvex_monitor::snapshot::corvex_monitor_snapshot_inner(api.gateway().monitor());
            EXPECT_TRUE(after.sessionVehicle) << "a refused stop ran";
            EXPECT_TRUE(after.vehiclesLeft.empty());
            continue;
        }
        const auto left = json_of(res)["vehiclesLeft"];
        ASSERT_EQ(left.size(), 1u) << res->body();
        EXPECT_EQ(left[0]["key"], "1@127.0.0.1:46083");
        // The cause follows the reason: none or operator gives "stopped", session-end gives
        // "session-ended", and switch gives "released".
        EXPECT_EQ(left[0]["cause"], row.answer);
    }
}

// A command's order is checked before anything else: an order without a
// page or a place, or a command other than Land or Return whose answer
// window closed, is refused at once.
TEST(ApiRoutes, CommandOrdersAreCheckedFirst) {
    ApiGateway api;
    ASSERT_TRUE(api.started());
    // One byte over the 64-byte page limit named in the refusal text.
    const std::string page65(65, 'p');
    const struct {
        std::string body;
        unsigned status;
        std::string answer;  // the start of the answer
    } rows[] = {
        {R"({"kind":"land","order":{"page":"","seq":1}})", 400, R"({"error":"command order page must be 1 to 64 bytes"})"},
        {R"({"kind":"land","order":{"page":")" + page65 + R"(","seq":1}})", 400,
         R"({"error":"command order page must be 1 to 64 bytes"})"},
        {R"({"kind":"land","order":{"page":"p","seq":0}})", 400, R"({"error":"command order seq must be at least 1"})"},
        {R"({"kind":"land","order":{"page":"p","seq":"1"}})", 422,
         "Failed to deserialize the JSON body into the target type: order.seq: invalid type: string \"1\", expected u64"},
        {R"({"kind":"goto","xM":1,"yM":0,"zM":1,"yawRad":0,"order":{"page":"p","seq":1,"answerByMs":1}})", 400,
         R"({"error":"answer window closed"})"},
        // Land and Return are never refused for their window.
        {R"({"kind":"land","order":{"page":"p","seq":1,"answerByMs":1}})", 400, R"({"error":"session not ready"})"},
        {R"({"kind":"return","order":{"page":"p","seq":1,"answerByMs":1}})", 400, R"({"error":"session not ready"})"},
        {R"({"kind":"land","order":{"page":"p","seq":1,"answerByMs":18446744073709551615}})", 400,
         R"({"error":"session not ready"})"},
        {R"({"kind":"land"})", 400, R"({"error":"session not ready"})"},
    };
    // A "session not ready" refusal shows that the order checks passed and the command reached the
    // operation.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.body);
        const auto res = api.call("POST", "/api/v1/corvex/commands", row.body);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->result_int(), row.status);
        EXPECT_TRUE(res->body().starts_with(row.answer)) << res->body();
    }
}

// Acknowledge ends the named entry for every client, when it names the time
// of the leaving, only that leaving; a key or a time that names none answers
// the snapshot unchanged, an empty key is refused.
TEST(ApiRoutes, AcknowledgeEndsTheNamedEntry) {
    ApiGateway api;
    ASSERT_TRUE(api.started());
    seed_flying_vehicle(api.gateway().monitor());
    // Stopping with the seeded vehicle in the air records it as left. Its leftAtMs is taken from
    // this answer so the rows can name this exact leaving, or the millisecond before it.
    const auto stopped = json_of(api.call("POST", "/api/v1/corvex/stop"));
    ASSERT_EQ(stopped["vehiclesLeft"].size(), 1u);
    const std::uint64_t leftAt = stopped["vehiclesLeft"][0]["leftAtMs"];
    const std::string key = R"({"key":"1@127.0.0.1:46083")";
    struct Row {
        const char* name;
        std::string body;
        unsigned status;
        std::size_t left;  // entries afterwards
        const char* answer;  // the start of a refusal
    };
    const Row rows[] = {
        {"empty key", R"({"key":""})", 400, 1, R"({"error":"left vehicle key is empty"})"},
        {"no key", "{}", 422, 1, "Failed to deserialize the JSON body into the target type: missing field `key`"},
        {"time not a number", key + R"(,"leftAtMs":"now"})", 422,
         1, "Failed to deserialize the JSON body into the target type: leftAtMs: invalid type: string"},
        {"another vehicle", R"({"key":"1@127.0.0.1:46084"})", 200, 1, ""},
        {"an earlier leaving", key + ",\"leftAtMs\":" + std::to_string(leftAt - 1) + "}", 200, 1, ""},
        {"the leaving", key + ",\"leftAtMs\":" + std::to_string(leftAt) + "}", 200, 0, ""},
        {"the vehicle again", key + "}", 200, 0, ""},
    };
    // Rows run in order against one state. The first four leave the entry, the exact leftAtMs
    // removes it, and afterwards a bare key that matches nothing still answers 200.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto res = api.call("POST", "/api/v1/corvex/left/acknowledge", row.body);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->result_int(), row.status);
        EXPECT_TRUE(res->body().starts_with(row.answer)) << res->body();
        if (row.status == 200) {
            EXPECT_EQ(json_of(res)["vehiclesLeft"].size(), row.left);
        }
        // A separate snapshot request shows that the change is in the shared state, seen by any
        // client, not only in the acknowledge answer.
        const auto snapshot = json_of(api.call("GET", "/api/v1/corvex/snapshot"));
        EXPECT_EQ(snapshot["vehiclesLeft"].size(), row.left);
    }
}

TEST(ApiRoutes, ConfigChangeAnswersFirstThenRestartsOnTheNewListener) {
    ApiGateway api;
    ASSERT_TRUE(api.started());
    // Port 0 in the configurations below lets the new listener take any free port, so the test
    // reads api.port() again afterwards.
    const std::uint16_t old_port = api.port();

    const auto refused = api.call("PUT", "/api/v1/gateway/config",
                                  R"({"allowLan":false,"port":0,"webRoot":"/nonexistent/tolvane"})");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->body(), R"({"error":"gateway web root does not exist: /nonexistent/tolvane"})");
    // A directory that exists but lacks index.html is refused by a second check.
    const fs::path no_index = api.root() / "empty";
    fs::create_directories(no_index);
    const auto refused_index = api.call("PUT", "/api/v1/gateway/config",
                                        R"({"allowLan":false,"port":0,"webRoot":")" + no_index.string() + R"("})");
    ASSERT_TRUE(refused_index);
    EXPECT_EQ(json_of(refused_index)["error"], "gateway web root has no index.html: " + no_index.string());
    // Neither refused change restarted anything: the old port still answers.
    EXPECT_EQ(api.port(), old_port);
    EXPECT_TRUE(api.call("GET", "/api/v1/gateway/status"));

    const fs::path other = api.root() / "other";
    fs::create_directories(other);
    std::ofstream(other / "index.html") << "OTHER";
    const auto accepted = api.call("PUT", "/api/v1/gateway/config",
                                   R"({"webRoot":")" + other.string() + R"(","extra":1,"port":0,"allowLan":false})");
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->result_int(), 200u);
    EXPECT_EQ(accepted->body(), R"({"allowLan":false,"port":0,"webRoot":")" + other.string() + R"("})");

    // The restart happens after the answer has been sent, so the test polls until the status shows
    // the new root and a running listener.
    ASSERT_TRUE(eventually([&] { return api.gateway().status().webRoot == other && api.gateway().status().running; }));
    // api.port() now names the new listener, and the page comes from the new root's index.html.
    const auto page = testing::http_exchange(api.port(), testing::get_request("/"));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->body(), "OTHER");
}

// Snapshot answers are kept between requests while nothing changes; a change
// of the monitor state shows in the very next answer, on the same connection.
TEST(ApiRoutes, SnapshotShowsAChangeInTheVeryNextAnswer) {
    ApiGateway api;
    ASSERT_TRUE(api.started());
    const auto& state = api.gateway().monitor();
    // Each answer tells the time it was made: the clock stands still here.
    state->locked([](corvex_monitor::CorvexMonitorInner& inner) {
        inner.clock = [] { return std::optional<std::uint64_t>(1'700'000'000'000); };
    });
    // The expected text is built directly from the state with the same serializer, so a stale kept
    // answer would differ from it.
    const auto current = [&] {
        return corvex_monitor::model::to_json_text(corvex_monitor::snapshot::corvex_monitor_snapshot_inner(state));
    };
    const std::string request = "GET /api/v1/corvex/snapshot HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    TestConnection c(api.port());
    ASSERT_TRUE(c.send(request));
    const auto first = c.read_response();
    ASSERT_TRUE(c.send(request));
    const auto again = c.read_response();
    ASSERT_TRUE(first && again);
    EXPECT_EQ(again->body(), first->body());
    // Three changes in a row, each pushed just before its request, must each show in the very next
    // answer.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        state->locked([&](corvex_monitor::CorvexMonitorInner& inner) {
            corvex_monitor::push_log(inner, "info", "runtime", "change " + std::to_string(i));
        });
        // GET and HEAD go out in one write. The HEAD answer must give the same Content-Length as
        // the fresh GET body, and no body.
        ASSERT_TRUE(c.send(request + "HEAD /api/v1/corvex/snapshot HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        const auto res = c.read_response();
        const auto head = c.read_response(true);
        ASSERT_TRUE(res && head);
        EXPECT_EQ(res->result_int(), 200u);
        EXPECT_EQ((*res)[boost::beast::http::field::content_type], "application/json");
        EXPECT_EQ(res->body(), current());
        EXPECT_EQ(json_of(res)["logs"].back()["message"], "change " + std::to_string(i));
        EXPECT_EQ((*head)[boost::beast::http::field::content_length], std::to_string(res->body().size()));
        EXPECT_TRUE(head->body().empty());
    }
}

// The client is still sending its body when the answer comes: the answer
// must arrive and the rest of the body must not run into a reset.
TEST(ApiRoutes, EarlyAnswersSurviveBodiesTheServerDoesNotRead) {
    ApiGateway api;
    ASSERT_TRUE(api.started());
    // 3 MiB is more than the body limit allows, so the server can answer each row without reading
    // the whole body.
    const std::string big(3 * 1024 * 1024, ' ');
    struct Row {
        const char* name;
        std::string head;
        unsigned status;
        std::string body;
    };
    const Row rows[] = {
        {"wrong type", "PUT /api/v1/gateway/config HTTP/1.1\r\nContent-Type: text/plain\r\n", 415,
         "Expected request with `Content-Type: application/json`"},
        {"over the limit", "PUT /api/v1/gateway/config HTTP/1.1\r\nContent-Type: application/json\r\n", 413,
         "Failed to buffer the request body: length limit exceeded"},
        {"route without a body",
         "POST /api/v1/corvex/authority/request HTTP/1.1\r\nContent-Type: application/json\r\n", 400,
         R"({"error":"runtime not started"})"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TestConnection c(api.port());
        // Only a third is sent before waiting for the answer, so the server must reply while most
        // of the body is still unsent.
        const std::size_t first = big.size() / 3;
        ASSERT_TRUE(c.send(row.head + "Host: 127.0.0.1\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n"));
        ASSERT_TRUE(c.send(big.substr(0, first)));
        const auto res = c.read_response();
        ASSERT_TRUE(res);
        EXPECT_EQ(res->result_int(), row.status);
        EXPECT_EQ(res->body(), row.body);
        // The remaining bytes must still be taken, and the server then closes the connection
        // instead of resetting it.
        EXPECT_TRUE(c.send(big.substr(first)));
        EXPECT_TRUE(c.closed_by_peer());
    }
}

TEST(ApiRoutes, ContinueIsSentOnlyOnceTheTypeAndLengthPass) {
    ApiGateway api;
    ASSERT_TRUE(api.started());
    const std::string body = R"({"deviceId":"d"})";
    // Expect: 100-continue asks the server for an interim 100 before the client sends the body.
    const std::string head = "POST /api/v1/corvex/discovered/select HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\n";

    {
        TestConnection c(api.port());
        ASSERT_TRUE(c.send(head + "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\n\r\n"));
        const auto interim = c.read_response();
        ASSERT_TRUE(interim);
        // A route that will read the body sends 100 first, and the final answer comes once the
        // body arrives.
        EXPECT_EQ(interim->result_int(), 100u);
        ASSERT_TRUE(c.send(body));
        const auto res = c.read_response();
        ASSERT_TRUE(res);
        EXPECT_EQ(res->body(), R"({"error":"discovered device not found"})");
    }
    struct Row {
        std::string headers;
        unsigned status;
    };
    const Row refused[] = {
        {"Content-Type: text/plain\r\nContent-Length: 16\r\n", 415},
        {"Content-Type: application/json\r\nContent-Length: 2097153\r\n", 413},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.status);
        TestConnection c(api.port());
        ASSERT_TRUE(c.send(head + row.headers + "\r\n"));
        const auto res = c.read_response();
        ASSERT_TRUE(res);
        EXPECT_EQ(res->result_int(), row.status);
    }
}

TEST(ApiRoutes, BrokenChunkedBodiesAreBufferFailures) {
    ApiGateway api;
    ASSERT_TRUE(api.started());
    const std::string head =
        "POST /api/v1/corvex/discovered/select HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Transfer-Encoding: chunked\r\n\r\n";
    // zz is not a hexadecimal chunk size, so reading the body fails before any JSON is looked at.
    const auto bad = testing::http_exchange(api.port(), head + "zz\r\n{}\r\n0\r\n\r\n");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->result_int(), 400u);
    EXPECT_TRUE(bad->body().starts_with("Failed to buffer the request body: ")) << bad->body();

    // Chunk size 10 is hexadecimal for 16, the length of {"deviceId":"d"}, so this body decodes
    // and reaches the select operation.
    const auto good = testing::http_exchange(api.port(), head + "10\r\n{\"deviceId\":\"d\"}\r\n0\r\n\r\n");
    ASSERT_TRUE(good);
    EXPECT_EQ(good->body(), R"({"error":"discovered device not found"})");
}

}  // namespace
}  // namespace app_lib::tolvane_gateway::http
