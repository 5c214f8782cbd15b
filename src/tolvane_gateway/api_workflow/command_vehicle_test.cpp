// A command names the vehicle it is meant for, against the real gateway and
// two simulated vehicles: one held on its way while another client switches
// the session to the other vehicle and takes control there is refused, says
// so, and reaches neither vehicle; one that names no vehicle goes to the
// session's, as it always did.
#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "link/transport/port_test_support.hpp"
#include "src/tolvane_gateway/testing/api_gateway.hpp"
#include "src/tolvane_gateway/testing/eventually.hpp"
#include "src/tolvane_gateway/testing/http_test_client.hpp"
#include "src/tolvane_gateway/testing/recording_vehicle.hpp"

namespace app_lib::tolvane_gateway {
namespace {

using nlohmann::json;
using testing::ApiGateway;
using testing::eventually;
using testing::RecordingVehicle;
using testing::TestConnection;

const std::string kSecret = "named-Secret-41f9";

// "7@127.0.0.1:40001": the vehicle as the gateway's answers name it.
std::string key_of(std::uint32_t agent, std::uint16_t port) {
    return std::to_string(agent) + "@127.0.0.1:" + std::to_string(port);
}

// A command's request whose last byte is held back until release(), as a
// slow network would hold it, then answered.
class HeldCommand {
public:
    HeldCommand(std::uint16_t port, const std::string& body) : connection_(port) {
        const std::string head = "POST /api/v1/corvex/commands HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                 "Content-Type: application/json\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\n\r\n";
        sent_ = connection_.send(head + body.substr(0, body.size() - 1));
        rest_ = body.substr(body.size() - 1);
    }
    bool sent() const { return sent_; }
    // "<status> <body>" of its answer, or "none".
    std::string release() {
        if (!connection_.send(rest_)) return "none";
        const auto res = connection_.read_response();
        return res ? std::to_string(res->result_int()) + " " + res->body() : "none";
    }

private:
    TestConnection connection_;
    bool sent_ = false;
    std::string rest_;
};

class CommandVehicleApi : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string discovery_port = std::to_string(corvex::testing::free_port(SOCK_DGRAM));
        ::setenv("TOLVANE_GCS_CORVEX_DISCOVERY_PORT", discovery_port.c_str(), 1);
        ASSERT_TRUE(a.start());
        ASSERT_TRUE(b.start());
        ASSERT_TRUE(api.started());
        ASSERT_EQ(post("/api/v1/corvex/start", config(a, kA).dump()).first, 200u);
    }
    void TearDown() override {
        post("/api/v1/corvex/stop");
        ::unsetenv("TOLVANE_GCS_CORVEX_DISCOVERY_PORT");
    }

    static json config(const RecordingVehicle& vehicle, std::uint32_t agent) {
        return {{"remoteIp", "127.0.0.1"}, {"remoteTcpPort", vehicle.tcp_port()},
                {"udpBindPort", 0},        {"udpTargetPort", 0},
                {"tcpListenPort", 0},      {"agentId", agent},
                {"nodeName", "named"},     {"sharedSecret", kSecret}};
    }
    static json named(json command, const RecordingVehicle& vehicle, std::uint32_t agent) {
        command["vehicle"] = {{"remoteIp", "127.0.0.1"}, {"remoteTcpPort", vehicle.tcp_port()}, {"agentId", agent}};
        return command;
    }

    // Status and body of one request.
    std::pair<unsigned, json> post(const std::string& target, const std::string& body = {}) {
        const auto res = api.call("POST", target, body);
        if (!res) return {0, json()};
        return {res->result_int(), json::parse(res->body(), nullptr, false)};
    }

    // The session moves to `vehicle`, and this station takes control of it.
    void link_and_control(const RecordingVehicle& vehicle, std::uint32_t agent) {
        const auto connected = post("/api/v1/corvex/connect", config(vehicle, agent).dump());
        ASSERT_EQ(connected.second["sessionState"], "ACTIVE") << connected.second.dump().substr(0, 300);
        ASSERT_EQ(post("/api/v1/corvex/authority/request").second["authorityState"], "CONTROLLER");
    }

    static constexpr std::uint32_t kA = 7;
    static constexpr std::uint32_t kB = 8;
    RecordingVehicle a{kA, kSecret};
    RecordingVehicle b{kB, kSecret};
    ApiGateway api;
};

const json kGoto = {{"kind", "goto"}, {"xM", 3}, {"yM", 0}, {"zM", 2}, {"yawRad", 0}};
const json kLand = {{"kind", "land"}};
const json kReturn = {{"kind", "return"}};
const json kTakeoff = {{"kind", "takeoff"}};

// Each command is held while the session moves from the vehicle it names to
// the other one; a takeoff that names the vehicle then linked follows it, so
// the vehicle's own record shows whether the held one went before.
TEST_F(CommandVehicleApi, ACommandHeldWhileTheSessionMovesToAnotherVehicleIsRefused) {
    const struct {
        const char* name;
        json command;
        bool ordered;
    } rows[] = {
        {"go-to", kGoto, true},
        {"Land", kLand, true},
        {"Return", kReturn, false},
    };
    bool at_a = true;
    ASSERT_NO_FATAL_FAILURE(link_and_control(a, kA));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RecordingVehicle& from = at_a ? a : b;
        RecordingVehicle& to = at_a ? b : a;
        const std::uint32_t from_agent = at_a ? kA : kB;
        const std::uint32_t to_agent = at_a ? kB : kA;
        json body = named(row.command, from, from_agent);
        if (row.ordered) body["order"] = {{"page", "page-a"}, {"seq", 1}};
        HeldCommand held(api.port(), body.dump());
        ASSERT_TRUE(held.sent());
        const auto arrived_before = to.arrivals().size();
        ASSERT_NO_FATAL_FAILURE(link_and_control(to, to_agent));
        at_a = !at_a;

        const std::string refusal = "command for vehicle " + key_of(from_agent, from.tcp_port()) +
                                    " not sent: the session is with vehicle " + key_of(to_agent, to.tcp_port());
        EXPECT_EQ(held.release(), "400 " + json({{"error", refusal}}).dump());
        const auto marker = post("/api/v1/corvex/commands", named(kTakeoff, to, to_agent).dump());
        ASSERT_EQ(marker.first, 200u) << marker.second;
        ASSERT_TRUE(eventually([&] { return to.arrivals().size() > arrived_before; }));
        const auto arrivals = to.arrivals();
        EXPECT_EQ(std::vector<std::string>(arrivals.begin() + static_cast<long>(arrived_before), arrivals.end()),
                  std::vector<std::string>{"takeoff"})
            << "the held command reached the vehicle the session moved to";
    }
    // Nor did one reach the vehicle the session left: each got only the takeoffs named for it.
    EXPECT_EQ(a.arrivals(), std::vector<std::string>{"takeoff"});
    EXPECT_EQ(b.arrivals(), (std::vector<std::string>{"takeoff", "takeoff"}));
    const auto s = json::parse(api.call("GET", "/api/v1/corvex/snapshot")->body());
    std::vector<std::string> warned;
    for (const auto& line : s["logs"]) {
        if (line["level"] == "warn" && line["source"] == "command") warned.push_back(line["message"]);
    }
    const std::string to_b = key_of(kA, a.tcp_port()) + " 不是当前会话的载具 " + key_of(kB, b.tcp_port());
    const std::string to_a = key_of(kB, b.tcp_port()) + " 不是当前会话的载具 " + key_of(kA, a.tcp_port());
    EXPECT_EQ(warned, (std::vector<std::string>{"goto 命令未发送：目标载具 " + to_b + " page=page-a seq=1",
                                                "land 命令未发送：目标载具 " + to_a + " page=page-a seq=1",
                                                "return 命令未发送：目标载具 " + to_b}));
}

// A client that names no vehicle is answered as before: the command goes to
// the session's vehicle, whichever that is now.
TEST_F(CommandVehicleApi, ACommandThatNamesNoVehicleGoesToTheSessionsVehicle) {
    ASSERT_NO_FATAL_FAILURE(link_and_control(a, kA));
    HeldCommand held(api.port(), kLand.dump());
    ASSERT_TRUE(held.sent());
    ASSERT_NO_FATAL_FAILURE(link_and_control(b, kB));
    const std::string answer = held.release();
    EXPECT_EQ(answer.substr(0, 4), "200 ") << answer;
    EXPECT_TRUE(eventually([&] { return b.arrivals() == std::vector<std::string>{"land"}; }));
    EXPECT_TRUE(a.arrivals().empty());
}

}  // namespace
}  // namespace app_lib::tolvane_gateway
