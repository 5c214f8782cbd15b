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

// The bounds of an HttpServer: the gateway's own unless a test shortens them.
struct HttpServerOptions {
    std::size_t max_connections = kMaxHttpConnections;
    std::chrono::milliseconds request_timeout = kHttpRequestTimeout;
    std::chrono::milliseconds write_stall_timeout = kHttpWriteStallTimeout;
    std::chrono::milliseconds answer_unread_timeout = kHttpAnswerUnreadTimeout;
    // For tests: runs on a connection's executor as one of its deadlines
    // passes, before the deadline takes effect.
    std::function<void()> on_deadline;
    // For tests: runs on a connection's executor once the first bytes of a
    // request are in hand, before they are read as one.
    std::function<void()> on_request_begun;
};

// One HTTP/1.1 server on a bound, listening acceptor. Each connection is served
// on an executor of its own that runs one handler at a time.
//
// At most `max_connections` are open, each counted until its socket is
// closed. A newcomer beyond them takes the place of a connection waiting for
// its next request after an answer, else of one answering a request whose
// route keeps no place (a web-root file, a GET route's answer, an operation
// other than a flight command or Stop, a refusal), closing with an answer
// its client has not taken, or holding a flight command's or Stop's answer
// its client has taken nothing of for `answer_unread_timeout`, else of one
// just opened or receiving a request not yet whole, else of one whose client
// has been taking a flight command's answer for longer than
// `request_timeout`; among them the least recently used. Only a request
// whose route keeps its place (Route::keeps_place: a flight command, Stop)
// keeps it, from the moment it is whole until its answer is delivered, since
// it may reach the vehicle and its client is to learn that it went, for as
// long as the client takes the answer; a request whole with the bytes in
// hand as its place is taken keeps it too, the newcomer let in above the
// cap. An answer nobody reads is worth less than a newcomer, which may carry
// a Land: its connection ends, and with it the requests pipelined behind it,
// none of them run. So clients that post anything, or trickle, or do not
// read, never hold a place a newcomer cannot take for longer than a reading
// client takes its answer, and accepting goes on behind them. Only when
// every place is held by flight commands or Stops being run or answered to
// clients that read does the newcomer wait for a place and accepting pause,
// those after it waiting in the listen backlog. While
// kMaxHttpConnectionsClosing more are still closing, or kept their places
// above the cap, newcomers wait in the backlog too; those above the cap then
// give their places in turn, as they would to newcomers.
//
// A request must be whole within `request_timeout` of its first byte; a
// client that takes no byte of its answer for `write_stall_timeout` loses its
// connection. Both end with a reset, as does the end of any connection whose
// client leaves bytes queued for it: a closed connection leaves the system
// nothing to keep. Shutdown stops accepting, closes idle keep-alive
// connections at once and lets requests in flight finish.
class HttpServer {
public:
    // Runs once, after the accept loop and every connection have ended; with the
    // error text when serving ended because of an error.
    using EndHandler = std::function<void(std::optional<std::string> error)>;
    // Where the next connection is served: a strand, or an event loop run by a
    // single thread (which keeps all of a connection's work on that thread).
    // Without one, each connection gets a strand of the acceptor's executor.
    using ConnectionExecutor = std::function<boost::asio::any_io_executor()>;

    using Options = HttpServerOptions;

    HttpServer(boost::asio::ip::tcp::acceptor acceptor, std::shared_ptr<const Router> router, EndHandler on_end,
               ConnectionExecutor connection_executor = {}, Options options = {});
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
