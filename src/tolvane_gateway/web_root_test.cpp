/*
 * Tests web root search against a temporary tree with two valid roots, a symlink to the second,
 * and several invalid candidates: a missing path, a plain file, a directory without an index and
 * one whose index.html is a directory.
 */
#include "src/tolvane_gateway/web_root.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace app_lib::tolvane_gateway {
namespace {

namespace fs = std::filesystem;

class WebRootSearch : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("tolvane_web_root_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        for (const char* root : {"first", "second"}) {
            fs::create_directories(dir_ / root);
            std::ofstream(dir_ / root / "index.html") << root;
        }
        fs::create_directories(dir_ / "no_index");
        fs::create_directories(dir_ / "index_is_dir" / "index.html");
        std::ofstream(dir_ / "plain_file") << "x";
        // A directory symlink, to show that candidates are accepted through links.
        fs::create_directory_symlink(dir_ / "second", dir_ / "linked");
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
};

TEST_F(WebRootSearch, FirstCandidateHoldingIndexWins) {
    EXPECT_EQ(*resolve_gateway_web_root({dir_ / "first", dir_ / "second"}), dir_ / "first");
    // The empty path and every invalid candidate are skipped in order, so the later "second" wins
    // over "first".
    EXPECT_EQ(*resolve_gateway_web_root({"", dir_ / "missing", dir_ / "plain_file", dir_ / "no_index",
                                         dir_ / "index_is_dir", dir_ / "second", dir_ / "first"}),
              dir_ / "second");
    // Links are followed and the candidate comes back as given, not made canonical.
    EXPECT_EQ(*resolve_gateway_web_root({dir_ / "linked"}), dir_ / "linked");
    // The ".." is kept in the result, showing no normalization happens.
    EXPECT_EQ(*resolve_gateway_web_root({dir_ / "first" / ".." / "second"}),
              dir_ / "first" / ".." / "second");
}

TEST_F(WebRootSearch, NoWebRootNamesEveryCandidateInOrder) {
    const auto none =
        resolve_gateway_web_root({"", dir_ / "no_index", dir_ / "plain_file", dir_ / "odd\xff"});
    ASSERT_FALSE(none.ok());
    // The empty first candidate leaves the list starting with ", ", and the 0xFF byte shows up as
    // the UTF-8 replacement character.
    EXPECT_EQ(none.error(), "no Tolvane Gateway web root with index.html found; inspected: , " +
                                (dir_ / "no_index").string() + ", " + (dir_ / "plain_file").string() + ", " +
                                (dir_ / "odd\xEF\xBF\xBD").string());
    // With no candidates the list after "inspected: " is empty.
    EXPECT_EQ(resolve_gateway_web_root({}).error(),
              "no Tolvane Gateway web root with index.html found; inspected: ");
}

}  // namespace
}  // namespace app_lib::tolvane_gateway
