/*
 * Derives the per-user configuration, log and data directories from HOME and the XDG variables,
 * and the resource directory from the running executable's path. current_dir_environment takes a
 * snapshot of the environment and falls back to the password database for the home directory. The
 * *_from functions depend only on the snapshot they are given, so tests can pass their own. The
 * app_* wrappers take a fresh snapshot on each call. On macOS the XDG variables are ignored.
 */
#include "src/app_shell/app_dirs.hpp"

#include <pwd.h>
#include <unistd.h>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "src/app_context/identity.hpp"

namespace app_lib::app_shell {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUnknownPath = "unknown path";

// Tells unset (nothing) apart from set-but-empty (an empty string); for HOME the caller treats
// both alike.
std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> account_home() {
    // sysconf returns -1 when the limit is indeterminate, and a 16384-byte buffer is used then.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // Gives nothing on a lookup error, when the user has no entry, and when the entry has no home
    // directory.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr) {
        return std::nullopt;
    }
    return std::string(found->pw_dir);
}

// A base directory joined with the identifier: `xdg` when it holds an
// absolute path, else `fallback` under the home directory.
tolvane::Result<fs::path, std::string> app_dir(const std::optional<std::string>& xdg, const char* fallback,
                                               const DirEnvironment& env) {
    // A relative XDG value is ignored rather than joined. For example, XDG_CONFIG_HOME=conf with
    // HOME=/home/u gives /home/u/.config/<identifier>.
    if (xdg && fs::path(*xdg).is_absolute()) return fs::path(*xdg) / app_context::kIdentifier;
    // Reached only when the XDG value is unusable and there is no home, e.g. HOME unset and the
    // account lookup failed.
    if (!env.home || env.home->empty()) return tolvane::err(std::string(kUnknownPath));
    return fs::path(*env.home) / fallback / app_context::kIdentifier;
}

}  // namespace

DirEnvironment current_dir_environment() {
    DirEnvironment env{variable("HOME"), variable("XDG_CONFIG_HOME"), variable("XDG_STATE_HOME"),
                       variable("XDG_DATA_HOME")};
    // An exported but empty HOME counts as unset, so the account's home directory is used.
    if (!env.home || env.home->empty()) env.home = account_home();
    return env;
}

#if defined(__APPLE__)
tolvane::Result<fs::path, std::string> config_dir_from(const DirEnvironment& env) {
    return app_dir(std::nullopt, "Library/Application Support", env);
}
std::optional<fs::path> app_resource_dir() {
    std::uint32_t size = 0;
    // With a null buffer the call fails but stores the needed size, including the terminating NUL,
    // in size.
    _NSGetExecutablePath(nullptr, &size);
    std::string path(size, '\0');
    if (_NSGetExecutablePath(path.data(), &size) != 0) return std::nullopt;
    std::error_code ec;
    // c_str() stops at the NUL written by the second call, and canonical resolves symlinks, so the
    // parent is the real directory of the executable.
    const fs::path executable = fs::canonical(path.c_str(), ec);
    if (ec) return std::nullopt;
    return executable.parent_path();
}
tolvane::Result<fs::path, std::string> log_dir_from(const DirEnvironment& env) {
    return app_dir(std::nullopt, "Library/Logs", env);
}
tolvane::Result<fs::path, std::string> data_dir_from(const DirEnvironment& env) {
    return app_dir(std::nullopt, "Library/Application Support", env);
}
#else
tolvane::Result<fs::path, std::string> config_dir_from(const DirEnvironment& env) {
    return app_dir(env.xdgConfigHome, ".config", env);
}
std::optional<fs::path> app_resource_dir() {
    std::error_code ec;
    // The link's target names the executable file, and its parent is the directory returned.
    const fs::path executable = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return executable.parent_path();
}
tolvane::Result<fs::path, std::string> log_dir_from(const DirEnvironment& env) {
    return app_dir(env.xdgStateHome, ".local/state", env);
}
tolvane::Result<fs::path, std::string> data_dir_from(const DirEnvironment& env) {
    return app_dir(env.xdgDataHome, ".local/share", env);
}
#endif

tolvane::Result<fs::path, std::string> app_config_dir() { return config_dir_from(current_dir_environment()); }
tolvane::Result<fs::path, std::string> app_log_dir() { return log_dir_from(current_dir_environment()); }
tolvane::Result<fs::path, std::string> app_data_dir() { return data_dir_from(current_dir_environment()); }

}  // namespace app_lib::app_shell
