/*
 * Decides from a request header whether the client is holding its body until it gets an interim
 * answer. It also writes that "100 Continue" answer, returning the write's error code instead of
 * throwing.
 */
#include "src/tolvane_gateway/http/body_transfer.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/write.hpp>

namespace app_lib::tolvane_gateway::http {

namespace asio = boost::asio;

bool expects_continue(const RequestHeader& header) {
    const auto it = header.find(bhttp::field::expect);
    // Only HTTP/1.1 and later qualify, and the Expect value is compared without regard to case.
    return header.version() >= 11 && it != header.end() && boost::beast::iequals(it->value(), "100-continue");
}

asio::awaitable<boost::system::error_code> send_continue(boost::beast::tcp_stream& stream) {
    bhttp::response<bhttp::empty_body> interim{bhttp::status::continue_, 11};
    auto [ec, n] = co_await bhttp::async_write(stream, interim, asio::as_tuple(asio::use_awaitable));
    co_return ec;
}

}  // namespace app_lib::tolvane_gateway::http
