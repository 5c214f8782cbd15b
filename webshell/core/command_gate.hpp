#pragma once
// Which page may call which built-in command. A name outside the built-in
// catalogue is the program's own page command and passes unchecked.
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "binding/result.hpp"
#include "webshell/core/command_catalogue.hpp"

namespace webshell {

// Built-in commands allowed to the pages of one window label that come from
// the program's own origin.
struct CommandGrant {
    std::string window_label;
    std::set<std::string, std::less<>> commands;
};

// Resolves permission identifiers ("core:default", "core:window:allow-...")
// into a grant for `window_label`.
tolvane::Result<CommandGrant, std::string> resolve_grant(const PermissionCatalogue& catalogue,
                                                         std::string_view window_label,
                                                         std::span<const std::string_view> permissions);

enum class GateVerdict { page_command, allowed, refused };

bool is_builtin_command(std::string_view name);

// `own_origin`: the calling page comes from the program's own origin.
GateVerdict decide(const CommandGrant& grant, std::string_view name, std::string_view window_label,
                   bool own_origin);

std::string acl_refusal_text(std::string_view name);

}  // namespace webshell
