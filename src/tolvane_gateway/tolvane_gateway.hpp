#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "binding/result.hpp"
#include "src/tolvane_gateway/gateway_config.hpp"
#include "src/corvex_monitor/model/records.hpp"
#include "src/corvex_monitor/state.hpp"
#include "src/tolvane_gateway/net_interfaces.hpp"
#include "src/tolvane_gateway/operation_lanes.hpp"

namespace app_lib::tolvane_gateway {

// How the text of a listener that cannot be bound begins ("…127.0.0.1:5175: <system error>").
inline constexpr std::string_view kBindFailedText = "gateway bind failed on ";

struct GatewayOptions {
    InterfaceLister interfaces = local_interface_addresses;  // for the LAN URLs of the status
    // Where each HTTP connection is served (see HttpServer); by default a strand of the executor.
    std::function<boost::asio::any_io_executor()> connection_executor = {};
};

// The one service object of a process: owns the link monitor's state and the
// HTTP listener. Shared by everyone who uses it (the router of a running
// listener included), so it lives while a listener runs.
class TolvaneGateway : public std::enable_shared_from_this<TolvaneGateway> {
public:
    // Listener tasks and the delayed restart run on `executor`.
    static std::shared_ptr<TolvaneGateway> create(boost::asio::any_io_executor executor,
                                                  GatewayOptions options = GatewayOptions());
    ~TolvaneGateway();

    // Validates, stops a running listener, binds and starts serving. When the new
    // bind fails, the listener that ran before is brought back.
    boost::asio::awaitable<tolvane::Result<GatewayStatus, std::string>> start_http(GatewayConfig config);

    // Stops the listener and waits until its requests in flight have finished.
    boost::asio::awaitable<void> stop_http();

    GatewayStatus status() const;

    // Restarts the listener with `config` 20 ms from now, in a task of its own;
    // a failure lands in the status's lastError.
    void schedule_http_restart(GatewayConfig config);

    // The link monitor's state, for the monitor operations.
    const corvex_monitor::SharedMonitorState& monitor() const;

    // Where the monitor operations that block on the link run, for HTTP
    // requests and page commands alike.
    OperationLanes& lanes();

    // Starts the monitor's discovery listener (unless it runs) and returns its snapshot.
    corvex_monitor::model::CorvexMonitorSnapshot start_discovery();

    struct Impl;
    Impl& impl() { return *impl_; }

private:

    explicit TolvaneGateway(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace app_lib::tolvane_gateway
