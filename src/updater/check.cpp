/*
 * Checks the update server for releases: a query URL is built from the client's request, the
 * manifest envelope is fetched with a size limit, its signature is checked against the configured
 * keys, and only then is the envelope cached under the updater's base directory. The verified
 * manifest's releases are then mapped into the result, each paired with the version currently
 * installed for its target and component.
 */
#include <openssl/crypto.h>

#include "src/json/utf8_text.hpp"
#include "src/updater/crypto.hpp"
#include "src/updater/http_get.hpp"
#include "src/updater/updater.hpp"

namespace app_lib::updater {

namespace {

// The signature text starts with one of these prefixes, naming the scheme that the rest of it
// uses.
constexpr std::string_view hmac_prefix = "dev-hmac-sha256:";
constexpr std::string_view ed25519_prefix = "ed25519:";

// Example: "base//" becomes "base", so adding "/api/..." never yields a double slash.
std::string without_trailing_slashes(std::string_view base) {
    while (!base.empty() && base.back() == '/') {
        base.remove_suffix(1);
    }
    return std::string(base);
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            out += separator;
        }
        out += parts[i];
    }
    return out;
}

// The installed version of the first selected device matching the release's target and component;
// the app's own version when none matches.
std::string current_version(const UpdateCheckRequest& request, const ServerReleaseInfo& release) {
    for (const auto& device : request.selectedDevices) {
        if (device.target == release.target && device.component == release.component) {
            return device.version;
        }
    }
    return request.appVersion;
}

UpdateCheckResult result_for(const UpdateCheckRequest& request, const ServerManifest& manifest) {
    // The manifest's state, check time, server id and reason are copied; releases start empty and
    // are filled below in manifest order.
    UpdateCheckResult result{manifest.state, manifest.checkedAt, manifest.serverId, manifest.reason, {}};
    for (const auto& release : manifest.releases) {
        result.releases.push_back(UpdateReleaseInfo{
            .releaseId = release.releaseId,
            .target = release.target,
            .component = release.component,
            .currentVersion = current_version(request, release),
            .targetVersion = release.version,
            .channel = release.channel,
            .severity = release.severity,
            .notes = release.notes,
            .rolloutReason = release.rolloutReason,
            .compatibilityStatus = release.compatibility.status,
            .compatibilityReason = release.compatibility.reason,
            .artifact = release.artifact,
            .prechecks = release.prechecks,
            .rollbackReleaseId = release.rollbackReleaseId,
        });
    }
    return result;
}

}  // namespace

UpdaterEnv UpdaterEnv::from_env() { return UpdaterEnv{server_settings_from_env(), updater_base_dir()}; }

// Keeps only the unreserved characters letters, digits, '-', '.', '_' and '~', and writes each
// other byte as '%' with two upper-case hex digits; for example a space becomes "%20" and the byte
// 0xC3 becomes "%C3".
std::string percent_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0F]);
        }
    }
    return out;
}

std::string build_update_check_url(std::string_view server_base, const UpdateCheckRequest& request) {
    std::vector<UpdateComponentState> devices = request.selectedDevices;
    if (devices.empty()) {
        // With no selected devices the desktop app itself is reported as the one component, at the
        // app's version.
        devices.push_back({"gcs-desktop", "gcs-desktop", request.appVersion, std::nullopt, std::nullopt, {}});
    }
    // An array rather than a map, so the query keys always appear in this order.
    const std::pair<std::string_view, std::string> pairs[] = {
        {"appVersion", request.appVersion},
        {"platform", request.platform},
        {"arch", request.arch},
        {"channel", request.channel},
        {"clientId", request.clientId},
        {"fleetId", request.fleetId},
        {"selectedDevices", compact_devices(devices)},
        {"capabilityFlags", joined(request.capabilityFlags, ",")},
    };
    // The query always carries all eight keys, even when a value is empty.
    std::string url = without_trailing_slashes(server_base) + "/api/v1/updates/check?";
    bool first = true;
    for (const auto& [key, value] : pairs) {
        if (!first) {
            url += '&';
        }
        first = false;
        url += key;
        url += '=';
        url += percent_encode(value);
    }
    return url;
}

bool verify_manifest_signature(std::string_view manifest_bytes, std::string_view signature, const ManifestKeys& keys) {
    if (keys.public_key) {
        // No downgrade: with a public key only its scheme can pass.
        if (!signature.starts_with(ed25519_prefix)) {
            return false;
        }
        const auto key = decode_ed25519_public_key(*keys.public_key);
        const auto raw = base64url_decode(signature.substr(ed25519_prefix.size()));
        // The key must decode, the signature text must be canonical base64url, and the signature
        // must verify; a failure at any step refuses the manifest.
        return key && raw && ed25519_verify(*key, manifest_bytes, *raw);
    }
    // The HMAC scheme applies only when no public key is configured, and a blank signing key
    // refuses every manifest.
    if (!signature.starts_with(hmac_prefix) || is_blank(keys.signing_key)) {
        return false;
    }
    const std::string expected = hmac_sha256_base64url(keys.signing_key, manifest_bytes);
    const std::string_view given = signature.substr(hmac_prefix.size());
    // Lengths are compared first because CRYPTO_memcmp needs two buffers of the same size; its
    // comparison time does not depend on where the bytes differ.
    return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

Outcome<UpdateCheckResult> check_for_updates(const UpdateCheckRequest& request, const UpdaterEnv& env) {
    // A malformed public key is reported before any network request is made.
    if (env.server.keys.public_key && !decode_ed25519_public_key(*env.server.keys.public_key)) {
        return tolvane::err(
            std::string("TOLVANE_UPDATER_MANIFEST_PUBLIC_KEY is not a 32-byte Ed25519 public key in base64url"));
    }
    const std::string url = build_update_check_url(env.server.server_url, request);
    auto body = get_text(url, max_manifest_bytes, env.check_limits);
    if (!body) {
        // Only network failures get the prefix; other failures, such as a body over
        // max_manifest_bytes, pass their text through.
        if (body.error().kind == GetFailure::Kind::network) {
            return tolvane::err("network manifest check failed: " + body.error().text);
        }
        return tolvane::err(std::move(body.error().text));
    }
    // Invalid UTF-8 in the body is replaced before parsing, so the parser only ever sees valid
    // text.
    auto envelope = read_manifest_envelope(tolvane::text::utf8_lossy(*body));
    if (!envelope) {
        return tolvane::err(std::move(envelope.error()));
    }
    // The signature covers the canonical bytes of the parsed manifest, not the raw body, so
    // changes in formatting or key order do not break it.
    if (!verify_manifest_signature(canonical_manifest_bytes(envelope->manifest), envelope->signature,
                                   env.server.keys)) {
        return tolvane::err(std::string("manifest signature invalid"));
    }
    // Nothing is written to disk until the signature has been verified, and the staging directory
    // is created before the cached envelope is written.
    if (auto dir = create_updater_staging_dir(env.base); !dir) {
        return tolvane::err(std::move(dir.error()));
    }
    if (auto written = write_cached_envelope(env.base, *envelope); !written) {
        return tolvane::err(std::move(written.error()));
    }
    return result_for(request, envelope->manifest);
}

}  // namespace app_lib::updater
