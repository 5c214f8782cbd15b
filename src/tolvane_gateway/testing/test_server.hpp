#pragma once
// Test-only: an HttpServer on 127.0.0.1 with a system-chosen port.
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "src/tolvane_gateway/http/http_server.hpp"
#include "src/tolvane_gateway/testing/io_runner.hpp"

namespace app_lib::tolvane_gateway::testing {

class TestServer {
public:
    explicit TestServer(std::shared_ptr<const http::Router> router, unsigned threads = 3,
                        http::HttpServer::ConnectionExecutor connection_executor = {},
                        http::HttpServer::Options options = {})
        : io_(threads) {
        using boost::asio::ip::tcp;
        // Binding to port 0 here lets the system choose a free port, so the port is known before
        // the server exists.
        tcp::acceptor acceptor(io_.executor(), tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
        port_ = acceptor.local_endpoint().port();
        server_ = std::make_unique<http::HttpServer>(std::move(acceptor), std::move(router),
                                                     [this](std::optional<std::string> error) { ended_.set_value(error); },
                                                     std::move(connection_executor), std::move(options));
        // A shared future allows ended() to be asked more than once and to read the error each
        // time.
        ended_future_ = ended_.get_future().share();
    }
    // The wait is bounded at 30 seconds, so a server that never reports its end slows teardown
    // instead of hanging it.
    ~TestServer() {
        server_->shutdown();
        ended_future_.wait_for(std::chrono::seconds(30));
    }

    std::uint16_t port() const { return port_; }
    void shutdown() { server_->shutdown(); }
    // True when the server has ended within `wait`; `error` gets its error.
    bool ended(std::chrono::milliseconds wait, std::optional<std::string>* error = nullptr) {
        if (ended_future_.wait_for(wait) != std::future_status::ready) return false;
        if (error) *error = ended_future_.get();
        return true;
    }
    IoRunner& io() { return io_; }

private:
    IoRunner io_;
    std::uint16_t port_ = 0;
    std::promise<std::optional<std::string>> ended_;
    std::shared_future<std::optional<std::string>> ended_future_;
    // Declared last, so it is destroyed first, while io_ (declared first) still runs its threads
    // and ended_ still exists for the callback.
    std::unique_ptr<http::HttpServer> server_;
};

}  // namespace app_lib::tolvane_gateway::testing
