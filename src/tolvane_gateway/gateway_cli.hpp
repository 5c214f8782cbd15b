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

    tolvane_gateway::GatewayConfig config() const;
};

// Decimal 1..65535 with an optional leading "+".
tolvane::Result<std::uint16_t, std::string> parse_port(std::string_view raw);

// The record, or the exit status after the help (0) or an error report (2)
// has been written to `out` or `err`.
std::variant<GatewayCliArgs, int> parse_command_line(int argc, const char* const* argv, std::ostream& out,
                                                     std::ostream& err);

}  // namespace app_lib::gateway_cli
