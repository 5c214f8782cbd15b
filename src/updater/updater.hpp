#pragma once
// The updater's operations, one per page command: check, download, verify,
// then the plans written for a staged release. Nothing here installs, flashes
// or restarts anything.
// Each reads its settings afresh and keeps nothing in memory between calls.
#include <filesystem>
#include <string>
#include <string_view>

#include "src/updater/limits.hpp"
#include "src/updater/records.hpp"
#include "src/updater/settings.hpp"
#include "src/updater/tree.hpp"

namespace app_lib::updater {

// What one operation runs with.
struct UpdaterEnv {
    ServerSettings server;
    std::filesystem::path base;
    TransferLimits check_limits = manifest_check_limits;
    TransferLimits download_limits = artifact_download_limits;

    // The environment variables, the base directory and the default limits.
    static UpdaterEnv from_env();
};

// One GET of /api/v1/updates/check; a reply whose manifest signature passes
// is kept as last-manifest.json and answered with each release's current
// version.
Outcome<UpdateCheckResult> check_for_updates(const UpdateCheckRequest& request,
                                             const UpdaterEnv& env = UpdaterEnv::from_env());
std::string build_update_check_url(std::string_view server_base, const UpdateCheckRequest& request);
std::string percent_encode(std::string_view text);
// Whether `signature` signs the canonical manifest bytes. With a public key
// set only "ed25519:" signatures can pass; else only "dev-hmac-sha256:" ones
// under a non-blank key.
bool verify_manifest_signature(std::string_view manifest_bytes, std::string_view signature, const ManifestKeys& keys);

// Fetches the release's artifact (or, when that fails, its complete fallback)
// from the cached manifest into `staged`.
Outcome<DownloadUpdateResult> download_update(std::string_view release_id,
                                              const UpdaterEnv& env = UpdaterEnv::from_env());
// Hashes the staged file again and judges it against the cached manifest.
Outcome<VerifyUpdateResult> verify_update(std::string_view release_id, const UpdaterEnv& env = UpdaterEnv::from_env());

// The install plan for a downloaded release; its staged metadata is rewritten
// without the artifact id. Answers the artifact's path.
Outcome<DownloadUpdateResult> stage_update(std::string_view release_id,
                                           const std::filesystem::path& base = updater_base_dir());
// The install plan alone; a prior stage_update is not needed.
Outcome<InstallUpdateResult> install_update(std::string_view release_id,
                                            const std::filesystem::path& base = updater_base_dir());
// Plans for any release id, known to a manifest or not.
Outcome<RollbackUpdateResult> rollback_update(std::string_view release_id,
                                              const std::filesystem::path& base = updater_base_dir());
Outcome<RepairUpdateResult> repair_update(std::string_view release_id,
                                          const std::filesystem::path& base = updater_base_dir());
// Only acknowledges: there is nothing in flight to stop.
Outcome<CancelBeforeFlashResult> cancel_before_flash(std::string_view release_id);
// Where the plans lie; the folder need not exist yet.
ExportUpdateLogsResult export_update_logs(const std::filesystem::path& base = updater_base_dir());

// One artifact into `staged` through its partial file; answers its path.
Outcome<std::filesystem::path> download_artifact(std::string_view server_base, const std::filesystem::path& base,
                                                 std::string_view release_id, const UpdateArtifactInfo& artifact,
                                                 const TransferLimits& limits = artifact_download_limits);
// Removes whatever file an earlier attempt left at `partial`.
Done cleanup_partial_download(const std::filesystem::path& partial);
// The artifact's signature text is plausible: not blank, no "invalid".
bool verify_package_signature(std::string_view signature);

}  // namespace app_lib::updater
