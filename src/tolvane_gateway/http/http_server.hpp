#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "src/tolvane_gateway/gateway_limits.hpp"
#include "src/tolvane_gateway/http/router.hpp"

namespace app_lib::tolvane_gateway::http {

// One HTTP/1.1 server on a bound, listening acceptor. Each connection is served
// on an executor of its own that runs one handler at a time. At most
// `max_connections` are open, each counted until its socket is closed: a
// newcomer beyond them takes the place of the least recently used connection
// waiting for a request, or else of the least recently used one sending a
// web-root file or an answer made from the header alone (closed at once, an
// answer cut off with a reset). An API request keeps its place from its
// header to the end of its answer, since its operation may have reached the
// vehicle: when every place is held by one, the newcomer waits for a place
// and accepting pauses, those after it waiting in the listen backlog. While
// kMaxHttpConnectionsClosing more are still closing, newcomers wait in the
// backlog too. A client that takes no byte of its answer for
// `write_stall_timeout` loses its connection with a reset, the unsent rest
// dropped. Shutdown stops accepting, closes idle keep-alive connections at
// once and lets requests in flight finish.
class HttpServer {
public:
    // Runs once, after the accept loop and every connection have ended; with the
    // error text when serving ended because of an error.
    using EndHandler = std::function<void(std::optional<std::string> error)>;
    // Where the next connection is served: a strand, or an event loop run by a
    // single thread (which keeps all of a connection's work on that thread).
    // Without one, each connection gets a strand of the acceptor's executor.
    using ConnectionExecutor = std::function<boost::asio::any_io_executor()>;

    HttpServer(boost::asio::ip::tcp::acceptor acceptor, std::shared_ptr<const Router> router, EndHandler on_end,
               ConnectionExecutor connection_executor = {}, std::size_t max_connections = kMaxHttpConnections,
               std::chrono::milliseconds write_stall_timeout = kHttpWriteStallTimeout);
    ~HttpServer();  // shuts down; does not wait
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Idempotent and thread-safe; returns at once.
    void shutdown();

    struct Core;

private:
    std::weak_ptr<Core> core_;
};

// "<system message> (os error N)"
std::string os_error_text(const boost::system::error_code& ec);

}  // namespace app_lib::tolvane_gateway::http
