/*
 * Helpers, called with the lock held, that change CorvexMonitorInner: bounded rings for logs,
 * events and sent commands, a capped table of sent command kinds, runtime ids, a link word derived
 * from link memory, and command phase names. Log and event ids come from counters that only grow,
 * so an entry keeps its id after older ones have dropped out of the ring. Pending command kinds
 * carry the generation that recorded them, and lookups ignore entries from another generation,
 * because correlation ids start again with every runtime.
 */
#include "src/corvex_monitor/state.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace app_lib::corvex_monitor {

SharedMonitorState create_corvex_monitor_state() {
    return std::make_shared<MonitorState>();
}

namespace {

template <typename Entry>
void append_bounded(std::deque<Entry>& ring, Entry entry, std::size_t capacity) {
    // At capacity the oldest entry goes first: with 300 entries held, the next push drops the
    // front one.
    if (ring.size() >= capacity) {
        ring.pop_front();
    }
    ring.push_back(std::move(entry));
}

}  // namespace

void push_log(CorvexMonitorInner& inner, std::string_view level, std::string_view source, std::string message) {
    // Post-increment: the first entry gets id 1 and the counter then stands at 2.
    model::CorvexMonitorLogEntry entry{inner.nextLogId++, std::string(level), std::string(source), std::move(message),
                                       inner.now_ms()};
    append_bounded(inner.logs, std::move(entry), log_ring_capacity);
}

void forget_other_vehicle_state(CorvexMonitorInner& inner) {
    // Telemetry is kept only when its source is the session's vehicle, or the configured agent
    // when no session is recorded.
    if (inner.vehicleTelemetry && inner.vehicleTelemetry->sourceId != inner.vehicleAgentId()) {
        inner.vehicleTelemetry.reset();
    }
}

std::string known_link_state(const CorvexMonitorInner& inner, const std::string& peerId, std::uint64_t handedOver) {
    const auto seen = inner.linkMemory.find(peerId);
    // DOWN only when the last link event seen for the peer is down and came after the handover.
    // With handedOver 5, a down at order 7 gives DOWN, while a down at order 5 predates the
    // connection and gives UP. A peer never seen gives UP.
    const bool down = seen != inner.linkMemory.end() && seen->second.order > handedOver && !seen->second.up;
    return down ? "DOWN" : "UP";
}

void push_event(CorvexMonitorInner& inner, std::string_view eventType, std::string summary) {
    model::CorvexMonitorEventEntry entry;
    entry.eventType = eventType;
    entry.summary = std::move(summary);
    push_event_entry(inner, std::move(entry));
}

void push_event_entry(CorvexMonitorInner& inner, model::CorvexMonitorEventEntry entry) {
    // Any id or timestamp the caller set is overwritten.
    entry.id = inner.nextEventId++;
    entry.timestampMs = inner.now_ms();
    append_bounded(inner.events, std::move(entry), event_ring_capacity);
}

void record_pending_command(CorvexMonitorInner& inner, std::uint64_t correlationId, std::string kind) {
    // .second is true only for a new id. A repeated id takes the new kind and generation but keeps
    // its earlier place in the order.
    if (inner.pendingCommands.insert_or_assign(correlationId, PendingCommand{std::move(kind), inner.generation})
            .second) {
        inner.pendingCommandOrder.push_back(correlationId);
    }
    // At most one id is added per call, so removing the one oldest keeps the table at 1024 or
    // fewer.
    if (inner.pendingCommands.size() > pending_command_capacity) {
        inner.pendingCommands.erase(inner.pendingCommandOrder.front());
        inner.pendingCommandOrder.pop_front();
    }
}

void record_command_sent(CorvexMonitorInner& inner, model::CorvexCommandSent sent) {
    append_bounded(inner.commandsSent, std::move(sent), commands_sent_capacity);
}

std::uint64_t next_runtime_id(CorvexMonitorInner& inner) {
    // The later of the clock and last+1: after 1000 with the clock at 900 the id is 1001, and a
    // clock before the epoch (0) also gives last+1.
    inner.lastRuntimeId = std::max(inner.now_ms(), inner.lastRuntimeId + 1);
    return inner.lastRuntimeId;
}

const std::string* recorded_command_kind(const CorvexMonitorInner& inner, std::uint64_t correlationId) {
    const auto pending = inner.pendingCommands.find(correlationId);
    // An id recorded by another runtime's generation counts as unknown. The pointer returned
    // refers into the map and is valid until that entry is erased.
    if (pending == inner.pendingCommands.end() || pending->second.generation != inner.generation) {
        return nullptr;
    }
    return &pending->second.kind;
}

std::string command_phase_name(const corvex::events::CommandPhase& phase) {
    using Name = corvex::events::CommandPhaseName;
    static constexpr std::array<std::string_view, 7> words = {"received",  "accepted",  "inProgress", "succeeded",
                                                              "failed",    "cancelled", "expired"};
    if (phase.name == Name::Other) {
        return fmt::format("other:{}", phase.raw);
    }
    // Indexes the words by the enumerator's value, so the array's order has to follow
    // CommandPhaseName's order.
    return std::string(words[static_cast<std::size_t>(phase.name)]);
}

}  // namespace app_lib::corvex_monitor
