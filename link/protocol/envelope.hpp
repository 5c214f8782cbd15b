/*
 * Declares the in-memory form of one link message: enums for message family, delivery class and
 * transport, the sender identity and target selector, and SecureEnvelope with header fields,
 * payload, key epoch, authentication tag and checksum. DecodeResult pairs an error code and a
 * consumed byte count with the decoded envelope, and the stream parser reports one per frame
 * outcome.
 */
#pragma once
#include <cstdint>
#include <vector>

#include "link/protocol/error_code.hpp"

namespace corvex {

enum class MessageFamily : uint8_t {
    Session = 1,
    Authority = 2,
    Command = 3,
    CommandResult = 4,
    StateSnapshot = 5,
    StateEvent = 6,
    BulkChannelDescriptor = 7,
    SystemService = 8,
};

enum class QosClass : uint8_t {
    ReliableOrdered = 1,
    LatestValue = 2,
    Event = 3,
    Class4 = 4,
};

// Where an envelope came from or went to.
enum class TransportType : uint8_t {
    TcpServer = 1,
    TcpClient = 2,
    Udp = 3,
    UdpBroadcast = 4,
};

struct EndpointIdentity {
    uint8_t agent_type = 0;
    uint32_t agent_id = 0;
    uint8_t role = 0;
    // Local knowledge for group matching; never on the wire.
    std::vector<uint32_t> group_ids;
};

enum class TargetScope : uint8_t { Entity = 1, Group = 2, Broadcast = 3 };

struct TargetSelector {
    // Holds a TargetScope value as a raw byte; the default 1 is Entity.
    uint8_t scope = 1;
    uint8_t agent_type = 0;  // 0 = any
    uint32_t group_id = 0;
    std::vector<uint32_t> target_ids;
};

// One link message in memory.
struct SecureEnvelope {
    uint8_t protocol_major = 1;
    uint8_t protocol_minor = 1;
    uint16_t flags = 0;
    uint16_t header_len = 0;
    uint32_t payload_len = 0;
    QosClass qos = QosClass::ReliableOrdered;
    MessageFamily family = MessageFamily::Command;
    uint16_t message_type = 0;
    uint16_t schema_version = 1;
    uint64_t session_id = 0;
    uint64_t message_id = 0;
    uint64_t correlation_id = 0;
    EndpointIdentity source;
    TargetSelector target;
    uint64_t created_at_ms = 0;
    uint32_t ttl_ms = 0;
    std::vector<uint8_t> payload;
    uint32_t key_epoch = 0;
    std::vector<uint8_t> auth_tag;
    uint32_t checksum = 0;
};

struct DecodeResult {
    ErrorCode code = ErrorCode::OK;
    // Bytes of input the outcome accounts for; the stream parser sets 1 when it rejects a frame
    // header.
    uint64_t consumed = 0;
    SecureEnvelope envelope;
};

}  // namespace corvex
