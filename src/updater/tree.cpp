/*
 * Keeps the updater's on-disk tree: it builds the base and folder paths, creates and vets those
 * folders, and reads and writes the JSON files inside them. Each public writer first turns the
 * release id or file name into a path, which validates it. It then runs own_folders over the base
 * and the folders it needs, creating missing ones when asked and lstat-checking each one outermost
 * first. Only after that does it call write_file_atomically. Readers run the same checks without
 * creating anything and open files through read_file_text. Nothing is kept in memory; the
 * directory tree is the only shared state.
 */
#include "src/updater/tree.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "src/json/record_writer.hpp"
#include "src/json/utf8_text.hpp"
#include "src/updater/os_error.hpp"
#include "src/updater/settings.hpp"

namespace app_lib::updater {

namespace fs = std::filesystem;

namespace {

// Returned both for a name that is not one plain component and for a .json or .partial name, so
// callers cannot tell these refusals apart.
constexpr std::string_view unsafe_file_name = "unsafe artifact file name";

// One plain name that stays in its folder: no separator, no NUL, not "." or "..".
bool is_plain_component(std::string_view name) {
    // The NUL test matters because c_str() would end the name there, so the checked name and the
    // opened name would differ; only '/' counts as a separator.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// Missing folders on the way to `dir` are created 0700; existing ones are
// left as they are.
Done create_private_dirs(const fs::path& dir) {
    // Grows the prefix one component at a time, so /tmp/new/base tries /, /tmp, /tmp/new and
    // /tmp/new/base in that order.
    fs::path prefix;
    for (const auto& part : dir) {
        prefix /= part;
        // A trailing separator makes fs::path yield an empty last component, which names nothing
        // to create.
        if (part.empty()) {
            continue;
        }
        struct stat st {};
        // stat follows links, so a link to a directory counts as present here; the lstat in
        // check_own_folder refuses it later.
        if (::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            continue;
        }
        // EEXIST is tolerated for a folder made meanwhile or an existing non-directory; the latter
        // is reported later as "is not a directory". The 0700 is still reduced by the umask.
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
            return tolvane::err(os_error_text(errno));
        }
    }
    return tolvane::Unit{};
}

// The base and the folders below it may hold nothing another user placed or
// can change: each must be a real directory of this user that no one else
// may write to. Links are not followed, so a planted one is refused too.
Done check_own_folder(const fs::path& dir) {
    struct stat st {};
    // lstat sees a link as itself; a missing folder fails here with the OS error text.
    if (::lstat(dir.c_str(), &st) != 0) {
        return tolvane::err(os_error_text(errno));
    }
    // Only the first problem is reported, checked in this order: link, not a directory, owner,
    // write bits. So a 0777 folder of another user reports "belongs to another user".
    const char* problem = nullptr;
    if (S_ISLNK(st.st_mode)) {
        problem = "is a symbolic link";
    } else if (!S_ISDIR(st.st_mode)) {
        problem = "is not a directory";
    } else if (st.st_uid != ::geteuid()) {
        problem = "belongs to another user";
    } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        problem = "is writable by other users";
    }
    if (problem != nullptr) {
        return tolvane::err(fmt::format("updater folder {} {}", path_text(dir), problem));
    }
    return tolvane::Unit{};
}

// Checks the base and then each folder of `below` in turn, outermost first;
// with `create`, missing ones are made (0700) before their check.
Done own_folders(const fs::path& base, std::initializer_list<std::string_view> below, bool create) {
    // Parents above the base may be created here but are never checked.
    if (create) {
        if (auto made = create_private_dirs(base); !made) {
            return made;
        }
    }
    // An empty base stands for the working directory.
    fs::path dir = base.empty() ? fs::path(".") : base;
    // Checking outermost first means an error names the outermost bad folder, and nothing below it
    // is created or read.
    if (auto checked = check_own_folder(dir); !checked) {
        return checked;
    }
    // Reset to base, not ".", so an empty base yields relative paths such as "updater/staged",
    // matching the paths callers build.
    dir = base;
    for (const auto name : below) {
        dir /= name;
        // A folder is made only after its parent passed the check, so nothing is created inside a
        // refused folder; without create, a missing folder fails in the lstat with ENOENT.
        if (create && ::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            return tolvane::err(os_error_text(errno));
        }
        if (auto checked = check_own_folder(dir); !checked) {
            return checked;
        }
    }
    return tolvane::Unit{};
}

// A file named after a release id in `dir`, checked before any use.
Outcome<fs::path> release_file(const fs::path& dir, std::string_view release_id, std::string_view suffix) {
    // The id is checked before any path or folder exists, so "../escape" fails with nothing on
    // disk.
    if (auto checked = check_release_id(release_id); !checked) {
        return tolvane::err(std::move(checked.error()));
    }
    // The id is used untrimmed: " r1" with ".json" gives " r1.json".
    return dir / (std::string(release_id) + std::string(suffix));
}

Outcome<fs::path> write_json_file(const fs::path& path, const nlohmann::json& value) {
    if (auto written = write_file_atomically(path, tolvane::json::pretty_text(value)); !written) {
        return tolvane::err(std::move(written.error()));
    }
    return path;
}

Outcome<fs::path> write_metadata(const fs::path& base, std::string_view release_id, nlohmann::json metadata) {
    // The id is checked before the folder is created, so an unsafe id leaves the tree unchanged.
    auto path = release_file(updater_staged_dir(base), release_id, ".json");
    if (!path) {
        return path;
    }
    if (auto dir = create_updater_staging_dir(base); !dir) {
        return dir;
    }
    return write_json_file(*path, metadata);
}

Outcome<fs::path> write_plan(const fs::path& base, std::string_view release_id, std::string_view suffix,
                             const nlohmann::json& plan) {
    // Same order as write_metadata: id, then plans created and checked, then the file replaced
    // whole.
    auto path = release_file(updater_plans_dir(base), release_id, suffix);
    if (!path) {
        return path;
    }
    if (auto dir = create_updater_plans_dir(base); !dir) {
        return dir;
    }
    return write_json_file(*path, plan);
}

}  // namespace

fs::path updater_base_dir() {
    // Any value env_text yields is used verbatim; an empty one makes every path relative to the
    // working directory, e.g. "updater/last-manifest.json".
    if (auto configured = env_text("TOLVANE_UPDATER_STATE_DIR")) {
        return fs::path(*configured);
    }
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    // If no temporary directory can be found, /tmp is used instead of failing.
    if (ec) {
        temp = "/tmp";
    }
    return temp / "tolvane-gcs-native-updater";
}

// Pure path builders: none touches the disk or checks anything.
fs::path updater_cache_path(const fs::path& base) { return base / "updater" / "last-manifest.json"; }
fs::path updater_staged_dir(const fs::path& base) { return base / "updater" / "staged"; }
fs::path updater_plans_dir(const fs::path& base) { return base / "updater" / "plans"; }

Outcome<fs::path> create_updater_staging_dir(const fs::path& base) {
    // A second call on a good tree succeeds and changes nothing.
    if (auto created = own_folders(base, {"updater", "staged"}, true); !created) {
        return tolvane::err(std::move(created.error()));
    }
    return updater_staged_dir(base);
}

Outcome<fs::path> create_updater_plans_dir(const fs::path& base) {
    if (auto created = own_folders(base, {"updater", "plans"}, true); !created) {
        return tolvane::err(std::move(created.error()));
    }
    return updater_plans_dir(base);
}

Done check_updater_staging_dir(const fs::path& base) { return own_folders(base, {"updater", "staged"}, false); }

Done check_release_id(std::string_view release_id) {
    // Blankness is judged after trimming but plainness on the id as given, so " r1" passes while "
    // " fails as blank.
    if (is_blank(release_id)) {
        return tolvane::err(std::string(release_id_required));
    }
    if (!is_plain_component(release_id)) {
        return tolvane::err(std::string("unsafe release id"));
    }
    return tolvane::Unit{};
}

Outcome<fs::path> ensure_safe_staged_path(const fs::path& base, std::string_view file_name) {
    if (!is_plain_component(file_name)) {
        return tolvane::err(std::string(unsafe_file_name));
    }
    // Names that could stand for a release's metadata or another artifact's
    // partial file would overwrite or delete it.
    const fs::path name(file_name);
    // fs::path gives ".blob" no extension, so it is accepted, while "r1.json" and "fw.partial" are
    // refused.
    if (name.extension() == ".json" || name.extension() == ".partial") {
        return tolvane::err(std::string(unsafe_file_name));
    }
    // Neither the staged folder nor the file is created or looked at.
    return updater_staged_dir(base) / name;
}

fs::path partial_path(const fs::path& target) {
    fs::path partial = target;
    // Only the last extension is swapped, or one appended: "fw.tar.gz" gives "fw.tar.partial",
    // ".blob" gives ".blob.partial".
    partial.replace_extension("partial");
    return partial;
}

Outcome<ManifestEnvelope> read_cached_envelope(const fs::path& base) {
    // Only the base and updater are checked, since the cache lies directly in updater; a missing
    // updater fails rather than being made.
    if (auto checked = own_folders(base, {"updater"}, false); !checked) {
        return tolvane::err(std::move(checked.error()));
    }
    auto text = read_file_text(updater_cache_path(base));
    if (!text) {
        return tolvane::err(std::move(text.error()));
    }
    return read_manifest_envelope(*text);
}

Done write_cached_envelope(const fs::path& base, const ManifestEnvelope& envelope) {
    // Creates nothing, so updater must already exist, e.g. from create_updater_staging_dir.
    if (auto checked = own_folders(base, {"updater"}, false); !checked) {
        return checked;
    }
    return write_file_atomically(updater_cache_path(base), pretty_envelope(envelope));
}

Outcome<fs::path> write_staged_metadata(const fs::path& base, std::string_view release_id,
                                        const fs::path& staging_path) {
    // nlohmann::json keeps object keys in a sorted std::map, so the file lists them alphabetically
    // whatever their order here. Rewriting replaces the whole file, so this drops an earlier
    // artifactId.
    return write_metadata(base, release_id,
                          {{"createdAt", plan_created_at},
                           {"releaseId", release_id},
                           {"stagingPath", path_text(staging_path)}});
}

Outcome<fs::path> write_staged_metadata_with_artifact(const fs::path& base, std::string_view release_id,
                                                      std::string_view artifact_id, const fs::path& staging_path) {
    return write_metadata(base, release_id,
                          {{"artifactId", artifact_id},
                           {"createdAt", plan_created_at},
                           {"releaseId", release_id},
                           {"stagingPath", path_text(staging_path)}});
}

Outcome<fs::path> read_staging_path(const fs::path& base, std::string_view release_id) {
    auto path = release_file(updater_staged_dir(base), release_id, ".json");
    if (!path) {
        return path;
    }
    if (auto checked = check_updater_staging_dir(base); !checked) {
        return tolvane::err(std::move(checked.error()));
    }
    auto text = read_file_text(*path);
    if (!text) {
        return tolvane::err(std::move(text.error()));
    }
    auto metadata = read_json_text(*text);
    if (!metadata) {
        return tolvane::err(std::move(metadata.error()));
    }
    // A non-object such as an array maps to end(), giving the same error as a missing key or a
    // non-string value.
    const auto found = metadata->is_object() ? metadata->find("stagingPath") : metadata->end();
    if (found == metadata->end() || !found->is_string()) {
        return tolvane::err(std::string("staged metadata missing stagingPath"));
    }
    // The stored text is returned as a path without further checks.
    return fs::path(found->get<std::string>());
}

Outcome<fs::path> write_install_plan(const fs::path& base, std::string_view release_id, const fs::path& artifact_path,
                                     bool restart_required) {
    // Each plan kind has its own suffix, so one release's install, rollback and repair plans sit
    // side by side; writing a kind again replaces it.
    return write_plan(base, release_id, ".install.json",
                      {{"artifactPath", path_text(artifact_path)},
                       {"createdAt", plan_created_at},
                       {"installStrategy", "restart-swap"},
                       {"releaseId", release_id},
                       {"restartRequired", restart_required}});
}

Outcome<fs::path> write_rollback_marker(const fs::path& base, std::string_view release_id, std::string_view reason) {
    return write_plan(base, release_id, ".rollback.json",
                      {{"createdAt", plan_created_at}, {"reason", reason}, {"releaseId", release_id}});
}

Outcome<fs::path> write_repair_plan(const fs::path& base, std::string_view release_id) {
    return write_plan(base, release_id, ".repair.json",
                      {{"createdAt", plan_created_at},
                       {"releaseId", release_id},
                       {"repairStrategy", "fallback-full-artifact"}});
}

// native() is the raw byte string on POSIX; utf8_lossy makes it usable as JSON text.
std::string path_text(const fs::path& path) { return tolvane::text::utf8_lossy(path.native()); }

Done write_file_atomically(const fs::path& target, std::string_view bytes) {
    // The temporary sits in the target's folder so the rename stays within one file system, e.g.
    // plans/.r1.install.json.XXXXXX with the X's replaced.
    std::string temp = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).native();
    // mkstemp fills in temp and creates the file exclusively; a missing parent folder fails here
    // with ENOENT.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        return tolvane::err(os_error_text(errno));
    }
    // Only for use while fd is open; it removes the temporary so a failed write leaves no trace
    // and the target untouched.
    auto fail = [&](int code) {
        ::close(fd);
        ::unlink(temp.c_str());
        return tolvane::err(os_error_text(code));
    };
    while (!bytes.empty()) {
        // write may store fewer bytes than asked; the written prefix is dropped and the rest
        // retried.
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    // fsync before rename makes the content durable before the name points to it.
    if (::fsync(fd) != 0) {
        return fail(errno);
    }
    // errno is saved before unlink can change it; fail is not used because fd is already closed.
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(temp.c_str());
        return tolvane::err(os_error_text(code));
    }
    // rename replaces the target in one step: readers see the old file or the whole new one.
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int code = errno;
        ::unlink(temp.c_str());
        return tolvane::err(os_error_text(code));
    }
    return tolvane::Unit{};
}

Outcome<std::string> read_file_text(const fs::path& path) {
    // O_NOFOLLOW makes a link as the last component fail with ELOOP; O_CLOEXEC keeps the
    // descriptor out of child processes.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return tolvane::err(os_error_text(errno));
    }
    std::string text;
    char buf[8192];
    for (;;) {
        // Reads 8 KiB chunks until read returns 0; an empty file gives an empty string.
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int code = errno;
            ::close(fd);
            return tolvane::err(os_error_text(code));
        }
        if (n == 0) {
            break;
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

}  // namespace app_lib::updater
