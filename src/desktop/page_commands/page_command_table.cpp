#include "src/desktop/page_commands/page_command_table.hpp"

#include <exception>

#include <boost/asio/post.hpp>

#include "src/desktop/page_commands/page_command_rows.hpp"
#include "src/tolvane_gateway/tolvane_gateway.hpp"

namespace app_lib::desktop {
namespace {

std::vector<PageCommand> build_table() {
    std::vector<PageCommand> table;
    for (auto group : {corvex_monitor_page_commands}) {
        for (auto& row : group()) table.push_back(std::move(row));
    }
    return table;
}

}  // namespace

std::span<const PageCommand> page_command_table() {
    static const std::vector<PageCommand> table = build_table();
    return table;
}

const PageCommand* find_page_command(std::string_view name) {
    for (const auto& row : page_command_table()) {
        if (row.name == name) return &row;
    }
    return nullptr;
}

bool handle_page_command(webshell::App& app, webshell::Invocation& call) {
    const PageCommand* row = find_page_command(call.command);
    if (!row) return false;
    auto job = [row, env = CommandEnv{&app, app.state<tolvane_gateway::TolvaneGateway>()},
                payload = std::move(call.payload), name = call.command, responder = call.responder] {
        try {
            auto answer = row->body(env, payload, name);
            if (answer) {
                responder.resolve(std::move(answer.value()));
            } else {
                responder.reject(std::move(answer.error()));
            }
        } catch (const std::exception& e) {
            responder.reject("command " + name + " failed: " + e.what());
        }
    };
    if (row->runs == Runs::main) {
        boost::asio::post(app.command_executor(), std::move(job));
    } else {
        boost::asio::post(webshell::async_runtime(), std::move(job));
    }
    return true;
}

}  // namespace app_lib::desktop
