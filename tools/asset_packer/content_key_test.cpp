/*
 * Checks that the content key changes when any one of its inputs changes and stays equal for equal
 * inputs. Each parameter case alters one thing in the base files, the generator or the function
 * name.
 */
#include "tools/asset_packer/content_key.hpp"

#include <gtest/gtest.h>

namespace asset_packer {
namespace {

struct KeyCase {
    const char* name;
    std::vector<WebRootFile> files;
    const char* generator;
    const char* function;
};

const std::vector<WebRootFile> kFiles{{"/assets/a.js", "a()"}, {"/index.html", "<html>"}};

std::string base_key() { return content_key(kFiles, "packer-1", "embedded_asset_table"); }

class ContentKeyChange : public ::testing::TestWithParam<KeyCase> {};

TEST_P(ContentKeyChange, GivesAnotherKey) {
    const auto& c = GetParam();
    EXPECT_NE(content_key(c.files, c.generator, c.function), base_key());
}

// In BytesMovedBetweenPathAndContent, "/assets/a.js" + "a(" + ")/index.html" concatenates exactly
// like "/assets/a.js" + "a()" + "/index.html", so only the length prefixes tell the two apart.
// FileAdded shows that even an empty file changes the key.
INSTANTIATE_TEST_SUITE_P(
    Changes, ContentKeyChange,
    ::testing::Values(
        KeyCase{"OneByte", {{"/assets/a.js", "a()"}, {"/index.html", "<html!"}}, "packer-1", "embedded_asset_table"},
        KeyCase{"Renamed", {{"/assets/b.js", "a()"}, {"/index.html", "<html>"}}, "packer-1", "embedded_asset_table"},
        KeyCase{"FileAdded",
                {{"/assets/a.js", "a()"}, {"/assets/c.woff2", ""}, {"/index.html", "<html>"}},
                "packer-1",
                "embedded_asset_table"},
        KeyCase{"FileRemoved", {{"/index.html", "<html>"}}, "packer-1", "embedded_asset_table"},
        KeyCase{"BytesMovedBetweenPathAndContent",
                {{"/assets/a.js", "a("}, {")/index.html", "<html>"}},
                "packer-1",
                "embedded_asset_table"},
        KeyCase{"OtherPacker", kFiles, "packer-2", "embedded_asset_table"},
        KeyCase{"OtherFunction", kFiles, "packer-1", "fixture_asset_table"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ContentKey, SameContentSameKey) {
    EXPECT_EQ(base_key(), content_key(kFiles, "packer-1", "embedded_asset_table"));
    // 64 hex digits, two per SHA-256 byte.
    EXPECT_EQ(base_key().size(), 64u);
}

}  // namespace
}  // namespace asset_packer
