/*
 * Runs the TCP listener for the link: a background accept thread admits incoming connections,
 * registers each in a map keyed by peer id, and gives each its own reader thread that feeds frames
 * to the event bus. start binds a non-blocking IPv4 acceptor and launches accept_loop. stop wakes
 * and joins that thread before it ends the clients. clients_mutex guards the map and every
 * client's reader handle. Clients are moved out under the lock and ended after it is released, so
 * reader joins happen unlocked. When the map is full, admit makes room by evicting the client
 * chosen by evict_quietest_locked, or closes the newcomer.
 */
#include "link/transport/tcp_server.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "link/transport/close_on_exec.hpp"
#include "link/transport/outbound_frame.hpp"
#include "link/transport/socket_setup.hpp"
#include "link/transport/socket_wait.hpp"
#include "link/transport/tcp_connection.hpp"
#include "link/transport/transport_limits.hpp"

namespace corvex {

namespace {

using Connection = TcpConnectionPtr;

// Queue length passed to listen in start.
constexpr int LISTEN_BACKLOG = 128;

// Stops a client's reader, joins it, then closes its socket.
void end_client(const Connection& client, std::thread reader) {
    // Stopping the reader first lets the join return. Closing only after the join means the reader
    // thread is no longer running when its socket is closed.
    client->stop_reading();
    join_unless_current(reader);
    client->close();
}

}  // namespace

struct TcpServer::Impl {
    explicit Impl(TcpQuietLimits limits) : quiet_limits(limits) {}

    // Fixed at construction; each admitted client gets these limits through watch_quiet.
    const TcpQuietLimits quiet_limits;
    RuntimeConfig config;
    EventBus* bus = nullptr;
    // stop clears this with exchange, so only one caller goes on to tear down. Each reader loop is
    // also handed this flag.
    std::atomic<bool> running{false};
    // Atomic so local_port can read it from any thread; 0 whenever the server is not running.
    std::atomic<uint16_t> bound_port{0};
    asio::io_context io_context;  // never run: home of the listener and clients
    std::unique_ptr<asio::ip::tcp::acceptor> acceptor;
    WakePipe wake;  // signalled by stop
    std::thread accept_thread;
    std::mutex clients_mutex;  // guards clients and every client's reader
    // Keyed by peer id, so a second connection with the same id replaces the first in admit.
    TcpConnectionMap clients;

    void accept_loop();
    void admit(asio::ip::tcp::socket socket, const asio::ip::tcp::endpoint& remote);
    void reap_dead_clients();
    Connection evict_quietest_locked();
    std::vector<Connection> client_list();
};

// Polls the non-blocking acceptor until running goes false. A would-block result waits on the
// listener or on the wake pipe, so stop's notify ends the wait and the loop rechecks running.
void TcpServer::Impl::accept_loop() {
    const int pause_ms = transport_poll_pause_ms(config);
    while (running.load()) {
        asio::ip::tcp::socket socket(io_context);
        asio::ip::tcp::endpoint remote;
        std::error_code ec;
        accept_close_on_exec(*acceptor, socket, remote, ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            wait_socket_readable(acceptor->native_handle(), wake);
            continue;
        }
        if (ec) {
            // After stop clears running or closes the acceptor, the error is expected and the loop
            // ends quietly.
            if (!running.load() || is_socket_closed(ec)) {
                break;
            }
            // Out of descriptors and the like: retrying at once would spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
            continue;
        }
        admit(std::move(socket), remote);
    }
}

// A remote address that cannot be formatted drops the socket before any bookkeeping, so nothing is
// registered or announced for it.
void TcpServer::Impl::admit(asio::ip::tcp::socket socket, const asio::ip::tcp::endpoint& remote) {
    std::error_code ignored;
    std::string address;
    try {
        address = remote.address().to_string();
    } catch (const std::exception&) {
        socket.close(ignored);
        return;
    }
    // Dead entries are dropped first so they don't count toward the cap below.
    reap_dead_clients();
    auto client = std::make_shared<TcpConnection>(io_context, config.max_buffer_bytes);
    client->socket = std::move(socket);
    configure_link_stream(client->socket);
    client->peer = PeerInfo{make_tcp_peer_id(address, remote.port()), address, remote.port()};
    // reap_dead_clients drops entries whose flag is false, so it is set before the entry becomes
    // visible.
    client->alive.store(true);
    client->watch_quiet(quiet_limits.first_frame, quiet_limits.idle);
    // The client's own wake pipe. If it fails to open, the client is closed before it is
    // registered, so no link-up is ever published for it.
    if (!client->wake.open()) {
        client->close();  // no descriptor left, as when the accept fails
        return;
    }

    Connection replaced;
    std::thread replaced_reader;
    {
        std::lock_guard<std::mutex> lock(clients_mutex);
        // A matching id replaces the old entry without counting against the cap.
        auto it = clients.find(client->peer.peer_id);
        if (it != clients.end()) {
            replaced = it->second;
        } else if (clients.size() >= limits::max_tcp_server_clients) {
            replaced = evict_quietest_locked();
            if (!replaced) {
                client->close();
                return;
            }
            clients.erase(replaced->peer.peer_id);
        }
        if (replaced) {
            // Taken under the lock, because the lock guards every client's reader handle.
            replaced_reader = std::move(replaced->reader);
        }
        clients[client->peer.peer_id] = client;
    }
    // Ended outside the lock, since joining a reader while holding clients_mutex would block every
    // thread that needs the map.
    if (replaced) {
        end_client(replaced, std::move(replaced_reader));
    }
    // Link-up is published before the reader thread exists, so no envelope from this client can
    // reach the bus ahead of its announcement.
    if (bus != nullptr) {
        bus->publish_link(LinkEvent{TransportType::TcpServer, client->peer, true});
    }
    // The reader is assigned under the same lock that reap_dead_clients and stop hold while moving
    // readers out, so they never read the handle mid-assignment.
    std::lock_guard<std::mutex> lock(clients_mutex);
    // The lambda holds its own shared_ptr, keeping the connection alive for the whole read loop
    // even after it leaves the map.
    client->reader = std::thread([this, client] {
        run_tcp_read_loop(running, *client, bus, config, TransportType::TcpServer);
    });
}

// Collects dead entries under the lock and ends them after releasing it, so reader joins happen
// unlocked.
void TcpServer::Impl::reap_dead_clients() {
    std::vector<std::pair<Connection, std::thread>> dead;
    {
        std::lock_guard<std::mutex> lock(clients_mutex);
        for (auto it = clients.begin(); it != clients.end();) {
            if (it->second->alive.load()) {
                ++it;
                continue;
            }
            dead.emplace_back(it->second, std::move(it->second->reader));
            it = clients.erase(it);
        }
    }
    for (auto& [client, reader] : dead) {
        end_client(client, std::move(reader));
    }
}

// The client without an authenticated session that has gone longest
// without a valid frame; when every client has one, the one silent longest
// whose peer holds no control. Now marked evicted; null when every peer
// holds control.
Connection TcpServer::Impl::evict_quietest_locked() {
    // Linear scan for the eligible client with the smallest last_heard, or null when none
    // qualifies. On a tie, the first one found in map order is kept.
    auto quietest_of = [this](auto&& eligible) {
        Connection quietest;
        for (const auto& [id, client] : clients) {
            if (eligible(*client) && (!quietest || client->last_heard() < quietest->last_heard())) {
                quietest = client;
            }
        }
        return quietest;
    };
    // A failed claim means that client changed standing meanwhile
    // (authenticated, or closed); look again.
    for (;;) {
        // First pass: any client whose standing counts as evictable. When one exists it is
        // preferred over every trusted client.
        if (Connection quietest =
                quietest_of([](const TcpConnection& c) { return TcpConnection::evictable(c.standing.load()); })) {
            if (quietest->evict()) {
                return quietest;
            }
            continue;
        }
        // Second pass: trusted clients for which frame_due_ahead is false.
        Connection quietest = quietest_of([](const TcpConnection& c) {
            return c.standing.load() == TcpConnection::Standing::Trusted && !c.frame_due_ahead();
        });
        // No candidate returns null and a successful retire returns the client. A failed retire
        // starts over from the first pass with fresh scans.
        if (!quietest || quietest->retire()) {
            return quietest;
        }
    }
}

// Copies the shared pointers so that broadcast can write without holding clients_mutex. A client
// removed meanwhile still stays alive through its copy.
std::vector<Connection> TcpServer::Impl::client_list() {
    std::lock_guard<std::mutex> lock(clients_mutex);
    std::vector<Connection> list;
    list.reserve(clients.size());
    for (auto& [id, client] : clients) {
        list.push_back(client);
    }
    return list;
}

TcpServer::TcpServer(TcpQuietLimits quiet_limits) : impl_(std::make_unique<Impl>(quiet_limits)) {}

// Joins every thread before Impl and its io_context are destroyed.
TcpServer::~TcpServer() { stop(); }

ErrorCode TcpServer::start(const RuntimeConfig& config, EventBus* bus) {
    Impl& d = *impl_;
    if (auto code = transport_start_precheck(d.running.load(), bus)) {
        return *code;
    }
    d.config = transport_config(config);
    d.bus = bus;
    // The server's wake pipe must be open before accept_loop can wait on it.
    if (!d.wake.open()) {
        return ErrorCode::SOCKET_ERROR;
    }

    d.acceptor = std::make_unique<asio::ip::tcp::acceptor>(d.io_context);
    ErrorCode code =
        open_ipv4_and_bind(*d.acceptor, config.tcp_listen_port, asio::socket_base::reuse_address(true));
    std::error_code ec;
    if (code == ErrorCode::OK) {
        d.acceptor->listen(LISTEN_BACKLOG, ec);
        code = ec ? ErrorCode::LISTEN_ERROR : code;
    }
    if (code == ErrorCode::OK) {
        d.acceptor->non_blocking(true, ec);
        code = ec ? ErrorCode::SOCKET_ERROR : code;
    }
    // On failure the acceptor is dropped and running stays false, so a later start on the same
    // object can try again.
    if (code != ErrorCode::OK) {
        d.acceptor.reset();
        return code;
    }
    // When tcp_listen_port is 0 the OS picks the port, and this records the real one.
    d.bound_port.store(bound_port_of(*d.acceptor, config.tcp_listen_port));
    // Set before the thread starts, so the first check in accept_loop passes.
    d.running.store(true);
    d.accept_thread = std::thread([&d] { d.accept_loop(); });
    return ErrorCode::OK;
}

void TcpServer::stop() {
    Impl& d = *impl_;
    // Only the call that flips running from true proceeds. A repeated stop returns at once.
    if (!d.running.exchange(false)) {
        return;
    }
    // The accept thread goes first, so a client it admitted while stop
    // began is in the list below.
    d.wake.notify();
    join_unless_current(d.accept_thread);
    std::error_code ignored;
    d.acceptor->close(ignored);

    std::vector<std::pair<Connection, std::thread>> clients;
    {
        std::lock_guard<std::mutex> lock(d.clients_mutex);
        for (auto& [id, client] : d.clients) {
            clients.emplace_back(client, std::move(client->reader));
        }
        d.clients.clear();
    }
    // Every reader is told to stop before any is joined, so they wind down together rather than
    // one join at a time.
    for (auto& [client, reader] : clients) {
        client->stop_reading();
    }
    for (auto& [client, reader] : clients) {
        end_client(client, std::move(reader));
    }
    d.acceptor.reset();
    d.bound_port.store(0);
}

uint16_t TcpServer::local_port() const { return impl_->bound_port.load(); }

void TcpServer::mark_authenticated(const std::string& peer_id) {
    if (const Connection client = find_tcp_connection(impl_->clients_mutex, impl_->clients, peer_id)) {
        client->trust();
    }
}

void TcpServer::hold_control_for(const std::string& peer_id, std::optional<std::chrono::milliseconds> time_left) {
    if (const Connection client = find_tcp_connection(impl_->clients_mutex, impl_->clients, peer_id)) {
        // The relative time becomes an absolute deadline from now. nullopt clears the deadline.
        client->expect_frame_by(time_left ? std::optional(TcpConnection::Clock::now() + *time_left) : std::nullopt);
    }
}

bool TcpServer::close_trusted(const std::string& peer_id) {
    const Connection client = find_tcp_connection(impl_->clients_mutex, impl_->clients, peer_id);
    // An unknown peer, or one that retire refuses, returns false and leaves the connection alone.
    if (!client || !client->retire()) {
        return false;
    }
    // Only the reader is told to stop. Nothing is joined here, so this can be called from the
    // server's own handlers.
    client->stop_reading();
    return true;
}

int TcpServer::send(const std::string& peer_id, const std::vector<uint8_t>& bytes, const WriteOrder& order) {
    return write_tcp_bytes(find_tcp_connection(impl_->clients_mutex, impl_->clients, peer_id), bytes, impl_->config,
                           order);
}

int TcpServer::send_envelope(const std::string& peer_id, const SecureEnvelope& envelope, const WriteOrder& order) {
    // An empty frame means encoding failed, including a frame over tcp_max_frame_bytes.
    const std::vector<uint8_t> frame = encode_outbound_frame(envelope, limits::tcp_max_frame_bytes);
    return frame.empty() ? SEND_ENCODE_ERROR : send(peer_id, frame, order);
}

std::optional<std::size_t> TcpServer::queued_bytes(const std::string& peer_id) {
    const TcpConnectionPtr connection = find_tcp_connection(impl_->clients_mutex, impl_->clients, peer_id);
    return connection ? connection->queued_bytes() : std::nullopt;
}

void TcpServer::broadcast(const std::vector<uint8_t>& bytes) {
    for (const auto& client : impl_->client_list()) {
        // Each client's result is discarded, so one dead client doesn't stop the rest.
        write_tcp_bytes(client, bytes, impl_->config, WriteOrder{});
    }
}

void TcpServer::broadcast_envelope(const SecureEnvelope& envelope) {
    const std::vector<uint8_t> frame = encode_outbound_frame(envelope, limits::tcp_max_frame_bytes);
    if (!frame.empty()) {
        broadcast(frame);
    }
}

}  // namespace corvex
