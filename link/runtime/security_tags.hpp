#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "link/protocol/envelope.hpp"
#include "link/config/runtime_config.hpp"

namespace corvex {

inline constexpr size_t RUNTIME_AUTH_TAG_BYTES = 8;

// True unless the envelope speaks protocol 1.1.
bool runtime_protocol_version_mismatch(const SecureEnvelope& envelope);
// True unless the payload schema is version 1.
bool runtime_schema_version_mismatch(const SecureEnvelope& envelope);
// True only when both times are set and the envelope is strictly older than
// its time to live; a creation time in the future never expires.
bool runtime_envelope_expired(const SecureEnvelope& envelope, uint64_t now_ms);

// Keyed 64-bit FNV-1a over the secret and every field a peer could alter
// (not the lengths, the source's group ids, the tag itself or the checksum),
// using the envelope's own key epoch. Eight bytes, least significant first.
std::vector<uint8_t> make_runtime_auth_tag(const RuntimeConfig& config, const SecureEnvelope& envelope);

// When the configuration requires tags: stamps the configured key epoch and
// the tag. Must run after every other field has its final value.
void apply_runtime_security_tag(const RuntimeConfig& config, SecureEnvelope* envelope);

// "epoch:source type:source id:message id", the identity of a tagged envelope
// for replay detection.
std::string runtime_security_replay_key(const SecureEnvelope& envelope);

}  // namespace corvex
