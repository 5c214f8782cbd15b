#pragma once
// The desktop program's per-user directories, named by its identifier.
#include <filesystem>
#include <optional>
#include <string>

#include "binding/result.hpp"

namespace app_lib::app_shell {

// The environment the directories are derived from; an unset variable is empty.
struct DirEnvironment {
    std::optional<std::string> home;
    std::optional<std::string> xdgConfigHome;
    std::optional<std::string> xdgStateHome;
    std::optional<std::string> xdgDataHome;
};

// HOME (else the account's home directory), XDG_CONFIG_HOME, XDG_STATE_HOME
// and XDG_DATA_HOME.
DirEnvironment current_dir_environment();

// The configuration directory (holds app-shell-settings.json): on Linux
// $XDG_CONFIG_HOME/<identifier>, else ~/.config/<identifier>; on macOS
// ~/Library/Application Support/<identifier>. "unknown path" without a home.
tolvane::Result<std::filesystem::path, std::string> config_dir_from(const DirEnvironment& env);

// The log directory: on Linux $XDG_STATE_HOME/<identifier>, else
// ~/.local/state/<identifier>; on macOS ~/Library/Logs/<identifier>.
tolvane::Result<std::filesystem::path, std::string> log_dir_from(const DirEnvironment& env);

// The data directory (holds what outlives a run, such as the record of
// vehicles left in flight): on Linux $XDG_DATA_HOME/<identifier>, else
// ~/.local/share/<identifier>; on macOS ~/Library/Application Support/<identifier>.
tolvane::Result<std::filesystem::path, std::string> data_dir_from(const DirEnvironment& env);

// The same for the current environment. None creates the directory.
tolvane::Result<std::filesystem::path, std::string> app_config_dir();
tolvane::Result<std::filesystem::path, std::string> app_log_dir();
tolvane::Result<std::filesystem::path, std::string> app_data_dir();

// The resource directory: the directory of the running executable; nothing
// when the system cannot name it.
std::optional<std::filesystem::path> app_resource_dir();

}  // namespace app_lib::app_shell
