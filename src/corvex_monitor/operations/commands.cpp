#include "src/corvex_monitor/operations/commands.hpp"

#include <cmath>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "src/corvex_monitor/command_orders.hpp"
#include "src/corvex_monitor/left_vehicles.hpp"
#include "src/corvex_monitor/operations/authority.hpp"
#include "src/corvex_monitor/operations/left_record_keeping.hpp"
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
CommandHandleResult publish(const CommandRoute& route, const Command& command) {
    const auto& rt = *route.runtime;
    const auto target = vehicle_target(route.agentId);
    struct Publisher {
        const CommandRoute& route;
        const corvex::runtime::Runtime& rt;
        const corvex_target_selector& target;
        CommandHandleResult operator()(const Command::Takeoff&) const {
            return rt.publish_takeoff(route.peer, route.sessionId, target, corvex_takeoff_command{0}, route.messageId);
        }
        CommandHandleResult operator()(const Command::Land&) const {
            return rt.publish_land(route.peer, route.sessionId, target, corvex_land_command{0}, route.messageId);
        }
        CommandHandleResult operator()(const Command::Return&) const {
            return rt.publish_return(route.peer, route.sessionId, target, corvex_return_command{0}, route.messageId);
        }
        CommandHandleResult operator()(const Command::Goto& go) const {
            return rt.publish_goto(route.peer, route.sessionId, target,
                                   corvex_goto_command{go.xM, go.yM, go.zM, go.yawRad}, route.messageId);
        }
        CommandHandleResult operator()(const Command::Velocity& v) const {
            corvex_velocity_setpoint_command record{};
            record.vx = v.vxMps;
            record.vy = v.vyMps;
            record.vz = v.vzMps;
            record.yaw_rate = v.yawRateRadps;
            record.body_frame = v.bodyFrame ? 1 : 0;
            return rt.publish_velocity_setpoint(route.peer, route.sessionId, target, record, route.messageId);
        }
    };
    return std::visit(Publisher{route, rt, target}, command.value);
}

CommandOrders::Kind order_kind(const Command& command) {
    if (std::holds_alternative<Command::Land>(command.value)) return CommandOrders::Kind::Land;
    if (std::holds_alternative<Command::Return>(command.value)) return CommandOrders::Kind::Return;
    return CommandOrders::Kind::Other;
}

// " page=… seq=…" of an ordered command's log line.
std::string order_words(const model::CorvexCommandOrder& order) {
    return fmt::format(" page={} seq={}", order.page, order.seq);
}

// "{kind} {text} page=… seq=…".
void log_refusal(const SharedMonitorState& state, const Command& command, const model::CorvexCommandOrder& order,
                 std::string_view text) {
    state->locked([&](CorvexMonitorInner& inner) {
        push_log(inner, "warn", "command", fmt::format("{} {}{}", command.kind(), text, order_words(order)));
    });
}

// A command that a Land or Return made after it overtook on the way to the
// vehicle was not sent: the operator's answer and log line say which.
struct Overtaken {
    const char* answer;
    const char* log_text;
};

// A command of a page that had a later Land or Return accepted.
Overtaken overtaken_in_page(CommandOrders::Kind later) {
    if (later == CommandOrders::Kind::Land) {
        return Overtaken{"superseded by Land", "命令未发送：已被同一页面之后的降落命令取代"};
    }
    return Overtaken{"superseded by Return", "命令未发送：已被同一页面之后的返航命令取代"};
}

bool link_busy(const corvex::error::CorvexError& error) {
    const auto* code = std::get_if<corvex::error::ResultCode>(&error.value());
    return code != nullptr && code->name == corvex::error::ResultCode::Name::LinkBusy;
}

std::optional<Overtaken> overtaken_by(const corvex::error::CorvexError& error) {
    using Name = corvex::error::ResultCode::Name;
    const auto* code = std::get_if<corvex::error::ResultCode>(&error.value());
    if (code != nullptr && code->name == Name::SupersededByLand) {
        return Overtaken{"superseded by Land", "命令未发送：已被之后的降落命令取代"};
    }
    if (code != nullptr && code->name == Name::SupersededByReturn) {
        return Overtaken{"superseded by Return", "命令未发送：已被之后的返航命令取代"};
    }
    return std::nullopt;
}

// A send's number, in flight from the check until the sent command's kind
// is recorded, so that no result of it is applied before; taken out on
// every way out, a throw included, or its results would wait for good.
class SendInFlight {
public:
    SendInFlight(SharedMonitorState state, std::uint64_t number) : state_(std::move(state)), number_(number) {}
    SendInFlight(const SendInFlight&) = delete;
    SendInFlight& operator=(const SendInFlight&) = delete;
    ~SendInFlight() {
        if (!state_) {
            return;
        }
        try {
            state_->locked([this](CorvexMonitorInner& inner) { end(inner); });
        } catch (const StatePoisoned&) {
            // Nothing drains a poisoned state any more.
        }
    }

    // In the section that records the outcome.
    void end(CorvexMonitorInner& inner) {
        inner.commandSendsInFlight.erase(number_);
        state_.reset();
    }

private:
    SharedMonitorState state_;
    std::uint64_t number_;
};

// The hold a take-off put its vehicle under, ended on every way out on which
// the take-off did not go out.
class TakeoffOnRecord {
public:
    TakeoffOnRecord(SharedMonitorState state, std::optional<TakeoffHold> hold)
        : state_(hold ? std::move(state) : nullptr), hold_(std::move(hold)) {}
    TakeoffOnRecord(const TakeoffOnRecord&) = delete;
    TakeoffOnRecord& operator=(const TakeoffOnRecord&) = delete;
    ~TakeoffOnRecord() {
        if (!state_) {
            return;
        }
        try {
            state_->locked([this](CorvexMonitorInner& inner) { end_takeoff_hold(inner, *hold_); });
        } catch (const StatePoisoned&) {
            // Nothing keeps a poisoned state's record any more.
        }
    }

    bool held() const { return state_ != nullptr; }
    // In the section that records the outcome.
    void sent() { state_.reset(); }

private:
    SharedMonitorState state_;
    std::optional<TakeoffHold> hold_;
};

// The page no longer waits for the answer and has told its operator so:
// logged. Never a Land or Return: whatever its page's clock said, the
// operator wants the vehicle down or home now.
bool answer_window_closed(CorvexMonitorInner& inner, const Command& command,
                          const std::optional<model::CorvexCommandOrder>& order) {
    if (!order || !order->answerByMs || order_kind(command) != CommandOrders::Kind::Other ||
        inner.now_ms() <= *order->answerByMs) {
        return false;
    }
    push_log(inner, "warn", "command", fmt::format("{} 命令未发送：应答时限已过{}", command.kind(), order_words(*order)));
    return true;
}

}  // namespace

OperationResult<model::CorvexMonitorCommandAck> corvex_monitor_send_command_inner(
    const SharedMonitorState& state, const model::CorvexMonitorCommand& command,
    const std::optional<model::CorvexCommandOrder>& order, const std::optional<model::CorvexSessionVehicle>& vehicle) {
    return send_command_with(state, command, publish, order, vehicle);
}

OperationResult<model::CorvexMonitorCommandAck> send_command_with(
    const SharedMonitorState& state, const model::CorvexMonitorCommand& command, const CommandPublisher& publish,
    const std::optional<model::CorvexCommandOrder>& order, const std::optional<model::CorvexSessionVehicle>& vehicle) {
    if (!finite(command)) {
        return tolvane::err(std::string("command values must be finite numbers"));
    }
    if (order) {
        if (auto malformed = malformed_command_order(*order)) {
            log_refusal(state, command, *order, "命令未发送：" + *malformed);
            return tolvane::err(std::move(*malformed));
        }
    }
    struct Checked {
        SessionCopy copy;
        std::uint64_t send = 0;
        std::uint64_t nowMs = 0;
        std::optional<TakeoffHold> takeoff;
    };
    const bool takeoff = std::holds_alternative<Command::Takeoff>(command.value);
    auto checked = state->locked([&](CorvexMonitorInner& inner) -> OperationResult<Checked> {
        const std::uint64_t now = inner.now_ms();
        if (answer_window_closed(inner, command, order)) {
            return tolvane::err(std::string("answer window closed"));
        }
        auto copy = copy_session(inner);
        if (!copy) {
            return tolvane::err(std::string("session not ready"));
        }
        // Meant for another vehicle than the session's, one it has left since
        // the command set out, say: the vehicle now linked must not fly it.
        if (vehicle && inner.sessionVehicle != vehicle) {
            const std::string meant = left_vehicle_key(*vehicle);
            const std::string linked = inner.sessionVehicle ? left_vehicle_key(*inner.sessionVehicle) : "none";
            push_log(inner, "warn", "command",
                     fmt::format("{} 命令未发送：目标载具 {} 不是当前会话的载具 {}{}", command.kind(), meant, linked,
                                 order ? order_words(*order) : std::string()));
            return tolvane::err(
                fmt::format("command for vehicle {} not sent: the session is with vehicle {}", meant, linked));
        }
        lapse_unconfirmed_authority(inner, std::chrono::steady_clock::now());
        if (inner.sessionState != "ACTIVE" || inner.authorityState != "CONTROLLER") {
            return tolvane::err(std::string("control authority not confirmed"));
        }
        // The release would reach the vehicle first, and it would refuse the command.
        if (inner.releasingSessionId == inner.sessionId) {
            return tolvane::err(std::string(released_for_switch_text));
        }
        const std::uint64_t send = ++inner.commandSendsChecked;
        inner.commandSendsInFlight.insert(send);
        // On record before it goes out, as the vehicle will be once it arms.
        auto hold = takeoff ? hold_for_takeoff(inner) : std::nullopt;
        return Checked{std::move(*copy), send, now, std::move(hold)};
    });
    if (!checked) {
        return tolvane::err(std::move(checked.error()));
    }
    SendInFlight inFlight(state, checked->send);
    TakeoffOnRecord onRecord(state, checked->takeoff);
    if (onRecord.held()) {
        // A take-off answered is never forgotten by a program that ends
        // after: it goes out once its vehicle is on disk (or the record is
        // said not to be kept).
        corvex_monitor_settle_left_record(state, left_record_settle_wait);
        if (state->locked([&](CorvexMonitorInner& inner) { return answer_window_closed(inner, command, order); })) {
            return tolvane::err(std::string("answer window closed"));
        }
    }
    CommandRoute route{std::move(checked->copy)};
    const SessionCopy& copy = route;
    if (order) {
        // Numbered in its page's turn, so that a later Land or Return of the
        // page, numbered after it, overtakes it on the link.
        std::optional<corvex::runtime::Result<std::uint64_t>> numbered;
        auto refused = state->command_orders().admit(*order, order_kind(command), checked->nowMs,
                                                     [&] { numbered = route.runtime->reserve_message_id(); });
        if (refused) {
            const Overtaken overtaken = overtaken_in_page(*refused);
            log_refusal(state, command, *order, overtaken.log_text);
            return tolvane::err(std::string(overtaken.answer));
        }
        if (!*numbered) {
            return tolvane::err(numbered->error().to_string());
        }
        route.messageId = numbered->value();
    }
    const auto handle = publish(route, command);
    // The link names the one on its way as the correlation id.
    const bool onItsWay = handle && handle->correlation_id != handle->message_id;
    const std::optional<Overtaken> overtaken = handle ? std::nullopt : overtaken_by(handle.error());
    bool current = false;
    state->locked([&](CorvexMonitorInner& inner) {
        inFlight.end(inner);
        current = inner.generation == copy.generation;
        if (handle) {
            onRecord.sent();
        }
        if (current && handle) {
            record_pending_command(inner, handle->correlation_id, std::string(command.kind()));
            model::CorvexCommandSent sent{handle->session_id, handle->correlation_id,
                                          std::string(command.kind()), inner.now_ms()};
            if (order) {
                sent.page = order->page;
                sent.seq = order->seq;
            }
            record_command_sent(inner, std::move(sent));
            const char* said = onItsWay ? "命令已在途中，未再次发送" : "命令已发送";
            push_log(inner, "info", "command", fmt::format("{} correlation={}", said, handle->correlation_id));
        } else if (current && overtaken) {
            push_log(inner, "warn", "command", fmt::format("{} {}", command.kind(), overtaken->log_text));
        }
    });
    if (overtaken) {
        return tolvane::err(std::string(overtaken->answer));
    }
    if (!handle) {
        return tolvane::err(link_busy(handle.error()) ? std::string(link_busy_text) : handle.error().to_string());
    }
    if (!current) {
        return superseded();
    }
    return model::CorvexMonitorCommandAck{handle->session_id, handle->message_id, handle->correlation_id,
                                          copy.runtimeId, onItsWay};
}

}  // namespace app_lib::corvex_monitor::operations
