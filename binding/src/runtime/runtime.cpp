/*
 * Starts and owns one C runtime. start checks the shared secret, creates and starts the C handle,
 * then launches a thread that polls C events, parses them and sends them on a broadcast channel
 * ordered by channel_rank and channel_supersedes. The other methods pass their arguments to C
 * calls on that same handle and turn result codes into errors with error::ensure. Teardown keeps a
 * fixed order: the poll thread is stopped and joined before the handle is stopped and destroyed,
 * since the thread calls through that handle.
 */
#include "binding/src/runtime/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "binding/src/ffi_util.hpp"
#include "binding/src/runtime/call.hpp"

namespace corvex::runtime {

namespace {

constexpr uint32_t TCP_CONNECT_TIMEOUT_MS = 5000;
constexpr uint32_t TCP_POLL_INTERVAL_MS = 5;
constexpr uint64_t MAX_BUFFER_BYTES = 1024 * 1024;
constexpr uint8_t RESERVED_MODE = 2;
constexpr uint8_t QOS_TCP = 1;
constexpr uint8_t QOS_UDP = 2;
constexpr auto EMPTY_QUEUE_PAUSE = std::chrono::milliseconds(10);

// Longest text a 64-byte C field holds with its terminating NUL.
constexpr size_t CONFIG_TEXT_MAX = sizeof(corvex_runtime_config::shared_secret) - 1;

// At most 63 bytes are copied and the rest of the field stays zero from c{}, so it always ends in
// a NUL. A longer multicast group is cut silently, unlike the secret.
void copy_clipped(char (&field)[CONFIG_TEXT_MAX + 1], std::string_view text) {
    std::memcpy(field, text.data(), std::min(text.size(), CONFIG_TEXT_MAX));
}

// The secret is refused rather than cut: a cut secret would fail every
// handshake with no hint why.
error::Status check_shared_secret(std::string_view secret) {
    // The NUL check runs first, so a secret holding a NUL is refused for that reason whatever its
    // length.
    auto c_text = ffi_util::to_c_string(secret);
    if (!c_text) return tolvane::err(c_text.error());
    if (secret.size() > CONFIG_TEXT_MAX)
        return tolvane::err(CorvexError(error::ResultCode::from_c(CORVEX_RESULT_INVALID_ARGUMENT)));
    return tolvane::Unit{};
}

corvex_runtime_config c_config(const types::RuntimeConfig& config) {
    corvex_runtime_config c{};
    c.struct_size = sizeof(corvex_runtime_config);
    c.udp_bind_port = config.udp_bind_port;
    c.udp_target_port = config.udp_target_port;
    c.tcp_listen_port = config.tcp_listen_port;
    c.tcp_connect_timeout_ms = TCP_CONNECT_TIMEOUT_MS;
    c.tcp_poll_interval_ms = TCP_POLL_INTERVAL_MS;
    c.max_buffer_bytes = MAX_BUFFER_BYTES;
    c.agent_type = types::c_agent_type(config.agent_type);
    // The role is derived from the agent type; the config has no field of its own for it.
    c.role = types::c_role(config.agent_type);
    c.agent_id = config.agent_id;
    c.capability_flags = 0;
    copy_clipped(c.shared_secret, config.shared_secret);
    copy_clipped(c.multicast_group, config.multicast_group);
    c.reserved_mode = RESERVED_MODE;
    c.qos_transport[0] = QOS_TCP;
    c.qos_transport[1] = QOS_TCP;
    c.qos_transport[2] = QOS_UDP;
    c.qos_transport[3] = QOS_UDP;
    c.tcp_fallback = 1;
    return c;
}

void stop_and_destroy(corvex_runtime* handle) {
    corvex_runtime_stop(handle);
    corvex_runtime_destroy(handle);
}

}  // namespace

struct Runtime::Impl {
    // The channel's capacity comes from the config, and it uses the same rank and supersede
    // functions that the event tests exercise.
    Impl(corvex_runtime* handle, size_t event_capacity) : raw(handle), events(event_capacity, &events::channel_rank, &events::channel_supersedes) {}

    // Moves queued C events onto the channel; pauses only when the queue is empty.
    void poll_loop() {
        corvex_runtime* const handle = raw.get();
        corvex_runtime_event record{};
        try {
            while (!stop.load(std::memory_order_relaxed)) {
                // Reset before every poll, so a call that leaves the record untouched reads as
                // empty instead of repeating the previous event.
                record.kind = CORVEX_EVENT_NONE;
                const int rc = corvex_runtime_poll_event(handle, &record);
                // A failing poll is treated like an empty queue: the loop pauses and tries again
                // rather than ending.
                if (rc != CORVEX_RESULT_OK || record.kind == CORVEX_EVENT_NONE) {
                    pause();
                    continue;
                }
                // Without a receiver the event is dropped.
                if (auto event = events::parse_event(record)) events.send(std::move(*event));
            }
        } catch (...) {
            // The thread ends; the runtime's drop still stops the library.
        }
    }

    void pause() {
        std::unique_lock lock(wake_mutex);
        // Waits at most 10 ms and returns at once once stop is set; the predicate also covers
        // spurious wakeups and a notify that arrived before the wait began.
        wake.wait_for(lock, EMPTY_QUEUE_PAUSE, [this] { return stop.load(std::memory_order_relaxed); });
    }

    void stop_polling() {
        {
            // stop is stored under the mutex that pause waits on, so the poller cannot test stop,
            // miss the store and then sleep through the notify.
            std::lock_guard lock(wake_mutex);
            stop.store(true, std::memory_order_relaxed);
        }
        wake.notify_all();
        // After the join, the poller no longer touches the handle, which the caller may then
        // destroy.
        if (poller.joinable()) poller.join();
    }

    const RawRuntime raw;
    broadcast::Sender<events::Event> events;
    std::atomic<bool> stop{false};
    std::mutex wake_mutex;
    std::condition_variable wake;
    std::thread poller;
};

Runtime::Runtime(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Polling must stop first, because the poller calls through the handle that the next line stops
// and destroys.
Runtime::~Runtime() {
    impl_->stop_polling();
    stop_and_destroy(impl_->raw.get());
}

Result<std::shared_ptr<Runtime>> Runtime::start(const types::RuntimeConfig& config) {
    // Checked before anything is created, so a bad secret never leaves a C handle to clean up.
    if (auto secret = check_shared_secret(config.shared_secret); !secret) return tolvane::err(secret.error());

    corvex_runtime* handle = nullptr;
    if (auto created = error::ensure(corvex_runtime_create(&handle)); !created) return tolvane::err(created.error());

    const corvex_runtime_config c = c_config(config);
    if (auto started = error::ensure(corvex_runtime_start(handle, &c)); !started) {
        // Start failed, so only destroy is called; stop is used only once start has succeeded.
        corvex_runtime_destroy(handle);
        return tolvane::err(started.error());
    }

    // Impl holds the handle without owning it, so until the Runtime exists every error path below
    // must release the handle itself.
    auto impl = std::make_unique<Impl>(handle, config.event_channel_capacity);
    try {
        // The thread keeps a plain pointer to Impl; the Runtime destructor joins the thread before
        // impl_ is freed.
        impl->poller = std::thread([self = impl.get()] { self->poll_loop(); });
    } catch (const std::system_error&) {
        stop_and_destroy(handle);
        // If the thread cannot start, the runtime is stopped and destroyed here, and impl is
        // dropped with a poller that never started, so there is nothing to join.
        return tolvane::err(CorvexError(error::ThreadSpawnFailed{}));
    }
    // The constructor is private, so std::make_shared cannot reach it and the Runtime is built
    // with new.
    return std::shared_ptr<Runtime>(new Runtime(std::move(impl)));
}

EventReceiver Runtime::subscribe() { return impl_->events.subscribe(); }

corvex_runtime* Runtime::raw_ptr() const { return impl_->raw.get(); }

Result<std::optional<types::SessionInfo>> Runtime::describe_session(uint64_t session_id) const {
    corvex_session_info info{};
    info.struct_size = sizeof(corvex_session_info);
    const corvex_session session = detail::session_record(session_id);
    const int rc = corvex_session_describe(raw_ptr(), &session, &info);
    // NOT_FOUND is checked before ensure, so an unknown session comes back as an empty optional
    // rather than as an error.
    if (rc == CORVEX_RESULT_NOT_FOUND) return std::optional<types::SessionInfo>{};
    if (auto status = error::ensure(rc); !status) return tolvane::err(status.error());
    return std::optional<types::SessionInfo>(types::SessionInfo::from_raw(info));
}

Result<types::PeerConnection> Runtime::peer_connect(std::string_view host, uint16_t port) const {
    // A host holding a NUL is refused before any C call, since C would read the host only up to
    // that byte.
    auto c_host = ffi_util::to_c_string(host);
    if (!c_host) return tolvane::err(c_host.error());
    corvex_peer peer{};
    if (auto status = error::ensure(corvex_peer_connect(raw_ptr(), c_host->c_str(), port, &peer)); !status)
        return tolvane::err(status.error());
    return types::PeerConnection::from_raw(peer);
}

error::Status Runtime::peer_close(const types::PeerConnection& peer) const {
    return error::ensure(corvex_peer_close(raw_ptr(), &peer.raw));
}

Result<uint64_t> Runtime::session_open(const types::PeerConnection& peer, std::string_view node_name) const {
    auto c_name = ffi_util::to_c_string(node_name);
    if (!c_name) return tolvane::err(c_name.error());
    uint64_t session_id = 0;
    if (auto status = error::ensure(corvex_session_open(raw_ptr(), &peer.raw, c_name->c_str(), &session_id)); !status)
        return tolvane::err(status.error());
    return session_id;
}

error::Status Runtime::authority_request(const types::PeerConnection& peer, uint64_t session_id,
                                         const corvex_target_selector& target, uint8_t control_source,
                                         uint32_t lease_ms, bool preempt) const {
    const corvex_session session = detail::session_record(session_id);
    // preempt is passed to the C call as 1 or 0.
    return error::ensure(corvex_authority_request(raw_ptr(), &peer.raw, &session, &target, control_source, lease_ms,
                                                  preempt ? 1 : 0));
}

error::Status Runtime::authority_renew(const types::PeerConnection& peer, uint64_t session_id,
                                       const corvex_target_selector& target, uint8_t control_source,
                                       uint32_t lease_ms) const {
    const corvex_session session = detail::session_record(session_id);
    return error::ensure(
        corvex_authority_renew(raw_ptr(), &peer.raw, &session, &target, control_source, lease_ms));
}

error::Status Runtime::authority_release(const types::PeerConnection& peer, uint64_t session_id,
                                         const corvex_target_selector& target) const {
    const corvex_session session = detail::session_record(session_id);
    return error::ensure(corvex_authority_release(raw_ptr(), &peer.raw, &session, &target));
}

}  // namespace corvex::runtime
