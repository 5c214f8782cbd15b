#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "src/tolvane_gateway/http/http_types.hpp"

namespace app_lib::tolvane_gateway::http {

// True when the client holds its body back until it hears "100 Continue".
bool expects_continue(const RequestHeader& header);

// Sends the interim "100 Continue" answer; the request's deadline bounds it.
boost::asio::awaitable<boost::system::error_code> send_continue(boost::beast::tcp_stream& stream);

}  // namespace app_lib::tolvane_gateway::http
