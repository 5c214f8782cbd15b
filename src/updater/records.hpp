#pragma once
// The updater's JSON records: the update server's manifest envelope, the
// page's check request and the answers to the page.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "binding/result.hpp"

namespace app_lib::updater {

struct UpdateArtifactChunk {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::string sha256;
    std::optional<std::string> url;
};

struct UpdateArtifactInfo {
    std::string id;
    std::string fileName;
    std::uint64_t size = 0;
    std::string sha256;
    std::string signature;
    std::optional<std::string> platform;
    std::optional<std::string> arch;
    std::optional<std::string> downloadUrl;
    std::optional<std::string> expiresAt;
    std::string packageType;
    std::optional<std::string> baseVersion;
    std::optional<std::string> baseSha256;
    std::optional<std::string> targetSha256;
    std::string patchAlgorithm;
    std::vector<UpdateArtifactChunk> chunks;
    // An artifact of the same kind, or null; shared because records are never
    // changed once read.
    std::shared_ptr<const UpdateArtifactInfo> fallbackFullArtifact;
    std::string minUpdaterVersion;
    nlohmann::json installPlan;
    nlohmann::json rollbackPlan;
};

struct ServerCompatibilityInfo {
    std::string status;
    std::string reason;
};

struct ServerReleaseInfo {
    std::string releaseId;
    std::string target;
    std::string component;
    std::string version;
    std::string channel;
    std::string severity;
    std::string notes;
    std::string rolloutReason;
    ServerCompatibilityInfo compatibility;
    std::optional<UpdateArtifactInfo> artifact;
    std::vector<std::string> prechecks;
    std::optional<std::string> rollbackReleaseId;
};

struct ServerManifest {
    std::optional<std::uint32_t> manifestVersion;
    std::string state;
    std::string checkedAt;
    std::string serverId;
    std::optional<std::string> reason;
    std::vector<ServerReleaseInfo> releases;
};

struct ManifestEnvelope {
    ServerManifest manifest;
    std::string signature;
    std::optional<std::string> signatureAlgorithm;
};

struct UpdateComponentState {
    std::string target;
    std::string component;
    std::string version;
    std::optional<std::string> boardModel;
    std::optional<std::string> bootloaderVersion;
    std::vector<std::string> capabilities;
};

struct UpdateCheckRequest {
    std::string appVersion;
    std::string platform;
    std::string arch;
    std::string runtimeMode = "desktop";
    std::string channel;
    std::string clientId;
    std::string fleetId;
    std::vector<UpdateComponentState> selectedDevices;
    std::vector<std::string> capabilityFlags;
};

struct UpdateReleaseInfo {
    std::string releaseId;
    std::string target;
    std::string component;
    std::string currentVersion;
    std::string targetVersion;
    std::string channel;
    std::string severity;
    std::string notes;
    std::string rolloutReason;
    std::string compatibilityStatus;
    std::string compatibilityReason;
    std::optional<UpdateArtifactInfo> artifact;
    std::vector<std::string> prechecks;
    std::optional<std::string> rollbackReleaseId;
};

struct UpdateCheckResult {
    std::string state;
    std::string checkedAt;
    std::string serverId;
    std::optional<std::string> reason;
    std::vector<UpdateReleaseInfo> releases;
};

struct DownloadUpdateResult {
    std::string stagingPath;
};

struct VerifyUpdateResult {
    bool checksumVerified = false;
    bool signatureVerified = false;
};

struct InstallUpdateResult {
    bool restartRequired = true;
};

struct RollbackUpdateResult {
    std::string rollbackMarkerPath;
};

struct RepairUpdateResult {
    std::string repairMarkerPath;
};

struct CancelBeforeFlashResult {
    bool cancelled = true;
};

struct ExportUpdateLogsResult {
    std::string path;
};

// A manifest envelope from the server's reply or the cache file; the error is
// the reader's message with its line and column.
tolvane::Result<ManifestEnvelope, std::string> read_manifest_envelope(std::string_view text);
// The request from the page's JSON value; the error is the bare message.
tolvane::Result<UpdateCheckRequest, std::string> read_update_check_request(const nlohmann::json& value);

// Any JSON value by the manifest reader's rules (the staged metadata).
tolvane::Result<nlohmann::json, std::string> read_json_text(std::string_view text);

// The bytes the manifest signature covers: the manifest alone, compact.
std::string canonical_manifest_bytes(const ServerManifest& manifest);
// The content of the manifest cache file.
std::string pretty_envelope(const ManifestEnvelope& envelope);
std::string compact_devices(const std::vector<UpdateComponentState>& devices);
// An answer to the page: UpdateCheckResult or one of the small answer
// records above.
template <typename R>
std::string compact_result(const R& result);

}  // namespace app_lib::updater
