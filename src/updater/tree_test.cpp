/*
 * Exercises the tree functions against real folders inside temporary directories. Plain tests
 * cover the choice of base, folder creation, name and id validation, partial names, the exact JSON
 * written and the errors on reading. The parameterised UpdaterFolders suite builds a full tree and
 * spoils one folder in one way. It then expects every operation that passes through that folder to
 * refuse with the same message and to write nothing. ScopedEnv controls the state variable within
 * each block, and TempDir gives each test its own folder.
 */
#include "src/updater/tree.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "src/updater/crypto.hpp"
#include "src/updater/testing/temp_dir.hpp"

namespace app_lib::updater {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::ScopedEnv;

// Records a failure but still returns "", so one unreadable file does not stop the test.
std::string file_text(const fs::path& path) {
    auto text = read_file_text(path);
    EXPECT_TRUE(text.ok()) << path;
    return text.ok() ? *text : std::string();
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    // Sorted because directory_iterator yields entries in no fixed order.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(UpdaterTree, BaseDirectoryComesFromTheEnvironment) {
    {
        ScopedEnv unset("TOLVANE_UPDATER_STATE_DIR", std::nullopt);
        // With the variable unset, the base falls back to the temporary directory.
        EXPECT_EQ(updater_base_dir(), fs::temp_directory_path() / "tolvane-gcs-native-updater");
    }
    {
        ScopedEnv set("TOLVANE_UPDATER_STATE_DIR", "/x");
        EXPECT_EQ(updater_cache_path(updater_base_dir()), fs::path("/x/updater/last-manifest.json"));
    }
    {
        ScopedEnv empty("TOLVANE_UPDATER_STATE_DIR", "");
        // An empty value is kept, so every path becomes relative.
        EXPECT_EQ(updater_cache_path(updater_base_dir()), fs::path("updater/last-manifest.json"));
        EXPECT_EQ(updater_plans_dir(updater_base_dir()), fs::path("updater/plans"));
    }
    {
        // The test expects a value that is not valid UTF-8 to be ignored as if unset.
        ScopedEnv invalid("TOLVANE_UPDATER_STATE_DIR", "/x\xff");
        EXPECT_EQ(updater_base_dir(), fs::temp_directory_path() / "tolvane-gcs-native-updater");
    }
}

TEST(UpdaterTree, CreatesPrivateFoldersOnce) {
    TempDir temp;
    // Two missing levels above the base show that parents are created too.
    const fs::path base = temp.path() / "new" / "base";
    auto staged = create_updater_staging_dir(base);
    ASSERT_TRUE(staged.ok()) << staged.error();
    EXPECT_EQ(*staged, base / "updater" / "staged");
    for (const fs::path& dir : {temp.path() / "new", base, base / "updater", *staged}) {
        struct stat st {};
        ASSERT_EQ(::stat(dir.c_str(), &st), 0);
        // Only permission bits are compared; every folder, including the intermediate "new", must
        // be 0700.
        EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
    }
    // Repeating the call, and creating the sibling plans folder, must succeed on an existing good
    // tree.
    EXPECT_TRUE(create_updater_staging_dir(base).ok());
    EXPECT_TRUE(create_updater_plans_dir(base).ok());

    ASSERT_TRUE(write_file_atomically(temp.path() / "file", "x").ok());
    // A regular file as base: mkdir's EEXIST is tolerated, then the lstat check names the problem.
    auto blocked = create_updater_staging_dir(temp.path() / "file");
    ASSERT_FALSE(blocked.ok());
    EXPECT_EQ(blocked.error(), "updater folder " + (temp.path() / "file").string() + " is not a directory");
}

// A tree whose base or one of its folders another user could have made or
// could change: each case spoils one folder and names the text expected.
struct SpoiledFolder {
    // Also picks group or other write bits for the writable cases, and becomes the gtest case
    // name.
    std::string name;
    std::string folder;  // below the base; "" for the base itself
    std::string problem;
};

// Lets failure output show the case name instead of the struct's raw bytes.
void PrintTo(const SpoiledFolder& c, std::ostream* os) { *os << c.name; }

class UpdaterFolders : public ::testing::TestWithParam<SpoiledFolder> {
protected:
    // The tree with every folder in place and one file in each, then the spoiled folder.
    void spoil() {
        const auto& c = GetParam();
        // Every folder holds a file before spoiling, so a refusal cannot come from something
        // missing.
        ASSERT_TRUE(create_updater_staging_dir(base()).ok());
        ASSERT_TRUE(create_updater_plans_dir(base()).ok());
        ASSERT_TRUE(write_file_atomically(updater_cache_path(base()), "{}").ok());
        ASSERT_TRUE(write_staged_metadata(base(), "r1", base() / "updater/staged/fw.bin").ok());
        const fs::path dir = folder();
        if (c.problem == "is a symbolic link") {
            // The same content, reached through a link another user could have placed.
            fs::rename(dir, elsewhere.path() / "moved");
            // Only lstat tells this link from a folder; stat and fs::exists follow it.
            fs::create_directory_symlink(elsewhere.path() / "moved", dir);
        } else if (c.problem == "is writable by other users") {
            // A case name containing "group" adds group write, otherwise others write.
            fs::permissions(dir, c.name.find("group") != std::string::npos ? fs::perms::group_write
                                                                            : fs::perms::others_write,
                            fs::perm_options::add);
        } else if (c.problem == "belongs to another user") {
            // Giving a folder away needs root; the test skips these cases otherwise.
            ASSERT_EQ(::chown(dir.c_str(), kNobody, kNobody), 0);
        }
    }
    fs::path base() const { return temp.path() / "base"; }
    fs::path folder() const { return GetParam().folder.empty() ? base() : base() / GetParam().folder; }
    std::string refusal() const { return "updater folder " + folder().string() + " " + GetParam().problem; }

    // A uid other than root's, used only as the new owner in chown.
    static constexpr uid_t kNobody = 65534;
    TempDir temp;
    // Receives folders moved out for the link cases, outside the base.
    TempDir elsewhere;
};

TEST_P(UpdaterFolders, AreRefusedByEveryOperationThatUsesThem) {
    if (GetParam().problem == "belongs to another user" && ::geteuid() != 0) {
        GTEST_SKIP() << "only root can give a folder to another user";
    }
    spoil();
    // The base and updater lie on both paths, staged and plans only on their own, so each flag is
    // false only for the other leaf.
    const bool in_staged = GetParam().folder != "updater/plans";
    const bool in_plans = GetParam().folder != "updater/staged";
    auto expect_refused = [&](const auto& outcome, const char* operation) {
        ASSERT_FALSE(outcome.ok()) << operation;
        // Folders are checked outermost first and only one is spoiled, so the first refusal must
        // name exactly that folder.
        EXPECT_EQ(outcome.error(), refusal()) << operation;
    };
    if (in_staged) {
        expect_refused(create_updater_staging_dir(base()), "create staged");
        expect_refused(read_staging_path(base(), "r1"), "read staged metadata");
        expect_refused(write_staged_metadata(base(), "r2", base() / "x"), "write staged metadata");
    }
    if (in_plans) {
        expect_refused(create_updater_plans_dir(base()), "create plans");
        expect_refused(write_install_plan(base(), "r1", "/a", true), "install plan");
        expect_refused(write_rollback_marker(base(), "r1", "why"), "rollback plan");
        expect_refused(write_repair_plan(base(), "r1"), "repair plan");
    }
    // The cache checks only the base and updater, so it is tested only when one of those is
    // spoiled.
    if (in_staged && in_plans) {
        expect_refused(read_cached_envelope(base()), "read the cache");
        expect_refused(write_cached_envelope(base(), ManifestEnvelope{}), "write the cache");
    }
    // Nothing was written through the spoiled folder.
    EXPECT_FALSE(fs::exists(base() / "updater/staged/r2.json"));
    // fs::exists follows links, so for link cases this covers the moved folder too; spoil wrote no
    // plan, so any plan file would come from a refused call.
    EXPECT_FALSE(fs::exists(base() / "updater/plans/r1.install.json"));
}

INSTANTIATE_TEST_SUITE_P(
    Tree, UpdaterFolders,
    ::testing::Values(SpoiledFolder{"linked base", "", "is a symbolic link"},
                      SpoiledFolder{"linked updater", "updater", "is a symbolic link"},
                      SpoiledFolder{"linked staged", "updater/staged", "is a symbolic link"},
                      SpoiledFolder{"linked plans", "updater/plans", "is a symbolic link"},
                      SpoiledFolder{"world-writable base", "", "is writable by other users"},
                      SpoiledFolder{"group-writable updater", "updater", "is writable by other users"},
                      SpoiledFolder{"world-writable staged", "updater/staged", "is writable by other users"},
                      SpoiledFolder{"base of another user", "", "belongs to another user"},
                      SpoiledFolder{"updater of another user", "updater", "belongs to another user"},
                      SpoiledFolder{"plans of another user", "updater/plans", "belongs to another user"}),
    [](const auto& info) {
        std::string name = info.param.name;
        // gtest case names may hold only letters, digits and underscores, so "world-writable base"
        // becomes "world_writable_base".
        std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        return name;
    });

TEST(UpdaterTree, FilesAreNeverReadThroughALink) {
    TempDir temp;
    TempDir elsewhere;
    const fs::path base = temp.path();
    ASSERT_TRUE(create_updater_staging_dir(base).ok());
    ASSERT_TRUE(write_file_atomically(elsewhere.path() / "planted.json", "{\"stagingPath\":\"/x\"}").ok());
    // The folders are sound here; only the files are links, to one planted file outside the tree.
    fs::create_symlink(elsewhere.path() / "planted.json", updater_cache_path(base));
    fs::create_symlink(elsewhere.path() / "planted.json", base / "updater/staged/r1.json");
    // The ELOOP text O_NOFOLLOW yields for a link as last component.
    const std::string loop = "Too many levels of symbolic links (os error 40)";
    auto cache = read_cached_envelope(base);
    ASSERT_FALSE(cache.ok());
    EXPECT_EQ(cache.error(), loop);
    auto staging = read_staging_path(base, "r1");
    ASSERT_FALSE(staging.ok());
    EXPECT_EQ(staging.error(), loop);
    // The test expects sha256_file to refuse a link in the same way.
    auto digest = sha256_file(base / "updater/staged/r1.json");
    ASSERT_FALSE(digest.ok());
    EXPECT_EQ(digest.error(), loop);
}

TEST(UpdaterTree, ArtifactNamesMustBeOnePlainComponent) {
    const fs::path base = "/b";
    auto ok = ensure_safe_staged_path(base, "fw-1.2.bin");
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(*ok, fs::path("/b/updater/staged/fw-1.2.bin"));
    // fs::path sees no extension in ".blob", so it is not taken for a .json or .partial name.
    EXPECT_TRUE(ensure_safe_staged_path(base, ".blob").ok());
    // The NUL case is built with an explicit length of 7, since a literal would end at the NUL.
    for (const std::string& name : std::initializer_list<std::string>{"a/b/fw.bin", "../fw.bin", "/tmp/fw.bin", "./fw.bin", "a/../fw.bin", "fw.bin/", "",
                                   ".", "..", "r1.json", "fw.partial", std::string("fw\0.bin", 7)}) {
        auto refused = ensure_safe_staged_path(base, name);
        ASSERT_FALSE(refused.ok()) << name;
        EXPECT_EQ(refused.error(), "unsafe artifact file name") << name;
    }
}

TEST(UpdaterTree, ReleaseIdsMustBeOnePlainComponent) {
    EXPECT_TRUE(check_release_id("r1").ok());
    // Blankness is judged after trimming, so " r1" is accepted and keeps its space.
    EXPECT_TRUE(check_release_id(" r1").ok());
    for (const char* id : {"", " ", "\t\n"}) {
        auto refused = check_release_id(id);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error(), "release id is required");
    }
    // The length 2 keeps the NUL that a plain literal would cut off.
    for (const std::string& id : std::initializer_list<std::string>{"a/b", "..", ".", "../r1", std::string("r\0", 2)}) {
        auto refused = check_release_id(id);
        ASSERT_FALSE(refused.ok()) << id;
        EXPECT_EQ(refused.error(), "unsafe release id") << id;
    }

    TempDir temp;
    // The id is refused before plans is created, so the temp folder stays empty.
    auto refused = write_install_plan(temp.path(), "../escape", "/a", true);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "unsafe release id");
    EXPECT_TRUE(fs::is_empty(temp.path()));
}

TEST(UpdaterTree, PartialNameReplacesTheExtension) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"fw-1.2.bin", "fw-1.2.partial"}, {"image", "image.partial"},     {".blob", ".blob.partial"},
        {"fw.tar.gz", "fw.tar.partial"},  {"fw-1.2.img", "fw-1.2.partial"},
    };
    // "fw.tar.gz" shows only the last extension is replaced; ".blob" shows a dot-file gets one
    // appended.
    for (const auto& [name, partial] : cases) EXPECT_EQ(partial_path(fs::path("/s") / name), fs::path("/s") / partial);
}

TEST(UpdaterTree, WritesMetadataAndPlansWithSortedKeysAndFixedTime) {
    TempDir temp;
    const fs::path base = temp.path();
    // " r1" is kept verbatim in both the file name and releaseId.
    auto metadata = write_staged_metadata_with_artifact(base, " r1", "a1", base / "updater/staged/fw.bin");
    ASSERT_TRUE(metadata.ok()) << metadata.error();
    EXPECT_EQ(*metadata, base / "updater/staged/ r1.json");
    EXPECT_EQ(file_text(*metadata), "{\n  \"artifactId\": \"a1\",\n  \"createdAt\": \"1970-01-01T00:00:00.000Z\",\n"
                                    "  \"releaseId\": \" r1\",\n  \"stagingPath\": \"" +
                                        (base / "updater/staged/fw.bin").string() + "\"\n}");
    // Rewriting without an artifact replaces the whole file, so artifactId disappears.
    ASSERT_TRUE(write_staged_metadata(base, " r1", base / "updater/staged/fw.bin").ok());
    EXPECT_EQ(file_text(*metadata), "{\n  \"createdAt\": \"1970-01-01T00:00:00.000Z\",\n  \"releaseId\": \" r1\",\n"
                                    "  \"stagingPath\": \"" +
                                        (base / "updater/staged/fw.bin").string() + "\"\n}");
    auto staging = read_staging_path(base, " r1");
    ASSERT_TRUE(staging.ok()) << staging.error();
    EXPECT_EQ(*staging, base / "updater/staged/fw.bin");

    // Written first so the next call must replace it whole.
    ASSERT_TRUE(write_install_plan(base, "r1", "/first", false).ok());
    auto install = write_install_plan(base, "r1", "/a/fw.bin", true);
    ASSERT_TRUE(install.ok());
    EXPECT_EQ(*install, base / "updater/plans/r1.install.json");
    EXPECT_EQ(file_text(*install),
              "{\n  \"artifactPath\": \"/a/fw.bin\",\n  \"createdAt\": \"1970-01-01T00:00:00.000Z\",\n"
              "  \"installStrategy\": \"restart-swap\",\n  \"releaseId\": \"r1\",\n  \"restartRequired\": true\n}");
    auto rollback = write_rollback_marker(base, "r1", "operator requested rollback");
    ASSERT_TRUE(rollback.ok());
    EXPECT_EQ(file_text(*rollback), "{\n  \"createdAt\": \"1970-01-01T00:00:00.000Z\",\n"
                                    "  \"reason\": \"operator requested rollback\",\n  \"releaseId\": \"r1\"\n}");
    auto repair = write_repair_plan(base, "r1");
    ASSERT_TRUE(repair.ok());
    EXPECT_EQ(file_text(*repair), "{\n  \"createdAt\": \"1970-01-01T00:00:00.000Z\",\n  \"releaseId\": \"r1\",\n"
                                  "  \"repairStrategy\": \"fallback-full-artifact\"\n}");
    // Atomic writes leave no temporary files behind.
    EXPECT_EQ(names_in(base / "updater/plans"),
              (std::vector<std::string>{"r1.install.json", "r1.repair.json", "r1.rollback.json"}));
    EXPECT_EQ(names_in(base / "updater/staged"), (std::vector<std::string>{" r1.json"}));
}

TEST(UpdaterTree, ReadingStagedMetadataFailsClearly) {
    TempDir temp;
    const fs::path base = temp.path();
    ASSERT_TRUE(create_updater_staging_dir(base).ok());
    struct Case {
        std::optional<std::string> content;
        std::string message;
    };
    // The first two messages come from the OS and the JSON reader, the rest from
    // read_staging_path.
    const std::vector<Case> cases = {
        {std::nullopt, "No such file or directory (os error 2)"},
        {"{\"stagingPath\":", "EOF while parsing a value at line 1 column 15"},
        {"{\"stagingPath\":7}", "staged metadata missing stagingPath"},
        {"[\"stagingPath\"]", "staged metadata missing stagingPath"},
        {"{}", "staged metadata missing stagingPath"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Removed each round so the missing-file case and every write start from no file.
        fs::remove(base / "updater/staged/r.json");
        if (c.content) {
            ASSERT_TRUE(write_file_atomically(base / "updater/staged/r.json", *c.content).ok());
        }
        auto read = read_staging_path(base, "r");
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error(), c.message);
    }
    // updater exists but holds no cache file, so the open fails with ENOENT.
    auto missing_cache = read_cached_envelope(base);
    ASSERT_FALSE(missing_cache.ok());
    EXPECT_EQ(missing_cache.error(), "No such file or directory (os error 2)");
    // write_file_atomically creates no folders, so mkstemp fails inside the missing "none".
    auto unwritable = write_file_atomically(base / "none" / "f.json", "{}");
    ASSERT_FALSE(unwritable.ok());
    EXPECT_EQ(unwritable.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace app_lib::updater
