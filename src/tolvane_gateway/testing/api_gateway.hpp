#pragma once
// Test-only: a real TolvaneGateway serving on 127.0.0.1 (system-chosen port)
// with a temporary web root, and one-shot JSON requests against it.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "src/tolvane_gateway/testing/http_test_client.hpp"
#include "src/tolvane_gateway/testing/io_runner.hpp"
#include "src/tolvane_gateway/tolvane_gateway.hpp"

namespace app_lib::tolvane_gateway::testing {

class ApiGateway {
public:
    ApiGateway() : io_(4) {
        static std::atomic<int> counter{0};
        root_ = std::filesystem::temp_directory_path() /
                ("tolvane_api_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        std::filesystem::create_directories(root_);
        std::ofstream(root_ / "index.html") << "INDEX";
        gateway_ = TolvaneGateway::create(io_.executor());
        GatewayConfig config;
        config.port = 0;
        config.webRoot = root_;
        started_ = io_.run(gateway_->start_http(config)).ok();
    }
    ~ApiGateway() {
        io_.run(gateway_->stop_http());
        std::filesystem::remove_all(root_);
    }

    bool started() const { return started_; }
    std::uint16_t port() const { return gateway_->status().port; }
    TolvaneGateway& gateway() { return *gateway_; }
    // The run time the gateway serves on; it outlives the gateway.
    boost::asio::any_io_executor executor() { return io_.executor(); }
    const std::filesystem::path& root() const { return root_; }

    // One request with a JSON content type (or `content_type` when given; "-" sends none).
    std::optional<TestResponse> call(const std::string& method, const std::string& target, const std::string& body = {},
                                     const std::string& content_type = "application/json") {
        std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
        if (content_type != "-") req += "Content-Type: " + content_type + "\r\n";
        req += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        return http_exchange(port(), req, method == "HEAD");
    }

private:
    IoRunner io_;
    std::filesystem::path root_;
    std::shared_ptr<TolvaneGateway> gateway_;
    bool started_ = false;
};

}  // namespace app_lib::tolvane_gateway::testing
