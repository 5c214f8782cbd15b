#pragma once
// The updater's directory tree, its only persistent state:
//   <base>/updater/last-manifest.json     last envelope whose signature passed
//   <base>/updater/staged/<fileName>      downloaded artifacts
//   <base>/updater/staged/<releaseId>.json  staged metadata
//   <base>/updater/plans/<releaseId>.{install,rollback,repair}.json
// Folders are created 0700 and every file is replaced atomically. The base and
// every folder below it are used only while each is a real directory of this
// user that no other user may write to; files are never opened through a link.
#include <filesystem>
#include <string>
#include <string_view>

#include "binding/result.hpp"
#include "src/updater/records.hpp"

namespace app_lib::updater {

template <typename T>
using Outcome = tolvane::Result<T, std::string>;
using Done = tolvane::Status<std::string>;

// The value of every createdAt: no clock is read.
inline constexpr std::string_view plan_created_at = "1970-01-01T00:00:00.000Z";

// TOLVANE_UPDATER_STATE_DIR verbatim (even empty), else
// tolvane-gcs-native-updater in the temporary directory.
std::filesystem::path updater_base_dir();
std::filesystem::path updater_cache_path(const std::filesystem::path& base);
std::filesystem::path updater_staged_dir(const std::filesystem::path& base);
std::filesystem::path updater_plans_dir(const std::filesystem::path& base);

// Create the folder with its missing parents; answer its path. A folder of
// the tree that is a link, not a directory, another user's or writable by
// other users fails with "updater folder <path> <what is wrong>".
Outcome<std::filesystem::path> create_updater_staging_dir(const std::filesystem::path& base);
Outcome<std::filesystem::path> create_updater_plans_dir(const std::filesystem::path& base);
// The same checks of the base, `updater` and `staged`, creating nothing.
Done check_updater_staging_dir(const std::filesystem::path& base);

inline constexpr std::string_view release_id_required = "release id is required";

// release_id_required for an id that is blank after trimming,
// "unsafe release id" for one that is not one plain file-name component.
Done check_release_id(std::string_view release_id);

// The artifact's place in `staged`, or "unsafe artifact file name". Creates
// nothing.
Outcome<std::filesystem::path> ensure_safe_staged_path(const std::filesystem::path& base, std::string_view file_name);
// Where an artifact is written before its digest is checked: fw-1.2.bin ->
// fw-1.2.partial, image -> image.partial.
std::filesystem::path partial_path(const std::filesystem::path& target);

// Reads last-manifest.json; the signature is not checked again.
Outcome<ManifestEnvelope> read_cached_envelope(const std::filesystem::path& base);
// Writes last-manifest.json (its folder must exist).
Done write_cached_envelope(const std::filesystem::path& base, const ManifestEnvelope& envelope);

// Staged metadata of a release: these create `staged` first and answer the
// metadata file's path.
Outcome<std::filesystem::path> write_staged_metadata(const std::filesystem::path& base, std::string_view release_id,
                                                     const std::filesystem::path& staging_path);
Outcome<std::filesystem::path> write_staged_metadata_with_artifact(const std::filesystem::path& base,
                                                                   std::string_view release_id,
                                                                   std::string_view artifact_id,
                                                                   const std::filesystem::path& staging_path);
// The stagingPath of a release's staged metadata; "staged metadata missing
// stagingPath" when it holds no such string.
Outcome<std::filesystem::path> read_staging_path(const std::filesystem::path& base, std::string_view release_id);

// Plans: these create `plans` first and answer the plan's path.
Outcome<std::filesystem::path> write_install_plan(const std::filesystem::path& base, std::string_view release_id,
                                                  const std::filesystem::path& artifact_path, bool restart_required);
Outcome<std::filesystem::path> write_rollback_marker(const std::filesystem::path& base, std::string_view release_id,
                                                     std::string_view reason);
Outcome<std::filesystem::path> write_repair_plan(const std::filesystem::path& base, std::string_view release_id);

// A path as text, invalid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// Replaces `target` whole: a temporary file beside it, then a rename.
Done write_file_atomically(const std::filesystem::path& target, std::string_view bytes);
Outcome<std::string> read_file_text(const std::filesystem::path& path);

}  // namespace app_lib::updater
