// Draining goes on while command sends are in flight: the vehicle's
// confirmations of the lease are taken in, so control holds and a Land goes
// out however long a send takes, and the results that arrive before their
// send is recorded still show the command's kind.
#include <algorithm>
#include <atomic>
#include <future>
#include <string>
#include <vector>

#include "src/corvex_monitor/operations/authority.hpp"
#include "src/corvex_monitor/operations/commands.hpp"
#include "src/corvex_monitor/operations/connect.hpp"
#include "src/corvex_monitor/operations/link_terms.hpp"
#include "src/corvex_monitor/operations/operations_test_support.hpp"

namespace app_lib::corvex_monitor::test {
namespace {

using model::CorvexMonitorCommand;
using model::CorvexMonitorSnapshot;
using operations::SessionCopy;

// The vehicle answers a renewal about once a second: this many answers
// span more than a lease (3000 ms).
constexpr std::size_t confirmations_past_a_lease = 4;

std::size_t events_after(const CorvexMonitorSnapshot& s, std::string_view type, std::uint64_t afterId) {
    return static_cast<std::size_t>(std::count_if(s.events.begin(), s.events.end(), [&](const auto& e) {
        return e.id > afterId && e.eventType == type;
    }));
}

// "kind phase" of each result of one command, oldest first.
std::vector<std::string> results_of(const CorvexMonitorSnapshot& s, std::uint64_t correlation) {
    std::vector<std::string> out;
    for (const auto& e : s.events) {
        if (e.eventType == "commandResult" && e.correlationId == correlation) {
            const auto kind = e.summary.substr(e.summary.find("kind=") + 5);
            out.push_back(kind.substr(0, kind.find(' ')) + " " + *e.commandPhase);
        }
    }
    return out;
}

std::vector<std::string> all_phases(const std::string& kind) {
    return {kind + " received", kind + " accepted", kind + " inProgress", kind + " succeeded"};
}

// Lets a held send go on every way out of the test.
class LetGo {
public:
    std::shared_future<void> signal() { return promise_.get_future().share(); }
    void now() {
        if (!done_) {
            done_ = true;
            promise_.set_value();
        }
    }
    ~LetGo() { now(); }

private:
    std::promise<void> promise_;
    bool done_ = false;
};

class SendsInFlight : public MonitorTest {};

TEST_F(SendsInFlight, KeepNeitherControlNorResultsFromTheMonitor) {
    std::atomic<int> landsFlown{0};
    sim::SimVehicleOptions options;
    options.agent_id = vehicle_agent_id;
    options.tcp_port = 0;
    options.udp_port = 0;
    options.on_command = [&](std::string_view kind, const corvex::SecureEnvelope&) {
        if (kind == "land") {
            ++landsFlown;
        }
    };
    sim::SimVehicle vehicle(options);
    ASSERT_EQ(vehicle.start(), corvex::ErrorCode::OK);
    ASSERT_TRUE(corvex_monitor_start_inner(state, loopback_config(vehicle.tcp_port())));
    auto connected = corvex_monitor_connect_inner(state);
    ASSERT_TRUE(connected) << connected.error();
    auto granted = operations::corvex_monitor_request_authority_inner(state);
    ASSERT_TRUE(granted) << granted.error();

    // A go-to that reaches the vehicle at once, and whose send is over only
    // when the test lets it go.
    std::promise<std::uint64_t> sent;
    std::future<OperationResult<model::CorvexMonitorCommandAck>> goingTo;
    LetGo letGo;  // after goingTo: lets the send go before the future waits for it
    goingTo = std::async(std::launch::async, [&, release = letGo.signal()] {
        const CorvexMonitorCommand go{CorvexMonitorCommand::Goto{1, 0, 1, 0}};
        return operations::send_command_with(state, go, [&](const SessionCopy& copy, const CorvexMonitorCommand&) {
            auto handle = copy.runtime->publish_goto(copy.peer, copy.sessionId, operations::vehicle_target(copy.agentId),
                                                     corvex_goto_command{1, 0, 1, 0});
            sent.set_value(handle ? handle->correlation_id : 0);
            release.wait();
            return handle;
        });
    });
    const std::uint64_t goneTo = sent.get_future().get();
    ASSERT_NE(goneTo, 0u);
    const auto before = snap();
    const std::uint64_t lastBefore = before.events.empty() ? 0 : before.events.back().id;

    ASSERT_TRUE(wait_for(state, [&](const CorvexMonitorSnapshot& s) {
        return events_after(s, "authorityStatus", lastBefore) >= confirmations_past_a_lease;
    })) << "the vehicle's lease confirmations were not taken in while a send was in flight";
    auto landed = operations::corvex_monitor_send_command_inner(state, CorvexMonitorCommand{CorvexMonitorCommand::Land{}});
    ASSERT_TRUE(landed) << landed.error();
    const auto during = snap();
    EXPECT_EQ(during.authorityState, "CONTROLLER");
    EXPECT_TRUE(results_of(during, goneTo).empty()) << "shown before the go-to's kind was recorded";

    letGo.now();
    const auto ack = goingTo.get();
    ASSERT_TRUE(ack) << ack.error();
    EXPECT_TRUE(wait_for(state, [&](const CorvexMonitorSnapshot& s) { return results_of(s, goneTo) == all_phases("goto"); }));
    EXPECT_TRUE(wait_for(state, [&](const CorvexMonitorSnapshot& s) {
        return results_of(s, landed->correlationId) == all_phases("land");
    }));
    EXPECT_TRUE(eventually([&] { return landsFlown == 1; }));
}

}  // namespace
}  // namespace app_lib::corvex_monitor::test
