// An operator's Land while the link to the vehicle stalls: the go-tos sent
// before it that still wait for the link are not sent after it, and the
// vehicle lands.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "link/transport/transport_limits.hpp"
#include "src/corvex_monitor/operations/commands.hpp"
#include "src/corvex_monitor/operations/holdable_relay.hpp"
#include "src/tolvane_gateway/gateway_limits.hpp"
#include "src/tolvane_gateway/testing/api_gateway.hpp"
#include "src/tolvane_gateway/testing/eventually.hpp"
#include "src/tolvane_gateway/testing/http_test_client.hpp"
#include "src/tolvane_gateway/testing/recording_vehicle.hpp"

namespace app_lib::tolvane_gateway {
namespace {

using corvex_monitor::test::HoldableRelay;
using nlohmann::json;
using testing::ApiGateway;
using testing::eventually;
using testing::RecordingVehicle;
using testing::TestConnection;
using testing::TestResponse;

const std::string kSecret = "stall-Secret-5d21";
constexpr std::uint32_t kVehicleId = 7;
// Go-tos waiting for the stalled link when the Land comes.
constexpr std::size_t kWaitingGotos = 3;
// Requests sent before giving up on a stall; far more than the small buffers
// of the relay and the station's connection hold.
constexpr std::size_t kMaxRequests = 1000;
const std::string kFarGoto = R"({"kind":"goto","xM":40,"yM":0,"zM":2,"yawRad":0})";
// A go-to beyond the few the vehicle has not taken yet is refused at once.
const std::string kBusyAnswer = "400 " + nlohmann::json{{"error", corvex_monitor::operations::link_busy_text}}.dump();

std::uint16_t free_udp_port() {
    boost::asio::io_context io;
    boost::asio::ip::udp::socket s(io, {boost::asio::ip::address_v4::loopback(), 0});
    return s.local_endpoint().port();
}

std::string post_request(const std::string& target, const std::string& body) {
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// "<status> <body>", or "none" when no answer came in time.
std::string answer_text(const std::optional<TestResponse>& res) {
    return res ? std::to_string(res->result_int()) + " " + res->body() : "none";
}

// One request on a connection of its own, sent at once; its answer is read
// on a thread of its own.
class Request {
public:
    Request(std::uint16_t port, const std::string& target, const std::string& body)
        : connection_(std::make_unique<TestConnection>(port)) {
        sent_ = connection_->send(post_request(target, body));
        answer_ = std::async(std::launch::async, [c = connection_.get()] { return c->read_response(); });
    }

    bool sent() const { return sent_; }
    bool answered() const { return wait_for_answer(std::chrono::milliseconds(0)); }
    bool wait_for_answer(std::chrono::milliseconds wait) const {
        return text_ || answer_.wait_for(wait) == std::future_status::ready;
    }
    std::string answer() {
        if (!text_) {
            text_ = answer_text(answer_.get());
        }
        return *text_;
    }

private:
    std::unique_ptr<TestConnection> connection_;
    bool sent_ = false;
    std::future<std::optional<TestResponse>> answer_;
    std::optional<std::string> text_;
};

class StalledLink : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TOLVANE_GCS_CORVEX_DISCOVERY_PORT", std::to_string(free_udp_port()).c_str(), 1);
    }
    void TearDown() override { ::unsetenv("TOLVANE_GCS_CORVEX_DISCOVERY_PORT"); }

    json call(ApiGateway& api, const std::string& target, const std::string& body = {}) {
        const auto res = api.call("POST", target, body);
        EXPECT_TRUE(res) << target;
        if (!res) return json();
        EXPECT_EQ(res->result_int(), 200u) << target << " " << res->body();
        return json::parse(res->body(), nullptr, false);
    }

    static bool link_up(ApiGateway& api) {
        return api.gateway().monitor()->locked([](corvex_monitor::CorvexMonitorInner& inner) { return inner.linkState == "UP"; });
    }

    // The gateway's link events so far; one more once it ends its link.
    static std::uint64_t link_events(ApiGateway& api) {
        return api.gateway().monitor()->locked([](corvex_monitor::CorvexMonitorInner& inner) { return inner.linkEventsSeen; });
    }

    // Command sends the gateway has checked and numbered so far.
    static std::uint64_t sends_checked(ApiGateway& api) {
        return api.gateway().monitor()->locked(
            [](corvex_monitor::CorvexMonitorInner& inner) { return inner.commandSendsChecked; });
    }

    // Command sends that are inside the link call.
    static std::size_t sends_in_link(ApiGateway& api) {
        return api.gateway().monitor()->locked(
            [](corvex_monitor::CorvexMonitorInner& inner) { return inner.commandSendsInFlight.size(); });
    }
};

std::size_t unanswered(const std::vector<Request>& requests) {
    std::size_t n = 0;
    for (const auto& r : requests) n += r.answered() ? 0 : 1;
    return n;
}

// A go-to the vehicle received after a Land, as "goto #n after land #m".
std::optional<std::string> goto_after_land(const std::vector<std::string>& arrivals) {
    std::optional<std::size_t> land;
    for (std::size_t i = 0; i < arrivals.size(); ++i) {
        if (arrivals[i] == "land" && !land) land = i;
        if (arrivals[i] == "goto" && land) {
            return "goto #" + std::to_string(i) + " after land #" + std::to_string(*land);
        }
    }
    return std::nullopt;
}

// Takes off; while the relay holds what the station writes, feature
// requests with long names fill the link in a few frames (which the vehicle
// answers quickly once it reads again), as many at once as their lane takes;
// while all of them wait, go-tos follow 30 ms apart, until some wait inside
// the link call for the stalled connection. Then a Land, and the relay lets
// go once the go-tos that waited were answered, or a second after the
// gateway took the Land in.
//
// The stall must stay within the gateway's write limit, after which the
// gateway rightly ends the link and refuses what waited; a machine too slow
// for that (a sanitizer build under load) skips the test, once the vehicle's
// record shows no go-to after a Land.
TEST_F(StalledLink, GotosMadeBeforeALandNeverReachTheVehicleAfterIt) {
#if defined(__SANITIZE_THREAD__)
    // The stall must be set up within the gateway's 2 s write limit, which a
    // thread-sanitized build on a shared machine cannot promise; the write
    // gate's ordering runs under it in the link's congested-link test.
    GTEST_SKIP() << "too slow under the thread sanitizer";
#endif
    RecordingVehicle vehicle(kVehicleId, kSecret);
    ASSERT_TRUE(vehicle.start());
    HoldableRelay relay(vehicle.tcp_port(), HoldableRelay::Buffers::Small);
    ApiGateway api;
    ASSERT_TRUE(api.started());

    const std::string start = json{{"remoteIp", "127.0.0.1"}, {"remoteTcpPort", relay.port()},
                                   {"udpBindPort", 0},        {"udpTargetPort", 0},
                                   {"tcpListenPort", 0},      {"agentId", kVehicleId},
                                   {"nodeName", "stall_monitor"}, {"sharedSecret", kSecret}}
                                  .dump();
    call(api, "/api/v1/corvex/start", start);
    ASSERT_EQ(call(api, "/api/v1/corvex/connect")["sessionState"], "ACTIVE");
    ASSERT_EQ(call(api, "/api/v1/corvex/authority/request")["authorityState"], "CONTROLLER");
    call(api, "/api/v1/corvex/commands", R"({"kind":"takeoff"})");
    ASSERT_TRUE(eventually([&] { return vehicle.state().armed; })) << "the vehicle did not take off";

    ASSERT_TRUE(link_up(api));
    const std::uint64_t link_events_before_stall = link_events(api);
    const auto link_ended = [&] { return link_events(api) != link_events_before_stall; };
    // Where the gateway ended the link during the stall (its link event may
    // come a little after the refusals it caused), the order on the vehicle
    // is all that can still be judged.
    const auto skip_if_link_ended = [&] {
        if (!eventually(link_ended)) return false;
        relay.release();
        const auto arrivals = vehicle.arrivals();
        const auto late = goto_after_land(arrivals);
        EXPECT_FALSE(late) << *late;
        return true;
    };

    relay.hold(HoldableRelay::Way::ToVehicle);
    const std::string long_name = json{{"featureName", std::string(1000, 'f')}}.dump();
    std::vector<std::optional<Request>> fillers(lane_limit(Lane::feature).in_flight);
    const auto free_filler = [&]() -> std::optional<Request>* {
        for (auto& f : fillers) {
            if (!f || f->answered()) return &f;
        }
        return nullptr;
    };
    std::vector<Request> gotos;
    gotos.reserve(kMaxRequests);
    const auto stalled = [&] {
        const std::size_t waiting = unanswered(gotos);
        return waiting >= kWaitingGotos && sends_in_link(api) == waiting && free_filler() == nullptr;
    };
    for (std::size_t requests = 0; !stalled() && requests < kMaxRequests; ++requests) {
        if (eventually([&] { return free_filler() != nullptr; }, std::chrono::milliseconds(30))) {
            std::optional<Request>& filler = *free_filler();
            if (filler && !filler->answer().starts_with("200 ")) {
                const std::string seen = filler->answer().substr(0, 300);
                if (skip_if_link_ended()) {
                    GTEST_SKIP() << "the gateway ended the link before the stall was set up: " << seen;
                }
                FAIL() << seen;
            }
            filler.emplace(api.port(), "/api/v1/corvex/features/detail", long_name);
            ASSERT_TRUE(filler->sent());
            continue;
        }
        // The operator sends the next go-to once this one is answered, or 30 ms later.
        gotos.emplace_back(api.port(), "/api/v1/corvex/commands", kFarGoto);
        ASSERT_TRUE(gotos.back().sent());
        gotos.back().wait_for_answer(std::chrono::milliseconds(30));
    }
    if (!stalled() && skip_if_link_ended()) {
        GTEST_SKIP() << "the gateway ended the link before the stall was set up";
    }
    ASSERT_TRUE(stalled()) << "the link never stalled";

    const std::uint64_t sends_before_land = sends_checked(api);
    Request land(api.port(), "/api/v1/corvex/commands", R"({"kind":"land"})");
    ASSERT_TRUE(land.sent());
    // Once the gateway has taken the Land in, every go-to that waited but
    // the write in progress is answered while the link still stalls, well
    // within the limit after which that write would give up.
    eventually([&] { return sends_checked(api) != sends_before_land || link_ended(); });
    const bool answered_in_stall = eventually([&] { return unanswered(gotos) <= 1; },
                                              std::chrono::milliseconds(corvex::limits::tcp_write_stall_timeout_ms / 2));
    relay.release();

    std::vector<std::string> expected{"takeoff"};
    std::size_t superseded = 0;
    bool answers_as_expected = land.answer().starts_with("200 ");
    for (auto& filler : fillers) {
        answers_as_expected = answers_as_expected && filler->answer().starts_with("200 ");
    }
    for (auto& go : gotos) {
        if (go.answer().starts_with("200 ")) {
            expected.emplace_back("goto");
        } else if (go.answer() == R"(400 {"error":"superseded by Land"})") {
            ++superseded;
        } else if (go.answer() != kBusyAnswer) {
            answers_as_expected = false;
        }
    }
    expected.emplace_back("land");
    if ((!answers_as_expected || !answered_in_stall) && skip_if_link_ended()) {
        GTEST_SKIP() << "the gateway ended the link during the stall: Land " << land.answer().substr(0, 300);
    }

    EXPECT_TRUE(answered_in_stall) << "the waiting go-tos were not answered";
    EXPECT_EQ(land.answer().substr(0, 4), "200 ") << land.answer();
    for (auto& filler : fillers) {
        EXPECT_EQ(filler->answer().substr(0, 4), "200 ") << filler->answer().substr(0, 300);
    }
    for (auto& go : gotos) {
        if (!go.answer().starts_with("200 ") && go.answer() != kBusyAnswer) {
            EXPECT_EQ(go.answer(), R"(400 {"error":"superseded by Land"})");
        }
    }
    EXPECT_GE(superseded, kWaitingGotos - 1);

    EXPECT_TRUE(eventually([&] {
        const auto s = vehicle.state();
        return !s.armed && s.position_z == 0;
    })) << "the vehicle did not land: armed " << vehicle.state().armed << " at z " << vehicle.state().position_z;

    // The vehicle's own record: the go-tos that were sent came before the
    // Land, and nothing after it.
    EXPECT_EQ(vehicle.arrivals(), expected);
    call(api, "/api/v1/corvex/stop");
}

}  // namespace
}  // namespace app_lib::tolvane_gateway
