/*
 * Describes each updater record to the JSON library by specializing `Record` with a type name and
 * an ordered list of key-to-member fields. The readers and writers below use these lists. The
 * manifest envelope is read from text and the check request from an already parsed JSON value.
 * Manifests are written compact for signing, envelopes are written pretty for the cache file, and
 * device lists and page answers are written compact. The order of each field list is the order
 * members are written in, so it fixes the canonical bytes that a manifest signature covers.
 */
#include "src/updater/records.hpp"
#include "src/updater/request_record.hpp"

#include "src/json/record.hpp"
#include "src/json/record_writer.hpp"
#include "src/json/typed_reader.hpp"

namespace u = app_lib::updater;

namespace tolvane::json {

// `name` appears in read errors ("expected struct UpdateArtifactChunk"), and the four fields are
// the element count demanded when a chunk arrives as an array.
template <>
struct Record<u::UpdateArtifactChunk> {
    static constexpr std::string_view name = "UpdateArtifactChunk";
    // Each key string is the JSON key read and written for that member, and the listed order is
    // the output order.
    static constexpr auto fields = std::tuple{
        field("offset", &u::UpdateArtifactChunk::offset),
        field("size", &u::UpdateArtifactChunk::size),
        field("sha256", &u::UpdateArtifactChunk::sha256),
        field("url", &u::UpdateArtifactChunk::url),
    };
};

template <>
struct Record<u::UpdateArtifactInfo> {
    static constexpr std::string_view name = "UpdateArtifactInfo";
    // Nineteen fields. `fallbackFullArtifact` is read recursively, and a JSON null gives an empty
    // pointer. `installPlan` and `rollbackPlan` are free-form JSON: they must be present, but they
    // may be null, and their object members are written in key order.
    static constexpr auto fields = std::tuple{
        field("id", &u::UpdateArtifactInfo::id),
        field("fileName", &u::UpdateArtifactInfo::fileName),
        field("size", &u::UpdateArtifactInfo::size),
        field("sha256", &u::UpdateArtifactInfo::sha256),
        field("signature", &u::UpdateArtifactInfo::signature),
        field("platform", &u::UpdateArtifactInfo::platform),
        field("arch", &u::UpdateArtifactInfo::arch),
        field("downloadUrl", &u::UpdateArtifactInfo::downloadUrl),
        field("expiresAt", &u::UpdateArtifactInfo::expiresAt),
        field("packageType", &u::UpdateArtifactInfo::packageType),
        field("baseVersion", &u::UpdateArtifactInfo::baseVersion),
        field("baseSha256", &u::UpdateArtifactInfo::baseSha256),
        field("targetSha256", &u::UpdateArtifactInfo::targetSha256),
        field("patchAlgorithm", &u::UpdateArtifactInfo::patchAlgorithm),
        field("chunks", &u::UpdateArtifactInfo::chunks),
        field("fallbackFullArtifact", &u::UpdateArtifactInfo::fallbackFullArtifact),
        field("minUpdaterVersion", &u::UpdateArtifactInfo::minUpdaterVersion),
        field("installPlan", &u::UpdateArtifactInfo::installPlan),
        field("rollbackPlan", &u::UpdateArtifactInfo::rollbackPlan),
    };
};

template <>
struct Record<u::ServerCompatibilityInfo> {
    static constexpr std::string_view name = "ServerCompatibilityInfo";
    // Given as a one-element array, this record is refused with "expected ... with 2 elements".
    static constexpr auto fields = std::tuple{
        field("status", &u::ServerCompatibilityInfo::status),
        field("reason", &u::ServerCompatibilityInfo::reason),
    };
};

template <>
struct Record<u::ServerReleaseInfo> {
    static constexpr std::string_view name = "ServerReleaseInfo";
    // `artifact` and `rollbackReleaseId` are optional members and may be absent from the received
    // text; they are written back as null.
    static constexpr auto fields = std::tuple{
        field("releaseId", &u::ServerReleaseInfo::releaseId),
        field("target", &u::ServerReleaseInfo::target),
        field("component", &u::ServerReleaseInfo::component),
        field("version", &u::ServerReleaseInfo::version),
        field("channel", &u::ServerReleaseInfo::channel),
        field("severity", &u::ServerReleaseInfo::severity),
        field("notes", &u::ServerReleaseInfo::notes),
        field("rolloutReason", &u::ServerReleaseInfo::rolloutReason),
        field("compatibility", &u::ServerReleaseInfo::compatibility),
        field("artifact", &u::ServerReleaseInfo::artifact),
        field("prechecks", &u::ServerReleaseInfo::prechecks),
        field("rollbackReleaseId", &u::ServerReleaseInfo::rollbackReleaseId),
    };
};

template <>
struct Record<u::ServerManifest> {
    static constexpr std::string_view name = "ServerManifest";
    // `manifestVersion` is read as an unsigned 32-bit number, so -1, 4294967296, 1.0 and "1" are
    // all refused.
    static constexpr auto fields = std::tuple{
        field("manifestVersion", &u::ServerManifest::manifestVersion),
        field("state", &u::ServerManifest::state),
        field("checkedAt", &u::ServerManifest::checkedAt),
        field("serverId", &u::ServerManifest::serverId),
        field("reason", &u::ServerManifest::reason),
        field("releases", &u::ServerManifest::releases),
    };
};

template <>
struct Record<u::ManifestEnvelope> {
    // `signature` is required and may not be repeated; `signatureAlgorithm` may be absent.
    static constexpr std::string_view name = "ManifestEnvelope";
    static constexpr auto fields = std::tuple{
        field("manifest", &u::ManifestEnvelope::manifest),
        field("signature", &u::ManifestEnvelope::signature),
        field("signatureAlgorithm", &u::ManifestEnvelope::signatureAlgorithm),
    };
};

template <>
struct Record<u::UpdateReleaseInfo> {
    static constexpr std::string_view name = "UpdateReleaseInfo";
    // The page's form of a release: the two compatibility members are flat strings here, and the
    // single version is split into currentVersion and targetVersion.
    static constexpr auto fields = std::tuple{
        field("releaseId", &u::UpdateReleaseInfo::releaseId),
        field("target", &u::UpdateReleaseInfo::target),
        field("component", &u::UpdateReleaseInfo::component),
        field("currentVersion", &u::UpdateReleaseInfo::currentVersion),
        field("targetVersion", &u::UpdateReleaseInfo::targetVersion),
        field("channel", &u::UpdateReleaseInfo::channel),
        field("severity", &u::UpdateReleaseInfo::severity),
        field("notes", &u::UpdateReleaseInfo::notes),
        field("rolloutReason", &u::UpdateReleaseInfo::rolloutReason),
        field("compatibilityStatus", &u::UpdateReleaseInfo::compatibilityStatus),
        field("compatibilityReason", &u::UpdateReleaseInfo::compatibilityReason),
        field("artifact", &u::UpdateReleaseInfo::artifact),
        field("prechecks", &u::UpdateReleaseInfo::prechecks),
        field("rollbackReleaseId", &u::UpdateReleaseInfo::rollbackReleaseId),
    };
};

template <>
struct Record<u::UpdateCheckResult> {
    static constexpr std::string_view name = "UpdateCheckResult";
    // Written to the page with every member present, and null where an optional member is empty.
    static constexpr auto fields = std::tuple{
        field("state", &u::UpdateCheckResult::state),
        field("checkedAt", &u::UpdateCheckResult::checkedAt),
        field("serverId", &u::UpdateCheckResult::serverId),
        field("reason", &u::UpdateCheckResult::reason),
        field("releases", &u::UpdateCheckResult::releases),
    };
};

template <>
struct Record<u::DownloadUpdateResult> {
    static constexpr std::string_view name = "DownloadUpdateResult";
    // Each single-member answer is written as a one-key object, for example
    // {"stagingPath":"/s/fw.bin"}.
    static constexpr auto fields = std::tuple{field("stagingPath", &u::DownloadUpdateResult::stagingPath)};
};

template <>
struct Record<u::VerifyUpdateResult> {
    static constexpr std::string_view name = "VerifyUpdateResult";
    static constexpr auto fields = std::tuple{
        field("checksumVerified", &u::VerifyUpdateResult::checksumVerified),
        field("signatureVerified", &u::VerifyUpdateResult::signatureVerified),
    };
};

template <>
struct Record<u::InstallUpdateResult> {
    static constexpr std::string_view name = "InstallUpdateResult";
    static constexpr auto fields = std::tuple{field("restartRequired", &u::InstallUpdateResult::restartRequired)};
};

template <>
struct Record<u::RollbackUpdateResult> {
    static constexpr std::string_view name = "RollbackUpdateResult";
    static constexpr auto fields = std::tuple{field("rollbackMarkerPath", &u::RollbackUpdateResult::rollbackMarkerPath)};
};

template <>
struct Record<u::RepairUpdateResult> {
    static constexpr std::string_view name = "RepairUpdateResult";
    static constexpr auto fields = std::tuple{field("repairMarkerPath", &u::RepairUpdateResult::repairMarkerPath)};
};

template <>
struct Record<u::CancelBeforeFlashResult> {
    static constexpr std::string_view name = "CancelBeforeFlashResult";
    static constexpr auto fields = std::tuple{field("cancelled", &u::CancelBeforeFlashResult::cancelled)};
};

template <>
struct Record<u::ExportUpdateLogsResult> {
    static constexpr std::string_view name = "ExportUpdateLogsResult";
    static constexpr auto fields = std::tuple{field("path", &u::ExportUpdateLogsResult::path)};
};

}  // namespace tolvane::json

namespace app_lib::updater {

namespace {

// The manifest reader names no member path, nests read values at most 127
// deep and skips the values of undeclared keys at any depth.
constexpr tolvane::json::TextRules manifest_rules{127, false, false};

}  // namespace

tolvane::Result<ManifestEnvelope, std::string> read_manifest_envelope(std::string_view text) {
    // The reader's error carries its own line and column; only its message text is kept.
    auto read = tolvane::json::read_text<ManifestEnvelope>(text, manifest_rules);
    if (!read) {
        return tolvane::err(std::move(read.error().message));
    }
    return std::move(read).value();
}

tolvane::Result<UpdateCheckRequest, std::string> read_update_check_request(const nlohmann::json& value) {
    // Reads from an already parsed value, so the tests expect bare messages without positions.
    auto read = tolvane::json::read_value<UpdateCheckRequest>(value);
    if (!read) {
        return tolvane::err(std::move(read.error().message));
    }
    return std::move(read).value();
}

std::string canonical_manifest_bytes(const ServerManifest& manifest) {
    // The output follows the record's field order, not the received text. Reordering fields in the
    // record therefore changes the signed bytes.
    return tolvane::json::compact_text(tolvane::json::write_record(manifest));
}

std::string pretty_envelope(const ManifestEnvelope& envelope) {
    // The pretty text is what the cache file holds; reading it back and writing it again gives the
    // same text.
    return tolvane::json::pretty_text(tolvane::json::write_record(envelope));
}

std::string compact_devices(const std::vector<UpdateComponentState>& devices) {
    // Written through `write_json` as a JSON array of device records.
    return tolvane::json::compact_text(tolvane::json::write_json(devices));
}

template <typename R>
std::string compact_result(const R& result) {
    return tolvane::json::compact_text(tolvane::json::write_record(result));
}

template std::string compact_result(const UpdateCheckResult&);
template std::string compact_result(const DownloadUpdateResult&);
template std::string compact_result(const VerifyUpdateResult&);
template std::string compact_result(const InstallUpdateResult&);
template std::string compact_result(const RollbackUpdateResult&);
template std::string compact_result(const RepairUpdateResult&);
template std::string compact_result(const CancelBeforeFlashResult&);
template std::string compact_result(const ExportUpdateLogsResult&);

tolvane::Result<nlohmann::json, std::string> read_json_text(std::string_view text) {
    // Uses the same rules as the manifest reader, so it has the same 127-level nesting limit and
    // the same message style.
    auto read = tolvane::json::read_any_text(text, manifest_rules);
    if (!read) {
        return tolvane::err(std::move(read.error().message));
    }
    return std::move(read).value();
}

}  // namespace app_lib::updater
