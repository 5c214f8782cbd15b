/*
 * Receives UDP discovery announcements on a background thread and hands them to the caller in
 * batches. start opens a non-blocking IPv4 socket bound on every local address at the configured
 * port, then launches recv_loop, which reads datagrams and passes each to accept_datagram.
 * accept_datagram decodes it, records sender and wall-clock time, and appends it to the bounded
 * queue under queue_mutex. drain empties that queue on the caller's thread. stop clears running,
 * joins the thread and only then closes the socket, while every failing step writes last_error and
 * each accepted datagram resets it to empty.
 */
#include "link/transport/endpoint_listener.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/socket_base.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "link/protocol/wall_clock.hpp"
#include "link/transport/close_on_exec.hpp"
#include "link/transport/socket_wait.hpp"

namespace corvex {

struct EndpointListener::Impl {
    EndpointDiscoveryConfig config;
    // recv_loop reads this on every pass, and stop clears it with exchange so only one caller
    // performs the teardown.
    std::atomic<bool> running{false};
    asio::io_context io_context;
    std::unique_ptr<asio::ip::udp::socket> socket;
    std::thread thread;
    std::mutex lifecycle_mutex;  // start and stop do not interleave
    // Atomic so local_port() can read it without taking the lifecycle lock.
    std::atomic<uint16_t> local_port{0};
    std::mutex queue_mutex;
    std::deque<EndpointAdvertisementPacket> queue;
    mutable std::mutex last_error_mutex;
    // Written from the receive thread and through set_last_error, so every access goes through
    // last_error_mutex.
    std::string last_error;

    void set_error(const std::string& text) {
        std::lock_guard lock(last_error_mutex);
        last_error = text;
    }

    // Dropping the half-built socket leaves running false, so a later start begins from scratch.
    // The text is the step followed by the system message, e.g. "listener bind failed: " plus the
    // bind error's message.
    ErrorCode fail_start(const std::string& step, const std::error_code& ec, ErrorCode code) {
        socket.reset();
        set_error(step + ec.message());
        return code;
    }

    // Clamped to [1, INT32_MAX] so a zero interval still pauses 1 ms instead of spinning, and the
    // largest uint32_t still fits an int: 0 gives 1, 10 gives 10.
    int pause_ms() const { return static_cast<int>(std::clamp<uint32_t>(config.poll_interval_ms, 1, INT32_MAX)); }

    void recv_loop();
    void accept_datagram(const uint8_t* data, size_t len, const asio::ip::udp::endpoint& sender);
};

void EndpointListener::Impl::recv_loop() {
    // One byte more than the limit, so a longer datagram shows as too long
    // instead of arriving cut.
    std::array<uint8_t, MAX_DATAGRAM_BYTES + 1> buffer{};
    while (running) {
        asio::ip::udp::endpoint sender;
        std::error_code ec;
        // On the non-blocking socket this returns would_block or try_again at once when nothing is
        // pending, instead of blocking past a stop.
        const size_t n = socket->receive_from(asio::buffer(buffer), sender, 0, ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            // Nothing pending: wait on the descriptor for at most one pause, then loop back so
            // running is checked again.
            wait_socket_readable(socket->native_handle(), pause_ms());
            continue;
        }
        if (ec) {
            // These errors mean stop is under way or the socket is gone, so the loop ends instead
            // of reporting them.
            if (!running || ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) break;
            set_error("listener receive failed: " + ec.message());
            // A persistent error must not turn the loop into a busy spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms()));
            continue;
        }
        // n can reach MAX_DATAGRAM_BYTES + 1 only when the datagram did not fit. A 3000-byte
        // datagram fills all 2049 bytes, and since 2049 > 2048 it is dropped.
        if (n > MAX_DATAGRAM_BYTES) {
            set_error("listener receive failed: datagram longer than " + std::to_string(MAX_DATAGRAM_BYTES) + " bytes");
            continue;
        }
        accept_datagram(buffer.data(), n, sender);
    }
}

void EndpointListener::Impl::accept_datagram(const uint8_t* data, size_t len, const asio::ip::udp::endpoint& sender) {
    EndpointAdvertisementPacket packet;
    std::string error;
    if (!decode_endpoint_advertisement(std::vector<uint8_t>(data, data + len), &packet.advertisement, &error)) {
        set_error("listener decode failed: " + error);
        return;
    }
    try {
        // Converting the address to text can throw, hence the try block.
        packet.source_address = sender.address().to_string();
    } catch (const std::exception&) {
        return;  // an address without a text form is dropped
    }
    packet.source_port = sender.port();
    packet.received_at_ms = wall_clock_ms();
    std::lock_guard lock(queue_mutex);
    // At 1024 queued packets the oldest is dropped before appending, so a slow drain loses old
    // announcements, not new ones.
    if (queue.size() >= MAX_QUEUED) queue.pop_front();
    queue.push_back(std::move(packet));
    // A good datagram clears any earlier receive or decode error, so last_error describes the
    // latest outcome.
    set_error("");
}

EndpointListener::EndpointListener() : impl_(std::make_unique<Impl>()) {}

// stop joins the receive thread before impl_ is freed, which keeps the raw Impl pointer captured
// in start valid.
EndpointListener::~EndpointListener() { stop(); }

ErrorCode EndpointListener::start(const EndpointDiscoveryConfig& config) {
    std::lock_guard lifecycle(impl_->lifecycle_mutex);
    // A second start while running returns OK and leaves the earlier configuration in place.
    if (impl_->running) return ErrorCode::OK;
    impl_->config = config;
    impl_->socket = std::make_unique<asio::ip::udp::socket>(impl_->io_context);
    auto& socket = *impl_->socket;
    std::error_code ec;
    open_ipv4_close_on_exec(socket, ec);
    if (ec) return impl_->fail_start("listener open failed: ", ec, ErrorCode::SOCKET_ERROR);
    socket.set_option(asio::socket_base::reuse_address(true), ec);
    if (ec) return impl_->fail_start("listener reuse_address failed: ", ec, ErrorCode::SOCKET_ERROR);
    socket.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), config.port), ec);
    if (ec) return impl_->fail_start("listener bind failed: ", ec, ErrorCode::BIND_ERROR);
    // Non-blocking mode lets recv_loop get would_block and re-check running instead of sleeping
    // inside receive_from.
    socket.non_blocking(true, ec);
    if (ec) return impl_->fail_start("listener non_blocking failed: ", ec, ErrorCode::SOCKET_ERROR);
    const auto local = socket.local_endpoint(ec);
    // If the bound endpoint cannot be read, the configured port is reported instead, which is 0
    // when port 0 was asked for.
    impl_->local_port = ec ? config.port : local.port();
    {
        std::lock_guard lock(impl_->queue_mutex);
        // Packets left from an earlier run are discarded before the new thread starts filling the
        // queue.
        impl_->queue.clear();
    }
    impl_->set_error("");
    // Set before the thread exists so recv_loop does not see false and exit at once.
    impl_->running = true;
    impl_->thread = std::thread([impl = impl_.get()] { impl->recv_loop(); });
    return ErrorCode::OK;
}

size_t EndpointListener::drain(std::vector<EndpointAdvertisementPacket>* out) {
    // A null output leaves the queue untouched.
    if (out == nullptr) return 0;
    std::lock_guard lock(impl_->queue_mutex);
    out->clear();
    out->reserve(impl_->queue.size());
    std::move(impl_->queue.begin(), impl_->queue.end(), std::back_inserter(*out));
    impl_->queue.clear();
    return out->size();
}

void EndpointListener::stop() {
    std::lock_guard lifecycle(impl_->lifecycle_mutex);
    // stop without start, or a second stop, finds running already false and returns.
    if (!impl_->running.exchange(false)) return;
    // The thread notices within one poll pause; closing only after the join
    // keeps the socket away from two threads at once.
    if (impl_->thread.joinable()) impl_->thread.join();
    std::error_code ignored;
    impl_->socket->close(ignored);
    impl_->socket.reset();
    impl_->local_port = 0;
    // Packets that were never drained are discarded.
    std::lock_guard lock(impl_->queue_mutex);
    impl_->queue.clear();
}

bool EndpointListener::is_running() const { return impl_->running; }

uint16_t EndpointListener::local_port() const { return impl_->local_port; }

std::string EndpointListener::last_error() const {
    std::lock_guard lock(impl_->last_error_mutex);
    return impl_->last_error;
}

void EndpointListener::set_last_error(const std::string& text) { impl_->set_error(text); }

}  // namespace corvex
