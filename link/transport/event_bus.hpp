#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link/protocol/envelope.hpp"
#include "link/protocol/error_code.hpp"
#include "link/transport/packet_trace_store.hpp"
#include "link/transport/peer_info.hpp"

namespace corvex {

// One decoded inbound envelope.
struct EnvelopeEvent {
    TransportType transport{};
    PeerInfo peer;
    SecureEnvelope envelope;
};

// A link coming up (true) or going down (false).
struct LinkEvent {
    TransportType transport{};
    PeerInfo peer;
    bool up = false;
};

// A failure seen on a library thread.
struct ErrorEvent {
    ErrorCode code = ErrorCode::OK;
    TransportType transport{};
    PeerInfo peer;  // empty when no peer is involved
    std::string message;
};

// What typed subscribers receive: the carrying envelope and its decoded record.
template <typename T>
struct TypedMessage {
    SecureEnvelope envelope;
    T message;
};

// In-process hub between the transports and the runtime. Handlers run on the
// publishing thread, outside the bus lock, each guarded so that one throwing
// handler neither escapes nor keeps the others from running.
class EventBus {
public:
    using EnvelopeHandler = std::function<void(const EnvelopeEvent&)>;
    using ErrorHandler = std::function<void(const ErrorEvent&)>;
    using LinkHandler = std::function<void(const LinkEvent&)>;
    using PacketTraceHandler = std::function<void(const PacketTraceRecord&)>;

    EventBus();
    ~EventBus();
    EventBus(const EventBus&) = delete;
    EventBus& operator=(const EventBus&) = delete;

    uint64_t subscribe_envelope(EnvelopeHandler handler);
    uint64_t subscribe_error(ErrorHandler handler);
    uint64_t subscribe_link(LinkHandler handler);
    uint64_t subscribe_packet_trace(PacketTraceHandler handler);
    void unsubscribe(uint64_t id);

    void configure_packet_trace(const PacketTraceStoreConfig& config);
    PacketTraceStoreConfig packet_trace_config() const;
    std::vector<PacketTraceRecord> packet_trace_snapshot() const;
    void clear_packet_trace();

    void publish_envelope(const EnvelopeEvent& event) const;
    void publish_error(const ErrorEvent& event) const;
    void publish_link(const LinkEvent& event) const;
    // Stores the record; handlers get the stored form, and only when the
    // store kept it.
    void publish_packet_trace(const PacketTraceRecord& record);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace corvex
