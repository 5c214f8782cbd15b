#include "src/corvex_monitor/operations/connect.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <thread>

#include <fmt/format.h>

#include "src/corvex_monitor/left_vehicles.hpp"
#include "src/corvex_monitor/operations/lifecycle.hpp"
#include "src/corvex_monitor/operations/link_terms.hpp"
#include "src/corvex_monitor/operations/switch_release.hpp"
#include "src/corvex_monitor/snapshot/snapshot.hpp"

namespace app_lib::corvex_monitor {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto confirm_poll = std::chrono::milliseconds(20);
constexpr auto confirm_timeout = std::chrono::seconds(5);
constexpr const char* handshake_timeout_text = "Corvex session handshake did not reach ACTIVE";
constexpr const char* replaced_text = "a later connect replaced this session before it was confirmed";

struct ConnectCopy {
    std::shared_ptr<corvex::runtime::Runtime> runtime;
    model::CorvexMonitorConfig config;
    std::uint64_t generation = 0;
    std::string discoveryKey;  // of the selected device, when the endpoint is its
};

// The selected device's key when the configured endpoint is that device's.
std::string selected_device_at_endpoint(const CorvexMonitorInner& inner) {
    const auto found = inner.discoveredDevices.find(inner.selectedDiscoveryKey);
    if (found == inner.discoveredDevices.end() || found->second.sourceIp != inner.config.remoteIp ||
        found->second.tcpListenPort != inner.config.remoteTcpPort) {
        return "";
    }
    return found->first;
}

constexpr const char* runtime_side_differs_text = "link runtime settings differ; restart the runtime to use them";

// The settings a runtime is started with, with the node name its sessions
// announce: what an entered endpoint must share to go without a restart.
bool same_runtime_side(const model::CorvexMonitorConfig& a, const model::CorvexMonitorConfig& b) {
    return a.udpBindPort == b.udpBindPort && a.udpTargetPort == b.udpTargetPort &&
           a.tcpListenPort == b.tcpListenPort && a.nodeName == b.nodeName &&
           runtime_config_for(a).shared_secret == runtime_config_for(b).shared_secret;
}

// Polls the recorded session until it is active, fails or the time is up.
OperationResult<model::CorvexMonitorSnapshot> confirm_session(const SharedMonitorState& state,
                                                              const ConnectCopy& copy, std::uint64_t sessionId) {
    const auto deadline = Clock::now() + confirm_timeout;
    const auto while_recorded = [&](auto&& write) {
        return write_if_session(state, copy.generation, sessionId, replaced_text, write);
    };
    for (;;) {
        const auto described = copy.runtime->describe_session(sessionId);
        if (!described) {
            std::string text = fmt::format("Corvex session status failed: {}", described.error().to_string());
            if (auto gone = while_recorded([&](CorvexMonitorInner& inner) {
                    inner.sessionState = "ERROR";
                    inner.lastError = text;
                })) {
                return tolvane::err(std::move(*gone));
            }
            return tolvane::err(std::move(text));
        }
        const bool active =
            described->has_value() && (*described)->state == corvex::types::SessionStateName::Active;
        auto gone = while_recorded([&](CorvexMonitorInner& inner) {
            if (active) {
                inner.sessionState = "ACTIVE";
                inner.sessionReached = true;
                inner.authorityState = "WAIT";
                inner.lastError.reset();
                inner.lastNote = "Corvex 会话已确认，可申请控制权";
                push_log(inner, "info", "connection", inner.lastNote);
            } else if (described->has_value()) {
                inner.sessionState = operations::session_state_name((*described)->state);
            }
        });
        if (gone) {
            return tolvane::err(std::move(*gone));
        }
        if (active) {
            return snapshot::corvex_monitor_snapshot_inner(state);
        }
        if (Clock::now() >= deadline) {
            if (auto gone = while_recorded([](CorvexMonitorInner& inner) {
                    inner.sessionState = "HANDSHAKE_TIMEOUT";
                    inner.authorityState = "WAIT";
                    inner.lastError = handshake_timeout_text;
                    inner.lastNote = "TCP 已连接，但远端未确认 Corvex 会话";
                    push_log(inner, "warn", "connection", handshake_timeout_text);
                })) {
                return tolvane::err(std::move(*gone));
            }
            return tolvane::err(std::string(handshake_timeout_text));
        }
        std::this_thread::sleep_for(confirm_poll);
    }
}

// A new session that would replace a recorded one is confirmed before it
// takes the recorded one's place: one that never becomes active leaves the
// running session, its control and its state as they were.
OperationResult<tolvane::Unit> confirm_replacement(const SharedMonitorState& state, const ConnectCopy& copy,
                                                   std::uint64_t sessionId) {
    const auto deadline = Clock::now() + confirm_timeout;
    for (;;) {
        const auto described = copy.runtime->describe_session(sessionId);
        if (!described) {
            return tolvane::err(fmt::format("Corvex session status failed: {}", described.error().to_string()));
        }
        if (described->has_value() && (*described)->state == corvex::types::SessionStateName::Active) {
            return tolvane::Unit{};
        }
        if (Clock::now() >= deadline) {
            if (!write_if_current(state, copy.generation, [](CorvexMonitorInner& inner) {
                    push_log(inner, "warn", "connection", handshake_timeout_text);
                })) {
                return superseded();
            }
            return tolvane::err(std::string(handshake_timeout_text));
        }
        std::this_thread::sleep_for(confirm_poll);
    }
}

// A connect that gives up before its session replaced the recorded one
// leaves no connection behind: one to a device that never answers would stay
// open until the runtime stops, one more for each such device dialled. The
// recorded session's own connection stays with it; the session given up on
// there is remembered, as the vehicle may have taken it (its answer lost)
// and so ended the recorded one.
void give_up_session(const SharedMonitorState& state, const ConnectCopy& copy,
                     const corvex::types::PeerConnection& peer, std::uint64_t sessionId) {
    const bool recorded = state->locked([&](CorvexMonitorInner& inner) {
        if (inner.generation != copy.generation || !inner.peer || inner.peer->peer_id != peer.peer_id) {
            return false;
        }
        inner.givenUpSessions.push_back(sessionId);
        if (inner.givenUpSessions.size() > given_up_session_capacity) {
            inner.givenUpSessions.pop_front();
        }
        return true;
    });
    if (!recorded) {
        // A close that fails leaves it to the runtime's end.
        (void)copy.runtime->peer_close(peer);
    }
}

// Before a new session replaces one that asked for control, that session
// gives the lease back to its own vehicle, whatever the authority word says,
// so that the vehicle grants the new one at once, and no lease left running
// ends the connection the new session shares with it; the commands already
// accepted for it go out first.
void release_replaced_authority(const SharedMonitorState& state, const ConnectCopy& copy,
                                operations::SwitchRelease& release) {
    struct Held {
        corvex::types::PeerConnection peer;
        std::uint64_t sessionId = 0;
        std::uint32_t agentId = 0;
    };
    const auto held = state->locked([&](CorvexMonitorInner& inner) -> std::optional<Held> {
        if (inner.generation != copy.generation || !inner.peer || !inner.sessionId || !inner.authorityClaimed) {
            return std::nullopt;
        }
        release.mark(inner);
        return Held{*inner.peer, *inner.sessionId, inner.vehicleAgentId()};
    });
    if (held) {
        release.wait_for_accepted_commands();
        // A release that cannot be sent leaves the lease to run out.
        (void)copy.runtime->authority_release(held->peer, held->sessionId, operations::vehicle_target(held->agentId));
    }
}

// Feature details belong to the vehicle that answered them.
void forget_other_vehicle_features(CorvexMonitorInner& inner, const SessionVehicle& vehicle) {
    if (inner.featureVehicle == vehicle) {
        return;
    }
    inner.featureNames.clear();
    inner.featureDetails.clear();
    inner.featureStatus = "WAIT";
    inner.featureVehicle = vehicle;
}

// Records the session just opened, on a connection handed over when the
// link events seen stood at `handedOver`, and the vehicle it addresses from
// now on. Returns the replaced session's peer when that is another one.
std::optional<corvex::types::PeerConnection> record_session(CorvexMonitorInner& inner, const ConnectCopy& copy,
                                                            corvex::types::PeerConnection peer,
                                                            std::uint64_t sessionId, std::uint64_t handedOver) {
    const auto& c = copy.config;
    const SessionVehicle vehicle{c.remoteIp, c.remoteTcpPort, c.agentId};
    if (inner.sessionVehicle && *inner.sessionVehicle != vehicle) {
        // While the old session's state is still here.
        leave_session_vehicle(inner, LeavingCause::Released);
    }
    inner.sessionVehicleLeft = false;
    inner.sessionReached = false;
    const bool elsewhere = inner.sessionVehicle && (inner.sessionVehicle->remoteIp != c.remoteIp ||
                                                    inner.sessionVehicle->remoteTcpPort != c.remoteTcpPort);
    if (elsewhere) {
        inner.vehicleTelemetry.reset();
    }
    std::optional<corvex::types::PeerConnection> replaced;
    if (inner.peer && inner.peer->peer_id != peer.peer_id) {
        replaced = std::move(inner.peer);
        // Closed once recorded; its end may be drained after a later
        // connect to the same vehicle.
        inner.linkMemory[replaced->peer_id].closedHere = true;
    }
    inner.linkState = known_link_state(inner, peer.peer_id, handedOver);
    inner.peer = std::move(peer);
    inner.sessionId = sessionId;
    inner.authorityClaimed = false;
    inner.givenUpSessions.clear();
    inner.sessionVehicle = vehicle;
    forget_other_vehicle_state(inner);
    forget_other_vehicle_features(inner, vehicle);
    inner.sessionDiscoveryKey = copy.discoveryKey;
    return replaced;
}

}  // namespace

OperationResult<model::CorvexMonitorSnapshot> corvex_monitor_connect_inner(
    const SharedMonitorState& state, const std::optional<model::CorvexMonitorConfig>& entered) {
    auto copied = state->locked([&](CorvexMonitorInner& inner) -> OperationResult<ConnectCopy> {
        if (!inner.runtime) {
            return tolvane::err(std::string("runtime not started"));
        }
        if (entered && !same_runtime_side(*entered, inner.config)) {
            return tolvane::err(std::string(runtime_side_differs_text));
        }
        const auto& endpoint = entered ? *entered : inner.config;
        if (endpoint.remoteIp.empty() || endpoint.remoteTcpPort == 0) {
            return tolvane::err(std::string("remote endpoint is empty"));
        }
        if (entered) {
            inner.config.remoteIp = entered->remoteIp;
            inner.config.remoteTcpPort = entered->remoteTcpPort;
            inner.config.agentId = entered->agentId;
        }
        return ConnectCopy{inner.runtime, inner.config, inner.generation, selected_device_at_endpoint(inner)};
    });
    if (!copied) {
        return tolvane::err(std::move(copied.error()));
    }
    const ConnectCopy& copy = *copied;
    auto peer = copy.runtime->peer_connect(copy.config.remoteIp, copy.config.remoteTcpPort);
    if (!peer) {
        return tolvane::err(peer.error().to_string());
    }
    const auto sessionId = copy.runtime->session_open(*peer, copy.config.nodeName);
    if (!sessionId) {
        return tolvane::err(sessionId.error().to_string());
    }
    struct Opened {
        bool replacing = false;
        std::uint64_t linkEventsSeen = 0;
    };
    const Opened opened = state->locked([&](CorvexMonitorInner& inner) {
        return Opened{inner.generation == copy.generation && inner.sessionId.has_value(), inner.linkEventsSeen};
    });
    if (opened.replacing) {
        if (auto confirmed = confirm_replacement(state, copy, *sessionId); !confirmed) {
            give_up_session(state, copy, *peer, *sessionId);
            return tolvane::err(std::move(confirmed.error()));
        }
    }
    operations::SwitchRelease release(state);
    release_replaced_authority(state, copy, release);
    std::optional<corvex::types::PeerConnection> replacedPeer;
    if (!write_if_current(state, copy.generation, [&](CorvexMonitorInner& inner) {
            replacedPeer = record_session(inner, copy, std::move(*peer), *sessionId, opened.linkEventsSeen);
            inner.sessionState = "HANDSHAKING";
            inner.authorityState = "WAIT";
            inner.authorityRequestedAtMs.reset();
            inner.lastAuthorityRenewMs = 0;
            inner.lastAuthorityRenewAt.reset();
            inner.authorityConfirmedAt.reset();
            inner.lastError.reset();
            inner.lastNote = "TCP 已连接，正在确认 Corvex 会话";
            push_log(inner, "info", "connection", inner.lastNote);
        })) {
        return superseded();
    }
    if (replacedPeer) {
        // The replaced session ends with its connection; its vehicle stops
        // sending state here. A close that fails leaves it to the runtime's end.
        (void)copy.runtime->peer_close(*replacedPeer);
    }
    return confirm_session(state, copy, *sessionId);
}

}  // namespace app_lib::corvex_monitor
