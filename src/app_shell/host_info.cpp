/*
 * Reports the host's platform, version and per-user directories, and opens the log directory with
 * an external program. get_host_info reads the config and log directories and the package version,
 * and build_host_info turns the paths into display strings for to_json. open_log_directory creates
 * the log directory and then runs the opener through run_and_wait. That helper spawns with
 * posix_spawn, keeps only the standard streams open in the child, and waits for it.
 */
#include "src/app_shell/host_info.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>

#include "src/app_context/identity.hpp"
#include "src/app_shell/app_dirs.hpp"
#include "src/app_shell/os_error.hpp"
#include "src/tolvane_gateway/gateway_config.hpp"

// posix_spawn is given this process's environment explicitly through environ.
extern char** environ;

namespace app_lib::app_shell {
namespace {

namespace fs = std::filesystem;

// Runs `program` with the one argument `argument`, no shell, inheriting the
// standard streams and the environment; no other descriptor reaches it.
// Returns the wait status of exactly that child.
tolvane::Result<int, std::string> run_and_wait(const fs::path& program, const std::string& argument) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) return tolvane::err(os_error_text(rc));
    if (int rc = posix_spawnattr_init(&attributes); rc != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return tolvane::err(os_error_text(rc));
    }
#if defined(__APPLE__)
    // On Apple, POSIX_SPAWN_CLOEXEC_DEFAULT closes every descriptor in the child except those
    // marked inheritable, and only 0 to 2 are marked.
    int rc = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_CLOEXEC_DEFAULT);
    for (int fd = 0; rc == 0 && fd <= 2; ++fd) rc = posix_spawn_file_actions_addinherit_np(&actions, fd);
#else
    // Elsewhere, the child closes every descriptor from 3 upward before exec.
    int rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
    pid_t pid = -1;
    std::string program_text = program.native();
    // posix_spawn wants non-const argv strings, so the program path is copied into a local string
    // whose buffer can be handed out.
    char* argv[] = {program_text.data(), const_cast<char*>(argument.c_str()), nullptr};
    // rc holds the first setup failure, and the spawn is skipped when one occurred; the spawn
    // objects are destroyed in either case.
    if (rc == 0) rc = posix_spawn(&pid, program_text.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) return tolvane::err(os_error_text(rc));

    int status = 0;
    // waitpid is retried when a signal interrupts it; any other failure is returned as the
    // system's text.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return tolvane::err(os_error_text(errno));
    }
    return status;
}

}  // namespace

HostInfo build_host_info(const std::optional<fs::path>& config_dir, const std::optional<fs::path>& log_dir,
                         std::string app_version) {
    // The directories start absent and are filled only when given; isNative is always true here.
    HostInfo info{std::string(kPlatform), std::move(app_version), std::nullopt, std::nullopt, true};
    if (config_dir) info.configDir = tolvane_gateway::display_path(*config_dir);
    if (log_dir) info.logDir = tolvane_gateway::display_path(*log_dir);
    return info;
}

nlohmann::ordered_json to_json(const HostInfo& info) {
    nlohmann::ordered_json j;
    j["platform"] = info.platform;
    j["appVersion"] = info.appVersion;
    j["configDir"] =
        info.configDir ? nlohmann::ordered_json(*info.configDir) : nlohmann::ordered_json(nullptr);
    j["logDir"] = info.logDir ? nlohmann::ordered_json(*info.logDir) : nlohmann::ordered_json(nullptr);
    j["isNative"] = info.isNative;
    return j;
}

tolvane::Result<HostInfo, std::string> get_host_info() {
    auto config_dir = app_config_dir();
    if (!config_dir) return tolvane::err(config_dir.error());
    auto log_dir = app_log_dir();
    if (!log_dir) return tolvane::err(log_dir.error());
    return build_host_info(*config_dir, *log_dir, app_context::package_info().version.text());
}

tolvane::Status<std::string> open_log_directory(const fs::path& opener) {
    auto log_dir = app_log_dir();
    if (!log_dir) return tolvane::err(log_dir.error());
    std::error_code ec;
    fs::create_directories(*log_dir, ec);
    if (ec) return tolvane::err(os_error_text(ec.value()));
    // The opener gets the log directory's native path as its only argument.
    auto status = run_and_wait(opener, log_dir->native());
    if (!status) return tolvane::err(status.error());
    // A child ended by a signal counts as a failure, just like a nonzero exit code.
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        return tolvane::err("failed to open log directory: " + tolvane_gateway::display_path(*log_dir));
    }
    return tolvane::Unit{};
}

}  // namespace app_lib::app_shell
