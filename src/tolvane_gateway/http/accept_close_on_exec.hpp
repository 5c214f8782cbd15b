#pragma once
#include <tuple>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace app_lib::tolvane_gateway::http {

// The next connection of `acceptor`, served on `where`, with close-on-exec set
// as it is accepted (Boost.Asio's own accept sets none): no process started
// meanwhile, such as the desktop window's web helpers, inherits a copy that
// would keep the connection open for the peer. Turns the acceptor
// non-blocking; call it from the acceptor's strand only.
boost::asio::awaitable<std::tuple<boost::system::error_code, boost::asio::ip::tcp::socket>> accept_close_on_exec(
    boost::asio::ip::tcp::acceptor& acceptor, const boost::asio::any_io_executor& where);

}  // namespace app_lib::tolvane_gateway::http
