#include "src/tolvane_gateway/http/body_transfer.hpp"

#include <array>
#include <chrono>
#include <cstddef>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/write.hpp>

#include "src/tolvane_gateway/gateway_limits.hpp"
#include "src/tolvane_gateway/http/router.hpp"

namespace app_lib::tolvane_gateway::http {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

constexpr auto kUse = asio::as_tuple(asio::use_awaitable);
// Room for a body refused at the limit and then some; past this the client is not listening.
constexpr std::size_t kDiscardLimit = 4 * kBodyLimit;
constexpr auto kDiscardTime = 5s;

}  // namespace

bool expects_continue(const RequestHeader& header) {
    const auto it = header.find(bhttp::field::expect);
    return header.version() >= 11 && it != header.end() && boost::beast::iequals(it->value(), "100-continue");
}

asio::awaitable<boost::system::error_code> send_continue(boost::beast::tcp_stream& stream) {
    bhttp::response<bhttp::empty_body> interim{bhttp::status::continue_, 11};
    stream.expires_after(kHttpWriteStallTimeout);
    auto [ec, n] = co_await bhttp::async_write(stream, interim, kUse);
    co_return ec;
}

asio::awaitable<void> close_connection(boost::beast::tcp_stream& stream, bool unread_body) {
    boost::system::error_code ignored;
    stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    if (unread_body) {
        std::array<char, 65536> scratch;
        std::size_t discarded = 0;
        stream.expires_after(kDiscardTime);
        while (discarded < kDiscardLimit) {
            auto [ec, n] = co_await stream.async_read_some(asio::buffer(scratch), kUse);
            if (ec) break;
            discarded += n;
        }
    }
    stream.close();
}

}  // namespace app_lib::tolvane_gateway::http
