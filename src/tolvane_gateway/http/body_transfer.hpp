#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "src/tolvane_gateway/http/http_types.hpp"

namespace app_lib::tolvane_gateway::http {

// True when the client holds its body back until it hears "100 Continue".
bool expects_continue(const RequestHeader& header);

// Sends the interim "100 Continue" answer.
boost::asio::awaitable<boost::system::error_code> send_continue(boost::beast::tcp_stream& stream);

// Ends the connection. With `unread_body`, the client may still be sending a
// body nobody read; closing on unread data resets the connection and can take
// the answer with it, so sending stops first and what arrives is read and
// discarded (bounded in bytes and time) until the client closes its side.
boost::asio::awaitable<void> close_connection(boost::beast::tcp_stream& stream, bool unread_body);

}  // namespace app_lib::tolvane_gateway::http
