/*
 * Tests loading, saving and the JSON forms of the shell settings, using real files in temporary
 * directories. Parameterized cases cover the sanitizing of each value and the reader's exact error
 * messages. Other tests cover missing and unreadable files, the pretty saved form, cleanup of
 * temporaries after failed saves, concurrent saves against a reading thread, and the directory
 * chosen through XDG_CONFIG_HOME. The last test checks that the page's form needs every key and is
 * not sanitized when read.
 */
#include "src/app_shell/app_shell_settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>
#include <vector>

#include "src/app_shell/testing/shell_env.hpp"
#include "src/json/typed_reader.hpp"

namespace app_lib::app_shell {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// The default settings with one change applied, for cases that differ from the defaults in a
// single field.
AppShellSettings with(void (*change)(AppShellSettings&)) {
    AppShellSettings s;
    change(s);
    return s;
}

struct LoadCase {
    std::string name;
    std::string text;
    AppShellSettings expected;
};

// Lets gtest name each parameterized case by its name instead of printing the struct's bytes.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class SettingsLoad : public ::testing::TestWithParam<LoadCase> {};

// Each case writes its text to a file and expects the load to succeed with exactly the expected
// record.
TEST_P(SettingsLoad, SanitizesEachValue) {
    TempDir dir;
    write_file(dir.path() / "s.json", GetParam().text);
    const auto loaded = load_settings_from_path(dir.path() / "s.json");
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(*loaded, GetParam().expected);
}

// Unknown keys are ignored. The defaults "zh-CN" and "dark" are not in the accepted lists, so a
// file naming them falls back and still loads as the defaults. The array form shows the raw reader
// also takes the seven values by position, with null for any that is missing.
INSTANTIATE_TEST_SUITE_P(
    Files, SettingsLoad,
    ::testing::Values(
        LoadCase{"empty_object", "{}", AppShellSettings{}},
        LoadCase{"unknown_keys", R"({"theme":"light","scale":90,"nested":{"a":[1,null]}})",
                 AppShellSettings{}},
        LoadCase{"all_nulls",
                 R"({"locale":null,"themeMode":null,"uiScalePercent":null,"consoleExpanded":null,)"
                 R"("lastSettingsSection":null,"gatewayAllowLan":null,"gatewayPort":null})",
                 AppShellSettings{}},
        LoadCase{"accepted_values",
                 "{\n  \"locale\": \"uk-UA\",\n  \"themeMode\": \"auto\",\n  \"uiScalePercent\": 125,\n"
                 "  \"consoleExpanded\": true,\n  \"lastSettingsSection\": \"Console & Logs\",\n"
                 "  \"gatewayAllowLan\": true,\n  \"gatewayPort\": 65535\n}",
                 AppShellSettings{"uk-UA", "auto", 125, true, "Console & Logs", true, 65535}},
        LoadCase{"en_us_light_80", R"({"locale":"en-US","themeMode":"light","uiScalePercent":80})",
                 AppShellSettings{"en-US", "light", 80, false, "Appearance", false, 5175}},
        LoadCase{"zh_cn_stays", R"({"locale":"zh-CN"})", AppShellSettings{}},
        LoadCase{"locale_case", R"({"locale":"en-us"})", AppShellSettings{}},
        LoadCase{"locale_blank", R"({"locale":" en-US"})", AppShellSettings{}},
        LoadCase{"locale_other", R"({"locale":"fr-FR"})", AppShellSettings{}},
        LoadCase{"theme_case", R"({"themeMode":"Light"})", AppShellSettings{}},
        LoadCase{"scale_75", R"({"uiScalePercent":75})", AppShellSettings{}},
        LoadCase{"scale_103", R"({"uiScalePercent":103})", AppShellSettings{}},
        LoadCase{"scale_130", R"({"uiScalePercent":130})", AppShellSettings{}},
        LoadCase{"scale_0", R"({"uiScalePercent":0})", AppShellSettings{}},
        LoadCase{"scale_105", R"({"uiScalePercent":105})",
                 with([](AppShellSettings& s) { s.uiScalePercent = 105; })},
        LoadCase{"section_case", R"({"lastSettingsSection":"console & logs"})", AppShellSettings{}},
        LoadCase{"section_other", R"({"lastSettingsSection":"Language & Region"})",
                 with([](AppShellSettings& s) { s.lastSettingsSection = "Language & Region"; })},
        LoadCase{"port_0", R"({"gatewayPort":0})", AppShellSettings{}},
        LoadCase{"port_1", R"({"gatewayPort":1})", with([](AppShellSettings& s) { s.gatewayPort = 1; })},
        LoadCase{"array_form", R"(["en-US",null,null,true,null,null,8080])",
                 AppShellSettings{"en-US", "dark", 100, true, "Appearance", false, 8080}}));

// The reader's exact message for each malformed file.
struct BadCase {
    std::string name;
    std::string text;
    std::string message;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class SettingsLoadError : public ::testing::TestWithParam<BadCase> {};

// The message carries the line and column where the reader stopped, which is the value's last
// character. For example, 65536 in {"uiScalePercent":65536} ends at column 23.
TEST_P(SettingsLoadError, FailsWithTheReadersMessage) {
    TempDir dir;
    write_file(dir.path() / "s.json", GetParam().text);
    const auto loaded = load_settings_from_path(dir.path() / "s.json");
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error(), GetParam().message);
}

// A value out of range or of the wrong type fails the whole load instead of falling back, and so
// do duplicate keys and short arrays.
INSTANTIATE_TEST_SUITE_P(
    Files, SettingsLoadError,
    ::testing::Values(
        BadCase{"empty", "", "EOF while parsing a value at line 1 column 0"},
        BadCase{"cut", "{\n  \"locale\": \"en-US\",\n", "EOF while parsing a value at line 3 column 0"},
        BadCase{"not_json", "locale=en-US", "expected value at line 1 column 1"},
        BadCase{"trailing", "{} x", "trailing characters at line 1 column 4"},
        BadCase{"scale_negative", R"({"uiScalePercent":-1})",
                "invalid value: integer `-1`, expected u16 at line 1 column 20"},
        BadCase{"scale_too_big", R"({"uiScalePercent":65536})",
                "invalid value: integer `65536`, expected u16 at line 1 column 23"},
        BadCase{"port_fraction", R"({"gatewayPort":51.5})",
                "invalid type: floating point `51.5`, expected u16 at line 1 column 19"},
        BadCase{"console_text", R"({"consoleExpanded":"yes"})",
                "invalid type: string \"yes\", expected a boolean at line 1 column 24"},
        BadCase{"locale_number", R"({"locale":5})",
                "invalid type: integer `5`, expected a string at line 1 column 11"},
        BadCase{"duplicate", R"({"locale":"en-US","locale":"uk-UA"})",
                "duplicate field `locale` at line 1 column 26"},
        BadCase{"short_array", R"(["en-US",null])",
                "invalid length 2, expected struct RawAppShellSettings with 7 elements at line 1 column 14"},
        BadCase{"not_a_record", "42",
                "invalid type: integer `42`, expected struct RawAppShellSettings at line 1 column 2"}));

// A missing parent directory reads as a missing file, and loading never creates it.
TEST(SettingsFile, MissingFileGivesDefaultsAndCreatesNothing) {
    TempDir dir;
    const auto loaded = load_settings_from_path(dir.path() / "none" / "app-shell-settings.json");
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(*loaded, AppShellSettings{});
    EXPECT_FALSE(fs::exists(dir.path() / "none"));
}

// Covers three failures: a directory opens but fails to read (os error 21), non-UTF-8 bytes fail
// the check after reading, and a regular file used as a parent fails to open (os error 20).
TEST(SettingsFile, UnreadableFilesFailWithTheSystemsText) {
    TempDir dir;
    fs::create_directories(dir.path() / "dir.json");
    EXPECT_EQ(load_settings_from_path(dir.path() / "dir.json").error(), "Is a directory (os error 21)");
    write_file(dir.path() / "latin1.json", "{\"locale\":\"caf\xe9\"}");
    EXPECT_EQ(load_settings_from_path(dir.path() / "latin1.json").error(),
              "stream did not contain valid UTF-8");
    write_file(dir.path() / "file", "x");
    EXPECT_EQ(load_settings_from_path(dir.path() / "file" / "s.json").error(),
              "Not a directory (os error 20)");
}

TEST(SettingsFile, SaveWritesThePrettySanitizedRecordAndReturnsIt) {
    TempDir dir;
    const fs::path file = dir.path() / "a" / "b" / "app-shell-settings.json";
    // "EN-US" falls back to "zh-CN", 103 to 100 and port 0 to 5175; the other values are accepted
    // as given.
    const AppShellSettings wild{"EN-US", "light", 103, true, "Simulation", true, 0};
    const auto saved = save_settings_to_path(file, wild);
    ASSERT_TRUE(saved.ok()) << saved.error();
    const AppShellSettings expected{"zh-CN", "light", 100, true, "Simulation", true, 5175};
    EXPECT_EQ(*saved, expected);
    // The pretty form indents by two spaces and has no trailing newline.
    EXPECT_EQ(read_file(file),
              "{\n"
              "  \"locale\": \"zh-CN\",\n"
              "  \"themeMode\": \"light\",\n"
              "  \"uiScalePercent\": 100,\n"
              "  \"consoleExpanded\": true,\n"
              "  \"lastSettingsSection\": \"Simulation\",\n"
              "  \"gatewayAllowLan\": true,\n"
              "  \"gatewayPort\": 5175\n"
              "}");
    EXPECT_EQ(*load_settings_from_path(file), expected);
    // Only the file: no temporary is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);

    const AppShellSettings other{"uk-UA", "auto", 125, false, "Console & Logs", false, 1};
    // Every value in other is accepted, so the save returns it unchanged and replaces the existing
    // file.
    EXPECT_EQ(*save_settings_to_path(file, other), other);
    EXPECT_EQ(*load_settings_from_path(file), other);
}

TEST(SettingsFile, SaveFailuresAreTheSystemsTextAndLeaveNoTemporary) {
    TempDir dir;
    write_file(dir.path() / "file", "x");
    // Creating the parent directory fails because one of its components is a regular file.
    EXPECT_EQ(save_settings_to_path(dir.path() / "file" / "s.json", AppShellSettings{}).error(),
              "Not a directory (os error 20)");

    // A directory where the file should be: the temporary is written, the rename refused.
    write_file(dir.path() / "taken" / "app-shell-settings.json" / "inside", "x");
    EXPECT_EQ(
        save_settings_to_path(dir.path() / "taken" / "app-shell-settings.json", AppShellSettings{}).error(),
        "Is a directory (os error 21)");
    // Only the directory remains under "taken", so the temporary was removed after the refused
    // rename.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "taken"), fs::directory_iterator()), 1);
}

// Three writers save 60 times each while a reader loads in a loop. Each load must succeed and
// equal one of the three records, which holds only if a reader never sees a partly written file.
TEST(SettingsFile, OverlappingSavesAndLoadsNeverSeeATornFile) {
    TempDir dir;
    const fs::path file = dir.path() / "app-shell-settings.json";
    const std::vector<AppShellSettings> records{
        AppShellSettings{}, AppShellSettings{"en-US", "light", 80, true, "Workspace", true, 1},
        AppShellSettings{"uk-UA", "auto", 125, false, "Language & Region", false, 65535}};
    // records[0] is the defaults, which a missing file would also load as.
    ASSERT_TRUE(save_settings_to_path(file, records[0]).ok());

    std::atomic<bool> stop{false};
    std::atomic<int> bad_loads{0};
    std::thread reader([&] {
        while (!stop) {
            const auto loaded = load_settings_from_path(file);
            if (!loaded.ok() || std::find(records.begin(), records.end(), *loaded) == records.end())
                ++bad_loads;
        }
    });
    std::vector<std::thread> writers;
    std::atomic<int> failed_saves{0};
    for (std::size_t w = 0; w < records.size(); ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < 60; ++i) {
                if (!save_settings_to_path(file, records[w]).ok()) ++failed_saves;
            }
        });
    }
    for (auto& t : writers) t.join();
    stop = true;
    reader.join();
    EXPECT_EQ(failed_saves, 0);
    EXPECT_EQ(bad_loads, 0);
    const auto last = load_settings_from_path(file);
    ASSERT_TRUE(last.ok());
    EXPECT_NE(std::find(records.begin(), records.end(), *last), records.end());
    // Nothing but the settings file remains, so no save left a temporary.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// With XDG_CONFIG_HOME pointing at the temporary directory, the file lives at
// <dir>/<identifier>/app-shell-settings.json. A load before it exists gives the defaults and
// creates nothing.
TEST(SettingsFile, AppSettingsLiveInTheConfigurationDirectory) {
    TempDir dir;
    ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().string());
    EXPECT_EQ(*load_app_settings(), AppShellSettings{});
    EXPECT_FALSE(fs::exists(dir.path() / "com.tolvane.gcs"));
    write_file(dir.path() / "com.tolvane.gcs" / "app-shell-settings.json", R"({"themeMode":"light"})");
    EXPECT_EQ(load_settings_for_app()->themeMode, "light");
    write_file(dir.path() / "com.tolvane.gcs" / "app-shell-settings.json", "{");
    // A parse error in the file passes through load_app_settings unchanged.
    EXPECT_EQ(load_app_settings().error(), "EOF while parsing an object at line 1 column 1");
}

// to_json's default dump is compact. Reading the page's form with read_value needs every key and
// does not sanitize, so a scale of 70 and a port of 0 come back as given.
TEST(SettingsJson, PageFormsAreCompactAndReadStrictly) {
    EXPECT_EQ(to_json(AppShellSettings{}).dump(),
              R"({"locale":"zh-CN","themeMode":"dark","uiScalePercent":100,"consoleExpanded":false,)"
              R"("lastSettingsSection":"Appearance","gatewayAllowLan":false,"gatewayPort":5175})");
    const auto missing = tolvane::json::read_value<AppShellSettings>(nlohmann::json::parse(
        R"({"locale":"en-US","themeMode":"dark","uiScalePercent":70,"consoleExpanded":false,)"
        R"("lastSettingsSection":"Appearance","gatewayAllowLan":false})"));
    EXPECT_EQ(missing.error().message, "missing field `gatewayPort`");
    const auto read = tolvane::json::read_value<AppShellSettings>(
        nlohmann::json::parse(R"(["en-US","dark",70,false,"Appearance",false,0])"));
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->uiScalePercent, 70);
}

}  // namespace
}  // namespace app_lib::app_shell
