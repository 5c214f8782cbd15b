/*
 * Tests the TCP link end to end over loopback: a TcpServer and a TcpClientPool, each with its own
 * EventBus and EventRecorder, exchange envelopes, and raw asio sockets stand in for silent, noisy
 * or stalled peers. Helpers wait on plain sockets with poll bounded by WAIT_LIMIT, so a broken
 * server fails a test instead of hanging it. Several tests replace the fixture's server with one
 * built with ten-minute quiet limits, so only the behaviour under test, such as eviction at the
 * cap or a control deadline, can close a connection. Linux-only checks read /proc to tell whether
 * a reader thread is blocked in poll or has ended.
 */
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "link/protocol/envelope_stream_parser.hpp"
#include "link/transport/outbound_frame.hpp"
#include "link/transport/tcp_client_pool.hpp"
#include "link/transport/tcp_server.hpp"
#include "link/transport/transport_limits.hpp"
#include "link/transport/transport_test_support.hpp"

namespace corvex {
namespace {

using testing::EventRecorder;
using testing::loopback_tcp;

// Size of a frame with one target id, a two-byte tag and this payload.
constexpr size_t FRAME_OVERHEAD = 76 + 4 + 2 + 4;

// Message ids in arrival order, for comparing against an expected sequence.
std::vector<uint64_t> message_ids(const std::vector<EnvelopeEvent>& events) {
    std::vector<uint64_t> ids;
    for (const auto& e : events) ids.push_back(e.envelope.message_id);
    return ids;
}

// Reads from a plain socket until the peer closes it; false if it stays
// open (nothing arrives) for the whole wait.
bool closed_by_peer(asio::ip::tcp::socket& socket) {
    pollfd p{socket.native_handle(), POLLIN, 0};
    // poll returns 0 on timeout and -1 on error, and both count as still open.
    const int waited = ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(testing::WAIT_LIMIT).count()));
    if (waited <= 0) return false;
    std::error_code ec;
    uint8_t byte = 0;
    socket.read_some(asio::buffer(&byte, 1), ec);
    // After readiness, a read error means end of stream or reset. A successful one-byte read means
    // data arrived instead, which is not a close.
    return static_cast<bool>(ec);
}

// Reads `n` bytes from a plain socket; fewer when nothing more arrives
// within WAIT_LIMIT or the peer closes.
std::vector<uint8_t> read_bytes(asio::ip::tcp::socket& socket, size_t n) {
    std::vector<uint8_t> bytes(n);
    size_t got = 0;
    while (got < n) {
        pollfd p{socket.native_handle(), POLLIN, 0};
        // Stops on a timeout, so the caller gets a short vector rather than a hang.
        if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(testing::WAIT_LIMIT).count())) <= 0) break;
        std::error_code ec;
        // read_some may return fewer bytes than asked, so the offset accumulates until n bytes
        // have arrived.
        got += socket.read_some(asio::buffer(bytes.data() + got, n - got), ec);
        if (ec) break;
    }
    bytes.resize(got);
    return bytes;
}

// Accepts one connection, waiting at most WAIT_LIMIT for it.
bool accept_one(asio::ip::tcp::acceptor& listener, asio::ip::tcp::socket& socket) {
    pollfd p{listener.native_handle(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(testing::WAIT_LIMIT).count())) <= 0) return false;
    // A blocking accept is fine here, because poll has already reported the listener readable.
    listener.accept(socket);
    return true;
}

// This process's IPv4 TCP socket from local port `local` to remote port
// `remote`, or -1.
int tcp_socket_between(uint16_t local, uint16_t remote) {
    // Tries every descriptor up to the open limit, capped at 65536 to bound the loop. getsockname
    // and getpeername both succeed only on connected sockets, so other descriptors are passed
    // over.
    const long open_max = std::min(::sysconf(_SC_OPEN_MAX), 65536L);
    for (int fd = 0; fd < open_max; ++fd) {
        sockaddr_in mine{};
        sockaddr_in theirs{};
        socklen_t mine_len = sizeof mine;
        socklen_t theirs_len = sizeof theirs;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &mine_len) == 0 &&
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &theirs_len) == 0 && mine.sin_family == AF_INET &&
            ntohs(mine.sin_port) == local && ntohs(theirs.sin_port) == remote) {
            return fd;
        }
    }
    return -1;
}

// True while thread `tid` of this process is blocked in poll.
bool waiting_in_poll(pid_t tid) {
    std::ifstream syscall("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;  // the file reads "running" outside a system call
    syscall >> number;
#if defined(SYS_poll)
    // Some architectures have no SYS_poll and offer only ppoll, hence the guard.
    if (number == SYS_poll) return true;
#endif
    return number == SYS_ppoll;
}

// True once thread `tid` of this process has ended.
bool thread_gone(pid_t tid) { return !std::filesystem::exists("/proc/self/task/" + std::to_string(tid)); }

int socket_option(int fd, int level, int name) {
    int value = -1;
    socklen_t len = sizeof value;
    // -1 on failure, which never equals the positive values the tests expect.
    return ::getsockopt(fd, level, name, &value, &len) == 0 ? value : -1;
}

class TcpLink : public ::testing::Test {
protected:
    void SetUp() override {
        // Turns on packet tracing for the server bus, whose records
        // StreamIsReassembledAcrossWritesAndDamageIsSkipped reads through packet_trace_snapshot.
        config.packet_trace.mode = 1;
        server_bus.configure_packet_trace(config.packet_trace);
        ASSERT_EQ(server.start(config, &server_bus), ErrorCode::OK);
        ASSERT_EQ(pool.start(config, &client_bus), ErrorCode::OK);
        // The bound port is read back from the server, and later tests pin the config to it to
        // restart on the same port.
        port = server.local_port();
        ASSERT_NE(port, 0);
    }

    std::string connect_pool() {
        std::string id;
        EXPECT_EQ(pool.connect_peer("127.0.0.1", port, &id), ErrorCode::OK);
        return id;
    }

    // A plain client socket connected to the server, once the server has
    // announced it; returns its peer id there.
    std::string connect_raw(asio::ip::tcp::socket& socket) {
        // Link-ups are counted before connecting, so the wait can't be satisfied by an earlier
        // connection's announcement.
        const size_t ups = server_events.link_count(true);
        socket.connect(loopback_tcp(port));
        EXPECT_TRUE(server_events.wait_links(true, ups + 1));
        // Built the way the server names accepted clients: address, a colon, then the client
        // socket's local port.
        return "127.0.0.1:" + std::to_string(socket.local_endpoint().port());
    }

    RuntimeConfig config = testing::loopback_config();
    EventBus server_bus;
    EventBus client_bus;
    EventRecorder server_events{server_bus};
    EventRecorder client_events{client_bus};
    asio::io_context io;
    TcpServer server;
    TcpClientPool pool;
    uint16_t port = 0;
};

TEST_F(TcpLink, EnvelopesFlowBothWaysBetweenLinkUpAndLinkDown) {
    // The pool names a link by the server's host and port, so a second connect to the same address
    // must return the same id.
    const std::string id = connect_pool();
    EXPECT_EQ(id, "127.0.0.1:" + std::to_string(port));
    std::string again;
    EXPECT_EQ(pool.connect_peer("127.0.0.1", port, &again), ErrorCode::OK);
    EXPECT_EQ(again, id);

    for (uint64_t m = 1; m <= 3; ++m) {
        EXPECT_GT(pool.send_envelope(id, testing::envelope_with_payload(100, m)), 0);
    }
    ASSERT_TRUE(server_events.wait_envelopes(3));
    const auto server_seen = server_events.entries();
    // One link-up followed by three envelopes. The link event is first, so no envelope arrives
    // ahead of its announcement.
    ASSERT_EQ(server_seen.size(), 4u);
    ASSERT_EQ(server_seen[0].kind, EventRecorder::Entry::Link);
    EXPECT_TRUE(server_seen[0].link.up);
    EXPECT_EQ(server_seen[0].link.transport, TransportType::TcpServer);
    const PeerInfo client_peer = server_seen[0].link.peer;
    EXPECT_EQ(client_peer.address, "127.0.0.1");
    EXPECT_EQ(client_peer.peer_id, "127.0.0.1:" + std::to_string(client_peer.port));
    EXPECT_EQ(message_ids(server_events.envelopes()), (std::vector<uint64_t>{1, 2, 3}));
    for (const auto& e : server_events.envelopes()) {
        EXPECT_EQ(e.transport, TransportType::TcpServer);
        EXPECT_EQ(e.peer.peer_id, client_peer.peer_id);
        EXPECT_EQ(e.envelope.payload, testing::envelope_with_payload(100, e.envelope.message_id).payload);
    }

    EXPECT_GT(server.send_envelope(client_peer.peer_id, testing::envelope_with_payload(10, 42)), 0);
    ASSERT_TRUE(client_events.wait_envelopes(1));
    const auto reply = client_events.envelopes().at(0);
    EXPECT_EQ(reply.transport, TransportType::TcpClient);
    EXPECT_EQ(reply.peer.peer_id, id);
    EXPECT_EQ(reply.envelope.message_id, 42u);
    EXPECT_EQ(client_events.link_count(true), 1u);  // the second connect reused the link

    pool.close_peer(id);
    EXPECT_EQ(client_events.link_count(false), 1u);  // published before close_peer returned
    ASSERT_TRUE(server_events.wait_links(false, 1));
    EXPECT_EQ(server_events.entries().back().link.peer.peer_id, client_peer.peer_id);
    // After link-down, both ends refuse writes with SEND_FAILED.
    EXPECT_EQ(server.send(client_peer.peer_id, {1, 2, 3}), SEND_FAILED);
    EXPECT_EQ(pool.send(id, {1, 2, 3}), SEND_FAILED);
    EXPECT_TRUE(client_events.errors().empty());
}

TEST_F(TcpLink, LostConnectionIsReportedAndReconnected) {
    const std::string id = connect_pool();
    // Stopping the server ends the pool's connection, which the pool reports as a link-down.
    server.stop();
    ASSERT_TRUE(client_events.wait_links(false, 1));
    EXPECT_EQ(pool.send(id, {1, 2, 3}), SEND_FAILED);

    // Back on the same port; on a busy machine another process's connection may
    // hold it for a moment.
    config.tcp_listen_port = port;
    ASSERT_TRUE(testing::eventually([&] { return server.start(config, &server_bus) == ErrorCode::OK; }));
    // Reconnecting to the same host and port yields the same id, and a second link-up.
    EXPECT_EQ(connect_pool(), id);
    EXPECT_EQ(client_events.link_count(true), 2u);
    EXPECT_GT(pool.send_envelope(id, testing::envelope_with_payload(5, 9)), 0);
    ASSERT_TRUE(server_events.wait_envelopes(1));
}

TEST_F(TcpLink, StopEndsEveryLivePeerBeforeReturning) {
    EventBus other_bus;
    TcpClientPool other_pool;
    ASSERT_EQ(other_pool.start(config, &other_bus), ErrorCode::OK);
    std::string other_id;
    ASSERT_EQ(other_pool.connect_peer("127.0.0.1", port, &other_id), ErrorCode::OK);
    connect_pool();
    ASSERT_TRUE(server_events.wait_links(true, 2));

    server.stop();
    // No wait is needed, because stop returns only after both readers have published their
    // link-downs.
    EXPECT_EQ(server_events.link_count(false), 2u);
    EXPECT_EQ(server.local_port(), 0);
    // A second stop returns at once and publishes nothing more.
    server.stop();
    EXPECT_EQ(server_events.link_count(false), 2u);

    // The pool side, with two live connections to two servers.
    ASSERT_TRUE(client_events.wait_links(false, 1));
    // Two servers on free ports and one pool connection to each; pool.stop must end both before it
    // returns.
    TcpServer second;
    ASSERT_EQ(server.start(config, &server_bus), ErrorCode::OK);
    ASSERT_EQ(second.start(config, &server_bus), ErrorCode::OK);
    ASSERT_EQ(pool.connect_peer("127.0.0.1", server.local_port()), ErrorCode::OK);
    ASSERT_EQ(pool.connect_peer("127.0.0.1", second.local_port()), ErrorCode::OK);
    pool.stop();
    // The earlier link-down plus these two makes 3.
    EXPECT_EQ(client_events.link_count(false), 3u);
    EXPECT_EQ(pool.connect_peer("127.0.0.1", server.local_port()), ErrorCode::RUNTIME_STOPPED);
    // Two link-downs from the first server stop, plus one each from server and second on the
    // shared bus, makes 4.
    ASSERT_TRUE(server_events.wait_links(false, 4));
}

TEST_F(TcpLink, BroadcastReachesLiveClientsPastADeadOne) {
    std::vector<std::unique_ptr<asio::ip::tcp::socket>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<asio::ip::tcp::socket>(io));
        connect_raw(*clients.back());
    }
    // Closing the middle client ends its reader. The broadcast afterwards must still reach both
    // neighbours whole.
    clients[1]->close();
    ASSERT_TRUE(server_events.wait_links(false, 1));

    const auto envelope = testing::envelope_with_payload(64, 5);
    server.broadcast_envelope(envelope);
    const auto frame = testing::encode_frame(envelope);
    EXPECT_EQ(read_bytes(*clients[0], frame.size()), frame);
    EXPECT_EQ(read_bytes(*clients[2], frame.size()), frame);
}

TEST_F(TcpLink, ConnectFailures) {
    // Binds a free port and closes it again, leaving a port where a connect should be refused.
    asio::ip::tcp::acceptor probe(io, loopback_tcp(0));
    const uint16_t closed_port = probe.local_endpoint().port();
    probe.close();

    const struct {
        const char* host;
        uint16_t port;
        ErrorCode code;
        bool error_event;
    } cases[] = {
        {"localhost", port, ErrorCode::INVALID_ARGUMENT, false},
        {"not an address", port, ErrorCode::INVALID_ARGUMENT, false},
        {"127.0.0.1", closed_port, ErrorCode::CONNECT_ERROR, true},
        {"::1", port, ErrorCode::CONNECT_ERROR, true},  // IPv4 sockets only
    };
    for (const auto& c : cases) {
        const size_t errors_before = client_events.errors().size();
        std::string id = "unchanged";
        // The id out-parameter must stay untouched on every failure.
        EXPECT_EQ(pool.connect_peer(c.host, c.port, &id), c.code) << c.host;
        EXPECT_EQ(id, "unchanged");
        const auto errors = client_events.errors();
        // Only attempts that reached a connect publish an error event; rejected arguments return
        // without one.
        ASSERT_EQ(errors.size(), errors_before + (c.error_event ? 1 : 0)) << c.host;
        if (c.error_event) {
            const ErrorEvent& e = errors.back();
            EXPECT_EQ(e.code, c.code);
            EXPECT_EQ(e.transport, TransportType::TcpClient);
            EXPECT_EQ(e.peer.peer_id, std::string(c.host) + ":" + std::to_string(c.port));
            EXPECT_EQ(e.message.rfind("tcp connect failed: ", 0), 0u) << e.message;
        }
    }
    // None of the attempts produced a link event of either kind.
    EXPECT_TRUE(client_events.links().empty());

    TcpClientPool unstarted;
    // A pool that was never started refuses to connect, and a null bus is rejected at start.
    EXPECT_EQ(unstarted.connect_peer("127.0.0.1", port), ErrorCode::RUNTIME_STOPPED);
    EXPECT_EQ(unstarted.start(config, nullptr), ErrorCode::INVALID_ARGUMENT);
    TcpServer no_bus;
    EXPECT_EQ(no_bus.start(config, nullptr), ErrorCode::INVALID_ARGUMENT);
}

TEST_F(TcpLink, ConnectGivesUpAtTheDeadline) {
    // A listener with backlog 0 and one connection queued lets further
    // loopback connects hang.
    asio::ip::tcp::acceptor full(io);
    full.open(asio::ip::tcp::v4());
    full.bind(loopback_tcp(0));
    full.listen(0);
    const uint16_t full_port = full.local_endpoint().port();
    asio::ip::tcp::socket queued(io);
    queued.connect(loopback_tcp(full_port));

    // Each timeout value, including 0, must end in TIMEOUT with a matching error event.
    for (uint32_t timeout_ms : {150u, 0u}) {
        RuntimeConfig short_wait = config;
        short_wait.tcp_connect_timeout_ms = timeout_ms;
        TcpClientPool hanging;
        ASSERT_EQ(hanging.start(short_wait, &client_bus), ErrorCode::OK);
        const ErrorCode code = hanging.connect_peer("127.0.0.1", full_port);
        if (code == ErrorCode::OK) {
            // Without a hanging connect there is nothing for the deadline to cut short.
            GTEST_SKIP() << "this kernel accepts beyond the backlog; no hanging connect to test";
        }
        EXPECT_EQ(code, ErrorCode::TIMEOUT) << timeout_ms;
        ASSERT_FALSE(client_events.errors().empty());
        EXPECT_EQ(client_events.errors().back().code, ErrorCode::TIMEOUT);
    }
}

TEST_F(TcpLink, BusyPortIsABindError) {
    asio::ip::tcp::acceptor holder(io);  // no reuse-address
    holder.open(asio::ip::tcp::v4());
    // Port 0 asks the OS for a free port, which the holder then keeps listening on.
    holder.bind(asio::ip::tcp::endpoint(asio::ip::address_v4::any(), 0));
    holder.listen();
    RuntimeConfig busy = config;
    busy.tcp_listen_port = holder.local_endpoint().port();

    TcpServer blocked;
    // The server's reuse_address does not override a port held by an active listener, so binding
    // fails.
    EXPECT_EQ(blocked.start(busy, &server_bus), ErrorCode::BIND_ERROR);
    EXPECT_EQ(blocked.local_port(), 0);
    // After a failed start, the same object starts normally on another port.
    EXPECT_EQ(blocked.start(config, &server_bus), ErrorCode::OK);
    EXPECT_NE(blocked.local_port(), 0);
}

TEST_F(TcpLink, StreamIsReassembledAcrossWritesAndDamageIsSkipped) {
    asio::ip::tcp::socket raw(io);
    connect_raw(raw);
    // Disables coalescing, so the small pieces below are more likely to arrive in separate reads
    // and test reassembly.
    raw.set_option(asio::ip::tcp::no_delay(true));

    const auto a = testing::frame_with_payload(300, 1);
    auto damaged = testing::frame_with_payload(40, 2);
    // Flipping the last byte breaks the frame's check, which the trace below expects as
    // checksum-mismatch.
    damaged[damaged.size() - 1] ^= 0xFF;
    const auto c = testing::frame_with_payload(20, 3);
    const auto d = testing::frame_with_payload(500, 4);

    // Leading bytes that start no frame must be skipped.
    asio::write(raw, asio::buffer(std::string("noise")));
    size_t offset = 0;
    // Frame a is written in pieces of 1, 13 and 50 bytes starting at offsets 0, 1 and 14; the rest
    // goes from offset 64.
    for (size_t piece : {1, 13, 50}) {
        asio::write(raw, asio::buffer(a.data() + offset, piece));
        offset += piece;
    }
    asio::write(raw, asio::buffer(a.data() + offset, a.size() - offset));
    std::vector<uint8_t> tail = testing::concat(damaged, c);
    tail.insert(tail.end(), d.begin(), d.begin() + d.size() / 2);  // the peer goes away mid-frame
    asio::write(raw, asio::buffer(tail));
    raw.close();

    ASSERT_TRUE(server_events.wait_links(false, 1));
    const auto seen = server_events.entries();
    // Link-up, envelopes 1 and 3, then link-down: 4 entries. The damaged frame and the half frame
    // produce no event.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen.front().kind, EventRecorder::Entry::Link);
    EXPECT_EQ(message_ids(server_events.envelopes()), (std::vector<uint64_t>{1, 3}));
    EXPECT_EQ(server_events.envelopes()[0].envelope.payload, testing::envelope_with_payload(300, 1).payload);
    EXPECT_EQ(seen.back().kind, EventRecorder::Entry::Link);

    size_t decoded = 0;
    std::vector<std::string> failures;
    for (const auto& r : server_bus.packet_trace_snapshot()) {
        EXPECT_EQ(r.transport, TransportType::TcpServer);
        if (r.stage == PacketTraceStage::Decoded) ++decoded;
        if (r.stage == PacketTraceStage::DecodeFailed) failures.push_back(r.detail);
    }
    // Only frames a and c decode; the damaged one fails and the half frame never completes.
    EXPECT_EQ(decoded, 2u);
    ASSERT_FALSE(failures.empty());
    EXPECT_EQ(failures.front(), "checksum-mismatch");
}

TEST_F(TcpLink, FrameSizesUpToTheLimitAndNoFurther) {
    const std::string id = connect_pool();
    ASSERT_TRUE(server_events.wait_links(true, 1));
    const std::string client_id = server_events.links().at(0).peer.peer_id;

    const struct {
        size_t payload;
        bool delivered;
    } cases[] = {
        {200000, true},
        {limits::tcp_max_frame_bytes - FRAME_OVERHEAD, true},
        {limits::tcp_max_frame_bytes - FRAME_OVERHEAD + 1, false},
    };
    size_t expected = 0;
    for (const auto& c : cases) {
        // Delivered cases use message ids 100 and 101, since expected counts only the delivered
        // ones.
        const SecureEnvelope e = testing::envelope_with_payload(c.payload, 100 + expected);
        const int up = pool.send_envelope(id, e);
        const int down = server.send_envelope(client_id, e);
        if (!c.delivered) {
            EXPECT_EQ(up, SEND_ENCODE_ERROR) << c.payload;
            EXPECT_EQ(down, SEND_ENCODE_ERROR) << c.payload;
            continue;
        }
        // A send returns the frame length. For example, a 200000-byte payload gives 200000 + 86 =
        // 200086.
        EXPECT_EQ(up, static_cast<int>(c.payload + FRAME_OVERHEAD));
        // Both directions frame the same envelope to the same length.
        EXPECT_EQ(down, up);
        ++expected;
        ASSERT_TRUE(server_events.wait_envelopes(expected));
        ASSERT_TRUE(client_events.wait_envelopes(expected));
        EXPECT_EQ(server_events.envelopes().back().envelope.payload, e.payload);
        EXPECT_EQ(client_events.envelopes().back().envelope.payload, e.payload);
    }

    SecureEnvelope unframable = testing::envelope_with_payload(1, 1);
    // A target list this long cannot be framed, so both ends refuse it before writing anything.
    unframable.target.target_ids.assign(70000, 1);
    EXPECT_EQ(pool.send_envelope(id, unframable), SEND_ENCODE_ERROR);
    EXPECT_EQ(server.send_envelope(client_id, unframable), SEND_ENCODE_ERROR);
    // An empty write succeeds with 0 bytes.
    EXPECT_EQ(pool.send(id, {}), 0);
    // None of the refused sends dropped the link.
    EXPECT_EQ(client_events.link_count(false), 0u);
}

// A newcomer beyond the cap takes the slot of the connection without an
// authenticated session that has gone longest without a valid frame; with
// every slot held by an authenticated one, that of the one silent longest
// whose peer holds no control; with every peer in control, the newcomer is
// closed.
TEST_F(TcpLink, QuietConnectionsMakeRoomInTurnAndOnlyControlKeepsASlot) {
    // Quiet limits beyond the test's length, however slow the machine: only
    // the cap makes room here.
    server.stop();
    TcpServer patient({std::chrono::minutes(10), std::chrono::minutes(10)});
    ASSERT_EQ(patient.start(config, &server_bus), ErrorCode::OK);
    port = patient.local_port();
    std::vector<std::unique_ptr<asio::ip::tcp::socket>> clients;
    std::vector<std::string> ids;
    const auto frame = testing::frame_with_payload(4, 1);
    // Fills every slot. Each client sends one frame in turn, so they are heard in index order and
    // client 1 is heard before clients 2 and up.
    for (size_t i = 0; i < limits::max_tcp_server_clients; ++i) {
        clients.push_back(std::make_unique<asio::ip::tcp::socket>(io));
        ids.push_back(connect_raw(*clients.back()));
        asio::write(*clients.back(), asio::buffer(frame));
        ASSERT_TRUE(server_events.wait_envelopes(i + 1));
    }
    // True when a send succeeds and at least one byte of it reaches the client.
    const auto still_served = [&](size_t i, uint64_t message_id) {
        return patient.send_envelope(ids[i], testing::envelope_with_payload(4, message_id)) > 0 &&
               !read_bytes(*clients[i], 1).empty();
    };
    // Client 0 is authenticated and in control for ten minutes, so neither pass can choose it.
    patient.mark_authenticated(ids[0]);
    patient.hold_control_for(ids[0], std::chrono::minutes(10));

    asio::ip::tcp::socket newcomer(io);
    const std::string newcomer_id = connect_raw(newcomer);
    // Clients 1 and up have no session, and client 1 was heard earliest among them.
    EXPECT_TRUE(closed_by_peer(*clients[1])) << "the quietest one without a session";
    EXPECT_TRUE(still_served(0, 2)) << "the authenticated one stays";
    ASSERT_GT(patient.send_envelope(newcomer_id, testing::envelope_with_payload(4, 3)), 0);

    patient.mark_authenticated(newcomer_id);
    // Now every client holds a session, and only client 0 holds control.
    for (size_t i = 2; i < ids.size(); ++i) patient.mark_authenticated(ids[i]);
    asio::ip::tcp::socket second(io);
    const std::string second_id = connect_raw(second);
    // The search moves to trusted clients without control, and client 2's frame is the oldest
    // among those.
    EXPECT_TRUE(closed_by_peer(*clients[2])) << "the quietest one whose peer holds no control";
    EXPECT_TRUE(still_served(0, 4)) << "the quieter one in control stays";

    patient.mark_authenticated(second_id);
    for (const std::string& id : {newcomer_id, second_id}) patient.hold_control_for(id, std::chrono::minutes(10));
    // Every client now holds control, so no slot can be taken.
    for (size_t i = 3; i < ids.size(); ++i) patient.hold_control_for(ids[i], std::chrono::minutes(10));
    asio::ip::tcp::socket refused(io);
    refused.connect(loopback_tcp(port));
    // The refused newcomer is closed before it is announced.
    EXPECT_TRUE(closed_by_peer(refused));
    // The initial clients plus newcomer and second make the cap plus 2 link-ups; the refused one
    // published none.
    EXPECT_EQ(server_events.link_count(true), limits::max_tcp_server_clients + 2);
    EXPECT_TRUE(still_served(0, 5));
}

// An authenticated peer in control must be heard again by the end of its
// control time: one that stays silent is closed then. One whose control was
// taken back, or that never held any, may stay silent.
TEST_F(TcpLink, SilentPastItsControlTimeIsClosedUnlessControlEnded) {
    const auto frame = testing::frame_with_payload(4, 1);
    std::vector<std::unique_ptr<asio::ip::tcp::socket>> clients;
    std::vector<std::string> ids;
    for (size_t i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<asio::ip::tcp::socket>(io));
        ids.push_back(connect_raw(*clients.back()));
        asio::write(*clients.back(), asio::buffer(frame));
        ASSERT_TRUE(server_events.wait_envelopes(i + 1));
        server.mark_authenticated(ids.back());
    }
    const auto control_time = std::chrono::milliseconds(200);
    server.hold_control_for(ids[1], control_time);
    // Setting control and then clearing it leaves client 1 with no deadline.
    server.hold_control_for(ids[1], std::nullopt);  // control ended
    server.hold_control_for(ids[2], control_time);  // set last: passes last

    // Client 2 passes its 200 ms deadline without a frame and is closed.
    EXPECT_TRUE(closed_by_peer(*clients[2]));
    // Only client 2 was closed; the client that never held control and the one whose control was
    // cleared stay.
    EXPECT_EQ(server_events.link_count(false), 1u);
    for (size_t i = 0; i < 2; ++i) {
        ASSERT_GT(server.send_envelope(ids[i], testing::envelope_with_payload(4, 2)), 0);
        EXPECT_FALSE(read_bytes(*clients[i], 1).empty()) << "client " << i;
    }
}

// What the reader of an accepted connection is already waiting for when
// another thread gives its peer a shorter control time.
struct WaitInProgress {
    const char* name;
    bool sends_frame;  // else one byte that starts no frame
    bool authenticated_by_own_frame;
    // Set from the handler of the connection's own frame, as hold_control_for allows for
    // extending.
    std::optional<std::chrono::milliseconds> own_control_time;
};

class TcpLinkWait : public TcpLink, public ::testing::WithParamInterface<WaitInProgress> {};

// The new control time takes effect on time, not once the longer wait ends.
TEST_P(TcpLinkWait, ShorterControlTimeCutsTheWaitShort) {
#if !defined(__linux__)
    GTEST_SKIP() << "tells a waiting reader by its system call in /proc";
#endif
    const WaitInProgress& given = GetParam();
    server.stop();
    TcpServer patient({std::chrono::minutes(10), std::chrono::minutes(10)});
    std::atomic<pid_t> reader{0};
    // Both run on the connection's reader thread, before it waits again.
    const uint64_t traces = server_bus.subscribe_packet_trace([&](const PacketTraceRecord&) { reader = ::gettid(); });
    const uint64_t frames = server_bus.subscribe_envelope([&](const EnvelopeEvent& e) {
        if (given.authenticated_by_own_frame) patient.mark_authenticated(e.peer.peer_id);
        // For LongerControlTime, the reader's own frame sets a ten-minute deadline before it waits
        // again.
        if (given.own_control_time) patient.hold_control_for(e.peer.peer_id, *given.own_control_time);
    });
    ASSERT_EQ(patient.start(config, &server_bus), ErrorCode::OK);
    port = patient.local_port();

    asio::ip::tcp::socket client(io);
    const std::string id = connect_raw(client);
    // In FirstFrameLimit, the reader takes this byte and goes back to waiting under the
    // first-frame limit.
    asio::write(client, asio::buffer(given.sends_frame ? testing::frame_with_payload(4, 1) : std::vector<uint8_t>{0}));
    if (given.sends_frame) {
        ASSERT_TRUE(server_events.wait_envelopes(1));
    }
    // Proceeds only once the reader is blocked in poll, so the shorter time must cut into a wait
    // already under way.
    ASSERT_TRUE(testing::eventually([&] { return reader.load() != 0 && waiting_in_poll(reader.load()); }));

    if (!given.authenticated_by_own_frame) {
        patient.mark_authenticated(id);
    }
    // 200 ms is far shorter than the ten-minute limits or the absent limit in force. A close
    // within WAIT_LIMIT shows the waiting reader was woken.
    patient.hold_control_for(id, std::chrono::milliseconds(200));
    EXPECT_TRUE(closed_by_peer(client));
    EXPECT_EQ(server_events.link_count(false), 1u);
    server_bus.unsubscribe(traces);
    server_bus.unsubscribe(frames);
}

// The four waits: the first-frame limit, the idle limit, no limit once authenticated, and a longer
// control time set from the peer's own frame.
INSTANTIATE_TEST_SUITE_P(
    Waits, TcpLinkWait,
    ::testing::Values(WaitInProgress{"FirstFrameLimit", false, false, std::nullopt},
                      WaitInProgress{"IdleLimit", true, false, std::nullopt},
                      WaitInProgress{"NoLimit", true, true, std::nullopt},
                      WaitInProgress{"LongerControlTime", true, true, std::chrono::minutes(10)}),
    [](const auto& info) { return std::string(info.param.name); });

// A connection without an authenticated session must keep delivering valid
// frames: one that goes quiet past the idle limit is closed, an
// authenticated one is not.
TEST_F(TcpLink, QuietPastTheIdleLimitIsClosedUnlessAuthenticated) {
    server.stop();
    // The first-frame limit is far away and the idle limit is 200 ms, so only idling can close a
    // connection here.
    TcpServer strict({std::chrono::minutes(10), std::chrono::milliseconds(200)});
    ASSERT_EQ(strict.start(config, &server_bus), ErrorCode::OK);
    port = strict.local_port();
    const auto frame = testing::frame_with_payload(4, 1);

    asio::ip::tcp::socket trusted(io);
    const std::string trusted_id = connect_raw(trusted);
    asio::write(trusted, asio::buffer(frame));
    ASSERT_TRUE(server_events.wait_envelopes(1));
    strict.mark_authenticated(trusted_id);

    asio::ip::tcp::socket quiet(io);
    connect_raw(quiet);
    // This client sends a valid frame but no session follows, so after 200 ms of quiet it is
    // closed.
    asio::write(quiet, asio::buffer(frame));
    EXPECT_TRUE(closed_by_peer(quiet));
    // Both clients' frames were delivered before the quiet one was closed.
    EXPECT_EQ(server_events.envelopes().size(), 2u);
    ASSERT_GT(strict.send_envelope(trusted_id, testing::envelope_with_payload(4, 2)), 0);
    EXPECT_FALSE(read_bytes(trusted, 1).empty());
    EXPECT_EQ(server_events.link_count(false), 1u);
}

// Silent connections cannot lock a real peer out: with every slot held by
// one, a newcomer takes the slot of the one that has waited longest.
TEST_F(TcpLink, SilentConnectionsMakeRoomForARealPeer) {
    // A far deadline, so that on a slow machine only eviction closes one.
    server.stop();
    TcpServer patient({std::chrono::minutes(10), std::chrono::minutes(10)});
    ASSERT_EQ(patient.start(config, &server_bus), ErrorCode::OK);
    port = patient.local_port();

    std::vector<std::unique_ptr<asio::ip::tcp::socket>> silent;
    for (size_t i = 0; i < limits::max_tcp_server_clients; ++i) {
        silent.push_back(std::make_unique<asio::ip::tcp::socket>(io));
        // Fills every slot with clients that never send a frame.
        connect_raw(*silent.back());
    }

    // The pool's connection arrives beyond the cap as the newcomer.
    const std::string id = connect_pool();
    ASSERT_TRUE(server_events.wait_links(true, limits::max_tcp_server_clients + 1));
    // The first silent client has waited longest, so its slot goes.
    EXPECT_TRUE(closed_by_peer(*silent.front()));
    ASSERT_GT(pool.send_envelope(id, testing::envelope_with_payload(4, 7)), 0);
    ASSERT_TRUE(server_events.wait_envelopes(1));
    EXPECT_EQ(server_events.link_count(false), 1u);
    const auto down = server_events.links();
    // Exactly one link-down, and it belongs to the first silent client's port.
    EXPECT_EQ(std::count_if(down.begin(), down.end(),
                            [&](const LinkEvent& l) {
                                return !l.up &&
                                       l.peer.port == silent.front()->local_endpoint().port();
                            }),
              1);
}

// A connection that sends nothing valid is closed at the first-frame
// deadline; one that has delivered a frame is not.
TEST_F(TcpLink, ConnectionWithoutAValidFrameIsClosedAtTheDeadline) {
    asio::ip::tcp::socket talking(io);
    connect_raw(talking);
    asio::write(talking, asio::buffer(testing::frame_with_payload(4, 1)));
    ASSERT_TRUE(server_events.wait_envelopes(1));

    asio::ip::tcp::socket silent(io);
    connect_raw(silent);
    // Bytes that form no valid frame don't count as the first frame.
    asio::write(silent, asio::buffer(std::string("not a frame")));
    // Closed at the default first-frame deadline, while the client that sent a frame stays.
    EXPECT_TRUE(closed_by_peer(silent));
    EXPECT_EQ(server_events.link_count(false), 1u);
    EXPECT_GT(server.send_envelope("127.0.0.1:" + std::to_string(talking.local_endpoint().port()),
                                   testing::envelope_with_payload(4, 2)),
              0);
}

TEST_F(TcpLink, StalledReaderNeverLeavesHalfAFrameOnALiveConnection) {
    asio::ip::tcp::socket raw(io);
    const std::string client_id = connect_raw(raw);

    // The peer reads nothing until a write gives up.
    const auto big = testing::frame_with_payload(200000, 1);
    size_t whole_frames = 0;
    // Each send either writes a whole frame or fails. The loop stops at the first failure, once
    // the unread peer's buffers are full.
    while (server.send(client_id, big) > 0) {
        ++whole_frames;
        // Guards against a peer whose buffers never fill, which would loop forever.
        ASSERT_LT(whole_frames, 1000u) << "the peer's buffers never filled";
    }

    // Now drain, and try one more frame while draining: it goes through
    // only if the connection was left intact.
    EnvelopeStreamParser parser(64u << 20, 64u << 20);
    size_t good = 0;
    size_t damaged = 0;
    bool marker_seen = false;
    std::thread drain([&] {
        std::vector<uint8_t> chunk(65536);
        while (!marker_seen) {
            pollfd p{raw.native_handle(), POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(testing::WAIT_LIMIT).count())) <= 0) break;
            std::error_code ec;
            const size_t n = raw.read_some(asio::buffer(chunk), ec);
            if (ec) break;
            parser.feed(chunk.data(), n);
            EnvelopeStreamParseEvent event;
            while (parser.pop_next_event(&event, 0)) {
                if (event.kind != EnvelopeStreamParseEvent::kEnvelope) {
                    ++damaged;
                } else if (event.result.envelope.message_id == 999) {
                    marker_seen = true;
                } else {
                    ++good;
                }
                // Resets the event so nothing from one pop leaks into the next.
                event = EnvelopeStreamParseEvent{};
            }
        }
    });
    // Sent while the drain runs, so it can go through as room appears.
    const int marker = server.send_envelope(client_id, testing::envelope_with_payload(10, 999));
    drain.join();

    // No frame was cut mid-way on a connection that stayed open.
    EXPECT_EQ(damaged, 0u);
    // Every send that succeeded arrived whole.
    EXPECT_EQ(good, whole_frames);
    if (marker > 0) {
        EXPECT_TRUE(marker_seen);
        EXPECT_EQ(parser.size(), 0u);
        EXPECT_EQ(server_events.link_count(false), 0u);
    } else {
        // The failed write had started: the connection was closed instead.
        EXPECT_FALSE(marker_seen);
        EXPECT_TRUE(server_events.wait_links(false, 1));
    }
}

TEST_F(TcpLink, ReconnectFromTheLinkDownHandlerReplacesTheDeadEntry) {
    asio::ip::tcp::acceptor listener(io, loopback_tcp(0));
    const uint16_t listener_port = listener.local_endpoint().port();
    std::atomic<int> downs{0};
    std::promise<ErrorCode> reconnect;
    // Runs on the reader thread of the connection that just ended.
    const uint64_t sub = client_bus.subscribe_link([&](const LinkEvent& e) {
        // Only the first link-down reconnects. A second set_value on the promise would throw, and
        // a later link-down comes at stop.
        if (!e.up && downs++ == 0) reconnect.set_value(pool.connect_peer("127.0.0.1", listener_port));
    });
    auto reconnected = reconnect.get_future();

    ASSERT_EQ(pool.connect_peer("127.0.0.1", listener_port), ErrorCode::OK);
    asio::ip::tcp::socket first(io);
    ASSERT_TRUE(accept_one(listener, first));
    // Closing the accepted side ends the pool's connection, which triggers the reconnect from the
    // handler.
    first.close();
    asio::ip::tcp::socket second(io);
    ASSERT_TRUE(accept_one(listener, second));
    ASSERT_EQ(reconnected.wait_for(testing::WAIT_LIMIT), std::future_status::ready);
    EXPECT_EQ(reconnected.get(), ErrorCode::OK);
    EXPECT_EQ(client_events.link_count(true), 2u);

    pool.stop();
    // Both the first link and the reconnected one end with a link-down.
    EXPECT_EQ(client_events.link_count(false), 2u);
    client_bus.unsubscribe(sub);
}

TEST_F(TcpLink, ConcurrentConnectsToOneNewPeerShareOneLink) {
    constexpr int rounds = 20;
    for (int round = 0; round < rounds; ++round) {
        std::string ids[2];
        ErrorCode codes[2] = {ErrorCode::INTERNAL, ErrorCode::INTERNAL};
        // Two threads connect to the same new peer at once. Both must succeed with the same id and
        // one link-up.
        std::thread other([&] { codes[1] = pool.connect_peer("127.0.0.1", port, &ids[1]); });
        codes[0] = pool.connect_peer("127.0.0.1", port, &ids[0]);
        other.join();
        EXPECT_EQ(codes[0], ErrorCode::OK);
        EXPECT_EQ(codes[1], ErrorCode::OK);
        EXPECT_EQ(ids[0], ids[1]);
        // Closing each round's link makes the next round connect to a new peer again.
        pool.close_peer(ids[0]);
    }
    pool.stop();
    // One link-up and one link-down per round.
    EXPECT_EQ(client_events.link_count(true), static_cast<size_t>(rounds));
    EXPECT_EQ(client_events.link_count(false), static_cast<size_t>(rounds));
}

TEST_F(TcpLink, StopWhileConnectingStartsNoReader) {
    // The link-up handler runs on the connecting thread, between the
    // connect and the start of the reader.
    const uint64_t sub = client_bus.subscribe_link([&](const LinkEvent& e) {
        if (e.up) pool.stop();
    });
    // A pool stopped during the connect reports RUNTIME_STOPPED rather than success.
    EXPECT_EQ(pool.connect_peer("127.0.0.1", port), ErrorCode::RUNTIME_STOPPED);
    client_bus.unsubscribe(sub);
    const auto links = client_events.links();
    // The link-up that triggered the stop is still paired with its link-down.
    ASSERT_EQ(links.size(), 2u);
    EXPECT_TRUE(links[0].up);
    EXPECT_FALSE(links[1].up);

    // The same pool starts again and connects normally afterwards.
    ASSERT_EQ(pool.start(config, &client_bus), ErrorCode::OK);
    const std::string id = connect_pool();
    EXPECT_GT(pool.send_envelope(id, testing::envelope_with_payload(5, 1)), 0);
    ASSERT_TRUE(server_events.wait_envelopes(1));
}

// Both ends of a link connection, outgoing and accepted, probe a quiet peer
// with the short keep-alive timings, so that one gone without a close is found.
TEST_F(TcpLink, EveryLinkConnectionProbesItsPeer) {
    connect_pool();
    ASSERT_TRUE(server_events.wait_links(true, 1));
    const uint16_t client_port = server_events.links().at(0).peer.port;
    struct Option {
        const char* name;
        int level;
        int option;
        int value;
    };
    const std::vector<Option> options = {
        {"SO_KEEPALIVE", SOL_SOCKET, SO_KEEPALIVE, 1},
        {"TCP_NODELAY", IPPROTO_TCP, TCP_NODELAY, 1},
#if defined(TCP_KEEPIDLE)
        {"TCP_KEEPIDLE", IPPROTO_TCP, TCP_KEEPIDLE, limits::tcp_keepalive_idle_s},
#endif
#if defined(TCP_KEEPINTVL)
        {"TCP_KEEPINTVL", IPPROTO_TCP, TCP_KEEPINTVL, limits::tcp_keepalive_interval_s},
#endif
#if defined(TCP_KEEPCNT)
        {"TCP_KEEPCNT", IPPROTO_TCP, TCP_KEEPCNT, limits::tcp_keepalive_probes},
#endif
#if defined(TCP_USER_TIMEOUT)
        {"TCP_USER_TIMEOUT", IPPROTO_TCP, TCP_USER_TIMEOUT, limits::tcp_unacknowledged_timeout_ms},
#endif
    };
    // Finds both sockets in this process: the pool's outgoing one from the client port to the
    // server, and the server's accepted one the other way.
    const std::pair<const char*, int> ends[] = {{"outgoing", tcp_socket_between(client_port, port)},
                                                {"accepted", tcp_socket_between(port, client_port)}};
    for (const auto& [kind, fd] : ends) {
        SCOPED_TRACE(kind);
        ASSERT_GE(fd, 0);
        for (const Option& o : options) {
            EXPECT_EQ(socket_option(fd, o.level, o.option), o.value) << o.name;
        }
    }
}

// How an outgoing connection ends by itself, while its pool runs on.
enum class OwnEnd { PeerClosed, WriteStalled };

class TcpClientPoolDeathTest : public TcpLink, public ::testing::WithParamInterface<OwnEnd> {
protected:
    // Ends the pool's one connection, waits until its reader thread has
    // ended, then exits with the pool still running, as a program that
    // never stops its link does. 0, or 1 with what failed on stderr.
    [[noreturn]] void exit_after_the_reader_ended(OwnEnd end) {
        const auto fail = [](const char* what) {
            std::fprintf(stderr, "%s\n", what);
            std::exit(1);
        };
        std::atomic<pid_t> reader{0};
        // Never unsubscribed; the process exits before the fixture ends.
        client_bus.subscribe_link([&](const LinkEvent& e) {
            if (!e.up) reader = ::gettid();  // on the reader's thread
        });
        asio::ip::tcp::acceptor listener(io, loopback_tcp(0));
        std::string id;
        if (pool.connect_peer("127.0.0.1", listener.local_endpoint().port(), &id) != ErrorCode::OK) fail("no connect");
        asio::ip::tcp::socket peer(io);
        if (!accept_one(listener, peer)) fail("no accept");
        if (end == OwnEnd::PeerClosed) {
            peer.close();
        } else {
            // The peer reads nothing, so a write stalls past the write limit
            // with part of its frame out and the pool ends the link. Only a
            // write that could not even start leaves the link, and then the
            // peer reads a little.
            peer.non_blocking(true);
            const auto frame = testing::frame_with_payload(200001, 1);
            std::vector<uint8_t> drained(1 << 18);
            // Sends until the pool reports the link down, giving up after 1000 attempts.
            for (size_t sends = 0; client_events.link_count(false) == 0; ++sends) {
                if (sends == 1000) fail("no write stalled");
                if (pool.send(id, frame) < 0 && !client_events.wait_links(false, 1)) {
                    std::error_code ignored;
                    peer.read_some(asio::buffer(drained), ignored);
                }
            }
        }
        if (!testing::eventually([&] { return reader.load() != 0 && thread_gone(reader.load()); })) {
            fail("the reader never ended");
        }
        std::exit(0);
    }
};

// The thread sanitizer reports a thread left finished and never joined
// when the process exits.
TEST_P(TcpClientPoolDeathTest, ReaderOfAConnectionEndedByItselfLeavesNoThreadToJoin) {
#if !defined(__linux__)
    GTEST_SKIP() << "tells an ended thread by /proc";
#endif
    // The threadsafe style re-runs the test binary for the child, since this process already has
    // running threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Success means the child exited with 0, with no thread left unjoined.
    EXPECT_EXIT(exit_after_the_reader_ended(GetParam()), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Ends, TcpClientPoolDeathTest, ::testing::Values(OwnEnd::PeerClosed, OwnEnd::WriteStalled),
                         [](const auto& info) {
                             return std::string(info.param == OwnEnd::PeerClosed ? "PeerClosed" : "WriteStalled");
                         });

}  // namespace
}  // namespace corvex
