/*
 * Opens a TCP listener whose socket is created close-on-exec, hands the raw descriptor to Asio,
 * then sets address reuse, binds and listens, returning the first error met.
 */
#include "src/tolvane_gateway/http/listen_close_on_exec.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace app_lib::tolvane_gateway::http {

namespace asio = boost::asio;
using asio::ip::tcp;

tolvane::Result<tcp::acceptor, boost::system::error_code> listen_close_on_exec(
    const asio::any_io_executor& executor, const tcp::endpoint& endpoint, int backlog) {
    tcp::acceptor acceptor(executor);
    const auto protocol = endpoint.protocol();
    boost::system::error_code ec;
    // The flag comes with the socket call itself, so no moment exists in which the descriptor
    // lacks it.
    const int fd = ::socket(protocol.family(), protocol.type() | SOCK_CLOEXEC, protocol.protocol());
    if (fd < 0) return tolvane::err(boost::system::error_code(errno, boost::system::system_category()));
    acceptor.assign(protocol, fd, ec);
    if (ec) {
        ::close(fd);
        return tolvane::err(ec);
    }
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(backlog, ec);
    // After assign the acceptor owns the socket, so returning the error destroys the acceptor and
    // closes the socket with it.
    if (ec) return tolvane::err(ec);
    return acceptor;
}

}  // namespace app_lib::tolvane_gateway::http
