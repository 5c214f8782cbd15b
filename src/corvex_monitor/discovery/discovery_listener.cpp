/*
 * Keeps the table of devices heard through UDP discovery announcements and runs the listener
 * thread that fills it. Each start bumps discoveryRun under the lock and hands the new number to a
 * detached thread. That thread checks, under the lock, that discoveryRunning is still set and its
 * run is still the latest before every receive, so a stop or a newer run ends it. stop_discovery
 * clears the flags and calls the waker the listener installed, which breaks its poll. Table
 * updates, staleness marks and log entries are all made under the state's lock.
 */
#include "src/corvex_monitor/discovery/discovery_listener.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>

#include "src/corvex_monitor/discovery/announcement.hpp"
#include "src/corvex_monitor/snapshot/snapshot.hpp"

namespace app_lib::corvex_monitor::discovery {

namespace {

// Because the listener sleeps here rather than waiting on the wake pipe, this also bounds how long
// a stopped listener keeps going after a failed receive.
constexpr auto failure_pause = std::chrono::milliseconds(50);
// A datagram longer than this comes back as Oversize and is dropped, not parsed cut short.
constexpr std::size_t receive_buffer_bytes = 2048;

bool is_current(const CorvexMonitorInner& inner, std::uint64_t run) {
    return inner.discoveryRunning && inner.discoveryRun == run;
}

// The selected device, and the one the recorded session was opened to, stay
// listed whatever else is announced. Each is known by its whole key: other
// endpoints announcing the same address or port are ordinary devices.
bool is_protected(const CorvexMonitorInner& inner, const model::CorvexDiscoveryDevice& device) {
    return device.id == inner.selectedDiscoveryKey ||
           (inner.sessionId && !inner.sessionDiscoveryKey.empty() && device.id == inner.sessionDiscoveryKey);
}

}  // namespace

void stop_discovery(CorvexMonitorInner& inner) {
    inner.discoveryRunning = false;
    inner.discoveryListening = false;
    // wakeDiscovery is only set once a listener has passed its start check. Calling it breaks that
    // listener's wait, and clearing it lets the next run install its own.
    if (inner.wakeDiscovery) {
        inner.wakeDiscovery();
        inner.wakeDiscovery = nullptr;
    }
}

void refresh_discovery_staleness(CorvexMonitorInner& inner) {
    const auto now = inner.clock();
    for (auto& [key, device] : inner.discoveredDevices) {
        // The window is three announcement periods, and a period below one second counts as one
        // second. For example, a period of 200 gives a window of 3000, so a device last heard at
        // 6999 is stale at 10000, because 10000 > 9999.
        const std::uint64_t window = 3 * std::uint64_t{std::max<std::uint32_t>(device.discoveryPeriodMs, 1000)};
        // Without a clock reading, no device is stale.
        device.stale = now && *now > device.lastSeenMs + window;
        device.selected = key == inner.selectedDiscoveryKey;
    }
}

void remember_discovered_device(CorvexMonitorInner& inner, model::CorvexDiscoveryDevice device) {
    auto& devices = inner.discoveredDevices;
    // Eviction happens only when a new key arrives at a full table; an announcement from a known
    // key just replaces its entry.
    if (!devices.contains(device.id) && devices.size() >= discovered_device_capacity) {
        auto oldest = devices.end();
        for (auto it = devices.begin(); it != devices.end(); ++it) {
            if (!is_protected(inner, it->second) &&
                (oldest == devices.end() || it->second.lastSeenMs < oldest->second.lastSeenMs)) {
                oldest = it;
            }
        }
        // Every entry is protected, so the newcomer is not stored.
        if (oldest == devices.end()) {
            return;
        }
        devices.erase(oldest);
    }
    device.selected = device.id == inner.selectedDiscoveryKey;
    std::string key = device.id;
    devices.insert_or_assign(std::move(key), std::move(device));
    // Recomputes stale and selected for the whole table, including the entry just stored.
    refresh_discovery_staleness(inner);
}

void serve_discovery(const SharedMonitorState& state, std::uint64_t run, const DiscoverySocket& socket,
                     std::uint16_t port) {
    const bool current = state->locked([&](CorvexMonitorInner& inner) {
        if (!is_current(inner, run)) {
            return false;
        }
        inner.discoveryListening = true;
        // The waker is installed here, after the run check, so that any stop from now on can break
        // the wait below.
        inner.wakeDiscovery = socket.waker();
        push_log(inner, "info", "discovery", "Discovery listener 已启动 0.0.0.0:" + std::to_string(port));
        return true;
    });
    if (!current) {
        return;
    }
    std::array<char, receive_buffer_bytes> buffer{};
    // The run is checked again before every receive. A stop that lands between this check and wait
    // still ends the loop, because the wake byte leaves the pipe readable.
    while (state->locked([&](CorvexMonitorInner& inner) { return is_current(inner, run); })) {
        const Received received = socket.receive(buffer);
        if (std::holds_alternative<NothingWaiting>(received)) {
            // With nothing queued, staleness is refreshed before blocking, so devices age while
            // the network is quiet.
            state->locked([](CorvexMonitorInner& inner) { refresh_discovery_staleness(inner); });
            socket.wait();
        } else if (const auto* failed = std::get_if<ReceiveFailed>(&received)) {
            state->locked([&](CorvexMonitorInner& inner) {
                inner.lastError = "discovery receive failed: " + failed->text;
                push_log(inner, "warn", "discovery", "Discovery receive failed: " + failed->text);
            });
            // A failing socket tends to keep failing; do not spin on it.
            std::this_thread::sleep_for(failure_pause);
        } else if (const auto* datagram = std::get_if<Datagram>(&received)) {
            // The view covers only the bytes received. An Oversize result matches none of these
            // branches and is dropped, and the loop reads on.
            const std::string_view text(buffer.data(), datagram->size);
            state->locked([&](CorvexMonitorInner& inner) {
                // The device is stamped with the current time; a payload the parser rejects yields
                // no device and leaves the table unchanged.
                auto device = parse_discovery_payload(text, datagram->sourceIp, datagram->sourcePort, inner.now_ms());
                if (device) {
                    remember_discovered_device(inner, std::move(*device));
                }
            });
        }
    }
}

void run_discovery_listener(const SharedMonitorState& state, std::uint64_t run, std::uint16_t port) {
    try {
        auto socket = bind_discovery_socket(port);
        if (socket.ok()) {
            serve_discovery(state, run, *socket, port);
            return;
        }
        state->locked([&](CorvexMonitorInner& inner) {
            // A stopped or superseded run leaves the flags and error of the newer state alone.
            if (!is_current(inner, run)) {
                return;
            }
            inner.discoveryRunning = false;
            inner.discoveryListening = false;
            inner.lastError = "discovery listener bind failed: " + socket.error();
            push_log(inner, "warn", "discovery",
                     "Discovery listener 启动失败 port=" + std::to_string(port) + ": " + socket.error());
        });
    } catch (const std::exception&) {
        // A poisoned state ends the listener; the process goes on.
    }
}

model::CorvexMonitorSnapshot corvex_monitor_start_discovery_inner(const SharedMonitorState& state) {
    // Only one listener runs at a time: a start while discoveryRunning is set makes no new run and
    // just returns the snapshot.
    const auto run = state->locked([](CorvexMonitorInner& inner) -> std::optional<std::uint64_t> {
        if (inner.discoveryRunning) {
            return std::nullopt;
        }
        inner.discoveryRunning = true;
        // The new run number is what lets the listener tell that it has been stopped or
        // superseded.
        return ++inner.discoveryRun;
    });
    if (run) {
        try {
            // The port is read on the calling thread, while the thread object is being built.
            std::thread(run_discovery_listener, state, *run, corvex_discovery_port()).detach();
        } catch (const std::system_error&) {
            state->locked([&](CorvexMonitorInner& inner) {
                // Clearing the flag lets a later start try again. It is left alone if another run
                // has since taken over.
                if (is_current(inner, *run)) {
                    inner.discoveryRunning = false;
                }
            });
            throw std::runtime_error("failed to spawn thread");
        }
    }
    return snapshot::corvex_monitor_snapshot_inner(state);
}

}  // namespace app_lib::corvex_monitor::discovery
