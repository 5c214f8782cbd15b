/*
 * Accepts one TCP connection in a coroutine through accept4 with SOCK_CLOEXEC, so the new
 * descriptor is closed across exec. It waits for readability only when accept4 finds nothing
 * pending, and returns the error code with the socket.
 */
#include "src/tolvane_gateway/http/accept_close_on_exec.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace app_lib::tolvane_gateway::http {

namespace asio = boost::asio;
using asio::ip::tcp;

asio::awaitable<std::tuple<boost::system::error_code, tcp::socket>> accept_close_on_exec(
    tcp::acceptor& acceptor, const asio::any_io_executor& where) {
    tcp::socket socket(where);
    boost::system::error_code ec;
    // A connection that goes away between readiness and accept must not block the strand.
    if (!acceptor.native_non_blocking()) acceptor.native_non_blocking(true, ec);
    while (!ec) {
        // In non-blocking mode, a connection that has vanished shows up as EAGAIN, which loops
        // back to waiting.
        const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            const tcp::endpoint local = acceptor.local_endpoint(ec);
            if (!ec) socket.assign(local.protocol(), fd, ec);
            // If assign fails, the descriptor is closed here because the socket does not own it.
            if (ec) ::close(fd);
            break;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            ec.assign(errno, boost::system::system_category());
            break;
        }
        std::tie(ec) = co_await acceptor.async_wait(tcp::acceptor::wait_read, asio::as_tuple(asio::use_awaitable));
    }
    co_return std::tuple{ec, std::move(socket)};
}

}  // namespace app_lib::tolvane_gateway::http
