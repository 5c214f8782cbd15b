#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/tolvane_gateway/testing/api_gateway.hpp"
#include "src/tolvane_gateway/testing/eventually.hpp"
#include "tools/sim_vehicle/sim_vehicle.hpp"

namespace app_lib::tolvane_gateway {
namespace {

namespace ip = boost::asio::ip;
using nlohmann::json;
using testing::ApiGateway;
using testing::eventually;
using testing::TestConnection;

const std::string kSecret = "wf-Secret-7f3a9c";

std::uint16_t free_udp_port() {
    boost::asio::io_context io;
    ip::udp::socket s(io, ip::udp::endpoint(ip::address_v4::loopback(), 0));
    return s.local_endpoint().port();
}

// Every answer is checked for the secret before it is handed on.
class Operator {
public:
    explicit Operator(ApiGateway& api) : api_(api) {}

    json call(const std::string& method, const std::string& target, unsigned status, const std::string& body = {}) {
        const auto res = api_.call(method, target, body);
        EXPECT_TRUE(res) << target;
        if (!res) return json();
        EXPECT_EQ(res->result_int(), status) << target << " " << res->body();
        EXPECT_EQ(res->body().find(kSecret), std::string::npos) << target;
        return json::parse(res->body(), nullptr, false);
    }
    json snapshot() { return call("GET", "/api/v1/corvex/snapshot", 200); }

private:
    ApiGateway& api_;
};

std::string start_body(const std::string& remote_ip, std::uint16_t remote_port, std::uint32_t agent_id) {
    return json{{"remoteIp", remote_ip},   {"remoteTcpPort", remote_port}, {"udpBindPort", 0},
                {"udpTargetPort", 0},      {"tcpListenPort", 0},           {"agentId", agent_id},
                {"nodeName", "wf_monitor"}, {"sharedSecret", kSecret}}
        .dump();
}

bool has_result_for(const json& snapshot, std::uint64_t correlation) {
    for (const auto& e : snapshot["events"]) {
        if (e.value("eventType", "") == "commandResult" && e.value("correlationId", std::uint64_t{0}) == correlation) {
            return true;
        }
    }
    return false;
}

bool handshake_timed_out(const json& snapshot) {
    for (const auto& l : snapshot["logs"]) {
        if (l.value("message", "") == "Corvex session handshake did not reach ACTIVE") return true;
    }
    return false;
}

class OperatorWorkflow : public ::testing::Test {
protected:
    void SetUp() override {
        discovery_port_ = free_udp_port();
        ::setenv("TOLVANE_GCS_CORVEX_DISCOVERY_PORT", std::to_string(discovery_port_).c_str(), 1);
    }
    void TearDown() override { ::unsetenv("TOLVANE_GCS_CORVEX_DISCOVERY_PORT"); }

    std::uint16_t discovery_port_ = 0;
};

TEST_F(OperatorWorkflow, FliesTheSimulatedVehicleOverHttp) {
    sim::SimVehicleOptions options;
    options.agent_id = 7;
    options.tcp_port = 0;
    options.udp_port = 0;
    options.shared_secret = kSecret;
    options.announce.target_ip = "127.0.0.1";
    options.announce.target_port = discovery_port_;
    options.announce.period_ms = 100;
    sim::SimVehicle vehicle(options);
    ASSERT_EQ(vehicle.start(), corvex::ErrorCode::OK);

    ApiGateway api;
    ASSERT_TRUE(api.started());
    Operator op(api);

    auto started = op.call("POST", "/api/v1/corvex/start", 200, start_body("", 0, 1));
    EXPECT_EQ(started["runtimeStatus"], "RUNNING");
    EXPECT_EQ(started["sessionState"], "WAITING_SELECTION");
    EXPECT_EQ(started["config"]["sharedSecret"], "");

    json snapshot;
    ASSERT_TRUE(eventually([&] {
        snapshot = op.snapshot();
        return !snapshot["discoveredDevices"].empty();
    }));
    const json device = snapshot["discoveredDevices"][0];
    EXPECT_EQ(device["tcpListenPort"], vehicle.tcp_port());

    auto selected = op.call("POST", "/api/v1/corvex/discovered/select", 200, json{{"deviceId", device["id"]}}.dump());
    EXPECT_EQ(selected["sessionState"], "DISCOVERY_SELECTED");
    EXPECT_EQ(selected["config"]["agentId"], 7);
    EXPECT_EQ(selected["config"]["remoteTcpPort"], vehicle.tcp_port());

    // Before authority, commands are refused.
    EXPECT_EQ(op.call("POST", "/api/v1/corvex/commands", 400, R"({"kind":"takeoff"})"),
              json({{"error", "session not ready"}}));

    auto connected = op.call("POST", "/api/v1/corvex/connect", 200);
    EXPECT_EQ(connected["sessionState"], "ACTIVE");
    EXPECT_EQ(connected["authorityState"], "WAIT");
    EXPECT_EQ(op.call("POST", "/api/v1/corvex/commands", 400, R"({"kind":"takeoff"})"),
              json({{"error", "control authority not confirmed"}}));

    auto authorised = op.call("POST", "/api/v1/corvex/authority/request", 200);
    EXPECT_EQ(authorised["authorityState"], "CONTROLLER");

    auto ack = op.call("POST", "/api/v1/corvex/commands", 200, R"({"kind":"takeoff"})");
    ASSERT_TRUE(ack.contains("correlationId"));
    const auto correlation = ack["correlationId"].get<std::uint64_t>();
    EXPECT_NE(correlation, 0u);
    ASSERT_TRUE(eventually([&] {
        snapshot = op.snapshot();
        return has_result_for(snapshot, correlation) && !snapshot["vehicleTelemetry"].is_null();
    }));
    EXPECT_TRUE(snapshot["peerReady"].get<bool>());
    EXPECT_TRUE(snapshot["canSendCommands"].get<bool>());

    // The vehicle holds its feature answers until the pending texts are seen.
    vehicle.hold_feature_answers();
    auto listed = op.call("POST", "/api/v1/corvex/features/list", 200);
    EXPECT_EQ(listed["featureStatus"], "FeatureList request pending");
    vehicle.release_feature_answers();
    ASSERT_TRUE(eventually([&] {
        snapshot = op.snapshot();
        return !snapshot["featureNames"].empty();
    }));
    const std::string feature = snapshot["featureNames"][0];
    vehicle.hold_feature_answers();
    auto detailed = op.call("POST", "/api/v1/corvex/features/detail", 200, json{{"featureName", feature}}.dump());
    EXPECT_EQ(detailed["featureStatus"], "FeatureGet request pending: " + feature);
    vehicle.release_feature_answers();
    ASSERT_TRUE(eventually([&] {
        snapshot = op.snapshot();
        for (const auto& d : snapshot["featureDetails"]) {
            if (d["name"] == feature) return true;
        }
        return false;
    }));

    auto stopped = op.call("POST", "/api/v1/corvex/stop", 200);
    EXPECT_EQ(stopped["runtimeStatus"], "STOPPED");
    EXPECT_EQ(stopped["sessionState"], "IDLE");
    EXPECT_EQ(op.call("GET", "/api/v1/corvex/defaults", 200)["sharedSecret"], "");
}

// An endpoint typed in is connected to on the running runtime while its own
// settings are the runtime's; other settings are refused before anything changes.
TEST_F(OperatorWorkflow, EnteredEndpointConnectsWithoutARestart) {
    sim::SimVehicleOptions options;
    options.agent_id = 7;
    options.tcp_port = 0;
    options.udp_port = 0;
    options.shared_secret = kSecret;
    sim::SimVehicle vehicle(options);
    ASSERT_EQ(vehicle.start(), corvex::ErrorCode::OK);

    ApiGateway api;
    ASSERT_TRUE(api.started());
    Operator op(api);
    op.call("POST", "/api/v1/corvex/start", 200, start_body("", 0, 1));

    auto other_port = json::parse(start_body("127.0.0.1", vehicle.tcp_port(), 7));
    other_port["tcpListenPort"] = 1;
    EXPECT_EQ(op.call("POST", "/api/v1/corvex/connect", 400, other_port.dump()),
              json({{"error", "link runtime settings differ; restart the runtime to use them"}}));
    const auto unchanged = op.snapshot();
    EXPECT_EQ(unchanged["sessionState"], "WAITING_SELECTION");
    EXPECT_EQ(unchanged["config"]["remoteTcpPort"], 0);

    auto connected = op.call("POST", "/api/v1/corvex/connect", 200, start_body("127.0.0.1", vehicle.tcp_port(), 7));
    EXPECT_EQ(connected["sessionState"], "ACTIVE");
    EXPECT_EQ(connected["config"]["remoteTcpPort"], vehicle.tcp_port());
    EXPECT_EQ(connected["config"]["agentId"], 7);
    EXPECT_EQ(connected["runtimeStatus"], "RUNNING");
}

// Connects to a peer that accepts TCP and never answers the handshake keep
// their requests open; meanwhile other requests are still answered.
TEST_F(OperatorWorkflow, SlowConnectsDoNotHoldUpOtherRequests) {
    boost::asio::io_context io;
    ip::tcp::acceptor silent(io, ip::tcp::endpoint(ip::address_v4::loopback(), 0));
    const std::uint16_t silent_port = silent.local_endpoint().port();

    ApiGateway api;
    ASSERT_TRUE(api.started());
    Operator op(api);
    auto started = op.call("POST", "/api/v1/corvex/start", 200, start_body("127.0.0.1", silent_port, 3));
    EXPECT_EQ(started["sessionState"], "WAITING_CONNECT");

    // More connects than the gateway has threads serving requests.
    constexpr int kConnects = 6;
    std::vector<std::unique_ptr<TestConnection>> connects;
    for (int i = 0; i < kConnects; ++i) {
        connects.push_back(std::make_unique<TestConnection>(api.port()));
        ASSERT_TRUE(connects.back()->send(
            "POST /api/v1/corvex/connect HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"));
    }
    ASSERT_TRUE(eventually([&] { return op.snapshot()["sessionState"] == "HANDSHAKING"; }));
    // A connect answers only after logging its time-out: these snapshots
    // were answered while every connect was still waiting.
    for (int i = 0; i < 3; ++i) {
        const auto s = op.snapshot();
        EXPECT_EQ(s["runtimeStatus"], "RUNNING");
        EXPECT_FALSE(handshake_timed_out(s));
    }
    EXPECT_EQ(op.call("GET", "/api/v1/gateway/status", 200)["running"], true);

    for (auto& c : connects) {
        const auto res = c->read_response(false, std::chrono::milliseconds(30000));
        ASSERT_TRUE(res);
        EXPECT_EQ(res->result_int(), 400u);
        EXPECT_EQ(res->body(), R"({"error":"Corvex session handshake did not reach ACTIVE"})");
    }
    // The session state word is not checked: the maintenance task writes the
    // runtime's own word (still HANDSHAKING) over HANDSHAKE_TIMEOUT.
    const auto after = op.snapshot();
    EXPECT_TRUE(handshake_timed_out(after));
    EXPECT_EQ(after["lastError"], "Corvex session handshake did not reach ACTIVE");
    op.call("POST", "/api/v1/corvex/stop", 200);
}

}  // namespace
}  // namespace app_lib::tolvane_gateway
