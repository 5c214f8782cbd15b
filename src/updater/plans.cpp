/*
 * Writes the updater's on-disk plans for a release under `base`. Stage and install both resolve
 * the release's staged artifact through `staged_artifact`: check the id, make sure the staging
 * folder exists, then read the artifact path from the release's metadata. Stage also rewrites that
 * metadata before writing the install plan; install writes only the plan. Rollback and repair
 * write their marker or plan straight away, with no staged lookup. Cancel only checks the id, and
 * export only computes the plans folder path.
 */
#include <string>

#include "src/updater/updater.hpp"

namespace app_lib::updater {

namespace fs = std::filesystem;

namespace {

// Written as the reason of every rollback marker; the tests expect this exact text in the marker
// file.
constexpr std::string_view rollback_reason = "operator requested rollback";

// The staged artifact of a downloaded release.
Outcome<fs::path> staged_artifact(std::string_view release_id, const fs::path& base) {
    // The id is checked before any folder is made, so a blank or unsafe id such as "../ok" fails
    // with nothing written.
    if (auto checked = check_release_id(release_id); !checked) {
        return tolvane::err(std::move(checked.error()));
    }
    // The staging folder is made before the metadata is read, so for a valid id a missing metadata
    // file fails only after the folder exists.
    if (auto dir = create_updater_staging_dir(base); !dir) {
        return dir;
    }
    // Reads the artifact path from the release's metadata under updater/staged; the tests expect
    // missing files, truncated JSON and a null stagingPath to fail here.
    return read_staging_path(base, release_id);
}

}  // namespace

Outcome<DownloadUpdateResult> stage_update(std::string_view release_id, const fs::path& base) {
    auto staging = staged_artifact(release_id, base);
    if (!staging) {
        return tolvane::err(std::move(staging.error()));
    }
    // The metadata is rewritten before the plan, so if writing the plan fails the rewritten
    // metadata stays, and the test checks that it does.
    if (auto metadata = write_staged_metadata(base, release_id, *staging); !metadata) {
        return tolvane::err(std::move(metadata.error()));
    }
    if (auto plan = write_install_plan(base, release_id, *staging, true); !plan) {
        return tolvane::err(std::move(plan.error()));
    }
    return DownloadUpdateResult{path_text(*staging)};
}

Outcome<InstallUpdateResult> install_update(std::string_view release_id, const fs::path& base) {
    auto staging = staged_artifact(release_id, base);
    if (!staging) {
        return tolvane::err(std::move(staging.error()));
    }
    // Install does not rewrite the metadata, so a download's metadata keeps its artifact id when
    // only install has run.
    if (auto plan = write_install_plan(base, release_id, *staging, true); !plan) {
        return tolvane::err(std::move(plan.error()));
    }
    return InstallUpdateResult{true};
}

Outcome<RollbackUpdateResult> rollback_update(std::string_view release_id, const fs::path& base) {
    // There is no staged lookup, so an id that no manifest or staging file knows still gets a
    // marker.
    auto plan = write_rollback_marker(base, release_id, rollback_reason);
    if (!plan) {
        return tolvane::err(std::move(plan.error()));
    }
    return RollbackUpdateResult{path_text(*plan)};
}

Outcome<RepairUpdateResult> repair_update(std::string_view release_id, const fs::path& base) {
    auto plan = write_repair_plan(base, release_id);
    if (!plan) {
        return tolvane::err(std::move(plan.error()));
    }
    return RepairUpdateResult{path_text(*plan)};
}

Outcome<CancelBeforeFlashResult> cancel_before_flash(std::string_view release_id) {
    // Touches no file, so any id that is not blank will do.
    if (is_blank(release_id)) {
        return tolvane::err(std::string(release_id_required));
    }
    return CancelBeforeFlashResult{true};
}

// Only computes the path and creates nothing. An empty base yields the relative "updater/plans".
ExportUpdateLogsResult export_update_logs(const fs::path& base) { return {path_text(updater_plans_dir(base))}; }

}  // namespace app_lib::updater
