#include "src/tolvane_gateway/http/http_server.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <fmt/format.h>

#include "src/tolvane_gateway/http/accept_close_on_exec.hpp"
#include "src/tolvane_gateway/http/body_transfer.hpp"
#include "src/tolvane_gateway/http/connection.hpp"
#include "src/tolvane_gateway/http/connection_end.hpp"

namespace app_lib::tolvane_gateway::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr auto kUse = asio::as_tuple(asio::use_awaitable);
// How long a connection may wait for its next request to begin; any newcomer
// may take its place meanwhile.
constexpr auto kIdleTimeout = 60s;
// The first read of a request; the parser reads on from there.
constexpr std::size_t kFirstRead = 4096;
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

using Phase = Connection::Phase;

// In which order newcomers take places, lowest first, each class the least
// recently used first: the class and when the connection was last used;
// nothing for a connection whose place is not to be taken. One opened or
// receiving gives its place after those busy with answers: its request, a
// Land maybe, may be on its way. A flight command's answer keeps its place
// while its client takes it; one its client has taken nothing of for a
// moment is not being read and goes with the other answers, counted from
// when it last moved; one still being taken after as long as its request
// could have taken to arrive gives its place up last.
std::optional<std::pair<int, Clock::rep>> eviction_order(Phase phase, const Connection& conn, Clock::rep now,
                                                         const HttpServer::Options& options) {
    const Clock::rep used = conn.last_used.load();
    switch (phase) {
        case Phase::waiting:
            return std::pair{0, used};
        case Phase::answering:
        case Phase::draining:
            return std::pair{1, used};
        case Phase::opened:
        case Phase::receiving:
            return std::pair{2, used};
        case Phase::reporting: {
            const Clock::rep moved = conn.answer_moved.load();
            if (Clock::duration(now - moved) >= options.answer_unread_timeout) return std::pair{1, moved};
            if (Clock::duration(now - used) >= options.request_timeout) return std::pair{3, used};
            break;
        }
        case Phase::operating:
        case Phase::evicted:
            break;
    }
    return std::nullopt;
}

}  // namespace

std::string os_error_text(const boost::system::error_code& ec) {
    return fmt::format("{} (os error {})", ec.message(), ec.value());
}

struct HttpServer::Core : std::enable_shared_from_this<Core> {
    Core(tcp::acceptor a, std::shared_ptr<const Router> r, EndHandler on_end, ConnectionExecutor pick, Options o)
        : end{std::move(on_end), std::nullopt},
          strand(asio::make_strand(a.get_executor())),
          acceptor(std::move(a)),
          backoff(strand),
          router(std::move(r)),
          connection_executor(std::move(pick)),
          options(std::move(o)) {}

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
                    if (conn->idle) conn->stream.cancel();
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
    const Options options;
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    // The open connections, each until its socket is closed.
    std::unordered_map<Connection*, std::weak_ptr<Connection>> connections;

    // Open connections beyond which nothing is accepted: those that made room
    // for a newcomer still hold their sockets while they close.
    std::size_t accept_limit() const { return options.max_connections + kMaxHttpConnectionsClosing; }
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
    // A connection has answered its operation, so its place may be taken:
    // the accept loop, when it holds a newcomer for want of a place, looks again.
    void room_may_have_come() {
        if (newcomer_waiting.load()) wake_accept_loop();
    }
    void wake_accept_loop() {
        asio::post(strand, [self = shared_from_this()] { self->backoff.cancel(); });
    }
    std::atomic<bool> newcomer_waiting{false};  // the accept loop holds one that found no place
};

namespace {

// Chunk by chunk, so that the deadline bounds a stalled client, not a long
// download. An eviction cancels the write in progress; one that came between
// two chunks is seen before the next.
template <class Body>
asio::awaitable<boost::system::error_code> write_message(Connection& conn, bhttp::response<Body>& res,
                                                         bool head_only) {
    bhttp::response_serializer<Body> sr{res};
    while (head_only ? !sr.is_header_done() : !sr.is_done()) {
        if (conn.evicted()) co_return asio::error::operation_aborted;
        const Deadline deadline(conn, conn.options.write_stall_timeout);
        auto [ec, n] = head_only ? co_await bhttp::async_write_header(conn.stream, sr, kUse)
                                 : co_await bhttp::async_write_some(conn.stream, sr, kUse);
        if (ec) co_return deadline.passed() ? asio::error::timed_out : ec;
        if (n > 0) conn.answer_moves();
    }
    co_return boost::system::error_code{};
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

// Reads into `parser` until its header, or all of it, is in: step by step,
// each step only while the request is not cut. A cancel that comes while a
// step's bytes are already in hand is lost on a composed read, which would
// then go on for as long as bytes keep trickling in. A cut request is still
// parsed as far as the bytes in hand go: whole with them, it was whole when
// it was cut, and a flight command keeps its place.
template <class Parser, class Cut>
asio::awaitable<boost::system::error_code> read_request(Connection& conn, beast::flat_buffer& buffer, Parser& parser,
                                                        bool header_only, const Cut& cut) {
    const auto in = [&] { return header_only ? parser.is_header_done() : parser.is_done(); };
    while (!in()) {
        if (cut()) {
            boost::system::error_code ec;
            while (!in() && !ec && buffer.size() > 0) {
                const std::size_t used = parser.put(buffer.data(), ec);
                buffer.consume(used);
                if (used == 0) break;
            }
            co_return in() ? boost::system::error_code{} : asio::error::timed_out;
        }
        auto [ec, n] = co_await bhttp::async_read_some(conn.stream, buffer, parser, kUse);
        if (ec) co_return ec;
    }
    co_return boost::system::error_code{};
}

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

// Waits for the first bytes of the next request; false when the client ends
// its side, or the connection idles too long, is evicted or shut down.
asio::awaitable<bool> next_request_begun(Connection& conn, beast::flat_buffer& buffer) {
    const Deadline idle_limit(conn, kIdleTimeout);
    conn.idle = true;
    auto [ec, n] = co_await conn.stream.async_read_some(buffer.prepare(kFirstRead), kUse);
    conn.idle = false;
    buffer.commit(n);
    co_return !ec;
}

asio::awaitable<void> serve_connection(std::shared_ptr<Connection> conn) {
    auto& stream = conn->stream;
    HttpServer::Core& core = *conn->core;
    const Router& router = *core.router;
    beast::flat_buffer buffer;
    FileBuffer file_buffer;
    bool unread_body = false;
    bool cut = false;  // ended by a deadline or an eviction: end with a reset
    while (!core.stopping) {
        if (buffer.size() == 0 && (conn->evicted() || !co_await next_request_begun(*conn, buffer))) break;
        if (conn->options.on_request_begun) conn->options.on_request_begun();
        // From its first byte the request has until its deadline to be whole.
        // Made room of meanwhile, it is cut unless the bytes in hand make it
        // whole (see read_request).
        conn->enter(Phase::receiving);
        std::optional<Deadline> request_deadline(std::in_place, *conn, conn->options.request_timeout);
        const auto request_cut = [&] { return request_deadline->passed() || conn->evicted(); };
        bhttp::request_parser<bhttp::empty_body> header_parser;
        header_parser.body_limit(boost::none);  // decided per route once the header is in
        const auto read_ec = co_await read_request(*conn, buffer, header_parser, true, request_cut);
        if (read_ec) {
            cut = request_cut();
            request_deadline.reset();
            if (!cut && is_parse_error(read_ec) && conn->enter(Phase::answering)) {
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
        Request req;
        const Dispatch dispatch = router.dispatch(header);
        if (dispatch.answer) {
            res = *dispatch.answer;
        } else if (dispatch.route != nullptr && dispatch.read_body) {
            const auto length = header_parser.content_length();
            if (length && *length > kBodyLimit) {
                res = body_too_large();
                keep_alive = false;
                unread_body = true;
            } else {
                // Each step looks at the deadline: one that passed between
                // two of them has cancelled neither.
                if (expects_continue(header)) {
                    if (request_cut()) {
                        cut = true;
                        break;
                    }
                    if (co_await send_continue(stream)) {
                        cut = true;
                        break;
                    }
                }
                bhttp::request_parser<bhttp::string_body> body_parser{std::move(header_parser)};
                body_parser.body_limit(kBodyLimit);
                const auto body_ec = co_await read_request(*conn, buffer, body_parser, false, request_cut);
                if (body_ec && request_cut()) {
                    cut = true;
                    break;
                }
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
            }
        } else if (dispatch.route != nullptr) {
            req = Request(std::move(header_parser.get().base()));
        }
        // A body left unread would be taken for the next request.
        if (!dispatch.read_body && !header_parser.is_done()) {
            keep_alive = false;
            unread_body = true;
        }
        request_deadline.reset();

        // The request is whole. A flight command or Stop keeps its place
        // while it runs, since it may reach the vehicle; any other request,
        // or a refusal, gives it to any newcomer.
        bool keeps_place = !res && dispatch.route != nullptr && dispatch.route->keeps_place;
        bool taken_back = false;  // from a newcomer, above the cap
        if (keeps_place) {
            taken_back = conn->keep_place();
        } else if (!conn->enter(Phase::answering)) {
            cut = true;
            break;
        }
        if (!res && dispatch.route != nullptr) {
            res = co_await run_handler(*dispatch.route, std::move(req));
        } else if (!res) {
            res = router.serve_file(header);
        }
        // A refusal (a body that is no command, a command not sent) reached
        // no vehicle: its answer keeps no place, or clients that send
        // malformed commands and never read would hold them all; one whose
        // place a newcomer had taken gives it back at once.
        if (keeps_place && std::visit([](const auto& r) { return r.result_int(); }, *res) >= 400) {
            keeps_place = false;
            if (taken_back || !conn->enter(Phase::answering)) {
                cut = true;
                break;
            }
            core.room_may_have_come();
        }
        // From here its client is to take the answer, or give up the place.
        if (keeps_place) conn->answer_moves();
        if (keeps_place && !conn->enter(Phase::reporting)) {
            cut = true;
            break;
        }
        keep_alive = keep_alive && !core.stopping;
        const auto write_ec = co_await write_response(*conn, *res, version, keep_alive, head_only, file_buffer);
        // Such an answer keeps its place until its client has it (at a
        // close, while the connection ends).
        bool delivered = !write_ec;
        if (delivered && keeps_place && keep_alive) delivered = co_await client_took_all(*conn);
        const bool next = delivered && keep_alive && conn->enter(Phase::waiting);
        if (keeps_place) core.room_may_have_come();
        if (!delivered) {
            cut = true;
            break;
        }
        if (!next) break;
    }
    if (cut) {
        cut_off(*conn);
    } else {
        co_await end_connection(*conn, unread_body);
    }
}

// With the core's mutex held: evicts the connection whose place a newcomer
// takes (it counts as open until its socket is closed); false when no open
// connection's place is to be taken.
bool evict_least_recently_used(HttpServer::Core& core) {
    const Clock::rep now = Connection::now();
    // A connection that changes phase while chosen is passed over.
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::shared_ptr<Connection> chosen;
        Phase chosen_phase = Phase::evicted;
        std::pair<int, Clock::rep> chosen_order;
        for (const auto& [raw, weak] : core.connections) {
            auto conn = weak.lock();
            if (!conn) continue;
            const Phase phase = conn->phase.load();
            const auto order = eviction_order(phase, *conn, now, core.options);
            if (!order) continue;
            if (!chosen || *order < chosen_order) {
                chosen = std::move(conn);
                chosen_phase = phase;
                chosen_order = *order;
            }
        }
        if (!chosen) return false;
        if (!chosen->phase.compare_exchange_strong(chosen_phase, Phase::evicted)) continue;
        asio::post(chosen->stream.get_executor(), [chosen] { chosen->interrupt(); });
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
        if (open >= core->options.max_connections && !evict_least_recently_used(*core)) return false;
        conn = std::make_shared<Connection>(std::move(socket), core, core->options);
        core->connections.emplace(conn.get(), conn);
    }
    auto ex = conn->stream.get_executor();
    asio::co_spawn(ex, serve_connection(conn), [conn](std::exception_ptr) { conn->core->forget(conn.get()); });
    return true;
}

// At the limit of open connections, those beyond the cap that kept their
// places as they were taken (a request whole in hand) are made room of in
// turn, once their places may be taken, as the newcomers' would have been:
// else they would hold the room of those closing, and accepting would wait
// for as long as they last.
void make_room_beyond_the_cap(HttpServer::Core& core) {
    std::lock_guard lock(core.mutex);
    const auto closing = std::count_if(core.connections.begin(), core.connections.end(), [](const auto& entry) {
        const auto conn = entry.second.lock();
        return conn && conn->evicted();
    });
    auto live = core.connections.size() - static_cast<std::size_t>(closing);
    while (live > core.options.max_connections && evict_least_recently_used(core)) --live;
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
            make_room_beyond_the_cap(*core);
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
                       ConnectionExecutor connection_executor, Options options) {
    auto core = std::make_shared<Core>(std::move(acceptor), std::move(router), std::move(on_end),
                                       std::move(connection_executor), std::move(options));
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
