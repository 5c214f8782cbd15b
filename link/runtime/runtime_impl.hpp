#pragma once
// Private state of corvex::Runtime. Who handles what:
//   runtime.cpp            start/stop, id counters, the inbound gate
//                          (versions, tags, replay, expiry, target trace,
//                          dispatch by family) and link-down cleanup
//   runtime_routing.cpp    send_envelope_to_peer / reply_on_route
//   runtime_sessions.cpp   session table, handshake (family 1), SessionClient
//                          and SessionServer
//   runtime_authority.cpp  lease table, authority requests and statuses
//                          (family 2)
//   runtime_commands.cpp   commands and command results (families 3, 4)
//   runtime_state.cpp      state snapshots, vehicle events, bulk channels
//                          (families 5, 6, 7)
//   runtime_features.cpp   system-service features (family 8)
//   runtime_subscriptions.cpp  typed subscriptions of every kind
// One mutex guards every member below. Hold it only for table work: never
// while sending, publishing on the event bus or calling a handler. Under it
// the authority handler tells the TCP server how long a connection's peer
// holds control, which takes the server's client-map lock; that lock never
// waits for this one.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "link/protocol/payloads.hpp"
#include "link/runtime/authority_lease.hpp"
#include "link/runtime/handler_table.hpp"
#include "link/runtime/replay_guard.hpp"
#include "link/runtime/runtime.hpp"
#include "link/runtime/session_table.hpp"
#include "link/transport/event_bus.hpp"
// ---- includes of commands, state and features ----
#include "link/runtime/execution_status.hpp"
#include "link/runtime/inbound_delivery.hpp"
#include "link/runtime/latest_value.hpp"
#include "link/runtime/protocol_limits.hpp"
#include "link/runtime/recent_table.hpp"
#include "link/runtime/subscription_kinds.hpp"
#include "link/runtime/trajectory_reassembler.hpp"
#include "link/runtime/untaken_commands.hpp"
#include "link/transport/transport_limits.hpp"
// ---- end includes ----

namespace corvex {

struct Runtime::Impl {
    // Granted leases; an authenticated peer could otherwise claim targets
    // without end.
    static constexpr std::size_t max_leases = 1024;

    std::mutex mutex;

    SessionTable sessions{limits::max_sessions};
    std::unordered_map<std::string, AuthorityLease> leases;  // by runtime_target_key
    uint64_t next_handler_id = 1;                             // every subscription kind
    uint64_t envelope_subscription_id = 0;
    uint64_t link_subscription_id = 0;
    uint64_t next_session_id = 1;
    uint64_t next_message_id = 1;
    HandlerTable<TypedMessage<AuthorityStatus>> authority_status_handlers;
    ReplayGuard replay{limits::max_replay_keys, limits::max_replay_floors};

    // How much longer the peer on `peer_id` holds control: until the latest
    // expiry of its valid leases; nothing when it holds none.
    std::optional<std::chrono::milliseconds> control_time_left_locked(const std::string& peer_id,
                                                                      uint64_t now) const;

    // The session `session_id` on `peer_id` holds a lease that has not run out.
    bool holds_control_locked(const std::string& peer_id, uint64_t session_id, uint64_t now) const;

    // What a link going down ends: its sessions become LOST, the leases it
    // holds and what the tables keep for it are forgotten. With `mutex` held.
    void forget_link_locked(const std::string& peer_id);

    // Wall clock in ms since the Unix epoch, replaceable by tests.
    std::function<uint64_t()> clock;
    uint64_t now_ms() const;

    // Stores `handler` in `table` under the next subscription id.
    template <typename Message>
    uint64_t add_handler(HandlerTable<Message>& table, typename HandlerTable<Message>::Handler handler) {
        std::lock_guard<std::mutex> lock(mutex);
        const uint64_t id = next_handler_id++;
        table.insert(id, std::move(handler));
        return id;
    }

    template <typename Message>
    void deliver(const HandlerTable<Message>& table, const Message& message) {
        deliver_to_handlers(mutex, table, message);
    }

    // ======== Commands, state and features ========
    // Members of runtime_commands.cpp, runtime_state.cpp and
    // runtime_features.cpp: handler tables, trajectory accumulators,
    // execution results, latest values, bulk channels. Edited by their owner.

    SubscriptionTables subscriptions;
    // Packet-trace registrations: handler id -> event-bus subscription id.
    std::unordered_map<uint64_t, uint64_t> packet_trace_subscriptions;
    TrajectoryReassembler trajectories;
    ExecutionResultTable execution_results;
    LatestValueTable latest_values;
    RecentTable<uint32_t, BulkChannelDescriptor> bulk_channels{limits::max_bulk_channels};
    UntakenCommands untaken_commands{limits::max_untaken_commands, limits::max_overtaking_sessions};

    // Monotonic ms for trajectory gaps, replaceable by tests.
    std::function<uint64_t()> monotonic_clock;
    uint64_t monotonic_ms() const;

    // Decodes the payload as Record and hands View<Record> to that kind's
    // subscribers. False (and nobody called) when the payload does not decode.
    template <typename Record, template <typename> class View>
    bool fanout(const EnvelopeEvent& event) {
        Record record;
        if (!decode_payload(event.envelope.payload, &record)) {
            return false;
        }
        deliver(subscriptions.table<View<Record>>(), make_view<View>(event, std::move(record)));
        return true;
    }

    // Commands and feature requests: refused with REJECTED on a session known
    // as ended, and a command other than Land or Return with LINK_BUSY while
    // the vehicle has not taken limits::max_untaken_commands on that link; a
    // command numbered before a Land or Return of its session that came
    // first is refused with that one's SUPERSEDED_BY_ code. Otherwise sent
    // with a new message id (or `message_id`, one handed out earlier) that is
    // also the correlation id, and the handle filled on success. A Land or
    // Return whose like is on its way as the session's newest command is not
    // sent: OK, the handle naming its own message id and, as correlation id,
    // the one on its way.
    static ErrorCode publish_request(Runtime& runtime, const std::string& peer_id, uint64_t session_id,
                                     const TargetSelector& target, MessageFamily family, uint16_t message_type,
                                     const std::vector<uint8_t>& payload, CommandHandle* handle, uint32_t ttl_ms,
                                     uint64_t message_id = 0);
    // Nothing of what was written on the link to `peer_id` waits in the
    // system's send queue (or there is no such connection).
    static bool link_drained(Runtime& runtime, const std::string& peer_id);
    // Type 6 after the command checks: buffers, refuses or delivers the
    // whole trajectory.
    static void accept_trajectory_chunk(Runtime& runtime, const EnvelopeEvent& event);
    // Command results and feature responses: answers `request` on its route,
    // correlated with its message id.
    static ErrorCode reply_payload(Runtime& runtime, const EnvelopeEvent& request, MessageFamily family,
                                   uint16_t message_type, const std::vector<uint8_t>& payload, uint32_t ttl_ms);

    // Called by stop and by a link-down, with `mutex` held: forget what these
    // tables keep (everything / what came from `peer_id` or is tied to links).
    void clear_protocol_tables_locked();
    void forget_peer_locked(const std::string& peer_id);

    // ======== end of commands, state and features ========
};

}  // namespace corvex
