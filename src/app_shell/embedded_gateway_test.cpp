/*
 * Tests for the web-root candidate order, for the blocking start, and for how save_app_settings
 * treats a running listener. Each test gets its own temporary directory, with XDG_CONFIG_HOME
 * pointing inside it and TOLVANE_GATEWAY_WEB_ROOT unset. It also gets a gateway on a test I/O
 * runner and a loopback acceptor that holds a port, so a bind on that port must fail. Starts go
 * through start_embedded_gateway, while saves run on the runner with io_.run. Listener identity is
 * compared by socket id to tell a restart from an untouched listener.
 */
#include "src/app_shell/embedded_gateway.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <filesystem>

#include "link/transport/port_test_support.hpp"
#include "src/app_shell/app_shell_settings.hpp"
#include "src/app_shell/testing/shell_env.hpp"
#include "src/tolvane_gateway/testing/eventually.hpp"
#include "src/tolvane_gateway/testing/http_test_client.hpp"
#include "src/tolvane_gateway/testing/io_runner.hpp"
#include "src/tolvane_gateway/testing/listening_socket.hpp"
#include "src/tolvane_gateway/tolvane_gateway.hpp"

namespace app_lib::app_shell {
namespace {

namespace fs = std::filesystem;
namespace ip = boost::asio::ip;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;
using tolvane_gateway::GatewayConfig;
using tolvane_gateway::TolvaneGateway;

// The settings never ask the system for a port.
std::uint16_t free_port() { return corvex::testing::free_port(SOCK_STREAM); }

// A failed exchange yields "<no answer>", which never equals a served index file, so the
// comparison fails instead of the call.
std::string body_at(std::uint16_t port) {
    const auto res =
        tolvane_gateway::testing::http_exchange(port, tolvane_gateway::testing::get_request("/"));
    return res ? res->body() : "<no answer>";
}

// Members are declared in dependency order: dir_ comes before the ScopedEnv that uses its path,
// and io_ comes before the acceptor and the gateway built on it.
class EmbeddedGatewayTest : public ::testing::Test {
  protected:
    // Each root directory gets an index.html whose body is the root's own name, so body_at shows
    // which root is served; "no_index" has no index file.
    void SetUp() override {
        for (const char* root : {"env", "resources/gateway-web", "web"})
            write_file(dir_.path() / root / "index.html", root);
        fs::create_directories(dir_.path() / "no_index");
        // Binding to port 0 lets the system pick a free loopback port, which stays taken while the
        // test runs.
        blocker_.open(ip::tcp::v4());
        blocker_.bind({ip::address_v4::loopback(), 0});
        blocker_.listen();
        gateway_ = TolvaneGateway::create(
            io_.executor(), tolvane_gateway::GatewayOptions{[] { return std::vector<ip::address>{}; }});
    }
    // The listener is stopped on the runner before the gateway is released, so no test leaves a
    // bound port behind.
    void TearDown() override {
        io_.run(gateway_->stop_http());
        gateway_.reset();
    }

    AppShellSettings settings_on(std::uint16_t port) const {
        AppShellSettings s;
        s.gatewayPort = port;
        return s;
    }
    tolvane::Status<std::string> start(const tolvane::Result<AppShellSettings, std::string>& settings,
                                       const std::optional<fs::path>& resources) {
        return start_embedded_gateway(gateway_, io_.executor(), settings, resources);
    }
    fs::path settings_file() const {
        return dir_.path() / "config" / "com.tolvane.gcs" / "app-shell-settings.json";
    }
    std::uint16_t blocked_port() const { return blocker_.local_endpoint().port(); }

    TempDir dir_;
    ScopedEnv config_home_{"XDG_CONFIG_HOME", (dir_.path() / "config").string()};
    // Unset so that, without a per-test override, the candidate list begins with the resource
    // directory.
    ScopedEnv web_root_env_{"TOLVANE_GATEWAY_WEB_ROOT", std::nullopt};
    tolvane_gateway::testing::IoRunner io_;
    ip::tcp::acceptor blocker_{io_.io()};
    std::shared_ptr<TolvaneGateway> gateway_;
};

// With the variable unset and no resource directory, only the build-tree root and the working
// directory's "dist" remain.
TEST_F(EmbeddedGatewayTest, CandidatesComeInTheirFixedOrder) {
    const fs::path build_tree = embedded_web_root_candidates(std::nullopt).front();
    EXPECT_TRUE(build_tree.is_absolute());
    EXPECT_EQ(build_tree.filename(), "dist");
    EXPECT_EQ(embedded_web_root_candidates(std::nullopt),
              (std::vector<fs::path>{build_tree, fs::current_path() / "dist"}));

    ScopedEnv env("TOLVANE_GATEWAY_WEB_ROOT", "relative/web");
    EXPECT_EQ(embedded_web_root_candidates(dir_.path() / "resources"),
              (std::vector<fs::path>{"relative/web", dir_.path() / "resources" / "gateway-web", build_tree,
                                     fs::current_path() / "dist"}));
    // A variable set to the empty string still adds a candidate, the empty path.
    ScopedEnv empty("TOLVANE_GATEWAY_WEB_ROOT", "");
    EXPECT_EQ(embedded_web_root_candidates(std::nullopt).front(), fs::path());
}

// With the variable pointing at "env", that root is chosen over "resources/gateway-web", and the
// served page says "env".
TEST_F(EmbeddedGatewayTest, EnvironmentWebRootWinsAndTheSettingsPortIsBound) {
    ScopedEnv env("TOLVANE_GATEWAY_WEB_ROOT", (dir_.path() / "env").string());
    const std::uint16_t port = free_port();
    const auto started = start(settings_on(port), dir_.path() / "resources");
    ASSERT_TRUE(started.ok()) << started.error();
    const auto status = gateway_->status();
    EXPECT_TRUE(status.running);
    EXPECT_EQ(status.port, port);
    EXPECT_FALSE(status.allowLan);
    EXPECT_EQ(status.webRoot, dir_.path() / "env");
    EXPECT_EQ(body_at(port), "env");
}

// "no_index" has no index.html, so the resolver moves on to the next candidate.
TEST_F(EmbeddedGatewayTest, EnvironmentWithoutIndexDoesNotStopTheSearch) {
    ScopedEnv env("TOLVANE_GATEWAY_WEB_ROOT", (dir_.path() / "no_index").string());
    const auto started = start(settings_on(free_port()), dir_.path() / "resources");
    ASSERT_TRUE(started.ok()) << started.error();
    EXPECT_EQ(gateway_->status().webRoot, dir_.path() / "resources" / "gateway-web");
}

// The truncated JSON makes load_settings_for_app fail. Its error passes through unchanged, and the
// gateway records no lastError because no start was tried.
TEST_F(EmbeddedGatewayTest, SettingsErrorIsReturnedBeforeAnythingStarts) {
    ScopedEnv env("TOLVANE_GATEWAY_WEB_ROOT", (dir_.path() / "env").string());
    write_file(settings_file(), "{\"gatewayPort\":");
    const auto settings = load_settings_for_app();
    ASSERT_FALSE(settings.ok());
    const auto started = start(settings, dir_.path() / "resources");
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), settings.error());
    EXPECT_FALSE(gateway_->status().running);
    EXPECT_EQ(gateway_->status().lastError, std::nullopt);
}

// The acceptor's port is already bound, so the start fails with the gateway's bind text built from
// errno 98.
TEST_F(EmbeddedGatewayTest, PortInUseAnswersTheBindText) {
    ScopedEnv env("TOLVANE_GATEWAY_WEB_ROOT", (dir_.path() / "env").string());
    const auto started = start(settings_on(blocked_port()), std::nullopt);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), "gateway bind failed on 127.0.0.1:" + std::to_string(blocked_port()) +
                                   ": Address already in use (os error 98)");
    EXPECT_FALSE(gateway_->status().running);
}

// The page's save: the file first, then the listener when its port or LAN flag differs.
TEST_F(EmbeddedGatewayTest, SavingStartsAStoppedListenerWithTheSavedPort) {
    // Starting on port 0 and then stopping leaves a stopped gateway that still knows the "web"
    // root, which the later save reuses.
    GatewayConfig web;
    web.webRoot = dir_.path() / "web";
    web.port = 0;
    ASSERT_TRUE(io_.run(gateway_->start_http(web)).ok());
    io_.run(gateway_->stop_http());

    const std::uint16_t port = free_port();
    AppShellSettings wanted = settings_on(port);
    wanted.uiScalePercent = 70;
    const auto saved = io_.run(save_app_settings(gateway_, wanted));
    ASSERT_TRUE(saved.ok()) << saved.error();
    // The 70 asked for comes back as 100 in the saved record, and the file then holds that same
    // record.
    EXPECT_EQ(saved->uiScalePercent, 100);
    EXPECT_EQ(*load_settings_for_app(), *saved);
    const auto status = gateway_->status();
    EXPECT_TRUE(status.running);
    EXPECT_EQ(status.port, port);
    EXPECT_EQ(status.webRoot, dir_.path() / "web");
    EXPECT_EQ(body_at(port), "web");
}

// Changing only the theme keeps the same listening socket; changing the LAN flag restarts it.
TEST_F(EmbeddedGatewayTest, SavingOtherSettingsLeavesTheListenerAlone) {
    ScopedEnv env("TOLVANE_GATEWAY_WEB_ROOT", (dir_.path() / "env").string());
    const std::uint16_t port = free_port();
    ASSERT_TRUE(start(settings_on(port), std::nullopt).ok());
    // A nonzero id shows a socket is listening on the port; comparing ids later shows whether it
    // was replaced.
    const auto listener = tolvane_gateway::testing::listening_socket_id(port);
    ASSERT_NE(listener, 0u);

    AppShellSettings changed = settings_on(port);
    changed.themeMode = "light";
    const auto saved = io_.run(save_app_settings(gateway_, changed));
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(load_settings_for_app()->themeMode, "light");
    EXPECT_EQ(tolvane_gateway::testing::listening_socket_id(port), listener);

    // A changed LAN flag restarts it.
    changed.gatewayAllowLan = true;
    ASSERT_TRUE(io_.run(save_app_settings(gateway_, changed)).ok());
    EXPECT_TRUE(gateway_->status().allowLan);
    EXPECT_TRUE(gateway_->status().running);
}

// The page saves the whole record on a theme or zoom step; the LAN flag and
// port in it are only what the file held, not a wish to change the listener.
TEST_F(EmbeddedGatewayTest, SavingOtherSettingsKeepsTheListenerAnotherClientConfigured) {
    ScopedEnv env("TOLVANE_GATEWAY_WEB_ROOT", (dir_.path() / "env").string());
    AppShellSettings lan_on = settings_on(free_port());
    lan_on.gatewayAllowLan = true;
    ASSERT_TRUE(save_settings_to_path(settings_file(), lan_on).ok());
    ASSERT_TRUE(start(load_settings_for_app(), std::nullopt).ok());
    ASSERT_TRUE(gateway_->status().allowLan);

    // A browser client turns LAN access off through the API.
    const std::uint16_t port = lan_on.gatewayPort;
    // The config body keeps the port and web root and only turns allowLan off.
    const std::string body = R"({"allowLan":false,"port":)" + std::to_string(port) + R"(,"webRoot":")" +
                             (dir_.path() / "env").string() + R"("})";
    const auto answer = tolvane_gateway::testing::http_exchange(
        port,
        "PUT /api/v1/gateway/config HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
        "Content-Type: application/json\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->result_int(), 200u) << answer->body();
    // The PUT answer can come before the listener has restarted, so the status is polled until it
    // shows running without LAN.
    ASSERT_TRUE(tolvane_gateway::testing::eventually([&] {
        const auto status = gateway_->status();
        return status.running && !status.allowLan;
    }));
    const auto listener = tolvane_gateway::testing::listening_socket_id(port);
    ASSERT_NE(listener, 0u);

    // The desktop window's page saves a new theme with the file's LAN flag.
    AppShellSettings themed = *load_settings_for_app();
    themed.themeMode = "light";
    const auto saved = io_.run(save_app_settings(gateway_, themed));
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(*load_settings_for_app(), themed);
    const auto status = gateway_->status();
    EXPECT_TRUE(status.running);
    EXPECT_FALSE(status.allowLan);
    EXPECT_EQ(status.bindAddress, "127.0.0.1");
    EXPECT_EQ(tolvane_gateway::testing::listening_socket_id(port), listener);

    // Its operator's own switch in that page still reaches the listener.
    themed.gatewayAllowLan = false;
    // The two saves set the stored flag to false and then to true, so the second save carries a
    // flag that differs from the file's.
    ASSERT_TRUE(io_.run(save_app_settings(gateway_, themed)).ok());
    themed.gatewayAllowLan = true;
    ASSERT_TRUE(io_.run(save_app_settings(gateway_, themed)).ok());
    EXPECT_TRUE(gateway_->status().allowLan);
    EXPECT_TRUE(gateway_->status().running);
}

// The file is written before the restart is tried, so a failed bind leaves the blocked port on
// disk.
TEST_F(EmbeddedGatewayTest, FailedRestartFailsTheSaveButKeepsTheFile) {
    ScopedEnv env("TOLVANE_GATEWAY_WEB_ROOT", (dir_.path() / "env").string());
    ASSERT_TRUE(start(settings_on(free_port()), std::nullopt).ok());
    const auto saved = io_.run(save_app_settings(gateway_, settings_on(blocked_port())));
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "gateway bind failed on 127.0.0.1:" + std::to_string(blocked_port()) +
                                 ": Address already in use (os error 98)");
    EXPECT_EQ(load_settings_for_app()->gatewayPort, blocked_port());

    // The next start reads that port and fails the same way.
    io_.run(gateway_->stop_http());
    EXPECT_EQ(start(load_settings_for_app(), std::nullopt).error(), saved.error());
}

// A regular file at "config" makes creating the settings directory fail with ENOTDIR. The listener
// is never touched, so no lastError is set.
TEST_F(EmbeddedGatewayTest, UnwritableSettingsFailTheSaveAndTouchNoListener) {
    write_file(dir_.path() / "config", "a file where the directory should be");
    const auto saved = io_.run(save_app_settings(gateway_, settings_on(free_port())));
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "Not a directory (os error 20)");
    EXPECT_FALSE(gateway_->status().running);
    EXPECT_EQ(gateway_->status().lastError, std::nullopt);
}

}  // namespace
}  // namespace app_lib::app_shell
