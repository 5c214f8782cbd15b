// tolvane_gateway: the headless gateway. Serves the web root and the JSON API,
// starts the monitor's discovery listener and runs until SIGINT or SIGTERM;
// keeps the record of vehicles left in flight in its state folder, which no
// other gateway may use meanwhile.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "src/corvex_monitor/operations/left_record_keeping.hpp"
#include "src/tolvane_gateway/gateway_cli.hpp"
#include "src/tolvane_gateway/http/event_loops.hpp"
#include "src/tolvane_gateway/http/http_server.hpp"
#include "src/tolvane_gateway/tolvane_gateway.hpp"

namespace asio = boost::asio;
using app_lib::tolvane_gateway::TolvaneGateway;
using app_lib::gateway_cli::GatewayCliArgs;
using app_lib::tolvane_gateway::http::EventLoops;
using app_lib::corvex_monitor::left_record::FolderClaim;

namespace {

// How long the exit waits for the record of vehicles left to be on disk.
constexpr std::chrono::seconds kRecordWait{5};

asio::awaitable<int> run_gateway(GatewayCliArgs args, EventLoops& runtime) {
    auto ex = co_await asio::this_coro::executor;
    app_lib::tolvane_gateway::GatewayOptions options;
    // Each connection stays on one loop; see EventLoops.
    options.connection_executor = [&runtime] { return runtime.next(); };
    // Held until the process ends: a second gateway on the folder would write over this one's record.
    auto folder = std::make_shared<FolderClaim>(FolderClaim::claim(args.state_dir));
    if (folder->outcome() == FolderClaim::Outcome::InUse) {
        std::cerr
            << "Tolvane Gateway failed to start: the state folder " << args.state_dir.string()
            << " is in use by another running gateway; to run one more, give it a folder of its own with "
               "--state-dir DIR"
            << std::endl;
        co_return 1;
    }
    auto gateway = TolvaneGateway::create(ex, std::move(options));
    app_lib::corvex_monitor::corvex_monitor_keep_left_record(
        gateway->monitor(), folder, [dir = args.state_dir](const std::optional<std::string>& why) {
            if (!why) {
                std::cerr << "Tolvane Gateway keeps the record of vehicles left in the air in "
                          << dir.string() << " again" << std::endl;
            } else if (dir.empty()) {
                std::cerr << "Tolvane Gateway will not remember vehicles left in the air across a restart: "
                             "no state folder is known; give one with --state-dir DIR"
                          << std::endl;
            } else {
                std::cerr << "Tolvane Gateway will not remember vehicles left in the air across a restart: "
                             "state folder "
                          << dir.string() << ": " << *why << std::endl;
            }
        },
        [](const std::string& what) { std::cerr << "Tolvane Gateway: " << what << std::endl; });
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
    if (!signal_ec) signals->add(SIGTERM, signal_ec);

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
    // Vehicles left in the air by this exit outlive it in the state folder.
    if (const auto lost =
            app_lib::corvex_monitor::corvex_monitor_exit_inner(gateway->monitor(), kRecordWait)) {
        std::cerr << "Tolvane Gateway exits without the record of vehicles left in the air on disk: " << *lost
                  << std::endl;
        co_return 1;
    }
    co_return signal_ec ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The run time: every task of the program runs on these threads, one event loop each.
    std::unique_ptr<EventLoops> runtime;
    try {
        runtime = std::make_unique<EventLoops>(std::max(2u, std::thread::hardware_concurrency()));
    } catch (const std::exception& e) {
        std::cerr << "Failed building the Runtime: " << e.what() << std::endl;
        return 101;
    }
    auto parsed = app_lib::gateway_cli::parse_command_line(argc, argv, std::cout, std::cerr);
    if (const int* status = std::get_if<int>(&parsed)) return *status;
    const int status =
        asio::co_spawn(runtime->executor(0), run_gateway(std::get<GatewayCliArgs>(parsed), *runtime), asio::use_future)
            .get();
    // The link's threads (the monitor's upkeep keeps its run) may still be in
    // a wait: they end with the process, not while its statics are destroyed.
    std::fflush(nullptr);
    std::_Exit(status);
}
