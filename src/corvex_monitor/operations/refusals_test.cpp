/*
 * Checks that each refused monitor operation answers with its exact error text and leaves the
 * operation logs, session state, authority state, last error and configuration as they were. Each
 * case names a stage and an operation wrapped as a callable that returns the error text or "ok".
 * The loop gives every case a new state, brings it to its stage, and compares snapshots taken
 * before and after the call. The order of the cases also pins which check wins when several apply:
 * a blank feature name on a fresh monitor reports the empty name, not the missing session.
 */
#include <cmath>
#include <limits>

#include "src/corvex_monitor/operations/authority.hpp"
#include "src/corvex_monitor/operations/commands.hpp"
#include "src/corvex_monitor/operations/connect.hpp"
#include "src/corvex_monitor/operations/device_selection.hpp"
#include "src/corvex_monitor/operations/features.hpp"
#include "src/corvex_monitor/operations/operations_test_support.hpp"

namespace app_lib::corvex_monitor::test {
namespace {

using model::CorvexMonitorCommand;

// The operation's error text, or "ok".
template <typename T>
std::string outcome(const OperationResult<T>& result) {
    // A successful result turns into "ok", which differs from every refusal text, so an operation
    // that wrongly succeeds fails the comparison.
    return result ? "ok" : result.error();
}

using Operation = std::function<std::string(const SharedMonitorState&)>;

// The command is captured by value, so the callable keeps its own copy for as long as the case
// list lives.
Operation send(CorvexMonitorCommand command) {
    return [command](const SharedMonitorState& s) {
        return outcome(operations::corvex_monitor_send_command_inner(s, command));
    };
}
// The name is captured by value, so the detail(" \t ") and detail("") cases each keep the exact
// text they test.
Operation detail(std::string name) {
    return [name](const SharedMonitorState& s) {
        return outcome(operations::corvex_monitor_request_feature_detail_inner(s, name));
    };
}
// With no configuration argument, the connect dials whatever endpoint the state already holds;
// after a start with loopback_config(0), that gives "remote endpoint is empty".
const Operation connect = [](const SharedMonitorState& s) { return outcome(corvex_monitor_connect_inner(s)); };
// A connect to an endpoint typed in, on the configuration the stages start
// with, changed by `change`.
Operation connect_entered(std::function<void(model::CorvexMonitorConfig&)> change) {
    // The configuration is built anew on each call, so one case's change never carries into
    // another case.
    return [change](const SharedMonitorState& s) {
        auto entered = loopback_config(9);
        change(entered);
        return outcome(corvex_monitor_connect_inner(s, entered));
    };
}
// This is the text for an entered configuration that changes a runtime-level setting (UDP bind or
// target port, TCP listen port, secret, node name) while the runtime runs. An empty address or
// port is refused earlier, as an empty endpoint.
constexpr const char* settings_differ = "link runtime settings differ; restart the runtime to use them";
const Operation authority = [](const SharedMonitorState& s) {
    return outcome(operations::corvex_monitor_request_authority_inner(s));
};
const Operation featureList = [](const SharedMonitorState& s) {
    return outcome(operations::corvex_monitor_request_feature_list_inner(s));
};

// How far the monitor got before the operation is tried.
enum class Stage { Fresh, StartedWithoutRemote, Handshaking, ActiveRequesting, LostController };

struct Refusal {
    const char* name;
    Stage stage;
    Operation operation;
    const char* text;
};

// The NaN Goto case runs on a fresh monitor and still gets the finite-number text, which shows
// that value checking comes before the session check.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

class RefusalTest : public MonitorTest {
protected:
    // Puts the monitor at `stage`; sessions are written directly, since a
    // refusal must not depend on what the far end does.
    void reach(Stage stage) {
        if (stage == Stage::Fresh) {
            return;
        }
        ASSERT_TRUE(corvex_monitor_start_inner(state, loopback_config(0)));
        if (stage == Stage::StartedWithoutRemote) {
            return;
        }
        // Session fields are written under the state's lock with a fixed peer and session id 42.
        // LostController gives session "LOST" with authority "CONTROLLER", so commands are shown
        // to be refused while authority still reads as controller.
        state->locked([&](CorvexMonitorInner& inner) {
            inner.peer = corvex::types::PeerConnection{"127.0.0.1:1", {}};
            inner.sessionId = 42;
            inner.sessionState = stage == Stage::Handshaking ? "HANDSHAKING"
                                 : stage == Stage::LostController ? "LOST"
                                                                  : "ACTIVE";
            inner.authorityState = stage == Stage::LostController ? "CONTROLLER" : "REQUESTING";
        });
    }
};

TEST_F(RefusalTest, EveryRefusalAnswersItsTextAndChangesNothing) {
    const std::vector<Refusal> refusals = {
        {"connect before start", Stage::Fresh, connect, "runtime not started"},
        {"authority before start", Stage::Fresh, authority, "runtime not started"},
        {"command before start", Stage::Fresh, send({CorvexMonitorCommand::Takeoff{}}), "session not ready"},
        {"feature list before start", Stage::Fresh, featureList, "session not ready"},
        {"detail before start", Stage::Fresh, detail("camera"), "session not ready"},
        {"blank detail name first", Stage::Fresh, detail(" \t "), "feature name is empty"},
        {"empty detail name", Stage::Fresh, detail(""), "feature name is empty"},
        {"unknown device", Stage::Fresh,
         [](const SharedMonitorState& s) { return outcome(corvex_monitor_select_discovered_device_inner(s, "x|y|1")); },
         "discovered device not found"},
        {"goto with NaN", Stage::Fresh, send({CorvexMonitorCommand::Goto{0, nan, 0, 0}}),
         "command values must be finite numbers"},
        {"velocity with infinity", Stage::ActiveRequesting,
         send({CorvexMonitorCommand::Velocity{0, 0, -inf, 0, false}}), "command values must be finite numbers"},
        {"connect without remote", Stage::StartedWithoutRemote, connect, "remote endpoint is empty"},
        {"entered endpoint before start", Stage::Fresh, connect_entered([](auto&) {}), "runtime not started"},
        {"entered endpoint without address", Stage::ActiveRequesting,
         connect_entered([](auto& c) { c.remoteIp.clear(); }), "remote endpoint is empty"},
        {"entered endpoint without port", Stage::ActiveRequesting,
         connect_entered([](auto& c) { c.remoteTcpPort = 0; }), "remote endpoint is empty"},
        {"entered UDP bind port", Stage::ActiveRequesting, connect_entered([](auto& c) { c.udpBindPort = 9797; }),
         settings_differ},
        {"entered UDP target port", Stage::ActiveRequesting,
         connect_entered([](auto& c) { c.udpTargetPort = 9898; }), settings_differ},
        {"entered TCP listen port", Stage::ActiveRequesting,
         connect_entered([](auto& c) { c.tcpListenPort = 9797; }), settings_differ},
        {"entered secret", Stage::ActiveRequesting, connect_entered([](auto& c) { c.sharedSecret = "other"; }),
         settings_differ},
        {"entered node name", Stage::ActiveRequesting, connect_entered([](auto& c) { c.nodeName = "other"; }),
         settings_differ},
        {"authority without session", Stage::StartedWithoutRemote, authority, "session not ready"},
        {"command without session", Stage::StartedWithoutRemote, send({CorvexMonitorCommand::Land{}}),
         "session not ready"},
        {"authority while handshaking", Stage::Handshaking, authority, "session not active"},
        {"command while handshaking", Stage::Handshaking, send({CorvexMonitorCommand::Return{}}),
         "control authority not confirmed"},
        {"command while requesting", Stage::ActiveRequesting, send({CorvexMonitorCommand::Takeoff{}}),
         "control authority not confirmed"},
        {"command on a lost session", Stage::LostController, send({CorvexMonitorCommand::Takeoff{}}),
         "control authority not confirmed"},
    };
    // Each case stops the previous runtime and creates a new state, so no case sees a session, log
    // or config left by another.
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        corvex_monitor_stop_inner(state);
        state = create_corvex_monitor_state();
        reach(refusal.stage);
        // The snapshot is taken after the stage is reached, so only what the operation itself does
        // is compared.
        const auto before = snap();
        EXPECT_EQ(refusal.operation(state), refusal.text);
        const auto after = snap();
        // The logs are compared whole, so a refusal may neither add nor drop a log entry.
        EXPECT_EQ(operation_logs(after), operation_logs(before));
        EXPECT_EQ(after.sessionState, before.sessionState);
        EXPECT_EQ(after.authorityState, before.authorityState);
        EXPECT_EQ(after.lastError, before.lastError);
        EXPECT_EQ(after.config, before.config);
    }
}

}  // namespace
}  // namespace app_lib::corvex_monitor::test
