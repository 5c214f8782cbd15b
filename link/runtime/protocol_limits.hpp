#pragma once
#include <cstddef>

#include "link/protocol/buffer.hpp"

namespace corvex::limits {

// Every runtime table that a peer can grow by what it sends is bounded here,
// so one place shows the most memory a peer can make us hold.

// Sessions held at once; when full, one that is not ACTIVE gives way. A
// station's newer session ends its earlier ones on the same link, so only
// distinct stations fill it with ACTIVE sessions.
inline constexpr std::size_t max_sessions = 1024;

// Points of one reassembled trajectory: the point count travels in 16 bits,
// so a longer trajectory could not be handed on as one command.
inline constexpr std::size_t max_trajectory_points = MAX_WIRE_COUNT;

// Trajectories being reassembled at once (one per peer, session and target).
// Each holds at most max_trajectory_points points of 32 bytes.
inline constexpr std::size_t max_trajectory_accumulators = 16;

// Finished commands remembered so that a repeated execution-status report
// derives no second result; the least recent key is forgotten first.
inline constexpr std::size_t max_execution_results = 4096;

// Latest-value streams (family, type, session, sender, target) whose newest
// message id is remembered; the least recently updated stream is forgotten first.
inline constexpr std::size_t max_latest_value_streams = 4096;

// Bulk channels remembered by channel id; the least recently announced goes first.
inline constexpr std::size_t max_bulk_channels = 256;

// Replay keys held at once. Keys of envelopes with a time-to-live go once it
// has passed, but those without one (state, events) pile up on a long-lived
// link: beyond this the oldest go, each leaving a floor for its sender.
inline constexpr std::size_t max_replay_keys = 65536;

// Floors (sender and link) that keep pushed-out replay keys refused; one per
// sender in practice. When full, an envelope that needs another is refused.
inline constexpr std::size_t max_replay_floors = 1024;

// Flight commands sent on one link that the vehicle has not taken yet (no
// result of it back, and its time-to-live not over or something of it still
// waiting on this side). One more is refused at once (LINK_BUSY), but never a
// Land or Return (one of those is not sent again while its like is on its
// way): otherwise clients that send faster than the vehicle reads queue
// seconds of commands on the connection, and a Land or a control renewal
// arrives behind them, expired. A few cover an operator's commands in flight
// over a link of any speed.
inline constexpr std::size_t max_untaken_commands = 4;

}  // namespace corvex::limits
