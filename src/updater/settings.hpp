#pragma once
// The updater's settings from the environment, read afresh by each operation.
#include <optional>
#include <string>
#include <string_view>

namespace app_lib::updater {

// Without a configured server no check leaves this machine.
inline constexpr std::string_view default_update_server_url = "http://127.0.0.1:8787";
// Development only: signs the manifests of a local test server. A real server
// signs with its Ed25519 key, and setting its public key turns this scheme off.
inline constexpr std::string_view development_signing_key = "tolvane-dev-manifest-key";

struct ManifestKeys {
    // Key of the keyed ("dev-hmac-sha256:") scheme, as its bytes.
    std::string signing_key;
    // Raw Ed25519 public key in base64url; when set, only that scheme passes.
    std::optional<std::string> public_key;
};

struct ServerSettings {
    std::string server_url;
    ManifestKeys keys;
};

// TOLVANE_UPDATE_SERVER_URL, TOLVANE_UPDATER_MANIFEST_SIGNING_KEY and
// TOLVANE_UPDATER_MANIFEST_PUBLIC_KEY; a variable that is unset or not valid
// UTF-8 counts as unset.
ServerSettings server_settings_from_env();

// Empty after trimming whitespace.
bool is_blank(std::string_view text);

// An environment variable's value, if set and valid UTF-8.
std::optional<std::string> env_text(const char* name);

}  // namespace app_lib::updater
