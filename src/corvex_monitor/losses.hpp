#pragma once
#include <string>
#include <string_view>

#include "src/corvex_monitor/state.hpp"

namespace app_lib::corvex_monitor {

// What the operator is told when the link takes away something the monitor
// had: each writes a warning log line, and the note and error say what was
// lost. Lock held.
//
// A vehicle left in the air by a lost link or session is kept as left
// ("link-lost"), though it stays the session's vehicle.

// The connection to the vehicle went down. The note and error say so only
// while the session still counts as active; once its loss is recorded they
// keep saying that, and the link gets its log line alone.
void record_link_loss(CorvexMonitorInner& inner, const std::string& peerId);

// The active session is gone (`stateWord`: "LOST", "CLOSED", ...), and with
// it control when the monitor held it.
void record_session_loss(CorvexMonitorInner& inner, std::string_view stateWord, bool heldControl);

// Control authority is lost for `reason` (Chinese, for the note and log);
// `error` is the error text.
void record_authority_loss(CorvexMonitorInner& inner, std::string_view reason, std::string error);

}  // namespace app_lib::corvex_monitor
