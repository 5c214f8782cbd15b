/*
 * Checks that SnapshotAnswers sends byte for byte the text that to_json_text gives for the
 * snapshot at that moment, and that it keeps doing so both after each listed kind of change and
 * when it serves a repeat from its kept text. The fixture's monitor reads its clock from the
 * member `now`, so a test moves time by changing that value. Each answer is turned into its wire
 * form before it is compared.
 */
#include <functional>
#include <optional>
#include <sstream>
#include <tuple>
#include <type_traits>
#include <string>

#include <boost/beast/http/write.hpp>
#include <gtest/gtest.h>

#include "src/corvex_monitor/model/json_text.hpp"
#include "src/corvex_monitor/snapshot/snapshot.hpp"
#include "src/tolvane_gateway/http/snapshot_answers.hpp"

namespace app_lib::tolvane_gateway::http {
namespace {

namespace monitor = app_lib::corvex_monitor;
using monitor::CorvexMonitorInner;

// The answer as it goes on the wire, split into header and body.
struct Wire {
    std::string header;
    std::string body;
};

// Prints the Response variant through Beast's stream output and splits it at the first blank line.
// The header part keeps its closing "\r\n\r\n". If there is no blank line, all of the text counts
// as header and the body is empty.
Wire wire_of(const Response& res) {
    std::ostringstream out;
    std::visit(
        [&](const auto& r) {
            // A snapshot answer is never a FileResponse. This branch records a failure and prints
            // nothing, so the empty body then fails the comparison with expected().
            if constexpr (std::is_same_v<std::decay_t<decltype(r)>, FileResponse>) {
                ADD_FAILURE() << "a snapshot answer is no file";
            } else {
                out << r;
            }
        },
        res);
    const std::string text = out.str();
    const auto end = text.find("\r\n\r\n");
    if (end == std::string::npos) return {text, {}};
    return {text.substr(0, end + 4), text.substr(end + 4)};
}

monitor::model::CorvexDiscoveryDevice device(std::string name, std::uint64_t lastSeen) {
    monitor::model::CorvexDiscoveryDevice d;
    d.id = name + "|10.0.0.2|9696";
    d.displayName = std::move(name);
    d.lastSeenMs = lastSeen;
    d.discoveryPeriodMs = 1000;
    return d;
}

// A monitor state of session 5 with telemetry 2499 ms old, a device 11 ms from turning
// stale, text that is not clean UTF-8 and an event channel; its clock is the
// fixture's `now`.
class SnapshotAnswersTest : public ::testing::Test {
public:
    static constexpr std::uint64_t kStart = 1'000'000;

    SnapshotAnswersTest() {
        state->locked([this](CorvexMonitorInner& inner) {
            // The lambda reads `now` each time it is called rather than copying it, so later
            // changes to the member reach the monitor. An empty `now` gives the monitor an empty
            // clock reading.
            inner.clock = [this] { return now; };
            inner.eventReceiver = sender.subscribe();
            inner.config.agentId = 7;
            inner.sessionId = 5;
            monitor::model::CorvexVehicleTelemetry t;
            t.sourceId = 7;
            t.armed = true;
            t.zM = 1.5f;
            t.receivedAtMs = kStart - 2499;
            inner.vehicleTelemetry = t;
            for (auto d : {device("near", kStart - 2990), device("far", kStart - 100)}) {
                inner.discoveredDevices.emplace(d.id, d);
            }
            monitor::push_log(inner, "info", "runtime", "cut \xe4\xb8 short \x01");
        });
    }

    // The text the snapshot has at this moment, written as every other record is.
    std::string expected() { return monitor::model::to_json_text(monitor::snapshot::corvex_monitor_snapshot_inner(state)); }

    std::optional<std::uint64_t> now = kStart;
    corvex::broadcast::Sender<corvex::events::Event> sender{64};
    monitor::SharedMonitorState state = monitor::create_corvex_monitor_state();
    // Declared after `state`, and members are initialised in order of declaration, so `state`
    // already holds the monitor state when `answers` copies it.
    SnapshotAnswers answers{state};
};

struct Change {
    const char* name;
    std::function<void(SnapshotAnswersTest&)> apply;
};

// gtest prints a parameter this way, so a failure names the change instead of dumping the struct's
// bytes.
void PrintTo(const Change& change, std::ostream* out) { *out << change.name; }

class SnapshotAnswerAfterChange : public SnapshotAnswersTest, public ::testing::WithParamInterface<Change> {};

TEST_P(SnapshotAnswerAfterChange, ShowsTheChangeInTheVeryNextAnswer) {
    const Wire before = wire_of(answers.answer());
    ASSERT_EQ(before.body, expected());
    // Taking the expected text counts as a change; this answer keeps the text again.
    ASSERT_EQ(wire_of(answers.answer()).body, before.body);
    // Each change runs between a kept answer and the next answer. A stale kept text would
    // therefore show up as after.body equal to before.body.
    GetParam().apply(*this);
    const Wire after = wire_of(answers.answer());
    EXPECT_EQ(after.body, expected());
    EXPECT_NE(after.body, before.body);
    // The length is counted from the sent body, which for a spliced answer is text, insert and
    // tail together. This shows that Content-Length was set from the same three parts.
    EXPECT_NE(after.header.find("Content-Length: " + std::to_string(after.body.size()) + "\r\n"), std::string::npos);
}

using Test = SnapshotAnswersTest;

INSTANTIATE_TEST_SUITE_P(
    Changes, SnapshotAnswerAfterChange,
    ::testing::Values(
        Change{"LogLine",
               [](Test& t) {
                   t.state->locked([](CorvexMonitorInner& inner) { monitor::push_log(inner, "warn", "runtime", "again"); });
               }},
        Change{"TelemetryAgesByOneMillisecond", [](Test& t) { *t.now += 1; }},
        Change{"TelemetryTurnsStale", [](Test& t) { *t.now += 2; }},
        Change{"ClockReadsBeforeTheEpoch", [](Test& t) { t.now.reset(); }},
        Change{"DeviceTurnsStaleWithTime",
               [](Test& t) {
                   // Telemetry from the future keeps its age at 0, so only the device moves with the clock.
                   t.state->locked([&](CorvexMonitorInner& inner) { inner.vehicleTelemetry->receivedAtMs = *t.now + 100; });
                   // Answering once here lets the kept text take up the new receivedAtMs. After
                   // that, the only thing left to change is the 11 ms on the clock.
                   std::ignore = t.answers.answer();
                   *t.now += 11;
               }},
        Change{"OnlyTheClockMovesOn",
               [](Test& t) {
                   // Neither the telemetry's age (0, from the future) nor a device changes: the time of asking does.
                   t.state->locked([&](CorvexMonitorInner& inner) { inner.vehicleTelemetry->receivedAtMs = *t.now + 100; });
                   std::ignore = t.answers.answer();
                   *t.now += 1;
               }},
        Change{"DeviceSelected",
               [](Test& t) {
                   t.state->locked([](CorvexMonitorInner& inner) { inner.selectedDiscoveryKey = "far|10.0.0.2|9696"; });
               }},
        Change{"EventWaitingOnTheChannel", [](Test& t) { t.sender.send(corvex::events::Error{"link lost", 5}); }},
        Change{"TelemetryFromTheVehicle",
               [](Test& t) {
                   corvex::events::VehicleCoreState core{};
                   core.session_id = 5;
                   core.agent_id = 7;
                   core.position_z = 3.0f;
                   t.sender.send(core);
               }},
        Change{"StoppedRuntime",
               [](Test& t) {
                   t.state->locked([](CorvexMonitorInner& inner) {
                       inner.runtimeStatus = "STOPPED";
                       inner.vehicleTelemetry.reset();
                   });
               }}),
    [](const ::testing::TestParamInfo<Change>& info) { return std::string(info.param.name); });

// Two answers count as coming from one kept text only if both are SplicedResponse values whose
// `text` pointers compare equal.
TEST_F(SnapshotAnswersTest, UnchangedStateIsSentAgainFromTheKeptText) {
    const Response first = answers.answer();
    // An event that changes nothing the snapshot shows (another vehicle's state) is taken and dropped.
    corvex::events::VehicleCoreState other{};
    other.session_id = 5;
    other.agent_id = 8;
    sender.send(other);
    const Response second = answers.answer();
    ASSERT_TRUE(std::holds_alternative<SplicedResponse>(first));
    ASSERT_TRUE(std::holds_alternative<SplicedResponse>(second));
    // shared_ptr equality compares addresses, so this passes only if the second answer reused the
    // very string of the first rather than an equal copy.
    EXPECT_EQ(std::get<SplicedResponse>(first).body().text, std::get<SplicedResponse>(second).body().text);
    EXPECT_EQ(wire_of(second).body, expected());
    EXPECT_EQ(wire_of(first).header, wire_of(second).header);
}

}  // namespace
}  // namespace app_lib::tolvane_gateway::http
