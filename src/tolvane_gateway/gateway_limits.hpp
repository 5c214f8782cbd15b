#pragma once
// Bounds of the gateway's work, each with why it is that large.
#include <array>
#include <chrono>
#include <cstddef>
#include <string_view>

namespace app_lib::tolvane_gateway {

// Open HTTP connections: a few pages and scripts use a handful each, and the
// rest of the process's descriptors stay free for the link's own sockets.
inline constexpr std::size_t kMaxHttpConnections = 256;

// Connections beyond kMaxHttpConnections: those that made room for newcomers
// and are still closing, each with its socket (and an answer's file), and
// flight commands found whole as their place was taken: while this many
// are, no newcomer is taken, so that a flood of clients cannot outrun the closes.
inline constexpr std::size_t kMaxHttpConnectionsClosing = 16;

// How long a request may take from its first byte until it is whole, header
// and body: a browser sends its request at once, whole within a moment even
// over a poor link, while a client still sending after this holds a place
// for nothing, and its connection is reset. A connection waiting for its
// next request is not timed by this: it gives its place to any newcomer.
inline constexpr std::chrono::seconds kHttpRequestTimeout{5};

// How long an answer's write, or a closing connection's queue, may go
// without a byte taken: a browser takes its answer as it comes, so a client
// that takes nothing for this long is not reading, and its connection is
// reset: the descriptor, the open file and the unsent answer the system
// would otherwise keep for it all go.
inline constexpr std::chrono::seconds kHttpWriteStallTimeout{10};

// How long a flight command's or Stop's answer may go without its client
// taking any of it before its place goes to a newcomer like any answer's: a
// client that reads takes an answer within a round trip and a delayed
// acknowledgement, well under this even on a poor local network, while one
// that takes nothing is not reading, and a newcomer, a Land maybe, is worth
// more than an answer nobody reads.
inline constexpr std::chrono::milliseconds kHttpAnswerUnreadTimeout{500};

// The monitor operations that may block on the link, by the lane they run in.
// The operator's Stop has no lane and is never refused: over HTTP, stops take
// turns, one at a time (each releases the link under the monitor lock
// anyway), those waiting bounded by the open connections that carry them;
// the window's run on its one command thread.
enum class Lane : std::size_t { command, land_and_return, authority, connect, feature, start };

struct LaneLimit {
    std::size_t in_flight;       // operations of the lane running at once; one more is refused
    std::string_view busy_text;  // the refused one's error
};

// In the order of Lane.
inline constexpr std::array<LaneLimit, 6> kLaneLimits{{
    // Flight commands other than Land and Return: one send each.
    {8, "too many flight commands in progress"},
    // Lands and returns: a place of their own, so that other commands
    // waiting on a congested link never keep them out.
    {8, "too many land and return commands in progress"},
    // Authority requests: each waits up to 3 s for the vehicle's grant.
    {4, "too many authority requests in progress"},
    // Connects: one at a time, since each new session takes the place of the one before.
    {1, "a connect is already in progress"},
    // Feature requests: one send each, slow only while the link stalls.
    {4, "too many feature requests in progress"},
    // Monitor starts: one at a time, since each replaces the running link.
    {1, "a monitor start is already in progress"},
}};

static_assert(kLaneLimits.size() == static_cast<std::size_t>(Lane::start) + 1);

constexpr const LaneLimit& lane_limit(Lane lane) { return kLaneLimits[static_cast<std::size_t>(lane)]; }

}  // namespace app_lib::tolvane_gateway
