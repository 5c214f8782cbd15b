/*
 * Tests the gateway's HTTP listener lifecycle end to end: each test gets its own temporary
 * directory with two web roots, "a" and "b", whose index.html holds just the root's name, so a
 * response body shows which root is being served. A loopback acceptor held for the whole test
 * keeps one port busy, so any start on that port fails to bind. Interfaces for the LAN URLs come
 * from the fixture's own vector, which tests can change between calls. Starts and stops are
 * coroutines driven to completion through the IoRunner, and the delayed restart is observed by
 * polling status with eventually.
 */
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "link/transport/port_test_support.hpp"
#include "src/tolvane_gateway/testing/eventually.hpp"
#include "src/tolvane_gateway/testing/http_test_client.hpp"
#include "src/tolvane_gateway/testing/io_runner.hpp"
#include "src/tolvane_gateway/testing/listening_socket.hpp"
#include "src/tolvane_gateway/tolvane_gateway.hpp"

namespace app_lib::tolvane_gateway {
namespace {

namespace fs = std::filesystem;
namespace ip = boost::asio::ip;
using namespace std::chrono_literals;
using testing::eventually;
using corvex::testing::free_port;
using testing::get_request;
using testing::http_exchange;
using testing::listening_fd;


// Returns the body of a GET to the loopback port, or a marker text when no answer comes, so a dead
// listener fails the comparison instead of throwing.
std::string body_at(std::uint16_t port, const std::string& target = "/") {
    const auto res = http_exchange(port, get_request(target));
    return res ? res->body() : "<no answer>";
}

class GatewayLifecycleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep directories apart when tests or test binaries run at
        // the same time.
        dir_ = fs::temp_directory_path() / ("tolvane_gateway_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run with the same id and name may have left behind.
        fs::remove_all(dir_);
        for (const char* name : {"a", "b"}) {
            fs::create_directories(dir_ / name);
            std::ofstream(dir_ / name / "index.html") << name;
        }
        // Binds port 0 on loopback and listens, so the system picks a port and that port stays
        // taken until the fixture is destroyed.
        blocker_.open(ip::tcp::v4());
        blocker_.bind({ip::address_v4::loopback(), 0});
        blocker_.listen();
        blocked_port_ = blocker_.local_endpoint().port();
        // The lister returns interfaces_ by value on every call, so a test that changes
        // interfaces_ after starting changes what later status calls report.
        gateway_ = TolvaneGateway::create(io_.executor(), GatewayOptions{[this] { return interfaces_; }});
    }
    void TearDown() override {
        // Stops the listener before the gateway is released, so its requests in flight finish
        // while the runner still drives them.
        io_.run(gateway_->stop_http());
        gateway_.reset();
        fs::remove_all(dir_);
    }

    // Port 0 (the system's pick) unless told: a test that needs a listener's
    // port bound again after a failed restart passes a fixed free port, since
    // the system hands its picks to client sockets too.
    GatewayConfig config(const char* root, std::uint16_t port = 0, bool lan = false) const {
        GatewayConfig c;
        c.allowLan = lan;
        c.port = port;
        c.webRoot = dir_ / root;
        return c;
    }
    // Runs start_http to completion on the fixture's executor and returns its result.
    tolvane::Result<GatewayStatus, std::string> start(const GatewayConfig& c) { return io_.run(gateway_->start_http(c)); }
    // Builds the text expected for a bind on a taken port, in the form kBindFailedText begins.
    std::string bind_failure(std::uint16_t port, const char* address = "127.0.0.1") const {
        return "gateway bind failed on " + std::string(address) + ":" + std::to_string(port) +
               ": Address already in use (os error 98)";
    }

    testing::IoRunner io_;
    fs::path dir_;
    ip::tcp::acceptor blocker_{io_.io()};
    std::uint16_t blocked_port_ = 0;
    std::vector<ip::address> interfaces_;
    std::shared_ptr<TolvaneGateway> gateway_;
};

TEST_F(GatewayLifecycleTest, PortZeroBindsAChosenPortThatStatusAndUrlsCarry) {
    // Port 0 asks the system for a port; the status must then report the port actually bound
    // rather than 0.
    const auto started = start(config("a", 0));
    ASSERT_TRUE(started.ok()) << started.error();
    const GatewayStatus s = started.value();
    ASSERT_NE(s.port, 0);
    EXPECT_TRUE(s.running);
    EXPECT_FALSE(s.allowLan);
    EXPECT_EQ(s.bindAddress, "127.0.0.1");
    EXPECT_EQ(s.localUrl, "http://127.0.0.1:" + std::to_string(s.port));
    EXPECT_TRUE(s.lanUrls.empty());
    EXPECT_EQ(s.webRoot, dir_ / "a");
    EXPECT_EQ(s.lastError, std::nullopt);
    EXPECT_EQ(body_at(s.port), "a");

    const auto api = http_exchange(s.port, get_request("/api/v1/gateway/status"));
    ASSERT_TRUE(api.has_value());
    EXPECT_EQ(api->result_int(), 200);
    EXPECT_EQ((*api)["Content-Type"], "application/json");
    // The status endpoint must serialize exactly what start_http returned.
    EXPECT_EQ(api->body(), to_json(s).value().dump());

    io_.run(gateway_->stop_http());
    const GatewayStatus stopped = gateway_->status();
    EXPECT_FALSE(stopped.running);
    EXPECT_EQ(stopped.port, s.port);  // the stored configuration holds the chosen port
    EXPECT_EQ(stopped.webRoot, dir_ / "a");
    // After stop_http nothing accepts on the port any more.
    EXPECT_FALSE(testing::TestConnection(s.port).connected());
    io_.run(gateway_->stop_http());  // nothing runs: no effect
    EXPECT_FALSE(gateway_->status().running);
}

TEST_F(GatewayLifecycleTest, InvalidWebRootIsRefusedAndTheListenerKeepsServing) {
    const auto first = start(config("a"));
    ASSERT_TRUE(first.ok()) << first.error();
    fs::create_directories(dir_ / "no_index");
    // A directory named index.html counts as missing, since the index must be a regular file.
    fs::create_directories(dir_ / "index_is_dir" / "index.html");
    std::ofstream(dir_ / "plain_file") << "x";
    const struct {
        const char* root;
        std::string error;
    } rows[] = {
        {"missing", "gateway web root does not exist: " + (dir_ / "missing").string()},
        {"plain_file", "gateway web root does not exist: " + (dir_ / "plain_file").string()},
        {"no_index", "gateway web root has no index.html: " + (dir_ / "no_index").string()},
        {"index_is_dir", "gateway web root has no index.html: " + (dir_ / "index_is_dir").string()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.root);
        // The blocked port would make a bind fail, so getting the web root error instead shows the
        // root is checked before anything is stopped or bound.
        const auto res = start(config(row.root, blocked_port_));
        ASSERT_FALSE(res.ok());
        EXPECT_EQ(res.error(), row.error);
        const GatewayStatus s = gateway_->status();
        EXPECT_TRUE(s.running);
        EXPECT_EQ(s.port, first->port);
        // A refused web root passed straight to start_http is only returned, not stored as the
        // status's lastError.
        EXPECT_EQ(s.lastError, std::nullopt);
        EXPECT_EQ(body_at(first->port), "a");
    }
}

TEST_F(GatewayLifecycleTest, FailedBindBringsThePreviousListenerBack) {
    // A fixed free port rather than 0, so the previous listener can be bound to the same port
    // again once the new bind fails.
    const auto first = start(config("a", free_port(SOCK_STREAM)));
    ASSERT_TRUE(first.ok()) << first.error();
    const auto res = start(config("b", blocked_port_));
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error(), bind_failure(blocked_port_));

    const GatewayStatus s = gateway_->status();
    EXPECT_TRUE(s.running);
    EXPECT_EQ(s.port, first->port);
    EXPECT_EQ(s.webRoot, dir_ / "a");
    // The failure stays in the status even though the previous listener was brought back.
    EXPECT_EQ(s.lastError, bind_failure(blocked_port_));
    EXPECT_EQ(body_at(first->port), "a");

    const auto again = start(config("b"));
    ASSERT_TRUE(again.ok()) << again.error();
    // A successful start clears the lastError left by the failed one.
    EXPECT_EQ(again->lastError, std::nullopt);
    EXPECT_EQ(body_at(again->port), "b");
}

TEST_F(GatewayLifecycleTest, FailedBindWithNothingRunningStoresTheRequest) {
    const auto res = start(config("b", blocked_port_));
    ASSERT_FALSE(res.ok());
    const GatewayStatus s = gateway_->status();
    EXPECT_FALSE(s.running);
    // With nothing to bring back, the failed configuration is kept, so status reports the
    // requested port, address and root while not running.
    EXPECT_EQ(s.port, blocked_port_);
    EXPECT_EQ(s.bindAddress, "127.0.0.1");
    EXPECT_EQ(s.webRoot, dir_ / "b");
    EXPECT_EQ(s.lastError, bind_failure(blocked_port_));
}

TEST_F(GatewayLifecycleTest, LanUrlsComeFromIPv4InterfacesSortedAsText) {
    interfaces_ = {ip::make_address("192.168.1.20"), ip::make_address("10.0.0.5"), ip::make_address("127.0.0.1"),
                   ip::make_address("fe80::1"), ip::make_address("10.0.0.5"), ip::make_address("0.0.0.0"),
                   ip::make_address("127.8.9.10")};
    // Binding 0.0.0.0 on a port held on loopback fails, so nothing but loopback is ever bound.
    const auto res = start(config("a", blocked_port_, true));
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error(), bind_failure(blocked_port_, "0.0.0.0"));
    GatewayStatus s = gateway_->status();
    EXPECT_FALSE(s.running);
    EXPECT_TRUE(s.allowLan);
    EXPECT_EQ(s.bindAddress, "0.0.0.0");
    const std::string p = std::to_string(blocked_port_);
    EXPECT_EQ(s.lanUrls, (std::vector<std::string>{"http://10.0.0.5:" + p, "http://192.168.1.20:" + p}));

    // An empty list stands for interfaces that cannot be listed; the status then carries no LAN
    // URLs but keeps the port.
    interfaces_.clear();  // the interfaces cannot be listed
    s = gateway_->status();
    EXPECT_TRUE(s.lanUrls.empty());
    EXPECT_EQ(s.port, blocked_port_);
}

TEST_F(GatewayLifecycleTest, DelayedRestartMovesTheListenerOrRecordsItsFailure) {
    const auto first = start(config("a"));
    ASSERT_TRUE(first.ok()) << first.error();

    // The restart runs 20 ms later in its own task, so the test polls status until the new root is
    // served.
    gateway_->schedule_http_restart(config("b", free_port(SOCK_STREAM)));
    ASSERT_TRUE(eventually([&] {
        const auto s = gateway_->status();
        return s.running && s.webRoot == dir_ / "b";
    })) << gateway_->status().lastError.value_or("no error");
    const GatewayStatus moved = gateway_->status();
    EXPECT_EQ(body_at(moved.port), "b");

    // A restart that cannot bind leaves the previous listener serving and reports the error only
    // through the status.
    gateway_->schedule_http_restart(config("b", blocked_port_));
    ASSERT_TRUE(eventually([&] { return gateway_->status().lastError == bind_failure(blocked_port_); }));
    EXPECT_TRUE(gateway_->status().running);
    EXPECT_EQ(body_at(moved.port), "b");

    // An invalid root in a delayed restart also lands in lastError, unlike a direct start_http
    // call.
    gateway_->schedule_http_restart(config("missing"));
    const std::string invalid = "gateway web root does not exist: " + (dir_ / "missing").string();
    ASSERT_TRUE(eventually([&] { return gateway_->status().lastError == invalid; }));
    EXPECT_EQ(body_at(moved.port), "b");
}

TEST_F(GatewayLifecycleTest, ServerEndingWithAnErrorIsNoLongerReportedRunning) {
    const auto first = start(config("a"));
    ASSERT_TRUE(first.ok()) << first.error();
    // Finds the descriptor of the gateway's listening socket in this process by its port.
    const int fd = listening_fd(first->port);
    ASSERT_GE(fd, 0);
    ::shutdown(fd, SHUT_RDWR);  // the pending accept fails with EINVAL

    // The server task ending with an error must clear running without any call to stop_http.
    ASSERT_TRUE(eventually([&] { return !gateway_->status().running; }));
    const auto s = gateway_->status();
    ASSERT_TRUE(s.lastError.has_value());
    // The error text is the system message followed by the errno value in parentheses.
    EXPECT_EQ(*s.lastError, "Invalid argument (os error 22)");

    // stop_http after the server has already ended must still leave the gateway ready for a new
    // start.
    io_.run(gateway_->stop_http());
    const auto again = start(config("a"));
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(body_at(again->port), "a");
}

TEST_F(GatewayLifecycleTest, StatusOfAWebRootThatIsNotUtf8CannotBeWritten) {
    // A trailing 0xFF byte makes the path not valid UTF-8 while the file system still accepts it.
    const fs::path odd = dir_ / "web\xff";
    fs::create_directories(odd);
    std::ofstream(odd / "index.html") << "odd";
    GatewayConfig c = config("a");
    c.webRoot = odd;
    const auto started = start(c);
    ASSERT_TRUE(started.ok()) << started.error();
    const auto api = http_exchange(started->port, get_request("/api/v1/gateway/status"));
    ASSERT_TRUE(api.has_value());
    // Serving files still works; only the JSON status, which needs the root as UTF-8 text, fails
    // with 500.
    EXPECT_EQ(api->result_int(), 500);
    EXPECT_EQ(api->body(), "path contains invalid UTF-8 characters");
    EXPECT_EQ(body_at(started->port), "odd");
}

}  // namespace
}  // namespace app_lib::tolvane_gateway
