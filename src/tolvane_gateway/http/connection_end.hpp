#pragma once
#include <boost/asio/awaitable.hpp>

#include "src/tolvane_gateway/http/connection.hpp"

namespace app_lib::tolvane_gateway::http {

// Ends the connection at once with a reset: what is still queued for its
// client is dropped with the socket, and the client does not take a cut
// answer for a whole one.
void cut_off(Connection& conn);

// True once the client has acknowledged all that was written to it (after a
// shutdown of sending, all but the end of the stream); false when it takes
// nothing of it for the write deadline, or the connection is evicted.
boost::asio::awaitable<bool> client_took_all(Connection& conn);

// Ends the connection once its client has what was sent: sending stops, a
// body nobody read is read and discarded (bounded in bytes and time) until
// the client ends its side, since closing on unread data resets the
// connection and can take the answer with it; then the socket is closed once
// the client has acknowledged everything queued for it. A client that takes
// none of that for the write deadline, or whose place is taken meanwhile, gets
// a reset: a closed connection leaves nothing queued in the system. One
// evicted is closed at once, with a reset when its client has not taken all.
boost::asio::awaitable<void> end_connection(Connection& conn, bool unread_body);

}  // namespace app_lib::tolvane_gateway::http
