/*
 * Sends discovery announcements as UDP datagrams from an IPv4 socket opened with close-on-exec and
 * set for broadcast and address reuse. start builds the socket, send parses the configured target
 * and encodes and sends one datagram, and stop closes it. All three take the socket mutex. The
 * running flag is cleared before stop locks, so a send blocked behind stop finds it false and
 * reports "advertiser not running". Every failure is reported through last_error, which has its
 * own mutex so readers never wait on a send.
 */
#include "link/transport/endpoint_advertiser.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/udp.hpp>
#include <asio/socket_base.hpp>

#include <atomic>
#include <climits>
#include <mutex>

#include "link/transport/close_on_exec.hpp"

namespace corvex {

struct EndpointAdvertiser::Impl {
    EndpointDiscoveryConfig config;
    std::atomic<bool> running{false};
    asio::io_context io_context;
    // Held by start, send and stop, so a send never uses a socket that stop
    // is closing or has destroyed.
    std::mutex socket_mutex;
    std::unique_ptr<asio::ip::udp::socket> socket;
    mutable std::mutex last_error_mutex;
    std::string last_error;

    void set_error(const std::string& text) {
        std::lock_guard lock(last_error_mutex);
        last_error = text;
    }

    // Drops the half-built socket and leaves `running` false, so a later start builds afresh; the
    // text is the step prefix plus the system message.
    ErrorCode fail_start(const std::string& step, const std::error_code& ec) {
        socket.reset();
        set_error(step + ec.message());
        return ErrorCode::SOCKET_ERROR;
    }
};

EndpointAdvertiser::EndpointAdvertiser() : impl_(std::make_unique<Impl>()) {}

EndpointAdvertiser::~EndpointAdvertiser() { stop(); }

ErrorCode EndpointAdvertiser::start(const EndpointDiscoveryConfig& config) {
    std::lock_guard lock(impl_->socket_mutex);
    // Already running: returns OK and keeps the earlier config, so a new config takes effect only
    // after stop.
    if (impl_->running) return ErrorCode::OK;
    impl_->config = config;
    impl_->socket = std::make_unique<asio::ip::udp::socket>(impl_->io_context);
    std::error_code ec;
    open_ipv4_close_on_exec(*impl_->socket, ec);
    if (ec) return impl_->fail_start("advertiser open failed: ", ec);
    impl_->socket->set_option(asio::socket_base::broadcast(true), ec);
    if (ec) return impl_->fail_start("advertiser broadcast option failed: ", ec);
    impl_->socket->set_option(asio::socket_base::reuse_address(true), ec);
    if (ec) return impl_->fail_start("advertiser reuse_address failed: ", ec);
    // Set only after every option succeeded, so a send never finds a partly set-up socket marked
    // as running.
    impl_->running = true;
    impl_->set_error("");
    return ErrorCode::OK;
}

int EndpointAdvertiser::send(const EndpointAdvertisement& advertisement) {
    std::lock_guard lock(impl_->socket_mutex);
    if (!impl_->running || !impl_->socket) {
        impl_->set_error("advertiser not running");
        return -1;
    }
    std::error_code ec;
    // Parsed on each send, and only numeric addresses are accepted: "localhost" starts fine but
    // every send fails.
    const auto address = asio::ip::make_address(impl_->config.target_ip, ec);
    if (ec) {
        impl_->set_error("invalid discovery target ip: " + impl_->config.target_ip);
        return -1;
    }
    const auto text = encode_endpoint_advertisement(advertisement);
    // An empty encoding is the encoder's refusal, so nothing is sent.
    if (text.empty()) {
        impl_->set_error("advertiser encode failed: a value holds a line break or a capability holds \",\"");
        return -1;
    }
    const size_t sent =
        impl_->socket->send_to(asio::buffer(text), asio::ip::udp::endpoint(address, impl_->config.port), 0, ec);
    if (ec) {
        // Aborted and bad-descriptor errors return -1 but leave last_error as it was.
        if (ec != asio::error::operation_aborted && ec != asio::error::bad_descriptor) {
            impl_->set_error("advertiser send failed: " + ec.message());
        }
        return -1;
    }
    impl_->set_error("");
    // A count above INT_MAX cannot be returned as an int, so it is reported as -1.
    return sent > static_cast<size_t>(INT_MAX) ? -1 : static_cast<int>(sent);
}

void EndpointAdvertiser::stop() {
    // The exchange makes only the first of concurrent or repeated stops go on; the rest return at
    // once.
    if (!impl_->running.exchange(false)) return;
    std::lock_guard lock(impl_->socket_mutex);
    if (!impl_->socket) return;
    std::error_code ignored;
    // Cancelled and closed under the mutex, so no send is using the socket while it is torn down.
    impl_->socket->cancel(ignored);
    impl_->socket->close(ignored);
    impl_->socket.reset();
}

bool EndpointAdvertiser::is_running() const { return impl_->running; }

std::string EndpointAdvertiser::last_error() const {
    std::lock_guard lock(impl_->last_error_mutex);
    return impl_->last_error;
}

void EndpointAdvertiser::set_last_error(const std::string& text) { impl_->set_error(text); }

}  // namespace corvex
