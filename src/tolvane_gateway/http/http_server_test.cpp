#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "src/tolvane_gateway/http/event_loops.hpp"
#include "src/tolvane_gateway/http/router.hpp"
#include "src/tolvane_gateway/testing/eventually.hpp"
#include "src/tolvane_gateway/testing/http_test_client.hpp"
#include "src/tolvane_gateway/testing/non_reading_client.hpp"
#include "src/tolvane_gateway/testing/test_server.hpp"

namespace app_lib::tolvane_gateway::http {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;


// Each connection on a strand of a shared pool, or on one of several event
// loops run by one thread each (as the gateway program serves them).
class HttpServerTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("tolvane_server_" + std::to_string(::getpid()));
        fs::create_directories(root_);
        std::ofstream(root_ / "index.html") << "INDEX";
        if (GetParam()) loops_ = std::make_unique<EventLoops>(2);
        serve();
    }
    static HttpServer::Options at_most(std::size_t max_connections) {
        HttpServer::Options options;
        options.max_connections = max_connections;
        return options;
    }
    static HttpServer::Options write_stall(std::chrono::milliseconds timeout) {
        HttpServer::Options options;
        options.write_stall_timeout = timeout;
        return options;
    }
    // (Re)starts the server.
    void serve(HttpServer::Options options = {}) {
        server_.reset();
        HttpServer::ConnectionExecutor pick;
        if (loops_) pick = [this] { return loops_->next(); };
        // Each answers only once the test opens the gate.
        auto gated = [this](std::string body) {
            return [this, body](Request) -> boost::asio::awaitable<Response> {
                ++entered_;
                boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
                while (!gate_open_) {
                    timer.expires_after(5ms);
                    co_await timer.async_wait(boost::asio::use_awaitable);
                }
                co_return make_response(bhttp::status::ok, body, kPlainText);
            };
        };
        std::vector<Route> routes;
        // Flight commands: each keeps its place from whole until its answer is taken.
        routes.push_back({bhttp::verb::post, "/api/v1/slow", false, gated("slow done")});
        routes.push_back({bhttp::verb::post, "/api/v1/slow/large", false, gated(large_answer())});
        routes.push_back({bhttp::verb::post, "/api/v1/operation", true, [](Request req) -> boost::asio::awaitable<Response> {
                              co_return make_response(bhttp::status::ok, "done " + req.body(), kPlainText);
                          }});
        // A flight command sent, with an answer more than a narrow receive window takes.
        routes.push_back({bhttp::verb::post, "/api/v1/flown", false, [](Request) -> boost::asio::awaitable<Response> {
                              co_return make_response(bhttp::status::ok, std::string(kPostedAnswer, 'f'), kPlainText);
                          }});
        // A flight command the route refuses (a malformed body), with an
        // answer more than a narrow receive window takes.
        routes.push_back({bhttp::verb::post, "/api/v1/refused", false, [](Request) -> boost::asio::awaitable<Response> {
                              co_return make_response(bhttp::status::unprocessable_entity,
                                                      std::string(kPostedAnswer, 'r'), kPlainText);
                          }});
        for (auto& route : routes) route.keeps_place = true;
        // An operation that keeps no place, answered at once with more than a
        // narrow receive window takes (as a discovery start is).
        routes.push_back({bhttp::verb::post, "/api/v1/posted", false, [](Request) -> boost::asio::awaitable<Response> {
                              co_return make_response(bhttp::status::ok, std::string(kPostedAnswer, 'p'), kPlainText);
                          }});
        // Read-only, answered at once.
        routes.push_back({bhttp::verb::get, "/api/v1/large", false, [](Request) -> boost::asio::awaitable<Response> {
                              co_return make_response(bhttp::status::ok, large_answer(), kPlainText);
                          }});
        server_ = std::make_unique<testing::TestServer>(std::make_shared<Router>(std::move(routes), root_), 3,
                                                        std::move(pick), std::move(options));
    }
    // A file far larger than what the system queues for a client that does not read.
    void write_large_file() { std::ofstream(root_ / "large.bin") << std::string(2 << 20, 'x'); }
    // A file the system takes whole from the server, most of it left queued for a client that does not read.
    void write_small_file() { std::ofstream(root_ / "small.bin") << std::string(kSmallFile, 's'); }
    static constexpr std::size_t kSmallFile = 16 << 10;
    static constexpr std::size_t kPostedAnswer = 64 << 10;
    static std::string large_answer() { return std::string(2 << 20, 'y'); }
    void TearDown() override {
        gate_open_ = true;
        server_.reset();
        fs::remove_all(root_);
    }

    fs::path root_;
    std::atomic<int> entered_{0};  // slow requests begun
    std::atomic<bool> gate_open_{false};
    std::unique_ptr<EventLoops> loops_;  // outlive the server's connections
    std::unique_ptr<testing::TestServer> server_;
};

INSTANTIATE_TEST_SUITE_P(Connections, HttpServerTest, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "OnEventLoopsOfOneThread" : "OnStrandsOfAPool";
});

TEST_P(HttpServerTest, ShutdownClosesIdleConnectionsAndFinishesRequestsInFlight) {
    const std::string keep_alive = "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    testing::TestConnection idle(server_->port());
    ASSERT_TRUE(idle.send(keep_alive));
    ASSERT_TRUE(idle.read_response().has_value());

    testing::TestConnection busy(server_->port());
    ASSERT_TRUE(busy.send("POST /api/v1/slow HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_TRUE(eventually([&] { return entered_.load() == 1; }));

    server_->shutdown();
    EXPECT_TRUE(idle.closed_by_peer());
    EXPECT_FALSE(server_->ended(0ms));

    // No new connection is served any more.
    testing::TestConnection late(server_->port());
    if (late.connected() && late.send(keep_alive)) {
        EXPECT_FALSE(late.read_response().has_value());
    }

    gate_open_ = true;
    const auto res = busy.read_response();
    ASSERT_TRUE(res.has_value());
    EXPECT_EQ(res->result_int(), 200);
    EXPECT_EQ(res->body(), "slow done");
    EXPECT_FALSE(res->keep_alive());
    EXPECT_TRUE(busy.closed_by_peer());

    std::optional<std::string> error = "unset";
    ASSERT_TRUE(server_->ended(10s, &error));
    EXPECT_EQ(error, std::nullopt);
}

// Beyond the cap a newcomer takes the place of the least recently used
// connection waiting for a request; a connection in the middle of a request
// keeps its place, and with every place taken by one the newcomer waits
// until a place comes free.
TEST_P(HttpServerTest, ConnectionsBeyondTheCapTakeThePlaceOfTheLeastRecentlyUsed) {
    serve(at_most(3));
    const std::string keep_alive = "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const std::string slow = "POST /api/v1/slow HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    testing::TestConnection busy(server_->port());
    ASSERT_TRUE(busy.send(slow));
    ASSERT_TRUE(eventually([&] { return entered_.load() == 1; }));
    // Both wait for their first request, accepted in this order: when a
    // connection's last answer ended is not seen by its client, so answered
    // ones would rank in no order a test can rely on.
    testing::TestConnection least_recent(server_->port());
    testing::TestConnection idle(server_->port());

    testing::TestConnection newcomer(server_->port());
    ASSERT_TRUE(newcomer.send(keep_alive));
    const auto answered = newcomer.read_response();
    ASSERT_TRUE(answered.has_value());
    EXPECT_EQ(answered->body(), "INDEX");
    EXPECT_TRUE(least_recent.closed_by_peer());
    ASSERT_TRUE(idle.send(keep_alive));
    EXPECT_TRUE(idle.read_response().has_value());

    // Every open connection in the middle of a request: no place to take.
    ASSERT_TRUE(idle.send(slow));
    ASSERT_TRUE(newcomer.send(slow));
    ASSERT_TRUE(eventually([&] { return entered_.load() == 3; }));
    testing::TestConnection waiting(server_->port());
    ASSERT_TRUE(waiting.send(keep_alive));
    EXPECT_FALSE(waiting.closed_by_peer(100ms)) << "turned away while the requests held every place";

    gate_open_ = true;
    for (auto* c : {&busy, &idle, &newcomer}) {
        const auto res = c->read_response();
        ASSERT_TRUE(res.has_value());
        EXPECT_EQ(res->body(), "slow done");
    }
    const auto served = waiting.read_response();
    ASSERT_TRUE(served.has_value()) << "not served once a place came free";
    EXPECT_EQ(served->body(), "INDEX");
}

// At the cap, an API answer under way keeps its place even as the least
// recently used connection: its operation may have reached the vehicle.
// Newcomers take the places of the idle connections, and the answer, taken
// slowly, arrives whole.
TEST_P(HttpServerTest, AnApiAnswerUnderWayKeepsItsPlaceAtTheCap) {
    serve(at_most(3));
    const std::string keep_alive = "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    testing::TestConnection api(server_->port(), testing::ReceiveWindow::narrow);
    ASSERT_TRUE(api.send("POST /api/v1/slow/large HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_TRUE(eventually([&] { return entered_.load() == 1; }));
    std::vector<std::unique_ptr<testing::TestConnection>> idle;
    for (int i = 0; i < 2; ++i) {
        idle.push_back(std::make_unique<testing::TestConnection>(server_->port()));
        ASSERT_TRUE(idle.back()->send(keep_alive));
        ASSERT_TRUE(idle.back()->read_response().has_value());
    }
    gate_open_ = true;
    ASSERT_TRUE(api.answer_begun());  // and stalled: its client takes nothing yet

    std::vector<std::unique_ptr<testing::TestConnection>> newcomers;  // each keeps the place it took
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        newcomers.push_back(std::make_unique<testing::TestConnection>(server_->port()));
        ASSERT_TRUE(newcomers.back()->send(keep_alive));
        const auto answered = newcomers.back()->read_response();
        ASSERT_TRUE(answered.has_value());
        EXPECT_EQ(answered->body(), "INDEX");
    }
    for (auto& c : idle) EXPECT_TRUE(c->closed_by_peer());
    const auto res = api.read_response();
    ASSERT_TRUE(res.has_value()) << "the API answer was cut off";
    EXPECT_EQ(res->result_int(), 200);
    EXPECT_EQ(res->body().size(), large_answer().size());
}

// The server's ends of its open connections on `port`: this process's sockets
// bound to that port that have a peer (the listener has none).
std::vector<int> accepted_sockets(std::uint16_t port) {
    std::vector<int> found;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in local{};
        sockaddr_in peer{};
        socklen_t length = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET ||
            ntohs(local.sin_port) != port) {
            continue;
        }
        length = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0) found.push_back(fd);
    }
    return found;
}

// The system's sockets of `port` other than the listener (open, or closed
// and left to the system): each one's state, as the kernel's table names it,
// and the bytes sent on it that the client has not taken.
struct PortSocket {
    std::string state;
    std::size_t unsent;
};
std::vector<PortSocket> port_sockets(std::uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    std::vector<PortSocket> found;
    while (std::getline(table, line)) {
        std::istringstream row(line);
        std::string slot, local, remote, state, queues;
        row >> slot >> local >> remote >> state >> queues;
        const auto local_port = std::stoul(local.substr(local.find(':') + 1), nullptr, 16);
        const auto unsent = std::stoul(queues.substr(0, queues.find(':')), nullptr, 16);
        if (local_port == port && state != "0A") found.push_back({state, unsent});
    }
    return found;
}

// What the system holds for `port`: sockets with bytes sent that the client
// has not taken, beyond the one a closed socket's FIN counts for.
std::size_t sockets_holding_unsent_data(std::uint16_t port) {
    const auto sockets = port_sockets(port);
    return std::count_if(sockets.begin(), sockets.end(), [](const PortSocket& s) { return s.unsent > 1; });
}

// The server has ended its side of a connection of `port` (FIN-WAIT-1 or -2):
// all of its answer is with the system.
bool server_ended_sending(std::uint16_t port) {
    const auto sockets = port_sockets(port);
    return std::any_of(sockets.begin(), sockets.end(),
                       [](const PortSocket& s) { return s.state == "04" || s.state == "05"; });
}

// A process started while a connection is open (the desktop window's web
// helpers) must not inherit it: its copy would keep the connection open for
// the peer after the server has closed it.
TEST_P(HttpServerTest, AcceptedConnectionsAreClosedOnExec) {
    testing::TestConnection client(server_->port());
    ASSERT_TRUE(client.send("GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_TRUE(client.read_response().has_value());  // accepted, and kept open

    const auto accepted = accepted_sockets(server_->port());
    ASSERT_EQ(accepted.size(), 1u);
    const int flags = ::fcntl(accepted.front(), F_GETFD);
    ASSERT_GE(flags, 0);
    EXPECT_NE(flags & FD_CLOEXEC, 0);
}

// Clients that ask for a large file and never read it hold the server's
// writes. Beyond the cap each newcomer takes the place of the one that asked
// first, whose connection is reset there and then, the unsent answer
// dropped: the server's sockets stay within the cap, and a request is
// answered at once.
TEST_P(HttpServerTest, ClientsThatNeverReadTheirAnswerStayWithinTheCap) {
    constexpr std::size_t kCap = 4;
    serve(at_most(kCap));
    write_large_file();
    std::vector<std::unique_ptr<testing::NonReadingClient>> stalled;
    for (std::size_t i = 0; i < 3 * kCap; ++i) {
        SCOPED_TRACE(i);
        stalled.push_back(std::make_unique<testing::NonReadingClient>(
            server_->port(), "GET /large.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        ASSERT_TRUE(stalled.back()->answer_begun());
    }
    EXPECT_TRUE(eventually([&] { return accepted_sockets(server_->port()).size() <= kCap; }))
        << accepted_sockets(server_->port()).size() << " sockets open";
    EXPECT_TRUE(eventually([&] { return sockets_holding_unsent_data(server_->port()) <= kCap; }))
        << sockets_holding_unsent_data(server_->port()) << " sockets of the port hold unsent data";
    EXPECT_EQ(stalled.front()->read_to_end(), ECONNRESET);
    const auto answered = testing::http_exchange(server_->port(), testing::get_request("/index.html"));
    ASSERT_TRUE(answered.has_value());
    EXPECT_EQ(answered->body(), "INDEX");
}

// A client that takes nothing of its answer for the write deadline loses its
// connection with a reset, also one whose connection was to close after the
// answer: the system keeps none of the answer for it, and the client does
// not take the cut answer for a whole one.
TEST_P(HttpServerTest, AnswerNotTakenWithinTheWriteDeadlineIsCutOff) {
    serve(write_stall(200ms));
    write_large_file();
    testing::NonReadingClient stalled(server_->port(), testing::get_request("/large.bin"));
    ASSERT_TRUE(stalled.answer_begun());
    EXPECT_TRUE(eventually([&] { return accepted_sockets(server_->port()).empty(); }))
        << "the server still writes to a client that does not read";
    EXPECT_TRUE(eventually([&] { return sockets_holding_unsent_data(server_->port()) == 0; }))
        << sockets_holding_unsent_data(server_->port()) << " sockets of the port still hold unsent data";
    EXPECT_EQ(stalled.read_to_end(), ECONNRESET);
}

// This process's descriptors open on the file that `identity` describes,
// also once it is no longer on disk.
std::size_t descriptors_on(const struct stat& identity) {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        struct stat st {};
        if (::stat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == identity.st_dev &&
            st.st_ino == identity.st_ino) {
            ++count;
        }
    }
    return count;
}

// Answers of one file under way share one descriptor of it, so what clients
// that never read hold open is one per file, not one per answer. A file
// replaced on disk meanwhile is served new, and the last answer of the old
// one to end lets its descriptor go.
TEST_P(HttpServerTest, AnswersOfOneFileUnderWayShareOneDescriptorOfIt) {
    serve(write_stall(1h));  // the answers stay under way until their clients go
    write_large_file();
    struct stat old_file {};
    ASSERT_EQ(::stat((root_ / "large.bin").c_str(), &old_file), 0);
    std::vector<std::unique_ptr<testing::NonReadingClient>> stalled;
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        stalled.push_back(
            std::make_unique<testing::NonReadingClient>(server_->port(), testing::get_request("/large.bin")));
        ASSERT_TRUE(stalled.back()->answer_begun());
    }
    EXPECT_EQ(descriptors_on(old_file), 1u);

    std::ofstream(root_ / "large.new") << "NEW";
    fs::rename(root_ / "large.new", root_ / "large.bin");
    const auto answered = testing::http_exchange(server_->port(), testing::get_request("/large.bin"));
    ASSERT_TRUE(answered.has_value());
    EXPECT_EQ(answered->body(), "NEW");

    stalled.clear();
    EXPECT_TRUE(eventually([&] { return descriptors_on(old_file) == 0; }))
        << descriptors_on(old_file) << " descriptors still open on the replaced file";
}

TEST_P(HttpServerTest, AcceptBacksOffWhenOutOfDescriptorsAndGoesOn) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizer runtimes need descriptors of their own and misreport once the process has none.
    GTEST_SKIP() << "descriptor exhaustion is not testable under a sanitizer runtime";
#endif
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    testing::TestConnection client(server_->port());
    ASSERT_TRUE(client.connected());
    // The lowest free descriptor is the one accept would take: make it just out of reach.
    const int lowest_free = ::dup(0);
    ASSERT_GE(lowest_free, 0);
    ::close(lowest_free);
    rlimit tight = original;
    tight.rlim_cur = static_cast<rlim_t>(lowest_free);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::this_thread::sleep_for(300ms);  // lets accept meet the limit a few times
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);

    ASSERT_TRUE(client.send("GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
    const auto res = client.read_response();
    ASSERT_TRUE(res.has_value());
    EXPECT_EQ(res->body(), "INDEX");
    EXPECT_FALSE(server_->ended(0ms));
}

std::string keep_alive_request(const std::string& target) {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// The header of an operation's request and the first bytes of a body that
// never comes whole.
const std::string kUnfinishedOperation =
    "POST /api/v1/operation HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
    "Content-Length: 1000\r\n\r\n{\"kind\":";

// An operation other than a flight command, whose answer a client that
// never reads leaves untaken, as a discovery start's.
const std::string kUnreadPost = "POST /api/v1/posted HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n";

// A flight command the route refuses, whose answer a client that never
// reads leaves untaken.
const std::string kUnreadRefusal = "POST /api/v1/refused HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n";

// A flight command's whole request on a connection of its own.
const std::string kLand =
    "POST /api/v1/operation HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
    "Content-Type: application/json\r\nContent-Length: 15\r\n\r\n{\"kind\":\"land\"}";

// A request not whole within its deadline, counted from its first byte, is
// cut with a reset, whether its header or its body is missing and however
// its bytes trickle in. A kept-alive connection waiting for its next request
// is not timed by it.
TEST_P(HttpServerTest, RequestNotWholeWithinItsDeadlineIsCutWithAReset) {
    HttpServer::Options options;
    options.request_timeout = 300ms;
    serve(options);
    testing::TestConnection kept(server_->port());
    ASSERT_TRUE(kept.send(keep_alive_request("/index.html")));
    ASSERT_TRUE(kept.read_response().has_value());

    struct Row {
        const char* name;
        std::string sent;
        bool trickles;  // a byte more of the body every few milliseconds until the end
    };
    const Row rows[] = {
        {"header never ends", "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n", false},
        {"body never whole", kUnfinishedOperation, false},
        {"body trickles", kUnfinishedOperation, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testing::NonReadingClient client(server_->port(), row.sent);
        ASSERT_TRUE(client.sent());
        int ended = 0;  // how the connection ended
        // Each byte arrives well within the deadline of the one before.
        while (row.trickles && ended == 0 && !client.answer_begun(10ms)) ended = client.send(" ");
        if (ended == 0) ended = client.read_to_end();
        EXPECT_EQ(ended, ECONNRESET);
    }
    EXPECT_TRUE(eventually([&] { return accepted_sockets(server_->port()).size() == 1; }));
    // It waited far longer than a request's deadline for this one.
    ASSERT_TRUE(kept.send(keep_alive_request("/index.html")));
    const auto res = kept.read_response();
    ASSERT_TRUE(res.has_value());
    EXPECT_EQ(res->body(), "INDEX");
}

// A request's deadline that passes while a step's bytes of it are already in
// hand still cuts it, however its bytes go on. The connection's thread is held
// where the deadline passes until the system has handed the server the next
// byte of the body; the rest of the body then comes at once.
TEST_P(HttpServerTest, ADeadlinePassingWithBytesInHandStillCutsTheRequest) {
    // Holding the connection's thread would hold its event loop, and the read with it.
    if (GetParam()) GTEST_SKIP() << "needs the read to go on on another thread";
    std::unique_ptr<testing::NonReadingClient> client;
    std::atomic<testing::NonReadingClient*> sending{nullptr};  // the client, as the connection's thread sees it
    std::atomic<bool> held{false};
    std::atomic<bool> released{false};
    HttpServer::Options options;
    options.request_timeout = 100ms;
    options.on_deadline = [&] {
        if (held.exchange(true)) return;
        eventually([&] { return sending.load() != nullptr; });
        sending.load()->send(" ");
        eventually([&] {
            const auto fds = accepted_sockets(server_->port());
            return std::all_of(fds.begin(), fds.end(), [](int fd) {
                int unread = 0;
                return ::ioctl(fd, FIONREAD, &unread) == 0 && unread == 0;
            });
        });
        released = true;
    };
    serve(options);
    client = std::make_unique<testing::NonReadingClient>(server_->port(), kUnfinishedOperation);
    sending = client.get();
    ASSERT_TRUE(client->sent());
    ASSERT_TRUE(eventually([&] { return released.load(); }));
    const std::size_t rest = 1000 - std::string_view("{\"kind\": ").size();
    const int sent = client->send(std::string(rest, ' '));
    EXPECT_EQ(sent == 0 ? client->read_to_end() : sent, ECONNRESET);
}

// Clients that hold every place with requests they never finish, or with
// answers they do not take (read-only ones, or those of operations other
// than flight commands), give their places to newcomers: a flight command
// from a new connection is answered at once, and so is a read-only request,
// while nothing would free a place by itself for a long time. The holder
// that gives its place is cut off with a reset.
TEST_P(HttpServerTest, UnfinishedRequestsAndUntakenAnswersGiveTheirPlacesToNewcomers) {
    constexpr std::size_t kCap = 4;
    struct Row {
        const char* name;
        std::string request;
        bool answered;  // the holder's answer begins
    };
    const Row rows[] = {
        {"requests never whole", kUnfinishedOperation, false},
        {"read-only answers not taken", keep_alive_request("/api/v1/large"), true},
        {"answers of other operations not taken", kUnreadPost, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        HttpServer::Options options = at_most(kCap);
        options.request_timeout = 1h;
        options.write_stall_timeout = 1h;
        serve(options);
        std::vector<std::unique_ptr<testing::NonReadingClient>> holders;
        for (std::size_t i = 0; i < kCap; ++i) {
            holders.push_back(std::make_unique<testing::NonReadingClient>(server_->port(), row.request));
            ASSERT_TRUE(holders.back()->sent());
            if (row.answered) {
                ASSERT_TRUE(holders.back()->answer_begun());
            }
            ASSERT_TRUE(eventually([&] { return accepted_sockets(server_->port()).size() == holders.size(); }));
        }

        const auto land = testing::http_exchange(server_->port(), kLand);
        ASSERT_TRUE(land.has_value()) << "the flight command found no place";
        EXPECT_EQ(land->body(), R"(done {"kind":"land"})");
        // The least recently used of them.
        EXPECT_TRUE(eventually([&] {
            return std::count_if(holders.begin(), holders.end(), [](const auto& h) { return h->reset(); }) == 1;
        })) << "no holder, or more than one, gave its place";
        const auto read_only = testing::http_exchange(server_->port(), testing::get_request("/index.html"));
        ASSERT_TRUE(read_only.has_value()) << "the read-only request found no place";
        EXPECT_EQ(read_only->body(), "INDEX");
    }
}

// A connection just opened, whose first request may be on its way, gives its
// place only after those busy with answers, older or newer: a newcomer takes
// the place of the least recently used of them, and the request on the
// connection just opened is answered.
TEST_P(HttpServerTest, AConnectionJustOpenedKeepsItsPlaceBeforeBusyOnes) {
    for (const bool opened_first : {false, true}) {
        SCOPED_TRACE(opened_first ? "busy ones opened after it" : "busy ones opened before it");
        HttpServer::Options options = at_most(3);
        options.write_stall_timeout = 1h;
        serve(options);
        std::unique_ptr<testing::TestConnection> opened;
        if (opened_first) {
            opened = std::make_unique<testing::TestConnection>(server_->port());
            ASSERT_TRUE(eventually([&] { return accepted_sockets(server_->port()).size() == 1; }));
        }
        std::vector<std::unique_ptr<testing::NonReadingClient>> readers;
        for (int i = 0; i < 2; ++i) {
            readers.push_back(
                std::make_unique<testing::NonReadingClient>(server_->port(), keep_alive_request("/api/v1/large")));
            ASSERT_TRUE(readers.back()->answer_begun());
        }
        if (!opened_first) {
            opened = std::make_unique<testing::TestConnection>(server_->port());
        }
        ASSERT_TRUE(eventually([&] { return accepted_sockets(server_->port()).size() == 3; }));

        const auto newcomer = testing::http_exchange(server_->port(), testing::get_request("/index.html"));
        ASSERT_TRUE(newcomer.has_value());
        EXPECT_TRUE(eventually([&] { return readers.front()->reset(); }));
        ASSERT_TRUE(opened->send(kLand));
        const auto res = opened->read_response();
        ASSERT_TRUE(res.has_value()) << "the connection just opened lost its place";
        EXPECT_EQ(res->body(), R"(done {"kind":"land"})");
    }
}

// An answer handed whole to the system that its client never takes: once
// the connection is closed after it, or made room of while it waits for its
// next request, the client gets a reset and the system keeps nothing of it.
TEST_P(HttpServerTest, AnAnswerItsClientNeverTakesLeavesNothingQueuedOnceClosed) {
    struct Row {
        const char* name;
        bool close_after;  // else kept alive, then made room of
    };
    for (const Row row : {Row{"closed after the answer", true}, Row{"made room of", false}}) {
        SCOPED_TRACE(row.name);
        HttpServer::Options options = at_most(1);
        options.write_stall_timeout = 200ms;
        serve(options);
        write_small_file();
        testing::NonReadingClient client(server_->port(), row.close_after ? testing::get_request("/small.bin")
                                                                          : keep_alive_request("/small.bin"));
        ASSERT_TRUE(client.answer_begun());
        ASSERT_TRUE(eventually([&] { return sockets_holding_unsent_data(server_->port()) == 1; }))
            << "the answer is not queued for the client";
        if (!row.close_after) {
            const auto newcomer = testing::http_exchange(server_->port(), testing::get_request("/index.html"));
            ASSERT_TRUE(newcomer.has_value());
        }
        EXPECT_TRUE(eventually([&] { return sockets_holding_unsent_data(server_->port()) == 0; }))
            << sockets_holding_unsent_data(server_->port()) << " sockets of the port still hold unsent data";
        EXPECT_EQ(client.read_to_end(), ECONNRESET);
    }
}

// A client that takes its answer, however slowly, gets all of it before the
// connection closes: also what is still queued for it at the close, which it
// takes longer than the write deadline to read (some 3 s). Between two of its
// window's openings lie a few of its reads and a look of the server's: the
// deadline leaves room for them on a busy machine.
TEST_P(HttpServerTest, AClientTakingItsAnswerSlowlyGetsItWholeBeforeTheClose) {
    constexpr std::size_t kSize = 64 << 10;
    serve(write_stall(1s));
    std::ofstream(root_ / "medium.bin") << std::string(kSize, 'm');
    testing::NonReadingClient client(server_->port(), testing::get_request("/medium.bin"));
    ASSERT_TRUE(client.answer_begun());
    // Taken at once until the server has handed all of it to the system and
    // closes, then 512 bytes every 20 ms.
    std::string received;
    ASSERT_TRUE(eventually([&] {
        if (server_ended_sending(server_->port())) return true;
        received += client.read_slowly(kSize, 1ms, 5ms).received;
        return false;
    }));
    const auto end = client.read_slowly(512, 20ms, 60s);
    received += end.received;
    const auto header_end = received.find("\r\n\r\n");
    ASSERT_NE(header_end, std::string::npos);
    EXPECT_EQ(received.size() - header_end - 4, kSize);
    EXPECT_EQ(end.ended_with, 0) << "the answer was cut off";
}

// A write deadline that passes as its write ends has no effect: the answer
// arrives whole and the connection goes on. The connection's thread is held
// where the deadline passes until the client has all of the answer.
TEST_P(HttpServerTest, AWriteDeadlinePassingAsItsWriteEndsHasNoEffect) {
    // Holding the connection's thread would hold its event loop, and the write with it.
    if (GetParam()) GTEST_SKIP() << "needs the write to end on another thread";
    constexpr std::size_t kSize = 64 << 10;
    std::unique_ptr<testing::TestConnection> client;
    std::atomic<bool> held{false};
    std::atomic<bool> released{false};
    std::optional<testing::TestResponse> taken;
    HttpServer::Options options = write_stall(100ms);
    options.on_deadline = [&] {
        if (held.exchange(true)) return;
        // The write this deadline times ends now: the system takes all that is left of the answer.
        for (const int fd : accepted_sockets(server_->port())) {
            const int room = 256 << 10;
            ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
        }
        taken = client->read_response();
        released = true;
    };
    serve(options);
    std::ofstream(root_ / "medium.bin") << std::string(kSize, 'm');
    client = std::make_unique<testing::TestConnection>(server_->port(), testing::ReceiveWindow::narrow);
    ASSERT_TRUE(eventually([&] { return accepted_sockets(server_->port()).size() == 1; }));
    // Little room for the answer: its write waits for the client.
    const int room = 4096;
    ASSERT_EQ(::setsockopt(accepted_sockets(server_->port()).front(), SOL_SOCKET, SO_SNDBUF, &room, sizeof room), 0);
    ASSERT_TRUE(client->send(keep_alive_request("/medium.bin")));

    ASSERT_TRUE(eventually([&] { return released.load(); }));
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->body().size(), kSize);
    ASSERT_TRUE(client->send(keep_alive_request("/index.html")));
    const auto next = client->read_response();
    ASSERT_TRUE(next.has_value()) << "the connection did not go on";
    EXPECT_EQ(next->body(), "INDEX");
}

// A newcomer takes the place of a connection whose request is in hand, just
// then or earlier, and only a whole flight command keeps it: it runs and is
// answered, the newcomer let in above the cap meanwhile, while a flight
// command not yet whole or any other request is cut. The connection's thread
// is held as its request's bytes are in hand until the newcomer is served.
TEST_P(HttpServerTest, OnlyAWholeFlightCommandKeepsAPlaceANewcomerTakes) {
    struct Row {
        const char* name;
        bool kept_alive;  // an answer before on the same connection
        std::string request;
        bool keeps;
    };
    const Row rows[] = {
        {"whole flight command on a new connection", false, kLand, true},
        {"whole flight command on a kept-alive connection", true, kLand, true},
        {"flight command not yet whole", false, kUnfinishedOperation, false},
        {"other operation", false, kUnreadPost, false},
        {"read-only request", false, testing::get_request("/index.html"), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::atomic<int> begun{0};
        std::atomic<bool> released{false};
        std::optional<testing::TestResponse> newcomer;
        HttpServer::Options options = at_most(1);
        options.on_request_begun = [&] {
            if (begun.fetch_add(1) != (row.kept_alive ? 1 : 0)) return;
            newcomer = testing::http_exchange(server_->port(), testing::get_request("/index.html"));
            released = true;
        };
        serve(options);
        testing::TestConnection client(server_->port());
        if (row.kept_alive) {
            ASSERT_TRUE(client.send(keep_alive_request("/index.html")));
            ASSERT_TRUE(client.read_response().has_value());
        }
        ASSERT_TRUE(client.send(row.request));
        ASSERT_TRUE(eventually([&] { return released.load(); }));
        EXPECT_TRUE(newcomer.has_value()) << "the newcomer found no place";
        const auto res = client.read_response();
        if (row.keeps) {
            ASSERT_TRUE(res.has_value()) << "the whole flight command lost its place";
            EXPECT_EQ(res->body(), R"(done {"kind":"land"})");
        } else {
            EXPECT_FALSE(res.has_value()) << "kept a place: " << res->body().substr(0, 40);
        }
    }
}

// Clients that post an operation other than a flight command, or a flight
// command the route refuses, and never read its answer, coming faster than anything frees a place by itself: each is
// taken in at once, in the place of one of them, whose connection is reset;
// none waits to be accepted, the server's sockets stay
// within the cap and keep nothing unsent for those it ended, and a flight
// command on a new connection among them is answered at once.
TEST_P(HttpServerTest, ClientsThatPostAndNeverReadAreTakenInAtOnce) {
    constexpr std::size_t kCap = 4;
    constexpr std::size_t kClients = 64;  // well past the cap and the connections that may be closing
    HttpServer::Options options = at_most(kCap);
    options.request_timeout = 1h;
    options.write_stall_timeout = 1h;
    // Another operation, and a flight command the route refuses: neither
    // reached a vehicle, so neither keeps its place.
    for (const std::string& posted : {kUnreadPost, kUnreadRefusal}) {
        SCOPED_TRACE(posted.substr(0, posted.find('\r')));
        serve(options);
        std::vector<std::unique_ptr<testing::NonReadingClient>> flood;
        for (std::size_t i = 0; i < kClients; ++i) {
            SCOPED_TRACE(i);
            flood.push_back(std::make_unique<testing::NonReadingClient>(server_->port(), posted));
            ASSERT_TRUE(flood.back()->sent());
            if (i == kClients / 2) {
                const auto land = testing::http_exchange(server_->port(), kLand);
                ASSERT_TRUE(land.has_value()) << "the flight command found no place";
                EXPECT_EQ(land->body(), R"(done {"kind":"land"})");
            }
        }
        const auto taken_in = [&] {
            return std::count_if(flood.begin(), flood.end(),
                                 [](const auto& c) { return c->reset() || c->answer_begun(0ms); });
        };
        EXPECT_TRUE(eventually([&] { return taken_in() == static_cast<long>(kClients); }))
            << kClients - taken_in() << " clients still wait to be accepted";
        EXPECT_TRUE(eventually([&] { return accepted_sockets(server_->port()).size() <= kCap; }))
            << accepted_sockets(server_->port()).size() << " sockets open";
        EXPECT_TRUE(eventually([&] { return sockets_holding_unsent_data(server_->port()) <= kCap; }))
            << sockets_holding_unsent_data(server_->port()) << " sockets of the port hold unsent data";
    }
}

// A flight command sent, whose answer a client that never reads leaves untaken.
const std::string kUnreadFlown = "POST /api/v1/flown HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n";

// Clients that send flight commands pipelined in one write and never read
// their answers, coming faster than anything frees a place by itself (nor a
// request's deadline, nor a write's): an answer its client has taken nothing
// of for a moment gives its place to a newcomer, and the commands pipelined
// behind it go with it. Every client is taken in, a flight command on a new
// connection among them is answered, and the server's sockets stay within
// the cap and the few that kept their places as those were taken (their
// first command whole in hand).
TEST_P(HttpServerTest, ClientsThatPipelineFlightCommandsAndNeverReadGiveTheirPlaces) {
    constexpr std::size_t kCap = 4;
    constexpr std::size_t kClients = 64;  // well past the cap and the connections that may be closing
    HttpServer::Options options = at_most(kCap);
    options.request_timeout = 1h;
    options.write_stall_timeout = 1h;
    options.answer_unread_timeout = 20ms;
    serve(options);
    std::vector<std::unique_ptr<testing::NonReadingClient>> flood;
    for (std::size_t i = 0; i < kClients; ++i) {
        SCOPED_TRACE(i);
        flood.push_back(
            std::make_unique<testing::NonReadingClient>(server_->port(), kUnreadFlown + kUnreadFlown + kUnreadFlown));
        ASSERT_TRUE(flood.back()->sent());
        if (i == kClients / 2) {
            const auto land = testing::http_exchange(server_->port(), kLand);
            ASSERT_TRUE(land.has_value()) << "the flight command found no place";
            EXPECT_EQ(land->body(), R"(done {"kind":"land"})");
        }
    }
    const auto taken_in = [&] {
        return std::count_if(flood.begin(), flood.end(),
                             [](const auto& c) { return c->reset() || c->answer_begun(0ms); });
    };
    EXPECT_TRUE(eventually([&] { return taken_in() == static_cast<long>(kClients); }))
        << kClients - taken_in() << " clients still wait to be accepted";
    EXPECT_TRUE(eventually([&] {
        return accepted_sockets(server_->port()).size() <= kCap + kMaxHttpConnectionsClosing;
    })) << accepted_sockets(server_->port()).size() << " sockets open";
}

// A flight command's answer its client takes, however slowly, keeps its
// place for as long as the client goes on taking it, far longer than an
// answer nobody reads keeps one: the answer arrives whole, and a newcomer
// that came meanwhile is served once it has.
TEST_P(HttpServerTest, AFlightAnswerItsClientTakesKeepsItsPlace) {
    HttpServer::Options options = at_most(1);
    options.request_timeout = 1h;
    options.write_stall_timeout = 1h;
    options.answer_unread_timeout = 300ms;
    serve(options);
    testing::NonReadingClient reader(server_->port(), "POST /api/v1/flown HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                      "Connection: close\r\nContent-Length: 0\r\n\r\n");
    ASSERT_TRUE(reader.answer_begun());
    testing::TestConnection newcomer(server_->port());
    ASSERT_TRUE(newcomer.send(keep_alive_request("/index.html")));
    // Some 32 reads 20 ms apart: twice as long as an unread answer keeps its place.
    const auto taken = reader.read_slowly(2048, 20ms, 60s);
    EXPECT_EQ(taken.ended_with, 0) << "the answer was cut off";
    const auto header_end = taken.received.find("\r\n\r\n");
    ASSERT_NE(header_end, std::string::npos);
    EXPECT_EQ(taken.received.size() - header_end - 4, kPostedAnswer);
    const auto served = newcomer.read_response();
    ASSERT_TRUE(served.has_value()) << "the newcomer was not served once the answer was taken";
    EXPECT_EQ(served->body(), "INDEX");
}

}  // namespace
}  // namespace app_lib::tolvane_gateway::http
