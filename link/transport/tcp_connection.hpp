#pragma once
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "link/protocol/envelope_stream_parser.hpp"
#include "link/config/runtime_config.hpp"
#include "link/transport/event_bus.hpp"
#include "link/transport/socket_wait.hpp"
#include "link/transport/write_gate.hpp"

namespace corvex {

// One TCP connection, outgoing or accepted, shared by its owner's map and
// its reader thread.
//
// Only the reader receives on the socket. Writers and whoever closes or
// shuts down the socket hold a turn of `write_gate`, and the socket is closed only by
// the reader at its end or, once the reader has been joined (or never ran),
// by the owner. The reader waits for data until its quiet limit; whoever
// ends the connection from outside wakes it with `stop_reading`, and one
// that brings that limit closer from another thread, through `wake`.
// `reader` is touched only under the owner's map mutex; it is moved out
// there and joined outside it.
struct TcpConnection {
    // How far an accepted connection is trusted. It starts unproven; a valid
    // frame proves it; one whose peer authenticated a session is trusted.
    // Unproven and proven ones must keep delivering valid frames (see
    // watch_quiet) and may be evicted for a newcomer; trusted ones may go
    // quiet and stay until a frame deadline passes unmet (expect_frame_by)
    // or their owner retires them. Outgoing connections start trusted.
    enum class Standing : uint8_t { Trusted, Unproven, Proven, Evicted };
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::rep NO_FRAME_DUE = std::numeric_limits<Clock::rep>::max();

    // On a shared I/O context (accepted connections).
    TcpConnection(asio::io_context& io, uint64_t max_buffer_bytes);
    // With an I/O context of its own, used only by the connect.
    explicit TcpConnection(uint64_t max_buffer_bytes);
    ~TcpConnection();
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    // Closes the socket once no write is in progress; errors are ignored.
    void close();
    // Bytes written that the peer has not acknowledged yet: what the
    // system's send queue still holds. Nothing once closed, or where the
    // system does not tell.
    std::optional<std::size_t> queued_bytes();
    // Clears `alive` and shuts the socket down, which wakes the reader.
    void stop_reading();
    // Before the reader starts: the connection is unproven, heard now, and
    // must deliver its first valid frame within `first_frame` and each later
    // one within `idle` of the one before.
    void watch_quiet(std::chrono::milliseconds first_frame, std::chrono::milliseconds idle);
    // Unproven or proven -> Evicted; false when trusted or already evicted.
    bool evict();
    // Trusted -> Evicted; false otherwise.
    bool retire();
    static bool evictable(Standing standing) {
        return standing == Standing::Unproven || standing == Standing::Proven;
    }
    // The reader's claim for a valid frame: proves the connection and
    // restarts its quiet time; false when evicted.
    bool heard();
    // The peer authenticated a session; nothing once evicted.
    void trust();
    // When the connection last delivered a valid frame, or was accepted.
    Clock::time_point last_heard() const;
    // A trusted connection must deliver a valid frame at or after `due`, or
    // the reader ends it then; none without a deadline. A deadline closer
    // than the one before cuts a longer wait of the reader short.
    void expect_frame_by(std::optional<Clock::time_point> due);
    // A frame deadline is set and has not passed yet.
    bool frame_due_ahead() const;
    // Milliseconds the reader may still wait for data: -1 without a limit,
    // 0 once the connection has been quiet too long or was evicted.
    int quiet_wait_ms() const;

    PeerInfo peer;
    std::atomic<bool> alive{false};
    std::thread reader;
    std::atomic<Standing> standing{Standing::Trusted};
    std::atomic<Clock::rep> last_heard_ticks{0};
    std::atomic<Clock::rep> frame_due_ticks{NO_FRAME_DUE};
    std::chrono::milliseconds first_frame_limit{0};  // both set before the reader starts
    std::chrono::milliseconds idle_limit{0};
    // Opened by an owner that may bring the quiet limit closer from another
    // thread (a frame deadline, trust), before the reader starts; the reader
    // waits on it beside the socket.
    WakePipe wake;
    EnvelopeStreamParser parser;
    std::unique_ptr<asio::io_context> own_io;
    asio::ip::tcp::socket socket;
    WriteGate write_gate;
    // Held while the socket closes and while its send queue is looked at,
    // so that the look never meets a closed or reused descriptor.
    std::mutex close_mutex;
};

using TcpConnectionPtr = std::shared_ptr<TcpConnection>;
using TcpConnectionMap = std::unordered_map<std::string, TcpConnectionPtr>;

// The connection registered under `peer_id`, or null; takes `map_mutex`.
TcpConnectionPtr find_tcp_connection(std::mutex& map_mutex, const TcpConnectionMap& map, const std::string& peer_id);

// Connects with a deadline of max(timeout_ms, 1) ms, running the socket's
// I/O context on the calling thread. ETIMEDOUT when the deadline passed.
std::error_code connect_with_timeout(asio::ip::tcp::socket& socket, const asio::ip::tcp::endpoint& endpoint,
                                     int timeout_ms);

// "<host>:<port>", the host text unchanged.
std::string make_tcp_peer_id(const std::string& host, uint16_t port);

// True when the error means the socket was closed locally.
bool is_socket_closed(const std::error_code& error);

// Reader of a connection: publishes traces and envelopes until the stream
// ends, the connection's `alive` flag is cleared, `running` becomes false or
// the connection stays quiet past its limit (quiet_wait_ms), judged only
// after what has arrived by then is read; then clears `alive`, publishes
// link-down once and closes the socket.
void run_tcp_read_loop(const std::atomic<bool>& running, TcpConnection& connection, EventBus* bus,
                       const RuntimeConfig& config, TransportType transport);

// Writes all bytes in a turn of the connection's write gate, taken in
// `order`, waiting for a full send buffer to drain for at most
// limits::tcp_write_stall_timeout_ms without progress. A write that fails after part of the bytes went out
// clears `alive`, so the reader ends the connection instead of leaving half
// a frame on it. Byte count, or SEND_FAILED (also for a null connection), or
// send_overtaken for a flight command that a Land or Return overtook.
int write_tcp_bytes(const TcpConnectionPtr& connection, const std::vector<uint8_t>& bytes, const RuntimeConfig& config,
                    const WriteOrder& order);

void publish_tcp_envelope_event(EventBus* bus, TransportType transport, const PeerInfo& peer,
                                SecureEnvelope envelope);

// Joins the thread unless it is the calling thread; false when it could not.
bool join_unless_current(std::thread& thread);

}  // namespace corvex
