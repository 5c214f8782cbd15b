/*
 * Runs a UDP transport. start binds a non-blocking IPv4 socket with broadcast and address reuse
 * enabled, then launches one receive thread; stop wakes and joins that thread before closing the
 * socket. The thread reads whole datagrams and feeds them to a stream parser kept per sender
 * address:port, so a frame split across datagrams from one sender can still be completed. It
 * traces each datagram and parse event, then publishes the decoded envelopes on the bus. The send
 * methods encode or take frame bytes and send them through the shared socket under socket_mutex,
 * returning the byte count or a failure code.
 */
#include "link/transport/udp_transport.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/udp.hpp>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "link/protocol/envelope_stream_parser.hpp"
#include "link/transport/inbound_trace.hpp"
#include "link/transport/outbound_frame.hpp"
#include "link/transport/socket_setup.hpp"
#include "link/transport/socket_wait.hpp"
#include "link/transport/transport_limits.hpp"

namespace corvex {

namespace {

// Envelopes whose target scope is Broadcast are reported as UdpBroadcast; all others are reported
// as plain Udp.
TransportType udp_transport_of(const SecureEnvelope& envelope) {
    return envelope.target.scope == static_cast<uint8_t>(TargetScope::Broadcast) ? TransportType::UdpBroadcast
                                                                                 : TransportType::Udp;
}

struct SenderParser {
    EnvelopeStreamParser parser;
    // The use_counter value at this sender's latest datagram; the smallest stamp marks the sender
    // that has been idle longest.
    uint64_t last_used = 0;
};

}  // namespace

struct UdpTransport::Impl {
    RuntimeConfig config;
    EventBus* bus = nullptr;
    std::atomic<bool> running{false};
    std::atomic<uint16_t> bound_port{0};
    asio::io_context io_context;  // never run: home of the socket
    // Held by senders and by whoever replaces or closes the socket; the
    // receive thread uses the socket unlocked and is joined before a close.
    std::mutex socket_mutex;
    std::unique_ptr<asio::ip::udp::socket> socket;
    WakePipe wake;  // signalled by stop
    std::thread receive_thread;
    std::mutex parsers_mutex;  // guards parsers and use_counter
    std::unordered_map<std::string, SenderParser> parsers;
    // Only ever increases, so last_used stamps order uses across all senders.
    uint64_t use_counter = 0;

    void recv_loop();
    void handle_datagram(const PeerInfo& sender, const uint8_t* data, size_t len);
    SenderParser& parser_for(const std::string& peer_id);
    void publish_error(const std::string& message) const;
};

void UdpTransport::Impl::publish_error(const std::string& message) const {
    if (bus != nullptr) {
        bus->publish_error(ErrorEvent{ErrorCode::SOCKET_ERROR, TransportType::Udp, PeerInfo{}, message});
    }
}

SenderParser& UdpTransport::Impl::parser_for(const std::string& peer_id) {
    auto it = parsers.find(peer_id);
    if (it == parsers.end()) {
        // At the cap, the sender with the smallest last_used is dropped before the newcomer is
        // added, and any partial frame it held is lost with it.
        if (parsers.size() >= limits::max_udp_sender_parsers) {
            auto idlest = std::min_element(parsers.begin(), parsers.end(), [](const auto& a, const auto& b) {
                return a.second.last_used < b.second.last_used;
            });
            parsers.erase(idlest);
        }
        // Both parser limits are max_buffer_bytes. The stamp of 0 is replaced on the next line, so
        // a new sender never counts as the idlest.
        it = parsers.emplace(peer_id, SenderParser{EnvelopeStreamParser(config.max_buffer_bytes, config.max_buffer_bytes), 0})
                 .first;
    }
    it->second.last_used = ++use_counter;
    return it->second;
}

void UdpTransport::Impl::handle_datagram(const PeerInfo& sender, const uint8_t* data, size_t len) {
    publish_inbound_trace(bus, config, PacketTraceStage::RawReceived, TransportType::Udp, sender, nullptr, data, len,
                          ErrorCode::OK, std::string());
    // Raw bytes are attached to parse events only in packet trace mode 1, up to max_raw_bytes; in
    // any other mode a limit of 0 is passed.
    const size_t raw_limit =
        config.packet_trace.mode == 1 ? static_cast<size_t>(config.packet_trace.max_raw_bytes) : 0;
    std::vector<EnvelopeStreamParseEvent> events;
    {
        // Feeding and draining happen under parsers_mutex, but publishing happens only after it is
        // released, so bus handlers never run with the lock held.
        std::lock_guard<std::mutex> lock(parsers_mutex);
        EnvelopeStreamParser& parser = parser_for(sender.peer_id).parser;
        parser.feed(data, len);
        EnvelopeStreamParseEvent event;
        while (parser.pop_next_event(&event, raw_limit)) {
            events.push_back(std::move(event));
            // Reset after the move, so the next pop starts from an empty event rather than a
            // moved-from one.
            event = EnvelopeStreamParseEvent{};
        }
    }
    // Traces of the whole datagram first, then its envelopes.
    for (const auto& event : events) {
        const TransportType decoded =
            parse_event_has_envelope(event) ? udp_transport_of(event.result.envelope) : TransportType::Udp;
        publish_parse_event_trace(bus, config, decoded, TransportType::Udp, sender, event, "udp-decode-failed");
    }
    // Even without a bus, the datagram has already been fed to the sender's parser, so that
    // sender's stream state has advanced.
    if (bus == nullptr) {
        return;
    }
    for (auto& event : events) {
        if (parse_event_has_envelope(event)) {
            const TransportType transport = udp_transport_of(event.result.envelope);
            bus->publish_envelope(EnvelopeEvent{transport, sender, std::move(event.result.envelope)});
        }
    }
}

void UdpTransport::Impl::recv_loop() {
    const int pause_ms = transport_poll_pause_ms(config);
    const int fd = socket->native_handle();
    std::vector<uint8_t> buffer(limits::udp_receive_buffer_bytes);
    // stop clears running; a wait in progress is cut short by wake, so the loop sees the change.
    while (running.load()) {
        sockaddr_in from{};
        iovec iov{buffer.data(), buffer.size()};
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof(from);
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        const ssize_t n = ::recvmsg(fd, &msg, 0);
        if (n < 0) {
            const int err = errno;
            // On this non-blocking socket, "no data yet" or an interruption means waiting until
            // the socket is readable or stop signals wake, then trying again.
            if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) {
                wait_socket_readable(fd, wake);
                continue;
            }
            // EBADF or ECANCELED mean the socket is gone. Once stop has run, any error ends the
            // loop.
            if (!running.load() || err == EBADF || err == ECANCELED) {
                break;
            }
            publish_error("udp receive failed: " + std::error_code(err, asio::error::get_system_category()).message());
            // A persistent error would otherwise spin this thread.
            std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
            continue;
        }
        // Both the family and a full-sized address are required before sin_addr and sin_port are
        // read.
        if (from.sin_family != AF_INET || msg.msg_namelen != sizeof(from)) {
            continue;  // not an IPv4 sender: nothing to answer or key a parser by
        }
        const std::string address = asio::ip::address_v4(ntohl(from.sin_addr.s_addr)).to_string();
        const uint16_t port = ntohs(from.sin_port);
        const PeerInfo sender{address + ":" + std::to_string(port), address, port};
        if ((msg.msg_flags & MSG_TRUNC) != 0) {
            // Part of the datagram is lost; parsing the rest would only
            // produce damage further down the sender's stream.
            publish_inbound_trace(bus, config, PacketTraceStage::DecodeFailed, TransportType::Udp, sender, nullptr,
                                  buffer.data(), static_cast<size_t>(n), ErrorCode::DECODE_ERROR,
                                  "udp-datagram-truncated");
            // The truncated datagram is never fed to the sender's parser, so that sender's stream
            // state is left as it was.
            continue;
        }
        handle_datagram(sender, buffer.data(), static_cast<size_t>(n));
    }
}

UdpTransport::UdpTransport() : impl_(std::make_unique<Impl>()) {}

UdpTransport::~UdpTransport() { stop(); }

ErrorCode UdpTransport::start(const RuntimeConfig& config, EventBus* bus) {
    Impl& d = *impl_;
    if (auto code = transport_start_precheck(d.running.load(), bus)) {
        return *code;
    }
    d.config = transport_config(config);
    d.bus = bus;
    if (!d.wake.open()) {
        return ErrorCode::SOCKET_ERROR;
    }

    // The lock is held until start returns, including while the thread is launched, so no sender
    // can use a half-set-up socket.
    std::lock_guard<std::mutex> lock(d.socket_mutex);
    d.socket = std::make_unique<asio::ip::udp::socket>(d.io_context);
    ErrorCode code = open_ipv4_and_bind(*d.socket, config.udp_bind_port, asio::socket_base::broadcast(true),
                                        asio::socket_base::reuse_address(true));
    if (code == ErrorCode::OK) {
        std::error_code ec;
        d.socket->non_blocking(true, ec);
        code = ec ? ErrorCode::SOCKET_ERROR : code;
    }
    if (code != ErrorCode::OK) {
        d.socket.reset();
        return code;
    }
    d.bound_port.store(bound_port_of(*d.socket, config.udp_bind_port));
    d.running.store(true);
    // Captures the Impl by reference. The destructor calls stop, which joins this thread, so the
    // Impl outlives it.
    d.receive_thread = std::thread([&d] { d.recv_loop(); });
    return ErrorCode::OK;
}

void UdpTransport::stop() {
    Impl& d = *impl_;
    // The exchange makes stop act only once: a second call, or a call without a successful start,
    // returns at once.
    if (!d.running.exchange(false)) {
        return;
    }
    // Wake comes first so a thread waiting in wait_socket_readable sees running false. The socket
    // is closed only after the join, because the thread uses it without the lock.
    d.wake.notify();
    if (d.receive_thread.joinable()) {
        d.receive_thread.join();
    }
    {
        std::lock_guard<std::mutex> lock(d.socket_mutex);
        std::error_code ignored;
        d.socket->close(ignored);
        d.socket.reset();
    }
    // Clearing the parsers means a later start begins every sender's stream afresh, with no
    // partial frames carried over.
    std::lock_guard<std::mutex> lock(d.parsers_mutex);
    d.parsers.clear();
    d.bound_port.store(0);
}

bool UdpTransport::is_running() const { return impl_->running.load(); }

uint16_t UdpTransport::local_port() const { return impl_->bound_port.load(); }

int UdpTransport::send_unicast(const std::vector<uint8_t>& bytes, const std::string& host, uint16_t port) {
    Impl& d = *impl_;
    // An empty buffer is refused without touching the socket.
    if (bytes.empty()) {
        return SEND_FAILED;
    }
    std::error_code ec;
    const asio::ip::address address = asio::ip::make_address(host, ec);
    if (ec) {
        return SEND_FAILED;
    }
    std::lock_guard<std::mutex> lock(d.socket_mutex);
    if (!d.socket) {
        return SEND_FAILED;
    }
    const size_t sent = d.socket->send_to(asio::buffer(bytes), asio::ip::udp::endpoint(address, port), 0, ec);
    // The count is returned as an int, so a count above INT_MAX is reported as SEND_FAILED rather
    // than overflowing.
    if (ec || sent > static_cast<size_t>(INT_MAX)) {
        return SEND_FAILED;
    }
    return static_cast<int>(sent);
}

int UdpTransport::send_broadcast(const std::vector<uint8_t>& bytes, uint16_t port) {
    // Sends to the limited broadcast address through the same path as unicast.
    return send_unicast(bytes, "255.255.255.255", port);
}

int UdpTransport::send_multicast(const std::vector<uint8_t>& bytes, uint16_t port) {
    // Uses the multicast group from the configuration stored by the last start.
    return send_unicast(bytes, impl_->config.multicast_group, port);
}

int UdpTransport::send_envelope_unicast(const SecureEnvelope& envelope, const std::string& host, uint16_t port) {
    // An empty frame from the encoder is reported as SEND_ENCODE_ERROR, which keeps it apart from
    // SEND_FAILED for a failed send.
    const std::vector<uint8_t> frame = encode_outbound_frame(envelope, impl_->config.max_buffer_bytes);
    return frame.empty() ? SEND_ENCODE_ERROR : send_unicast(frame, host, port);
}

int UdpTransport::send_envelope_broadcast(const SecureEnvelope& envelope, uint16_t port) {
    const std::vector<uint8_t> frame = encode_outbound_frame(envelope, impl_->config.max_buffer_bytes);
    return frame.empty() ? SEND_ENCODE_ERROR : send_broadcast(frame, port);
}

int UdpTransport::send_envelope_multicast(const SecureEnvelope& envelope, uint16_t port) {
    const std::vector<uint8_t> frame = encode_outbound_frame(envelope, impl_->config.max_buffer_bytes);
    return frame.empty() ? SEND_ENCODE_ERROR : send_multicast(frame, port);
}

}  // namespace corvex
