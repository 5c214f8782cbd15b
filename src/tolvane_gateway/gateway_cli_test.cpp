/*
 * Table-driven tests of the gateway command line, where each row gives an input and its expected
 * outcome and one loop checks all rows. They cover the port parser's accepted and refused
 * spellings with their exact messages, and the choice of default state directory from the two
 * environment values. They also run whole command lines through parse_command_line with a fixed
 * state directory, including help output and error statuses.
 */
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "src/tolvane_gateway/gateway_cli.hpp"

namespace app_lib::gateway_cli {
namespace {

// parse_port accepts leading zeros and one +, but refuses spaces, other signs and the empty
// string, quoting the raw text after the invalid-port prefix; 0 and +0 get the range message
// instead.
TEST(GatewayCliTest, PortParser) {
    const struct {
        const char* raw;
        int port;  // -1: refused
        const char* error;
    } rows[] = {
        {"5175", 5175, ""},
        {"+8080", 8080, ""},
        {"0000080", 80, ""},
        {"65535", 65535, ""},
        {"1", 1, ""},
        {"0", -1, "port must be between 1 and 65535"},
        {"+0", -1, "port must be between 1 and 65535"},
        {"65536", -1, "invalid TCP port: 65536"},
        {"70000", -1, "invalid TCP port: 70000"},
        {"99999999999999999999", -1, "invalid TCP port: 99999999999999999999"},
        {"abc", -1, "invalid TCP port: abc"},
        {"-1", -1, "invalid TCP port: -1"},
        {"", -1, "invalid TCP port: "},
        {"+", -1, "invalid TCP port: +"},
        {"++1", -1, "invalid TCP port: ++1"},
        {" 80", -1, "invalid TCP port:  80"},
        {"80 ", -1, "invalid TCP port: 80 "},
        {"8o", -1, "invalid TCP port: 8o"},
    };
    // ASSERT stops at the first row whose success or failure is wrong, before value() or error()
    // is read from the wrong side of the result.
    for (const auto& row : rows) {
        const auto port = parse_port(row.raw);
        if (row.port >= 0) {
            ASSERT_TRUE(port.ok()) << row.raw;
            EXPECT_EQ(port.value(), row.port);
        } else {
            ASSERT_FALSE(port.ok()) << row.raw;
            EXPECT_EQ(port.error(), row.error);
        }
    }
}

// An empty or relative XDG_STATE_HOME falls back to HOME, an empty or null HOME without a usable
// XDG value gives an empty path, and a usable XDG value wins even without HOME.
TEST(GatewayCliTest, DefaultStateDir) {
    const struct {
        const char* xdg;
        const char* home;
        const char* dir;
    } rows[] = {
        {"/var/state", "/home/op", "/var/state/tolvane-gateway"},
        {nullptr, "/home/op", "/home/op/.local/state/tolvane-gateway"},
        {"relative/state", "/home/op", "/home/op/.local/state/tolvane-gateway"},
        {"", "/home/op", "/home/op/.local/state/tolvane-gateway"},
        {nullptr, "", ""},
        {nullptr, nullptr, ""},
        {"/var/state", nullptr, "/var/state/tolvane-gateway"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(default_state_dir(row.xdg, row.home), std::filesystem::path(row.dir))
            << (row.xdg ? row.xdg : "(unset)") << " " << (row.home ? row.home : "(unset)");
    }
}

// Passing the state directory explicitly keeps these rows independent of the real environment; it
// is also the default that help must show.
TEST(GatewayCliTest, CommandLines) {
    const std::filesystem::path state = "/home/op/.local/state/tolvane-gateway";
    struct Row {
        std::vector<const char*> args;
        int status;  // -1: parsed
        std::string err_contains;
        GatewayCliArgs expected;
    };
    // Rows with status -1 must parse to the expected record; the others must return that status
    // with err_contains found in the error stream.
    const std::vector<Row> rows = {
        {{}, -1, "", {false, 5175, "dist", state}},
        {{"--allow-lan", "--port", "+8080", "--web-root", "/srv/web"}, -1, "", {true, 8080, "/srv/web", state}},
        {{"--port=9000", "--web-root=rel/dir"}, -1, "", {false, 9000, "rel/dir", state}},
        {{"--state-dir", "/srv/state"}, -1, "", {false, 5175, "dist", "/srv/state"}},
        {{"--state-dir=rel/state"}, -1, "", {false, 5175, "dist", "rel/state"}},
        {{"--state-dir", ""}, 2, "--state-dir", {}},
        {{"--state-dir"}, 2, "--state-dir", {}},
        {{"--port", "0"}, 2, "port must be between 1 and 65535", {}},
        {{"--port", "70000"}, 2, "invalid TCP port: 70000", {}},
        {{"--port", "abc"}, 2, "invalid TCP port: abc", {}},
        {{"--port=-1"}, 2, "invalid TCP port: -1", {}},
        {{"--port"}, 2, "--port", {}},
        {{"--web-root", ""}, 2, "--web-root", {}},
        {{"--bogus"}, 2, "--bogus", {}},
        {{"-p", "80"}, 2, "-p", {}},
        {{"extra"}, 2, "extra", {}},
        {{"--help"}, 0, "", {}},
        {{"-h"}, 0, "", {}},
    };
    for (const Row& row : rows) {
        // CLI11 takes argv[0] as the program name, so each row's arguments go after it.
        std::vector<const char*> argv{"tolvane_gateway"};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        std::ostringstream out, err;
        const auto parsed = parse_command_line(static_cast<int>(argv.size()), argv.data(), out, err, state);
        SCOPED_TRACE(row.args.empty() ? "(none)" : row.args.front());
        if (row.status < 0) {
            ASSERT_TRUE(std::holds_alternative<GatewayCliArgs>(parsed)) << err.str();
            const auto& args = std::get<GatewayCliArgs>(parsed);
            EXPECT_EQ(args.allow_lan, row.expected.allow_lan);
            EXPECT_EQ(args.port, row.expected.port);
            EXPECT_EQ(args.web_root, row.expected.web_root);
            EXPECT_EQ(args.state_dir, row.expected.state_dir);
            // config() is checked too, so a field dropped when copying into GatewayConfig shows up
            // here.
            const auto config = args.config();
            EXPECT_EQ(config.allowLan, row.expected.allow_lan);
            EXPECT_EQ(config.port, row.expected.port);
            EXPECT_EQ(config.webRoot, row.expected.web_root);
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<int>(parsed));
        EXPECT_EQ(std::get<int>(parsed), row.status);
        // Help goes to out and must list every option with its type name and default, the injected
        // state directory and the group name.
        if (row.status == 0) {
            EXPECT_NE(out.str().find("Run the headless Tolvane Gateway"), std::string::npos);
            for (const char* text : {"--allow-lan", "--port PORT", "5175", "--web-root WEB_ROOT", "dist",
                                     "--state-dir DIR", "/home/op/.local/state/tolvane-gateway", "GatewayCliArgs"}) {
                EXPECT_NE(out.str().find(text), std::string::npos) << text;
            }
            EXPECT_EQ(err.str(), "");
        } else {
            EXPECT_NE(err.str().find(row.err_contains), std::string::npos) << err.str();
            EXPECT_EQ(out.str(), "");
        }
    }
}

}  // namespace
}  // namespace app_lib::gateway_cli
