/*
 * Builds the link monitor's rows for the page-command table. Each row names a command, the place
 * it runs and a body whose typed arguments come from payload keys. Main rows call the monitor or
 * gateway directly and answer at once. Task rows may wait on the link, so their bodies return a
 * coroutine that hands the operation to one of the gateway's lanes. Answers are the JSON text of a
 * record, or, for operations that can fail, the error text as a rejection.
 */
#include <optional>

#include "src/corvex_monitor/defaults.hpp"
#include "src/corvex_monitor/model/command_order.hpp"
#include "src/corvex_monitor/model/requests.hpp"
#include "src/corvex_monitor/operations/authority.hpp"
#include "src/corvex_monitor/operations/commands.hpp"
#include "src/corvex_monitor/operations/connect.hpp"
#include "src/corvex_monitor/operations/device_selection.hpp"
#include "src/corvex_monitor/operations/features.hpp"
#include "src/corvex_monitor/operations/left_acknowledge.hpp"
#include "src/corvex_monitor/operations/lifecycle.hpp"
#include "src/corvex_monitor/snapshot/snapshot.hpp"
#include "src/desktop/page_commands/answers.hpp"
#include "src/desktop/page_commands/page_command_rows.hpp"
#include "src/tolvane_gateway/command_lane.hpp"
#include "src/tolvane_gateway/tolvane_gateway.hpp"

namespace app_lib::desktop {

namespace monitor = corvex_monitor;
namespace ops = corvex_monitor::operations;
using monitor::model::CorvexOrderedCommand;
using monitor::model::CorvexMonitorConfig;
using monitor::model::StopReason;

namespace {

using tolvane_gateway::Lane;
using Gateway = std::shared_ptr<tolvane_gateway::TolvaneGateway>;

// Runs `operation(state)`, which may wait on the link, in the gateway's lane
// for it, beside the HTTP requests; the awaiting task gives its run-time
// thread back meanwhile.
template <typename Operation>
boost::asio::awaitable<Answer> in_lane(Gateway gateway, Lane lane, Operation operation) {
    // The monitor state is taken from the gateway now, when the body runs, and the job holds its
    // own copy of it together with the moved operation, so it does not depend on the body's frame
    // while it waits in the lane.
    auto job = [state = gateway->monitor(), operation = std::move(operation)] {
        return operation_answer(operation(state));
    };
    // The coroutine is suspended here until the lane has run the job, and its answer becomes the
    // command's answer.
    co_return co_await gateway->lanes().run(lane, std::move(job));
}

}  // namespace

std::vector<PageCommand> corvex_monitor_page_commands() {
    std::vector<PageCommand> rows;
    // Needs neither the gateway nor any argument; the answer is always the default config record.
    rows.push_back(page_command("corvex_monitor_defaults", Runs::main, [](const CommandEnv&) -> Answer {
        return record_answer(monitor::build_corvex_monitor_defaults());
    }));
    rows.push_back(page_command("corvex_monitor_snapshot", Runs::main, [](const CommandEnv& env) {
        return record_answer(monitor::snapshot::corvex_monitor_snapshot_inner(env.gateway->monitor()));
    }));
    rows.push_back(page_command(
        "corvex_monitor_stop", Runs::main,
        [](const CommandEnv& env, std::optional<StopReason> reason) {
            // A missing or null "reason" counts as a stop by the operator.
            return record_answer(
                monitor::corvex_monitor_stop_inner(env.gateway->monitor(), reason.value_or(StopReason::Operator)));
        },
        Arg<std::optional<StopReason>>{"reason"}));
    rows.push_back(page_command(
        "corvex_monitor_acknowledge_left", Runs::main,
        [](const CommandEnv& env, std::string key, std::optional<std::uint64_t> leftAtMs) {
            // The key is required and leftAtMs is optional; an error from the acknowledgement
            // reaches the page as a rejection, not as a record.
            return operation_answer(
                monitor::corvex_monitor_acknowledge_left_inner(env.gateway->monitor(), key, leftAtMs));
        },
        Arg<std::string>{"key"}, Arg<std::optional<std::uint64_t>>{"leftAtMs"}));
    rows.push_back(page_command("corvex_monitor_start_discovery", Runs::main, [](const CommandEnv& env) {
        return record_answer(env.gateway->start_discovery());
    }));
    rows.push_back(page_command(
        "corvex_monitor_select_discovered_device", Runs::main,
        [](const CommandEnv& env, std::string device_id) {
            // The page sends the id under "deviceId", which is bound to device_id here.
            return operation_answer(
                monitor::corvex_monitor_select_discovered_device_inner(env.gateway->monitor(), device_id));
        },
        Arg<std::string>{"deviceId"}));
    rows.push_back(page_command(
        "corvex_monitor_start", Runs::task,
        [](const CommandEnv& env, CorvexMonitorConfig config) {
            // The config is copied into the operation, which runs later on the lane after this
            // body has returned.
            return in_lane(env.gateway, Lane::start, [config](const monitor::SharedMonitorState& s) {
                return monitor::corvex_monitor_start_inner(s, config);
            });
        },
        Arg<CorvexMonitorConfig>{"config"}));
    rows.push_back(page_command(
        "corvex_monitor_connect", Runs::task,
        [](const CommandEnv& env, std::optional<CorvexMonitorConfig> entered) {
            // With no "config" key, or a null one, the connect operation receives an empty
            // optional.
            return in_lane(env.gateway, Lane::connect, [entered](const monitor::SharedMonitorState& s) {
                return monitor::corvex_monitor_connect_inner(s, entered);
            });
        },
        Arg<std::optional<CorvexMonitorConfig>>{"config"}));
    rows.push_back(page_command("corvex_monitor_request_authority", Runs::task, [](const CommandEnv& env) {
        return in_lane(env.gateway, Lane::authority, [](const monitor::SharedMonitorState& s) {
            return ops::corvex_monitor_request_authority_inner(s);
        });
    }));
    rows.push_back(page_command(
        "corvex_monitor_send_command", Runs::task,
        [](const CommandEnv& env, CorvexOrderedCommand ordered) {
            // The lane depends on the command itself, so different command kinds can wait in
            // different lanes instead of all sharing one.
            return in_lane(env.gateway, tolvane_gateway::command_lane(ordered.command),
                           [ordered](const monitor::SharedMonitorState& s) {
                               return ops::corvex_monitor_send_command_inner(s, ordered.command, ordered.order,
                                                                             ordered.vehicle);
                           });
        },
        Arg<CorvexOrderedCommand>{"command"}));
    rows.push_back(page_command("corvex_monitor_request_feature_list", Runs::task, [](const CommandEnv& env) {
        // The feature list and feature detail requests share Lane::feature.
        return in_lane(env.gateway, Lane::feature, [](const monitor::SharedMonitorState& s) {
            return ops::corvex_monitor_request_feature_list_inner(s);
        });
    }));
    rows.push_back(page_command(
        "corvex_monitor_request_feature_detail", Runs::task,
        [](const CommandEnv& env, std::string feature_name) {
            return in_lane(env.gateway, Lane::feature,
                                    [feature_name](const monitor::SharedMonitorState& s) {
                                        return ops::corvex_monitor_request_feature_detail_inner(s, feature_name);
                                    });
        },
        Arg<std::string>{"featureName"}));
    // The rows are returned in the order they were pushed; the table keeps that order.
    return rows;
}

}  // namespace app_lib::desktop
