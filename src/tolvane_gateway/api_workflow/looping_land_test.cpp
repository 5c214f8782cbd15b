// Local clients that post Land as fast as they are answered: the operator
// keeps control of the vehicle through and after it, and a Land answered by
// the one on its way says so.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/corvex_monitor/operations/link_terms.hpp"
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

const std::string kSecret = "loop-Secret-81c4";
constexpr std::uint32_t kVehicleId = 7;
constexpr int kLoopingClients = 2;
const std::string kLand = R"({"kind":"land"})";

std::uint16_t free_udp_port() {
    boost::asio::io_context io;
    boost::asio::ip::udp::socket s(io, {boost::asio::ip::address_v4::loopback(), 0});
    return s.local_endpoint().port();
}

std::string post_land() {
    return "POST /api/v1/corvex/commands HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
           "Content-Length: " +
           std::to_string(kLand.size()) + "\r\n\r\n" + kLand;
}

// What the looping clients were answered.
struct Answers {
    std::mutex mutex;
    int sent = 0;
    int on_its_way = 0;
    std::vector<std::string> faults;  // refusals, and acks that contradict themselves

    void take(const std::optional<testing::TestResponse>& res) {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!res || res->result_int() != 200) {
            faults.push_back(res ? std::to_string(res->result_int()) + " " + res->body() : "no answer");
            return;
        }
        const json ack = json::parse(res->body(), nullptr, false);
        const bool again = ack.value("alreadyOnItsWay", false);
        const auto message = ack.value("messageId", std::uint64_t{0});
        const auto correlation = ack.value("correlationId", std::uint64_t{0});
        // One on its way was made before it; a sent one is its own correlation.
        if (again ? correlation >= message : correlation != message) faults.push_back(res->body());
        (again ? on_its_way : sent) += 1;
    }
};

class LoopingLand : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TOLVANE_GCS_CORVEX_DISCOVERY_PORT", std::to_string(free_udp_port()).c_str(), 1);
    }
    void TearDown() override {
        looping_ = false;
        for (auto& t : loops_) t.join();
        ::unsetenv("TOLVANE_GCS_CORVEX_DISCOVERY_PORT");
    }

    json call(ApiGateway& api, const std::string& target, const std::string& body = {}) {
        const auto res = api.call("POST", target, body);
        EXPECT_TRUE(res) << target;
        if (!res) return json();
        EXPECT_EQ(res->result_int(), 200u) << target << " " << res->body();
        return json::parse(res->body(), nullptr, false);
    }

    static std::string authority(ApiGateway& api) {
        return api.gateway().monitor()->locked(
            [](corvex_monitor::CorvexMonitorInner& inner) { return inner.authorityState; });
    }

    // Each client on a connection of its own, the next Land once the last is answered.
    void start_loops(std::uint16_t port) {
        for (int i = 0; i < kLoopingClients; ++i) {
            loops_.emplace_back([this, port] {
                TestConnection connection(port);
                while (looping_ && connection.send(post_land())) {
                    answers_.take(connection.read_response());
                }
            });
        }
    }

    std::atomic<bool> looping_{true};
    std::vector<std::thread> loops_;
    Answers answers_;
};

TEST_F(LoopingLand, ControlHoldsThroughAndAfterAndALandAnsweredByTheOneOnItsWaySaysSo) {
    RecordingVehicle vehicle(kVehicleId, kSecret);
    ASSERT_TRUE(vehicle.start());
    ApiGateway api;
    ASSERT_TRUE(api.started());
    const std::string start = json{{"remoteIp", "127.0.0.1"}, {"remoteTcpPort", vehicle.tcp_port()},
                                   {"udpBindPort", 0},        {"udpTargetPort", 0},
                                   {"tcpListenPort", 0},      {"agentId", kVehicleId},
                                   {"nodeName", "loop_monitor"}, {"sharedSecret", kSecret}}
                                  .dump();
    call(api, "/api/v1/corvex/start", start);
    ASSERT_EQ(call(api, "/api/v1/corvex/connect")["sessionState"], "ACTIVE");
    ASSERT_EQ(call(api, "/api/v1/corvex/authority/request")["authorityState"], "CONTROLLER");
    corvex::AuthorityLease granted;
    ASSERT_TRUE(vehicle.lease(&granted));

    start_loops(api.port());
    // Through two whole leases, renewed under the flood: the vehicle's lease
    // never lapses and the gateway stays in control.
    const std::uint64_t through = granted.expires_at_ms + 2 * corvex_monitor::operations::authority_lease_ms;
    std::optional<std::string> lost;
    EXPECT_TRUE(eventually(
        [&] {
            corvex::AuthorityLease lease;
            if (!vehicle.lease(&lease) || lease.session_id != granted.session_id) lost = lost.value_or("the vehicle's lease lapsed");
            if (authority(api) != "CONTROLLER") lost = lost.value_or("the gateway lost control: " + authority(api));
            return lost || lease.expires_at_ms >= through;
        },
        std::chrono::seconds(30)));
    EXPECT_FALSE(lost) << *lost;

    // The operator's Land while the flood goes on: sent, or answered by the one on its way.
    call(api, "/api/v1/corvex/commands", kLand);

    looping_ = false;
    for (auto& t : loops_) t.join();
    loops_.clear();
    {
        const std::lock_guard<std::mutex> lock(answers_.mutex);
        EXPECT_TRUE(answers_.faults.empty()) << answers_.faults.front();
        EXPECT_GT(answers_.on_its_way, 0) << "no Land was answered by one on its way";
        EXPECT_GT(answers_.sent, 0);
    }
    EXPECT_EQ(authority(api), "CONTROLLER");
    call(api, "/api/v1/corvex/commands", kLand);
}

}  // namespace
}  // namespace app_lib::tolvane_gateway
