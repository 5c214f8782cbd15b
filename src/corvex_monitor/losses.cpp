/*
 * Records what a lost link, session or control authority takes away, on the shared monitor state.
 * Each function writes a warning log line and sets lastNote (Chinese, for the operator) and
 * lastError (English). The link and session cases first mark the session vehicle as left with the
 * cause LinkLost.
 */
#include "src/corvex_monitor/losses.hpp"

#include <fmt/format.h>

#include "src/corvex_monitor/left_vehicles.hpp"

namespace app_lib::corvex_monitor {

namespace {

constexpr std::string_view control_lost_note = "，控制权已丢失";
constexpr std::string_view control_lost_error = "; control authority lost";

}  // namespace

void record_link_loss(CorvexMonitorInner& inner, const std::string& peerId) {
    leave_session_vehicle(inner, LeavingCause::LinkLost);
    push_log(inner, "warn", "connection", fmt::format("与飞行器的链路已断开 peer={}", peerId));
    // Outside an ACTIVE session the note and error already recorded stay untouched, and only the
    // log line is added.
    if (inner.sessionState != "ACTIVE") {
        return;
    }
    const bool held = inner.authorityState == "CONTROLLER";
    inner.lastNote = fmt::format("与飞行器的链路已断开{}", held ? control_lost_note : "");
    inner.lastError = fmt::format("link to the vehicle is down: peer={}{}", peerId, held ? control_lost_error : "");
}

void record_session_loss(CorvexMonitorInner& inner, std::string_view stateWord, bool heldControl) {
    leave_session_vehicle(inner, LeavingCause::LinkLost);
    inner.lastNote = fmt::format("Corvex 会话已中断{}", heldControl ? control_lost_note : "");
    inner.lastError = fmt::format("Corvex session {}{}", stateWord, heldControl ? control_lost_error : "");
    push_log(inner, "warn", "connection",
             fmt::format("{} session={} state={}", inner.lastNote, inner.sessionId.value_or(0), stateWord));
}

// Unlike the other two, this does not mark the session vehicle as left.
void record_authority_loss(CorvexMonitorInner& inner, std::string_view reason, std::string error) {
    inner.lastNote = fmt::format("控制权已丢失：{}", reason);
    inner.lastError = std::move(error);
    push_log(inner, "warn", "authority", inner.lastNote);
}

}  // namespace app_lib::corvex_monitor
