#pragma once
// One HTTP connection of the server: its phase, which the accept loop reads
// to choose whose place a newcomer takes, and what its own executor uses.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "src/tolvane_gateway/http/http_server.hpp"

namespace app_lib::tolvane_gateway::http {

using Clock = std::chrono::steady_clock;

struct Connection : std::enable_shared_from_this<Connection> {
    // What the connection does. Newcomers take the places of those waiting
    // after an answer, then of those answering or draining, or reporting to a
    // client that takes nothing of the answer, then of those opened or
    // receiving (a request, a Land maybe, may be on its way), then of those
    // reporting for longer than a request may take to arrive, each the least
    // recently used first; never of one operating, whose operation may reach
    // the vehicle.
    enum class Phase {
        opened,     // accepted, its first request not yet begun
        waiting,    // after an answer, for the next request to begin
        receiving,  // a request begun, not yet whole
        answering,  // a whole request whose route keeps no place (a file, a snapshot, an
                    // operation other than a flight command or Stop) or one refused, and its answer
        operating,  // a whole flight command or Stop whose operation runs
        reporting,  // the answer of such an operation, until its client has it
        draining,   // closing once its client has taken what is queued for it
        evicted,    // made room for a newcomer: ends at once
    };

    Connection(boost::asio::ip::tcp::socket socket, std::shared_ptr<HttpServer::Core> core,
               const HttpServer::Options& options);

    // From the phase it is in; false when evicted meanwhile.
    bool enter(Phase next);
    // A whole request whose route keeps its place enters operating, also when
    // evicted as it became whole: the newcomer stays let in above the cap.
    // True in that case.
    bool keep_place();
    bool evicted() const { return phase.load() == Phase::evicted; }
    // What it sends has just moved: into the system, or to its client.
    void answer_moves() { answer_moved.store(now()); }
    // On the connection's executor: cancels what it awaits (an eviction),
    // unless it has kept its place meanwhile.
    void interrupt();

    static Clock::rep now() { return Clock::now().time_since_epoch().count(); }

    boost::beast::tcp_stream stream;  // its own time-outs unused: they close the socket gracefully
    boost::asio::steady_timer timer;  // times the deadlines, and paces the drain
    std::shared_ptr<HttpServer::Core> core;
    const HttpServer::Options& options;  // the core's
    std::atomic<Phase> phase{Phase::opened};
    std::atomic<Clock::rep> last_used{now()};  // when it entered its phase
    // When what it sends last moved: the answer began, or its client took
    // bytes of it. Set before the connection enters reporting.
    std::atomic<Clock::rep> answer_moved{now()};
    // On the connection's executor only:
    std::uint64_t deadline_turn = 0;                // the deadline armed, or the last one's end
    std::optional<std::uint64_t> deadline_passed;   // the turn whose deadline passed
    bool idle = false;                              // waiting for a request to begin
};

// Until `limit` passes, what the connection awaits goes on; then it is
// cancelled. One at a time per connection. A deadline that passes as its
// operation ends has no effect: ask passed() only of an operation that failed,
// and after the deadline is gone, a passing already on its way changes nothing.
class Deadline {
public:
    Deadline(Connection& conn, Clock::duration limit);
    ~Deadline();
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    bool passed() const { return conn_.deadline_passed == turn_; }

private:
    Connection& conn_;
    std::uint64_t turn_;
};

}  // namespace app_lib::tolvane_gateway::http
