#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "binding/result.hpp"

namespace app_lib::tolvane_gateway::http {

// A listener bound to the IPv4 `endpoint` (address reuse on, `backlog`), its
// socket close-on-exec from the moment it exists: a process that another
// thread starts meanwhile, such as the desktop window's web helpers, never
// inherits a copy that would keep the port held after the listener closes.
tolvane::Result<boost::asio::ip::tcp::acceptor, boost::system::error_code> listen_close_on_exec(
    const boost::asio::any_io_executor& executor, const boost::asio::ip::tcp::endpoint& endpoint,
    int backlog);

}  // namespace app_lib::tolvane_gateway::http
