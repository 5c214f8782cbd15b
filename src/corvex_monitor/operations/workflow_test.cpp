/*
 * Drives the monitor's public operations end to end against simulated vehicles over loopback,
 * using the MonitorTest fixture's state, start_vehicle, loopback_config, wait_for and snap. The
 * first test takes one vehicle through start, discovery, selection, connect, authority, five
 * flight commands, a feature list and a feature detail, then stop, and checks the returned
 * snapshot after each step. Each step depends on the one before: connect dials what selection put
 * into the configuration, and feature requests go over the session connect opened. The second test
 * floods the discovery listener with announcements that copy the connected vehicle's port under
 * other endpoint ids. It then checks that a second real vehicle is still listed, that the list
 * holds exactly its capacity, and that the connected device stays selected.
 */
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "src/corvex_monitor/operations/authority.hpp"
#include "src/corvex_monitor/operations/commands.hpp"
#include "src/corvex_monitor/operations/connect.hpp"
#include "src/corvex_monitor/operations/device_selection.hpp"
#include "src/corvex_monitor/operations/features.hpp"
#include "src/corvex_monitor/operations/operations_test_support.hpp"

namespace app_lib::corvex_monitor::test {
namespace {

using model::CorvexMonitorCommand;
using model::CorvexMonitorSnapshot;
using operations::corvex_monitor_request_authority_inner;
using operations::corvex_monitor_request_feature_detail_inner;
using operations::corvex_monitor_request_feature_list_inner;
using operations::corvex_monitor_send_command_inner;

// True when any log entry from `source` has a message starting with `prefix`. rfind at position 0
// only looks for a match there, so it is a starts-with test. An empty prefix matches every entry
// from that source.
bool has_log(const CorvexMonitorSnapshot& s, const std::string& source, const std::string& prefix) {
    return std::any_of(s.logs.begin(), s.logs.end(), [&](const model::CorvexMonitorLogEntry& e) {
        return e.source == source && e.message.rfind(prefix, 0) == 0;
    });
}

using WorkflowTest = MonitorTest;

// The operator's whole path against a simulated vehicle that announces
// itself: discovery, selection, session, authority, every flight command with
// its results, features, stop.
TEST_F(WorkflowTest, FromDiscoveryToStop) {
    auto vehicle = start_vehicle(true);

    auto started = corvex_monitor_start_inner(state, loopback_config(0));
    // Each operation returns a result that is either a snapshot or an error. The ASSERT stops the
    // test before a failed result is dereferenced, and it prints the error.
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(started->runtimeStatus, "RUNNING");
    EXPECT_EQ(started->sessionState, "WAITING_SELECTION");
    EXPECT_TRUE(has_log(*started, "runtime", "Runtime 已启动"));

    std::string deviceId;
    // Polls snapshots until the predicate holds, and captures deviceId by reference. Both the
    // vehicle's TCP port and its agent id must match, so another announcement on loopback cannot
    // be taken for this vehicle.
    ASSERT_TRUE(wait_for(state, [&](const CorvexMonitorSnapshot& s) {
        for (const auto& d : s.discoveredDevices) {
            if (d.tcpListenPort == vehicle->tcp_port() && d.agentId == vehicle_agent_id) {
                deviceId = d.id;
                return true;
            }
        }
        return false;
    })) << "the vehicle's announcement never reached the discovery listener";

    // Selecting only fills the configuration with the device's address and port; no session exists
    // yet.
    auto selected = corvex_monitor_select_discovered_device_inner(state, deviceId);
    ASSERT_TRUE(selected) << selected.error();
    EXPECT_EQ(selected->sessionState, "DISCOVERY_SELECTED");
    EXPECT_EQ(selected->config.remoteIp, "127.0.0.1");
    EXPECT_EQ(selected->config.remoteTcpPort, vehicle->tcp_port());

    // Connect opens the session but leaves authority at WAIT. Control is asked for by its own
    // call.
    auto connected = corvex_monitor_connect_inner(state);
    ASSERT_TRUE(connected) << connected.error();
    EXPECT_EQ(connected->sessionState, "ACTIVE");
    EXPECT_EQ(connected->authorityState, "WAIT");
    EXPECT_NE(connected->sessionId, 0u);
    EXPECT_EQ(connected->lastNote, "Corvex 会话已确认，可申请控制权");

    auto granted = corvex_monitor_request_authority_inner(state);
    ASSERT_TRUE(granted) << granted.error();
    EXPECT_EQ(granted->authorityState, "CONTROLLER");
    EXPECT_TRUE(has_log(*granted, "authority", "正在申请控制权"));

    // Each command is paired with the kind word that its result event and log line are expected to
    // name.
    const std::vector<std::pair<std::string, CorvexMonitorCommand>> commands = {
        {"takeoff", {CorvexMonitorCommand::Takeoff{}}},
        {"goto", {CorvexMonitorCommand::Goto{1.0f, -2.0f, 3.0f, 0.5f}}},
        {"velocity", {CorvexMonitorCommand::Velocity{0.5f, 0.0f, -0.1f, 0.2f, true}}},
        {"return", {CorvexMonitorCommand::Return{}}},
        {"land", {CorvexMonitorCommand::Land{}}},
    };
    // Keyed by correlation id: emplace returns false in .second for a repeated id, which fails the
    // uniqueness check. sentInOrder keeps send order for comparison with the snapshot's
    // oldest-first list.
    std::map<std::uint64_t, std::string> sent;
    std::vector<std::pair<std::uint64_t, std::string>> sentInOrder;
    for (const auto& [kind, command] : commands) {
        auto ack = corvex_monitor_send_command_inner(state, command);
        ASSERT_TRUE(ack) << kind << ": " << ack.error();
        EXPECT_EQ(ack->sessionId, connected->sessionId);
        EXPECT_EQ(ack->runtimeId, connected->runtimeId);
        EXPECT_TRUE(sent.emplace(ack->correlationId, kind).second) << "correlation ids must differ";
        sentInOrder.emplace_back(ack->correlationId, kind);
    }
    // The snapshot lists what was sent, oldest first, with its session.
    std::vector<std::pair<std::uint64_t, std::string>> listedSent;
    for (const auto& c : snap().commandsSent) {
        EXPECT_EQ(c.sessionId, connected->sessionId);
        EXPECT_NE(c.sentAtMs, 0u);
        // Sent without a page's order: none is named.
        EXPECT_FALSE(c.page || c.seq);
        listedSent.emplace_back(c.correlationId, c.kind);
    }
    // Five sends stay below the sent-commands ring capacity, so nothing has dropped out and the
    // two lists must match entry for entry.
    EXPECT_EQ(listedSent, sentInOrder);
    // Every command is answered, and each result names its own command's kind.
    ASSERT_TRUE(wait_for(state, [&](const CorvexMonitorSnapshot& s) {
        // Rebuilt on every poll, because each poll sees a fresh snapshot's events.
        std::set<std::uint64_t> answered;
        for (const auto& e : s.events) {
            if (e.eventType == "commandResult" && e.correlationId && sent.contains(*e.correlationId)) {
                // The trailing space after the kind keeps a kind from matching a longer kind that
                // starts with the same letters.
                EXPECT_NE(e.summary.find("kind=" + sent.at(*e.correlationId) + " "), std::string::npos) << e.summary;
                answered.insert(*e.correlationId);
            }
        }
        // Done only when every correlation id has at least one result. Extra phases for the same
        // id add nothing, because the set removes duplicates.
        return answered.size() == sent.size();
    })) << "not every command got a result";
    const auto afterCommands = snap();
    for (const auto& [correlation, kind] : sent) {
        EXPECT_TRUE(has_log(afterCommands, "command", "命令已发送 correlation=" + std::to_string(correlation)));
    }

    // The vehicle holds its feature answers until the pending texts are seen.
    vehicle->hold_feature_answers();
    // The vehicle is held here, so the returned snapshot must still show the pending status and
    // the submitted-request log line. Releasing afterwards lets the answer arrive.
    auto listed = corvex_monitor_request_feature_list_inner(state);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(listed->featureStatus, "FeatureList request pending");
    EXPECT_TRUE(has_log(*listed, "systemService", "FeatureList 请求已提交 message_id="));
    vehicle->release_feature_answers();
    std::string feature;
    // Takes the first listed name as the feature whose detail is requested next.
    ASSERT_TRUE(wait_for(state, [&](const CorvexMonitorSnapshot& s) {
        if (s.featureNames.empty()) {
            return false;
        }
        feature = s.featureNames.front();
        return true;
    }));
    vehicle->hold_feature_answers();
    auto detailed = corvex_monitor_request_feature_detail_inner(state, feature);
    ASSERT_TRUE(detailed) << detailed.error();
    EXPECT_EQ(detailed->featureStatus, "FeatureGet request pending: " + feature);
    EXPECT_TRUE(has_log(*detailed, "systemService", "FeatureGet 请求已提交 feature=" + feature + " message_id="));
    vehicle->release_feature_answers();
    // The detail counts as arrived once an entry with that name is in featureDetails.
    ASSERT_TRUE(wait_for(state, [&](const CorvexMonitorSnapshot& s) {
        return std::any_of(s.featureDetails.begin(), s.featureDetails.end(),
                           [&](const model::CorvexFeatureDetail& d) { return d.name == feature; });
    }));

    // Stop returns a snapshot directly, not a result that can fail. It clears runtime, session and
    // sent commands, and keeps discovered devices and events.
    const auto stopped = corvex_monitor_stop_inner(state);
    EXPECT_FALSE(stopped.runtimeStarted);
    EXPECT_EQ(stopped.runtimeId, 0u);
    EXPECT_TRUE(stopped.commandsSent.empty());
    EXPECT_EQ(stopped.runtimeStatus, "STOPPED");
    EXPECT_EQ(stopped.sessionState, "IDLE");
    EXPECT_EQ(stopped.authorityState, "WAIT");
    EXPECT_EQ(stopped.sessionId, 0u);
    EXPECT_FALSE(stopped.discoveredDevices.empty()) << "stop keeps what the operator has seen";
    EXPECT_FALSE(stopped.events.empty());
}

// The id of the listed device announced by a vehicle on `tcpPort`, or empty.
std::string listed_device(const CorvexMonitorSnapshot& s, std::uint16_t tcpPort) {
    // Returns the first device with this port and the vehicle's agent id. The empty string means
    // none, and callers test for it with empty().
    for (const auto& d : s.discoveredDevices) {
        if (d.tcpListenPort == tcpPort && d.agentId == vehicle_agent_id) {
            return d.id;
        }
    }
    return "";
}

// Announcements that copy the connected vehicle's address and port under
// other endpoint ids are ordinary devices: they cannot fill the list with
// entries that never make room, so a second vehicle is still listed, and the
// connected one stays.
TEST_F(WorkflowTest, SpoofedAnnouncementsCannotHideAnotherVehicle) {
    auto vehicle = start_vehicle(true);
    ASSERT_TRUE(corvex_monitor_start_inner(state, loopback_config(0)));
    std::string deviceId;
    ASSERT_TRUE(wait_for(state, [&](const CorvexMonitorSnapshot& s) {
        deviceId = listed_device(s, vehicle->tcp_port());
        return !deviceId.empty();
    }));
    ASSERT_TRUE(corvex_monitor_select_discovered_device_inner(state, deviceId));
    auto connected = corvex_monitor_connect_inner(state);
    ASSERT_TRUE(connected) << connected.error();

    // A UDP socket on loopback, aimed at the monitor's discovery port, that sends hand-made
    // announcements.
    LoopbackSocket spoofer(SOCK_DGRAM);
    sockaddr_in listener{};
    listener.sin_family = AF_INET;
    listener.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    listener.sin_port = htons(discovery_port());
    // A single deadline covers the whole flood, not each announcement.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Sends more announcements than the list can hold. If these entries never made room, the
    // second vehicle could find no place.
    for (std::size_t i = 0; i < discovered_device_capacity + 144; ++i) {
        const std::string endpoint = "spoof" + std::to_string(i);
        const std::string text = "CORVEX_ENDPOINT_DISCOVERY_V1\nendpoint_id=" + endpoint + "\nagent_id=" +
                                 std::to_string(vehicle_agent_id) +
                                 "\ntcp_listen_port=" + std::to_string(vehicle->tcp_port()) + "\nudp_bind_port=1\n";
        // The same endpoint|ip|port form under which the listener keys discoveredDevices.
        const std::string key = endpoint + "|127.0.0.1|" + std::to_string(vehicle->tcp_port());
        // One at a time, each waited for: the socket's queue never overflows.
        ASSERT_EQ(::sendto(spoofer.fd(), text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&listener),
                           sizeof listener),
                  static_cast<ssize_t>(text.size()));
        // Reads the map under the lock without building a snapshot, so the wait does not drain
        // events or refresh staleness.
        while (!state->locked([&](CorvexMonitorInner& inner) { return inner.discoveredDevices.contains(key); })) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "spoofed announcement " << i << " never listed";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Started only after the flood has filled the list, so its entry can only get in by displacing
    // a spoofed one.
    auto second = start_vehicle(true);
    EXPECT_TRUE(wait_for(state, [&](const CorvexMonitorSnapshot& s) {
        return !listed_device(s, second->tcp_port()).empty();
    })) << "the second vehicle was never listed";
    const auto after = snap();
    // The list is full and stays capped, with the second vehicle now among its entries.
    EXPECT_EQ(after.discoveredDevices.size(), discovered_device_capacity);
    // The device the session was opened to is neither evicted nor unselected by the flood.
    EXPECT_TRUE(std::any_of(after.discoveredDevices.begin(), after.discoveredDevices.end(),
                            [&](const auto& d) { return d.id == deviceId && d.selected; }));
}

}  // namespace
}  // namespace app_lib::corvex_monitor::test
