#pragma once
// Digests and signatures of the updater, over OpenSSL.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "binding/result.hpp"

namespace app_lib::updater {

// Base64 with the URL-safe alphabet and no padding (RFC 4648 section 5).
std::string base64url_encode(std::string_view bytes);
// Only the canonical unpadded form decodes.
std::optional<std::string> base64url_decode(std::string_view text);

// HMAC-SHA-256 of `message` under `key`, base64url without padding.
std::string hmac_sha256_base64url(std::string_view key, std::string_view message);

using Ed25519PublicKey = std::array<unsigned char, 32>;
// A raw 32-byte public key in base64url.
std::optional<Ed25519PublicKey> decode_ed25519_public_key(std::string_view text);
// `signature` is the raw 64-byte signature.
bool ed25519_verify(const Ed25519PublicKey& key, std::string_view message, std::string_view signature);

// SHA-256 of a file's bytes as 64 lowercase hexadecimal digits.
tolvane::Result<std::string, std::string> sha256_file(const std::filesystem::path& path);

}  // namespace app_lib::updater
