#include "link/transport/tcp_client_pool.hpp"

#include <asio/ip/address.hpp>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "link/transport/close_on_exec.hpp"
#include "link/transport/outbound_frame.hpp"
#include "link/transport/socket_setup.hpp"
#include "link/transport/tcp_connection.hpp"
#include "link/transport/transport_limits.hpp"

namespace corvex {

namespace {

using Connection = TcpConnectionPtr;

// A connection's reader thread, moved out of it for joining.
struct RetiredReader {
    std::thread thread;
    Connection connection;
};

// The pool whose reader the current thread is, if any.
thread_local const void* reader_of_pool = nullptr;

// Joins the thread; the calling thread itself (a stop, close or reconnect
// from a handler on one of the pool's own readers) is let go, as it runs on
// to its end by itself.
void join_or_let_run(std::thread& thread) {
    if (!join_unless_current(thread)) {
        thread.detach();
    }
}

}  // namespace

struct TcpClientPool::Impl {
    RuntimeConfig config;
    EventBus* bus = nullptr;
    std::atomic<bool> running{false};
    std::mutex mutex;  // guards peers, running_readers and every connection's reader
    TcpConnectionMap peers;
    size_t running_readers = 0;
    std::condition_variable reader_ended_cv;

    void publish_link(const PeerInfo& peer, bool up) const {
        if (bus != nullptr) {
            bus->publish_link(LinkEvent{TransportType::TcpClient, peer, up});
        }
    }

    // Starts the reader; the caller holds `mutex`.
    void start_reader(const Connection& connection) {
        connection->reader = std::thread([this, connection] {
            reader_of_pool = this;
            run_tcp_read_loop(running, *connection, bus, config, TransportType::TcpClient);
            reader_ended(*connection);
        });
        ++running_readers;
    }

    // The reader's last act. A thread that nobody has taken out to join
    // (its connection ended by itself: the peer closed, a read failed, a
    // write stalled) lets itself go, rather than stay finished and unjoined
    // until a reconnect, a close or a stop that may never come.
    void reader_ended(TcpConnection& connection) {
        std::lock_guard<std::mutex> lock(mutex);
        if (connection.reader.get_id() == std::this_thread::get_id()) {
            connection.reader.detach();
        }
        --running_readers;
        reader_ended_cv.notify_all();
    }

    // Takes a connection's reader out for joining; the caller holds `mutex`.
    static RetiredReader take_reader(const Connection& connection) {
        return RetiredReader{std::move(connection->reader), connection};
    }

    // Ends a connection that has left the map: stops its reader, joins it
    // (on that reader's own thread, lets it run to its end), then closes
    // the socket.
    void retire(RetiredReader taken) {
        taken.connection->stop_reading();
        join_or_let_run(taken.thread);
        taken.connection->close();
    }

    // Waits until no reader runs but the calling one: readers that were let
    // go have no thread left to join.
    void wait_for_readers() {
        std::unique_lock<std::mutex> lock(mutex);
        const size_t own = reader_of_pool == this ? 1 : 0;
        reader_ended_cv.wait(lock, [&] { return running_readers == own; });
    }
};

TcpClientPool::TcpClientPool() : impl_(std::make_unique<Impl>()) {}

TcpClientPool::~TcpClientPool() { stop(); }

ErrorCode TcpClientPool::start(const RuntimeConfig& config, EventBus* bus) {
    Impl& d = *impl_;
    if (auto code = transport_start_precheck(d.running.load(), bus)) {
        return *code;
    }
    d.config = transport_config(config);
    d.bus = bus;
    d.running.store(true);
    return ErrorCode::OK;
}

void TcpClientPool::stop() {
    Impl& d = *impl_;
    if (!d.running.exchange(false)) {
        return;
    }
    std::vector<RetiredReader> connections;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        for (auto& [id, connection] : d.peers) {
            connections.push_back(Impl::take_reader(connection));
        }
        d.peers.clear();
    }
    for (auto& c : connections) {
        c.connection->stop_reading();
    }
    // Every reader wakes, publishes its link-down and closes its own
    // socket; the rest are closed after.
    for (auto& c : connections) {
        join_or_let_run(c.thread);
        c.connection->close();
    }
    d.wait_for_readers();
}

ErrorCode TcpClientPool::connect_peer(const std::string& host, uint16_t port, std::string* peer_id) {
    Impl& d = *impl_;
    if (!d.running.load()) {
        return ErrorCode::RUNTIME_STOPPED;
    }
    const std::string id = make_tcp_peer_id(host, port);
    auto give_id = [&] {
        if (peer_id != nullptr) {
            *peer_id = id;
        }
    };

    RetiredReader dead;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        auto it = d.peers.find(id);
        if (it != d.peers.end()) {
            if (it->second->alive.load()) {
                give_id();
                return ErrorCode::OK;
            }
            dead = Impl::take_reader(it->second);
            d.peers.erase(it);
        }
    }
    if (dead.connection) {
        d.retire(std::move(dead));
    }

    std::error_code ec;
    const asio::ip::address address = asio::ip::make_address(host, ec);
    if (ec) {
        return ErrorCode::INVALID_ARGUMENT;
    }
    auto connection = std::make_shared<TcpConnection>(d.config.max_buffer_bytes);
    connection->peer = PeerInfo{id, host, port};
    open_ipv4_close_on_exec(connection->socket, ec);
    if (ec) {
        return ErrorCode::SOCKET_ERROR;
    }
    const int timeout_ms = static_cast<int>(std::min<uint32_t>(d.config.tcp_connect_timeout_ms, INT_MAX));
    ec = connect_with_timeout(connection->socket, asio::ip::tcp::endpoint(address, port), timeout_ms);
    if (ec) {
        connection->close();
        const ErrorCode code = ec == asio::error::timed_out ? ErrorCode::TIMEOUT : ErrorCode::CONNECT_ERROR;
        if (d.bus != nullptr) {
            d.bus->publish_error(ErrorEvent{code, TransportType::TcpClient, connection->peer,
                                            "tcp connect failed: " + ec.message()});
        }
        return code;
    }
    connection->alive.store(true);
    configure_link_stream(connection->socket);

    // Between connecting and inserting, the pool may have stopped or another
    // caller may have connected the same peer; the live connection wins.
    RetiredReader replaced;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        if (!d.running.load()) {
            connection->close();
            return ErrorCode::RUNTIME_STOPPED;
        }
        auto it = d.peers.find(id);
        if (it != d.peers.end() && it->second->alive.load()) {
            connection->close();
            give_id();
            return ErrorCode::OK;
        }
        if (it != d.peers.end()) {
            replaced = Impl::take_reader(it->second);
        }
        d.peers[id] = connection;
    }
    if (replaced.connection) {
        d.retire(std::move(replaced));
    }

    // Link-up goes out before the reader exists, so it precedes every
    // envelope of the connection.
    d.publish_link(connection->peer, true);
    bool started = false;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        auto it = d.peers.find(id);
        if (d.running.load() && it != d.peers.end() && it->second == connection) {
            d.start_reader(connection);
            started = true;
        }
    }
    if (!started) {
        // Stopped or closed meanwhile; no reader will report the end.
        connection->alive.store(false);
        d.publish_link(connection->peer, false);
        connection->close();
        return d.running.load() ? ErrorCode::CONNECT_ERROR : ErrorCode::RUNTIME_STOPPED;
    }
    give_id();
    return ErrorCode::OK;
}

void TcpClientPool::close_peer(const std::string& peer_id) {
    Impl& d = *impl_;
    RetiredReader taken;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        auto it = d.peers.find(peer_id);
        if (it == d.peers.end()) {
            return;
        }
        taken = Impl::take_reader(it->second);
        d.peers.erase(it);
    }
    d.retire(std::move(taken));
}

int TcpClientPool::send(const std::string& peer_id, const std::vector<uint8_t>& bytes, const WriteOrder& order) {
    return write_tcp_bytes(find_tcp_connection(impl_->mutex, impl_->peers, peer_id), bytes, impl_->config, order);
}

int TcpClientPool::send_envelope(const std::string& peer_id, const SecureEnvelope& envelope, const WriteOrder& order) {
    const std::vector<uint8_t> frame = encode_outbound_frame(envelope, limits::tcp_max_frame_bytes);
    return frame.empty() ? SEND_ENCODE_ERROR : send(peer_id, frame, order);
}

std::optional<std::size_t> TcpClientPool::queued_bytes(const std::string& peer_id) {
    const TcpConnectionPtr connection = find_tcp_connection(impl_->mutex, impl_->peers, peer_id);
    return connection ? connection->queued_bytes() : std::nullopt;
}

}  // namespace corvex
