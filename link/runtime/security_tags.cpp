/*
 * Judges incoming envelopes on protocol version, schema version and age, computes an eight-byte
 * keyed tag, stamps it on outgoing envelopes when the configuration asks for tags, and builds the
 * key used to spot replays. The tag is one 64-bit FNV-1a pass: the shared secret's bytes first,
 * then the header fields little-endian in a fixed order, then the target ids in list order, then
 * the payload. Sender and receiver must feed the same fields, at the same widths and in the same
 * order, or every tag fails to match.
 */
#include "link/runtime/security_tags.hpp"

namespace corvex {

namespace {

// The standard 64-bit FNV-1a offset basis and prime.
constexpr uint64_t FNV_OFFSET_BASIS = 0xcbf29ce484222325ULL;
constexpr uint64_t FNV_PRIME = 0x100000001b3ULL;

class Fnv1a {
public:
    void bytes(const uint8_t* data, size_t len) {
        for (size_t i = 0; i < len; ++i) {
            // XOR comes before the multiply, which makes this FNV-1a rather than FNV-1; swapping
            // the two changes every tag.
            hash_ = (hash_ ^ data[i]) * FNV_PRIME;
        }
    }
    // Integers are hashed little-endian whatever the host order.
    template <typename T>
    void le(T value) {
        // Only the low sizeof(T) bytes are fed, so a field's declared width is part of the tag.
        // For example, a uint16_t 0x0102 feeds 0x02 and then 0x01; widening a field's type changes
        // every tag.
        const auto v = static_cast<uint64_t>(value);
        for (size_t i = 0; i < sizeof(T); ++i) {
            hash_ = (hash_ ^ static_cast<uint8_t>(v >> (8 * i))) * FNV_PRIME;
        }
    }
    uint64_t value() const { return hash_; }

private:
    // Each Fnv1a starts from the basis, so one instance must hash exactly one envelope.
    uint64_t hash_ = FNV_OFFSET_BASIS;
};

}  // namespace

bool runtime_protocol_version_mismatch(const SecureEnvelope& envelope) {
    return envelope.protocol_major != 1 || envelope.protocol_minor != 1;
}

bool runtime_schema_version_mismatch(const SecureEnvelope& envelope) { return envelope.schema_version != 1; }

bool runtime_envelope_expired(const SecureEnvelope& envelope, uint64_t now_ms) {
    // The now_ms > created_at_ms test keeps the unsigned subtraction from wrapping. With created
    // 5000 and ttl 1000, now 6000 gives an age of 1000, which is not over the limit; 6001 expires.
    return envelope.ttl_ms != 0 && envelope.created_at_ms != 0 && now_ms > envelope.created_at_ms &&
           now_ms - envelope.created_at_ms > envelope.ttl_ms;
}

std::vector<uint8_t> make_runtime_auth_tag(const RuntimeConfig& config, const SecureEnvelope& envelope) {
    Fnv1a h;
    // The secret goes in first with no length prefix, so it keys everything that follows.
    h.bytes(reinterpret_cast<const uint8_t*>(config.shared_secret.data()), config.shared_secret.size());
    h.le(envelope.key_epoch);
    h.le(envelope.protocol_major);
    h.le(envelope.protocol_minor);
    h.le(envelope.flags);
    // Enums are narrowed to one byte each, whatever their underlying type.
    h.le(static_cast<uint8_t>(envelope.qos));
    h.le(static_cast<uint8_t>(envelope.family));
    h.le(envelope.message_type);
    h.le(envelope.schema_version);
    h.le(envelope.session_id);
    h.le(envelope.message_id);
    h.le(envelope.correlation_id);
    h.le(envelope.source.agent_type);
    h.le(envelope.source.agent_id);
    h.le(envelope.source.role);
    h.le(envelope.target.scope);
    h.le(envelope.target.agent_type);
    h.le(envelope.target.group_id);
    // No count precedes the ids, so only their values and order shape the tag; {1, 2} and {2, 1}
    // hash differently.
    for (uint32_t id : envelope.target.target_ids) {
        h.le(id);
    }
    h.le(envelope.created_at_ms);
    h.le(envelope.ttl_ms);
    h.bytes(envelope.payload.data(), envelope.payload.size());

    std::vector<uint8_t> tag(RUNTIME_AUTH_TAG_BYTES);
    for (size_t i = 0; i < RUNTIME_AUTH_TAG_BYTES; ++i) {
        tag[i] = static_cast<uint8_t>(h.value() >> (8 * i));
    }
    return tag;
}

void apply_runtime_security_tag(const RuntimeConfig& config, SecureEnvelope* envelope) {
    // When skipped, the envelope is left as it was, including any earlier auth_tag and key_epoch.
    if (envelope == nullptr || !runtime_security_tags_required(config)) {
        return;
    }
    // The epoch is set before hashing because the hash covers key_epoch; swapping these two lines
    // would tag the old epoch.
    envelope->key_epoch = config.key_epoch;
    envelope->auth_tag = make_runtime_auth_tag(config, *envelope);
}

std::string runtime_security_replay_key(const SecureEnvelope& envelope) {
    // Every part is a decimal number, so the colons keep keys unambiguous, for example "1:2:7:42".
    // Including the epoch means a message id reused under a new epoch is not taken for a replay.
    return std::to_string(envelope.key_epoch) + ":" + std::to_string(envelope.source.agent_type) + ":" +
           std::to_string(envelope.source.agent_id) + ":" + std::to_string(envelope.message_id);
}

}  // namespace corvex
