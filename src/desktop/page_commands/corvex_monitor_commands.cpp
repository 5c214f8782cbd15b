#include "src/corvex_monitor/defaults.hpp"
#include "src/corvex_monitor/operations/authority.hpp"
#include "src/corvex_monitor/operations/commands.hpp"
#include "src/corvex_monitor/operations/connect.hpp"
#include "src/corvex_monitor/operations/device_selection.hpp"
#include "src/corvex_monitor/operations/features.hpp"
#include "src/corvex_monitor/operations/lifecycle.hpp"
#include "src/corvex_monitor/snapshot/snapshot.hpp"
#include "src/desktop/page_commands/answers.hpp"
#include "src/desktop/page_commands/page_command_rows.hpp"
#include "src/tolvane_gateway/tolvane_gateway.hpp"

namespace app_lib::desktop {

namespace monitor = corvex_monitor;
namespace ops = corvex_monitor::operations;
using monitor::model::CorvexMonitorCommand;
using monitor::model::CorvexMonitorConfig;

std::vector<PageCommand> corvex_monitor_page_commands() {
    std::vector<PageCommand> rows;
    rows.push_back(page_command("corvex_monitor_defaults", Runs::main, [](const CommandEnv&) -> Answer {
        return record_answer(monitor::build_corvex_monitor_defaults());
    }));
    rows.push_back(page_command("corvex_monitor_snapshot", Runs::main, [](const CommandEnv& env) {
        return record_answer(monitor::snapshot::corvex_monitor_snapshot_inner(env.gateway->monitor()));
    }));
    rows.push_back(page_command("corvex_monitor_stop", Runs::main, [](const CommandEnv& env) {
        return record_answer(monitor::corvex_monitor_stop_inner(env.gateway->monitor()));
    }));
    rows.push_back(page_command("corvex_monitor_start_discovery", Runs::main, [](const CommandEnv& env) {
        return record_answer(env.gateway->start_discovery());
    }));
    rows.push_back(page_command(
        "corvex_monitor_select_discovered_device", Runs::main,
        [](const CommandEnv& env, std::string device_id) {
            return operation_answer(
                monitor::corvex_monitor_select_discovered_device_inner(env.gateway->monitor(), device_id));
        },
        Arg<std::string>{"deviceId"}));
    rows.push_back(page_command(
        "corvex_monitor_start", Runs::task,
        [](const CommandEnv& env, CorvexMonitorConfig config) {
            return operation_answer(monitor::corvex_monitor_start_inner(env.gateway->monitor(), config));
        },
        Arg<CorvexMonitorConfig>{"config"}));
    rows.push_back(page_command("corvex_monitor_connect", Runs::task, [](const CommandEnv& env) {
        return operation_answer(monitor::corvex_monitor_connect_inner(env.gateway->monitor()));
    }));
    rows.push_back(page_command("corvex_monitor_request_authority", Runs::task, [](const CommandEnv& env) {
        return operation_answer(ops::corvex_monitor_request_authority_inner(env.gateway->monitor()));
    }));
    rows.push_back(page_command(
        "corvex_monitor_send_command", Runs::task,
        [](const CommandEnv& env, CorvexMonitorCommand command) {
            return operation_answer(ops::corvex_monitor_send_command_inner(env.gateway->monitor(), command));
        },
        Arg<CorvexMonitorCommand>{"command"}));
    rows.push_back(page_command("corvex_monitor_request_feature_list", Runs::task, [](const CommandEnv& env) {
        return operation_answer(ops::corvex_monitor_request_feature_list_inner(env.gateway->monitor()));
    }));
    rows.push_back(page_command(
        "corvex_monitor_request_feature_detail", Runs::task,
        [](const CommandEnv& env, std::string feature_name) {
            return operation_answer(
                ops::corvex_monitor_request_feature_detail_inner(env.gateway->monitor(), feature_name));
        },
        Arg<std::string>{"featureName"}));
    return rows;
}

}  // namespace app_lib::desktop
