/*
 * Tests for directory resolution from home and XDG values, for host info and its JSON form, and
 * for opening the log directory. The HostInfoTest fixture points HOME at a temporary directory and
 * unsets the XDG config and state variables, so every directory falls back under that home. The
 * opener tests use a generated shell script in place of the system opener. It records the
 * arguments it got and whether a given descriptor leaked into it.
 */
#include "src/app_shell/host_info.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "src/app_shell/app_dirs.hpp"
#include "src/app_shell/testing/shell_env.hpp"

namespace app_lib::app_shell {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

TEST(AppDirs, FollowXdgWithHomeFallbacks) {
    const DirEnvironment home_only{"/home/op", std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(*config_dir_from(home_only), fs::path("/home/op/.config/com.tolvane.gcs"));
    EXPECT_EQ(*log_dir_from(home_only), fs::path("/home/op/.local/state/com.tolvane.gcs"));
    EXPECT_EQ(*data_dir_from(home_only), fs::path("/home/op/.local/share/com.tolvane.gcs"));

    const DirEnvironment xdg{"/home/op", "/xdg/config", "/xdg/state", "/xdg/data"};
    EXPECT_EQ(*config_dir_from(xdg), fs::path("/xdg/config/com.tolvane.gcs"));
    EXPECT_EQ(*log_dir_from(xdg), fs::path("/xdg/state/com.tolvane.gcs"));
    EXPECT_EQ(*data_dir_from(xdg), fs::path("/xdg/data/com.tolvane.gcs"));

    // Relative or empty XDG values are not base directories.
    const DirEnvironment relative{"/home/op", "config", "", "data"};
    EXPECT_EQ(*config_dir_from(relative), fs::path("/home/op/.config/com.tolvane.gcs"));
    EXPECT_EQ(*log_dir_from(relative), fs::path("/home/op/.local/state/com.tolvane.gcs"));
    EXPECT_EQ(*data_dir_from(relative), fs::path("/home/op/.local/share/com.tolvane.gcs"));

    // A missing HOME and an empty HOME both fail with "unknown path" when no usable XDG value is
    // given.
    for (const auto& env : {DirEnvironment{}, DirEnvironment{"", std::nullopt, std::nullopt, std::nullopt}}) {
        EXPECT_EQ(config_dir_from(env).error(), "unknown path");
        EXPECT_EQ(log_dir_from(env).error(), "unknown path");
        EXPECT_EQ(data_dir_from(env).error(), "unknown path");
    }
    // XDG alone still names its directory.
    EXPECT_EQ(*config_dir_from(DirEnvironment{std::nullopt, "/xdg/config", std::nullopt, std::nullopt}),
              fs::path("/xdg/config/com.tolvane.gcs"));
    EXPECT_EQ(*data_dir_from(DirEnvironment{std::nullopt, std::nullopt, std::nullopt, "/xdg/data"}),
              fs::path("/xdg/data/com.tolvane.gcs"));
}

// The resource directory is expected to hold the test binary itself.
TEST(AppDirs, ResourceDirectoryIsTheExecutablesDirectory) {
    const auto dir = app_resource_dir();
    ASSERT_TRUE(dir.has_value());
    EXPECT_TRUE(fs::is_regular_file(*dir / "app_app_shell_tests"));
}

class HostInfoTest : public ::testing::Test {
  protected:
    TempDir home_;
    ScopedEnv home_env_{"HOME", home_.path().string()};
    ScopedEnv config_env_{"XDG_CONFIG_HOME", std::nullopt};
    ScopedEnv state_env_{"XDG_STATE_HOME", std::nullopt};
    fs::path log_dir() const { return home_.path() / ".local/state/com.tolvane.gcs"; }
};

TEST_F(HostInfoTest, ReportsPlatformVersionAndDirectoriesWithoutCreatingThem) {
    const auto first = get_host_info();
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(first->platform, "linux");
    EXPECT_EQ(first->appVersion, "0.1.0");
    EXPECT_EQ(first->configDir, (home_.path() / ".config/com.tolvane.gcs").string());
    EXPECT_EQ(first->logDir, log_dir().string());
    EXPECT_TRUE(first->isNative);
    // A second call gives the same record, and neither call created the config or state
    // directories.
    EXPECT_EQ(*get_host_info(), *first);
    EXPECT_FALSE(fs::exists(home_.path() / ".config"));
    EXPECT_FALSE(fs::exists(home_.path() / ".local"));

    ScopedEnv xdg("XDG_CONFIG_HOME", (home_.path() / "cfg").string());
    EXPECT_EQ(get_host_info()->configDir, (home_.path() / "cfg/com.tolvane.gcs").string());
}

// Expected values assume a Linux build, where kPlatform is "linux".
TEST(HostInfo, JsonFormHasItsKeysInOrderAndLossyDirectories) {
    EXPECT_EQ(
        to_json(build_host_info(fs::path("/c/com.tolvane.gcs"), fs::path("/l/com.tolvane.gcs"), "0.1.0"))
            .dump(),
        R"({"platform":"linux","appVersion":"0.1.0","configDir":"/c/com.tolvane.gcs",)"
        R"("logDir":"/l/com.tolvane.gcs","isNative":true})");
    EXPECT_EQ(
        to_json(build_host_info(std::nullopt, std::nullopt, "1.2.3-rc.1")).dump(),
        R"({"platform":"linux","appVersion":"1.2.3-rc.1","configDir":null,"logDir":null,"isNative":true})");
    // Each byte that is not valid UTF-8 comes out as the replacement character's three-byte
    // encoding.
    const auto lossy = build_host_info(fs::path("/home/op\xff/x"), fs::path("/l\xc3"), "0.1.0");
    EXPECT_EQ(lossy.configDir, "/home/op\xEF\xBF\xBD/x");
    EXPECT_EQ(lossy.logDir, "/l\xEF\xBF\xBD");
}

// A stand-in for the file opener that records its arguments and whether
// descriptor `fd` reached it, then exits with `status`.
fs::path fake_opener(const fs::path& dir, int status, int fd) {
    // Naming the script by status lets scripts with different exit codes sit side by side.
    const fs::path script = dir / ("opener_" + std::to_string(status));
    // The script writes the argument count and then each argument, one per line, into "opened". It
    // adds "leaked" when /proc shows descriptor fd open in its own process.
    write_file(script,
               "#!/bin/sh\n"
               "printf '%s\\n' \"$#\" \"$@\" > '" +
                   (dir / "opened").string() +
                   "'\n"
                   "if [ -e /proc/$$/fd/" +
                   std::to_string(fd) + " ]; then echo leaked >> '" + (dir / "opened").string() +
                   "'; fi\n"
                   "exit " +
                   std::to_string(status) + "\n");
    // Owner execute permission is needed for posix_spawn to run the script.
    fs::permissions(script, fs::perms::owner_all);
    return script;
}

TEST_F(HostInfoTest, OpenLogDirectoryCreatesItAndRunsTheOpenerOnIt) {
    TempDir tools;
    // A descriptor without close-on-exec, as a library might leave one.
    const int open_fd = ::open("/dev/null", O_RDONLY);
    // The descriptor must be 3 or higher to test the closing of descriptors beyond the standard
    // streams.
    ASSERT_GE(open_fd, 3);
    const auto opened = open_log_directory(fake_opener(tools.path(), 0, open_fd));
    ::close(open_fd);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_TRUE(fs::is_directory(log_dir()));
    // One argument, the log directory, and no "leaked" line.
    EXPECT_EQ(read_file(tools.path() / "opened"), "1\n" + log_dir().string() + "\n");

    // An existing directory is no error.
    EXPECT_TRUE(open_log_directory(fake_opener(tools.path(), 0, open_fd)).ok());
}

TEST_F(HostInfoTest, OpenerFailuresAreReported) {
    TempDir tools;
    // Exit status 1 makes the opener fail after it has written "opened"; descriptor 1000 is only
    // the number the script checks.
    const auto failed = open_log_directory(fake_opener(tools.path(), 1, 1000));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "failed to open log directory: " + log_dir().string());
    EXPECT_TRUE(fs::exists(tools.path() / "opened"));

    // The spawn fails with ENOENT, but the log directory was already created before the spawn.
    const auto missing = open_log_directory(tools.path() / "no-such-opener");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
    EXPECT_TRUE(fs::is_directory(log_dir()));
}

// A file at the log directory's path makes create_directories fail, so the opener never runs.
TEST_F(HostInfoTest, FileInPlaceOfTheLogDirectoryStopsBeforeTheOpener) {
    TempDir tools;
    write_file(log_dir(), "not a directory");
    const auto result = open_log_directory(fake_opener(tools.path(), 0, 1000));
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().find(" (os error "), std::string::npos) << result.error();
    EXPECT_FALSE(fs::exists(tools.path() / "opened"));
}

}  // namespace
}  // namespace app_lib::app_shell
