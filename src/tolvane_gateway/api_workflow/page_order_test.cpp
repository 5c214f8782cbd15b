// Commands a page orders, against the real gateway and the simulated
// vehicle: one the page issued before its Land that arrives after it is
// refused and never reaches the vehicle; one that arrives after the page's
// answer window closed is refused too, but never a Land or Return.
#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "link/transport/port_test_support.hpp"
#include "src/tolvane_gateway/testing/api_gateway.hpp"
#include "src/tolvane_gateway/testing/eventually.hpp"
#include "src/tolvane_gateway/testing/recording_vehicle.hpp"

namespace app_lib::tolvane_gateway {
namespace {

using nlohmann::json;
using testing::ApiGateway;
using testing::eventually;
using testing::RecordingVehicle;

const std::string kSecret = "order-Secret-8c3e";
constexpr std::uint32_t kVehicleId = 7;

// The command of `kind` with its page's order.
std::string ordered(json command, const std::string& page, std::uint64_t seq,
                    std::optional<std::uint64_t> answerBy = std::nullopt) {
    command["order"] = {{"page", page}, {"seq", seq}};
    if (answerBy) command["order"]["answerByMs"] = *answerBy;
    return command.dump();
}

class PageOrderApi : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string discovery_port = std::to_string(corvex::testing::free_port(SOCK_DGRAM));
        ::setenv("TOLVANE_GCS_CORVEX_DISCOVERY_PORT", discovery_port.c_str(), 1);
        ASSERT_TRUE(vehicle.start());
        ASSERT_TRUE(api.started());
        const std::string start = json{{"remoteIp", "127.0.0.1"}, {"remoteTcpPort", vehicle.tcp_port()},
                                       {"udpBindPort", 0},        {"udpTargetPort", 0},
                                       {"tcpListenPort", 0},      {"agentId", kVehicleId},
                                       {"nodeName", "order_monitor"}, {"sharedSecret", kSecret}}
                                      .dump();
        ASSERT_EQ(post("/api/v1/corvex/start", start).first, 200u);
        ASSERT_EQ(post("/api/v1/corvex/connect").second["sessionState"], "ACTIVE");
        ASSERT_EQ(post("/api/v1/corvex/authority/request").second["authorityState"], "CONTROLLER");
    }
    void TearDown() override {
        post("/api/v1/corvex/stop");
        ::unsetenv("TOLVANE_GCS_CORVEX_DISCOVERY_PORT");
    }

    // Status and body of one request.
    std::pair<unsigned, json> post(const std::string& target, const std::string& body = {}) {
        const auto res = api.call("POST", target, body);
        if (!res) return {0, json()};
        return {res->result_int(), json::parse(res->body(), nullptr, false)};
    }

    std::uint64_t gateway_now() {
        const auto res = api.call("GET", "/api/v1/corvex/snapshot");
        return res ? json::parse(res->body(), nullptr, false).value("nowMs", std::uint64_t{0}) : 0;
    }

    RecordingVehicle vehicle{kVehicleId, kSecret};
    ApiGateway api;
};

const json kTakeoff = {{"kind", "takeoff"}};
const json kLand = {{"kind", "land"}};
const json kReturn = {{"kind", "return"}};
const json kGoto = {{"kind", "goto"}, {"xM", 30}, {"yM", 0}, {"zM", 2}, {"yawRad", 0}};

TEST_F(PageOrderApi, WhatThePageIssuedBeforeItsLandNeverFollowsIt) {
    const auto took = post("/api/v1/corvex/commands", ordered(kTakeoff, "page-a", 1, gateway_now() + 60'000));
    ASSERT_EQ(took.first, 200u) << took.second;
    ASSERT_TRUE(eventually([&] { return vehicle.state().armed; })) << "the vehicle did not take off";

    const auto landed = post("/api/v1/corvex/commands", ordered(kLand, "page-a", 4));
    ASSERT_EQ(landed.first, 200u) << landed.second;
    const struct {
        const char* name;
        std::string body;
        const char* error;
    } late[] = {
        // Held on the page's way and sent before its Land: refused however late.
        {"go-to issued before the Land", ordered(kGoto, "page-a", 2), "superseded by Land"},
        {"Return issued before the Land", ordered(kReturn, "page-a", 3), "superseded by Land"},
        // The page gave up waiting before the gateway got it.
        {"go-to of a closed answer window", ordered(kGoto, "page-b", 1, gateway_now() - 1), "answer window closed"},
    };
    for (const auto& row : late) {
        SCOPED_TRACE(row.name);
        const auto refused = post("/api/v1/corvex/commands", row.body);
        EXPECT_EQ(refused.first, 400u);
        EXPECT_EQ(refused.second, json({{"error", row.error}}));
    }

    EXPECT_TRUE(eventually([&] {
        const auto s = vehicle.state();
        return !s.armed && s.position_z == 0;
    })) << "the vehicle did not land";
    // The vehicle's own record: nothing after the Land.
    EXPECT_EQ(vehicle.arrivals(), (std::vector<std::string>{"takeoff", "land"}));
    // The snapshot lists what was sent, and the log says why the others were not.
    const auto s = json::parse(api.call("GET", "/api/v1/corvex/snapshot")->body());
    ASSERT_EQ(s["commandsSent"].size(), 2u) << s["commandsSent"];
    EXPECT_EQ(s["commandsSent"][0]["correlationId"], took.second["correlationId"]);
    EXPECT_EQ(s["commandsSent"][1]["kind"], "land");
    EXPECT_EQ(landed.second["runtimeId"], s["runtimeId"]);
    std::vector<std::string> warned;
    for (const auto& line : s["logs"]) {
        if (line["level"] == "warn" && line["source"] == "command") warned.push_back(line["message"]);
    }
    EXPECT_EQ(warned, (std::vector<std::string>{"goto 命令未发送：已被同一页面之后的降落命令取代 page=page-a seq=2",
                                                "return 命令未发送：已被同一页面之后的降落命令取代 page=page-a seq=3",
                                                "goto 命令未发送：应答时限已过 page=page-b seq=1"}));
}

// A page whose clock was stepped sends windows that look closed or far
// ahead; its Return and Land go all the same, in its order.
TEST_F(PageOrderApi, ALandOrReturnIsNeverRefusedForItsAnswerWindow) {
    const auto took = post("/api/v1/corvex/commands", ordered(kTakeoff, "page-a", 1, gateway_now() + 60'000));
    ASSERT_EQ(took.first, 200u) << took.second;
    ASSERT_TRUE(eventually([&] { return vehicle.state().armed; })) << "the vehicle did not take off";

    const std::uint64_t now = gateway_now();
    const auto returned = post("/api/v1/corvex/commands", ordered(kReturn, "page-a", 2, now - 600'000));
    EXPECT_EQ(returned.first, 200u) << returned.second;
    const auto landed = post("/api/v1/corvex/commands", ordered(kLand, "page-a", 3, now - 6'000));
    EXPECT_EQ(landed.first, 200u) << landed.second;
    ASSERT_TRUE(eventually([&] { return vehicle.arrivals().size() == 3; }));
    EXPECT_EQ(vehicle.arrivals(), (std::vector<std::string>{"takeoff", "return", "land"}));
}

}  // namespace
}  // namespace app_lib::tolvane_gateway
