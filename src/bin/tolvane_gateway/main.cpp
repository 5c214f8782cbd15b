// tolvane_gateway: the headless gateway. Serves the web root and the JSON API,
// starts the monitor's discovery listener and runs until SIGINT.
#include <algorithm>
#include <atomic>
#include <csignal>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "src/tolvane_gateway/gateway_cli.hpp"
#include "src/tolvane_gateway/http/http_server.hpp"
#include "src/tolvane_gateway/tolvane_gateway.hpp"

namespace asio = boost::asio;
using app_lib::tolvane_gateway::TolvaneGateway;
using app_lib::gateway_cli::GatewayCliArgs;

namespace {

// The worker threads that every task of the program runs on: one event loop
// per thread. A connection stays on one loop, so its reads, its handler and
// its writes run on one thread instead of being handed between threads (and
// waking them) at every step.
class Runtime {
public:
    Runtime() {
        const unsigned n = std::max(2u, std::thread::hardware_concurrency());
        try {
            for (unsigned i = 0; i < n; ++i) loops_.push_back(std::make_unique<Loop>());
            for (auto& loop : loops_) threads_.emplace_back([&io = loop->io] { io.run(); });
        } catch (...) {
            shutdown();
            throw;
        }
    }
    ~Runtime() { shutdown(); }

    // Where the program's own tasks run.
    asio::any_io_executor executor() { return loops_.front()->io.get_executor(); }
    // The loops in turn, one per new connection.
    asio::any_io_executor next_executor() { return loops_[next_++ % loops_.size()]->io.get_executor(); }

private:
    struct Loop {
        asio::io_context io{1};  // run by one thread
        asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    };

    void shutdown() {
        for (auto& loop : loops_) {
            loop->work.reset();
            loop->io.stop();
        }
        for (auto& t : threads_) t.join();
        threads_.clear();
    }

    std::vector<std::unique_ptr<Loop>> loops_;
    std::vector<std::thread> threads_;
    std::atomic<std::size_t> next_{0};
};

asio::awaitable<int> run_gateway(GatewayCliArgs args, Runtime& runtime) {
    auto ex = co_await asio::this_coro::executor;
    app_lib::tolvane_gateway::GatewayOptions options;
    options.connection_executor = [&runtime] { return runtime.next_executor(); };
    auto gateway = TolvaneGateway::create(ex, std::move(options));
    auto started = co_await gateway->start_http(args.config());
    if (!started) {
        std::cerr << "Tolvane Gateway failed to start: " << started.error() << std::endl;
        co_return 1;
    }
    gateway->start_discovery();

    // Set up before the lines are printed, so that an interrupt right after them is not lost.
    std::optional<asio::signal_set> signals;
    boost::system::error_code signal_ec;
    signals.emplace(ex);
    signals->add(SIGINT, signal_ec);

    std::cout << "Tolvane Gateway listening on " << started->localUrl << '\n';
    for (const auto& url : started->lanUrls) std::cout << "LAN access: " << url << '\n';
    std::cout << "Press Ctrl-C to stop." << std::endl;

    if (!signal_ec) {
        auto [wait_ec, signo] = co_await signals->async_wait(asio::as_tuple(asio::use_awaitable));
        signal_ec = wait_ec;
    }
    if (signal_ec) {
        std::cerr << "Tolvane Gateway signal handler failed: " << app_lib::tolvane_gateway::http::os_error_text(signal_ec)
                  << std::endl;
    }
    co_await gateway->stop_http();
    co_return signal_ec ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::unique_ptr<Runtime> runtime;
    try {
        runtime = std::make_unique<Runtime>();
    } catch (const std::exception& e) {
        std::cerr << "Failed building the Runtime: " << e.what() << std::endl;
        return 101;
    }
    auto parsed = app_lib::gateway_cli::parse_command_line(argc, argv, std::cout, std::cerr);
    if (const int* status = std::get_if<int>(&parsed)) return *status;
    return asio::co_spawn(runtime->executor(), run_gateway(std::get<GatewayCliArgs>(parsed), *runtime), asio::use_future)
        .get();
}
