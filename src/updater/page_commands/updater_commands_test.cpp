/*
 * Runs the page commands end to end against a local update server, with every setting supplied
 * through environment variables. Each test gets a fresh temporary state folder and a manifest
 * signed with HMAC under a test key, listing two desktop releases where r2 rolls back to r1. One
 * test walks check, download, verify, stage, install, cancel, rollback, repair and export, then
 * compares the plan files on disk. The other checks that error texts reach the page unchanged, and
 * that commands failing before a check write no plan and send no request.
 */
#include "src/updater/page_commands/updater_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/updater/testing/manifests.hpp"
#include "src/updater/testing/temp_dir.hpp"
#include "src/updater/testing/update_server.hpp"
#include "src/updater/tree.hpp"

namespace app_lib::updater::page_commands {
namespace {

namespace fs = std::filesystem;
using testing::Reply;
using testing::ScopedEnv;
using testing::TempDir;
using testing::UpdateServer;

// Used both for the environment's signing key and for signing the served envelope, so the check
// accepts the manifest.
const std::string signing_key = "page-command-test-key";
const std::string forward_image = "release 2 image";
const std::string rollback_image = "release 1 image";

// Version `version` of the desktop program itself.
ServerReleaseInfo desktop_release(const std::string& id, const std::string& version, const std::string& file_name,
                                  const std::string& body, std::optional<std::string> rollback) {
    // The artifact id is "a-" plus the release id, and the download path "/files/<file_name>"
    // matches the routes served by the fixture.
    auto r = testing::release(id, testing::artifact("a-" + id, file_name, body, "/files/" + file_name));
    r.target = "gcs-desktop";
    r.component = "gcs-desktop";
    r.version = version;
    r.rollbackReleaseId = std::move(rollback);
    return r;
}

UpdateCheckRequest request() { return testing::check_request("0.1.0"); }

// A failed read returns its error in angle brackets, so the mismatch shows in the expectation
// instead of stopping the test.
std::string file_text(const fs::path& path) {
    auto text = read_file_text(path);
    return text.ok() ? *text : "<" + text.error() + ">";
}

// The commands as the program runs them: every setting from the environment,
// pointed at a local update server and a fresh state folder.
class UpdaterCommandsTest : public ::testing::Test {
protected:
    // Members initialize in declaration order; temp and server are declared first, so their path
    // and base URL exist when the environment entries are built.
    UpdaterCommandsTest()
        : state_dir_("TOLVANE_UPDATER_STATE_DIR", temp.path().string()),
          server_url_("TOLVANE_UPDATE_SERVER_URL", server.base_url()),
          signing_key_("TOLVANE_UPDATER_MANIFEST_SIGNING_KEY", signing_key),
          public_key_("TOLVANE_UPDATER_MANIFEST_PUBLIC_KEY", std::nullopt) {
        // r2 is listed first, and the check answer is expected to keep it at index 0.
        ServerManifest m{1, "available", "2026-01-01T00:00:00Z", "local", std::nullopt,
                         {desktop_release("r2", "0.2.0", "fw-2.bin", forward_image, "r1"),
                          desktop_release("r1", "0.1.0", "fw-1.bin", rollback_image, std::nullopt)}};
        server.set("/api/v1/updates/check", Reply{200, testing::hmac_envelope_text(m, signing_key)});
        server.set("/files/fw-2.bin", Reply{200, forward_image});
        server.set("/files/fw-1.bin", Reply{200, rollback_image});
    }
    fs::path staged(const std::string& name) const { return temp.path() / "updater/staged" / name; }
    fs::path plan(const std::string& name) const { return temp.path() / "updater/plans" / name; }
    // The expected plan text uses a fixed createdAt, two-space indentation and keys in
    // alphabetical order.
    static std::string install_plan(const std::string& id, const fs::path& artifact) {
        return "{\n  \"artifactPath\": \"" + artifact.string() +
               "\",\n  \"createdAt\": \"1970-01-01T00:00:00.000Z\",\n  \"installStrategy\": \"restart-swap\",\n"
               "  \"releaseId\": \"" +
               id + "\",\n  \"restartRequired\": true\n}";
    }

    TempDir temp;
    UpdateServer server;

private:
    ScopedEnv state_dir_;
    ScopedEnv server_url_;
    ScopedEnv signing_key_;
    ScopedEnv public_key_;
};

// An error becomes "<error: ...>", so a comparison prints the failure text.
std::string ok(const Answer& answer) { return answer.ok() ? *answer : "<error: " + answer.error() + ">"; }

TEST_F(UpdaterCommandsTest, CheckDownloadVerifyStageInstallThenRecover) {
    // Parsing without exceptions yields a discarded value on bad JSON, so is_object fails and the
    // raw answer is printed.
    const auto checked = nlohmann::json::parse(ok(check_for_updates(request())), nullptr, false);
    ASSERT_TRUE(checked.is_object()) << ok(check_for_updates(request()));
    EXPECT_EQ(checked["state"], "available");
    ASSERT_EQ(checked["releases"].size(), 2u);
    EXPECT_EQ(checked["releases"][0]["releaseId"], "r2");
    EXPECT_EQ(checked["releases"][0]["currentVersion"], "0.1.0");
    EXPECT_EQ(checked["releases"][0]["rollbackReleaseId"], "r1");

    struct Step {
        std::string name;
        std::function<Answer()> run;
        std::string answer;
    };
    // Order matters: each step relies on files left by the ones before it. Verify and stage need
    // r2's download, and rollback needs r1 to be downloaded first.
    const std::vector<Step> steps = {
        {"download", [] { return download_update("r2"); }, R"({"stagingPath":")" + staged("fw-2.bin").string() + "\"}"},
        {"verify", [] { return verify_update("r2"); }, R"({"checksumVerified":true,"signatureVerified":true})"},
        {"stage", [] { return stage_update("r2"); }, R"({"stagingPath":")" + staged("fw-2.bin").string() + "\"}"},
        {"install", [] { return install_update("r2"); }, R"({"restartRequired":true})"},
        {"cancel", [] { return cancel_before_flash("r2"); }, R"({"cancelled":true})"},
        // Recovery works on the rollback target r1, downloaded in its turn.
        {"download rollback target", [] { return download_update("r1"); },
         R"({"stagingPath":")" + staged("fw-1.bin").string() + "\"}"},
        {"rollback", [] { return rollback_update("r1"); },
         R"({"rollbackMarkerPath":")" + plan("r1.rollback.json").string() + "\"}"},
        {"install rollback target", [] { return install_update("r1"); }, R"({"restartRequired":true})"},
        {"repair", [] { return repair_update("r2"); },
         R"({"repairMarkerPath":")" + plan("r2.repair.json").string() + "\"}"},
        {"export", [] { return export_update_logs(); }, R"({"path":")" + plan("").parent_path().string() + "\"}"},
    };
    // The trace names the step in any failure message.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(ok(step.run()), step.answer);
    }

    EXPECT_EQ(file_text(staged("fw-2.bin")), forward_image);
    EXPECT_EQ(file_text(plan("r2.install.json")), install_plan("r2", staged("fw-2.bin")));
    EXPECT_EQ(file_text(plan("r1.install.json")), install_plan("r1", staged("fw-1.bin")));
    EXPECT_EQ(file_text(plan("r1.rollback.json")),
              "{\n  \"createdAt\": \"1970-01-01T00:00:00.000Z\",\n  \"reason\": \"operator requested rollback\",\n"
              "  \"releaseId\": \"r1\"\n}");
    std::vector<std::string> plans;
    // Listing the folder ensures that exactly these four plans exist and nothing else was left
    // there.
    for (const auto& entry : fs::directory_iterator(plan(""))) plans.push_back(entry.path().filename().string());
    std::sort(plans.begin(), plans.end());
    EXPECT_EQ(plans, (std::vector<std::string>{"r1.install.json", "r1.rollback.json", "r2.install.json",
                                               "r2.repair.json"}));
}

TEST_F(UpdaterCommandsTest, ErrorTextsReachThePageUnchanged) {
    struct Case {
        std::string name;
        std::function<Answer()> run;
        std::string error;
    };
    // No manifest is cached yet. A valid id therefore fails on the missing cache file, while
    // blank, empty and "../r2" ids are rejected by the id check.
    const std::vector<Case> before_check = {
        {"download without a check", [] { return download_update("r2"); }, "No such file or directory (os error 2)"},
        {"download of a blank id", [] { return download_update(" \t"); }, "release id is required"},
        {"download of an empty id", [] { return download_update(""); }, "release id is required"},
        {"verify of a blank id", [] { return verify_update(" "); }, "release id is required"},
        {"stage of a release never downloaded", [] { return stage_update("r2"); },
         "No such file or directory (os error 2)"},
        {"install of a release never downloaded", [] { return install_update("r2"); },
         "No such file or directory (os error 2)"},
        {"rollback of a blank id", [] { return rollback_update(""); }, "release id is required"},
        {"repair of an unsafe id", [] { return repair_update("../r2"); }, "unsafe release id"},
        {"rejected cancel", [] { return cancel_before_flash(" "); }, "release id is required"},
    };
    for (const auto& c : before_check) {
        SCOPED_TRACE(c.name);
        auto answer = c.run();
        ASSERT_FALSE(answer.ok()) << *answer;
        EXPECT_EQ(answer.error(), c.error);
    }
    // Nothing above wrote a plan or fetched anything.
    EXPECT_FALSE(fs::exists(plan("")));
    // None of the failed commands reached the server.
    EXPECT_TRUE(server.targets().empty());

    ASSERT_TRUE(check_for_updates(request()).ok());
    // The check has already cached a manifest listing r2, so only the file request sees the 404.
    server.set("/files/fw-2.bin", Reply{404, "gone"});
    const std::vector<Case> after_check = {
        {"download of an unknown release", [] { return download_update("r9"); },
         "release r9 not found in cached manifest"},
        {"download that the server refuses", [] { return download_update("r2"); },
         "network download failed: " + server.base_url() + "/files/fw-2.bin: status code 404"},
        {"verify before a download", [] { return verify_update("r2"); }, "No such file or directory (os error 2)"},
    };
    for (const auto& c : after_check) {
        SCOPED_TRACE(c.name);
        auto answer = c.run();
        ASSERT_FALSE(answer.ok()) << *answer;
        EXPECT_EQ(answer.error(), c.error);
    }

    // A refused check gets the manifest prefix and the status code.
    server.set("/api/v1/updates/check", Reply{503, "busy"});
    auto refused = check_for_updates(request());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(),
              "network manifest check failed: " + server.base_url() + "/api/v1/updates/check: status code 503");
}

}  // namespace
}  // namespace app_lib::updater::page_commands
