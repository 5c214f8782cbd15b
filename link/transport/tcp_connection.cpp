/*
 * Implements one TCP connection's life: a reader loop that drains the socket without blocking,
 * feeds the stream parser and publishes envelopes; writers that send whole byte runs under a stall
 * limit; and the standing and deadline state that decides how long the reader may wait for data.
 * The reader is the only one to receive. Writers, `stop_reading` and `close` all take a turn of
 * `write_gate`, so a shutdown or close never lands in the middle of a write. Threads that change
 * the quiet limit or the frame deadline notify `wake` so that a waiting reader recomputes its
 * wait. `queued_bytes` and `close` share `close_mutex`, so the send-queue query only runs while
 * the descriptor is still open.
 */
#include "link/transport/tcp_connection.hpp"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <asio/steady_timer.hpp>

#include <algorithm>
#include <chrono>
#include <climits>
#include <limits>

#include "link/transport/inbound_trace.hpp"
#include "link/transport/outbound_frame.hpp"
#include "link/transport/socket_wait.hpp"
#include "link/transport/transport_limits.hpp"

namespace corvex {

namespace {

// Size of the reader's buffer; one receive takes at most this many bytes.
constexpr size_t READ_CHUNK_BYTES = 4096;
// A large write goes out in sends of at most this many bytes.
constexpr size_t WRITE_CHUNK_BYTES = 65536;

// Either code means the call could not go on without waiting; the read and write loops then wait
// instead of ending the connection.
bool would_block(const std::error_code& ec) {
    return ec == asio::error::would_block || ec == asio::error::try_again;
}

// Wakes a reader blocked on the socket; the caller holds a turn of `write_gate`.
void shut_down_locked(TcpConnection& connection) {
    if (connection.socket.is_open()) {
        std::error_code ignored;
        // Shutting down rather than closing keeps the descriptor valid, while a reader blocked on
        // it wakes with end of stream.
        connection.socket.shutdown(asio::socket_base::shutdown_both, ignored);
    }
}

}  // namespace

TcpConnection::TcpConnection(asio::io_context& io, uint64_t max_buffer_bytes)
    : parser(max_buffer_bytes, limits::tcp_max_frame_bytes), socket(io) {}

TcpConnection::TcpConnection(uint64_t max_buffer_bytes)
    : parser(max_buffer_bytes, limits::tcp_max_frame_bytes),
      own_io(std::make_unique<asio::io_context>()),
      socket(*own_io) {}

TcpConnection::~TcpConnection() = default;

void TcpConnection::close() {
    // The gate turn is taken before `close_mutex`, so a write in progress finishes before the
    // socket closes.
    const WriteGate::Turn turn(write_gate);
    const std::lock_guard<std::mutex> lock(close_mutex);
    if (socket.is_open()) {
        std::error_code ignored;
        socket.close(ignored);
    }
}

std::optional<std::size_t> TcpConnection::queued_bytes() {
    const std::lock_guard<std::mutex> lock(close_mutex);
    if (!socket.is_open()) {
        return std::nullopt;
    }
    int queued = 0;
#if defined(SO_NWRITE)
    socklen_t size = sizeof queued;
    if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_NWRITE, &queued, &size) != 0) {
        return std::nullopt;
    }
#elif defined(TIOCOUTQ)
    if (::ioctl(socket.native_handle(), TIOCOUTQ, &queued) != 0) {
        return std::nullopt;
    }
#else
    return std::nullopt;
#endif
    // A negative count from the system is reported as 0.
    return static_cast<std::size_t>(std::max(queued, 0));
}

void TcpConnection::stop_reading() {
    // Cleared before waiting for the turn, so that a writer stalled on a full buffer sees it,
    // leaves its loop and gives up the gate.
    alive.store(false);
    const WriteGate::Turn turn(write_gate);
    shut_down_locked(*this);
}

void TcpConnection::watch_quiet(std::chrono::milliseconds first_frame, std::chrono::milliseconds idle) {
    first_frame_limit = first_frame;
    idle_limit = idle;
    // The first-frame limit counts from this moment.
    last_heard_ticks.store(Clock::now().time_since_epoch().count());
    standing.store(Standing::Unproven);
}

bool TcpConnection::evict() {
    Standing current = standing.load();
    // On a failed exchange `current` is reloaded; the loop gives up as soon as another thread has
    // made the connection trusted or evicted.
    while (evictable(current)) {
        if (standing.compare_exchange_weak(current, Standing::Evicted)) {
            return true;
        }
    }
    return false;
}

bool TcpConnection::retire() {
    // Only an exact Trusted standing moves; unproven, proven and evicted connections are left
    // alone.
    Standing current = Standing::Trusted;
    return standing.compare_exchange_strong(current, Standing::Evicted);
}

bool TcpConnection::heard() {
    Standing current = standing.load();
    // Unproven becomes Proven once; Proven and Trusted stay as they are, and an evicted connection
    // keeps its old heard time.
    while (current == Standing::Unproven && !standing.compare_exchange_weak(current, Standing::Proven)) {
    }
    if (current == Standing::Evicted) {
        return false;
    }
    last_heard_ticks.store(Clock::now().time_since_epoch().count());
    return true;
}

void TcpConnection::trust() {
    // A successful exchange leaves `current` at the old standing, so the test below is true only
    // when this call made the change.
    Standing current = standing.load();
    while (current != Standing::Evicted && current != Standing::Trusted &&
           !standing.compare_exchange_weak(current, Standing::Trusted)) {
    }
    if (current != Standing::Evicted && current != Standing::Trusted) {
        // A frame deadline set before now counts instead of the quiet limit.
        wake.notify();
    }
}

TcpConnection::Clock::time_point TcpConnection::last_heard() const {
    return Clock::time_point(Clock::duration(last_heard_ticks.load()));
}

void TcpConnection::expect_frame_by(std::optional<Clock::time_point> due) {
    const Clock::rep ticks = due ? due->time_since_epoch().count() : NO_FRAME_DUE;
    // Clearing sets NO_FRAME_DUE, the largest value, so it never wakes the reader. Moving a
    // deadline from 200 ms ahead to 50 ms ahead does wake it; moving it later does not.
    if (ticks < frame_due_ticks.exchange(ticks)) {
        // The reader may be waiting past it; a later one it meets anyway.
        wake.notify();
    }
}

bool TcpConnection::frame_due_ahead() const {
    const Clock::rep due = frame_due_ticks.load();
    return due != NO_FRAME_DUE && Clock::now().time_since_epoch().count() < due;
}

namespace {

int ms_until(TcpConnection::Clock::time_point deadline) {
    // Rounding up keeps the reader from stopping early: 0.3 ms left waits 1 ms. A deadline already
    // past gives 0, and a far one is capped at INT_MAX.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TcpConnection::Clock::now());
    return static_cast<int>(std::clamp<int64_t>(left.count(), 0, std::numeric_limits<int>::max()));
}

}  // namespace

int TcpConnection::quiet_wait_ms() const {
    std::chrono::milliseconds limit{0};
    switch (standing.load()) {
        case Standing::Trusted: {
            // Quiet is fine until a frame deadline passes with nothing heard
            // at or after it.
            const Clock::rep due = frame_due_ticks.load();
            // Example: a deadline at T+100 met by a frame at T+120 gives -1. With the last frame
            // at T+50 and the time now T+80, the wait is 20 ms.
            if (due == NO_FRAME_DUE || last_heard_ticks.load() >= due) {
                return -1;
            }
            return ms_until(Clock::time_point(Clock::duration(due)));
        }
        case Standing::Evicted:
            return 0;
        case Standing::Unproven:
            limit = first_frame_limit;
            break;
        case Standing::Proven:
            limit = idle_limit;
            break;
    }
    // Unproven and proven connections count from the last valid frame: with idle_limit 500 ms and
    // a frame heard 200 ms ago, the wait is 300 ms.
    return ms_until(last_heard() + limit);
}

std::error_code connect_with_timeout(asio::ip::tcp::socket& socket, const asio::ip::tcp::endpoint& endpoint,
                                     int timeout_ms) {
    // For pool connections this is the connection's own context, run here on the calling thread.
    auto& io = static_cast<asio::io_context&>(socket.get_executor().context());
    std::error_code result = asio::error::would_block;
    bool timed_out = false;
    asio::steady_timer timer(io);

    // `io.run()` returns only after both handlers have run, so the locals captured by reference
    // outlive them.
    socket.async_connect(endpoint, [&](const std::error_code& ec) {
        result = ec;
        timer.cancel();
    });
    // A zero or negative timeout still gives the connect one millisecond.
    timer.expires_after(std::chrono::milliseconds(std::max(timeout_ms, 1)));
    timer.async_wait([&](const std::error_code& ec) {
        if (ec == asio::error::operation_aborted) {
            return;
        }
        timed_out = true;
        std::error_code ignored;
        socket.close(ignored);  // ends the pending connect as aborted
    });
    io.run();
    // `run` leaves the context stopped; restarting lets it run again later.
    io.restart();
    // A timeout takes precedence over the aborted result the close causes.
    return timed_out ? std::error_code(asio::error::timed_out) : result;
}

// The same address written differently gives different ids.
std::string make_tcp_peer_id(const std::string& host, uint16_t port) { return host + ":" + std::to_string(port); }

bool is_socket_closed(const std::error_code& error) {
    return error == asio::error::operation_aborted || error == asio::error::bad_descriptor;
}

void publish_tcp_envelope_event(EventBus* bus, TransportType transport, const PeerInfo& peer,
                                SecureEnvelope envelope) {
    if (bus != nullptr) {
        bus->publish_envelope(EnvelopeEvent{transport, peer, std::move(envelope)});
    }
}

namespace {

// The reading side of run_tcp_read_loop for one connection.
class StreamReader {
public:
    enum class Outcome { read, nothing_waiting, ended };

    StreamReader(TcpConnection& connection, EventBus* bus, const RuntimeConfig& config, TransportType transport)
        : connection_(connection),
          bus_(bus),
          config_(config),
          transport_(transport),
          // Raw copies only feed trace records; skip them when nothing is traced.
          raw_limit_(config.packet_trace.mode == 1 ? static_cast<size_t>(config.packet_trace.max_raw_bytes) : 0),
          buffer_(READ_CHUNK_BYTES) {}

    // Receives up to `limit` bytes without waiting and publishes the
    // envelopes they complete; `ended` at end of stream, on an error or
    // once the connection was evicted.
    Outcome receive(size_t limit, size_t* received = nullptr) {
        std::error_code ec;
        const size_t n =
            connection_.socket.receive(asio::buffer(buffer_.data(), std::min(limit, buffer_.size())), 0, ec);
        if (would_block(ec)) {
            return Outcome::nothing_waiting;
        }
        // A zero-byte read without an error is the peer's orderly close.
        if (ec || n == 0) {
            return Outcome::ended;  // end of stream, reset, shut down or closed
        }
        if (received != nullptr) {
            *received = n;
        }
        publish_inbound_trace(bus_, config_, PacketTraceStage::RawReceived, transport_, connection_.peer, nullptr,
                              buffer_.data(), n, ErrorCode::OK, std::string());
        connection_.parser.feed(buffer_.data(), n);
        EnvelopeStreamParseEvent event;
        // One chunk can complete several frames or none; the loop drains every event the parser
        // has ready.
        while (connection_.parser.pop_next_event(&event, raw_limit_)) {
            publish_parse_event_trace(bus_, config_, transport_, transport_, connection_.peer, event,
                                      "tcp-decode-failed");
            if (parse_event_has_envelope(event)) {
                // Claimed before publishing, so a frame from a connection evicted meanwhile is not
                // delivered.
                if (!connection_.heard()) {
                    return Outcome::ended;  // replaced by a newcomer meanwhile
                }
                publish_tcp_envelope_event(bus_, transport_, connection_.peer, std::move(event.result.envelope));
            }
            // Each pop starts from a default-constructed event.
            event = EnvelopeStreamParseEvent{};
        }
        return Outcome::read;
    }

    // Reads what the socket holds now, no more, so that a peer that keeps
    // sending cannot hold the reader here; false once the connection ended.
    bool read_waiting() {
        std::error_code ec;
        size_t waiting = connection_.socket.available(ec);
        while (!ec && waiting > 0) {
            size_t received = 0;
            switch (receive(waiting, &received)) {
                case Outcome::ended:
                    return false;
                case Outcome::nothing_waiting:
                    return true;
                case Outcome::read:
                    // Example: 10000 bytes waiting are read as 4096, 4096 and 1808. `min` covers a
                    // receive that took more than counted, as data kept arriving.
                    waiting -= std::min(waiting, received);
                    break;
            }
        }
        return true;
    }

private:
    TcpConnection& connection_;
    EventBus* const bus_;
    const RuntimeConfig& config_;
    const TransportType transport_;
    const size_t raw_limit_;
    std::vector<uint8_t> buffer_;
};

}  // namespace

void run_tcp_read_loop(const std::atomic<bool>& running, TcpConnection& connection, EventBus* bus,
                       const RuntimeConfig& config, TransportType transport) {
    StreamReader reader(connection, bus, config, transport);
    while (running.load() && connection.alive.load()) {
        int wait_ms = connection.quiet_wait_ms();
        if (wait_ms == 0) {
            // Quiet too long, or evicted. A reader held up past a deadline
            // (a long handler, a starved thread) first reads what arrived
            // meanwhile: frames that came in time still count.
            if (connection.standing.load() == TcpConnection::Standing::Evicted || !reader.read_waiting()) {
                break;
            }
            // Reading may have restarted the quiet time through `heard`, so the limit is checked
            // again.
            wait_ms = connection.quiet_wait_ms();
            if (wait_ms == 0) {
                break;
            }
        }
        // Data already waiting is read first; the wait on the socket or `wake` below only follows
        // when none is, and -1 waits without limit.
        const auto outcome = reader.receive(READ_CHUNK_BYTES);
        if (outcome == StreamReader::Outcome::nothing_waiting) {
            wait_socket_readable(connection.socket.native_handle(), connection.wake, wait_ms);
            // Before the next look at the limits, so that a change after it
            // still cuts the next wait short.
            connection.wake.clear();
        } else if (outcome == StreamReader::Outcome::ended) {
            break;
        }
    }

    // Reached once per reader, however the loop ended, so link-down is published exactly once.
    connection.alive.store(false);
    if (bus != nullptr) {
        bus->publish_link(LinkEvent{transport, connection.peer, false});
    }
    // Takes the write gate, so a write still in progress finishes first.
    connection.close();
}

TcpConnectionPtr find_tcp_connection(std::mutex& map_mutex, const TcpConnectionMap& map, const std::string& peer_id) {
    std::lock_guard<std::mutex> lock(map_mutex);
    auto it = map.find(peer_id);
    return it == map.end() ? nullptr : it->second;
}

int write_tcp_bytes(const TcpConnectionPtr& target, const std::vector<uint8_t>& bytes, const RuntimeConfig& config,
                    const WriteOrder& order) {
    if (!target) {
        return SEND_FAILED;
    }
    if (bytes.empty()) {
        return 0;
    }
    TcpConnection& connection = *target;
    // The byte count is returned as an int and could not hold more.
    if (bytes.size() > static_cast<size_t>(INT_MAX)) {
        return SEND_FAILED;
    }
    using Clock = std::chrono::steady_clock;
    const auto stall_limit = std::chrono::milliseconds(limits::tcp_write_stall_timeout_ms);
    const int pause_ms = transport_poll_pause_ms(config);

    const WriteGate::Turn turn(connection.write_gate, order);
    if (turn.refusal() != ErrorCode::OK) {
        return send_overtaken(turn.refusal());
    }
    // Checked after the turn, since the connection may have been stopped or closed while this
    // writer waited for it.
    if (!connection.socket.is_open() || !connection.alive.load()) {
        return SEND_FAILED;
    }
    size_t total = 0;
    auto last_progress = Clock::now();
    while (total < bytes.size()) {
        std::error_code ec;
        const size_t chunk = std::min(WRITE_CHUNK_BYTES, bytes.size() - total);
        const size_t n = connection.socket.send(asio::buffer(bytes.data() + total, chunk), 0, ec);
        if (!ec) {
            total += n;
            // Restarted on every send that moves data, so the limit counts time without progress,
            // not the whole write.
            last_progress = Clock::now();
            continue;
        }
        if (!would_block(ec) || !connection.alive.load()) {
            break;
        }
        const auto stalled = Clock::now() - last_progress;
        if (stalled >= stall_limit) {
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(stall_limit - stalled).count();
        // The wait is the shorter of the poll pause and what is left of the limit, plus 1 ms: with
        // a 5000 ms limit, 4990 ms stalled and a 50 ms pause, it waits 11 ms.
        wait_socket_writable(connection.socket.native_handle(), static_cast<int>(std::min<int64_t>(pause_ms, left + 1)));
    }
    if (total == bytes.size()) {
        return static_cast<int>(total);
    }
    // With nothing sent the stream is still whole and the connection stays usable.
    if (total > 0) {
        // Half a frame is on the wire; the reader ends the connection.
        connection.alive.store(false);
        // This writer already holds the turn, so the locked shutdown is used.
        shut_down_locked(connection);
    }
    return SEND_FAILED;
}

bool join_unless_current(std::thread& thread) {
    // A thread that is not joinable counts as already ended.
    if (!thread.joinable()) {
        return true;
    }
    if (thread.get_id() == std::this_thread::get_id()) {
        return false;
    }
    thread.join();
    return true;
}

}  // namespace corvex
