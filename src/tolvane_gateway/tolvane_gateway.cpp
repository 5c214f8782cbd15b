/*
 * Runs and replaces the gateway's HTTP listener. start_http validates the config, stops the
 * running server and waits for it to end, binds a new acceptor and launches an HttpServer on it.
 * If the bind fails, it tries to rebind the previous endpoint with the previous config. All
 * listener state in Impl is guarded by one mutex held only briefly. Each server gets an id, so a
 * failure reported by a server that has already been replaced does not clear the current one.
 */
#include "src/tolvane_gateway/tolvane_gateway.hpp"

#include <chrono>
#include <iostream>
#include <mutex>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "src/corvex_monitor/discovery/discovery_listener.hpp"
#include "src/tolvane_gateway/http/gateway_router.hpp"
#include "src/tolvane_gateway/http/http_server.hpp"
#include "src/tolvane_gateway/http/listen_close_on_exec.hpp"

namespace app_lib::tolvane_gateway {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

// Completions yield an (error, ...) tuple instead of throwing.
constexpr auto kUse = asio::as_tuple(asio::use_awaitable);
constexpr auto kRestartDelay = 20ms;
constexpr int kListenBacklog = 128;

using DoneChannel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// A started server and the signal that it has ended. Dropping it asks the server to shut down.
struct RunningServer {
    std::uint64_t id = 0;
    // Holds one signal, sent by the server's end callback and awaited by stop_running.
    std::shared_ptr<DoneChannel> done;
    std::unique_ptr<http::HttpServer> server;
};

// What ran before a start stopped it, so that a failed bind can bring it back.
struct Previous {
    GatewayConfig config;
    tcp::endpoint endpoint;
};

}  // namespace

struct TolvaneGateway::Impl {
    asio::any_io_executor executor;
    InterfaceLister interfaces;
    http::HttpServer::ConnectionExecutor connection_executor;
    corvex_monitor::SharedMonitorState monitor;
    OperationLanes lanes;

    // The HTTP lock: held only for short sections, never across a bind or a wait.
    mutable std::mutex mutex;
    // The last requested config; after a failed bind with no restore it holds the request even
    // though nothing is bound.
    GatewayConfig config;
    std::optional<std::string> last_error;
    // Set only while a server runs; status() reports running from its presence alone.
    std::optional<tcp::endpoint> bound_addr;
    std::shared_ptr<RunningServer> server;
    std::uint64_t next_server_id = 1;
};

TolvaneGateway::TolvaneGateway(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TolvaneGateway::~TolvaneGateway() = default;

// Built through new and shared_ptr because start_http and launch call shared_from_this.
std::shared_ptr<TolvaneGateway> TolvaneGateway::create(asio::any_io_executor executor, GatewayOptions options) {
    auto impl = std::make_unique<Impl>();
    impl->executor = std::move(executor);
    impl->interfaces = std::move(options.interfaces);
    impl->connection_executor = std::move(options.connection_executor);
    impl->monitor = corvex_monitor::create_corvex_monitor_state();
    return std::shared_ptr<TolvaneGateway>(new TolvaneGateway(std::move(impl)));
}

const corvex_monitor::SharedMonitorState& TolvaneGateway::monitor() const { return impl_->monitor; }

OperationLanes& TolvaneGateway::lanes() { return impl_->lanes; }

corvex_monitor::model::CorvexMonitorSnapshot TolvaneGateway::start_discovery() {
    return corvex_monitor::discovery::corvex_monitor_start_discovery_inner(impl_->monitor);
}

namespace {

// Takes the running server out of the state, asks it to shut down and waits until it has ended.
asio::awaitable<std::optional<Previous>> stop_running(TolvaneGateway::Impl& impl) {
    std::shared_ptr<RunningServer> running;
    std::optional<Previous> previous;
    {
        std::lock_guard lock(impl.mutex);
        // A previous listener is recorded only when both an address and a server are present.
        if (impl.bound_addr && impl.server) previous = Previous{impl.config, *impl.bound_addr};
        impl.bound_addr.reset();
        running = std::move(impl.server);
    }
    // Shutdown and the wait happen after the lock is released, so the mutex is never held across
    // the wait.
    if (running) {
        running->server->shutdown();
        co_await running->done->async_receive(kUse);
    }
    co_return previous;
}

}  // namespace

asio::awaitable<void> TolvaneGateway::stop_http() {
    // Keeps the gateway alive across the suspension.
    auto self = shared_from_this();
    co_await stop_running(*impl_);
}

namespace {

// Records that a server ended on its own with an error: it no longer runs.
void note_server_failure(TolvaneGateway::Impl& impl, std::uint64_t id, const std::string& error) {
    // Declared before the lock guard, so a removed server is destroyed only after the mutex is
    // released.
    std::shared_ptr<RunningServer> ended;
    std::lock_guard lock(impl.mutex);
    // A stale id means this server was already replaced or stopped; its failure must not touch the
    // current state.
    if (!impl.server || impl.server->id != id) return;
    ended = std::move(impl.server);
    impl.bound_addr.reset();
    impl.last_error = error;
}

// Starts serving on a bound acceptor and stores it as the running listener.
boost::system::error_code launch(const std::shared_ptr<TolvaneGateway>& self, TolvaneGateway::Impl& impl,
                                 GatewayConfig config, tcp::acceptor acceptor, std::optional<std::string> error) {
    boost::system::error_code ec;
    const tcp::endpoint local = acceptor.local_endpoint(ec);
    if (ec) return ec;

    auto running = std::make_shared<RunningServer>();
    running->done = std::make_shared<DoneChannel>(impl.executor, 1);
    {
        std::lock_guard lock(impl.mutex);
        running->id = impl.next_server_id++;
    }
    // A weak pointer keeps the server's callback from keeping the gateway alive.
    auto on_end = [weak = std::weak_ptr<TolvaneGateway>(self), done = running->done,
                   id = running->id](std::optional<std::string> failure) {
        if (failure) {
            std::cerr << "Tolvane Gateway HTTP server stopped: " << *failure << std::endl;
            if (auto gateway = weak.lock()) note_server_failure(gateway->impl(), id, *failure);
        }
        // Sent on every end, clean or failed, so a pending stop_running always resumes; capacity 1
        // means it never blocks.
        done->try_send(boost::system::error_code{});
    };
    running->server = std::make_unique<http::HttpServer>(std::move(acceptor), http::router(self, config.webRoot),
                                                         std::move(on_end), impl.connection_executor);
    // Port 0 becomes the real bound port, for example 54321, so a later restore rebinds that same
    // port.
    config.port = local.port();
    std::shared_ptr<RunningServer> replaced;
    {
        std::lock_guard lock(impl.mutex);
        impl.config = std::move(config);
        impl.bound_addr = local;
        replaced = std::exchange(impl.server, std::move(running));
        // On a restore this is the failed bind's text, so status shows the error while the
        // previous listener serves.
        impl.last_error = std::move(error);
    }
    // Returns no error once the new server is stored.
    return {};  // `replaced` (only when two starts overlapped) shuts down as it goes
}

// Retries start_http after 20 ms; a failure is kept only as last_error, since nobody awaits this
// coroutine.
asio::awaitable<void> restart_after_delay(std::shared_ptr<TolvaneGateway> self, GatewayConfig config) {
    asio::steady_timer timer(co_await asio::this_coro::executor, kRestartDelay);
    co_await timer.async_wait(kUse);
    auto started = co_await self->start_http(std::move(config));
    if (!started) {
        std::lock_guard lock(self->impl().mutex);
        self->impl().last_error = started.error();
    }
}

}  // namespace

asio::awaitable<tolvane::Result<GatewayStatus, std::string>> TolvaneGateway::start_http(GatewayConfig config) {
    auto self = shared_from_this();
    if (auto invalid = config.validate()) co_return tolvane::err(*invalid);

    // Stopping first frees the port, so a restart on the same port can bind it.
    const std::optional<Previous> previous = co_await stop_running(*impl_);

    const tcp::endpoint endpoint(config.allowLan ? asio::ip::address_v4::any() : asio::ip::address_v4::loopback(),
                                 config.port);
    auto acceptor = http::listen_close_on_exec(impl_->executor, endpoint, kListenBacklog);
    if (!acceptor) {
        std::string text = fmt::format("{}{}:{}: {}", kBindFailedText, endpoint.address().to_string(),
                                       endpoint.port(), http::os_error_text(acceptor.error()));
        bool restored = false;
        // Rebinding the previous endpoint keeps serving as before; the caller still gets the
        // error.
        if (previous) {
            auto again = http::listen_close_on_exec(impl_->executor, previous->endpoint, kListenBacklog);
            restored = again && !launch(self, *impl_, previous->config, std::move(again.value()), text);
        }
        // With nothing bound, status then shows the requested config and the error.
        if (!restored) {
            std::lock_guard lock(impl_->mutex);
            impl_->config = config;
            impl_->last_error = text;
        }
        co_return tolvane::err(std::move(text));
    }
    if (auto ec = launch(self, *impl_, config, std::move(acceptor.value()), std::nullopt)) {
        co_return tolvane::err(http::os_error_text(ec));
    }
    co_return status();
}

void TolvaneGateway::schedule_http_restart(GatewayConfig config) {
    // Detached: the outcome reaches only last_error.
    asio::co_spawn(impl_->executor, restart_after_delay(shared_from_this(), std::move(config)), asio::detached);
}

GatewayStatus TolvaneGateway::status() const {
    const Impl& impl = *impl_;
    std::lock_guard lock(impl.mutex);
    GatewayStatus s;
    s.running = impl.bound_addr.has_value();
    s.allowLan = impl.config.allowLan;
    // Bound values win; otherwise the address and port come from the config, which may still hold
    // port 0.
    if (impl.bound_addr) {
        s.bindAddress = impl.bound_addr->address().to_string();
        s.port = impl.bound_addr->port();
    } else {
        s.bindAddress = impl.config.allowLan ? "0.0.0.0" : "127.0.0.1";
        s.port = impl.config.port;
    }
    // Always uses loopback, even when bound to 0.0.0.0.
    s.localUrl = fmt::format("http://127.0.0.1:{}", s.port);
    if (impl.config.allowLan) s.lanUrls = lan_urls(impl.interfaces(), s.port);
    s.webRoot = impl.config.webRoot;
    s.lastError = impl.last_error;
    return s;
}

}  // namespace app_lib::tolvane_gateway
