#pragma once
// Helpers shared by the runtime tests: loopback runtimes on ephemeral ports,
// a raw TCP peer that speaks frames without a runtime, and recorders for
// what the event bus publishes.
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/write.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/protocol/envelope_stream_parser.hpp"
#include "link/protocol/payloads.hpp"
#include "link/protocol/protocol_codec.hpp"
#include "link/runtime/runtime.hpp"
#include "link/runtime/runtime_envelope.hpp"
#include "link/runtime/security_tags.hpp"

namespace corvex::test {

// Generous: under ThreadSanitizer on a busy machine the thousands of round
// trips of the lease-table test took over 10 s.
inline constexpr auto kWait = std::chrono::seconds(30);

// Polls `condition` until it holds or `deadline` passes.
inline bool eventually_by(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& condition) {
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

// Polls `condition` until it holds or the generous deadline passes.
inline bool eventually(const std::function<bool()>& condition) {
    return eventually_by(std::chrono::steady_clock::now() + kWait, condition);
}

inline uint64_t wall_ms() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// A configuration on ephemeral loopback ports with tracing on.
inline RuntimeConfig loopback_config(uint32_t agent_type, uint32_t agent_id) {
    RuntimeConfig config;
    config.udp_bind_port = 0;
    config.tcp_listen_port = 0;
    config.tcp_poll_interval_ms = 1;
    config.identity.agent_type = static_cast<uint8_t>(agent_type);
    config.identity.agent_id = agent_id;
    config.packet_trace.mode = 1;
    config.packet_trace.max_records = 10000;
    return config;
}

// Thread-safe list of what a handler received.
template <typename T>
class Recorder {
public:
    void add(const T& item) {
        std::lock_guard<std::mutex> lock(mutex_);
        items_.push_back(item);
    }
    std::vector<T> items() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return items_;
    }
    std::size_t size() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return items_.size();
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        items_.clear();
    }
    std::function<void(const T&)> handler() {
        return [this](const T& item) { add(item); };
    }

private:
    mutable std::mutex mutex_;
    std::vector<T> items_;
};

// A clock the test moves by hand.
struct ManualClock {
    std::atomic<uint64_t> now{1'000'000};
    std::function<uint64_t()> function() {
        return [this] { return now.load(); };
    }
};

// Frames an envelope as it is: lengths fixed, nothing else filled in.
inline std::vector<uint8_t> raw_frame(SecureEnvelope envelope) {
    envelope.header_len = static_cast<uint16_t>(FRAME_HEADER_BYTES + 4 * envelope.target.target_ids.size() +
                                                envelope.auth_tag.size());
    envelope.payload_len = static_cast<uint32_t>(envelope.payload.size());
    return ProtocolCodec{}.encode(envelope, false);
}

// Envelopes a raw socket has received, parsed on its reader thread.
class Inbox {
public:
    void feed(const uint8_t* data, std::size_t len) {
        parser_.feed(data, len);
        SecureEnvelope envelope;
        while (parser_.pop_next(&envelope, nullptr)) {
            std::lock_guard<std::mutex> lock(mutex_);
            received_.push_back(envelope);
        }
    }
    std::vector<SecureEnvelope> received() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }
    // Those answering the message with this id.
    std::vector<SecureEnvelope> answers_to(uint64_t message_id) const {
        std::vector<SecureEnvelope> out;
        for (const SecureEnvelope& e : received()) {
            if (e.correlation_id == message_id) {
                out.push_back(e);
            }
        }
        return out;
    }

private:
    EnvelopeStreamParser parser_{1 << 20, 1 << 20};  // used by the reader thread only
    mutable std::mutex mutex_;
    std::vector<SecureEnvelope> received_;
};

// A TCP client that writes frames and reads what comes back, without a
// runtime on its side.
class RawPeer : public Inbox {
public:
    explicit RawPeer(uint16_t port) : socket_(io_) {
        socket_.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        reader_ = std::thread([this] { read_loop(); });
    }
    ~RawPeer() { close(); }

    void send(const SecureEnvelope& envelope) { asio::write(socket_, asio::buffer(raw_frame(envelope))); }

    // The peer id under which the runtime's server knows this connection.
    std::string peer_id() const { return "127.0.0.1:" + std::to_string(socket_.local_endpoint().port()); }

    void close() {
        std::error_code ignored;
        socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        if (reader_.joinable()) {
            reader_.join();
        }
        socket_.close(ignored);
    }

private:
    void read_loop() {
        std::vector<uint8_t> buffer(4096);
        for (;;) {
            std::error_code error;
            const std::size_t n = socket_.read_some(asio::buffer(buffer), error);
            if (error) {
                return;
            }
            feed(buffer.data(), n);
        }
    }

    asio::io_context io_;
    asio::ip::tcp::socket socket_;
    std::thread reader_;
};

// A UDP socket on an ephemeral loopback port that sends frames and keeps
// what arrives.
class RawUdp : public Inbox {
public:
    RawUdp() : socket_(io_, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        socket_.non_blocking(true);
        reader_ = std::thread([this] { read_loop(); });
    }
    ~RawUdp() {
        stop_ = true;
        reader_.join();
    }

    uint16_t port() const { return socket_.local_endpoint().port(); }

    void send_to(const SecureEnvelope& envelope, uint16_t port) {
        socket_.send_to(asio::buffer(raw_frame(envelope)),
                        asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    }

private:
    void read_loop() {
        std::vector<uint8_t> buffer(65536);
        while (!stop_) {
            std::error_code error;
            asio::ip::udp::endpoint sender;
            const std::size_t n = socket_.receive_from(asio::buffer(buffer), sender, 0, error);
            if (error) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            feed(buffer.data(), n);
        }
    }

    asio::io_context io_;
    asio::ip::udp::socket socket_;
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

// An envelope as a peer would frame it, with every length filled in.
inline SecureEnvelope frame_envelope(MessageFamily family, uint16_t type, const std::vector<uint8_t>& payload,
                                     const TargetSelector& target, uint64_t session_id, uint64_t message_id,
                                     const EndpointIdentity& source) {
    SecureEnvelope envelope = make_runtime_envelope(source, target, session_id, 0, QosClass::ReliableOrdered, family,
                                                    type, payload, 1000);
    envelope.message_id = message_id;
    return envelope;
}

inline TargetSelector entity_target(uint8_t agent_type, std::vector<uint32_t> ids) {
    TargetSelector target;
    target.scope = static_cast<uint8_t>(TargetScope::Entity);
    target.agent_type = agent_type;
    target.target_ids = std::move(ids);
    return target;
}

inline TargetSelector broadcast_target() {
    TargetSelector target;
    target.scope = static_cast<uint8_t>(TargetScope::Broadcast);
    return target;
}

template <typename Record>
std::vector<uint8_t> payload_of(const Record& record) {
    return encode_payload(record).take();
}

template <typename Record>
Record decoded(const SecureEnvelope& envelope) {
    Record record;
    decode_payload(envelope.payload, &record);
    return record;
}

}  // namespace corvex::test
