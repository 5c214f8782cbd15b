/*
 * Moves data across the C boundary: fixed text fields are read with field_text and written with
 * safe_copy, target selectors and runtime configurations are converted between the C records and
 * the library's types, and library codes are folded into the exported result range. The validate_
 * functions are the argument checks that exported functions run before any conversion.
 * to_target_selector relies on that order for its scope handling.
 */
#include "link/c_api/c_abi.hpp"

#include <algorithm>
#include <cstring>

#include "link/protocol/utf8.hpp"

namespace corvex_c_abi {

// Clips to capacity - 1 bytes without splitting a UTF-8 character, then writes one NUL after them.
// For example, "ab" plus a two-byte character into 4 bytes gives a limit of 3; the character would
// end at byte 4, so n is 2. Bytes after that NUL are left as they were.
void safe_copy(char* dst, size_t capacity, std::string_view text) {
    if (dst == nullptr || capacity == 0) return;
    const size_t n = corvex::utf8_clip_length(text, capacity - 1);
    std::memcpy(dst, text.data(), n);
    dst[n] = '\0';
}

// strnlen stops at the first NUL or at capacity, so a field filled to its end without a NUL is
// read whole.
std::string_view field_text(const char* field, size_t capacity) {
    return std::string_view(field, strnlen(field, capacity));
}

// Values below INTERNAL pass unchanged and larger ones are clamped by min, so 100 becomes
// INTERNAL's 15. The three codes named here keep their own numbers.
int to_result(corvex::ErrorCode code) {
    if (code == corvex::ErrorCode::SUPERSEDED_BY_LAND || code == corvex::ErrorCode::SUPERSEDED_BY_RETURN ||
        code == corvex::ErrorCode::LINK_BUSY) {
        return static_cast<int>(code);
    }
    return std::min(static_cast<int>(code), static_cast<int>(corvex::ErrorCode::INTERNAL));
}

// Scope and agent_type are copied for every scope; broadcast leaves target_ids empty and group_id
// at its default, and the reserved fields of the record are never read.
corvex::TargetSelector to_target_selector(const corvex_target_selector& target) {
    corvex::TargetSelector out;
    out.scope = target.scope;
    out.agent_type = target.agent_type;
    // Callers have checked the scope with validate_target.
    if (target.scope == static_cast<uint8_t>(corvex::TargetScope::Entity)) {
        out.target_ids = {target.target_id};
    } else if (target.scope == static_cast<uint8_t>(corvex::TargetScope::Group)) {
        out.group_id = target.group_id;
    }
    return out;
}

corvex_target_selector to_c_target_selector(const corvex::TargetSelector& target) {
    // Value-initialised so the reserved fields are 0, and struct_size is set so that
    // validate_target accepts the record if it is passed back in.
    corvex_target_selector out{};
    out.struct_size = sizeof(corvex_target_selector);
    out.scope = target.scope;
    out.agent_type = target.agent_type;
    // Keeps only the first of several ids, and 0 when there are none.
    out.target_id = target.target_ids.empty() ? 0 : target.target_ids.front();
    out.group_id = target.group_id;
    return out;
}

void to_c_peer(std::string_view peer_id, corvex_peer* out) {
    if (out == nullptr) return;
    *out = corvex_peer{};
    safe_copy(out->peer_id, peer_id);
}

corvex::RuntimeConfig to_runtime_config(const corvex_runtime_config& config) {
    corvex::RuntimeConfig out;
    out.udp_bind_port = config.udp_bind_port;
    out.udp_target_port = config.udp_target_port;
    out.tcp_listen_port = config.tcp_listen_port;
    out.tcp_connect_timeout_ms = config.tcp_connect_timeout_ms;
    // Raised, never lowered: a poll of 0 becomes 1 and a buffer of 80 bytes becomes 65536, while
    // larger values pass unchanged.
    out.tcp_poll_interval_ms = std::max(config.tcp_poll_interval_ms, MIN_POLL_INTERVAL_MS);
    out.max_buffer_bytes = std::max(config.max_buffer_bytes, MIN_BUFFER_BYTES);
    // An empty field keeps the library default instead of setting an empty group.
    if (config.multicast_group[0] != '\0') out.multicast_group = field_text(config.multicast_group);
    out.identity.agent_type = config.agent_type;
    out.identity.agent_id = config.agent_id;
    out.identity.role = config.role;
    out.capability_flags = config.capability_flags;
    if (config.shared_secret[0] != '\0') out.shared_secret = field_text(config.shared_secret);
    // Values outside 1 to 3 keep the default mode, as do qos entries other than 1 or 2 below.
    if (config.reserved_mode >= 1 && config.reserved_mode <= 3) out.reserved_mode = config.reserved_mode;
    for (size_t i = 0; i < out.qos_transport.size(); ++i) {
        const uint8_t transport = config.qos_transport[i];
        if (transport == 1 || transport == 2) out.qos_transport[i] = transport;
    }
    // The fallback cannot be switched off through the record.
    out.tcp_fallback = config.tcp_fallback != 0 || out.tcp_fallback;
    return out;
}

bool validate_peer(const corvex_peer* peer) { return peer != nullptr && peer->peer_id[0] != '\0'; }

bool validate_session(const corvex_session* session) { return session != nullptr && session->session_id != 0; }

bool validate_target(const corvex_target_selector* target) {
    // struct_size must match exactly, so a record of another size, or a 64-bit value with high
    // bits set, is refused.
    return target != nullptr && target->struct_size == sizeof(corvex_target_selector) &&
           target->scope >= static_cast<uint8_t>(corvex::TargetScope::Entity) &&
           target->scope <= static_cast<uint8_t>(corvex::TargetScope::Broadcast);
}

// A comma goes between items with no spaces, and empty items are kept, so {"", "b", ""} gives
// ",b," and an empty list gives "".
std::string join_csv(const std::vector<std::string>& items) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i != 0) out += ',';
        out += items[i];
    }
    return out;
}

}  // namespace corvex_c_abi
