// Runtime throughput over loopback TCP: flight commands from publish to their
// last automatic result, and vehicle state delivered to a subscriber.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "link/runtime/runtime.hpp"

namespace {

using namespace corvex;

// Measures a C++ operator runtime and a C++ vehicle runtime in one process over loopback TCP.
// LoopbackLink connects them, opens a session and waits for control. Three Counters, fed by
// subscriber callbacks, count what is delivered. Each benchmark publishes on one side and blocks
// in Counter::wait_for until the running total of deliveries reaches what has been sent so far, so
// the counters are never reset between iterations.
RuntimeConfig loopback_config(uint8_t agent_type, uint32_t agent_id) {
    RuntimeConfig config;
    config.udp_bind_port = 0;
    config.tcp_listen_port = 0;
    config.tcp_poll_interval_ms = 1;
    config.identity.agent_type = agent_type;
    config.identity.agent_id = agent_id;
    return config;
}

// Counts deliveries and lets the benchmark thread wait for a total.
class Counter {
public:
    // Notifies under the lock after each increment, so a waiter checking count_ cannot miss it.
    void add() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++count_;
        changed_.notify_all();
    }
    // False when the total is not reached within a generous time.
    bool wait_for(uint64_t total) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate is checked first, so a total already reached returns true at once, and
        // spurious wakeups re-check it. Returns false only after 30 s without reaching total.
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return count_ >= total; });
    }
    uint64_t count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t count_ = 0;
};

// An operator runtime with an ACTIVE session and control of a vehicle runtime.
struct LoopbackLink {
    LoopbackLink() {
        // Handlers are registered before either runtime starts, so they are in place before any
        // traffic arrives.
        operator_runtime.event_subscriber.subscribe_command_results(
            [this](const TypedMessage<CommandResult>& r) {
                // Only results in the Succeeded phase are counted; the benchmarks take that as one
                // per command, coming after its other results.
                if (r.message.phase == CommandPhase::Succeeded) {
                    last_results.add();
                }
            });
        operator_runtime.state_subscriber.subscribe_vehicle_core(
            [this](const TypedMessage<VehicleCoreState>&) { states.add(); });
        operator_runtime.event_subscriber.subscribe_authority_status(
            [this](const TypedMessage<AuthorityStatus>& s) {
                if (s.message.state == AuthorityState::Controller) {
                    granted.add();
                }
            });
        // Any failure to start or connect aborts the process, since no benchmark can run without
        // the link.
        if (vehicle.start(loopback_config(2, 1)) != ErrorCode::OK ||
            operator_runtime.start(loopback_config(1, 1001)) != ErrorCode::OK ||
            operator_runtime.tcp_client_pool.connect_peer("127.0.0.1", vehicle.tcp_server.local_port(),
                                                          &vehicle_peer) != ErrorCode::OK) {
            std::abort();
        }
        session = operator_runtime.session_client.open_active_session(vehicle_peer, "bench");
        // Waits up to 5,000 × 1 ms for the session to become active; running out of tries is not
        // treated as a failure here.
        for (int i = 0; i < 5000 && !operator_runtime.session_server.has_active_session(session); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        target.scope = static_cast<uint8_t>(TargetScope::Entity);
        target.agent_type = 2;
        target.target_ids = {1};
        operator_runtime.request_authority(vehicle_peer, session, target, ControlSource{1}, 3'600'000, false);
        SessionDescriptor on_vehicle;
        // Aborts if no Controller status arrives within 30 s, or if the vehicle cannot describe
        // the session.
        if (!granted.wait_for(1) || !vehicle.session_server.describe_session(session, &on_vehicle)) {
            std::abort();
        }
        // The operator's peer id as the vehicle knows it, used as the destination for vehicle-side
        // publishes.
        operator_peer = on_vehicle.peer.peer_id;
        to_operator.scope = static_cast<uint8_t>(TargetScope::Entity);
        to_operator.agent_type = 1;
        // 1001 is the agent id the operator runtime was started with.
        to_operator.target_ids = {1001};
    }

    // The Counters are declared before the runtimes, so they are destroyed after them and outlive
    // any callback that still runs while a runtime stops.
    Counter last_results;
    Counter states;
    Counter granted;
    Runtime vehicle;
    Runtime operator_runtime;
    std::string vehicle_peer;
    std::string operator_peer;
    uint64_t session = 0;
    TargetSelector target;
    TargetSelector to_operator;
};

// One command at a time: publish, then wait for its fourth result.
void BM_CommandRoundTrip(benchmark::State& state) {
    LoopbackLink link;
    uint64_t sent = 0;
    for (auto _ : state) {
        link.operator_runtime.command_publisher.publish_takeoff(link.vehicle_peer, link.session, link.target,
                                                                {}, nullptr);
        // sent is a running total that matches the counter, which is never reset.
        if (!link.last_results.wait_for(++sent)) {
            state.SkipWithError("results did not arrive");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(sent));
}
BENCHMARK(BM_CommandRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A burst of commands in flight, timed until the last one's fourth result.
void BM_CommandBurst(benchmark::State& state) {
    LoopbackLink link;
    const auto burst = static_cast<uint64_t>(state.range(0));
    uint64_t sent = 0;
    for (auto _ : state) {
        for (uint64_t i = 0; i < burst; ++i) {
            link.operator_runtime.command_publisher.publish_takeoff(link.vehicle_peer, link.session,
                                                                    link.target, {}, nullptr);
        }
        sent += burst;
        // Waiting on the cumulative total lets the results of the 100 commands arrive in any
        // order.
        if (!link.last_results.wait_for(sent)) {
            state.SkipWithError("results did not arrive");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(sent));
}
BENCHMARK(BM_CommandBurst)->Arg(100)->UseRealTime()->Unit(benchmark::kMillisecond);

// Vehicle core state published in bursts, timed until the subscriber has all.
void BM_VehicleStateDelivery(benchmark::State& state) {
    LoopbackLink link;
    const auto burst = static_cast<uint64_t>(state.range(0));
    VehicleCoreState core;
    core.armed = true;
    uint64_t sent = 0;
    for (auto _ : state) {
        for (uint64_t i = 0; i < burst; ++i) {
            // position_z differs within a burst.
            core.position_z = static_cast<float>(i);
            link.vehicle.publish_vehicle_core_state(link.operator_peer, link.to_operator, core, link.session);
        }
        sent += burst;
        if (!link.states.wait_for(sent)) {
            state.SkipWithError("state did not arrive");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(sent));
}
BENCHMARK(BM_VehicleStateDelivery)->Arg(1000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
