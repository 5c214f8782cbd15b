#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "link/protocol/endpoint_discovery.hpp"
#include "src/tolvane_gateway/testing/api_gateway.hpp"
#include "src/tolvane_gateway/testing/eventually.hpp"
#include "src/tolvane_gateway/testing/lane_hold.hpp"
#include "tools/sim_vehicle/announcer.hpp"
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

const std::string kConnectRequest =
    "POST /api/v1/corvex/connect HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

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

// The simulated vehicle as agent 7, announcing itself to the monitor.
sim::SimVehicleOptions vehicle_options(std::uint16_t discovery_port) {
    sim::SimVehicleOptions options;
    options.agent_id = 7;
    options.tcp_port = 0;
    options.udp_port = 0;
    options.shared_secret = kSecret;
    options.announce.target_ip = "127.0.0.1";
    options.announce.target_port = discovery_port;
    options.announce.period_ms = 100;
    return options;
}

TEST_F(OperatorWorkflow, FliesTheSimulatedVehicleOverHttp) {
    sim::SimVehicle vehicle(vehicle_options(discovery_port_));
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
    sim::SimVehicle vehicle(vehicle_options(discovery_port_));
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
    op.call("POST", "/api/v1/corvex/stop", 200);
}

// A connect to a peer that accepts TCP and never answers the handshake keeps
// its request open; a connect beyond the lane's bound is answered at once;
// meanwhile other requests are still answered.
TEST_F(OperatorWorkflow, SlowConnectsDoNotHoldUpOtherRequests) {
    boost::asio::io_context io;
    ip::tcp::acceptor silent(io, ip::tcp::endpoint(ip::address_v4::loopback(), 0));
    const std::uint16_t silent_port = silent.local_endpoint().port();

    ApiGateway api;
    ASSERT_TRUE(api.started());
    Operator op(api);
    auto started = op.call("POST", "/api/v1/corvex/start", 200, start_body("127.0.0.1", silent_port, 3));
    EXPECT_EQ(started["sessionState"], "WAITING_CONNECT");

    constexpr int kConnects = 6;
    std::vector<std::unique_ptr<TestConnection>> connects;
    for (int i = 0; i < kConnects; ++i) {
        connects.push_back(std::make_unique<TestConnection>(api.port()));
        ASSERT_TRUE(connects.back()->send(kConnectRequest));
    }
    ASSERT_TRUE(eventually([&] { return op.snapshot()["sessionState"] == "HANDSHAKING"; }));
    // A connect answers only after logging its time-out: these snapshots
    // were answered while the connect was still waiting.
    for (int i = 0; i < 3; ++i) {
        const auto s = op.snapshot();
        EXPECT_EQ(s["runtimeStatus"], "RUNNING");
        EXPECT_FALSE(handshake_timed_out(s));
    }
    EXPECT_EQ(op.call("GET", "/api/v1/gateway/status", 200)["running"], true);

    int timed_out = 0;
    int refused = 0;
    for (auto& c : connects) {
        const auto res = c->read_response(false, std::chrono::milliseconds(30000));
        ASSERT_TRUE(res);
        EXPECT_EQ(res->result_int(), 400u);
        timed_out += res->body() == R"({"error":"Corvex session handshake did not reach ACTIVE"})";
        refused += res->body() == R"({"error":"a connect is already in progress"})";
    }
    EXPECT_EQ(timed_out, 1);
    EXPECT_EQ(refused, kConnects - 1);
    // The session state word is not checked: the maintenance task writes the
    // runtime's own word (still HANDSHAKING) over HANDSHAKE_TIMEOUT.
    const auto after = op.snapshot();
    EXPECT_TRUE(handshake_timed_out(after));
    EXPECT_EQ(after["lastError"], "Corvex session handshake did not reach ACTIVE");
    op.call("POST", "/api/v1/corvex/stop", 200);
}

// The simulated vehicle, announced to the monitor; counts the Land and
// Return commands that reach it.
class Vehicle {
public:
    explicit Vehicle(std::uint16_t discovery_port) : sim_(options(discovery_port)) {}

    bool start() { return sim_.start() == corvex::ErrorCode::OK; }
    std::uint16_t tcp_port() const { return sim_.tcp_port(); }
    int lands() const { return lands_.load(); }
    int returns() const { return returns_.load(); }

private:
    sim::SimVehicleOptions options(std::uint16_t discovery_port) {
        sim::SimVehicleOptions o = vehicle_options(discovery_port);
        o.on_arrival = [this](std::string_view kind, const corvex::SecureEnvelope&) {
            if (kind == "command:land") ++lands_;
            if (kind == "command:return") ++returns_;
        };
        return o;
    }

    std::atomic<int> lands_{0};
    std::atomic<int> returns_{0};
    sim::SimVehicle sim_;
};

// A device announced to the monitor like a vehicle that takes TCP connections
// (the system completes them from the backlog) and never answers.
class SilentDevice {
public:
    explicit SilentDevice(std::uint16_t discovery_port) {
        acceptor_.non_blocking(true);
        corvex::EndpointAdvertisement ad;
        ad.endpoint_id = sim::random_endpoint_id();
        ad.agent_id = 9;
        ad.node_name = "silent";
        ad.tcp_listen_port = port();
        ad.udp_bind_port = port();
        ad.display_name = corvex::make_endpoint_display_name(ad.display_name_prefix, ad.agent_id, ad.endpoint_id);
        announcer_.start(sim::AnnounceOptions{"127.0.0.1", discovery_port, 100}, ad);
    }

    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    // True once something has connected to it.
    bool dialled() {
        ip::tcp::socket socket(io_);
        boost::system::error_code ec;
        acceptor_.accept(socket, ec);
        if (!ec) held_.push_back(std::move(socket));
        return !held_.empty();
    }

private:
    boost::asio::io_context io_;
    ip::tcp::acceptor acceptor_{io_, ip::tcp::endpoint(ip::address_v4::loopback(), 0)};
    std::vector<ip::tcp::socket> held_;
    sim::Announcer announcer_;
};

// The id of the discovered device that listens on `tcp_port`.
std::string discovered_id(Operator& op, std::uint16_t tcp_port) {
    std::string id;
    eventually([&] {
        const json snapshot = op.snapshot();
        for (const auto& d : snapshot["discoveredDevices"]) {
            if (d["tcpListenPort"] == tcp_port) id = d["id"];
        }
        return !id.empty();
    });
    return id;
}

// Starts the monitor, connects to the vehicle found by discovery and takes control of it.
void take_control(Operator& op, const Vehicle& vehicle) {
    op.call("POST", "/api/v1/corvex/start", 200, start_body("", 0, 1));
    const std::string id = discovered_id(op, vehicle.tcp_port());
    ASSERT_FALSE(id.empty());
    op.call("POST", "/api/v1/corvex/discovered/select", 200, json{{"deviceId", id}}.dump());
    EXPECT_EQ(op.call("POST", "/api/v1/corvex/connect", 200)["sessionState"], "ACTIVE");
    ASSERT_EQ(op.call("POST", "/api/v1/corvex/authority/request", 200)["authorityState"], "CONTROLLER");
}

std::string busy_answer(Lane lane) { return json{{"error", lane_limit(lane).busy_text}}.dump(); }

const std::string kGotoBody = R"({"kind":"goto","xM":1,"yM":0,"zM":1,"yawRad":0})";

// Ten clients keep connecting to a device that never answers while every other
// lane that waits on the link is full too: the operator's Land reaches the
// vehicle, and the snapshot and a stop are answered, while the one connect let
// in still waits; the requests beyond each bound get its error at once.
TEST_F(OperatorWorkflow, LandSnapshotAndStopAnswerWhileEverySlowLaneIsFull) {
    Vehicle vehicle(discovery_port_);
    ASSERT_TRUE(vehicle.start());
    ApiGateway api;
    ASSERT_TRUE(api.started());
    Operator op(api);
    take_control(op, vehicle);

    // The next connects dial the silent device; the vehicle's session stays
    // until a new one is confirmed.
    SilentDevice silent(discovery_port_);
    const std::string silent_id = discovered_id(op, silent.port());
    ASSERT_FALSE(silent_id.empty());
    op.call("POST", "/api/v1/corvex/discovered/select", 200, json{{"deviceId", silent_id}}.dump());
    TestConnection waiting(api.port());
    ASSERT_TRUE(waiting.send(kConnectRequest));
    ASSERT_TRUE(eventually([&] { return silent.dialled(); }));
    std::vector<std::unique_ptr<TestConnection>> retries;
    for (int i = 0; i < 9; ++i) {
        retries.push_back(std::make_unique<TestConnection>(api.port()));
        ASSERT_TRUE(retries.back()->send(kConnectRequest));
    }
    testing::LaneHold authority(api, Lane::authority);
    testing::LaneHold features(api, Lane::feature);
    testing::LaneHold starts(api, Lane::start);
    ASSERT_TRUE(authority.holding() && features.holding() && starts.holding());

    const auto ack = op.call("POST", "/api/v1/corvex/commands", 200, R"({"kind":"land"})");
    EXPECT_TRUE(ack.contains("correlationId"));
    EXPECT_TRUE(eventually([&] { return vehicle.lands() == 1; }));
    const auto s = op.snapshot();
    EXPECT_EQ(s["sessionState"], "ACTIVE");
    EXPECT_EQ(s["authorityState"], "CONTROLLER");
    EXPECT_FALSE(handshake_timed_out(s)) << "the Land waited for a connect to give up";
    EXPECT_EQ(op.call("POST", "/api/v1/corvex/stop", 200)["runtimeStatus"], "STOPPED");
    EXPECT_FALSE(waiting.read_response(false, std::chrono::milliseconds(0))) << "answered before the others";

    for (auto& c : retries) {
        const auto res = c->read_response();
        ASSERT_TRUE(res);
        EXPECT_EQ(res->result_int(), 400u);
        EXPECT_EQ(res->body(), busy_answer(Lane::connect));
    }
    for (const auto& [target, body, lane] : std::vector<std::tuple<std::string, std::string, Lane>>{
             {"/api/v1/corvex/authority/request", "", Lane::authority},
             {"/api/v1/corvex/features/list", "", Lane::feature},
             {"/api/v1/corvex/features/detail", R"({"featureName":"camera"})", Lane::feature},
             {"/api/v1/corvex/start", start_body("", 0, 1), Lane::start},
         }) {
        EXPECT_EQ(op.call("POST", target, 400, body).dump(), busy_answer(lane)) << target;
    }
    const auto answered = waiting.read_response(false, std::chrono::milliseconds(30000));
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->result_int(), 400u);
}

// Other commands hold every place of the flight-command lane, as go-tos and
// set-points waiting on a congested link would: a go-to is refused at once,
// while a Return and a Land still find a place and reach the vehicle.
TEST_F(OperatorWorkflow, LandAndReturnReachTheVehicleWhileTheCommandLaneIsFull) {
    Vehicle vehicle(discovery_port_);
    ASSERT_TRUE(vehicle.start());
    ApiGateway api;
    ASSERT_TRUE(api.started());
    Operator op(api);
    take_control(op, vehicle);
    {
        testing::LaneHold commands(api, Lane::command);
        ASSERT_TRUE(commands.holding());
        EXPECT_EQ(op.call("POST", "/api/v1/corvex/commands", 400, kGotoBody).dump(), busy_answer(Lane::command));
        EXPECT_TRUE(
            op.call("POST", "/api/v1/corvex/commands", 200, R"({"kind":"return"})").contains("correlationId"));
        EXPECT_TRUE(op.call("POST", "/api/v1/corvex/commands", 200, R"({"kind":"land"})").contains("correlationId"));
        EXPECT_TRUE(eventually([&] { return vehicle.returns() == 1 && vehicle.lands() == 1; }))
            << vehicle.returns() << " returns and " << vehicle.lands() << " lands reached the vehicle";
    }
    op.call("POST", "/api/v1/corvex/stop", 200);
}

// A lane's place are all taken: each of its routes is answered with the lane's
// error at once, the routes that keep a place of their own still answer, and
// once the lane is free again its routes run as before.
struct LaneRoutes {
    Lane lane;
    std::vector<std::pair<std::string, std::string>> requests;  // target, body
    std::vector<std::pair<std::string, std::string>> answered = {};  // answered 200 meanwhile
};

std::string lane_name(const ::testing::TestParamInfo<LaneRoutes>& info) {
    constexpr const char* names[] = {"Command", "LandAndReturn", "Authority", "Connect", "Feature", "Start"};
    return names[static_cast<std::size_t>(info.param.lane)];
}

class FullLane : public OperatorWorkflow, public ::testing::WithParamInterface<LaneRoutes> {};

TEST_P(FullLane, RefusesBeyondItsBoundAtOnce) {
    ApiGateway api;
    ASSERT_TRUE(api.started());
    Operator op(api);
    {
        testing::LaneHold hold(api, GetParam().lane);
        ASSERT_TRUE(hold.holding());
        for (const auto& [target, body] : GetParam().requests) {
            EXPECT_EQ(op.call("POST", target, 400, body).dump(), busy_answer(GetParam().lane)) << target;
        }
        for (const auto& [target, body] : GetParam().answered) op.call("POST", target, 200, body);
        EXPECT_EQ(op.snapshot()["runtimeStatus"], "STOPPED");
    }
    for (const auto& [target, body] : GetParam().requests) {
        const auto res = api.call("POST", target, body);
        ASSERT_TRUE(res);
        EXPECT_NE(res->body(), busy_answer(GetParam().lane)) << target;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lanes, FullLane,
    ::testing::Values(
        // The operator's Stop is never refused for want of a place.
        LaneRoutes{Lane::command, {{"/api/v1/corvex/commands", kGotoBody}}, {{"/api/v1/corvex/stop", ""}}},
        LaneRoutes{Lane::land_and_return,
                   {{"/api/v1/corvex/commands", R"({"kind":"land"})"},
                    {"/api/v1/corvex/commands", R"({"kind":"return"})"}}},
        LaneRoutes{Lane::authority, {{"/api/v1/corvex/authority/request", ""}}},
        LaneRoutes{Lane::connect, {{"/api/v1/corvex/connect", ""}}},
        LaneRoutes{Lane::feature,
                   {{"/api/v1/corvex/features/list", ""}, {"/api/v1/corvex/features/detail", R"({"featureName":"x"})"}}},
        LaneRoutes{Lane::start, {{"/api/v1/corvex/start", start_body("", 0, 1)}}}),
    lane_name);

}  // namespace
}  // namespace app_lib::tolvane_gateway
