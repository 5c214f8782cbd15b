// Loopback TCP throughput and latency of the link transports, next to plain
// TCP sockets measured in the same run.
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "link/protocol/protocol_codec.hpp"
#include "link/transport/event_bus.hpp"
#include "link/transport/tcp_client_pool.hpp"
#include "link/transport/tcp_server.hpp"

namespace {

using Clock = std::chrono::steady_clock;
// Measures the link's TcpServer and TcpClientPool on loopback against plain asio sockets that move
// the same byte counts. Throughput tests send BATCH messages and spin until the receiving side's
// atomic counter reaches the running total. Latency tests time PING_PONGS single round trips once
// and report half the median and the 99th-percentile round trip as one-way time. Message sizes for
// the plain sockets come from encoding the same envelope the link sends, so both carry equally
// sized messages.
constexpr int BATCH = 1000;
constexpr int PING_PONGS = 2000;

corvex::SecureEnvelope envelope_of(size_t payload) {
    corvex::SecureEnvelope e;
    e.family = corvex::MessageFamily::StateSnapshot;
    e.message_id = 1;
    e.created_at_ms = 1;
    e.target.target_ids = {1};
    e.payload.assign(payload, 0x5A);
    return e;
}

// Busy-waits with yield instead of sleeping to keep wake-up delay out of the measurement; the
// acquire load pairs with the plain reader's release increments.
void spin_until(const std::atomic<uint64_t>& counter, uint64_t value) {
    while (counter.load(std::memory_order_acquire) < value) std::this_thread::yield();
}

// A server and one connected client pool on an ephemeral loopback port.
struct LinkPair {
    LinkPair() {
        corvex::RuntimeConfig config;
        config.tcp_listen_port = 0;
        // Port 0: the server takes a free port, which the pool then connects to.
        server.start(config, &server_bus);
        pool.start(config, &client_bus);
        pool.connect_peer("127.0.0.1", server.local_port(), &peer_id);
    }
    ~LinkPair() {
        // The pool stops before the server.
        pool.stop();
        server.stop();
    }
    corvex::EventBus server_bus;
    corvex::EventBus client_bus;
    corvex::TcpServer server;
    corvex::TcpClientPool pool;
    std::string peer_id;
};

// Two plain connected blocking sockets.
struct PlainPair {
    // Connect succeeds against the listening acceptor before accept picks up the server end.
    PlainPair() : acceptor(io, {asio::ip::make_address_v4("127.0.0.1"), 0}), client(io), server(io) {
        client.connect(acceptor.local_endpoint());
        acceptor.accept(server);
        client.set_option(asio::ip::tcp::no_delay(true));
        server.set_option(asio::ip::tcp::no_delay(true));
    }
    // io is declared first, so it is constructed before the acceptor and sockets that are built on
    // it in the initializer list.
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor;
    asio::ip::tcp::socket client;
    asio::ip::tcp::socket server;
};

void report_median_one_way(benchmark::State& state, std::vector<double>& round_trips_ns) {
    std::sort(round_trips_ns.begin(), round_trips_ns.end());
    // Halves the round trip and converts ns to µs. With 2,000 samples, the median index is 1,000
    // and the p99 index is 1,980; at least one sample is needed.
    state.counters["one_way_median_us"] = round_trips_ns[round_trips_ns.size() / 2] / 2 / 1000.0;
    state.counters["one_way_p99_us"] = round_trips_ns[round_trips_ns.size() * 99 / 100] / 2 / 1000.0;
}

void BM_LinkTcpFrames(benchmark::State& state) {
    const auto envelope = envelope_of(static_cast<size_t>(state.range(0)));
    // Encoded once here only to learn the frame size for the byte counts.
    const size_t frame_bytes = corvex::ProtocolCodec{}.encode(envelope, true).size();
    // Declared before link, so it outlives the server bus callback that increments it.
    std::atomic<uint64_t> received{0};
    LinkPair link;
    link.server_bus.subscribe_envelope([&](const corvex::EnvelopeEvent&) { received.fetch_add(1); });
    uint64_t sent = 0;
    for (auto _ : state) {
        bool sent_all = true;
        // The send is evaluated before sent_all, so all BATCH sends run even after one fails.
        for (int i = 0; i < BATCH; ++i) sent_all = link.pool.send_envelope(link.peer_id, envelope) > 0 && sent_all;
        if (!sent_all) {
            state.SkipWithError("send failed");
            break;
        }
        sent += BATCH;
        // Waits until the server has received every envelope sent so far.
        spin_until(received, sent);
    }
    state.SetItemsProcessed(static_cast<int64_t>(sent));
    state.SetBytesProcessed(static_cast<int64_t>(sent * frame_bytes));
    state.counters["frame_bytes"] = static_cast<double>(frame_bytes);
}
BENCHMARK(BM_LinkTcpFrames)->Arg(64)->Arg(1024)->UseRealTime();

void BM_PlainTcpStream(benchmark::State& state) {
    const size_t message_bytes = corvex::ProtocolCodec{}.encode(envelope_of(state.range(0)), true).size();
    PlainPair pair;
    std::atomic<uint64_t> received_bytes{0};
    std::atomic<bool> done{false};
    // Counts bytes, not messages, since read_some returns whatever has arrived, up to 4096 bytes.
    std::thread reader([&] {
        std::vector<uint8_t> buffer(4096);
        std::error_code ec;
        while (!done.load()) {
            const size_t n = pair.server.read_some(asio::buffer(buffer), ec);
            if (ec) break;
            received_bytes.fetch_add(n, std::memory_order_release);
        }
    });
    const std::vector<uint8_t> message(message_bytes, 0x5A);
    uint64_t sent = 0;
    for (auto _ : state) {
        for (int i = 0; i < BATCH; ++i) asio::write(pair.client, asio::buffer(message));
        sent += BATCH;
        spin_until(received_bytes, sent * message_bytes);
    }
    done = true;
    // Shutdown ends the reader's blocked read_some with an error; setting done alone would not
    // wake it.
    pair.client.shutdown(asio::socket_base::shutdown_both);
    reader.join();
    state.SetItemsProcessed(static_cast<int64_t>(sent));
    state.SetBytesProcessed(static_cast<int64_t>(sent * message_bytes));
}
BENCHMARK(BM_PlainTcpStream)->Arg(64)->Arg(1024)->UseRealTime();

void BM_LinkTcpPingPong(benchmark::State& state) {
    const auto envelope = envelope_of(16);
    std::atomic<uint64_t> answers{0};
    LinkPair link;
    link.server_bus.subscribe_envelope(
        [&](const corvex::EnvelopeEvent& e) { link.server.send_envelope(e.peer.peer_id, e.envelope); });
    link.client_bus.subscribe_envelope([&](const corvex::EnvelopeEvent&) { answers.fetch_add(1); });
    std::vector<double> samples;
    for (auto _ : state) {
        for (int i = 0; i < PING_PONGS; ++i) {
            const auto start = Clock::now();
            link.pool.send_envelope(link.peer_id, envelope);
            // samples.size() + 1 is the number of answers expected once this round trip is back.
            spin_until(answers, samples.size() + 1);
            samples.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
        }
    }
    report_median_one_way(state, samples);
}
// One iteration holding 2,000 timed round trips.
BENCHMARK(BM_LinkTcpPingPong)->UseRealTime()->Iterations(1);

void BM_PlainTcpPingPong(benchmark::State& state) {
    const size_t message_bytes = corvex::ProtocolCodec{}.encode(envelope_of(16), true).size();
    PlainPair pair;
    std::thread echo([&] {
        std::vector<uint8_t> buffer(message_bytes);
        std::error_code ec;
        // Echoes while full messages arrive; the client's shutdown makes read fail and ends the
        // loop.
        while (asio::read(pair.server, asio::buffer(buffer), ec) == message_bytes) {
            asio::write(pair.server, asio::buffer(buffer), ec);
        }
    });
    std::vector<uint8_t> message(message_bytes, 0x5A);
    std::vector<double> samples;
    for (auto _ : state) {
        for (int i = 0; i < PING_PONGS; ++i) {
            const auto start = Clock::now();
            asio::write(pair.client, asio::buffer(message));
            // The reply is read back into message itself, and the echo returns the same bytes.
            asio::read(pair.client, asio::buffer(message));
            samples.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
        }
    }
    pair.client.shutdown(asio::socket_base::shutdown_both);
    echo.join();
    report_median_one_way(state, samples);
}
BENCHMARK(BM_PlainTcpPingPong)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
