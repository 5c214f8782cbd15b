/*
 * Tests the plan writers against a fresh temporary folder. `downloaded` lays down what a download
 * leaves: a metadata file and an artifact under updater/staged. Each test then runs the operations
 * and compares the results and files byte for byte with texts built by the helpers. `tree_of`
 * snapshots the whole folder, so a comparison shows when a file was added, changed or left in
 * place. The failure test also blocks the plans and staged folders with regular files to check the
 * errors they produce.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "src/updater/testing/temp_dir.hpp"
#include "src/updater/updater.hpp"

namespace app_lib::updater {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Every expected plan and metadata text embeds this exact createdAt line, so the writers must
// produce it for the byte-exact and rewrite comparisons to hold.
const std::string created_at = "  \"createdAt\": \"1970-01-01T00:00:00.000Z\",\n";

std::string file_text(const fs::path& path) {
    auto text = read_file_text(path);
    // A read error is turned into "<message>" text, so a missing file shows up as a readable
    // mismatch instead of stopping the test.
    return text.ok() ? *text : "<" + text.error() + ">";
}

// Keys are in alphabetical order (artifactPath, createdAt, installStrategy, releaseId,
// restartRequired) with a two-space indent and no trailing newline.
std::string install_plan_text(const std::string& id, const fs::path& artifact) {
    return "{\n  \"artifactPath\": \"" + artifact.string() + "\",\n" + created_at +
           "  \"installStrategy\": \"restart-swap\",\n  \"releaseId\": \"" + id +
           "\",\n  \"restartRequired\": true\n}";
}

// Every file under `dir`, relative, with its content.
std::vector<std::pair<std::string, std::string>> tree_of(const fs::path& dir) {
    std::vector<std::pair<std::string, std::string>> files;
    // A folder that does not exist yields an empty list, so the trees can still be compared.
    if (!fs::exists(dir)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = fs::relative(entry.path(), dir).string();
        // Folders get a trailing slash and empty content, so a new empty folder also counts as a
        // change.
        files.emplace_back(entry.is_directory() ? name + "/" : name,
                           entry.is_directory() ? std::string() : file_text(entry.path()));
    }
    // Sorted because the order of directory iteration is unspecified.
    std::sort(files.begin(), files.end());
    return files;
}

class PlansTest : public ::testing::Test {
protected:
    fs::path base() const { return temp.path(); }
    // Mirrors the layout the updater writes: artifacts and metadata under updater/staged, plans
    // and markers under updater/plans.
    fs::path staged(const std::string& name) const { return base() / "updater/staged" / name; }
    fs::path plan(const std::string& name) const { return base() / "updater/plans" / name; }
    // What a download leaves behind.
    void downloaded(const std::string& id, const std::string& file) {
        // The metadata carries the artifact id "a-<id>" and the path of the staged file; the
        // artifact holds "bytes of <id>".
        ASSERT_TRUE(write_staged_metadata_with_artifact(base(), id, "a-" + id, staged(file)).ok());
        ASSERT_TRUE(write_file_atomically(staged(file), "bytes of " + id).ok());
    }
    std::string metadata_text(const std::string& id, const std::string& file, bool with_artifact) const {
        // `with_artifact` adds the artifactId line; the keys stay in alphabetical order.
        return "{\n" + (with_artifact ? "  \"artifactId\": \"a-" + id + "\",\n" : std::string()) + created_at +
               "  \"releaseId\": \"" + id + "\",\n  \"stagingPath\": \"" + staged(file).string() + "\"\n}";
    }

    TempDir temp;
};

TEST_F(PlansTest, PlanFilesAreWrittenByteExact) {
    downloaded("r1", "fw.bin");
    downloaded("r2", "full.img");
    struct Case {
        std::string name;
        std::function<std::string()> run;  // the compact answer
        std::string answer;
        fs::path file;
        std::string content;
    };
    // The cases run in order, and install for r2 comes first, so r2's metadata is only ever
    // touched by install and never by stage.
    const std::vector<Case> cases = {
        {"install before stage",
         [&] { return compact_result(*install_update("r2", base())); },
         R"({"restartRequired":true})", plan("r2.install.json"), install_plan_text("r2", staged("full.img"))},
        {"stage",
         [&] { return compact_result(*stage_update("r1", base())); },
         R"({"stagingPath":")" + staged("fw.bin").string() + "\"}", plan("r1.install.json"),
         install_plan_text("r1", staged("fw.bin"))},
        {"rollback for an id no manifest knows",
         [&] { return compact_result(*rollback_update("r0", base())); },
         R"({"rollbackMarkerPath":")" + plan("r0.rollback.json").string() + "\"}", plan("r0.rollback.json"),
         "{\n" + created_at + "  \"reason\": \"operator requested rollback\",\n  \"releaseId\": \"r0\"\n}"},
        {"repair",
         [&] { return compact_result(*repair_update("r1", base())); },
         R"({"repairMarkerPath":")" + plan("r1.repair.json").string() + "\"}", plan("r1.repair.json"),
         "{\n" + created_at + "  \"releaseId\": \"r1\",\n  \"repairStrategy\": \"fallback-full-artifact\"\n}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.run(), c.answer);
        EXPECT_EQ(file_text(c.file), c.content);
    }
    // Staging drops the artifact id; installing alone keeps it.
    EXPECT_EQ(file_text(staged("r1.json")), metadata_text("r1", "fw.bin", false));
    // r2 keeps "a-r2" because install alone never rewrote its metadata.
    EXPECT_EQ(file_text(staged("r2.json")), metadata_text("r2", "full.img", true));

    // Writing a plan again replaces it whole.
    const auto before = tree_of(base());
    ASSERT_TRUE(stage_update("r1", base()).ok());
    ASSERT_TRUE(install_update("r2", base()).ok());
    ASSERT_TRUE(rollback_update("r0", base()).ok());
    // Running stage, install and rollback again with the same ids leaves the tree identical: no
    // new files and the same content in every file.
    EXPECT_EQ(tree_of(base()), before);
}

TEST_F(PlansTest, RecoveryPlansNameTheReleaseTheyAreGiven) {
    // The forward release r2 names r1 as its rollback target; preparing and
    // installing the recovery must plan r1's artifact, never r2's.
    downloaded("r2", "fw-2.bin");
    downloaded("r1", "fw-1.bin");
    // Staging r2 writes r2.install.json first; the rollback and install that follow for r1 must
    // point at fw-1.bin and leave r2's plan alone.
    ASSERT_TRUE(stage_update("r2", base()).ok());
    auto rollback = rollback_update("r1", base());
    ASSERT_TRUE(rollback.ok()) << rollback.error();
    EXPECT_EQ(rollback->rollbackMarkerPath, plan("r1.rollback.json").string());
    ASSERT_TRUE(install_update("r1", base()).ok());
    EXPECT_EQ(file_text(plan("r1.install.json")), install_plan_text("r1", staged("fw-1.bin")));
    // r2's plan is unchanged after r1's install.
    EXPECT_EQ(file_text(plan("r2.install.json")), install_plan_text("r2", staged("fw-2.bin")));
}

TEST_F(PlansTest, CancelAndExportTouchNothing) {
    auto cancelled = cancel_before_flash("r1");
    ASSERT_TRUE(cancelled.ok());
    EXPECT_EQ(compact_result(*cancelled), R"({"cancelled":true})");
    // Nothing is done with the id, so it needs no other check.
    EXPECT_TRUE(cancel_before_flash("../r1").ok());
    // Whitespace-only ids count as blank, just as the empty id does.
    for (const char* blank : {"", " ", "\t\n"}) {
        auto refused = cancel_before_flash(blank);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error(), "release id is required");
    }
    // The path is computed even though base/none does not exist.
    EXPECT_EQ(compact_result(export_update_logs(base() / "none")),
              R"({"path":")" + (base() / "none/updater/plans").string() + "\"}");
    EXPECT_EQ(export_update_logs("").path, "updater/plans");
    // The base folder is still empty, so neither cancel nor export created anything.
    EXPECT_TRUE(fs::is_empty(base()));
}

TEST_F(PlansTest, FailuresNameTheirCauseAndLeaveWhatTheySay) {
    downloaded("ok", "fw.bin");
    // Truncated JSON: `{"stagingPath":` is 15 characters, hence the expected "column 15".
    ASSERT_TRUE(write_file_atomically(staged("bad.json"), "{\"stagingPath\":").ok());
    // Valid JSON whose stagingPath is null, which is expected to fail as "staged metadata missing
    // stagingPath".
    ASSERT_TRUE(write_file_atomically(staged("empty.json"), "{\"stagingPath\":null}").ok());
    using Operation = std::function<std::string(std::string_view)>;
    // A success maps to "<ok>", so an unexpected success fails with readable text.
    auto error_of = [](auto outcome) { return outcome.ok() ? std::string("<ok>") : outcome.error(); };
    const std::vector<std::pair<std::string, Operation>> operations = {
        {"stage", [&](std::string_view id) { return error_of(stage_update(id, base())); }},
        {"install", [&](std::string_view id) { return error_of(install_update(id, base())); }},
        {"rollback", [&](std::string_view id) { return error_of(rollback_update(id, base())); }},
        {"repair", [&](std::string_view id) { return error_of(repair_update(id, base())); }},
        {"cancel", [&](std::string_view id) { return error_of(cancel_before_flash(id)); }},
    };
    // Snapshot taken before the failing calls; the comparison after them shows that none of these
    // failures writes anything.
    const auto before = tree_of(base());
    for (const auto& [name, run] : operations) {
        SCOPED_TRACE(name);
        EXPECT_EQ(run(" \t"), "release id is required");
        if (name != "cancel") {
            // Rollback and repair refuse "../ok" too, although they skip the staged lookup.
            EXPECT_EQ(run("../ok"), "unsafe release id");
        }
    }
    struct Case {
        std::string id;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"never", "No such file or directory (os error 2)"},
        {"bad", "EOF while parsing a value at line 1 column 15"},
        {"empty", "staged metadata missing stagingPath"},
    };
    for (const auto& c : cases) {
        for (const auto& [name, run] : operations) {
            // Only stage and install read staged metadata.
            if (name != "stage" && name != "install") continue;
            SCOPED_TRACE(name + " " + c.id);
            EXPECT_EQ(run(c.id), c.message);
        }
    }
    EXPECT_EQ(tree_of(base()), before);

    // The plans folder cannot be made: staging has rewritten the metadata by then.
    ASSERT_TRUE(write_file_atomically(base() / "updater/plans", "a file").ok());
    for (const auto& [name, run] : operations) {
        if (name == "cancel") continue;
        SCOPED_TRACE(name);
        // All four writers report the same message for the blocked plans folder.
        EXPECT_EQ(run("ok"), "updater folder " + (base() / "updater/plans").string() + " is not a directory");
    }
    // Stage rewrote ok.json without its artifact id before failing on the plans folder.
    EXPECT_EQ(file_text(staged("ok.json")), metadata_text("ok", "fw.bin", false));

    // The staged folder cannot be made.
    TempDir other;
    // A regular file at updater blocks the staged folder, so install fails before it reads
    // anything.
    ASSERT_TRUE(write_file_atomically(other.path() / "updater", "a file").ok());
    auto blocked = install_update("ok", other.path());
    ASSERT_FALSE(blocked.ok());
    EXPECT_EQ(blocked.error(), "updater folder " + (other.path() / "updater").string() + " is not a directory");
}

}  // namespace
}  // namespace app_lib::updater
