/*
 * Turns permission identifiers into a per-window set of allowed built-in command names, then
 * checks each page call against that set. resolve_grant unions what the catalogue allows for each
 * identifier. decide first sorts a name into built-in or page command. It allows a built-in only
 * when the origin, the window label and the grant all agree.
 */
#include "webshell/core/command_gate.hpp"

#include <fmt/format.h>

namespace webshell {

tolvane::Result<CommandGrant, std::string> resolve_grant(const PermissionCatalogue& catalogue,
                                                         std::string_view window_label,
                                                         std::span<const std::string_view> permissions) {
    CommandGrant grant{std::string(window_label), {}};
    for (auto id : permissions) {
        auto commands = catalogue.allowed_by(id);
        // The first identifier the catalogue rejects ends the whole resolution, and no partial
        // grant is returned.
        if (!commands) return tolvane::err(std::move(commands.error()));
        grant.commands.insert(commands->begin(), commands->end());
    }
    return grant;
}

bool is_builtin_command(std::string_view name) {
    for (const auto& g : builtin_command_groups()) {
        for (auto c : g.commands) {
            if (name == builtin_command_name(g.name, c)) return true;
        }
    }
    return false;
}

GateVerdict decide(const CommandGrant& grant, std::string_view name, std::string_view window_label,
                   bool own_origin) {
    if (!is_builtin_command(name)) return GateVerdict::page_command;
    const bool granted = own_origin && window_label == grant.window_label && grant.commands.contains(name);
    return granted ? GateVerdict::allowed : GateVerdict::refused;
}

std::string acl_refusal_text(std::string_view name) {
    return fmt::format("Command {} not allowed by ACL", name);
}

}  // namespace webshell
