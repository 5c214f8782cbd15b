/*
 * Starts, restarts and stops the monitor's runtime. Every path that ends a run goes through
 * take_run, which, under the state lock, leaves the session's vehicle with a cause, resets the
 * per-run fields, bumps the generation and moves the runtime and event receiver into a
 * ReleasedRun. That ReleasedRun is then destroyed after the lock is let go. A start blocks on a
 * separate thread, installs the new runtime and receiver under the lock, then launches maintenance
 * for the new generation and discovery. A stop marks the state stopped and waits for the
 * left-vehicle record to settle before returning a snapshot.
 */
#include "src/corvex_monitor/operations/lifecycle.hpp"

#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include "src/corvex_monitor/defaults.hpp"
#include "src/corvex_monitor/discovery/discovery_listener.hpp"
#include "src/corvex_monitor/left_vehicles.hpp"
#include "src/corvex_monitor/operations/bind_probe.hpp"
#include "src/corvex_monitor/operations/left_record_keeping.hpp"
#include "src/corvex_monitor/operations/maintenance.hpp"
#include "src/corvex_monitor/snapshot/snapshot.hpp"

namespace app_lib::corvex_monitor {

namespace {

using RuntimeHandle = std::shared_ptr<corvex::runtime::Runtime>;

// A run taken out of the state; released after the lock, since the last
// release joins threads and stops the link.
struct ReleasedRun {
    RuntimeHandle runtime;
    std::optional<corvex::runtime::EventReceiver> receiver;
};

// Ending the run leaves the session's vehicle for `cause`.
ReleasedRun take_run(CorvexMonitorInner& inner, LeavingCause cause) {
    // Runs first, while the session, telemetry and peer fields are still set; the resets below
    // come after it.
    leave_session_vehicle(inner, cause);
    inner.sessionVehicleLeft = false;
    inner.sessionReached = false;
    // corvex_monitor_start_inner reads the generation after this bump, in the same lock, and
    // passes it to start_runtime_maintenance, so each installed run gets its own value.
    ++inner.generation;
    inner.runtimeId = 0;
    inner.commandsSent.clear();
    // A moved-from std::optional stays engaged, so the reset of eventReceiver below is what
    // actually empties it.
    ReleasedRun run{std::move(inner.runtime), std::move(inner.eventReceiver)};
    inner.runtime.reset();
    inner.eventReceiver.reset();
    inner.peer.reset();
    inner.sessionId.reset();
    inner.sessionVehicle.reset();
    inner.givenUpSessions.clear();
    // The next runtime's connections are new ones.
    inner.linkMemory.clear();
    inner.sessionDiscoveryKey.clear();
    inner.vehicleTelemetry.reset();
    inner.authorityRequestedAtMs.reset();
    inner.lastAuthorityRenewMs = 0;
    inner.lastAuthorityRenewAt.reset();
    inner.authorityConfirmedAt.reset();
    inner.authorityClaimed = false;
    // Results of the run's sessions; no later session's.
    inner.heldCommandResults.clear();
    return run;
}

// Called only from stop, after take_run, so discovery ends and every status string shows an idle,
// stopped monitor.
void mark_stopped(CorvexMonitorInner& inner) {
    discovery::stop_discovery(inner);
    inner.runtimeStatus = "STOPPED";
    inner.sessionState = "IDLE";
    inner.authorityState = "WAIT";
    inner.linkState = "WAIT";
    inner.lastNote = "Runtime 已停止";
    push_log(inner, "info", "runtime", "Runtime 已停止");
}

// The operator's text for a failed start; a bind failure names the port.
std::string start_failure_text(const corvex::error::CorvexError& error, const corvex::types::RuntimeConfig& options) {
    // get_if yields null when the error holds some other alternative, and the generic to_string
    // text is used then.
    const auto* code = std::get_if<corvex::error::ResultCode>(&error.value());
    if (code != nullptr && code->name == corvex::error::ResultCode::Name::BindError) {
        return describe_bind_failure(options.udp_bind_port, options.tcp_listen_port);
    }
    return error.to_string();
}

// Runs the blocking start on a thread of its own and waits for it.
OperationResult<RuntimeHandle> start_runtime(const corvex::types::RuntimeConfig& options) {
    try {
        // The options are captured by copy. get() waits for the thread and rethrows anything it
        // threw, which the catch below turns into an error result.
        auto job = std::async(std::launch::async, [options] { return corvex::runtime::Runtime::start(options); });
        auto started = job.get();
        if (!started) {
            return tolvane::err(start_failure_text(started.error(), options));
        }
        return std::move(started.value());
    } catch (const std::exception& e) {
        return tolvane::err(std::string("runtime start task failed: ") + e.what());
    }
}

}  // namespace

corvex::types::RuntimeConfig runtime_config_for(const model::CorvexMonitorConfig& config) {
    corvex::types::RuntimeConfig options;
    // An empty secret in the config falls back to the configured default one.
    options.shared_secret = config.sharedSecret.empty() ? configured_shared_secret() : config.sharedSecret;
    options.multicast_group = "224.1.1.1";
    // The station's own agent id is offset from the configured one, e.g. 5 becomes 1005.
    options.agent_id = config.agentId + 1000u;
    options.agent_type = corvex::types::AgentType::from_c(1);
    options.udp_bind_port = config.udpBindPort;
    options.udp_target_port = config.udpTargetPort;
    options.tcp_listen_port = config.tcpListenPort;
    return options;
}

OperationResult<model::CorvexMonitorSnapshot> corvex_monitor_start_inner(const SharedMonitorState& state,
                                                                         const model::CorvexMonitorConfig& config) {
    // The check and the take are two separate locks. `old` is destroyed at the end of this block,
    // outside the lock, so the old run's ports are free before Runtime::start binds.
    const bool restarting = state->locked([](CorvexMonitorInner& inner) { return inner.runtime != nullptr; });
    if (restarting) {
        // Frees the old run's ports before the new run binds them.
        ReleasedRun old =
            state->locked([](CorvexMonitorInner& inner) { return take_run(inner, LeavingCause::Released); });
    }
    auto options = runtime_config_for(config);
    options.event_channel_capacity = state->locked([](CorvexMonitorInner& inner) { return inner.eventChannelCapacity; });
    auto started = start_runtime(options);
    if (!started) {
        // The old run is already gone, so stop puts the state in STOPPED and settles any vehicle
        // the restart left.
        if (restarting) {
            corvex_monitor_stop_inner(state);
        }
        state->locked([&](CorvexMonitorInner& inner) {
            inner.lastError = started.error();
            push_log(inner, "warn", "runtime", "Runtime 启动失败: " + started.error());
        });
        return tolvane::err(std::move(started.error()));
    }
    RuntimeHandle runtime = std::move(started.value());
    auto receiver = runtime->subscribe();
    ReleasedRun replaced;
    // On a first start this still bumps the generation and clears per-run fields. A run found here
    // is released below, outside the lock.
    const std::uint64_t generation = state->locked([&](CorvexMonitorInner& inner) {
        replaced = take_run(inner, LeavingCause::Released);
        inner.config = config;
        inner.eventReceiver.emplace(std::move(receiver));
        inner.runtime = std::move(runtime);
        inner.runtimeId = next_runtime_id(inner);
        inner.runtimeStatus = "RUNNING";
        inner.sessionState =
            !config.remoteIp.empty() && config.remoteTcpPort != 0 ? "WAITING_CONNECT" : "WAITING_SELECTION";
        inner.lastNote = "Runtime 已启动";
        push_log(inner, "info", "runtime", "Runtime 已启动");
        return inner.generation;
    });
    replaced = {};
    // A maintenance launch failure stops the freshly installed run rather than leaving it without
    // maintenance.
    if (auto launched = start_runtime_maintenance(state, generation); !launched) {
        corvex_monitor_stop_inner(state);
        return tolvane::err(std::move(launched.error()));
    }
    discovery::corvex_monitor_start_discovery_inner(state);
    return snapshot::corvex_monitor_snapshot_inner(state);
}

model::CorvexMonitorSnapshot corvex_monitor_stop_inner(const SharedMonitorState& state, model::StopReason reason) {
    ReleasedRun released = state->locked([reason](CorvexMonitorInner& inner) {
        // The cause for the left vehicle comes from the stop reason.
        ReleasedRun run = take_run(inner, stop_cause(reason));
        mark_stopped(inner);
        return run;
    });
    // Destroying the run here, outside the lock, joins its threads and stops the link.
    released = {};
    // The answer lists a vehicle this Stop left: a program killed after it still has it.
    corvex_monitor_settle_left_record(state, left_record_settle_wait);
    return snapshot::corvex_monitor_snapshot_inner(state);
}

}  // namespace app_lib::corvex_monitor
