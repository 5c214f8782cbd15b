#include "src/tolvane_gateway/http/http_server.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <span>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <fmt/format.h>

#include "src/tolvane_gateway/http/accept_close_on_exec.hpp"
#include "src/tolvane_gateway/http/body_transfer.hpp"

namespace app_lib::tolvane_gateway::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr auto kUse = asio::as_tuple(asio::use_awaitable);
// Bounds how long a silent client can hold a connection (and a shutdown).
constexpr auto kReadTimeout = 60s;
// Pause before accepting again when the process or system is out of descriptors or memory.
constexpr auto kAcceptBackoff = 100ms;

bool is_resource_exhaustion(const boost::system::error_code& ec) {
    return ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system ||
           ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
}

// Failures that concern only the connection being accepted.
bool is_connection_error(const boost::system::error_code& ec) {
    return ec == asio::error::connection_aborted || ec == asio::error::connection_reset ||
           ec == boost::system::errc::protocol_error || ec == boost::system::errc::operation_not_permitted ||
           ec == asio::error::network_down || ec == asio::error::network_unreachable ||
           ec == asio::error::host_unreachable || ec == asio::error::timed_out ||
           ec == asio::error::try_again || ec == asio::error::interrupted;
}

using Clock = std::chrono::steady_clock;

struct Connection : std::enable_shared_from_this<Connection> {
    // waiting: for a request's header; static_answer: sending a web-root file
    // or an answer made from the header alone; api: reading, running or
    // answering an API request; evicted: made room, so it ends at once, an
    // answer on the way cut off. Newcomers take the place of waiting
    // connections, then of static answers; never of an API request, whose
    // operation may have reached the vehicle.
    enum class Phase { waiting, static_answer, api, evicted };

    explicit Connection(tcp::socket socket, std::shared_ptr<HttpServer::Core> core)
        : stream(std::move(socket)), write_timer(stream.get_executor()), core(std::move(core)) {}

    // From waiting; false when evicted meanwhile.
    bool begin(Phase serving) {
        Phase from = Phase::waiting;
        if (!phase.compare_exchange_strong(from, serving)) return false;
        if (serving == Phase::static_answer) last_used.store(now());
        return true;
    }
    // Back to waiting after an answer; false when evicted meanwhile.
    bool finish_answer() {
        Phase from = phase.load();
        if (from == Phase::evicted || !phase.compare_exchange_strong(from, Phase::waiting)) return false;
        last_used.store(now());
        return true;
    }
    bool evicted() const { return phase.load() == Phase::evicted; }
    static Clock::rep now() { return Clock::now().time_since_epoch().count(); }

    beast::tcp_stream stream;
    // Times each write of an answer; the stream's own time-out would close
    // the socket gracefully and leave the unsent rest to the system.
    asio::steady_timer write_timer;
    std::uint64_t write_turn = 0;   // the write the timer times; on the connection's executor only
    bool write_timed_out = false;   // on the connection's executor only
    std::shared_ptr<HttpServer::Core> core;
    std::atomic<Phase> phase{Phase::waiting};
    std::atomic<Clock::rep> last_used{now()};  // accepted, its static answer begun or its latest answer sent
    bool reading = false;                      // waiting for a request's header; on the connection's executor only
};

}  // namespace

std::string os_error_text(const boost::system::error_code& ec) {
    return fmt::format("{} (os error {})", ec.message(), ec.value());
}

struct HttpServer::Core : std::enable_shared_from_this<Core> {
    Core(tcp::acceptor a, std::shared_ptr<const Router> r, EndHandler on_end, ConnectionExecutor pick,
         std::size_t max_open, std::chrono::milliseconds write_stall)
        : end{std::move(on_end), std::nullopt},
          strand(asio::make_strand(a.get_executor())),
          acceptor(std::move(a)),
          backoff(strand),
          router(std::move(r)),
          connection_executor(std::move(pick)),
          max_connections(max_open),
          write_stall_timeout(write_stall) {}

    void shutdown() {
        if (stopping.exchange(true)) return;
        asio::post(strand, [self = shared_from_this()] {
            boost::system::error_code ignored;
            self->acceptor.close(ignored);
            self->backoff.cancel();
        });
        std::lock_guard lock(mutex);
        for (auto& [raw, weak] : connections) {
            if (auto conn = weak.lock()) {
                asio::post(conn->stream.get_executor(), [conn] {
                    if (conn->reading) conn->stream.cancel();
                });
            }
        }
    }

    // The end is told once every other member is gone (members go in reverse
    // order): whoever hears of it may then destroy the context the strand, the
    // acceptor and the timer belong to, while this runs on another thread.
    struct EndNotice {
        EndHandler on_end;
        std::optional<std::string> error;  // written by the accept loop only
        ~EndNotice() {
            if (on_end) on_end(std::move(error));
        }
    } end;
    asio::strand<asio::any_io_executor> strand;
    tcp::acceptor acceptor;    // used on `strand` only
    asio::steady_timer backoff;
    std::shared_ptr<const Router> router;
    ConnectionExecutor connection_executor;
    const std::size_t max_connections;
    const std::chrono::milliseconds write_stall_timeout;
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    // The open connections, each until its socket is closed.
    std::unordered_map<Connection*, std::weak_ptr<Connection>> connections;

    // Open connections beyond which nothing is accepted: those that made room
    // for a newcomer still hold their sockets while they close.
    std::size_t accept_limit() const { return max_connections + kMaxHttpConnectionsClosing; }
    bool may_accept() {
        std::lock_guard lock(mutex);
        return connections.size() < accept_limit();
    }
    void forget(Connection* conn) {
        std::lock_guard lock(mutex);
        connections.erase(conn);
        // The accept loop may wait for this: at the limit, or holding a newcomer.
        if (connections.size() + 1 == accept_limit() || newcomer_waiting.load()) wake_accept_loop();
    }
    // A connection ended or may now make room: the accept loop, when it
    // holds a newcomer for want of a place, looks again.
    void room_may_have_come() {
        if (newcomer_waiting.load()) wake_accept_loop();
    }
    void wake_accept_loop() {
        asio::post(strand, [self = shared_from_this()] { self->backoff.cancel(); });
    }
    std::atomic<bool> newcomer_waiting{false};  // the accept loop holds one that found no place
};

namespace {

// Cancels the connection's write when the client has taken nothing of it
// for the write deadline. One per write.
class WriteDeadline {
public:
    explicit WriteDeadline(Connection& conn) : conn_(conn) {
        conn.write_timer.expires_after(conn.core->write_stall_timeout);
        conn.write_timer.async_wait(
            [weak = conn.weak_from_this(), turn = ++conn.write_turn](const boost::system::error_code& ec) {
                const auto c = weak.lock();
                if (ec || !c || c->write_turn != turn) return;  // that write ended in time
                c->write_timed_out = true;
                c->stream.cancel();
            });
    }
    ~WriteDeadline() { conn_.write_timer.cancel(); }
    WriteDeadline(const WriteDeadline&) = delete;
    WriteDeadline& operator=(const WriteDeadline&) = delete;

private:
    Connection& conn_;
};

// Chunk by chunk, so that the deadline bounds a stalled client, not a long
// download. An eviction cancels the write in progress; one that came between
// two chunks is seen before the next.
template <class Body>
asio::awaitable<boost::system::error_code> write_message(Connection& conn, bhttp::response<Body>& res,
                                                         bool head_only) {
    bhttp::response_serializer<Body> sr{res};
    conn.stream.expires_never();
    while (head_only ? !sr.is_header_done() : !sr.is_done()) {
        if (conn.evicted()) co_return asio::error::operation_aborted;
        const WriteDeadline deadline(conn);
        auto [ec, n] = head_only ? co_await bhttp::async_write_header(conn.stream, sr, kUse)
                                 : co_await bhttp::async_write_some(conn.stream, sr, kUse);
        if (conn.write_timed_out) co_return asio::error::timed_out;
        if (ec) co_return ec;
    }
    co_return boost::system::error_code{};
}

// Ends a connection whose client takes no more of its answer: what is still
// queued for it is dropped with the socket and the client reads a reset,
// rather than the system keeping it for a client that does not read.
void cut_off(beast::tcp_stream& stream) {
    boost::system::error_code ignored;
    stream.socket().set_option(asio::socket_base::linger(true, 0), ignored);
    stream.close();
}

// Where a connection reads the files it sends: kept from one answer to the
// next, as large as the largest body so far (up to 64 KiB, then in chunks).
class FileBuffer {
public:
    static constexpr std::uint64_t kMaxSize = 65536;
    std::span<char> get(std::uint64_t length) {
        const auto want = static_cast<std::size_t>(std::clamp<std::uint64_t>(length, 1, kMaxSize));
        if (want > size_) {
            data_ = std::make_unique_for_overwrite<char[]>(want);
            size_ = want;
        }
        return {data_.get(), size_};
    }

private:
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
};

asio::awaitable<boost::system::error_code> write_response(Connection& conn, Response& res, unsigned version,
                                                          bool keep_alive, bool head_only, FileBuffer& file_buffer) {
    co_return co_await std::visit(
        [&](auto& r) {
            r.version(version);
            r.keep_alive(keep_alive);
            if constexpr (std::is_same_v<std::decay_t<decltype(r)>, FileResponse>) {
                r.body().buffer = file_buffer.get(r.body().length);
            }
            return write_message(conn, r, head_only);
        },
        res);
}

bool is_parse_error(const boost::system::error_code& ec) {
    return ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
           ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
}

StringResponse body_too_large() {
    return make_response(bhttp::status::payload_too_large, "Failed to buffer the request body: length limit exceeded",
                         kPlainText);
}

asio::awaitable<Response> run_handler(const Route& route, Request req) {
    std::string failure;
    try {
        co_return co_await route.handler(std::move(req));
    } catch (const std::exception& e) {
        failure = e.what();
    }
    co_return make_response(bhttp::status::internal_server_error, failure, kPlainText);
}

asio::awaitable<void> serve_connection(std::shared_ptr<Connection> conn) {
    using Phase = Connection::Phase;
    auto& stream = conn->stream;
    HttpServer::Core& core = *conn->core;
    const Router& router = *core.router;
    beast::flat_buffer buffer;
    FileBuffer file_buffer;
    bool unread_body = false;
    bool cut = false;  // an answer was not taken: end with a reset
    for (;;) {
        if (conn->evicted() || core.stopping) break;
        bhttp::request_parser<bhttp::empty_body> header_parser;
        header_parser.body_limit(boost::none);  // decided per route once the header is in
        stream.expires_after(kReadTimeout);
        conn->reading = true;
        auto [read_ec, read_n] = co_await bhttp::async_read_header(stream, buffer, header_parser, kUse);
        conn->reading = false;
        if (read_ec) {
            if (is_parse_error(read_ec) && conn->begin(Phase::static_answer)) {
                core.room_may_have_come();
                Response bad = make_response(bhttp::status::bad_request, "Bad request: " + read_ec.message(), kPlainText);
                cut = static_cast<bool>(co_await write_response(*conn, bad, 11, false, false, file_buffer));
            }
            break;
        }
        const auto& header = header_parser.get();
        const unsigned version = header.version();
        const bool head_only = header.method() == bhttp::verb::head;
        bool keep_alive = header.keep_alive();

        std::optional<Response> res;
        const Dispatch dispatch = router.dispatch(header);
        if (!conn->begin(dispatch.route ? Phase::api : Phase::static_answer)) break;
        if (dispatch.answer) {
            core.room_may_have_come();
            res = std::move(*dispatch.answer);
        } else if (dispatch.route != nullptr) {
            Request req;
            const auto length = header_parser.content_length();
            if (dispatch.read_body && length && *length > kBodyLimit) {
                res = body_too_large();
                keep_alive = false;
                unread_body = true;
            } else if (dispatch.read_body) {
                if (expects_continue(header)) {
                    if (co_await send_continue(stream)) break;
                }
                bhttp::request_parser<bhttp::string_body> body_parser{std::move(header_parser)};
                body_parser.body_limit(kBodyLimit);
                stream.expires_after(kReadTimeout);
                auto [body_ec, body_n] = co_await bhttp::async_read(stream, buffer, body_parser, kUse);
                if (body_ec == bhttp::error::body_limit) {
                    res = body_too_large();
                } else if (body_ec) {
                    res = make_response(bhttp::status::bad_request,
                                        "Failed to buffer the request body: " + body_ec.message(), kPlainText);
                } else {
                    req = body_parser.release();
                }
                if (body_ec) keep_alive = false;
                unread_body = static_cast<bool>(body_ec);
            } else {
                req = Request(std::move(header_parser.get().base()));
            }
            if (!res) res = co_await run_handler(*dispatch.route, std::move(req));
        } else {
            core.room_may_have_come();
            res = router.serve_file(header);
        }
        // A body left unread would be taken for the next request.
        if (!dispatch.read_body) {
            if (!header_parser.is_done()) {
                keep_alive = false;
                unread_body = true;
            }
        }
        keep_alive = keep_alive && !core.stopping;
        if (co_await write_response(*conn, *res, version, keep_alive, head_only, file_buffer)) {
            cut = true;
            break;
        }
        if (!keep_alive || !conn->finish_answer()) break;
        core.room_may_have_come();
    }
    if (cut) {
        cut_off(stream);
    } else {
        co_await close_connection(stream, unread_body);
    }
}

// With the core's mutex held: closes the least recently used of the
// connections waiting for a request, or else of those sending a static
// answer (it counts as open until its socket is closed); false when every
// open connection is serving an API request or already closing.
bool evict_least_recently_used(HttpServer::Core& core) {
    using Phase = Connection::Phase;
    // Waiting ones before static answers, each the least recently used first.
    const auto rank = [](Phase phase, Clock::rep used) { return std::pair(phase != Phase::waiting, used); };
    // A connection that changes phase while chosen is passed over.
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::shared_ptr<Connection> chosen;
        Phase chosen_phase = Phase::evicted;
        Clock::rep chosen_used = 0;
        for (const auto& [raw, weak] : core.connections) {
            auto conn = weak.lock();
            if (!conn) continue;
            const Phase phase = conn->phase.load();
            if (phase != Phase::waiting && phase != Phase::static_answer) continue;
            const Clock::rep used = conn->last_used.load();
            if (!chosen || rank(phase, used) < rank(chosen_phase, chosen_used)) {
                chosen = std::move(conn);
                chosen_phase = phase;
                chosen_used = used;
            }
        }
        if (!chosen) return false;
        if (!chosen->phase.compare_exchange_strong(chosen_phase, Phase::evicted)) continue;
        asio::post(chosen->stream.get_executor(), [chosen] { chosen->stream.cancel(); });
        return true;
    }
    return false;
}

// Serves `socket` when there is a place for it, taken from another
// connection if need be; false, the socket untouched, when there is none.
bool admit(tcp::socket& socket, const std::shared_ptr<HttpServer::Core>& core) {
    std::shared_ptr<Connection> conn;
    {
        std::lock_guard lock(core->mutex);
        const std::size_t open = core->connections.size();
        if (open >= core->accept_limit()) return false;
        if (open >= core->max_connections && !evict_least_recently_used(*core)) return false;
        conn = std::make_shared<Connection>(std::move(socket), core);
        core->connections.emplace(conn.get(), conn);
    }
    auto ex = conn->stream.get_executor();
    asio::co_spawn(ex, serve_connection(conn), [conn](std::exception_ptr) { conn->core->forget(conn.get()); });
    return true;
}

// Holds a newcomer that found no place until one comes free (a connection
// ends, or may make room), accepting nothing meanwhile: those after it wait
// in the listen backlog. Shutdown closes it.
asio::awaitable<void> admit_when_room(tcp::socket socket, std::shared_ptr<HttpServer::Core> core) {
    core->newcomer_waiting.store(true);
    while (!core->stopping && !admit(socket, core)) {
        core->backoff.expires_after(kAcceptBackoff);
        co_await core->backoff.async_wait(kUse);
    }
    core->newcomer_waiting.store(false);
    if (socket.is_open()) {
        boost::system::error_code ignored;
        socket.close(ignored);
    }
}

asio::awaitable<void> accept_loop(std::shared_ptr<HttpServer::Core> core) {
    while (!core->stopping) {
        if (!core->may_accept()) {
            // Cut short when a connection is gone; newcomers wait in the backlog.
            core->backoff.expires_after(kAcceptBackoff);
            co_await core->backoff.async_wait(kUse);
            continue;
        }
        const asio::any_io_executor where = core->connection_executor
                                                ? core->connection_executor()
                                                : asio::make_strand(core->acceptor.get_executor());
        auto [ec, socket] = co_await accept_close_on_exec(core->acceptor, where);
        if (core->stopping) break;
        if (!ec) {
            boost::system::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            co_await admit_when_room(std::move(socket), core);
            continue;
        }
        if (is_resource_exhaustion(ec)) {
            core->backoff.expires_after(kAcceptBackoff);
            co_await core->backoff.async_wait(kUse);
            continue;
        }
        if (is_connection_error(ec)) continue;
        core->end.error = os_error_text(ec);
        core->shutdown();
        break;
    }
}

}  // namespace

HttpServer::HttpServer(tcp::acceptor acceptor, std::shared_ptr<const Router> router, EndHandler on_end,
                       ConnectionExecutor connection_executor, std::size_t max_connections,
                       std::chrono::milliseconds write_stall_timeout) {
    auto core = std::make_shared<Core>(std::move(acceptor), std::move(router), std::move(on_end),
                                       std::move(connection_executor), max_connections, write_stall_timeout);
    core_ = core;
    asio::co_spawn(core->strand, accept_loop(core), [core](std::exception_ptr e) {
        if (!e) return;
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            core->end.error = ex.what();
        }
        core->shutdown();
    });
}

HttpServer::~HttpServer() { shutdown(); }

void HttpServer::shutdown() {
    if (auto core = core_.lock()) core->shutdown();
}

}  // namespace app_lib::tolvane_gateway::http
