#pragma once
#include <string>

#include "src/corvex_monitor/model/records.hpp"
#include "src/corvex_monitor/model/requests.hpp"
#include "src/corvex_monitor/state.hpp"

namespace app_lib::corvex_monitor {

// How this station came to leave a vehicle; Exited: the program ended;
// Aborted: it ended without stopping (killed, out of memory, power lost), so
// that only the record written while the vehicle flew tells of it.
enum class LeavingCause { Released, LinkLost, Stopped, SessionEnded, Exited, Aborted };

// "released", "link-lost", "stopped", "session-ended", "exited", "aborted".
std::string_view leaving_cause_word(LeavingCause cause);

// The cause of a stop the page asked for with `reason`.
LeavingCause stop_cause(model::StopReason reason);

// "{agentId}@{remoteIp}:{remoteTcpPort}".
std::string left_vehicle_key(const SessionVehicle& vehicle);

// The record of vehicles left without this station. Lock held.

// The station leaves the recorded session's vehicle. It is kept when its
// last report had it armed or in the air, or when it is kept already (it was
// left before and has not reported since): that entry takes the new cause and
// time and keeps its last report. A vehicle already left on this session is
// not left again.
void leave_session_vehicle(CorvexMonitorInner& inner, LeavingCause cause);

// Takes in a state report of the recorded session's vehicle: it becomes the
// telemetry, the vehicle's word on being in the air follows it, and with the
// link up the vehicle is back: its entry ends. A report that arms or disarms
// it, or has it take off or land, has the record written, and so does one
// taken in a second or more after the state kept while it is armed or in the
// air.
void take_vehicle_report(CorvexMonitorInner& inner, model::CorvexVehicleTelemetry report);

// A take-off is about to go to the session's vehicle: from now until its
// reports have it armed or in the air (or the hold's time has passed), it
// counts as armed, and the record is handed to the writer with it. The hold
// made, when there is a session's vehicle.
std::optional<TakeoffHold> hold_for_takeoff(CorvexMonitorInner& inner);

// The take-off of `hold` did not go out: unless a later take-off holds the
// vehicle, it counts as its reports have it again.
void end_takeoff_hold(CorvexMonitorInner& inner, const TakeoffHold& hold);

// Ends the entry under `key`, when given only the leaving of `leftAtMs`;
// false when there is none.
bool acknowledge_left_vehicle(CorvexMonitorInner& inner, const std::string& key,
                              std::optional<std::uint64_t> leftAtMs = std::nullopt);

}  // namespace app_lib::corvex_monitor
