// The C interface over loopback TCP against an in-process simulated vehicle:
// takeoff-to-first-result latency and polled vehicle-state throughput, next
// to a plain TCP ping-pong of the same machine as the floor.
#include <asio.hpp>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "corvex_ffi.h"
#include "link/runtime/runtime.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Measures the C interface against a vehicle runtime in the same process, with both ends on
// loopback. Link builds the whole path once per benchmark: the vehicle runtime listens on an
// ephemeral port, and the C runtime connects, opens a session and gains authority. Its event queue
// is then emptied before any timing starts. Timed loops publish through the C calls and spin on
// corvex_runtime_poll_event until the expected event kind comes out, while the vehicle side
// publishes through the C++ runtime. BM_TcpPingPong sets the floor with raw asio sockets and no
// link code.
constexpr uint32_t kVehicleId = 7;
constexpr uint32_t kGroundId = 1007;

// Turns a failed setup step into a std::runtime_error carrying `what`, so a setup failure surfaces
// as an exception that names the step.
void require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

// Polls `done` until it holds; setup only, never inside a timed region.
template <typename Done>
void wait_for(Done done, const char* what) {
    // Gives up after 30 s and checks every 1 ms; a condition still false at the deadline throws
    // through require with `what`.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!done()) {
        require(Clock::now() < deadline, what);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

double median_us(std::vector<double>& samples) {
    std::sort(samples.begin(), samples.end());
    // Sorts in place and takes the upper middle for even counts: 300 samples give index 150. An
    // empty vector gives 0.
    return samples.empty() ? 0 : samples[samples.size() / 2];
}

double percentile_us(std::vector<double>& samples, double p) {
    std::sort(samples.begin(), samples.end());
    // The index is p times the last index, truncated: with 300 samples and p = 0.99, 0.99 × 299 =
    // 296.01 gives index 296. The empty check is evaluated first, so size() - 1 is never computed
    // on an empty vector.
    return samples.empty() ? 0 : samples[static_cast<size_t>(p * static_cast<double>(samples.size() - 1))];
}

// A vehicle runtime and an operator handle with an active session and
// control of the vehicle; everything on the operator side goes through C.
class Link {
public:
    Link() {
        corvex::RuntimeConfig config;
        // Port 0 on both lets the system pick free ports; the ground side learns the vehicle's TCP
        // port from tcp_server.local_port() below.
        config.udp_bind_port = 0;
        config.tcp_listen_port = 0;
        config.identity = {2, kVehicleId, 1, {}};
        require(vehicle_.start(config) == corvex::ErrorCode::OK, "vehicle start");

        require(corvex_runtime_create(&ground_) == CORVEX_RESULT_OK, "create");
        corvex_runtime_config ground_config;
        // Zeroed first so every field not set below is 0.
        std::memset(&ground_config, 0, sizeof(ground_config));
        ground_config.struct_size = sizeof(ground_config);
        ground_config.tcp_connect_timeout_ms = 5000;
        ground_config.tcp_poll_interval_ms = 5;
        ground_config.max_buffer_bytes = 1u << 20;
        ground_config.agent_type = 1;
        ground_config.agent_id = kGroundId;
        ground_config.role = 2;
        require(corvex_runtime_start(ground_, &ground_config) == CORVEX_RESULT_OK, "ground start");
        require(corvex_peer_connect(ground_, "127.0.0.1", vehicle_.tcp_server.local_port(), &peer_) ==
                    CORVEX_RESULT_OK,
                "connect");
        // The session id is written straight into session_, the handle that every later session
        // call and publish uses.
        require(corvex_session_open(ground_, &peer_, "bench", &session_.session_id) == CORVEX_RESULT_OK, "open");
        // Blocks until corvex_session_describe reports state 5. A describe error counts as not
        // yet, not as a failure, until the 30 s deadline.
        wait_for(
            [&] {
                corvex_session_info info;
                std::memset(&info, 0, sizeof(info));
                info.struct_size = sizeof(info);
                return corvex_session_describe(ground_, &session_, &info) == CORVEX_RESULT_OK && info.state == 5;
            },
            "session active");
        target_.struct_size = sizeof(target_);
        target_.scope = 1;
        target_.agent_type = 2;
        target_.target_id = kVehicleId;
        // An OK return is not taken as the grant: the next line waits until the vehicle runtime
        // itself reports an authority holder.
        require(corvex_authority_request(ground_, &peer_, &session_, &target_, 1, 3'600'000, 0) == CORVEX_RESULT_OK,
                "authority");
        wait_for([&] { return vehicle_.current_authority(nullptr); }, "authority granted");
        // Throws away the session and authority events queued so far, so the timed loops only see
        // events caused by their own publishes.
        drain();

        corvex::SessionDescriptor descriptor;
        // Looks up the same session on the vehicle side to get the ground runtime's peer id there,
        // which the vehicle uses as the destination when it publishes state back.
        require(vehicle_.session_server.describe_session(session_.session_id, &descriptor), "vehicle session");
        ground_on_vehicle_ = descriptor.peer.peer_id;
    }

    ~Link() {
        // The C runtime is destroyed before the vehicle stops.
        corvex_runtime_destroy(ground_);
        vehicle_.stop();
    }

    void drain() {
        corvex_runtime_event event;
        // Polls until the queue reports CORVEX_EVENT_NONE; every event taken is discarded.
        do {
            corvex_runtime_poll_event(ground_, &event);
        } while (event.kind != CORVEX_EVENT_NONE);
    }

    corvex_runtime* ground() { return ground_; }
    corvex::Runtime& vehicle() { return vehicle_; }
    const corvex_peer& peer() const { return peer_; }
    const corvex_session& session() const { return session_; }
    const corvex_target_selector& target() const { return target_; }
    const std::string& ground_on_vehicle() const { return ground_on_vehicle_; }

private:
    corvex::Runtime vehicle_;
    corvex_runtime* ground_ = nullptr;
    corvex_peer peer_{};
    corvex_session session_{0};
    corvex_target_selector target_{};
    std::string ground_on_vehicle_;
};

// Publish a takeoff and poll until its first command result is taken; the
// other three results of the command are drained outside the timed part,
// and the time to the last of them is reported as a counter.
void BM_CapiTakeoffToFirstResult(benchmark::State& state) {
    Link link;
    // One zeroed takeoff command, reused for every iteration.
    const corvex_takeoff_command takeoff{0};
    std::vector<double> samples;
    std::vector<double> last_samples;
    corvex_runtime_event event;
    for (auto _ : state) {
        corvex_command_handle handle;
        const auto start = Clock::now();
        if (corvex_command_publish_takeoff(link.ground(), &link.peer(), &link.session(), &link.target(), &takeoff,
                                           &handle) != CORVEX_RESULT_OK) {
            state.SkipWithError("publish failed");
            break;
        }
        // Events of other kinds, and results of other commands, are taken and skipped. Only the
        // first result carrying this publish's correlation id stops the clock.
        do {
            corvex_runtime_poll_event(link.ground(), &event);
        } while (event.kind != CORVEX_EVENT_COMMAND_RESULT ||
                 event.body.command_result.correlation_id != handle.correlation_id);
        const std::chrono::duration<double> elapsed = Clock::now() - start;
        // Manual time: only publish-to-first-result counts toward the reported time, not the
        // draining below.
        state.SetIterationTime(elapsed.count());
        samples.push_back(elapsed.count() * 1e6);

        // Counts any command result, not only this command's; each takeoff is expected to give
        // four results in all, and the first was taken above.
        int remaining = 3;
        while (remaining > 0) {
            corvex_runtime_poll_event(link.ground(), &event);
            if (event.kind == CORVEX_EVENT_COMMAND_RESULT) --remaining;
        }
        // Measured from the same start after the fourth result, so it includes the drain loop's
        // polling.
        last_samples.push_back(std::chrono::duration<double>(Clock::now() - start).count() * 1e6);
    }
    state.counters["median_us"] = median_us(samples);
    state.counters["p99_us"] = percentile_us(samples, 0.99);
    state.counters["last_result_median_us"] = median_us(last_samples);
}
// A fixed 300 iterations, so the median and p99 come from 300 samples.
BENCHMARK(BM_CapiTakeoffToFirstResult)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(300);

// The vehicle publishes a batch of core states from its own thread while the
// operator polls the queue; events/s counts states taken by the poll.
void BM_CapiVehicleStatePolled(benchmark::State& state) {
    Link link;
    // With Arg(1000) below, each iteration waits for 1,000 states.
    const int batch = static_cast<int>(state.range(0));
    const corvex::TargetSelector to_ground{1, 1, 0, {kGroundId}};
    int64_t polled = 0;
    corvex_runtime_event event;
    for (auto _ : state) {
        // A fresh publisher thread each iteration; its start-up and join fall inside the real-time
        // measurement.
        std::thread publisher([&] {
            corvex::VehicleCoreState core;
            for (int i = 0; i < batch; ++i) {
                // position_x changes per state, so consecutive states differ.
                core.position_x = static_cast<float>(i);
                link.vehicle().publish_vehicle_core_state(link.ground_on_vehicle(), to_ground, core,
                                                          link.session().session_id);
            }
        });
        int received = 0;
        while (received < batch) {
            corvex_runtime_poll_event(link.ground(), &event);
            // Only core-state events count; anything else taken from the queue is dropped.
            if (event.kind == CORVEX_EVENT_VEHICLE_CORE_STATE) ++received;
        }
        // Joined after all states arrived, so one publisher has finished before the next iteration
        // starts another.
        publisher.join();
        polled += received;
    }
    // kIsRate divides the total by the run's elapsed time: for example, 5 iterations of 1,000
    // states in 0.5 s give 10,000 events/s.
    state.counters["events_per_s"] = benchmark::Counter(static_cast<double>(polled), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CapiVehicleStatePolled)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The floor: one blocking TCP round trip of a frame-sized message between two
// threads over loopback, with no link library involved.
void BM_TcpPingPong(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    asio::io_context io;
    // Bound to port 0 on loopback. Connect completes against the listening socket before accept is
    // called, and accept then returns the server end.
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    asio::ip::tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    asio::ip::tcp::socket server = acceptor.accept();
    // Nagle is off on both ends, so each small write is sent at once instead of waiting for the
    // previous one's acknowledgement.
    client.set_option(asio::ip::tcp::no_delay(true));
    server.set_option(asio::ip::tcp::no_delay(true));

    std::atomic<bool> done{false};
    std::thread echo([&] {
        std::vector<uint8_t> buffer(size);
        asio::error_code ec;
        while (!done) {
            // asio::read blocks until the whole buffer of `size` bytes is filled, so each echo
            // returns exactly one message.
            asio::read(server, asio::buffer(buffer), ec);
            if (ec) return;
            asio::write(server, asio::buffer(buffer), ec);
            if (ec) return;
        }
    });

    std::vector<uint8_t> message(size, 0x5A);
    std::vector<uint8_t> reply(size);
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = Clock::now();
        asio::write(client, asio::buffer(message));
        asio::read(client, asio::buffer(reply));
        const std::chrono::duration<double> elapsed = Clock::now() - start;
        state.SetIterationTime(elapsed.count());
        samples.push_back(elapsed.count() * 1e6);
    }
    // Setting done alone cannot wake the echo thread blocked in read; closing the client makes
    // that read fail, and the thread returns on the error.
    done = true;
    client.close();
    echo.join();
    state.counters["median_us"] = median_us(samples);
    state.counters["p99_us"] = percentile_us(samples, 0.99);
}
// Messages of 96 bytes, timed manually per round trip.
BENCHMARK(BM_TcpPingPong)->Arg(96)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
