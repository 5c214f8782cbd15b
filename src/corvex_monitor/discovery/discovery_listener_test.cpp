#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "link/transport/port_test_support.hpp"
#include "src/corvex_monitor/discovery/discovery_listener.hpp"
#include "src/corvex_monitor/snapshot/snapshot.hpp"

namespace app_lib::corvex_monitor::discovery {
namespace {

using namespace std::chrono_literals;
using corvex::testing::free_port;

// Builds an announcement for `endpoint`, appending the `extra` lines after the fixed fields.
std::string announcement(const std::string& endpoint, const std::string& extra = "") {
    return "CORVEX_ENDPOINT_DISCOVERY_V1\nendpoint_id=" + endpoint +
           "\nagent_id=7\ntcp_listen_port=9696\nudp_bind_port=9797\n" + extra;
}

// A plain UDP socket on 127.0.0.1.
class LoopbackSocket {
public:
    // Binding to port 0 lets the system pick a free port, which port() reads back.
    LoopbackSocket() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in addr = loopback(0);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    ~LoopbackSocket() { ::close(fd_); }

    std::uint16_t port() const {
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        return ntohs(addr.sin_port);
    }

    // ASSERT_EQ in a void function ends only this call on failure, not the whole test.
    void send_to(std::uint16_t port, const std::string& bytes) const {
        sockaddr_in addr = loopback(port);
        ASSERT_EQ(::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr),
                  static_cast<ssize_t>(bytes.size()));
    }

private:
    static sockaddr_in loopback(std::uint16_t port) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        return addr;
    }

    int fd_;
};

// Polls every 5 ms for up to 20 s, then checks one last time, so a condition that comes true at
// the deadline still counts.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(5ms);
    }
    return condition();
}

bool has_device(const SharedMonitorState& state, const std::string& key) {
    return state->locked([&](CorvexMonitorInner& inner) { return inner.discoveredDevices.contains(key); });
}

std::size_t device_count(const SharedMonitorState& state) {
    return state->locked([](CorvexMonitorInner& inner) { return inner.discoveredDevices.size(); });
}

// A listener serving run 1 on a port no other test is handed (it shares its
// port with any socket that reuses it), with "sel" the selected device.
class ServedListener : public ::testing::Test {
protected:
    // These flags mirror what a start would set, so serve_discovery's run check passes for run 1.
    void SetUp() override {
        state->locked([](CorvexMonitorInner& inner) {
            inner.discoveryRunning = true;
            inner.discoveryRun = 1;
            inner.selectedDiscoveryKey = "sel|127.0.0.1|9696";
        });
        ASSERT_TRUE(socket.ok()) << socket.error();
        port = socket->local_port();
        listener = std::thread([this] { serve_discovery(state, 1, *socket, port); });
    }
    void TearDown() override { stop(); }

    // Stops the listener the way the monitor's stop does, and waits for it.
    void stop() {
        state->locked([](CorvexMonitorInner& inner) { stop_discovery(inner); });
        // The join is guarded, so TearDown can call stop again after a test has already stopped
        // the listener.
        if (listener.joinable()) {
            listener.join();
        }
    }

    SharedMonitorState state = create_corvex_monitor_state();
    // Bound at member initialisation, before SetUp runs, on a UDP port handed out by free_port.
    tolvane::Result<DiscoverySocket, std::string> socket = bind_discovery_socket(free_port(SOCK_DGRAM));
    std::uint16_t port = 0;
    std::thread listener;
};

TEST_F(ServedListener, StoresValidAnnouncementsAndDropsTheRest) {
    // Once discoveryListening is set, the start log entry has been written and the waker
    // installed.
    ASSERT_TRUE(eventually(
        [&] { return state->locked([](CorvexMonitorInner& inner) { return inner.discoveryListening; }); }));
    LoopbackSocket sender;
    // junk and the endpoint with a 0xff byte are both expected to be rejected, because only two
    // devices end up stored.
    sender.send_to(port, "junk");
    sender.send_to(port, announcement("bad\xff"));
    // Its first 2048 bytes alone would read as a valid announcement.
    sender.send_to(port, announcement("big", "padding=" + std::string(3000, 'x') + "\n"));
    // Of the five datagrams only sel and last are stored; the padded one is refused whole as
    // Oversize.
    sender.send_to(port, announcement("sel"));
    sender.send_to(port, announcement("last"));
    // last is sent after all the others from the same socket, and the test takes its arrival to
    // mean the earlier ones have been read.
    EXPECT_TRUE(eventually([&] { return has_device(state, "last|127.0.0.1|9696"); }));
    // Stopping first keeps the table from changing while the snapshot is checked.
    stop();

    const auto snapshot = snapshot::corvex_monitor_snapshot_inner(state);
    ASSERT_EQ(snapshot.discoveredDevices.size(), 2u);
    for (const auto& d : snapshot.discoveredDevices) {
        EXPECT_EQ(d.sourceIp, "127.0.0.1");
        EXPECT_EQ(d.sourcePort, sender.port());
        // Only the entry whose key matches selectedDiscoveryKey is marked selected.
        EXPECT_EQ(d.selected, d.endpointId == "sel");
    }
    ASSERT_FALSE(snapshot.logs.empty());
    // The first log entry is the one serve_discovery wrote when it passed its start check.
    EXPECT_EQ(snapshot.logs.front().message, "Discovery listener 已启动 0.0.0.0:" + std::to_string(port));
}

// A flood of distinct announcements, far more than the table holds, never
// pushes out the device the operator selected.
TEST_F(ServedListener, FloodKeepsTheSelectedDevice) {
    LoopbackSocket sender;
    // sel is resent until it is stored, so it is in the table before the flood starts.
    ASSERT_TRUE(eventually([&] {
        sender.send_to(port, announcement("sel"));
        return has_device(state, "sel|127.0.0.1|9696");
    }));
    // Four tables' worth of distinct ids, so each one that arrives once the table is full forces
    // an eviction.
    std::size_t sent = 0;
    while (sent < 4 * discovered_device_capacity) sender.send_to(port, announcement("f" + std::to_string(sent++)));
    // A busy machine drops datagrams of a flood: fresh ones follow, one a poll,
    // until the table is full.
    EXPECT_TRUE(eventually([&] {
        if (device_count(state) == discovered_device_capacity) return true;
        sender.send_to(port, announcement("f" + std::to_string(sent++)));
        return false;
    }));
    // last follows the flood from the same sender, so it arrives only after the flood has had its
    // chance to evict sel.
    EXPECT_TRUE(eventually([&] {
        sender.send_to(port, announcement("last"));
        return has_device(state, "last|127.0.0.1|9696");
    }));
    stop();

    const auto snapshot = snapshot::corvex_monitor_snapshot_inner(state);
    EXPECT_EQ(snapshot.discoveredDevices.size(), discovered_device_capacity);
    // sel is by far the oldest entry, yet it survives because its key matches
    // selectedDiscoveryKey.
    EXPECT_TRUE(std::any_of(snapshot.discoveredDevices.begin(), snapshot.discoveredDevices.end(),
                            [](const auto& d) { return d.endpointId == "sel" && d.selected; }));
}

TEST(DiscoveryListener, RecordsABindFailure) {
    // The holder socket keeps this port, so binding it again fails with EADDRINUSE, as the
    // expected error text shows.
    LoopbackSocket holder;
    auto state = create_corvex_monitor_state();
    state->locked([](CorvexMonitorInner& inner) {
        inner.discoveryRunning = true;
        inner.discoveryRun = 3;
    });
    // Runs synchronously: the bind fails, and the function records the failure and returns.
    run_discovery_listener(state, 3, holder.port());
    state->locked([&](CorvexMonitorInner& inner) {
        const std::string error = "Address already in use (os error " + std::to_string(EADDRINUSE) + ")";
        EXPECT_FALSE(inner.discoveryRunning);
        EXPECT_FALSE(inner.discoveryListening);
        EXPECT_EQ(inner.lastError, "discovery listener bind failed: " + error);
        // Exactly one log entry, the failure, with no start message.
        ASSERT_EQ(inner.logs.size(), 1u);
        EXPECT_EQ(inner.logs.back().level, "warn");
        EXPECT_EQ(inner.logs.back().message,
                  "Discovery listener 启动失败 port=" + std::to_string(holder.port()) + ": " + error);
    });
}

TEST(DiscoveryListener, ASupersededRunEndsWithoutTouchingTheState) {
    auto state = create_corvex_monitor_state();
    state->locked([](CorvexMonitorInner& inner) {
        inner.discoveryRunning = true;
        inner.discoveryRun = 2;
    });
    // Port 0 binds any free port; the socket is never read, because the run check fails first.
    auto socket = bind_discovery_socket(0);
    ASSERT_TRUE(socket.ok());
    // Run 1 is older than the current run 2, so serve_discovery returns at its first check.
    serve_discovery(state, 1, *socket, socket->local_port());
    state->locked([](CorvexMonitorInner& inner) {
        EXPECT_FALSE(inner.discoveryListening);
        EXPECT_TRUE(inner.logs.empty());
    });
}

TEST(DiscoveryListener, StartRunsOneListenerOnTheConfiguredPort) {
    const std::uint16_t port = free_port(SOCK_DGRAM);
    ::setenv("TOLVANE_GCS_CORVEX_DISCOVERY_PORT", std::to_string(port).c_str(), 1);
    auto state = create_corvex_monitor_state();
    corvex_monitor_start_discovery_inner(state);
    ::unsetenv("TOLVANE_GCS_CORVEX_DISCOVERY_PORT");
    ASSERT_TRUE(eventually(
        [&] { return state->locked([](CorvexMonitorInner& inner) { return inner.discoveryListening; }); }));

    // A second start while the first listener runs makes no new run, so discoveryRun stays 1.
    corvex_monitor_start_discovery_inner(state);
    EXPECT_EQ(state->locked([](CorvexMonitorInner& inner) { return inner.discoveryRun; }), 1u);

    LoopbackSocket sender;
    sender.send_to(port, announcement("e1"));
    EXPECT_TRUE(eventually([&] { return has_device(state, "e1|127.0.0.1|9696"); }));
    // The detached listener ends after this stop; the test does not wait for it.
    state->locked([](CorvexMonitorInner& inner) { stop_discovery(inner); });
}

TEST(DiscoveryTable, MarksStaleDevicesAndEvictsTheLeastRecentlyHeard) {
    CorvexMonitorInner inner;
    // An optional clock, so the test can also check the case with no reading.
    std::optional<std::uint64_t> now = 10'000;
    inner.clock = [&] { return now; };
    auto heard = [](std::string id, std::uint64_t lastSeen, std::uint32_t period) {
        model::CorvexDiscoveryDevice d;
        d.id = std::move(id);
        d.lastSeenMs = lastSeen;
        d.discoveryPeriodMs = period;
        return d;
    };
    // For fast the window is 3 * max(200, 1000) = 3000, and it was heard 3001 ago, so it is stale.
    // For slow the window is 6000, and it was heard exactly 6000 ago, so it is not yet stale.
    remember_discovered_device(inner, heard("fast", 10'000 - 3001, 200));
    remember_discovered_device(inner, heard("slow", 10'000 - 6000, 2000));
    EXPECT_TRUE(inner.discoveredDevices.at("fast").stale);
    EXPECT_FALSE(inner.discoveredDevices.at("slow").stale);
    // One millisecond later slow is 6001 old and turns stale.
    now = 10'001;
    refresh_discovery_staleness(inner);
    EXPECT_TRUE(inner.discoveredDevices.at("slow").stale);
    // With no clock reading, every device counts as fresh.
    now.reset();
    refresh_discovery_staleness(inner);
    EXPECT_FALSE(inner.discoveredDevices.at("fast").stale);

    // capacity + 10 newer devices fill the table and then evict the oldest entries: slow, fast,
    // then d0 to d9, twelve in all, which leaves d10 onwards.
    for (std::uint64_t i = 0; i < discovered_device_capacity + 10; ++i) {
        remember_discovered_device(inner, heard("d" + std::to_string(i), 20'000 + i, 1000));
    }
    EXPECT_EQ(inner.discoveredDevices.size(), discovered_device_capacity);
    EXPECT_FALSE(inner.discoveredDevices.contains("fast"));
    EXPECT_FALSE(inner.discoveredDevices.contains("d9"));
    EXPECT_TRUE(inner.discoveredDevices.contains("d10"));
    // A known key replaces its entry without evicting anything.
    remember_discovered_device(inner, heard("d10", 90'000, 1000));
    EXPECT_EQ(inner.discoveredDevices.size(), discovered_device_capacity);
    EXPECT_EQ(inner.discoveredDevices.at("d10").lastSeenMs, 90'000u);
}

// The selected device and the device of the recorded session are the
// oldest in the table, yet newcomers push out only the others: also those
// that announce the session device's address and port under other ids.
TEST(DiscoveryTable, KeepsTheSelectedAndTheSessionDevice) {
    CorvexMonitorInner inner;
    inner.selectedDiscoveryKey = "sel";
    inner.sessionId = 5;
    inner.sessionDiscoveryKey = "session";
    // Other devices that announce this address and TCP port stay ordinary, because protection goes
    // by key only.
    inner.config.remoteIp = "10.0.0.9";
    inner.config.remoteTcpPort = 9696;
    auto heard = [](std::string id, std::uint64_t lastSeen, std::string ip = "10.0.0.1") {
        model::CorvexDiscoveryDevice d;
        d.id = std::move(id);
        d.lastSeenMs = lastSeen;
        d.sourceIp = std::move(ip);
        d.tcpListenPort = 9696;
        return d;
    };
    remember_discovered_device(inner, heard("sel", 1));
    remember_discovered_device(inner, heard("session", 2, "10.0.0.9"));
    // Every d entry shares the session device's address, yet each new one evicts the oldest d
    // entry, since only sel and session are protected.
    for (std::uint64_t i = 0; i < 4 * discovered_device_capacity; ++i) {
        remember_discovered_device(inner, heard("d" + std::to_string(i), 100 + i, "10.0.0.9"));
    }
    EXPECT_EQ(inner.discoveredDevices.size(), discovered_device_capacity);
    EXPECT_TRUE(inner.discoveredDevices.contains("sel"));
    EXPECT_TRUE(inner.discoveredDevices.contains("session"));
    EXPECT_FALSE(inner.discoveredDevices.contains("d0")) << "same address and port, another device";
    EXPECT_TRUE(inner.discoveredDevices.contains("d" + std::to_string(4 * discovered_device_capacity - 1)));

    // Without a session its device is an ordinary one again.
    inner.sessionId.reset();
    // With the session gone, session, heard at 2, is the oldest unprotected entry and makes room
    // for next.
    remember_discovered_device(inner, heard("next", 100'000));
    EXPECT_FALSE(inner.discoveredDevices.contains("session"));
    EXPECT_TRUE(inner.discoveredDevices.contains("sel"));
}

}  // namespace
}  // namespace app_lib::corvex_monitor::discovery
