/*
 * Implements phase changes that race with evictions from the accept loop, and per-connection
 * deadlines that share one timer and are told apart by a turn counter.
 */
#include "src/tolvane_gateway/http/connection.hpp"

#include <utility>

namespace app_lib::tolvane_gateway::http {

Connection::Connection(boost::asio::ip::tcp::socket socket, std::shared_ptr<HttpServer::Core> core_,
                       const HttpServer::Options& options_)
    : stream(std::move(socket)), timer(stream.get_executor()), core(std::move(core_)), options(options_) {
    stream.expires_never();
}

bool Connection::enter(Phase next) {
    Phase from = phase.load();
    // The compare-exchange fails if the phase changed after the load, for example through an
    // eviction, so entering never overwrites evicted.
    if (from == Phase::evicted || !phase.compare_exchange_strong(from, next)) return false;
    last_used.store(now());
    return true;
}

bool Connection::keep_place() {
    const bool taken = phase.exchange(Phase::operating) == Phase::evicted;
    last_used.store(now());
    return taken;
}

void Connection::interrupt() {
    if (!evicted()) return;
    stream.cancel();
    timer.cancel();
}

Deadline::Deadline(Connection& conn, Clock::duration limit) : conn_(conn), turn_(++conn.deadline_turn) {
    conn.timer.expires_after(limit);
    conn.timer.async_wait([weak = conn.weak_from_this(), turn = turn_](const boost::system::error_code& ec) {
        const auto c = weak.lock();
        // Cancelled, or queued before its deadline was gone: that deadline was met.
        if (ec || !c || c->deadline_turn != turn) return;
        if (c->options.on_deadline) c->options.on_deadline();
        c->deadline_passed = turn;
        // Only the stream's pending operations are cancelled. Recording the turn lets the failed
        // operation learn through passed() why it failed.
        c->stream.cancel();
    });
}

Deadline::~Deadline() {
    // Bumping the turn makes a handler that is already queued see a different turn and do nothing.
    ++conn_.deadline_turn;
    conn_.timer.cancel();
}

}  // namespace app_lib::tolvane_gateway::http
