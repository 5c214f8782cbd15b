#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "link/config/packet_trace_config.hpp"
#include "link/protocol/envelope.hpp"
#include "link/protocol/error_code.hpp"
#include "link/transport/peer_info.hpp"

namespace corvex {

enum class PacketTraceDirection : uint8_t {
    Inbound = 1,
    Outbound = 2,
};

enum class PacketTraceStage : uint8_t {
    RawReceived = 1,
    Decoded = 2,
    DecodeFailed = 3,
    DispatchAccepted = 4,
    Rejected = 5,
    Encoded = 6,
    Sent = 7,
    SendFailed = 8,
};

struct PacketTraceRecord {
    uint64_t sequence = 0;
    uint64_t timestamp_ms = 0;
    PacketTraceDirection direction{};
    PacketTraceStage stage{};
    TransportType transport{};
    PeerInfo peer;
    bool has_envelope = false;
    ErrorCode error_code = ErrorCode::OK;
    std::string detail;
    uint16_t header_len = 0;
    uint32_t payload_len = 0;
    uint32_t frame_len = 0;
    uint32_t checksum = 0;
    SecureEnvelope envelope;  // payload always empty
    std::vector<uint8_t> raw;
    std::vector<uint8_t> payload;
    bool raw_truncated = false;
    bool payload_truncated = false;
    uint64_t target_id_count = 0;
    uint64_t auth_tag_len = 0;
    bool metadata_truncated = false;
};

// Builds a trace record from raw frame bytes, an envelope, or both. Raw bytes
// that hold a whole frame take precedence over `envelope`. Session secrets
// never reach the record.
PacketTraceRecord make_packet_trace_record(PacketTraceDirection direction, PacketTraceStage stage,
                                           TransportType transport, const PeerInfo& peer,
                                           const SecureEnvelope* envelope, const uint8_t* raw, size_t raw_len,
                                           ErrorCode error_code, const std::string& detail,
                                           size_t max_raw_bytes, size_t max_payload_bytes);

// Accounted size of a record in the store's byte budget.
uint64_t estimated_packet_trace_bytes(const PacketTraceRecord& record);

// Bounded record store; not synchronised (the event bus serialises it).
class PacketTraceStore {
public:
    PacketTraceStore() = default;
    explicit PacketTraceStore(const PacketTraceStoreConfig& config) : config_(config) {}

    // Replaces the limits and empties the store.
    void configure(const PacketTraceStoreConfig& config);
    PacketTraceStoreConfig config() const { return config_; }
    bool enabled() const;

    // Stores a sanitised, numbered, time-stamped copy. True only when the
    // record is kept; `stored` then receives the stored form.
    bool push(PacketTraceRecord record, PacketTraceRecord* stored);
    PacketTraceRecord sanitize(PacketTraceRecord record) const;
    void trim_to_limits();

    std::vector<PacketTraceRecord> snapshot() const;
    void clear();
    size_t size() const { return records_.size(); }
    uint64_t total_bytes() const { return total_bytes_; }

    static uint64_t record_bytes(const PacketTraceRecord& record);

private:
    PacketTraceStoreConfig config_;
    std::deque<PacketTraceRecord> records_;
    uint64_t total_bytes_ = 0;
    uint64_t next_sequence_ = 1;
};

}  // namespace corvex
