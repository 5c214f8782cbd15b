// Real windows under Xvfb: pages served from the program's scheme, page calls
// through the message handler, the gate, the policy header and the window size.
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "webshell/core/app.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Reads the whole file in binary mode, so a served script reaches the page byte for byte as stored
// in the test data.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Allows scripts only from the page's own origin, so the fixture's inline script is blocked and
// the test expects inlineRan to stay false.
constexpr const char* fixture_policy = "default-src 'self'; script-src 'self'";

// The module script is the probe that drives the checks. The inline script exists only to show
// whether the policy header was applied.
constexpr const char* fixture_page = R"(<!doctype html>
<html lang="en"><head><meta charset="UTF-8"><title>shell fixture</title>
<script type="module" crossorigin src="/assets/probe.js"></script></head>
<body><div id="root">shell fixture</div><script>window.inlineRan = true;</script></body></html>)";

// The fixture's scripts by address: the probe, and the page's own shell
// modules as JavaScript (kept equal to their sources by the front end's tests).
// The interface imports "./shellPresence", without an extension.
const std::map<std::string, std::string, std::less<>> fixture_scripts{
    {"/assets/probe.js", "probe.js"},
    {"/assets/shellInterface.js", "shell/shellInterface.js"},
    {"/assets/shellPresence", "shell/shellPresence.js"},
};

// The scheme's answers: the fixture page for every unknown path, like the
// program's asset table.
webshell::SchemeResponse serve_fixture(std::string_view url) {
    const std::string origin = "tolvane://localhost";
    auto path = std::string(url.substr(origin.size()));
    path = path.substr(0, path.find_first_of("?#"));
    if (const auto script = fixture_scripts.find(path); script != fixture_scripts.end()) {
        return {200, "text/javascript", {}, read_file(fs::path(WEBSHELL_TESTDATA) / script->second)};
    }
    // Every other path, including "index.html" and "other/route", gets the fixture page with the
    // policy header. That is why both windows report the same title.
    return {200, "text/html", {{"Content-Security-Policy", fixture_policy}}, fixture_page};
}

// Filled by the "report" command and read by the test after the run. It is keyed by window label,
// so a repeated report from one window overwrites its entry and a count of 2 means two distinct
// windows.
struct Reports {
    std::mutex mutex;
    std::map<std::string, json> by_window;
};

class WindowTest : public ::testing::Test {
  protected:
    // Runs the app with windows "main" and "second" until both pages
    // reported or 120 s passed.
    void run_windows() {
        webshell::Context context;
        context.package = {"ShellTest", "0.1.0", "Shell", "a shell under test", "shell-test"};
        context.identifier = "com.example.shelltest";
        context.assets = serve_fixture;
        // The grant is resolved for the label "main". The test expects the built-in calls of the
        // "second" window to be refused by the ACL.
        const std::string_view grant[] = {"core:default"};
        context.grant =
            webshell::resolve_grant(webshell::PermissionCatalogue::builtin(), "main", grant).value();

        webshell::Builder builder;
        // Makes the shared Reports reachable from the handler through app.state<Reports>().
        builder.manage(reports_);
        builder.setup([](webshell::App& app) -> tolvane::Status<std::string> {
            webshell::WindowSpec main{"main", "main", "index.html", 1440, 900, 1280, 800};
            // If the first window cannot be made, its error ends setup and the second window is
            // never created.
            if (auto made = app.create_window(main); !made) return made;
            return app.create_window(webshell::WindowSpec{"second", "second", "other/route", 640, 480});
        });
        builder.invoke_handler(
            [](webshell::App& app, webshell::Invocation& call) { return handle(app, call); });
        auto built = builder.build(context, webshell::make_platform_backend());
        // A failed assertion only returns from run_windows, and the test body then fails on its
        // own checks.
        ASSERT_TRUE(built) << built.error();
        app_ = std::move(built.value());
        // The watchdog asks the app to exit if the run has not ended within 120 s, so a page that
        // never reports cannot hang the test.
        std::thread watchdog([app = app_.get(), done = done_] {
            std::unique_lock lock(done->mutex);
            if (!done->cv.wait_for(lock, 120s, [&] { return done->exited; })) app->request_exit();
        });
        // Blocks until the app exits, whether through finish or the watchdog.
        status_ = app_->run([](webshell::App&, webshell::RunEvent) {});
        {
            // The flag is set under the lock before notifying, so the watchdog's predicate sees it
            // even if it starts waiting late. Joining keeps the thread from outliving app_.
            std::lock_guard lock(done_->mutex);
            done_->exited = true;
        }
        done_->cv.notify_all();
        watchdog.join();
    }

    static bool handle(webshell::App& app, webshell::Invocation& call) {
        const auto* args = std::get_if<json>(&call.payload);
        if (call.command == "echo") {
            // Resolves with the JSON text of the arguments, which the page receives parsed back,
            // e.g. {"x":1,"text":"ünï"}.
            call.responder.resolve(args->dump());
        } else if (call.command == "fail") {
            call.responder.reject("operation failed: x");
        } else if (call.command == "bytes") {
            // Only a raw byte payload is accepted. Three bytes resolve as "3", which the page
            // reads as the number 3.
            const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&call.payload);
            if (bytes)
                call.responder.resolve(std::to_string(bytes->size()));
            else
                call.responder.reject("expected bytes");
        } else if (call.command == "report") {
            auto reports = app.state<Reports>();
            std::lock_guard lock(reports->mutex);
            reports->by_window[call.window_label] = *args;
            call.responder.resolve("null");
            // The second distinct window to report ends the run.
            if (reports->by_window.size() == 2) finish(app);
        } else {
            return false;
        }
        return true;
    }

    // Saves the screen while the windows are up, then ends the run.
    static void finish(webshell::App& app) {
        // boost::asio::post never runs the task inline, so the screenshot and exit happen after
        // the handler has returned.
        boost::asio::post(app.command_executor(), [&app] {
            const char* dir = std::getenv("WEBSHELL_ARTIFACTS");
            // The screenshot is taken only when WEBSHELL_ARTIFACTS is set. A failed capture is
            // logged and the app still exits.
            if (dir) {
                fs::create_directories(dir);
                const auto shot = fs::path(dir) / "shell_windows.png";
                const auto cmd = "import -window root '" + shot.string() + "'";
                if (std::system(cmd.c_str()) != 0)
                    std::fprintf(stderr, "no screenshot: %s failed\n", cmd.c_str());
            }
            app.request_exit();
        });
    }

    struct Done {
        std::mutex mutex;
        std::condition_variable cv;
        bool exited = false;
    };
    std::shared_ptr<Reports> reports_ = std::make_shared<Reports>();
    std::shared_ptr<Done> done_ = std::make_shared<Done>();
    std::unique_ptr<webshell::App> app_;
    // Stays -1 unless run returns.
    int status_ = -1;
};

TEST_F(WindowTest, PagesCallCommandsThroughTheGate) {
    run_windows();
    EXPECT_EQ(status_, 0);
    ASSERT_EQ(reports_->by_window.size(), 2u) << "the pages did not report in time";
    for (const auto& [label, report] : reports_->by_window) RecordProperty(label, report.dump());
    const auto& main = reports_->by_window.at("main");
    const auto& second = reports_->by_window.at("second");

    // Both documents came from the scheme handler, the second by the fallback.
    EXPECT_EQ(main["shell"], true);
    EXPECT_EQ(main["title"], "shell fixture");
    EXPECT_EQ(second["title"], "shell fixture");

    // The policy header blocks the inline script; popups are refused.
    EXPECT_EQ(main["inlineRan"], false);
    EXPECT_EQ(main["popup"], false);

    EXPECT_EQ(main["inner"], json::parse("[1440, 900]"));
    EXPECT_EQ(second["inner"], json::parse("[640, 480]"));

    // Both windows must get the same answers for their own commands. Resizing is refused by the
    // ACL for each window.
    for (const auto* page : {&main, &second}) {
        const auto& r = (*page)["results"];
        EXPECT_EQ(r["echo"], json::parse(R"({"ok":true,"value":{"x":1,"text":"ünï"}})"));
        EXPECT_EQ(r["Echo"], json::parse(R"({"ok":false,"error":"Command Echo not found","type":"string"})"));
        EXPECT_EQ(r["echo "],
                  json::parse(R"({"ok":false,"error":"Command echo  not found","type":"string"})"));
        EXPECT_EQ(r["fail"], json::parse(R"({"ok":false,"error":"operation failed: x","type":"string"})"));
        EXPECT_EQ(r["bytes"], json::parse(R"({"ok":true,"value":3})"));
        EXPECT_EQ(r["plugin:window|set_size"]["error"], "Command plugin:window|set_size not allowed by ACL");
    }
    // A granted built-in that this shell does not carry says so.
    EXPECT_EQ(main["results"]["plugin:window|inner_size"]["error"],
              "Command plugin:window|inner_size is not available in this shell");
    EXPECT_EQ(second["results"]["plugin:window|inner_size"]["error"],
              "Command plugin:window|inner_size not allowed by ACL");

    // Each payload of the subscription's own event reaches its handler, until it ends.
    EXPECT_EQ(main["listen"], json::parse(R"({"ok":true,"received":[{"n":1}]})"));
    EXPECT_EQ(second["listen"],
              json::parse(R"({"ok":false,"error":"Command plugin:event|listen not allowed by ACL"})"));
    // Once the subscription ended, the app must hold no event listeners.
    EXPECT_EQ(app_->event_listeners().count(), 0u);
}

}  // namespace
