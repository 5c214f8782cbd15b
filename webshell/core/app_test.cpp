// The shell's dispatch without a display: a backend that runs posted tasks
// in its loop and hands page messages straight in.

#include "webshell/core/app.hpp"

#include <gtest/gtest.h>

#include "webshell/core/testing/fake_backend.hpp"

namespace {

using nlohmann::json;
using webshell::Reply;
using webshell::testing::FakeBackend;

// One page message. The defaults make a call from window "main" on a page at the default origin
// with an empty JSON object payload, so each case states only what differs.
struct Call {
    std::string window = "main";
    // This matches Context's default scheme and host, so such a page passes the origin check.
    std::string page = "tolvane://localhost/index.html";
    std::string command{};
    webshell::Payload payload = json::object();
};

// Builds an app around a fake backend, sends `calls` once it is ready, and
// runs until every call was answered.
struct Harness {
    std::vector<Reply> replies;
    std::vector<webshell::RunEvent> events;
    int status = -1;
    std::string windows;

    void run(std::vector<Call> calls, webshell::SetupHook setup = nullptr) {
        webshell::Context context;
        context.assets = [](std::string_view) { return webshell::SchemeResponse{}; };
        // "core:default" grants the default set of every group for window "main" only. So listen
        // works from "main" but is refused from "second", and set_size, which is not a default, is
        // refused everywhere.
        const std::string_view grant[] = {"core:default"};
        context.grant =
            webshell::resolve_grant(webshell::PermissionCatalogue::builtin(), "main", grant).value();
        auto backend = std::make_unique<FakeBackend>();
        auto* fake = backend.get();
        webshell::Builder builder;
        // The managed int 7 is what the handler's "state" command answers with, fetched back
        // through App::state<int>.
        builder.manage(std::make_shared<int>(7));
        if (setup) builder.setup(setup);
        // The handler takes only "state". Every other page command returns false and is answered
        // "Command <name> not found".
        builder.invoke_handler([](webshell::App& app, webshell::Invocation& call) {
            if (call.command != "state") return false;
            call.responder.resolve(std::to_string(*app.state<int>()));
            return true;
        });
        auto app = builder.build(context, std::move(backend)).value();
        // Sized up front so that each answer can be stored at its call's index, whatever order the
        // replies arrive in.
        replies.resize(calls.size());
        std::size_t answered = 0;
        // send runs from the ready event. With no calls, nothing would ever answer, so it asks for
        // the exit at once.
        auto send = [&] {
            if (calls.empty()) app->request_exit();
            for (std::size_t i = 0; i < calls.size(); ++i) {
                const auto& c = calls[i];
                // The message is fed straight into the app's hook, as the toolkit would deliver
                // it.
                fake->hooks.on_message(
                    webshell::PageMessage{c.window, c.page, c.command, c.payload, [&, i](Reply r) {
                                              replies[i] = r;
                                              // The last answer requests the exit. Because that is
                                              // posted, run() returns only after every reply has
                                              // been delivered.
                                              if (++answered == calls.size()) app->request_exit();
                                          }});
            }
        };
        // Each run event is recorded in order, so tests can check the sequence ready,
        // exit_requested, exit.
        status = app->run([&](webshell::App&, webshell::RunEvent e) {
            events.push_back(e);
            if (e == webshell::RunEvent::ready) send();
        });
        // Window labels are joined with a trailing ';', for example "main;".
        for (const auto& w : fake->windows) windows += w + ";";
    }
};

Reply ok(std::string text) { return Reply{true, std::move(text)}; }
Reply fails(std::string text) { return Reply{false, std::move(text)}; }

void expect_replies(const std::vector<Reply>& got, const std::vector<Reply>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].ok, want[i].ok) << i;
        EXPECT_EQ(got[i].text, want[i].text) << i;
    }
}

// The origin check comes before the gate: a foreign page asking for the granted listen command
// gets the origin text, not the ACL text. From window "second", listen is refused by the ACL, yet
// the page command "state" still reaches the handler.
TEST(App, RoutesCallsThroughOriginCheckGateAndHandler) {
    Harness h;
    h.run({
        {.command = "state"},
        {.command = "nope"},
        {.page = "http://127.0.0.1:5175/", .command = "state"},
        {.page = "tolvane://localhost.evil/", .command = "plugin:event|listen"},
        {.page = "", .command = "state"},
        {.command = "plugin:window|set_size"},
        {.window = "second", .command = "plugin:event|listen", .payload = json{{"event", "a"}}},
        {.window = "second", .command = "state"},
        {.command = "plugin:app|version"},
    });
    expect_replies(
        h.replies,
        {
            ok("7"),
            fails("Command nope not found"),
            fails("Command state not allowed from a page outside the program's origin"),
            fails("Command plugin:event|listen not allowed from a page outside the program's origin"),
            fails("Command state not allowed from a page outside the program's origin"),
            fails("Command plugin:window|set_size not allowed by ACL"),
            fails("Command plugin:event|listen not allowed by ACL"),
            ok("7"),
            fails("Command plugin:app|version is not available in this shell"),
        });
    EXPECT_EQ(h.status, 0);
}

// Ids are handed out as "1" then "2", and unlistening the same id twice still succeeds. A byte
// payload is reported as a missing key, and an eventId of -1 fails the range check.
TEST(App, ListensAndStopsListening) {
    Harness h;
    h.run({
        {.command = "plugin:event|listen", .payload = json{{"event", "gcs://telemetry-snapshot"}}},
        {.command = "plugin:event|listen", .payload = json{{"event", "gcs://vehicle-alert"}}},
        {.command = "plugin:event|unlisten",
         .payload = json{{"event", "gcs://telemetry-snapshot"}, {"eventId", 1}}},
        {.command = "plugin:event|unlisten",
         .payload = json{{"event", "gcs://telemetry-snapshot"}, {"eventId", 1}}},
        {.command = "plugin:event|listen", .payload = json::object()},
        {.command = "plugin:event|listen", .payload = json{{"event", "bad name"}}},
        {.command = "plugin:event|listen", .payload = std::vector<std::uint8_t>{1}},
        {.command = "plugin:event|unlisten", .payload = json{{"event", "x"}, {"eventId", -1}}},
    });
    expect_replies(
        h.replies,
        {
            ok("1"),
            ok("2"),
            ok("null"),
            ok("null"),
            fails("invalid args `event` for command `plugin:event|listen`: missing required key event"),
            fails("invalid event name bad name: only letters, digits, '-', '/', ':' and '_' are allowed"),
            fails("invalid args `event` for command `plugin:event|listen`: missing required key event"),
            fails("invalid args `eventId` for command `plugin:event|unlisten`: expected an event id"),
        });
}

// A good setup creates its window before ready and the run ends normally. A failing setup prints
// its error, returns status 1, delivers no event and creates no window.
TEST(App, SetupRunsFirstAndItsFailureEndsTheRun) {
    Harness good;
    good.run({}, [](webshell::App& app) {
        webshell::WindowSpec main;
        main.label = "main";
        return app.create_window(main);
    });
    EXPECT_EQ(good.status, 0);
    EXPECT_EQ(good.windows, "main;");
    EXPECT_EQ(good.events, (std::vector{webshell::RunEvent::ready, webshell::RunEvent::exit_requested,
                                        webshell::RunEvent::exit}));

    Harness bad;
    testing::internal::CaptureStderr();
    bad.run({}, [](webshell::App&) -> tolvane::Status<std::string> {
        return tolvane::err(std::string("no port"));
    });
    // No ready event, so nothing asked for the exit: the failed setup ended the run.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to setup app: no port\n");
    EXPECT_EQ(bad.status, 1);
    EXPECT_TRUE(bad.events.empty());
    EXPECT_EQ(bad.windows, "");
}

}  // namespace
