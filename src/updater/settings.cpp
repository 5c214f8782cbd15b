/*
 * Builds the updater's server settings from environment variables through env_text, which treats a
 * value that is unset or not valid UTF-8 as missing, so the built-in URL and signing key apply;
 * the public key has no fallback.
 */
#include "src/updater/settings.hpp"

#include <cstdlib>

#include "src/json/utf8_valid.hpp"

namespace app_lib::updater {

bool is_blank(std::string_view text) {
    // An empty view counts as blank, since nothing is found.
    return text.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos;
}

std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !tolvane::text::is_valid_utf8(value)) {
        return std::nullopt;
    }
    return std::string(value);
}

ServerSettings server_settings_from_env() {
    return ServerSettings{
        .server_url = env_text("TOLVANE_UPDATE_SERVER_URL").value_or(std::string(default_update_server_url)),
        .keys =
            ManifestKeys{
                .signing_key =
                    env_text("TOLVANE_UPDATER_MANIFEST_SIGNING_KEY").value_or(std::string(development_signing_key)),
                .public_key = env_text("TOLVANE_UPDATER_MANIFEST_PUBLIC_KEY"),
            },
    };
}

}  // namespace app_lib::updater
