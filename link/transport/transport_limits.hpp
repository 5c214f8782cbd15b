#pragma once
#include <cstddef>
#include <cstdint>

namespace corvex::limits {

// Everything a network host can make the transports hold is bounded here.
// Worst case held for remote hosts: max_udp_sender_parsers and
// max_tcp_server_clients parsers of max_buffer_bytes each.

// Largest frame on TCP, whatever the configuration says; senders refuse
// longer frames because every receiver does.
inline constexpr uint64_t tcp_max_frame_bytes = 1048576;

// Smallest parser buffer a transport runs with. A configured
// max_buffer_bytes below it (0, or too small for a frame) would make
// reception impossible and is raised to it at start.
inline constexpr uint64_t min_parser_buffer_bytes = 4096;

// Datagrams are read into a buffer of this size, larger than any IPv4
// datagram; one that still does not fit is refused, never cut.
inline constexpr std::size_t udp_receive_buffer_bytes = 65536;

// UDP senders whose partial frames are kept; a new sender beyond this
// replaces the one that has been idle longest.
inline constexpr std::size_t max_udp_sender_parsers = 64;

// Accepted TCP connections held at once (dead ones are reaped first). A
// newcomer beyond this replaces the connection without an authenticated
// session that has gone longest without a valid frame; when every one has
// such a session, the one silent longest whose peer holds no control; when
// every peer holds control, the newcomer is closed at once.
inline constexpr std::size_t max_tcp_server_clients = 64;

// An accepted connection that delivers no valid frame within this is
// closed: silent connections must not hold the server's slots.
inline constexpr uint32_t tcp_first_frame_timeout_ms = 10000;

// An accepted connection without an authenticated session that then goes
// this long without a valid frame is closed: four 3000 ms lease lengths, while
// an operator in control renews every second. Authenticated ones may stay
// quiet while they hold no control; keep-alive finds them when they are gone.
inline constexpr uint32_t tcp_idle_timeout_ms = 12000;

// TCP keep-alive on every link connection: a peer that vanished without a
// close (network gone, host asleep) is found in about idle + interval x
// probes = 10 s.
// Quiet seconds before the first probe.
inline constexpr int tcp_keepalive_idle_s = 4;
// Seconds between unanswered probes.
inline constexpr int tcp_keepalive_interval_s = 2;
// Unanswered probes after which the connection is dropped.
inline constexpr int tcp_keepalive_probes = 3;
// Where the system has it: longest that written data may stay unacknowledged
// before the connection is dropped. Keep-alive probes stop while data is
// outstanding, so without it a gone peer that was sent anything (a notice to
// a displaced holder) would hold its connection for many minutes.
inline constexpr int tcp_unacknowledged_timeout_ms = 10000;

// Longest a TCP write waits for a full send buffer to drain. Past it the
// write fails, and a connection left with half a frame is closed.
inline constexpr uint32_t tcp_write_stall_timeout_ms = 2000;

// Sessions per connection whose latest Land or Return the connection's write
// gate remembers, so that a command of the session made before it is never
// written after it. A station runs one session on a link, a few while it
// switches; beyond this the session that overtook longest ago is forgotten.
inline constexpr std::size_t max_overtaking_sessions = 8;

}  // namespace corvex::limits
