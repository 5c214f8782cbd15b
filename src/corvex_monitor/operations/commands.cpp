#include "src/corvex_monitor/operations/commands.hpp"

#include <cmath>
#include <initializer_list>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "src/corvex_monitor/operations/authority.hpp"
#include "src/corvex_monitor/operations/link_terms.hpp"
#include "src/corvex_monitor/operations/session_copy.hpp"

namespace app_lib::corvex_monitor::operations {

namespace {

using Command = model::CorvexMonitorCommand;
using corvex::runtime::CommandHandleResult;

constexpr const char* released_for_switch_text = "control released for a switch to another session";

bool all_finite(std::initializer_list<float> values) {
    for (const float value : values) {
        if (!std::isfinite(value)) {
            return false;
        }
    }
    return true;
}

bool finite(const Command& command) {
    if (const auto* go = std::get_if<Command::Goto>(&command.value)) {
        return all_finite({go->xM, go->yM, go->zM, go->yawRad});
    }
    if (const auto* v = std::get_if<Command::Velocity>(&command.value)) {
        return all_finite({v->vxMps, v->vyMps, v->vzMps, v->yawRateRadps});
    }
    return true;
}

// The publish call of the command's kind.
CommandHandleResult publish(const SessionCopy& copy, const Command& command) {
    const auto& rt = *copy.runtime;
    const auto target = vehicle_target(copy.agentId);
    struct Publisher {
        const SessionCopy& copy;
        const corvex::runtime::Runtime& rt;
        const corvex_target_selector& target;
        CommandHandleResult operator()(const Command::Takeoff&) const {
            return rt.publish_takeoff(copy.peer, copy.sessionId, target, corvex_takeoff_command{0});
        }
        CommandHandleResult operator()(const Command::Land&) const {
            return rt.publish_land(copy.peer, copy.sessionId, target, corvex_land_command{0});
        }
        CommandHandleResult operator()(const Command::Return&) const {
            return rt.publish_return(copy.peer, copy.sessionId, target, corvex_return_command{0});
        }
        CommandHandleResult operator()(const Command::Goto& go) const {
            return rt.publish_goto(copy.peer, copy.sessionId, target,
                                   corvex_goto_command{go.xM, go.yM, go.zM, go.yawRad});
        }
        CommandHandleResult operator()(const Command::Velocity& v) const {
            corvex_velocity_setpoint_command record{};
            record.vx = v.vxMps;
            record.vy = v.vyMps;
            record.vz = v.vzMps;
            record.yaw_rate = v.yawRateRadps;
            record.body_frame = v.bodyFrame ? 1 : 0;
            return rt.publish_velocity_setpoint(copy.peer, copy.sessionId, target, record);
        }
    };
    return std::visit(Publisher{copy, rt, target}, command.value);
}

// Held from the check until the sent command's kind is recorded, so that no
// result is drained before it; lowered on every way out, a throw included,
// or draining would stop for good.
class PublishInFlight {
public:
    explicit PublishInFlight(SharedMonitorState state) : state_(std::move(state)) {}
    PublishInFlight(const PublishInFlight&) = delete;
    PublishInFlight& operator=(const PublishInFlight&) = delete;
    ~PublishInFlight() {
        if (!state_) {
            return;
        }
        try {
            state_->locked([this](CorvexMonitorInner& inner) { lower(inner); });
        } catch (const StatePoisoned&) {
            // Nothing drains a poisoned state any more.
        }
    }

    // In the section that records the outcome.
    void lower(CorvexMonitorInner& inner) {
        --inner.commandPublishesInFlight;
        state_.reset();
    }

private:
    SharedMonitorState state_;
};

}  // namespace

OperationResult<model::CorvexMonitorCommandAck> corvex_monitor_send_command_inner(
    const SharedMonitorState& state, const model::CorvexMonitorCommand& command) {
    return send_command_with(state, command, publish);
}

OperationResult<model::CorvexMonitorCommandAck> send_command_with(const SharedMonitorState& state,
                                                                  const model::CorvexMonitorCommand& command,
                                                                  const CommandPublisher& publish) {
    if (!finite(command)) {
        return tolvane::err(std::string("command values must be finite numbers"));
    }
    auto copied = state->locked([](CorvexMonitorInner& inner) -> OperationResult<SessionCopy> {
        auto copy = copy_session(inner);
        if (!copy) {
            return tolvane::err(std::string("session not ready"));
        }
        lapse_unconfirmed_authority(inner, std::chrono::steady_clock::now());
        if (inner.sessionState != "ACTIVE" || inner.authorityState != "CONTROLLER") {
            return tolvane::err(std::string("control authority not confirmed"));
        }
        // The release would reach the vehicle first, and it would refuse the command.
        if (inner.releasingSessionId == inner.sessionId) {
            return tolvane::err(std::string(released_for_switch_text));
        }
        // Held until the kind is recorded, so that no result is drained first.
        ++inner.commandPublishesInFlight;
        return std::move(*copy);
    });
    if (!copied) {
        return tolvane::err(std::move(copied.error()));
    }
    PublishInFlight inFlight(state);
    const SessionCopy& copy = *copied;
    const auto handle = publish(copy, command);
    bool current = false;
    state->locked([&](CorvexMonitorInner& inner) {
        inFlight.lower(inner);
        current = inner.generation == copy.generation;
        if (current && handle) {
            record_pending_command(inner, handle->correlation_id, std::string(command.kind()));
            push_log(inner, "info", "command", fmt::format("命令已发送 correlation={}", handle->correlation_id));
        }
    });
    if (!handle) {
        return tolvane::err(handle.error().to_string());
    }
    if (!current) {
        return superseded();
    }
    return model::CorvexMonitorCommandAck{handle->session_id, handle->message_id, handle->correlation_id};
}

}  // namespace app_lib::corvex_monitor::operations
