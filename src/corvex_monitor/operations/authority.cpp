/*
 * Asks the vehicle for control authority on the active session, waits for the grant, and takes
 * back held control once the vehicle stops confirming it. The request checks runtime and session
 * under the lock and sets the authority fields. It then sends the request with the lock released
 * and polls in await_grant. Each poll drains events under the lock while the session copied at
 * request time is still current, copies the authority fields out, and decides on them unlocked.
 * lapse_unconfirmed_authority runs with the lock held and turns a stale CONTROLLER into LOST.
 */
#include "src/corvex_monitor/operations/authority.hpp"

#include <array>
#include <chrono>
#include <optional>
#include <string_view>
#include <thread>

#include "src/corvex_monitor/event_draining.hpp"
#include "src/corvex_monitor/losses.hpp"
#include "src/corvex_monitor/operations/link_terms.hpp"
#include "src/corvex_monitor/operations/session_copy.hpp"
#include "src/corvex_monitor/snapshot/snapshot.hpp"

namespace app_lib::corvex_monitor::operations {

namespace {

using Clock = std::chrono::steady_clock;
// At 20 ms a poll, the 3 s timeout below allows about 150 polls before giving up.
constexpr auto grant_poll = std::chrono::milliseconds(20);
constexpr auto grant_timeout = std::chrono::seconds(3);
constexpr const char* not_confirmed_text = "control authority was not confirmed";
constexpr const char* session_replaced_text = "a connect replaced the session before control was confirmed";

bool is_refusal(std::string_view word) {
    // Any of these words ends the wait at once with an error instead of polling until the timeout.
    static constexpr std::array<std::string_view, 4> refusals = {"REJECTED", "RELEASED", "REVOKED", "UNKNOWN"};
    for (const auto refusal : refusals) {
        if (word == refusal) {
            return true;
        }
    }
    return false;
}

// The authority word, the refusal that set it, if any, and when control was
// last confirmed.
struct Look {
    std::string word;
    std::optional<std::string> refusal;
    std::optional<Clock::time_point> confirmedAt;
};

// A request made while in control (`renewing`: when it was made) is answered
// by a confirmation drained after it; control stays as it is meanwhile.
OperationResult<model::CorvexMonitorSnapshot> await_grant(const SharedMonitorState& state, const SessionCopy& asked,
                                                          std::optional<Clock::time_point> renewing) {
    // The deadline is fixed once, so time spent waiting on the lock or draining counts against the
    // 3 s.
    const auto deadline = Clock::now() + grant_timeout;
    // Runs write under the lock only while the asked session is still current; otherwise it yields
    // an error, which every caller returns unchanged.
    const auto while_asked = [&](auto&& write) {
        return write_if_session(state, asked.generation, asked.sessionId, session_replaced_text, write);
    };
    for (;;) {
        // Filled under the lock and read after it, so no check below holds the lock.
        Look look;
        if (auto gone = while_asked([&](CorvexMonitorInner& inner) {
                drain_events(inner);
                look.word = inner.authorityState;
                look.refusal = inner.authorityRefusal;
                look.confirmedAt = inner.authorityConfirmedAt;
            })) {
            return tolvane::err(std::move(*gone));
        }
        // On a renewal, the CONTROLLER word left from before counts only once a confirmation is at
        // least as new as the request. For example, asked at 5.000 s with the last confirmation at
        // 4.200 s, polling goes on; a confirmation at 5.030 s returns the snapshot.
        if (look.word == "CONTROLLER" && (!renewing || (look.confirmedAt && *look.confirmedAt >= *renewing))) {
            return snapshot::corvex_monitor_snapshot_inner(state);
        }
        // The maintenance task may have written WAIT over the refusal since
        // (it does once the session is unknown): the refusal still answers.
        if (look.refusal) {
            return tolvane::err(std::move(*look.refusal));
        }
        // Checked after the recorded refusal, so a refusal's own text wins over this generic one.
        if (is_refusal(look.word)) {
            return tolvane::err("control authority state: " + look.word);
        }
        if (Clock::now() >= deadline) {
            if (auto gone = while_asked([&](CorvexMonitorInner& inner) {
                    inner.lastError = not_confirmed_text;
                    if (renewing) {
                        // The control held lapses on its own time when the vehicle stays silent.
                        push_log(inner, "warn", "authority", not_confirmed_text);
                        return;
                    }
                    // A fresh request that timed out drops REQUESTING back to WAIT and clears the
                    // request time; a renewal keeps CONTROLLER and leaves the lapse to
                    // lapse_unconfirmed_authority.
                    inner.authorityState = "WAIT";
                    inner.authorityRequestedAtMs.reset();
                    inner.lastNote = "未取得控制权";
                    push_log(inner, "warn", "authority", inner.lastNote);
                })) {
                return tolvane::err(std::move(*gone));
            }
            return tolvane::err(std::string(not_confirmed_text));
        }
        std::this_thread::sleep_for(grant_poll);
    }
}

}  // namespace

void lapse_unconfirmed_authority(CorvexMonitorInner& inner, Clock::time_point now) {
    // A CONTROLLER state with no confirmation time is left alone; only a confirmation at least one
    // lease length old lapses.
    if (inner.authorityState != "CONTROLLER" || !inner.authorityConfirmedAt ||
        now - *inner.authorityConfirmedAt < std::chrono::milliseconds(authority_lease_ms)) {
        return;
    }
    inner.authorityState = "LOST";
    record_authority_loss(inner, "飞行器未应答续约", "authority lease expired: the vehicle did not answer renewals");
}

OperationResult<model::CorvexMonitorSnapshot> corvex_monitor_request_authority_inner(const SharedMonitorState& state) {
    std::optional<Clock::time_point> renewing;
    auto copied = state->locked([&](CorvexMonitorInner& inner) -> OperationResult<SessionCopy> {
        if (!inner.runtime) {
            return tolvane::err(std::string("runtime not started"));
        }
        auto copy = copy_session(inner);
        if (!copy) {
            return tolvane::err(std::string("session not ready"));
        }
        if (inner.sessionState != "ACTIVE") {
            return tolvane::err(std::string("session not active"));
        }
        // A refusal seen from here on answers this request.
        inner.authorityRefusal.reset();
        inner.authorityClaimed = true;
        // Asking again while in control renews the lease; Land and Return
        // stay sendable meanwhile.
        if (inner.authorityState == "CONTROLLER") {
            // Captured by reference and read by await_grant, which then waits for a confirmation
            // newer than this.
            renewing = Clock::now();
        } else {
            inner.authorityState = "REQUESTING";
            inner.authorityRequestedAtMs = inner.now_ms();
        }
        inner.lastNote = "正在申请控制权";
        push_log(inner, "info", "authority", inner.lastNote);
        // The session copy is returned so that the request is sent, and the grant awaited, without
        // the lock.
        return std::move(*copy);
    });
    // Errors found under the lock leave every authority field as it was, because the checks come
    // before any write.
    if (!copied) {
        return tolvane::err(std::move(copied.error()));
    }
    const SessionCopy& copy = *copied;
    // Sent outside the lock; a failed send returns the runtime's error text without waiting.
    const auto requested = copy.runtime->authority_request(copy.peer, copy.sessionId, vehicle_target(copy.agentId),
                                                           control_source, authority_lease_ms, false);
    if (!requested) {
        return tolvane::err(requested.error().to_string());
    }
    return await_grant(state, copy, renewing);
}

}  // namespace app_lib::corvex_monitor::operations
