/*
 * Drives both page commands against a real gateway on an IoRunner, with web roots "a", "b" and one
 * whose name is not valid UTF-8, checking restarts, refused starts and a status that cannot be
 * written as JSON.
 */
#include "src/tolvane_gateway/page_commands/gateway_commands.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "link/transport/port_test_support.hpp"
#include "src/tolvane_gateway/testing/io_runner.hpp"
#include "src/tolvane_gateway/testing/listening_socket.hpp"
#include "src/tolvane_gateway/tolvane_gateway.hpp"

namespace app_lib::tolvane_gateway::page_commands {
namespace {

namespace fs = std::filesystem;
using corvex::testing::free_port;

class GatewayPageCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("tolvane_gateway_commands_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        // The byte 0xff makes the last root's name invalid UTF-8; each index.html holds its root's
        // name.
        for (const char* root : {"a", "b", "web\xff"}) {
            fs::create_directories(dir_ / root);
            std::ofstream(dir_ / root / "index.html") << root;
        }
        // The interface lister is given as one that finds no addresses, so no host address enters
        // the gateway.
        gateway_ = TolvaneGateway::create(
            io_.executor(), GatewayOptions{[] { return std::vector<boost::asio::ip::address>{}; }});
    }
    void TearDown() override {
        // The listener is stopped and awaited before the gateway is dropped and its web roots are
        // deleted.
        io_.run(gateway_->stop_http());
        gateway_.reset();
        fs::remove_all(dir_);
    }

    // A fixed free port, never the system's pick: a restart binds the same port
    // again, and the system hands its picks to client sockets too.
    GatewayConfig config(const char* root, std::uint16_t port = free_port(SOCK_STREAM)) const {
        // The default argument is evaluated at each call, so each config() without a port gets a
        // port of its own.
        GatewayConfig c;
        c.port = port;
        c.webRoot = dir_ / root;
        return c;
    }

    testing::IoRunner io_;
    fs::path dir_;
    std::shared_ptr<TolvaneGateway> gateway_;
};

TEST_F(GatewayPageCommands, StatusAnswersTheRunningListener) {
    const auto started = io_.run(gateway_->start_http(config("a")));
    ASSERT_TRUE(started.ok());
    const auto status = io_.run(tolvane_gateway_status(gateway_));
    ASSERT_TRUE(status.ok());
    // The status command answers the very JSON that the started result turns into.
    EXPECT_EQ(status->dump(), to_json(*started)->dump());
    EXPECT_EQ(status->at("lastError"), nullptr);
    EXPECT_EQ(status->at("running"), true);
}

TEST_F(GatewayPageCommands, ConfigureRestartsEvenWithTheSameConfigurationAndSavesNothing) {
    const auto first = io_.run(tolvane_gateway_configure(gateway_, config("a")));
    ASSERT_TRUE(first.ok()) << first.error();
    const std::uint16_t port = first->at("port");
    EXPECT_NE(port, 0);
    EXPECT_EQ(first->at("webRoot"), (dir_ / "a").string());
    // listening_socket_id gives a non-zero id for the socket listening on the port; a different id
    // after the second configure proves a new socket was bound even with the same settings.
    const auto before = testing::listening_socket_id(port);
    ASSERT_NE(before, 0u);

    const auto again = io_.run(tolvane_gateway_configure(gateway_, config("a", port)));
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(again->at("port"), port);
    EXPECT_NE(testing::listening_socket_id(port), before);
}

TEST_F(GatewayPageCommands, ConfigureFailuresAnswerTheStartsText) {
    const auto first = io_.run(tolvane_gateway_configure(gateway_, config("a")));
    ASSERT_TRUE(first.ok());
    // A web root that does not exist is refused with the start's text, and the listener from
    // before keeps running.
    const auto refused = io_.run(tolvane_gateway_configure(gateway_, config("missing")));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "gateway web root does not exist: " + (dir_ / "missing").string());
    EXPECT_TRUE(gateway_->status().running);

    // The new listener runs, but its status cannot be written.
    const auto odd = io_.run(tolvane_gateway_configure(gateway_, config("web\xff")));
    // The start itself succeeds, so the gateway runs with the new root; only writing its status as
    // JSON fails.
    ASSERT_FALSE(odd.ok());
    EXPECT_EQ(odd.error(), "path contains invalid UTF-8 characters");
    EXPECT_TRUE(gateway_->status().running);
    EXPECT_EQ(gateway_->status().webRoot, dir_ / "web\xff");
    // As long as this root is in use, the status command fails with the same text.
    EXPECT_EQ(io_.run(tolvane_gateway_status(gateway_)).error(), "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace app_lib::tolvane_gateway::page_commands
