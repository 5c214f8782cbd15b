/*
 * Tests the built-in permission catalogue, grant resolution and the gate verdicts. A shared grant
 * for window "main" is built once from core:default plus two window allow identifiers. That grant
 * drives a table of decide cases covering the window label, the origin, commands outside the
 * grant, case-sensitive names and names outside the built-in catalogue.
 */
#include <gtest/gtest.h>

#include "webshell/core/command_gate.hpp"

namespace {

using webshell::GateVerdict;

const webshell::CommandGrant& main_grant() {
    // Static, so resolution runs only once; value() relies on all three identifiers resolving.
    static const std::string_view ids[] = {"core:default", "core:window:allow-start-dragging",
                                           "core:window:allow-toggle-maximize"};
    static const auto grant =
        webshell::resolve_grant(webshell::PermissionCatalogue::builtin(), "main", ids).value();
    return grant;
}

TEST(Catalogue, HoldsEveryBuiltinWithAnAllowAndADenyPermission) {
    const auto& catalogue = webshell::PermissionCatalogue::builtin();
    std::size_t commands = 0, defaults = 0;
    for (const auto& g : webshell::builtin_command_groups()) {
        commands += g.commands.size();
        defaults += g.defaults.size();
        for (auto d : g.defaults) {
            // Every default entry must also be one of its group's commands.
            EXPECT_NE(std::find(g.commands.begin(), g.commands.end(), d), g.commands.end())
                << g.name << " " << d;
        }
    }
    // Each built-in command has one allow and one deny identifier, so 159 commands give 318
    // permissions.
    EXPECT_EQ(catalogue.group_count(), 10u);
    EXPECT_EQ(commands, 159u);
    EXPECT_EQ(defaults, 88u);
    EXPECT_EQ(catalogue.permissions().size(), 318u);
    std::set<std::string> ids;
    for (const auto& p : catalogue.permissions()) ids.insert(p.identifier);
    EXPECT_EQ(ids.size(), 318u) << "permission identifiers are unique";
    EXPECT_TRUE(ids.contains("core:window:deny-start-dragging"));
}

TEST(Catalogue, ResolvesOnlyAllowingIdentifiers) {
    const auto& catalogue = webshell::PermissionCatalogue::builtin();
    EXPECT_EQ(catalogue.allowed_by("core:event:default").value().size(), 4u);
    EXPECT_EQ(catalogue.allowed_by("core:window:allow-set-size").value(),
              std::vector<std::string>{"plugin:window|set_size"});
    // A deny identifier is an error for allowed_by, not an empty list.
    EXPECT_EQ(catalogue.allowed_by("core:window:deny-set-size").error(),
              "permission core:window:deny-set-size denies; a grant only allows");
    EXPECT_EQ(catalogue.allowed_by("core:window:allow-fly").error(),
              "unknown permission core:window:allow-fly");
}

TEST(Grant, MainGetsTheDefaultsAndTwoWindowCommands) {
    const auto& grant = main_grant();
    // Expects 90 commands: the core:default set together with the two window commands. set_size
    // and app_hide are built-ins that nothing here allows.
    EXPECT_EQ(grant.commands.size(), 90u);
    EXPECT_TRUE(grant.commands.contains("plugin:window|start_dragging"));
    EXPECT_TRUE(grant.commands.contains("plugin:window|toggle_maximize"));
    EXPECT_TRUE(grant.commands.contains("plugin:window|internal_toggle_maximize"));
    EXPECT_FALSE(grant.commands.contains("plugin:window|set_size"));
    EXPECT_FALSE(grant.commands.contains("plugin:app|app_hide"));
}

struct GateCase {
    const char* name;
    const char* window;
    bool own_origin;
    GateVerdict verdict;
};

class Gate : public ::testing::TestWithParam<GateCase> {};

// Each row runs decide against the shared main grant.
TEST_P(Gate, Decides) {
    const auto& c = GetParam();
    EXPECT_EQ(webshell::decide(main_grant(), c.name, c.window, c.own_origin), c.verdict);
}

// A granted command is allowed only for window main from its own origin, and a built-in outside
// the grant is refused. A name that differs only in case, or that is absent from the built-in
// catalogue, is a page command whatever the window or origin.
INSTANTIATE_TEST_SUITE_P(
    Table, Gate,
    ::testing::Values(GateCase{"plugin:event|listen", "main", true, GateVerdict::allowed},
                      GateCase{"plugin:window|start_dragging", "main", true, GateVerdict::allowed},
                      GateCase{"plugin:event|listen", "second", true, GateVerdict::refused},
                      GateCase{"plugin:event|listen", "main", false, GateVerdict::refused},
                      GateCase{"plugin:window|set_size", "main", true, GateVerdict::refused},
                      GateCase{"plugin:webview|print", "main", true, GateVerdict::refused},
                      GateCase{"plugin:event|Listen", "main", true, GateVerdict::page_command},
                      GateCase{"plugin:fs|read_file", "main", true, GateVerdict::page_command},
                      GateCase{"get_host_info", "second", false, GateVerdict::page_command}));

TEST(Gate, RefusalNamesTheFullCommand) {
    EXPECT_EQ(webshell::acl_refusal_text("plugin:window|set_size"),
              "Command plugin:window|set_size not allowed by ACL");
}

}  // namespace
