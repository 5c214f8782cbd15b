/*
 * Builds, sanitizes and keeps packet-trace records. make_packet_trace_record copies capped raw
 * bytes and envelope metadata, preferring an envelope decoded from the raw frame over the one
 * passed in. push sanitizes each record against the store's limits, assigns a sequence and
 * timestamp, appends it, and evicts the oldest records until both the count and the estimated byte
 * limits hold. total_bytes_ tracks the summed estimate as records are added and evicted, and
 * session secrets are redacted both when a record is built and again after sanitizing.
 */
#include "link/transport/packet_trace_store.hpp"

#include <algorithm>
#include <limits>

#include "link/protocol/protocol_codec.hpp"
#include "link/protocol/utf8.hpp"
#include "link/protocol/wall_clock.hpp"
#include "link/transport/trace_redaction.hpp"

namespace corvex {

namespace {

// Charged to every record whatever it holds, so any max_total_bytes below 408 keeps nothing.
constexpr uint64_t kRecordFixedBytes = 408;
constexpr size_t kMaxPeerTextBytes = 128;
constexpr size_t kMaxDetailBytes = 512;
constexpr size_t kMaxTargetIds = 32;
constexpr size_t kMaxAuthTagBytes = 32;
constexpr uint64_t kMaxFrameLen = std::numeric_limits<uint32_t>::max();

// Cuts `text` on a character boundary; true when it was cut.
bool clip_text(std::string& text, size_t max_bytes) {
    if (text.size() <= max_bytes) return false;
    // The cut length avoids splitting a multibyte character, so the result can be a few bytes
    // under max_bytes.
    text.resize(utf8_clip_length(text, max_bytes));
    return true;
}

template <typename T>
bool clip_list(std::vector<T>& list, uint64_t max_items) {
    if (list.size() <= max_items) return false;
    list.resize(static_cast<size_t>(max_items));
    return true;
}

}  // namespace

PacketTraceRecord make_packet_trace_record(PacketTraceDirection direction, PacketTraceStage stage,
                                           TransportType transport, const PeerInfo& peer,
                                           const SecureEnvelope* envelope, const uint8_t* raw, size_t raw_len,
                                           ErrorCode error_code, const std::string& detail,
                                           size_t max_raw_bytes, size_t max_payload_bytes) {
    PacketTraceRecord record;
    record.direction = direction;
    record.stage = stage;
    record.transport = transport;
    record.peer = peer;
    record.error_code = error_code;
    record.detail = detail;
    // Provisional value; it is replaced below when an envelope is chosen.
    record.frame_len = static_cast<uint32_t>(std::min<uint64_t>(raw_len, kMaxFrameLen));

    if (raw != nullptr && raw_len != 0 && max_raw_bytes != 0) {
        record.raw.assign(raw, raw + std::min(raw_len, max_raw_bytes));
        record.raw_truncated = raw_len > max_raw_bytes;
    } else {
        // No copy was taken, so any non-empty input counts as truncated. With max_raw_bytes 0 and
        // 100 bytes the flag is true.
        record.raw_truncated = raw_len != 0;
    }

    DecodeResult decoded;
    const SecureEnvelope* chosen = envelope;
    // A decode is tried only on raw data that is long enough and starts with the magic. A
    // successful decode replaces the envelope the caller passed.
    if (raw != nullptr && raw_len >= MIN_FRAME_BYTES && ProtocolCodec::has_magic(raw, raw_len)) {
        decoded = ProtocolCodec{}.decode(raw, raw_len, 0);
        if (decoded.code == ErrorCode::OK) chosen = &decoded.envelope;
    }
    if (chosen != nullptr) {
        const SecureEnvelope& e = *chosen;
        record.has_envelope = true;
        record.header_len = e.header_len;
        record.payload_len = e.payload_len;
        record.checksum = e.checksum;
        record.frame_len =
            static_cast<uint32_t>(std::min<uint64_t>(uint64_t{e.payload.size()} + e.header_len + 4, kMaxFrameLen));
        record.target_id_count = e.target.target_ids.size();
        record.auth_tag_len = e.auth_tag.size();
        if (max_payload_bytes != 0 && !e.payload.empty()) {
            record.payload.assign(e.payload.begin(),
                                  e.payload.begin() + static_cast<std::ptrdiff_t>(std::min(e.payload.size(), max_payload_bytes)));
            record.payload_truncated = e.payload.size() > max_payload_bytes;
        } else {
            record.payload_truncated = !e.payload.empty();
        }
        // Copy the envelope without its payload.
        record.envelope = e;
        // The payload is dropped from the copy, so the envelope holds only metadata and the capped
        // bytes live in record.payload.
        record.envelope.payload.clear();
        record.envelope.payload.shrink_to_fit();
    }
    redact_session_secret(record);
    return record;
}

// Fixed cost plus peer, detail, raw and payload bytes, 4 per target id, and the auth tag. An empty
// record costs 408, and adding a 512-byte detail makes it 920.
uint64_t estimated_packet_trace_bytes(const PacketTraceRecord& record) {
    return kRecordFixedBytes + record.peer.peer_id.size() + record.peer.address.size() + record.detail.size() +
           record.raw.size() + record.payload.size() + 4 * uint64_t{record.envelope.target.target_ids.size()} +
           record.envelope.auth_tag.size();
}

uint64_t PacketTraceStore::record_bytes(const PacketTraceRecord& record) { return estimated_packet_trace_bytes(record); }

void PacketTraceStore::configure(const PacketTraceStoreConfig& config) {
    config_ = config;
    // Reconfiguring drops every record and resets the byte total to zero.
    clear();
}

bool PacketTraceStore::enabled() const {
    // Any zero limit turns the store off, just as a mode other than 1 does.
    return config_.mode == 1 && config_.max_records != 0 && config_.max_total_bytes != 0;
}

PacketTraceRecord PacketTraceStore::sanitize(PacketTraceRecord record) const {
    // Clips again to the store's own limits, which can be tighter than those the record was built
    // with.
    if (clip_list(record.raw, config_.max_raw_bytes)) record.raw_truncated = true;
    if (clip_list(record.payload, config_.max_payload_bytes)) record.payload_truncated = true;

    bool clipped = clip_text(record.peer.peer_id, kMaxPeerTextBytes);
    clipped = clip_text(record.peer.address, kMaxPeerTextBytes) || clipped;
    clipped = clip_text(record.detail, kMaxDetailBytes) || clipped;
    // The counts are taken before clipping, so they report the original sizes even when the lists
    // are cut.
    record.target_id_count = record.envelope.target.target_ids.size();
    clipped = clip_list(record.envelope.target.target_ids, kMaxTargetIds) || clipped;
    record.auth_tag_len = record.envelope.auth_tag.size();
    clipped = clip_list(record.envelope.auth_tag, kMaxAuthTagBytes) || clipped;
    if (clipped) record.metadata_truncated = true;

    // Shorten the longer of the two byte copies until the record fits.
    uint64_t bytes = record_bytes(record);
    // Each pop removes one byte, so the estimate falls by exactly one per pass. A record still
    // over the limit once both copies are empty is evicted later by trim_to_limits.
    while (bytes > config_.max_total_bytes && !(record.raw.empty() && record.payload.empty())) {
        if (record.raw.size() > record.payload.size()) {
            record.raw.pop_back();
            record.raw_truncated = true;
        } else {
            record.payload.pop_back();
            record.payload_truncated = true;
        }
        --bytes;
    }
    record.envelope.payload.clear();
    redact_session_secret(record);
    return record;
}

bool PacketTraceStore::push(PacketTraceRecord record, PacketTraceRecord* stored) {
    if (!enabled()) return false;
    record = sanitize(std::move(record));
    // A caller's sequence is kept, and the counter moves past it so later assigned sequences stay
    // greater: a record carrying 10 sets the next to 11.
    if (record.sequence == 0) {
        record.sequence = next_sequence_++;
    } else {
        next_sequence_ = std::max(next_sequence_, record.sequence + 1);
    }
    if (record.timestamp_ms == 0) record.timestamp_ms = wall_clock_ms();
    total_bytes_ += record_bytes(record);
    records_.push_back(std::move(record));
    trim_to_limits();
    // Eviction removes the oldest first, so the new record is gone only when
    // the store is empty: then it was not kept.
    if (records_.empty()) return false;
    if (stored != nullptr) *stored = records_.back();
    return true;
}

void PacketTraceStore::trim_to_limits() {
    // Evicts from the oldest end until both limits hold, which can include the record just pushed.
    while (!records_.empty() && (records_.size() > config_.max_records || total_bytes_ > config_.max_total_bytes)) {
        total_bytes_ -= record_bytes(records_.front());
        records_.pop_front();
    }
}

// Copies the records oldest first.
std::vector<PacketTraceRecord> PacketTraceStore::snapshot() const { return {records_.begin(), records_.end()}; }

void PacketTraceStore::clear() {
    records_.clear();
    total_bytes_ = 0;
}

}  // namespace corvex
