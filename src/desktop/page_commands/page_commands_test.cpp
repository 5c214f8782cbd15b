// The page-command table and its dispatch, on a shell without a display.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <fstream>
#include <future>
#include <numeric>
#include <set>
#include <thread>

#include "link/transport/port_test_support.hpp"
#include "src/app_shell/host_info.hpp"
#include "src/corvex_monitor/defaults.hpp"
#include "src/corvex_monitor/model/json_text.hpp"
#include "src/corvex_monitor/operations/connect.hpp"
#include "src/corvex_monitor/state.hpp"
#include "src/desktop/page_commands/page_command_table.hpp"
#include "src/tolvane_gateway/testing/eventually.hpp"
#include "src/tolvane_gateway/testing/http_test_client.hpp"
#include "src/tolvane_gateway/testing/loopback_socket.hpp"
#include "src/tolvane_gateway/tolvane_gateway.hpp"
#include "src/updater/testing/temp_dir.hpp"
#include "src/updater/testing/update_server.hpp"
#include "webshell/core/testing/fake_backend.hpp"

namespace {

using app_lib::desktop::Runs;
using app_lib::tolvane_gateway::TolvaneGateway;
using app_lib::tolvane_gateway::testing::eventually;
using corvex::testing::free_port;
using app_lib::tolvane_gateway::testing::get_request;
using app_lib::tolvane_gateway::testing::http_exchange;
using app_lib::tolvane_gateway::testing::LoopbackSocket;
using nlohmann::json;
using webshell::Reply;
using namespace std::chrono_literals;

// Each test gets a shell app built over a fake backend, with the gateway registered as shared
// state so page commands can reach it through CommandEnv. gateway_ is declared before app_, so it
// already exists when the constructor body hands it to the builder; swapping the two declarations
// would register an empty pointer.
class PageCommands : public ::testing::Test {
  protected:
    PageCommands() {
        webshell::Builder builder;
        // Registering the gateway is what lets the dispatched bodies receive it as env.gateway;
        // tests that touch the monitor go through this same instance via gateway_->monitor().
        builder.manage(gateway_);
        app_ = builder.build(webshell::Context{}, std::make_unique<webshell::testing::FakeBackend>()).value();
    }

    // Sends one call; the answer comes with the thread it came from.
    std::future<std::pair<Reply, std::thread::id>> send(const std::string& name, webshell::Payload payload) {
        // The promise sits behind a shared_ptr because the responder may run on another thread
        // after send has returned; the lambda's copy keeps the promise alive until the answer is
        // set.
        auto answer = std::make_shared<std::promise<std::pair<Reply, std::thread::id>>>();
        auto done = answer->get_future();
        webshell::Invocation invocation{name, std::move(payload), "main",
                                        webshell::Responder([answer](Reply r) {
                                            // The thread id is captured inside the responder, so
                                            // it names the thread that settled the call (command
                                            // thread, worker or run time), not the thread that
                                            // sent it.
                                            answer->set_value({std::move(r), std::this_thread::get_id()});
                                        })};
        // EXPECT rather than ASSERT: ASSERT_* can only be used in functions returning void, and
        // this one must still hand back the future.
        EXPECT_TRUE(app_lib::desktop::handle_page_command(*app_, invocation)) << name;
        return done;
    }

    // Sends one call and waits for its answer; the thread it came from is in `from`.
    Reply call(const std::string& name, webshell::Payload payload, std::thread::id* from = nullptr) {
        // The 20-second bound is generous on purpose; a command that never settles shows up as a
        // failure naming the command.
        auto done = send(name, std::move(payload));
        EXPECT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready) << name;
        auto [reply, thread] = done.get();
        // from is optional; passing nullptr keeps only the reply.
        if (from) *from = thread;
        return reply;
    }

    // The gateway's HTTP listener is stopped on the async runtime and the destructor blocks until
    // that finishes, so a port a test opened through tolvane_gateway_configure is closed before
    // the next test builds its own gateway.
    ~PageCommands() override {
        auto stopped =
            boost::asio::co_spawn(webshell::async_runtime(), gateway_->stop_http(), boost::asio::use_future);
        stopped.wait();
    }

    // Created on the shell's async runtime executor, which is the same runtime the destructor
    // spawns stop_http onto.
    std::shared_ptr<TolvaneGateway> gateway_ =
        TolvaneGateway::create(webshell::async_runtime().get_executor());
    std::unique_ptr<webshell::App> app_;
};

// The expected shape of one table row: where the command runs and its data keys in the order they
// are taken.
struct Row {
    const char* name;
    Runs runs;
    std::vector<std::string_view> keys;
};

// Each listed name must resolve through find_page_command with exactly this runs value and key
// list, order included, because run_command takes the arguments in key order and passes them to
// the operation positionally; rows missing from this list are not checked.
TEST_F(PageCommands, TableRowsNameTheirPlaceAndKeys) {
    const std::vector<Row> rows{
        {"get_host_info", Runs::main, {}},
        {"load_app_settings", Runs::main, {}},
        {"save_app_settings", Runs::task, {"settings"}},
        {"open_log_directory", Runs::log_opener, {}},
        {"tolvane_gateway_status", Runs::task, {}},
        {"tolvane_gateway_configure", Runs::task, {"config"}},
        {"check_for_updates", Runs::updater, {"request"}},
        {"download_update", Runs::updater, {"releaseId"}},
        {"verify_update", Runs::updater, {"releaseId"}},
        {"stage_update", Runs::updater, {"releaseId"}},
        {"install_update", Runs::updater, {"releaseId"}},
        {"rollback_update", Runs::updater, {"releaseId"}},
        {"repair_update", Runs::updater, {"releaseId"}},
        {"cancel_before_flash", Runs::updater, {"releaseId"}},
        {"export_update_logs", Runs::updater, {}},
        {"corvex_monitor_defaults", Runs::main, {}},
        {"corvex_monitor_snapshot", Runs::main, {}},
        {"corvex_monitor_stop", Runs::main, {"reason"}},
        {"corvex_monitor_acknowledge_left", Runs::main, {"key", "leftAtMs"}},
        {"corvex_monitor_start_discovery", Runs::main, {}},
        {"corvex_monitor_select_discovered_device", Runs::main, {"deviceId"}},
        {"corvex_monitor_start", Runs::task, {"config"}},
        {"corvex_monitor_connect", Runs::task, {"config"}},
        {"corvex_monitor_request_authority", Runs::task, {}},
        {"corvex_monitor_send_command", Runs::task, {"command"}},
        {"corvex_monitor_request_feature_list", Runs::task, {}},
        {"corvex_monitor_request_feature_detail", Runs::task, {"featureName"}},
    };
    for (const auto& want : rows) {
        const auto* row = app_lib::desktop::find_page_command(want.name);
        // ASSERT stops the loop at a missing name so the following lines never dereference a null
        // row.
        ASSERT_NE(row, nullptr) << want.name;
        EXPECT_EQ(row->runs, want.runs) << want.name;
        EXPECT_EQ(row->keys, want.keys) << want.name;
    }
}

// Lookup is exact: a different case, a leading or trailing space, or the empty name all yield
// false, which leaves the call to the shell.
TEST_F(PageCommands, OtherNamesAreLeftToTheShell) {
    for (const char* name :
         {"Corvex_monitor_snapshot", "corvex_monitor_snapshot ", " corvex_monitor_snapshot", ""}) {
        // The responder does nothing because an unhandled call is never answered here.
        webshell::Invocation invocation{name, json::object(), "main", webshell::Responder([](Reply) {})};
        EXPECT_FALSE(app_lib::desktop::handle_page_command(*app_, invocation)) << name;
    }
}

// One rejected call: the command, its payload, and the exact error text expected in the reply.
struct ArgCase {
    const char* name;
    webshell::Payload payload;
    const char* rejection;
};

class ArgumentErrors : public PageCommands, public ::testing::WithParamInterface<ArgCase> {};

// The whole text is compared, so both the prefix naming the key and command and the parser's own
// wording are part of what is checked.
TEST_P(ArgumentErrors, RejectWithTheArgumentText) {
    const auto& c = GetParam();
    const auto reply = call(c.name, c.payload);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.text, c.rejection);
}

// Two kinds of text appear. When a key is missing, of the wrong type or out of range, the "invalid
// args `key` for command `name`: …" form is used; 70000, for example, exceeds the 65535 that u16
// allows. Texts without that prefix come from the operation itself after every key parsed, as with
// a blank release id, an unknown device, an empty left key, an empty order page or a closed answer
// window. Key names are case-sensitive: "featurename" counts as missing, and so does the key of an
// array payload.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentErrors,
    ::testing::Values(
        ArgCase{"save_app_settings", json::object(),
                "invalid args `settings` for command `save_app_settings`: command save_app_settings missing "
                "required "
                "key settings"},
        ArgCase{"save_app_settings",
                json{{"settings",
                      {{"locale", "en-US"},
                       {"themeMode", "dark"},
                       {"uiScalePercent", 100},
                       {"consoleExpanded", false},
                       {"lastSettingsSection", "Appearance"},
                       {"gatewayAllowLan", false}}}},
                "invalid args `settings` for command `save_app_settings`: missing field `gatewayPort`"},
        ArgCase{"save_app_settings", json{{"settings", json::array({"en-US", "dark"})}},
                "invalid args `settings` for command `save_app_settings`: invalid length 2, expected struct "
                "AppShellSettings with 7 elements"},
        ArgCase{
            "tolvane_gateway_configure",
            json{{"config", {{"allowLan", false}, {"port", 70000}, {"webRoot", "x"}}}},
            "invalid args `config` for command `tolvane_gateway_configure`: invalid value: integer `70000`, "
            "expected u16"},
        ArgCase{"check_for_updates", json::object(),
                "invalid args `request` for command `check_for_updates`: command check_for_updates missing "
                "required key request"},
        ArgCase{
            "download_update", json{{"releaseId", 5}},
            "invalid args `releaseId` for command `download_update`: invalid type: integer `5`, expected a "
            "string"},
        ArgCase{"cancel_before_flash", json{{"releaseId", " "}}, "release id is required"},
        ArgCase{"corvex_monitor_select_discovered_device", json::object(),
                "invalid args `deviceId` for command `corvex_monitor_select_discovered_device`: command "
                "corvex_monitor_select_discovered_device missing required key deviceId"},
        ArgCase{"corvex_monitor_select_discovered_device", json::array({"dev"}),
                "invalid args `deviceId` for command `corvex_monitor_select_discovered_device`: command "
                "corvex_monitor_select_discovered_device missing required key deviceId"},
        ArgCase{
            "corvex_monitor_select_discovered_device", json{{"deviceId", 5}},
            "invalid args `deviceId` for command `corvex_monitor_select_discovered_device`: invalid type: "
            "integer `5`, expected a string"},
        ArgCase{"corvex_monitor_select_discovered_device", std::vector<std::uint8_t>{1, 2},
                "invalid args `deviceId` for command `corvex_monitor_select_discovered_device`: command "
                "corvex_monitor_select_discovered_device expected a value for key deviceId but the IPC call "
                "used a "
                "bytes payload"},
        ArgCase{"corvex_monitor_select_discovered_device", json{{"deviceId", "nobody"}},
                "discovered device not found"},
        ArgCase{"corvex_monitor_stop", json{{"reason", "land"}},
                "invalid args `reason` for command `corvex_monitor_stop`: unknown variant `land`, expected one of "
                "`operator`, `session-end`, `switch`"},
        ArgCase{"corvex_monitor_stop", json{{"reason", 1}},
                "invalid args `reason` for command `corvex_monitor_stop`: invalid type: integer `1`, expected "
                "variant identifier"},
        ArgCase{"corvex_monitor_acknowledge_left", json::object(),
                "invalid args `key` for command `corvex_monitor_acknowledge_left`: command "
                "corvex_monitor_acknowledge_left missing required key key"},
        ArgCase{"corvex_monitor_acknowledge_left", json{{"key", ""}}, "left vehicle key is empty"},
        ArgCase{"corvex_monitor_acknowledge_left", json{{"key", "1@127.0.0.1:46083"}, {"leftAtMs", -1}},
                "invalid args `leftAtMs` for command `corvex_monitor_acknowledge_left`: invalid value: integer "
                "`-1`, expected u64"},
        ArgCase{"corvex_monitor_start", json{{"config", json::object()}},
                "invalid args `config` for command `corvex_monitor_start`: missing field `remoteIp`"},
        ArgCase{"corvex_monitor_connect", json{{"config", json::object()}},
                "invalid args `config` for command `corvex_monitor_connect`: missing field `remoteIp`"},
        ArgCase{"corvex_monitor_connect", json{{"config", "127.0.0.1"}},
                "invalid args `config` for command `corvex_monitor_connect`: invalid type: string "
                "\"127.0.0.1\", expected struct CorvexMonitorConfig"},
        ArgCase{"corvex_monitor_send_command", json{{"command", {{"kind", "fly"}}}},
                "invalid args `command` for command `corvex_monitor_send_command`: unknown variant `fly`, "
                "expected one "
                "of `takeoff`, `land`, `return`, `goto`, `velocity`"},
        ArgCase{"corvex_monitor_send_command",
                json{{"command", {{"kind", "land"}, {"order", {{"page", "p"}, {"seq", "1"}}}}}},
                "invalid args `command` for command `corvex_monitor_send_command`: invalid type: string \"1\", "
                "expected u64"},
        ArgCase{"corvex_monitor_send_command", json{{"command", {{"kind", "land"}, {"order", {{"page", ""}, {"seq", 1}}}}}},
                "command order page must be 1 to 64 bytes"},
        ArgCase{"corvex_monitor_send_command",
                json{{"command",
                      {{"kind", "takeoff"}, {"order", {{"page", "p"}, {"seq", 1}, {"answerByMs", 1}}}}}},
                "answer window closed"},
        ArgCase{"corvex_monitor_request_feature_detail", json{{"featurename", "x"}},
                "invalid args `featureName` for command `corvex_monitor_request_feature_detail`: command "
                "corvex_monitor_request_feature_detail missing required key featureName"}));

// Pointing both base directories at a per-process temporary folder keeps settings and state away
// from the user's own; clearing it first means load_app_settings sees nothing saved.
TEST_F(PageCommands, ShellCommandsAnswerTheirRecords) {
    const auto home =
        std::filesystem::temp_directory_path() / ("page-commands-" + std::to_string(::getpid()));
    std::filesystem::remove_all(home);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);

    // get_host_info takes no keys, so the extra key is ignored rather than rejected.
    const auto info = call("get_host_info", json{{"extra", true}});
    ASSERT_TRUE(info.ok) << info.text;
    const auto host = json::parse(info.text);
    EXPECT_EQ(host["appVersion"], "0.1.0");
    EXPECT_EQ(host["isNative"], true);
    // The reported config directory lies under the overridden XDG_CONFIG_HOME, showing the
    // environment is read at call time.
    EXPECT_EQ(host["configDir"], (home / "config" / "com.tolvane.gcs").string());

    // With nothing saved, load answers the defaults as compact JSON in this exact field order, so
    // any change to field order or spacing fails the comparison.
    const auto loaded = call("load_app_settings", json::object());
    EXPECT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.text,
              R"({"locale":"zh-CN","themeMode":"dark","uiScalePercent":100,"consoleExpanded":false,)"
              R"("lastSettingsSection":"Appearance","gatewayAllowLan":false,"gatewayPort":5175})");

    // Saving restarts the running listener on the saved port; a scale of 70 is saved as 100.
    std::filesystem::create_directories(home / "web");
    // The gateway is given a web root that contains an index page before it is configured, and the
    // configure answer must report the listener as running.
    std::ofstream(home / "web" / "index.html") << "<!doctype html>";
    const auto configured = call(
        "tolvane_gateway_configure",
        json{{"config", {{"allowLan", false}, {"port", free_port(SOCK_STREAM)}, {"webRoot", home / "web"}}}});
    ASSERT_TRUE(configured.ok) << configured.text;
    EXPECT_EQ(json::parse(configured.text)["running"], true);
    // A second free port is used for saving, so the status check below can tell that the listener
    // moved to the saved port rather than staying on the configured one.
    const auto port = free_port(SOCK_STREAM);
    const auto saved = call("save_app_settings", json{{"settings",
                                                       {{"locale", "en-US"},
                                                        {"themeMode", "light"},
                                                        {"uiScalePercent", 70},
                                                        {"consoleExpanded", true},
                                                        {"lastSettingsSection", "Workspace"},
                                                        {"gatewayAllowLan", false},
                                                        {"gatewayPort", port}}}});
    ASSERT_TRUE(saved.ok) << saved.text;
    EXPECT_EQ(json::parse(saved.text)["uiScalePercent"], 100);
    // Load must return byte for byte what save answered, so the stored copy is the normalised one
    // (scale 100, not 70).
    EXPECT_EQ(call("load_app_settings", json::object()).text, saved.text);
    const auto status = call("tolvane_gateway_status", json::object());
    ASSERT_TRUE(status.ok);
    EXPECT_EQ(json::parse(status.text)["running"], true);
    EXPECT_EQ(json::parse(status.text)["port"], port);
    // Removes the per-process folder so later runs with the same pid start clean.
    std::filesystem::remove_all(home);
}

// Each answer must be exactly the operation's own JSON text, not a value reformatted by dispatch.
TEST_F(PageCommands, AnswersAreTheOperationsOwn) {
    // Extra keys and a bytes payload change nothing for a command without data arguments.
    const auto defaults = app_lib::corvex_monitor::model::to_json_text(
        app_lib::corvex_monitor::build_corvex_monitor_defaults());
    // Both payloads reach the operation unchanged in effect: a no-key command ignores extra keys
    // and accepts a bytes payload.
    for (webshell::Payload payload :
         {webshell::Payload(json{{"extra", 1}}), webshell::Payload(std::vector<std::uint8_t>{})}) {
        const auto reply = call("corvex_monitor_defaults", payload);
        EXPECT_TRUE(reply.ok);
        EXPECT_EQ(reply.text, defaults);
    }
    // No start call has been made on this fresh gateway, so the snapshot reports the runtime as
    // not started.
    const auto snapshot = call("corvex_monitor_snapshot", json::object());
    ASSERT_TRUE(snapshot.ok);
    EXPECT_EQ(json::parse(snapshot.text)["runtimeStarted"], false);

    // The configuration of connect may be left out, null or given.
    const auto defaults_config = json::parse(defaults);
    // config is optional: absent, null, an object and even a bytes payload all parse, and every
    // call then fails inside the operation with "runtime not started". By contrast, the required
    // deviceId rejects a bytes payload during parsing.
    for (const auto& payload :
         {webshell::Payload(json::object()), webshell::Payload(json{{"config", nullptr}}),
          webshell::Payload(json{{"config", defaults_config}}), webshell::Payload(std::vector<std::uint8_t>{})}) {
        const auto connect = call("corvex_monitor_connect", payload);
        EXPECT_FALSE(connect.ok);
        EXPECT_EQ(connect.text, "runtime not started");
    }
}

// Stop keeps the vehicle left in the air with the cause its reason gives (no
// reason: the operator's Stop); acknowledge ends its entry, when it names a
// time, only the leaving of that time.
TEST_F(PageCommands, StopTellsWhyAndAcknowledgeEndsTheEntry) {
    // One stop payload and the cause the left entry must carry.
    struct Row {
        json payload;
        const char* cause;
    };
    // Absent and null reasons both fall back to "operator", so three of the five rows expect
    // "stopped".
    for (const auto& row : {Row{json::object(), "stopped"}, Row{json{{"reason", nullptr}}, "stopped"},
                            Row{json{{"reason", "operator"}}, "stopped"},
                            Row{json{{"reason", "session-end"}}, "session-ended"},
                            Row{json{{"reason", "switch"}}, "released"}}) {
        SCOPED_TRACE(row.payload.dump());
        // locked gives the lambda exclusive access to the monitor's inner state; each row resets
        // vehiclesLeft and plants an armed vehicle with sourceId 1 in the session, so every stop
        // records exactly one left entry.
        gateway_->monitor()->locked([](app_lib::corvex_monitor::CorvexMonitorInner& inner) {
            inner.vehiclesLeft.clear();
            inner.sessionVehicle = app_lib::corvex_monitor::SessionVehicle{"127.0.0.1", 46083, 1};
            app_lib::corvex_monitor::model::CorvexVehicleTelemetry report;
            report.sourceId = 1;
            report.armed = true;
            inner.vehicleTelemetry = report;
        });
        const auto stopped = call("corvex_monitor_stop", row.payload);
        ASSERT_TRUE(stopped.ok) << stopped.text;
        const auto left = json::parse(stopped.text)["vehiclesLeft"];
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(left[0]["cause"], row.cause);
        EXPECT_EQ(left[0]["key"], "1@127.0.0.1:46083");
    }
    // Acknowledging a key that is not in the list still succeeds and leaves the one entry in
    // place.
    const auto unknown = call("corvex_monitor_acknowledge_left", json{{"key", "1@127.0.0.1:46084"}});
    ASSERT_TRUE(unknown.ok) << unknown.text;
    const auto left = json::parse(unknown.text)["vehiclesLeft"];
    ASSERT_EQ(left.size(), 1u);
    // The stored leaving time is read back so the next two calls can name a time one earlier and
    // then the exact one.
    const std::uint64_t leftAt = left[0]["leftAtMs"];
    // leftAtMs one less than the stored time does not match, so the newer leaving stays.
    const auto earlier =
        call("corvex_monitor_acknowledge_left", json{{"key", "1@127.0.0.1:46083"}, {"leftAtMs", leftAt - 1}});
    ASSERT_TRUE(earlier.ok) << earlier.text;
    EXPECT_EQ(json::parse(earlier.text)["vehiclesLeft"].size(), 1u) << "a newer leaving was ended";
    // The exact time matches, and the entry is removed.
    const auto acknowledged =
        call("corvex_monitor_acknowledge_left", json{{"key", "1@127.0.0.1:46083"}, {"leftAtMs", leftAt}});
    ASSERT_TRUE(acknowledged.ok) << acknowledged.text;
    EXPECT_TRUE(json::parse(acknowledged.text)["vehiclesLeft"].empty());
}

// Forty calls alternate between two main commands (even i gives defaults, odd i gives snapshot).
// Every responder must run on one and the same thread, which is not the sending thread, and the
// recorded order must be 0 to 39 as sent.
TEST_F(PageCommands, MainCommandsRunInOrderOnOneThreadOffTheCaller) {
    std::vector<std::future<std::thread::id>> done;
    std::mutex mutex;
    std::vector<int> order;
    for (int i = 0; i < 40; ++i) {
        auto answer = std::make_shared<std::promise<std::thread::id>>();
        done.push_back(answer->get_future());
        webshell::Invocation invocation{i % 2 ? "corvex_monitor_snapshot" : "corvex_monitor_defaults",
                                        json::object(), "main",
                                        webshell::Responder([answer, i, &mutex, &order](Reply r) {
                                            EXPECT_TRUE(r.ok);
                                            {
                                                // Responders append under the mutex; if they ran on
                                                // several threads, the vector would still be written
                                                // safely, and the thread-set check would report it.
                                                std::lock_guard lock(mutex);
                                                order.push_back(i);
                                            }
                                            answer->set_value(std::this_thread::get_id());
                                        })};
        ASSERT_TRUE(app_lib::desktop::handle_page_command(*app_, invocation));
    }
    std::set<std::thread::id> threads;
    for (auto& d : done) {
        ASSERT_EQ(d.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        threads.insert(d.get());
    }
    // One thread across all forty confirms that main commands are serialised on the command
    // thread.
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
    std::vector<int> sent(40);
    std::iota(sent.begin(), sent.end(), 0);
    // iota fills 0..39, the order in which the calls were sent.
    EXPECT_EQ(order, sent);
}

// An update server that holds its answer back: the check stays pending for
// as long as the server wants.
class UpdaterBesideTheLink : public PageCommands,
                             public ::testing::WithParamInterface<app_lib::updater::testing::Reply::Mode> {
  protected:
    // server_ is declared before url_ so its base URL exists when the environment variable is set;
    // the ScopedEnv members point the updater at this server and this temporary state directory
    // for the fixture's lifetime.
    app_lib::updater::testing::UpdateServer server_;
    app_lib::updater::testing::TempDir state_;
    app_lib::updater::testing::ScopedEnv url_{"TOLVANE_UPDATE_SERVER_URL", server_.base_url()};
    app_lib::updater::testing::ScopedEnv dir_{"TOLVANE_UPDATER_STATE_DIR", state_.path().string()};
};

// The check endpoint is set to a 200 reply with a 64 KiB body of spaces, delivered in the
// parameter's mode. The server holds that reply until release_stalled is called, so the check
// stays pending on the updater worker.
TEST_P(UpdaterBesideTheLink, LinkCommandsAnswerWhileACheckWaitsOnTheServer) {
    server_.set("/api/v1/updates/check",
                app_lib::updater::testing::Reply{200, std::string(64 * 1024, ' '), GetParam()});
    // Each answer with its place among the answers.
    auto settled = std::make_shared<std::atomic<int>>(0);
    // settled is shared by every responder; the pre-increment of the atomic gives each answer a
    // distinct place, 1 for the first to settle, 2 for the next, and so on, whatever thread
    // settles it.
    auto counted = [&](const std::string& name, json payload) {
        auto answer = std::make_shared<std::promise<std::pair<Reply, int>>>();
        auto done = answer->get_future();
        webshell::Invocation invocation{name, std::move(payload), "main",
                                        webshell::Responder([answer, settled](Reply r) {
                                            answer->set_value({std::move(r), ++*settled});
                                        })};
        EXPECT_TRUE(app_lib::desktop::handle_page_command(*app_, invocation)) << name;
        return done;
    };
    auto check = counted("check_for_updates", json{{"request",
                                                     {{"appVersion", "0.1.0"},
                                                      {"platform", "linux"},
                                                      {"arch", "x86_64"},
                                                      {"channel", "stable"},
                                                      {"clientId", "c"},
                                                      {"fleetId", "f"}}}});
    // Polls until the server has seen exactly one request, so the check is known to be waiting on
    // the server before the monitor commands are sent.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (server_.targets().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(server_.targets().size(), 1u) << "the check did not reach the server";

    // Well inside the update client's own time-outs.
    for (const char* name : {"corvex_monitor_snapshot", "corvex_monitor_stop", "corvex_monitor_snapshot"}) {
        auto answer = counted(name, json::object());
        ASSERT_EQ(answer.wait_for(10s), std::future_status::ready) << name << " waited behind the check";
        EXPECT_TRUE(answer.get().first.ok) << name;
    }
    // A zero wait only peeks: the check must still be pending after the main commands settled.
    EXPECT_EQ(check.wait_for(0s), std::future_status::timeout) << "the server still holds the check";

    // Updater commands still run one at a time, in the order sent: an export
    // sent now settles only after the check that the server holds.
    auto export_logs = counted("export_update_logs", json::object());
    // Only now is the held reply let go, which frees the updater worker for the queued export.
    server_.release_stalled();
    ASSERT_EQ(check.wait_for(20s), std::future_status::ready);
    ASSERT_EQ(export_logs.wait_for(20s), std::future_status::ready);
    const auto [check_reply, check_place] = check.get();
    const auto [export_reply, export_place] = export_logs.get();
    // The test expects the released check to fail and the export to succeed.
    EXPECT_FALSE(check_reply.ok);
    EXPECT_TRUE(export_reply.ok);
    // The export's place comes after the check's, which shows the updater worker took them one at
    // a time in the order sent.
    EXPECT_LT(check_place, export_place);
}

// The name generator turns the two modes into readable test-name suffixes.
INSTANTIATE_TEST_SUITE_P(Servers, UpdaterBesideTheLink,
                         ::testing::Values(app_lib::updater::testing::Reply::Mode::silent,
                                           app_lib::updater::testing::Reply::Mode::trickling),
                         [](const auto& info) {
                             return info.param == app_lib::updater::testing::Reply::Mode::silent ? "Silent"
                                                                                                 : "Trickling";
                         });

// A file opener that stays until the test lets it go, as a file manager run
// in the foreground does until the operator closes it.
class LogOpenerBesideTheLink : public PageCommands {
  protected:
    // Writes a shell script that creates started_ and then polls every 10 ms until release_ exists
    // or the temporary folder is gone; owner_all sets the execute bit so it can be run as the
    // opener.
    LogOpenerBesideTheLink() {
        std::ofstream(opener_) << "#!/bin/sh\n"
                               << "touch '" << started_.string() << "'\n"
                               << "while [ ! -e '" << release_.string() << "' ] && [ -d '"
                               << dir_.path().string() << "' ]; do sleep 0.01; done\n";
        std::filesystem::permissions(opener_, std::filesystem::perms::owner_all);
    }
    // A failing test still lets the opener go, so that its worker ends (so
    // does the end of the folder).
    ~LogOpenerBesideTheLink() override { release(); }

    // Creating the release file is what ends the script's loop.
    void release() { std::ofstream(release_) << "go"; }

    // The table's own row, with the opener of the test.
    std::future<std::pair<Reply, std::thread::id>> open_log_directory() {
        const auto* real = app_lib::desktop::find_page_command("open_log_directory");
        EXPECT_NE(real, nullptr);
        const auto row = app_lib::desktop::page_command(
            "open_log_directory", real ? real->runs : Runs::main,
            [opener = opener_](const app_lib::desktop::CommandEnv&) -> app_lib::desktop::Answer {
                auto opened = app_lib::app_shell::open_log_directory(opener);
                if (!opened) return tolvane::err(std::move(opened.error()));
                // On success the body answers the JSON literal null.
                return std::string("null");
            });
        auto answer = std::make_shared<std::promise<std::pair<Reply, std::thread::id>>>();
        auto done = answer->get_future();
        webshell::Invocation invocation{"open_log_directory", json::object(), "main",
                                        webshell::Responder([answer](Reply r) {
                                            answer->set_value({std::move(r), std::this_thread::get_id()});
                                        })};
        // Dispatching directly bypasses handle_page_command's lookup, which would otherwise run
        // the table's own body instead of this one.
        app_lib::desktop::dispatch_page_command(*app_, invocation, row);
        return done;
    }

    // dir_ is declared first because the environment values and paths after it are built from its
    // path.
    app_lib::updater::testing::TempDir dir_;
    app_lib::updater::testing::ScopedEnv state_home_{"XDG_STATE_HOME", (dir_.path() / "state").string()};
    app_lib::updater::testing::ScopedEnv updater_dir_{"TOLVANE_UPDATER_STATE_DIR",
                                                      (dir_.path() / "up").string()};
    const std::filesystem::path opener_ = dir_.path() / "opener";
    const std::filesystem::path started_ = dir_.path() / "started";
    const std::filesystem::path release_ = dir_.path() / "release";
};

// Waits until the script has written started_, so the opener is known to be running and holding
// the log_opener worker.
TEST_F(LogOpenerBesideTheLink, LinkAndUpdaterCommandsAnswerWhileTheOpenerStays) {
    auto opened = open_log_directory();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!std::filesystem::exists(started_) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(std::filesystem::exists(started_)) << "the opener did not start";

    struct Sent {
        const char* name;
        json payload;
        bool ok;
    };
    // Three main commands and one updater command must each settle within 10 seconds while the
    // opener stays. The unknown device gives a failed answer, but it still has to arrive in time.
    for (const auto& c :
         {Sent{"corvex_monitor_snapshot", json::object(), true},
          Sent{"corvex_monitor_stop", json::object(), true},
          Sent{"corvex_monitor_select_discovered_device", json{{"deviceId", "nobody"}}, false},
          Sent{"export_update_logs", json::object(), true}}) {
        auto answer = send(c.name, c.payload);
        ASSERT_EQ(answer.wait_for(10s), std::future_status::ready) << c.name << " waited behind the opener";
        EXPECT_EQ(answer.get().first.ok, c.ok) << c.name;
    }
    EXPECT_EQ(opened.wait_for(0s), std::future_status::timeout) << "the opener is still open";

    // Releasing lets the script exit, so the open call can settle.
    release();
    ASSERT_EQ(opened.wait_for(20s), std::future_status::ready);
    const auto [reply, thread] = opened.get();
    EXPECT_TRUE(reply.ok) << reply.text;
    EXPECT_EQ(reply.text, "null");
    // The answer came from a thread other than the test's, the worker assigned to log_opener.
    EXPECT_NE(thread, std::this_thread::get_id());
    // Opening the log directory created the application's folder under the overridden state home.
    EXPECT_TRUE(std::filesystem::is_directory(dir_.path() / "state" / "com.tolvane.gcs"));
}

// The window and the browsers share one gateway's bounds: while a page's
// connect waits for a vehicle that never answers, further connects from the
// page and over HTTP are answered at once, and browser clients are served.
TEST_F(PageCommands, WaitingLinkCommandsNeverHoldTheHttpClients) {
    // The per-process folder serves as the HTTP web root with a minimal index page.
    const auto home = std::filesystem::temp_directory_path() / ("page-commands-http-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    std::ofstream(home / "index.html") << "<!doctype html>";
    const auto http_port = free_port(SOCK_STREAM);
    ASSERT_TRUE(call("tolvane_gateway_configure",
                     json{{"config", {{"allowLan", false}, {"port", http_port}, {"webRoot", home}}}})
                    .ok);
    // A vehicle that takes the TCP connection and never answers the handshake:
    // the connect waits its full session time-out.
    LoopbackSocket vehicle(SOCK_STREAM, true, 64);
    // The monitor is started toward that socket on loopback, with free ports for its UDP and TCP
    // listeners, so the connect below reaches the vehicle and then stalls in the handshake.
    const auto started = call("corvex_monitor_start", json{{"config",
                                                            {{"remoteIp", "127.0.0.1"},
                                                             {"remoteTcpPort", vehicle.port()},
                                                             {"udpBindPort", free_port(SOCK_DGRAM)},
                                                             {"udpTargetPort", free_port(SOCK_DGRAM)},
                                                             {"tcpListenPort", free_port(SOCK_STREAM)},
                                                             {"agentId", 1},
                                                             {"nodeName", "page-commands"},
                                                             {"sharedSecret", ""}}}});
    ASSERT_TRUE(started.ok) << started.text;

    // This connect keeps waiting until the session time-out; eventually polls the snapshot until
    // the session reports HANDSHAKING.
    auto waiting = send("corvex_monitor_connect", json::object());
    ASSERT_TRUE(eventually([&] {
        const auto snapshot = json::parse(call("corvex_monitor_snapshot", json::object()).text);
        return snapshot["sessionState"] == "HANDSHAKING";
    }));
    // More connects than the run time has threads.
    const unsigned connects = 4 + std::thread::hardware_concurrency();
    for (unsigned i = 0; i < connects; ++i) {
        const auto refused = call("corvex_monitor_connect", json::object());
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.text, "a connect is already in progress");
    }
    // A raw HTTP connect with an empty body; over HTTP it gets the same refusal, as a JSON error
    // object.
    const std::string connect = "POST /api/v1/corvex/connect HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n";
    const auto over_http = http_exchange(http_port, connect);
    ASSERT_TRUE(over_http);
    EXPECT_EQ(over_http->body(), R"({"error":"a connect is already in progress"})");
    // Browser clients are answered while the connect still waits for the vehicle.
    for (const char* route : {"/api/v1/gateway/status", "/api/v1/corvex/snapshot", "/"}) {
        const auto res = http_exchange(http_port, get_request(route));
        ASSERT_TRUE(res) << route;
        EXPECT_EQ(res->result_int(), 200) << route;
        EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout) << route << " was answered only once the connect had given up";
    }
    // Up to 60 seconds is allowed for the session time-out, after which the connect fails with the
    // handshake text.
    ASSERT_EQ(waiting.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(waiting.get().first.text, "Corvex session handshake did not reach ACTIVE");
    // Stopping the monitor ends the session before the folder is removed.
    EXPECT_TRUE(call("corvex_monitor_stop", json::object()).ok);
    std::filesystem::remove_all(home);
}

}  // namespace
