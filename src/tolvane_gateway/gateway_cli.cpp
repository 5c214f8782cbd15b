/*
 * Turns the gateway's argv into a GatewayCliArgs record with CLI11, or into an exit status once
 * help or an error has been printed. Options are read as text and checked by validators, so
 * parse_port runs in the --port validator and again after the parse to store the number. The
 * default state directory comes from XDG_STATE_HOME or HOME unless a caller passes one, which lets
 * tests fix it.
 */
#include "src/tolvane_gateway/gateway_cli.hpp"

#include <cstdlib>

#include <CLI/CLI.hpp>

namespace app_lib::gateway_cli {

tolvane_gateway::GatewayConfig GatewayCliArgs::config() const {
    tolvane_gateway::GatewayConfig c;
    c.allowLan = allow_lan;
    c.port = port;
    c.webRoot = web_root;
    return c;
}

// Accumulates in 32 bits and stops as soon as the value passes 65535, so a digit string like
// 99999999999999999999 is refused without overflow; only one leading + is dropped, so ++1 still
// fails on its second +.
tolvane::Result<std::uint16_t, std::string> parse_port(std::string_view raw) {
    std::string_view digits = raw;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::uint32_t value = 0;
    bool ok = !digits.empty();
    for (char c : digits) {
        if (c < '0' || c > '9') {
            ok = false;
            break;
        }
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) {
            ok = false;
            break;
        }
    }
    if (!ok) return tolvane::err("invalid TCP port: " + std::string(raw));
    // Reached only for well-formed digits, so 0 and +0 get the range message rather than the
    // invalid-port one.
    if (value == 0) return tolvane::err(std::string("port must be between 1 and 65535"));
    return static_cast<std::uint16_t>(value);
}

std::filesystem::path default_state_dir(const char* xdgStateHome, const char* home) {
    constexpr const char* name = "tolvane-gateway";
    // A relative or empty XDG_STATE_HOME is ignored and falls through to HOME.
    if (xdgStateHome != nullptr && std::filesystem::path(xdgStateHome).is_absolute()) {
        return std::filesystem::path(xdgStateHome) / name;
    }
    if (home != nullptr && *home != '\0') return std::filesystem::path(home) / ".local" / "state" / name;
    return {};
}

std::variant<GatewayCliArgs, int> parse_command_line(int argc, const char* const* argv, std::ostream& out,
                                                     std::ostream& err) {
    return parse_command_line(argc, argv, out, err,
                              default_state_dir(std::getenv("XDG_STATE_HOME"), std::getenv("HOME")));
}

std::variant<GatewayCliArgs, int> parse_command_line(int argc, const char* const* argv, std::ostream& out,
                                                     std::ostream& err, const std::filesystem::path& state_dir) {
    CLI::App app{"Run the headless Tolvane Gateway", "tolvane_gateway"};
    std::string port_text = "5175";
    std::string web_root = "dist";
    std::string state_text = state_dir.string();
    GatewayCliArgs args;

    const std::string group = "GatewayCliArgs";
    app.add_flag("--allow-lan", args.allow_lan)->group(group);
    app.add_option("--port", port_text)
        ->type_name("PORT")
        ->capture_default_str()
        ->check(CLI::Validator(
            [](std::string& value) {
                const auto port = parse_port(value);
                return port ? std::string() : port.error();
            },
            ""))
        ->group(group);
    app.add_option("--web-root", web_root)
        ->type_name("WEB_ROOT")
        ->capture_default_str()
        ->check(CLI::Validator(
            [](std::string& value) { return value.empty() ? std::string("a value is required") : std::string(); },
            ""))
        ->group(group);

    app.add_option("--state-dir", state_text)
        ->type_name("DIR")
        ->capture_default_str()
        ->check(CLI::Validator(
            [](std::string& value) { return value.empty() ? std::string("a value is required") : std::string(); },
            ""))
        ->group(group);

    // CLI11 reports help as a ParseError too: app.exit prints it and returns 0, while every real
    // error is mapped to status 2.
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e, out, err);
        return code == 0 ? 0 : 2;
    }
    // value() cannot fail here because the --port validator already accepted this text, and the
    // default 5175 is valid.
    args.port = parse_port(port_text).value();
    args.web_root = web_root;
    args.state_dir = state_text;
    return args;
}

}  // namespace app_lib::gateway_cli
