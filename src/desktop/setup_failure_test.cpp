/*
 * Checks `setup_failure_text` against whole expected texts, one parameterised case for each
 * branch. Each `Case` gives the error, the settings result, whether the file path is known, the
 * answers its stub `PortQuestions` return, and the exact expected text. The stubs stand in for the
 * system queries, so no real port or process is involved. Shared fragments build the expected
 * texts the same way the function formats them, for port 5192.
 */
#include "src/desktop/setup_failure.hpp"

#include <gtest/gtest.h>

#include <string>

namespace app_lib::desktop {
namespace {

using app_shell::AppShellSettings;
using Settings = tolvane::Result<AppShellSettings, std::string>;

// Only ever printed into the texts, and no file is read.
const std::string kFile = "/home/op/.config/com.tolvane.gcs/app-shell-settings.json";

// Settings in which only the port and the LAN flag differ from their defaults.
AppShellSettings on(std::uint16_t port, bool lan) {
    AppShellSettings s;
    s.gatewayPort = port;
    s.gatewayAllowLan = lan;
    return s;
}

// An error in the form a failed bind reports, with the address and port as given.
std::string bind_failed(const char* address, unsigned port) {
    return "gateway bind failed on " + std::string(address) + ":" + std::to_string(port) +
           ": Address already in use (os error 98)";
}

// `same_program_holder` and `loopback_free` are the canned answers the stubs return, whatever port
// they are asked about.
struct Case {
    const char* name;
    std::string error;
    Settings settings;
    bool file_known;
    std::optional<pid_t> same_program_holder;
    bool loopback_free;
    std::string text;
};

class SetupFailureText : public ::testing::TestWithParam<Case> {};

TEST_P(SetupFailureText, LeadsTheOperatorToTheCause) {
    const Case& c = GetParam();
    // The lambdas capture `c` by reference, which works because `setup_failure_text` calls them
    // before this test ends.
    const PortQuestions ask{[&](std::uint16_t) { return c.same_program_holder; },
                            [&](std::uint16_t) { return c.loopback_free; }};
    // A false `file_known` passes no path, which must yield the error alone.
    const auto file = c.file_known ? std::optional<std::filesystem::path>(kFile) : std::nullopt;
    EXPECT_EQ(setup_failure_text(c.error, c.settings, file, ask), c.text);
}

// The advice that every port text ends with, for port 5192.
const std::string kOnlyThePort = "change only \"gatewayPort\" in " + kFile +
                                 " to another port from 1 to 65535 (for example 5193) and keep the other "
                                 "settings as they are";
// Expected for both a malformed and an unreadable settings file.
const std::string kUnusableFile =
    "\nThe settings file " + kFile +
    " cannot be used: correct it, or move it aside to start with the default settings.";
// The process number matches the `same_program_holder` of the cases that expect it.
const std::string kHeldByInstance4242 =
    "\nPort 5192 is held by another running instance of this program (process 4242): use that one, or "
    "quit it and start again. To run this one on another port, " +
    kOnlyThePort + ".";
// The generic advice, reached when no instance of this program is found and the LAN branch does
// not apply.
const std::string kNotAvailable =
    "\nPort 5192 is not available to the desktop program's gateway. To choose another port, " + kOnlyThePort +
    "; then start again.";
const std::string kJsonError = "EOF while parsing a value at line 1 column 0";
const std::string kReadError = "Permission denied (os error 13)";
// Not a bind failure, so it must come back unchanged even though its case says loopback is free.
const std::string kNoWebRoot = "no Tolvane Gateway web root with index.html found; inspected: /a";

// The cases cover each branch. In LanPortHeldByAnotherInstance the instance wins over the LAN
// flag. LanPortTakenOnLoopbackToo and PortTakenByAnotherProgram fall through to the generic text.
// HighestPort suggests 65534, and the case names become the test names.
INSTANTIATE_TEST_SUITE_P(
    StartUp, SetupFailureText,
    ::testing::Values(
        Case{"MalformedSettings", kJsonError, tolvane::err(kJsonError), true, std::nullopt, false,
             kJsonError + kUnusableFile},
        Case{"UnreadableSettings", kReadError, tolvane::err(kReadError), true, std::nullopt, false,
             kReadError + kUnusableFile},
        Case{"NoConfigurationDirectory", "unknown path", tolvane::err(std::string("unknown path")), false,
             std::nullopt, false, "unknown path"},
        Case{"NoWebRoot", kNoWebRoot, on(5175, false), true, std::nullopt, true, kNoWebRoot},
        Case{"PortHeldByAnotherInstance", bind_failed("127.0.0.1", 5192), on(5192, false), true, 4242, false,
             bind_failed("127.0.0.1", 5192) + kHeldByInstance4242},
        Case{"LanPortHeldByAnotherInstance", bind_failed("0.0.0.0", 5192), on(5192, true), true, 4242, true,
             bind_failed("0.0.0.0", 5192) + kHeldByInstance4242},
        Case{"LanFlagIsTheCause", bind_failed("0.0.0.0", 5192), on(5192, true), true, std::nullopt, true,
             bind_failed("0.0.0.0", 5192) +
                 "\nPort 5192 is free on 127.0.0.1 but held on another address of this machine, and "
                 "\"gatewayAllowLan\": true in " +
                 kFile +
                 " asks for every address. To start on 127.0.0.1 only, change only \"gatewayAllowLan\" "
                 "to false in that file and keep the other settings as they are; to keep LAN access, " +
                 kOnlyThePort + "."},
        Case{"LanPortTakenOnLoopbackToo", bind_failed("0.0.0.0", 5192), on(5192, true), true, std::nullopt,
             false, bind_failed("0.0.0.0", 5192) + kNotAvailable},
        Case{"PortTakenByAnotherProgram", bind_failed("127.0.0.1", 5192), on(5192, false), true, std::nullopt,
             true, bind_failed("127.0.0.1", 5192) + kNotAvailable},
        Case{"HighestPort", bind_failed("127.0.0.1", 65535), on(65535, false), true, std::nullopt, false,
             bind_failed("127.0.0.1", 65535) +
                 "\nPort 65535 is not available to the desktop program's gateway. To choose another "
                 "port, change only \"gatewayPort\" in " +
                 kFile +
                 " to another port from 1 to 65535 (for example 65534) and keep the other settings as "
                 "they are; then start again."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace app_lib::desktop
