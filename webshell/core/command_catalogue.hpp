#pragma once
// The shell's built-in commands and their permissions: every group with its
// commands and default set, the allow and deny permission of each command,
// and the resolution of permission identifiers into command names.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "binding/result.hpp"

namespace webshell {

struct CommandGroup {
    std::string_view name;                       // "window"
    std::span<const std::string_view> commands;  // every command of the group
    std::span<const std::string_view> defaults;  // the group's default set
};

// The nine groups that hold commands.
std::span<const CommandGroup> builtin_command_groups();

// The name a page invokes a built-in command by: "plugin:window|inner_size".
std::string builtin_command_name(std::string_view group, std::string_view command);

struct Permission {
    std::string identifier;  // "core:window:allow-inner-size"
    std::string command;     // "plugin:window|inner_size"
    bool allow = true;
};

class PermissionCatalogue {
  public:
    // The shell's own catalogue, built on first use.
    static const PermissionCatalogue& builtin();

    // Ten: the nine command groups and "core", whose default set is theirs.
    std::size_t group_count() const { return builtin_command_groups().size() + 1; }
    const std::vector<Permission>& permissions() const { return permissions_; }

    // The commands that a permission or default-set identifier allows:
    // "core:default", "core:window:default", "core:window:allow-start-dragging".
    // Deny permissions and unknown identifiers are errors here: a grant only allows.
    tolvane::Result<std::vector<std::string>, std::string> allowed_by(std::string_view identifier) const;

  private:
    PermissionCatalogue();
    std::vector<Permission> permissions_;
};

}  // namespace webshell
