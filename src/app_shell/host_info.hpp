#pragma once
// What the page learns about its host, and opening the log directory.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "binding/result.hpp"

namespace app_lib::app_shell {

#if defined(__APPLE__)
inline constexpr std::string_view kPlatform = "macos";
inline constexpr std::string_view kFileOpener = "/usr/bin/open";
#else
inline constexpr std::string_view kPlatform = "linux";
inline constexpr std::string_view kFileOpener = "/usr/bin/xdg-open";
#endif

struct HostInfo {
    std::string platform;
    std::string appVersion;
    std::optional<std::string> configDir;  // lossy UTF-8
    std::optional<std::string> logDir;     // lossy UTF-8
    bool isNative = true;

    bool operator==(const HostInfo&) const = default;
};

HostInfo build_host_info(const std::optional<std::filesystem::path>& config_dir,
                         const std::optional<std::filesystem::path>& log_dir, std::string app_version);

// Keys in declaration order; absent directories as null.
nlohmann::ordered_json to_json(const HostInfo& info);

// The two directories and the package version; fails when either directory
// cannot be determined. Creates nothing.
tolvane::Result<HostInfo, std::string> get_host_info();

// Creates the log directory when missing and runs `opener` (the system's file
// opener unless a test says otherwise) on it, with the directory as its one
// argument, waiting for it to exit. Fails with the system's text when the
// directory cannot be made or the opener not started, and with
// "failed to open log directory: {path}" when it exits unsuccessfully.
tolvane::Status<std::string> open_log_directory(const std::filesystem::path& opener = kFileOpener);

}  // namespace app_lib::app_shell
