#include "src/tolvane_gateway/http/connection_end.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "src/tolvane_gateway/http/router.hpp"
#include "src/tolvane_gateway/http/send_queue.hpp"

namespace app_lib::tolvane_gateway::http {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

constexpr auto kUse = asio::as_tuple(asio::use_awaitable);
// Room for a body refused at the limit and then some; past this the client is not listening.
constexpr std::size_t kDiscardLimit = 4 * kBodyLimit;
constexpr auto kDiscardTime = 5s;
// How often the system's queue of a connection is looked at while its client
// takes what was sent: soon at first (a client on the same machine has it
// within a moment), then less often, for a slow one.
constexpr auto kFirstDrainPause = 1ms;
constexpr auto kLongestDrainPause = 100ms;

// More than the end of the stream is queued.
bool holds_data(std::optional<std::size_t> queued) { return queued && *queued > 1; }

asio::awaitable<void> discard_unread_body(Connection& conn) {
    std::array<char, 65536> scratch;
    std::size_t discarded = 0;
    const Deadline deadline(conn, kDiscardTime);
    // A deadline that passed while bytes were in hand cancelled nothing.
    while (discarded < kDiscardLimit && !conn.evicted() && !deadline.passed()) {
        auto [ec, n] = co_await conn.stream.async_read_some(asio::buffer(scratch), kUse);
        if (ec) break;
        discarded += n;
    }
}

}  // namespace

asio::awaitable<bool> client_took_all(Connection& conn) {
    const int fd = conn.stream.socket().native_handle();
    auto queued = unacknowledged_bytes(fd);
    auto taken_at = Clock::now();
    Clock::duration pause = kFirstDrainPause;
    while (holds_data(queued)) {
        if (conn.evicted() || Clock::now() - taken_at >= conn.options.write_stall_timeout) co_return false;
        conn.timer.expires_after(pause);
        co_await conn.timer.async_wait(kUse);
        pause = std::min<Clock::duration>(pause * 2, kLongestDrainPause);
        const auto now_queued = unacknowledged_bytes(fd);
        if (now_queued && *now_queued < *queued) {
            taken_at = Clock::now();
            conn.answer_moves();
        }
        queued = now_queued;
    }
    co_return true;
}

void cut_off(Connection& conn) {
    boost::system::error_code ignored;
    conn.stream.socket().set_option(asio::socket_base::linger(true, 0), ignored);
    conn.stream.close();
}

asio::awaitable<void> end_connection(Connection& conn, bool unread_body) {
    if (conn.evicted()) {
        // Its place is another's now: no waiting for the client.
        const auto queued = unacknowledged_bytes(conn.stream.socket().native_handle());
        if (queued && *queued > 0) {
            cut_off(conn);
        } else {
            conn.stream.close();
        }
        co_return;
    }
    boost::system::error_code ignored;
    conn.stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    // An operation's answer keeps its place meanwhile.
    const bool wait_for_client =
        unread_body || holds_data(unacknowledged_bytes(conn.stream.socket().native_handle()));
    if (wait_for_client && conn.phase.load() != Connection::Phase::reporting &&
        !conn.enter(Connection::Phase::draining)) {
        cut_off(conn);
        co_return;
    }
    if (unread_body) co_await discard_unread_body(conn);
    if (!co_await client_took_all(conn)) {
        cut_off(conn);
        co_return;
    }
    conn.stream.close();
}

}  // namespace app_lib::tolvane_gateway::http
