/*
 * Defines the built-in command groups as constant name tables and derives their permissions from
 * them. Each group pairs its full command list with a default subset. The window list is built at
 * compile time by appending change commands to the read-only defaults, and some groups reuse one
 * table for both. PermissionCatalogue is constructed once, on first use, and turns every command
 * of every group into an allow and a deny permission. allowed_by resolves a grant identifier into
 * invocable command names, accepting "core:default", a group default or a single allow permission.
 */
#include "webshell/core/command_catalogue.hpp"

#include <algorithm>
#include <array>

namespace webshell {
namespace {

using namespace std::string_view_literals;

// The full app group. Its default set below is only the read and listener commands, so show, hide,
// theme and data-store commands each need a permission of their own.
constexpr std::array app_commands{
    "version"sv,           "name"sv,
    "identifier"sv,        "shell_version"sv,
    "bundle_type"sv,       "register_listener"sv,
    "remove_listener"sv,   "app_show"sv,
    "app_hide"sv,          "default_window_icon"sv,
    "set_app_theme"sv,     "fetch_data_store_identifiers"sv,
    "remove_data_store"sv, "set_dock_visibility"sv,
};
constexpr std::array app_defaults{
    "version"sv,         "name"sv, "identifier"sv, "shell_version"sv, "bundle_type"sv, "register_listener"sv,
    "remove_listener"sv,
};

// This table serves as both the command list and the default set (see groups), so "core:default"
// allows all four event commands.
constexpr std::array event_commands{"listen"sv, "unlisten"sv, "emit"sv, "emit_to"sv};

constexpr std::array image_commands{"new"sv, "from_bytes"sv, "from_path"sv, "rgba"sv, "size"sv};

constexpr std::array menu_commands{
    "new"sv,
    "append"sv,
    "prepend"sv,
    "insert"sv,
    "remove"sv,
    "remove_at"sv,
    "items"sv,
    "get"sv,
    "popup"sv,
    "create_default"sv,
    "set_as_app_menu"sv,
    "set_as_window_menu"sv,
    "set_as_windows_menu_for_nsapp"sv,
    "set_as_help_menu_for_nsapp"sv,
    "text"sv,
    "set_text"sv,
    "is_enabled"sv,
    "set_enabled"sv,
    "is_checked"sv,
    "set_checked"sv,
    "set_accelerator"sv,
    "set_icon"sv,
};

constexpr std::array path_commands{
    "resolve_directory"sv, "resolve"sv, "normalize"sv, "join"sv,
    "dirname"sv,           "extname"sv, "basename"sv,  "is_absolute"sv,
};

constexpr std::array resources_commands{"close"sv};

constexpr std::array tray_commands{
    "new"sv,
    "get_by_id"sv,
    "remove_by_id"sv,
    "set_icon"sv,
    "set_menu"sv,
    "set_tooltip"sv,
    "set_title"sv,
    "set_visible"sv,
    "set_temp_dir_path"sv,
    "set_icon_as_template"sv,
    "set_show_menu_on_left_click"sv,
};

constexpr std::array webview_commands{
    "get_all_webviews"sv,
    "webview_position"sv,
    "webview_size"sv,
    "internal_toggle_devtools"sv,
    "create_webview"sv,
    "create_webview_window"sv,
    "print"sv,
    "set_webview_size"sv,
    "set_webview_position"sv,
    "set_webview_focus"sv,
    "set_webview_zoom"sv,
    "set_webview_background_color"sv,
    "reparent"sv,
    "clear_all_browsing_data"sv,
    "webview_hide"sv,
    "webview_show"sv,
    "set_webview_auto_resize"sv,
};
// Only these four read-like commands are in the webview default set; every other webview command
// needs its own allow permission.
constexpr std::array webview_defaults{
    "get_all_webviews"sv,
    "webview_position"sv,
    "webview_size"sv,
    "internal_toggle_devtools"sv,
};

// The default set reads; changing a window needs a permission of its own.
constexpr std::array window_defaults{
    "get_all_windows"sv,
    "scale_factor"sv,
    "inner_position"sv,
    "outer_position"sv,
    "inner_size"sv,
    "outer_size"sv,
    "title"sv,
    "theme"sv,
    "is_fullscreen"sv,
    "is_minimized"sv,
    "is_maximized"sv,
    "is_focused"sv,
    "is_decorated"sv,
    "is_resizable"sv,
    "is_maximizable"sv,
    "is_minimizable"sv,
    "is_closable"sv,
    "is_visible"sv,
    "is_enabled"sv,
    "is_always_on_top"sv,
    "current_monitor"sv,
    "primary_monitor"sv,
    "monitor_from_point"sv,
    "available_monitors"sv,
    "cursor_position"sv,
    "internal_toggle_maximize"sv,
};
// These are appended after the defaults to form window_commands, so the defaults come first in the
// full list.
constexpr std::array window_changes{
    "create"sv,
    "center"sv,
    "request_user_attention"sv,
    "set_resizable"sv,
    "set_maximizable"sv,
    "set_minimizable"sv,
    "set_closable"sv,
    "set_title"sv,
    "maximize"sv,
    "unmaximize"sv,
    "toggle_maximize"sv,
    "minimize"sv,
    "unminimize"sv,
    "show"sv,
    "hide"sv,
    "close"sv,
    "destroy"sv,
    "set_decorations"sv,
    "set_shadow"sv,
    "set_effects"sv,
    "set_always_on_top"sv,
    "set_always_on_bottom"sv,
    "set_visible_on_all_workspaces"sv,
    "set_content_protected"sv,
    "set_size"sv,
    "set_min_size"sv,
    "set_max_size"sv,
    "set_size_constraints"sv,
    "set_position"sv,
    "set_fullscreen"sv,
    "set_simple_fullscreen"sv,
    "set_focus"sv,
    "set_focusable"sv,
    "set_skip_taskbar"sv,
    "set_cursor_grab"sv,
    "set_cursor_visible"sv,
    "set_cursor_icon"sv,
    "set_cursor_position"sv,
    "set_ignore_cursor_events"sv,
    "start_dragging"sv,
    "start_resize_dragging"sv,
    "set_progress_bar"sv,
    "set_badge_count"sv,
    "set_badge_label"sv,
    "set_overlay_icon"sv,
    "set_icon"sv,
    "set_title_bar_style"sv,
    "set_theme"sv,
    "set_background_color"sv,
    "set_enabled"sv,
    "set_traffic_light_position"sv,
};

// This is a compile-time concatenation: the first A entries are a's, and the B entries of b follow
// at offset A.
template <std::size_t A, std::size_t B>
constexpr std::array<std::string_view, A + B> joined(const std::array<std::string_view, A>& a,
                                                     const std::array<std::string_view, B>& b) {
    std::array<std::string_view, A + B> out{};
    std::copy(a.begin(), a.end(), out.begin());
    std::copy(b.begin(), b.end(), out.begin() + A);
    return out;
}
// It has static storage, so the span that groups keeps into it stays valid.
constexpr auto window_commands = joined(window_defaults, window_changes);

// Every span here points into namespace-scope arrays, which keeps them valid for the program's
// life. The size of 9 is what group_count counts on.
const std::array<CommandGroup, 9> groups{{
    {"app", app_commands, app_defaults},
    {"event", event_commands, event_commands},
    {"image", image_commands, image_commands},
    {"menu", menu_commands, menu_commands},
    {"path", path_commands, path_commands},
    {"resources", resources_commands, resources_commands},
    {"tray", tray_commands, tray_commands},
    {"webview", webview_commands, webview_defaults},
    {"window", window_commands, window_defaults},
}};

// For example, "inner_size" becomes "inner-size" in permission identifiers, while command names
// keep the underscore.
std::string kebab(std::string_view command) {
    std::string out(command);
    std::replace(out.begin(), out.end(), '_', '-');
    return out;
}

// For example, "window" becomes "core:window:".
std::string group_prefix(std::string_view group) { return "core:" + std::string(group) + ":"; }

}  // namespace

std::span<const CommandGroup> builtin_command_groups() { return groups; }

// For example, ("window", "inner_size") gives "plugin:window|inner_size".
std::string builtin_command_name(std::string_view group, std::string_view command) {
    return "plugin:" + std::string(group) + "|" + std::string(command);
}

const PermissionCatalogue& PermissionCatalogue::builtin() {
    static const PermissionCatalogue catalogue;
    return catalogue;
}

// Each command yields two entries, allow first and then deny. For example, window inner_size gives
// "core:window:allow-inner-size" and "core:window:deny-inner-size", both naming
// "plugin:window|inner_size". A name such as "new", found in image, menu and tray, stays distinct
// because of the group prefix.
PermissionCatalogue::PermissionCatalogue() {
    for (const auto& g : groups) {
        for (auto c : g.commands) {
            for (bool allow : {true, false}) {
                permissions_.push_back(
                    Permission{group_prefix(g.name) + (allow ? "allow-" : "deny-") + kebab(c),
                               builtin_command_name(g.name, c), allow});
            }
        }
    }
}

tolvane::Result<std::vector<std::string>, std::string> PermissionCatalogue::allowed_by(
    std::string_view identifier) const {
    std::vector<std::string> out;
    auto add_defaults = [&](const CommandGroup& g) {
        for (auto c : g.defaults) out.push_back(builtin_command_name(g.name, c));
    };
    // This is the union of all nine groups' default sets, in group order.
    if (identifier == "core:default") {
        for (const auto& g : groups) add_defaults(g);
        return out;
    }
    for (const auto& g : groups) {
        // For example, "core:window:default" yields only that group's defaults.
        if (identifier == group_prefix(g.name) + "default") {
            add_defaults(g);
            return out;
        }
    }
    // This is a linear scan that stops at the first matching identifier. An allow permission
    // yields exactly one command name, and a deny permission is an error.
    for (const auto& p : permissions_) {
        if (p.identifier != identifier) continue;
        if (!p.allow)
            return tolvane::err("permission " + std::string(identifier) + " denies; a grant only allows");
        out.push_back(p.command);
        return out;
    }
    // Anything else, including a default of a group that does not exist, ends here.
    return tolvane::err("unknown permission " + std::string(identifier));
}

}  // namespace webshell
