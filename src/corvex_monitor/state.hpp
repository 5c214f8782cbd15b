#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "binding/src/events.hpp"
#include "binding/src/runtime/runtime.hpp"
#include "binding/src/types.hpp"
#include "src/corvex_monitor/clock.hpp"
#include "src/corvex_monitor/command_orders.hpp"
#include "src/corvex_monitor/defaults.hpp"
#include "src/corvex_monitor/model/records.hpp"

namespace app_lib::corvex_monitor {

inline constexpr std::size_t log_ring_capacity = 300;
inline constexpr std::size_t event_ring_capacity = 200;
// Peers can announce any number of endpoints and command ids; both tables are capped.
inline constexpr std::size_t discovered_device_capacity = 256;
inline constexpr std::size_t pending_command_capacity = 1024;
// A send stuck in flight must not make results pile up behind it.
inline constexpr std::size_t held_command_result_capacity = 64;
// Any caller can ask for details of any number of names, and a vehicle may
// list or describe any number of features.
inline constexpr std::size_t feature_detail_capacity = 256;
// Every connect to a new endpoint adds a peer to the link memory.
inline constexpr std::size_t link_memory_capacity = 64;
// Every connect that gives up on the recorded session's connection adds a
// session; the vehicle ends all but the newest it took.
inline constexpr std::size_t given_up_session_capacity = 8;
// Vehicles left in flight are kept until acknowledged; a station that moves
// among many vehicles without acknowledging must not keep them all.
inline constexpr std::size_t left_vehicle_capacity = 32;
// A Stop's answer lists the vehicle it left only once that is on disk; a disk
// that takes longer must not hold the operator's Stop.
inline constexpr std::chrono::milliseconds left_record_settle_wait{2000};
// While the session's vehicle is armed or in the air, its state kept on disk
// follows its reports this often: however the program ends, the last known
// state it leaves is about this old, and the whole file is not written at
// every report.
inline constexpr std::uint64_t left_record_follow_interval_ms = 1000;
// A take-off sent holds its vehicle on the record as armed until a report has
// it armed or in the air, or until this has passed: a vehicle that took the
// take-off (its lifetime is a second) reports itself armed well within it.
inline constexpr std::uint64_t takeoff_record_hold_ms = 5000;
// The flight commands sent on the running runtime that the snapshot lists:
// the page matches its own commands to what was sent after them.
inline constexpr std::size_t commands_sent_capacity = 32;
// Events lost to a full event channel are logged at most this often, so
// that a flood cannot also push everything else out of the log ring.
inline constexpr std::uint64_t dropped_events_log_interval_ms = 5000;

// The vehicle a session was opened to. A later selection changes only what
// the next connect dials; the session goes on addressing this one.
using SessionVehicle = model::CorvexSessionVehicle;

// The last link event drained for one outbound peer; `order` counts link
// events, so that a connect can tell what it saw after its connection was made.
struct LinkSeen {
    bool up = false;
    std::uint64_t order = 0;
    // This station closed the peer's connection and its link-down is still
    // to be drained: that link-down ends the closed connection, not a later one.
    bool closedHere = false;
};

// A sent command's kind, and the run that sent it: correlation ids start
// again with every runtime.
struct PendingCommand {
    std::string kind;
    std::uint64_t generation = 0;
};

// A result drained before its command's kind may be recorded; it waits
// until that is so, or until no send numbered up to `afterSend` is in flight.
struct HeldCommandResult {
    corvex::events::CommandResult result;
    std::uint64_t afterSend = 0;
};

namespace left_record {
class Writer;
}

// A take-off on its way to, or sent to, the vehicle under `key`.
struct TakeoffHold {
    std::string key;
    std::uint64_t untilMs = 0;  // by the monitor's clock
};

// The session's vehicle as last handed to the writer of the record.
struct LeftRecordLive {
    std::string key;
    bool armed = false;  // by its last report
    bool inAir = false;
    // The monitor's clock when it was handed over.
    std::uint64_t atMs = 0;
};

// Everything the monitor knows; only ever touched under the monitor lock.
struct CorvexMonitorInner {
    model::CorvexMonitorConfig config = build_corvex_monitor_defaults();
    std::shared_ptr<corvex::runtime::Runtime> runtime;
    std::optional<corvex::runtime::EventReceiver> eventReceiver;
    std::uint64_t generation = 0;
    // Names the running runtime, 0 while none runs; the last one given, so
    // that the next is larger even when the clock is not.
    std::uint64_t runtimeId = 0;
    std::uint64_t lastRuntimeId = 0;
    // Flight commands sent on the running runtime, oldest first.
    std::deque<model::CorvexCommandSent> commandsSent;
    std::string runtimeStatus = "STOPPED";
    std::string sessionState = "IDLE";
    std::string authorityState = "WAIT";
    // The link of the recorded session's peer.
    std::string linkState = "WAIT";
    // Per outbound peer id, of the current runtime.
    std::map<std::string, LinkSeen> linkMemory;
    std::uint64_t linkEventsSeen = 0;
    std::string lastNote = "等待启动";
    std::optional<std::string> lastError;
    std::optional<corvex::types::PeerConnection> peer;
    std::optional<std::uint64_t> sessionId;
    // Recorded with peer and sessionId.
    std::optional<SessionVehicle> sessionVehicle;
    // Sessions that connects opened on the recorded session's connection and
    // gave up on, newest last: the vehicle may have taken one, and so ended
    // the recorded session there.
    std::deque<std::uint64_t> givenUpSessions;
    std::optional<std::uint64_t> authorityRequestedAtMs;
    std::uint64_t lastAuthorityRenewMs = 0;
    // Monotonic twin of lastAuthorityRenewMs; renewals are timed by it.
    std::optional<std::chrono::steady_clock::time_point> lastAuthorityRenewAt;
    // When the vehicle last granted or renewed the lease; a sent renewal
    // proves nothing until it is answered.
    std::optional<std::chrono::steady_clock::time_point> authorityConfirmedAt;
    // The text of the latest refusal or revocation of authority.
    std::optional<std::string> authorityRefusal;
    // A claim for control went out on the recorded session: the vehicle may
    // hold a lease for it whatever the authority word says (a grant on its
    // way, renewals that arrived after control was judged lost).
    bool authorityClaimed = false;
    // Command sends are numbered when checked; a number stays in flight
    // until the send's kind is recorded. Results that may be answers to one
    // of them wait in heldCommandResults (oldest first) meanwhile, so that
    // no early result is labelled without its kind; other events go on.
    std::uint64_t commandSendsChecked = 0;
    std::set<std::uint64_t> commandSendsInFlight;
    std::deque<HeldCommandResult> heldCommandResults;
    // The session whose control a connect is giving back before a switch;
    // commands for it are refused from then on.
    std::optional<std::uint64_t> releasingSessionId;
    // Events the channel lost that no log line has counted yet, and when
    // the last such line was written.
    std::uint64_t droppedEventsUnlogged = 0;
    std::optional<std::uint64_t> droppedEventsLoggedAtMs;
    // Of the runtimes this monitor starts; tests shrink it.
    std::size_t eventChannelCapacity = corvex::runtime::EVENT_CHANNEL_CAPACITY;
    std::optional<model::CorvexVehicleTelemetry> vehicleTelemetry;
    // Whether the session vehicle's reports have it off the ground; goes with
    // vehicleTelemetry (a report that does not say keeps the earlier word).
    bool vehicleInAir = false;
    // Vehicles this station left armed or in the air, oldest left first.
    std::deque<model::CorvexLeftVehicle> vehiclesLeft;
    // Writes vehiclesLeft to the program's state folder after each change,
    // when the program keeps it there, with the session's vehicle while it is
    // armed or in the air (as left "aborted", should the program end without
    // stopping).
    std::shared_ptr<left_record::Writer> leftRecordWriter;
    // Why the record on disk is not the one kept here, so that a restart
    // would not remember the vehicles left; nothing while it is.
    std::optional<std::string> leftRecordNotKept;
    // What of the record file read at the start did not come into the
    // record, and where the file is kept aside; said for the whole run.
    std::optional<std::string> leftRecordSetAside;
    // The session's vehicle as last handed to the writer; empty when it was
    // not among what was handed over.
    std::optional<LeftRecordLive> leftRecordLive;
    // Until the session's vehicle reports itself armed or in the air after a
    // take-off, the take-off has it count as armed: it is on the record before
    // the take-off goes out, and a leaving then leaves it.
    std::optional<TakeoffHold> takeoffHold;
    // The recorded session's vehicle has been left on this session (its link
    // or session lost): a later stop or switch does not leave it again.
    bool sessionVehicleLeft = false;
    // The recorded session reached its vehicle (its handshake was confirmed).
    // Until it has, leaving the vehicle again keeps how it was left before:
    // the station never had it back.
    bool sessionReached = false;
    std::map<std::string, model::CorvexDiscoveryDevice> discoveredDevices;
    std::string selectedDiscoveryKey;
    // Key of the discovered device the recorded session was opened to (the
    // one selected then); empty when the session's endpoint was typed in.
    std::string sessionDiscoveryKey;
    bool discoveryRunning = false;
    bool discoveryListening = false;
    // Which listener thread is the current one; older ones end at their next check.
    std::uint64_t discoveryRun = 0;
    // Wakes the current listener from its wait, so that it sees a stop at once.
    std::function<void()> wakeDiscovery;
    std::vector<std::string> featureNames;
    std::map<std::string, model::CorvexFeatureDetail> featureDetails;
    std::string featureStatus = "WAIT";
    // The vehicle whose sessions answered the feature fields; they go when a
    // session to another vehicle is recorded.
    std::optional<SessionVehicle> featureVehicle;
    std::map<std::uint64_t, PendingCommand> pendingCommands;
    // Correlation ids in the order they were recorded: ids start again with
    // every runtime, so the lowest id is not always the oldest.
    std::deque<std::uint64_t> pendingCommandOrder;
    std::deque<model::CorvexMonitorLogEntry> logs;
    std::deque<model::CorvexMonitorEventEntry> events;
    std::uint64_t nextLogId = 1;
    std::uint64_t nextEventId = 1;
    WallClock clock = system_wall_clock_ms;

    // The vehicle whose state is taken in: the session's, else the selected one.
    std::uint32_t vehicleAgentId() const { return sessionVehicle ? sessionVehicle->agentId : config.agentId; }

    // Wall-clock ms, 0 before the epoch.
    std::uint64_t now_ms() const { return clock().value_or(0); }
};

// Thrown by every use of the state after a locked section failed half-way.
class StatePoisoned : public std::runtime_error {
public:
    StatePoisoned() : std::runtime_error("corvex monitor state poisoned") {}
};

// CorvexMonitorInner behind the monitor lock.
class MonitorState {
public:
    // Runs f(inner) under the lock. Locked sections are written not to
    // throw; one that does leaves the state poisoned.
    template <typename F>
    decltype(auto) locked(F&& f) {
        return locked_counted([&](CorvexMonitorInner& inner, std::uint64_t& version) -> decltype(auto) {
            ++version;  // any section may have changed the state
            return f(inner);
        });
    }

    // For readers that keep what they derived from the state: runs
    // f(inner, version) under the lock. `version` moves on with every
    // section of locked(); this section moves it on only when f does so
    // itself because it changed the state.
    template <typename F>
    decltype(auto) locked_counted(F&& f) {
        std::lock_guard lock(mutex_);
        if (poisoned_) {
            throw StatePoisoned();
        }
        try {
            return f(inner_, version_);
        } catch (...) {
            poisoned_ = true;
            throw;
        }
    }

    // The order of each page's commands, under a lock of its own.
    CommandOrders& command_orders() { return orders_; }

private:
    std::mutex mutex_;
    bool poisoned_ = false;
    std::uint64_t version_ = 0;
    CorvexMonitorInner inner_;
    CommandOrders orders_;
};

using SharedMonitorState = std::shared_ptr<MonitorState>;

SharedMonitorState create_corvex_monitor_state();

// The rings. Called with the lock held.
void push_log(CorvexMonitorInner& inner, std::string_view level, std::string_view source, std::string message);
void push_event(CorvexMonitorInner& inner, std::string_view eventType, std::string summary);
// Fills id and timestamp of a full entry and appends it.
void push_event_entry(CorvexMonitorInner& inner, model::CorvexMonitorEventEntry entry);

// Drops telemetry that came from another vehicle than the one now addressed.
void forget_other_vehicle_state(CorvexMonitorInner& inner);

// The link word of `peerId` as far as drained events tell, for a connection
// handed over when `linkEventsSeen` stood at `handedOver`: "UP" unless it
// has been seen going down since.
std::string known_link_state(const CorvexMonitorInner& inner, const std::string& peerId, std::uint64_t handedOver);

// Remembers a sent command's kind by correlation id, keeping the newest.
void record_pending_command(CorvexMonitorInner& inner, std::uint64_t correlationId, std::string kind);

// Lists a sent flight command in commandsSent, keeping the newest.
void record_command_sent(CorvexMonitorInner& inner, model::CorvexCommandSent sent);

// The id of a runtime starting now: the wall clock in ms, raised above the
// last one given.
std::uint64_t next_runtime_id(CorvexMonitorInner& inner);

// The kind recorded for a command of the current run, if any.
const std::string* recorded_command_kind(const CorvexMonitorInner& inner, std::uint64_t correlationId);

// "received", "accepted", ... or "other:{n}".
std::string command_phase_name(const corvex::events::CommandPhase& phase);

}  // namespace app_lib::corvex_monitor
