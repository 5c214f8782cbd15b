#pragma once
// The operator's shell settings, kept in app-shell-settings.json in the
// configuration directory.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "binding/result.hpp"
#include "src/json/record.hpp"

namespace app_lib::tolvane_gateway {
class TolvaneGateway;
}

namespace app_lib::app_shell {

inline constexpr std::string_view kSettingsFileName = "app-shell-settings.json";

struct AppShellSettings {
    std::string locale = "zh-CN";
    std::string themeMode = "dark";
    std::uint16_t uiScalePercent = 100;
    bool consoleExpanded = false;
    std::string lastSettingsSection = "Appearance";
    bool gatewayAllowLan = false;
    std::uint16_t gatewayPort = 5175;

    bool operator==(const AppShellSettings&) const = default;
};

// The record as read from the file: any key may be missing or null.
struct RawAppShellSettings {
    std::optional<std::string> locale;
    std::optional<std::string> themeMode;
    std::optional<std::uint16_t> uiScalePercent;
    std::optional<bool> consoleExpanded;
    std::optional<std::string> lastSettingsSection;
    std::optional<bool> gatewayAllowLan;
    std::optional<std::uint16_t> gatewayPort;
};

// Each value when it is one of its accepted values, else its default.
AppShellSettings sanitize_settings(const RawAppShellSettings& raw);

// Compact JSON, keys in declaration order (the page's form).
nlohmann::ordered_json to_json(const AppShellSettings& settings);

// The defaults when the file does not exist; the system's text when it cannot
// be read; the JSON reader's "{problem} at line L column C" when it is not a
// RawAppShellSettings.
tolvane::Result<AppShellSettings, std::string> load_settings_from_path(const std::filesystem::path& file);

// Sanitizes and writes the record in the pretty form, creating the parent
// directories; returns the record as written. The file is replaced whole
// (temporary file, then rename) and saves are serialized, so a reader sees
// the old or the new file, never a torn one.
tolvane::Result<AppShellSettings, std::string> save_settings_to_path(const std::filesystem::path& file,
                                                                     const AppShellSettings& settings);

// The file in the configuration directory (its "unknown path" error passes on).
tolvane::Result<AppShellSettings, std::string> load_settings_for_app();

// Page command load_app_settings.
tolvane::Result<AppShellSettings, std::string> load_app_settings();

// Page command save_app_settings: saves, then restarts the gateway's listener
// when it is not running, or when this save changed the file's port or LAN
// flag and the listener's differ from the saved ones. A listener that another
// client reconfigured stays as it is while those two stay unchanged in the
// file. A failed restart fails the call; the file keeps the new settings.
boost::asio::awaitable<tolvane::Result<AppShellSettings, std::string>> save_app_settings(
    std::shared_ptr<tolvane_gateway::TolvaneGateway> gateway, AppShellSettings settings);

}  // namespace app_lib::app_shell

namespace app_lib::app_shell::detail {

// The seven keys in declaration order, for the record and its raw form alike.
template <typename S>
constexpr auto settings_fields() {
    using tolvane::json::field;
    return std::tuple{
        field("locale", &S::locale),
        field("themeMode", &S::themeMode),
        field("uiScalePercent", &S::uiScalePercent),
        field("consoleExpanded", &S::consoleExpanded),
        field("lastSettingsSection", &S::lastSettingsSection),
        field("gatewayAllowLan", &S::gatewayAllowLan),
        field("gatewayPort", &S::gatewayPort),
    };
}

}  // namespace app_lib::app_shell::detail

// The page's argument: all seven keys required.
template <>
struct tolvane::json::Record<app_lib::app_shell::AppShellSettings> {
    static constexpr std::string_view name = "AppShellSettings";
    static constexpr auto fields =
        app_lib::app_shell::detail::settings_fields<app_lib::app_shell::AppShellSettings>();
};

// The file's form: any key may be missing or null.
template <>
struct tolvane::json::Record<app_lib::app_shell::RawAppShellSettings> {
    static constexpr std::string_view name = "RawAppShellSettings";
    static constexpr auto fields =
        app_lib::app_shell::detail::settings_fields<app_lib::app_shell::RawAppShellSettings>();
};
