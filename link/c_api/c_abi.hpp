#pragma once
// Conversions and argument checks shared by every exported C function.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "corvex_ffi.h"
#include "link/protocol/envelope.hpp"
#include "link/protocol/error_code.hpp"
#include "link/config/runtime_config.hpp"

namespace corvex_c_abi {

// Smallest receive poll interval and stream buffer a started runtime gets:
// a poll interval of 0 would spin its receive loops, and a buffer that cannot
// hold a whole datagram would drop every larger frame.
inline constexpr uint32_t MIN_POLL_INTERVAL_MS = 1;
inline constexpr uint64_t MIN_BUFFER_BYTES = 65536;

// Copies `text` into a fixed field of `capacity` bytes, cut on a UTF-8
// character boundary so that at least one NUL byte remains behind it.
void safe_copy(char* dst, size_t capacity, std::string_view text);

template <size_t N>
void safe_copy(char (&dst)[N], std::string_view text) {
    safe_copy(dst, N, text);
}

// Text of a fixed input field: up to its first NUL, never beyond the field.
std::string_view field_text(const char* field, size_t capacity);

template <size_t N>
std::string_view field_text(const char (&field)[N]) {
    return field_text(field, N);
}

// The peer id of a peer record, as the runtime takes it.
inline std::string peer_id_of(const corvex_peer& peer) { return std::string(field_text(peer.peer_id)); }

// Library codes of 15 and above are reported as 15, but for the two
// superseded codes, which keep their own numbers.
int to_result(corvex::ErrorCode code);

corvex::TargetSelector to_target_selector(const corvex_target_selector& target);
corvex_target_selector to_c_target_selector(const corvex::TargetSelector& target);
void to_c_peer(std::string_view peer_id, corvex_peer* out);
corvex::RuntimeConfig to_runtime_config(const corvex_runtime_config& config);

bool validate_peer(const corvex_peer* peer);
bool validate_session(const corvex_session* session);
// Also refuses scopes other than entity, group and broadcast, so that a
// corrupt selector is never sent as a broadcast.
bool validate_target(const corvex_target_selector* target);

// The standard check of the peer-addressed operations.
inline bool validate_route(const corvex_runtime* rt, const corvex_peer* peer, const corvex_session* session,
                           const corvex_target_selector* target) {
    return rt != nullptr && validate_peer(peer) && validate_session(session) && validate_target(target);
}

// Writes a command or system-service handle (same fields) into `out`.
template <typename Handle>
void fill_command_handle(const Handle& handle, corvex_command_handle* out) {
    if (out == nullptr) return;
    *out = corvex_command_handle{};
    out->session_id = handle.session_id;
    out->message_id = handle.message_id;
    out->correlation_id = handle.correlation_id;
    out->target = to_c_target_selector(handle.target);
}

std::string join_csv(const std::vector<std::string>& items);

}  // namespace corvex_c_abi
