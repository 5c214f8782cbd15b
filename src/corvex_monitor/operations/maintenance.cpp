/*
 * Runs one background maintenance loop per monitor generation. After each 100 ms pause, a pass
 * drains events and lapses unconfirmed authority under the lock, then copies what it needs. It
 * asks the runtime about the session and renews a held lease outside the lock. Every write-back
 * goes through write_if_current, so a pass that outlived a stop or restart writes nothing and ends
 * the loop.
 */
#include "src/corvex_monitor/operations/maintenance.hpp"

#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "src/corvex_monitor/event_draining.hpp"
#include "src/corvex_monitor/losses.hpp"
#include "src/corvex_monitor/operations/authority.hpp"
#include "src/corvex_monitor/operations/link_terms.hpp"

namespace app_lib::corvex_monitor {

namespace {

using Clock = std::chrono::steady_clock;

// What one pass works on, copied under the lock.
struct PassCopy {
    // The shared pointer keeps the runtime alive for this pass's calls, even if a stop clears it
    // meanwhile.
    std::shared_ptr<corvex::runtime::Runtime> runtime;
    std::optional<corvex::types::PeerConnection> peer;
    std::optional<std::uint64_t> sessionId;
    std::uint32_t agentId = 0;
    bool controller = false;
    std::optional<Clock::time_point> lastRenewal;
    std::string sessionState;
};

// Writes the session's described state back; an active session that is
// gone is recorded as a loss.
void write_session_state(CorvexMonitorInner& inner,
                         const corvex::runtime::Result<std::optional<corvex::types::SessionInfo>>& described,
                         bool active) {
    // Both are read before anything is overwritten, so a loss is judged against the state and
    // control held before this pass.
    const bool wasActive = inner.sessionState == "ACTIVE";
    const bool heldControl = inner.authorityState == "CONTROLLER";
    // A failed describe is reported as an error, not a loss, because the loss record below needs a
    // successful description.
    if (!described) {
        inner.sessionState = "ERROR";
        inner.lastError = fmt::format("session status failed: {}", described.error().to_string());
    } else if (!described->has_value()) {
        // A session still in its handshake is not counted lost when the runtime has no description
        // for it.
        if (inner.sessionState != "HANDSHAKING") {
            inner.sessionState = "LOST";
            inner.authorityState = "WAIT";
        }
    } else {
        inner.sessionState = operations::session_state_name((*described)->state);
    }
    // Any state but ACTIVE drops authority to WAIT. For example, ACTIVE before and no description
    // now gives LOST, and the loss is recorded with LOST and whether control was held.
    if (!active) {
        inner.authorityState = "WAIT";
        if (wasActive && described) {
            record_session_loss(inner, inner.sessionState, heldControl);
        }
    }
}

// One pass after the pause; false when the task ends.
bool maintenance_pass(const SharedMonitorState& state, std::uint64_t generation) {
    std::optional<PassCopy> copy = state->locked([&](CorvexMonitorInner& inner) -> std::optional<PassCopy> {
        // A changed generation or a cleared runtime ends the task.
        if (inner.generation != generation || !inner.runtime) {
            return std::nullopt;
        }
        drain_events(inner);
        operations::lapse_unconfirmed_authority(inner, Clock::now());
        return PassCopy{inner.runtime,           inner.peer,
                        inner.sessionId,         inner.vehicleAgentId(),
                        inner.authorityState == "CONTROLLER", inner.lastAuthorityRenewAt,
                        inner.sessionState};
    });
    if (!copy) {
        return false;
    }
    // Without a peer and a session there is nothing to describe, so the loop keeps waiting.
    if (!copy->peer || !copy->sessionId) {
        return true;
    }
    const auto described = copy->runtime->describe_session(*copy->sessionId);
    const bool active =
        described && described->has_value() && (*described)->state == corvex::types::SessionStateName::Active;
    const bool current = write_if_current(state, generation, [&](CorvexMonitorInner& inner) {
        // A connect may have written a newer state while this pass looked:
        // the description is stale then, and the next pass looks again.
        if (inner.sessionId == copy->sessionId && inner.sessionState == copy->sessionState) {
            write_session_state(inner, described, active);
        }
    });
    if (!current) {
        return false;
    }
    // A renewal needs an active session, control as copied, and more than 999 ms since the last
    // renewal.
    if (!active || !copy->controller || !renewal_due(copy->lastRenewal, Clock::now())) {
        return true;
    }
    const auto renewed = copy->runtime->authority_renew(*copy->peer, *copy->sessionId,
                                                        operations::vehicle_target(copy->agentId),
                                                        operations::control_source, operations::authority_lease_ms);
    return write_if_current(state, generation, [&](CorvexMonitorInner& inner) {
        if (renewed) {
            // The steady-clock time is what renewal_due measures; the millisecond value comes from
            // the state's own clock.
            inner.lastAuthorityRenewMs = inner.now_ms();
            inner.lastAuthorityRenewAt = Clock::now();
        } else {
            inner.authorityState = "LOST";
            const std::string code = renewed.error().to_string();
            record_authority_loss(inner, fmt::format("续约失败 {}", code),
                                  fmt::format("authority renewal failed: {}", code));
        }
    });
}

void run_maintenance(const SharedMonitorState& state, std::uint64_t generation) {
    try {
        do {
            std::this_thread::sleep_for(maintenance_period);
        } while (maintenance_pass(state, generation));
    } catch (const StatePoisoned&) {
        // A poisoned state ends the task; the process goes on.
    }
}

}  // namespace

bool renewal_due(std::optional<Clock::time_point> lastRenewal, Clock::time_point now) {
    // The comparison is strictly greater, so with 100 ms pauses a held lease is renewed roughly
    // once a second, well inside its 3000 ms lease.
    return !lastRenewal || now - *lastRenewal > renewal_interval;
}

OperationResult<tolvane::Unit> start_runtime_maintenance(const SharedMonitorState& state, std::uint64_t generation) {
    try {
        // The thread is detached, so nothing joins it; it ends only through its own generation and
        // runtime checks. A thread that cannot be created shows up as std::system_error.
        std::thread(run_maintenance, state, generation).detach();
    } catch (const std::system_error&) {
        return tolvane::err(std::string("failed to spawn thread"));
    }
    return tolvane::Unit{};
}

}  // namespace app_lib::corvex_monitor
