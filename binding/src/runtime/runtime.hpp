#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "binding/result.hpp"
#include "binding/src/broadcast_channel.hpp"
#include "binding/src/error.hpp"
#include "binding/src/events.hpp"
#include "binding/src/types.hpp"
#include "corvex_ffi.h"

namespace corvex::runtime {

using types::EVENT_CHANNEL_CAPACITY;

using EventReceiver = broadcast::Receiver<events::Event>;
using error::CorvexError;
template <typename T>
using Result = tolvane::Result<T, CorvexError>;
using CommandHandleResult = Result<corvex_command_handle>;

// The C handle of a started runtime. It is fixed for the runtime's whole life,
// so reading it needs no lock.
class RawRuntime {
public:
    explicit RawRuntime(corvex_runtime* handle) : handle_(handle) {}
    corvex_runtime* get() const { return handle_; }

private:
    corvex_runtime* const handle_;
};

// One started link runtime, shared by reference count. It owns the C handle,
// the event channel and the event poll thread; releasing the last reference
// stops the poll thread, then stops and destroys the C runtime.
class Runtime {
public:
    // Blocks while the C runtime opens its sockets.
    static Result<std::shared_ptr<Runtime>> start(const types::RuntimeConfig& config);

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime();

    // A receiver of the events polled from now on.
    EventReceiver subscribe();
    corvex_runtime* raw_ptr() const;

    // Nothing when the library knows no such session.
    Result<std::optional<types::SessionInfo>> describe_session(uint64_t session_id) const;

    Result<types::PeerConnection> peer_connect(std::string_view host, uint16_t port) const;
    // Ends the connection to the peer and the sessions on it.
    error::Status peer_close(const types::PeerConnection& peer) const;
    Result<uint64_t> session_open(const types::PeerConnection& peer, std::string_view node_name) const;
    error::Status authority_request(const types::PeerConnection& peer, uint64_t session_id,
                                    const corvex_target_selector& target, uint8_t control_source, uint32_t lease_ms,
                                    bool preempt) const;
    error::Status authority_renew(const types::PeerConnection& peer, uint64_t session_id,
                                  const corvex_target_selector& target, uint8_t control_source,
                                  uint32_t lease_ms) const;
    error::Status authority_release(const types::PeerConnection& peer, uint64_t session_id,
                                    const corvex_target_selector& target) const;

    // Flight commands. A `reserved_message_id` (0: none) from
    // reserve_message_id fixes the command's place among its session's
    // flight commands where the id was reserved: a Land or Return reserved
    // or sent after it overtakes it, however late it is sent.
    Result<uint64_t> reserve_message_id() const;
    CommandHandleResult publish_takeoff(const types::PeerConnection& peer, uint64_t session_id,
                                        const corvex_target_selector& target, const corvex_takeoff_command& command,
                                        uint64_t reserved_message_id = 0) const;
    CommandHandleResult publish_land(const types::PeerConnection& peer, uint64_t session_id,
                                     const corvex_target_selector& target, const corvex_land_command& command,
                                     uint64_t reserved_message_id = 0) const;
    CommandHandleResult publish_return(const types::PeerConnection& peer, uint64_t session_id,
                                       const corvex_target_selector& target, const corvex_return_command& command,
                                       uint64_t reserved_message_id = 0) const;
    CommandHandleResult publish_goto(const types::PeerConnection& peer, uint64_t session_id,
                                     const corvex_target_selector& target, const corvex_goto_command& command,
                                     uint64_t reserved_message_id = 0) const;
    CommandHandleResult publish_velocity_setpoint(const types::PeerConnection& peer, uint64_t session_id,
                                                  const corvex_target_selector& target,
                                                  const corvex_velocity_setpoint_command& command,
                                                  uint64_t reserved_message_id = 0) const;

    // System-service feature requests; the answers arrive as events.
    CommandHandleResult request_feature_list(const types::PeerConnection& peer, uint64_t session_id,
                                             const corvex_target_selector& target) const;
    CommandHandleResult request_feature_get(const types::PeerConnection& peer, uint64_t session_id,
                                            const corvex_target_selector& target,
                                            std::string_view feature_name) const;

private:
    struct Impl;
    explicit Runtime(std::unique_ptr<Impl> impl);

    std::unique_ptr<Impl> impl_;
};

}  // namespace corvex::runtime
