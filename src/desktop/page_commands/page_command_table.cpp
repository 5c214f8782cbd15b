/*
 * Builds the page-command table once from its four groups and looks commands up by name.
 * Dispatching calls a row's body with the gateway state and the payload, then wraps the resulting
 * coroutine in settle, which resolves or rejects the page's responder. The wrapped task is spawned
 * on the command thread, one of the two single-thread workers or the async run time, depending on
 * the row's Runs value.
 */
#include "src/desktop/page_commands/page_command_table.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <exception>

#include "src/desktop/page_commands/command_workers.hpp"
#include "src/desktop/page_commands/page_command_rows.hpp"
#include "src/tolvane_gateway/tolvane_gateway.hpp"

namespace app_lib::desktop {
namespace {

// Groups are appended in a fixed order; because lookup returns the first match, a name repeated in
// a later group would never be found.
std::vector<PageCommand> build_table() {
    std::vector<PageCommand> table;
    for (auto group :
         {shell_page_commands, gateway_page_commands, updater_page_commands, corvex_monitor_page_commands}) {
        for (auto& row : group()) table.push_back(std::move(row));
    }
    return table;
}

// The name is taken by value because this coroutine runs after dispatch has returned.
boost::asio::awaitable<void> settle(boost::asio::awaitable<Answer> task, webshell::Responder responder,
                                    std::string name) {
    try {
        auto answer = co_await std::move(task);
        if (answer) {
            responder.resolve(std::move(answer.value()));
        } else {
            responder.reject(std::move(answer.error()));
        }
    } catch (const std::exception& e) {
        // A thrown exception becomes a rejection that names the command, so the page always gets
        // an answer.
        responder.reject("command " + name + " failed: " + e.what());
    }
}

}  // namespace

std::span<const PageCommand> page_command_table() {
    // Built on the first call; a function-local static is initialised once even when threads race
    // for it, and it lives until the process ends.
    static const std::vector<PageCommand> table = build_table();
    return table;
}

const PageCommand* find_page_command(std::string_view name) {
    // A linear scan by exact name; it returns null when no row matches.
    for (const auto& row : page_command_table()) {
        if (row.name == name) return &row;
    }
    return nullptr;
}

bool handle_page_command(webshell::App& app, webshell::Invocation& call) {
    const PageCommand* row = find_page_command(call.command);
    // False tells the caller the command is not a page command, so it can be handled elsewhere.
    if (!row) return false;
    dispatch_page_command(app, call, *row);
    return true;
}

void dispatch_page_command(webshell::App& app, webshell::Invocation& call, const PageCommand& row) {
    // The payload is moved out of the call, so the invocation must not be read for it after this
    // point.
    auto task = row.body(CommandEnv{app.state<tolvane_gateway::TolvaneGateway>()}, std::move(call.payload),
                         call.command);
    auto settled = settle(std::move(task), call.responder, call.command);
    // Main, updater and log-opener bodies never suspend, so on their one
    // thread each runs to its end before the next starts.
    switch (row.runs) {
        case Runs::main:
            // Main rows run on the shell's command thread.
            boost::asio::co_spawn(app.command_executor(), std::move(settled), boost::asio::detached);
            break;
        case Runs::updater:
            // Updater rows queue on their own single thread, in the order sent.
            boost::asio::co_spawn(updater_worker(), std::move(settled), boost::asio::detached);
            break;
        case Runs::log_opener:
            // Opening the log directory runs on its own thread, so a long wait there does not hold
            // up the command thread.
            boost::asio::co_spawn(log_opener_worker(), std::move(settled), boost::asio::detached);
            break;
        case Runs::task:
            // Task rows run on the async run time, where they can suspend while they wait in a
            // lane.
            boost::asio::co_spawn(webshell::async_runtime(), std::move(settled), boost::asio::detached);
            break;
    }
}

}  // namespace app_lib::desktop
