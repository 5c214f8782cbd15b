#pragma once
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>
#include <variant>

#include "binding/result.hpp"
#include "src/tolvane_gateway/gateway_config.hpp"

namespace app_lib::gateway_cli {

// The gateway program's command line.
struct GatewayCliArgs {
    bool allow_lan = false;
    std::uint16_t port = 5175;
    std::filesystem::path web_root = "dist";
    // Where the program keeps what outlives it; empty: nowhere.
    std::filesystem::path state_dir;

    tolvane_gateway::GatewayConfig config() const;
};

// $XDG_STATE_HOME/tolvane-gateway when XDG_STATE_HOME is an absolute path,
// else $HOME/.local/state/tolvane-gateway; empty without either. Null is unset.
std::filesystem::path default_state_dir(const char* xdgStateHome, const char* home);

// Decimal 1..65535 with an optional leading "+".
tolvane::Result<std::uint16_t, std::string> parse_port(std::string_view raw);

// The record, or the exit status after the help (0) or an error report (2)
// has been written to `out` or `err`. `state_dir` is the default of
// --state-dir (by default, the environment's).
std::variant<GatewayCliArgs, int> parse_command_line(int argc, const char* const* argv, std::ostream& out,
                                                     std::ostream& err, const std::filesystem::path& state_dir);
std::variant<GatewayCliArgs, int> parse_command_line(int argc, const char* const* argv, std::ostream& out,
                                                     std::ostream& err);

}  // namespace app_lib::gateway_cli
