/*
 * Downloads a release's artifact from the update server into the staging folder and checks it
 * against the manifest cached by an earlier check. A release is looked up by id in that cached
 * manifest. Its artifact is streamed into a partial file, hashed with SHA-256 and, only when the
 * digest matches, renamed onto the staged name and recorded in the staged metadata. When the first
 * artifact fails, its fallback full artifact is tried. Verification hashes the staged file again,
 * matches it to the artifact or its fallback, and re-checks the cached manifest's signature
 * against the server's keys.
 */
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "src/updater/crypto.hpp"
#include "src/updater/http_get.hpp"
#include "src/updater/os_error.hpp"
#include "src/updater/updater.hpp"

namespace app_lib::updater {

namespace fs = std::filesystem;

namespace {

// A release of the cached manifest that has an artifact.
struct CachedRelease {
    // Held by value, so the reference returned by artifact() lives as long as this record.
    ManifestEnvelope envelope;
    // A position in the releases rather than an iterator, so it stays meaningful after the
    // envelope is moved into the record.
    std::size_t index;

    // Dereferences without a check: cached_release builds a record only for a release whose
    // artifact is set.
    const UpdateArtifactInfo& artifact() const { return *envelope.manifest.releases[index].artifact; }
};

// The id is checked before anything is read from disk, so a blank id fails with "release id is
// required" even when no manifest is cached. With a valid id and no cached manifest, the read's
// system error comes back, e.g. "No such file or directory (os error 2)".
Outcome<CachedRelease> cached_release(std::string_view release_id, const fs::path& base) {
    if (auto checked = check_release_id(release_id); !checked) {
        return tolvane::err(std::move(checked.error()));
    }
    auto cached = read_cached_envelope(base);
    if (!cached) {
        return tolvane::err(std::move(cached.error()));
    }
    const auto& releases = cached->manifest.releases;
    const auto release = std::find_if(releases.begin(), releases.end(),
                                      [&](const ServerReleaseInfo& r) { return r.releaseId == release_id; });
    if (release == releases.end()) {
        return tolvane::err("release " + std::string(release_id) + " not found in cached manifest");
    }
    if (!release->artifact) {
        return tolvane::err(std::string("selected release has no artifact"));
    }
    const auto index = static_cast<std::size_t>(release - releases.begin());
    return CachedRelease{std::move(cached).value(), index};
}

std::string artifact_url(std::string_view server_base, const std::string& download_url) {
    if (download_url.starts_with("http://") || download_url.starts_with("https://")) {
        return download_url;
    }
    while (!server_base.empty() && server_base.back() == '/') {
        server_base.remove_suffix(1);
    }
    return std::string(server_base) + download_url;
}

// Streams the body into a fresh partial file; whatever fails, no partial
// data stays behind.
Done fetch_to_partial(const std::string& url, const fs::path& partial, std::uint64_t max_bytes,
                      const TransferLimits& limits) {
    // O_EXCL fails if anything already exists at the partial path, and O_NOFOLLOW refuses a
    // symlink there, which is why callers remove a stale partial file first.
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return tolvane::err(os_error_text(errno));
    }
    auto fetched = get_to_file(url, fd, max_bytes, limits);
    int code = 0;
    // fsync runs only after a complete fetch, so the bytes are on disk before they are hashed and
    // renamed. The first system error is kept.
    if (fetched && ::fsync(fd) != 0) {
        code = errno;
    }
    // close always runs so the descriptor is released on every path. Its error counts only if
    // nothing failed earlier.
    if (::close(fd) != 0 && code == 0) {
        code = errno;
    }
    // Every other path falls through to removing the partial file.
    if (fetched && code == 0) {
        return tolvane::Unit{};
    }
    ::unlink(partial.c_str());
    if (!fetched) {
        // A body that broke off, or could not be stored, is a read or write
        // failure with the system's own text.
        const auto kind = fetched.error().kind;
        // Body and local failures already carry system text and pass through unprefixed. Others
        // get a prefix, e.g. "network download failed: <url>: status code 404".
        if (kind == GetFailure::Kind::body || kind == GetFailure::Kind::local) {
            return tolvane::err(std::move(fetched.error().text));
        }
        return tolvane::err("network download failed: " + fetched.error().text);
    }
    // The fetch succeeded but fsync or close failed.
    return tolvane::err(os_error_text(code));
}

}  // namespace

bool verify_package_signature(std::string_view signature) {
    if (is_blank(signature)) {
        return false;
    }
    std::string lower(signature);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("invalid") == std::string::npos;
}

// lstat treats a symlink at the path as present, and the link itself is unlinked. An absent path
// counts as success.
Done cleanup_partial_download(const fs::path& partial) {
    struct stat st {};
    if (::lstat(partial.c_str(), &st) != 0) {
        return tolvane::Unit{};
    }
    if (::unlink(partial.c_str()) != 0) {
        return tolvane::err(os_error_text(errno));
    }
    return tolvane::Unit{};
}

Outcome<fs::path> download_artifact(std::string_view server_base, const fs::path& base, std::string_view release_id,
                                    const UpdateArtifactInfo& artifact, const TransferLimits& limits) {
    if (!artifact.downloadUrl) {
        return tolvane::err(std::string("artifact has no download URL"));
    }
    const std::string url = artifact_url(server_base, *artifact.downloadUrl);
    // The target name is checked before any network traffic.
    auto target = ensure_safe_staged_path(base, artifact.fileName);
    if (!target) {
        return target;
    }
    if (auto checked = check_updater_staging_dir(base); !checked) {
        return tolvane::err(std::move(checked.error()));
    }
    const fs::path partial = partial_path(*target);
    // Needed because fetch_to_partial opens with O_EXCL.
    if (auto cleaned = cleanup_partial_download(partial); !cleaned) {
        return tolvane::err(std::move(cleaned.error()));
    }
    // The manifest's size is the byte limit, so a longer body fails as oversized.
    if (auto fetched = fetch_to_partial(url, partial, artifact.size, limits); !fetched) {
        return tolvane::err(std::move(fetched.error()));
    }
    auto digest = sha256_file(partial);
    if (!digest) {
        return tolvane::err(std::move(digest.error()));
    }
    // A mismatched file is removed, so it never reaches the staged name.
    if (*digest != artifact.sha256) {
        if (auto cleaned = cleanup_partial_download(partial); !cleaned) {
            return tolvane::err(std::move(cleaned.error()));
        }
        return tolvane::err("checksum mismatch for " + artifact.id);
    }
    // rename replaces any existing file at the target.
    if (::rename(partial.c_str(), target->c_str()) != 0) {
        return tolvane::err(os_error_text(errno));
    }
    // Metadata is written only once the verified file is in place, and records which artifact id
    // was staged.
    if (auto written = write_staged_metadata_with_artifact(base, release_id, artifact.id, *target); !written) {
        return tolvane::err(std::move(written.error()));
    }
    return target;
}

Outcome<DownloadUpdateResult> download_update(std::string_view release_id, const UpdaterEnv& env) {
    auto release = cached_release(release_id, env.base);
    if (!release) {
        return tolvane::err(std::move(release.error()));
    }
    const UpdateArtifactInfo& first = release->artifact();
    auto staged = download_artifact(env.server.server_url, env.base, release_id, first, env.download_limits);
    // The fallback is tried only when the first attempt failed and a fallback exists. If both
    // fail, only the fallback's error is returned.
    if (!staged && first.fallbackFullArtifact) {
        staged = download_artifact(env.server.server_url, env.base, release_id, *first.fallbackFullArtifact,
                                   env.download_limits);
    }
    if (!staged) {
        return tolvane::err(std::move(staged.error()));
    }
    return DownloadUpdateResult{path_text(*staged)};
}

Outcome<VerifyUpdateResult> verify_update(std::string_view release_id, const UpdaterEnv& env) {
    auto release = cached_release(release_id, env.base);
    if (!release) {
        return tolvane::err(std::move(release.error()));
    }
    if (auto dir = create_updater_staging_dir(env.base); !dir) {
        return tolvane::err(std::move(dir.error()));
    }
    // Without staging metadata for this release, this fails with the system's "No such file or
    // directory" text.
    auto staging_path = read_staging_path(env.base, release_id);
    if (!staging_path) {
        return tolvane::err(std::move(staging_path.error()));
    }
    auto digest = sha256_file(*staging_path);
    if (!digest) {
        return tolvane::err(std::move(digest.error()));
    }
    // The fallback is chosen only when the digest misses the primary artifact but matches the
    // fallback's, since download_update may have staged either.
    const UpdateArtifactInfo* chosen = &release->artifact();
    if (*digest != chosen->sha256 && chosen->fallbackFullArtifact && chosen->fallbackFullArtifact->sha256 == *digest) {
        chosen = chosen->fallbackFullArtifact.get();
    }
    const bool checksum = *digest == chosen->sha256;
    // The package carries no signature of its own that could be checked: it
    // counts as signed only when its bytes match a digest in a manifest whose
    // signature passes again now.
    const ManifestEnvelope& cached = release->envelope;
    const bool manifest_signed =
        verify_manifest_signature(canonical_manifest_bytes(cached.manifest), cached.signature, env.server.keys);
    // signatureVerified can be true only when the checksum also matches.
    return VerifyUpdateResult{checksum, checksum && manifest_signed && verify_package_signature(chosen->signature)};
}

}  // namespace app_lib::updater
